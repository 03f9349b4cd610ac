// quarvel-vexo's device once it is decided: the SoC built from the prepared image (start-up
// steps 8-11) and the session save of the "save-session" command.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "frontend-vexo/Startup.h"
#include "soc/SoC.h"

// Puts a copy of the card's bytes in the SD card store, named by the card's name.
void InstallSdCard(const SdCardFile& card);

// Where the device's changes to the SD card would be lost without a word.
enum class CardChangesAt { kQuit, kUnmount, kSessionWithoutCard };
// When the device changed the card since it was read or last saved: one line on standard output
// that names the card by its file and says how to keep the changes.
void WarnOfUnsavedSdCard(CardChangesAt moment);

// Installs the card in the SD card store, builds the board, copies a session's memory image
// into it, restores its savestate and settles the card. Nothing after the line that says why.
// The SoC reads its ROM from `device.image.nor`, which must outlive it.
std::unique_ptr<SoC> BuildSoc(PreparedDevice& device);

// Saves the session as a version-4 image at `path` and, with `cardPath` and a card in the
// store, the card image beside it. Every outcome is one line on standard output; the SoC runs
// on whatever happens. The two paths naming one file are refused before anything is written;
// a card whose changes stay unsaved is told of (WarnOfUnsavedSdCard).
bool SaveSession(SoC& soc, const std::string& path, const std::optional<std::string>& cardPath);
