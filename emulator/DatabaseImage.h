// Palm OS database images: the PDB (record database) and PRC (resource database) layout in which
// databases travel between the host and the emulated OS, and the check that the installer runs
// on an image before the exchange manager of a Palm OS 3 device sees it.
//
// Layout: a 78-byte header (big-endian fields), the entry list (8 bytes per record: data offset,
// attributes, 24-bit unique ID; 10 bytes per resource: type, id, data offset), a 2-byte gap,
// then the app-info block, the sort-info block and the entries' data in entry order. A block
// runs to the next block's offset; the last one to the end of the image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pdb {

inline constexpr uint32_t kHeaderSize = 78;
inline constexpr uint32_t kNameSize = 32;
inline constexpr uint32_t kRecordEntrySize = 8;
inline constexpr uint32_t kResourceEntrySize = 10;
inline constexpr uint32_t kStandardGap = 2;

// Header field offsets.
inline constexpr uint32_t kAttributes = 32;
inline constexpr uint32_t kVersion = 34;
inline constexpr uint32_t kCreationDate = 36;
inline constexpr uint32_t kModificationDate = 40;
inline constexpr uint32_t kBackupDate = 44;
inline constexpr uint32_t kModificationNumber = 48;
inline constexpr uint32_t kAppInfo = 52;
inline constexpr uint32_t kSortInfo = 56;
inline constexpr uint32_t kType = 60;
inline constexpr uint32_t kCreator = 64;
inline constexpr uint32_t kUniqueIdSeed = 68;
inline constexpr uint32_t kNextRecordList = 72;
inline constexpr uint32_t kEntryCount = 76;

// Database attributes.
inline constexpr uint16_t kAttrResourceDb = 0x0001;
inline constexpr uint16_t kAttrLaunchableData = 0x0200;
inline constexpr uint16_t kAttrOpen = 0x8000;

// Where an entry's data offset lies inside its entry.
inline constexpr uint32_t kRecordOffsetField = 0;
inline constexpr uint32_t kResourceOffsetField = 6;

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void Put16(uint8_t* p, uint16_t value) {
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}
inline void Put32(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value >> 24);
    p[1] = uint8_t(value >> 16);
    p[2] = uint8_t(value >> 8);
    p[3] = uint8_t(value);
}

inline bool IsResourceDb(uint16_t attributes) { return (attributes & kAttrResourceDb) != 0; }
inline uint32_t EntrySize(uint16_t attributes) {
    return IsResourceDb(attributes) ? kResourceEntrySize : kRecordEntrySize;
}

}  // namespace pdb

// The image an installation hands to the OS: the caller's bytes, or a rebuilt copy with the
// standard gap.
struct CheckedDatabaseImage {
    CheckedDatabaseImage() = default;
    // Moves only: `image` may point into `rebuilt`, whose buffer a move keeps.
    CheckedDatabaseImage(CheckedDatabaseImage&&) = default;
    CheckedDatabaseImage& operator=(CheckedDatabaseImage&&) = default;

    const uint8_t* image = nullptr;
    uint32_t size = 0;
    bool valid = false;  // the analysis found nothing suspicious
    bool empty = false;  // valid, and the database has no entries
    std::vector<uint8_t> rebuilt;  // owns the rebuilt copy when there is one
};

// Analyses an image (messages on the installer's trace domain) and, when it looks sound but the
// gap after its entry list is not 2 bytes, rebuilds it with a 2-byte gap. Never refuses an
// image: a suspicious one comes back unchanged with `valid` clear.
CheckedDatabaseImage CheckAndFixDatabaseImage(uint32_t size, const uint8_t* image);

// The first suspicious thing the analysis finds about an image ("invalid entry 1", ...), or an
// empty text when it looks sound. Logs nothing.
std::string FindDatabaseImageDamage(uint32_t size, const uint8_t* image);
