// Session images of quarvel-vexo: the NOR ROM, the NAND flash, the memory image (the SoC's RAM
// followed by its sub-buffers) and the SoC's savestate in one file. All header words are
// 32-bit little-endian: magic 0x19800819, version 0 to 4, then the version's table of lengths.
// Version 0 stores three run-length coded chunks with CRC-32s; versions 1 to 4 one zlib stream
// of the regions metadata, NOR, NAND, memory and savestate. Every version is read; 4 is written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "common/FilesInUse.h"
#include "frontend-vexo/Options.h"
#include "soc/RomInfo.h"

inline constexpr uint32_t kSessionMagic = 0x19800819;
inline constexpr uint32_t kSessionVersion = 4;
// Sum of the regions of any version, and the largest file the writer produces.
inline constexpr uint64_t kMaxSessionPayload = 0x10000000;
inline constexpr uint32_t kMaxV0ChunkLength = 0x8000000;
// The largest file read as a session image or a NOR ROM: four times what a session holds, room
// for any encoding a writer makes of it (a version 0 chunk spends up to three bytes on a byte).
// A larger file is refused from its size before it is read.
inline constexpr uint64_t kMaxImageFileSize = 4 * kMaxSessionPayload;
// Version 2 files lack two 16 KiB areas of the memory image that later versions have.
inline constexpr uint32_t kV2MemoryGap = 0x4000;

// What loading the command line's file gives start-up: owned buffers, empty where absent.
struct LoadedImage {
    std::vector<uint8_t> nor;
    std::vector<uint8_t> nand;
    std::vector<uint8_t> memory;     // sessions only
    std::vector<uint8_t> savestate;  // sessions only
    uint32_t ramSize = 0;            // 0 for a ROM
    std::optional<uint8_t> displayType;  // sessions only
    RomInfo romInfo;                 // of the NOR image
    bool session = false;            // read from a session image, not a ROM
    OpenedFile file;                 // the file read (sessionImageLoad)
    std::optional<OpenedFile> nandFile;  // the --nand file read
};

// A file of at least 8 bytes with the magic and a version of at most 4.
bool IsSessionImage(std::span<const uint8_t> file);

// Reads the options' image (a session image of any version, else a NOR ROM) and, for a ROM,
// the --nand file or the erased NAND a Palm board needs. False after the lines saying why (a
// file that cannot be read: "unable to open <path>: <reason>").
bool sessionImageLoad(const Options& options, LoadedImage& loaded);
// The same over a file already read.
bool sessionImageParse(std::vector<uint8_t> file, const std::optional<std::string>& nandPath,
                       LoadedImage& loaded);

// Decodes one version-0 chunk (its decoded length, then blocks) into the start of `output`,
// the free space left. False with the reason in `reason`.
bool sessionV0DecodeChunk(std::span<const uint8_t> chunk, std::span<uint8_t> output,
                          const char*& reason);

// What the SoC hands the writer: plain data, in the SoC's own terms.
struct SessionSnapshot {
    uint32_t deviceKind = 0;  // ArmDeviceKind
    uint32_t displayType = 0;
    uint32_t ramSize = 0;
    std::span<const uint8_t> nor;
    std::span<const uint8_t> nand;  // empty when the SoC has no NAND
    std::span<const uint8_t> memory;
    std::span<const uint8_t> savestate;
};

struct SessionFile5 {
    // The bytes of a version-4 image; nothing after one line saying why.
    static std::optional<std::vector<uint8_t>> Serialize(const SessionSnapshot& snapshot);
};

// Writes the image atomically, and with it the card image when one is given, and says so on
// standard output ("wrote session to <path>", then "wrote SD image to <card path>"). A failure is
// one line for the file that failed ("failed to write session to <path>: <reason>" or "failed to
// write SD image to <card path>: <reason>"), and then neither old file has changed.
bool SaveSessionImage(const std::string& path, const SessionSnapshot& snapshot, const FileToWrite* card = nullptr);
// Writes a card image atomically: "wrote SD image to <path>" or "failed to write SD image to
// <path>: <reason>".
bool SaveCardImage(const std::string& path, std::span<const uint8_t> image);
