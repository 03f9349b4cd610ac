// quarvel-vexo's device once it is decided: the SoC built from the prepared image (start-up
// steps 8-11) and the session save of the "save-session" command.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/FilesInUse.h"
#include "frontend-vexo/Startup.h"
#include "soc/SoC.h"

// Hands the card's bytes to the SD card store, named by the card's name.
void InstallSdCard(SdCardFile&& card);

// Remembers the files the session was started from: the NOR ROM or session image (a session
// image holds its NOR and NAND) and the NAND image of --nand, as `image` read them.
void RecordStartFiles(const LoadedImage& image);
// The files this session runs from: those it was started from and the file of the mounted SD card.
std::vector<FileInUse> FilesThisSessionRunsFrom();
// For a save at the console: true after the one line saying so when `target` is one of those
// files and holds something other than `saving`; nothing is to be written then.
bool RefuseFileThisSessionRunsFrom(const std::string& target, const FileContents& saving);
// Once a save is written: each of those files that it replaced is known by the new file.
void FollowSaveOver(const SaveOver& over);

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
// on whatever happens. The two paths naming one file are refused before anything is written.
// Saved alone, the session tells of what it leaves in no file: a card whose changes stay unsaved
// (WarnOfUnsavedSdCard), or, saved over the session image it was restored from, the card that
// image named and the restore did not find.
bool SaveSession(SoC& soc, const std::string& path, const std::optional<std::string>& cardPath);
