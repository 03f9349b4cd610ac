// quarvel-vexo's start-up up to the building of the SoC: the file given is loaded, the device
// decided and the SD card read, all checked before anything is built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/FilesInUse.h"
#include "frontend-vexo/DeviceSetup.h"
#include "frontend-vexo/Options.h"
#include "frontend-vexo/SessionImage.h"
#include "soc/SdCard.h"

// A card image file for the SD card store: its bytes (sectors * kSdSectorSize of them, in the
// block the store takes over), sectors of 512 bytes, the MD5 of its contents as its name and the
// file it came from (whose name the user's messages give).
struct SdCardFile {
    std::unique_ptr<uint8_t[]> data;
    uint32_t sectors = 0;
    std::string name;
    OpenedFile source;
};

// The largest card image: whole sectors below 4 GiB, which the card's MD5 name can cover. A
// larger file is refused from its size.
inline constexpr uint64_t kMaxSdImageSize = uint64_t{UINT32_MAX} / kSdSectorSize * kSdSectorSize;

// What is wrong with a card image of `size` bytes, said after "sd card image <file> ": "is empty"
// (no sector), or "has bad size: ..." when it is not whole sectors or larger than
// kMaxSdImageSize; an empty text when it may be mounted.
std::string SdCardSizeProblem(uint64_t size);
// Checks a card image file from its size, before a byte is read: false after the line
// "sd card image <path> ..." of SdCardSizeProblem on standard output. A file whose size cannot
// be told passes; reading it says why.
bool SdCardFileSizeFits(const std::string& path);
// Checks and reads a card image file, its bytes read straight into the block the SD card store
// takes over, so that a card costs its size in memory once. Nullopt after the line of
// SdCardSizeProblem on standard output (also for a file that changed since its size was checked),
// or, with `unreadable` saying why, when the file cannot be read: missing, unreadable, or "too
// large to read into memory" when no block of its size can be had.
std::optional<SdCardFile> ReadSdCardImage(const std::string& path, std::string& unreadable);
// The same at start-up: "unable to open <path>: <reason>" on standard error when it cannot be read.
std::optional<SdCardFile> ReadSdCardImage(const std::string& path);

// What start-up does with the SD card once a session's savestate is restored.
enum class CardAfterRestore {
    kNothing,  // no card before, none now
    kInsert,   // the device had no card: insert the one from the command line
    kRemount,  // the device had this very card (same MD5 name): remount it
    kRemove,   // the device had a card that is not here: remove it, "failed to remount SD card"
};
// Names are compared on their first 32 characters, the length the SoC keeps.
CardAfterRestore DecideCardAfterRestore(bool deviceHasCard, std::string_view deviceCardName,
                                        const std::optional<SdCardFile>& card);

// Everything the SoC is built from.
struct PreparedDevice {
    LoadedImage image;
    DeviceSetup setup;
    std::optional<SdCardFile> card;
};

// The start-up's steps before the SoC: nothing after the line that says why (or silently where
// the step is silent).
std::optional<PreparedDevice> PrepareDevice(const Options& options);
