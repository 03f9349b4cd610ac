// Session images: one file with the device id, the ROM, the memory block and the savestate of a
// session. All words are 32-bit little-endian: magic 0x20150103, a version word with bit 31 set
// (versions 0 to 4 are read, 4 is written; bit 31 clear marks the legacy layout), then the
// payload, which versions 3 and 4 store as one zlib stream after its inflated size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint32_t kSessionImageMagic = 0x20150103;
inline constexpr uint32_t kSessionImageVersion = 4;
inline constexpr size_t kMaxSessionDeviceIdLength = 16;
// The writer's output (header included) never exceeds this.
inline constexpr size_t kMaxSessionImageSize = 128u << 20;
// No session's sections come near this; a larger declared payload is refused unallocated.
inline constexpr uint64_t kMaxSessionPayloadSize = 512u << 20;
// The largest file that can hold a session image or a ROM (whose store is smaller still): the
// largest payload, stored in deflate blocks that add 5 bytes per 64 KiB. A larger file is refused
// from its size before it is read.
inline constexpr uint64_t kMaxImageFileSize = kMaxSessionPayloadSize + kMaxSessionPayloadSize / 1024;

class SessionImage {
public:
    SessionImage() = default;
    SessionImage(const SessionImage&) = delete;
    SessionImage& operator=(const SessionImage&) = delete;

    uint32_t version = 0;  // for the legacy layout: its second header word
    bool legacy = false;
    std::string deviceId;  // "PalmV" for the legacy layout
    // Views into the file, or into the inflated payload of versions 3 and 4; empty when absent.
    std::span<const uint8_t> reserved, rom, memory, savestate;

private:
    friend bool ReadSessionImage(std::span<const uint8_t> file, SessionImage& image, std::string* reason);
    void Clear();
    std::vector<uint8_t> fInflated;
};

// The file begins with the session-image magic word: it is meant as a session image, and a
// failure to read it is a damaged one, not a ROM.
bool StartsAsSessionImage(std::span<const uint8_t> file);

// True when the bytes pass every check of a session image; `image` then holds its sections,
// which may point into `file`. False for anything else, with `reason` (when given) saying what
// is wrong in a few words ("its compressed contents are damaged"). Throws std::bad_alloc when
// the memory to read it cannot be had: that is no fault of the file.
bool ReadSessionImage(std::span<const uint8_t> file, SessionImage& image, std::string* reason = nullptr);

struct SessionImageSections {
    std::string_view deviceId;  // the primary id string of the device, at most 16 bytes
    std::span<const uint8_t> rom;
    std::span<const uint8_t> memory;
    std::span<const uint8_t> savestate;
};

// The bytes of a version-4 image; nothing when compression fails or the image would exceed
// kMaxSessionImageSize.
std::optional<std::vector<uint8_t>> EncodeSessionImage(const SessionImageSections& sections);
