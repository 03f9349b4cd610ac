// Palm OS database images: the PDB (record database) and PRC (resource database) layout in which
// databases travel between a host and Palm OS, and the check both programs run on an image before
// they hand it to the OS.
//
// Layout: a 78-byte header (big-endian fields), the entry list (8 bytes per record: data offset,
// attributes, 24-bit unique ID; 10 bytes per resource: type, id, data offset), a 2-byte gap,
// then the app-info block, the sort-info block and the entries' data in entry order. A block
// runs to the next block's offset; the last one to the end of the image.
#pragma once

#include <cstdint>
#include <string>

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

// The largest database file (or archive of them) either program reads to install: the RAM of
// the largest device either one emulates (an Ostrel board of 256 MiB). A larger file fits no
// device, and is refused from its size before it is read.
inline constexpr uint64_t kMaxDatabaseFileSize = uint64_t{256} << 20;

// Where an image's data begins (the app-info block, else the sort-info block, else the first
// entry's data, else the image's end) and how many entries it lists.
struct DatabaseImageLayout {
    uint32_t dataStart = 0;
    uint32_t entryCount = 0;
};

// What is unusual about an image's name (at least kHeaderSize bytes): no NUL within its 32 bytes
// ("name unterminated or too long") or a byte outside printable ASCII ("name contains
// unprintable characters"), else an empty text. Not damage: localized names (Latin-1, Shift-JIS)
// are made of such bytes, and the OS takes them.
std::string FindUnusualDatabaseName(const uint8_t* image);

// Where an image's data (app-info block, sort-info block, entries' data) may begin.
enum class DataBound {
    kEntryListEnd,  // behind the entry list: the image goes to the OS as it is
    kHeaderEnd,     // behind the header: the image is rebuilt with its data behind the entry list first
};

// The first damage found in an image's layout ("invalid entry 1", ...): a header cut short, an
// info block or entry offset out of order or outside the image, an entry list past its end, data
// that begins before `bound`; or an empty text when the layout is sound, and then `layout`, when
// given, is filled. Reads nothing past the entry list and logs nothing. Both installers refuse a
// damaged image before the OS sees it: its blocks cannot be told apart.
std::string FindDatabaseImageDamage(uint32_t size, const uint8_t* image, DatabaseImageLayout* layout = nullptr,
                                    DataBound bound = DataBound::kEntryListEnd);
