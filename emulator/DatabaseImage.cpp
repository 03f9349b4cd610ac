#include "emulator/DatabaseImage.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/Diagnostics.h"

namespace {

// The first suspicious thing about an image, or an empty text; fills the data start and the
// entry count.
std::string Analyse(uint32_t size, const uint8_t* image, uint32_t& dataStart, uint32_t& entries) {
    if (size < pdb::kHeaderSize) return "header does not fit buffer";
    if (std::memchr(image, 0, pdb::kNameSize) == nullptr) return "name unterminated or too long";
    for (uint32_t i = 0; i < pdb::kNameSize && image[i] != 0; ++i) {
        if (image[i] < 0x20 || image[i] > 0x7E) return "name contains unprintable characters";
    }

    const uint32_t appInfo = pdb::Get32(image + pdb::kAppInfo);
    const uint32_t sortInfo = pdb::Get32(image + pdb::kSortInfo);
    uint32_t minimum = pdb::kHeaderSize;
    if (appInfo != 0) {
        if (appInfo < minimum || appInfo >= size) return "invalid appinfo";
        minimum = appInfo;
    }
    if (sortInfo != 0) {
        if (sortInfo < minimum || sortInfo >= size) return "invalid appinfo";
        minimum = sortInfo;
    }

    char finding[48];
    const uint16_t attributes = pdb::Get16(image + pdb::kAttributes);
    const uint32_t entrySize = pdb::EntrySize(attributes);
    const uint32_t offsetField = pdb::IsResourceDb(attributes) ? pdb::kResourceOffsetField : pdb::kRecordOffsetField;
    entries = pdb::Get16(image + pdb::kEntryCount);
    uint32_t firstEntryOffset = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t entryEnd = uint64_t(pdb::kHeaderSize) + uint64_t(i + 1) * entrySize;
        if (entryEnd > size) {
            std::snprintf(finding, sizeof finding, "entry %u exceeds bounds", i);
            return finding;
        }
        const uint32_t offset = pdb::Get32(image + pdb::kHeaderSize + i * entrySize + offsetField);
        if (offset < minimum || offset > size) {
            std::snprintf(finding, sizeof finding, "invalid entry %u", i);
            return finding;
        }
        minimum = offset;
        if (i == 0) firstEntryOffset = offset;
    }

    dataStart = appInfo != 0 ? appInfo : sortInfo != 0 ? sortInfo : entries > 0 ? firstEntryOffset : size;
    return {};
}

}  // namespace

std::string FindDatabaseImageDamage(uint32_t size, const uint8_t* image) {
    uint32_t dataStart = 0, entries = 0;
    return Analyse(size, image, dataStart, entries);
}

CheckedDatabaseImage CheckAndFixDatabaseImage(uint32_t size, const uint8_t* image) {
    CheckedDatabaseImage result;
    result.image = image;
    result.size = size;

    uint32_t dataStart = 0, entries = 0;
    if (const std::string finding = Analyse(size, image, dataStart, entries); !finding.empty()) {
        LogDomain(kLogInstaller, "suspicious DB: %s", finding.c_str());
        LogDomain(kLogInstaller, "database seems to be invalid, aborting analysis...");
        return result;
    }
    result.valid = true;
    result.empty = entries == 0;

    const uint32_t entrySize = pdb::EntrySize(pdb::Get16(image + pdb::kAttributes));
    const uint32_t listEnd = pdb::kHeaderSize + entries * entrySize;
    const int64_t gap = int64_t(dataStart) - int64_t(listEnd);
    if (gap == pdb::kStandardGap) return result;

    LogDomain(kLogInstaller, "fixing up database with nonstandard gap of %u bytes", uint32_t(gap));
    // The entry list, the standard gap, then everything from the first data block on.
    const uint32_t tail = size - dataStart;
    std::vector<uint8_t>& out = result.rebuilt;
    out.assign(size_t(listEnd) + pdb::kStandardGap + tail, 0);
    std::memcpy(out.data(), image, listEnd);
    const int64_t shift = int64_t(pdb::kStandardGap) - gap;
    auto move = [&](uint32_t at) {
        const uint32_t offset = pdb::Get32(out.data() + at);
        if (offset != 0) pdb::Put32(out.data() + at, uint32_t(int64_t(offset) + shift));
    };
    move(pdb::kAppInfo);
    move(pdb::kSortInfo);
    const uint32_t offsetField = entrySize == pdb::kResourceEntrySize ? pdb::kResourceOffsetField : pdb::kRecordOffsetField;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint32_t at = pdb::kHeaderSize + i * entrySize + offsetField;
        pdb::Put32(out.data() + at, uint32_t(int64_t(pdb::Get32(out.data() + at)) + shift));
    }
    std::memcpy(out.data() + listEnd + pdb::kStandardGap, image + dataStart, tail);
    result.image = out.data();
    result.size = uint32_t(out.size());
    return result;
}
