#include "emulator/DatabaseImage.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/Diagnostics.h"

CheckedDatabaseImage CheckAndFixDatabaseImage(uint32_t size, const uint8_t* image) {
    CheckedDatabaseImage result;
    result.image = image;
    result.size = size;

    // An unusual name is told first and ends the analysis; it is no damage, and such an image is
    // still installed, unrebuilt.
    DatabaseImageLayout layout;
    std::string finding = size >= pdb::kHeaderSize ? FindUnusualDatabaseName(image) : std::string();
    // Data that begins inside the entry list is moved behind it like any other nonstandard gap.
    if (finding.empty()) finding = FindDatabaseImageDamage(size, image, &layout, DataBound::kHeaderEnd);
    if (!finding.empty()) {
        LogDomain(kLogInstaller, "suspicious DB: %s", finding.c_str());
        LogDomain(kLogInstaller, "database seems to be invalid, aborting analysis...");
        return result;
    }
    const uint32_t dataStart = layout.dataStart, entries = layout.entryCount;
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
