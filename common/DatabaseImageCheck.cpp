/*
 * Checks a database image's header and entry list before it is handed on. The name check only
 * reports. The damage check walks the app-info offset, the sort-info offset and then each entry's
 * data offset, requiring each to lie inside the image and be no smaller than the one before. It
 * then compares where data begins with the end of the entry list when the bound asks for that.
 */
#include "common/DatabaseImageCheck.h"

#include <cstdio>
#include <cstring>

std::string FindUnusualDatabaseName(const uint8_t* image) {
    // Checked first, so a 32-byte name with no NUL is reported as such even when every byte is
    // printable.
    if (std::memchr(image, 0, pdb::kNameSize) == nullptr) return "name unterminated or too long";
    for (uint32_t i = 0; i < pdb::kNameSize && image[i] != 0; ++i) {
        if (image[i] < 0x20 || image[i] > 0x7E) return "name contains unprintable characters";
    }
    return {};
}

std::string FindDatabaseImageDamage(uint32_t size, const uint8_t* image, DatabaseImageLayout* layout,
                                    DataBound bound) {
    if (size < pdb::kHeaderSize) return "header does not fit buffer";

    // Blocks follow each other in a fixed order, so every offset is at least the one before it.
    const uint32_t appInfo = pdb::Get32(image + pdb::kAppInfo);
    const uint32_t sortInfo = pdb::Get32(image + pdb::kSortInfo);
    uint32_t minimum = pdb::kHeaderSize;
    if (appInfo != 0) {
        // A block may not start at the image's end (>= size), while an entry's data offset below
        // may equal it.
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
    const uint32_t entries = pdb::Get16(image + pdb::kEntryCount);
    uint32_t firstEntryOffset = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        // 64-bit so a large count times the entry size cannot wrap; for a record database with i =
        // 2, 78 + 3 * 8 = 102 must not exceed size, checked before the entry is read.
        const uint64_t entryEnd = uint64_t(pdb::kHeaderSize) + uint64_t(i + 1) * entrySize;
        if (entryEnd > size) {
            std::snprintf(finding, sizeof finding, "entry %u exceeds bounds", i);
            return finding;
        }
        const uint32_t offset = pdb::Get32(image + pdb::kHeaderSize + i * entrySize + offsetField);
        // offset == size is accepted: an entry whose data is empty and sits at the image's end.
        if (offset < minimum || offset > size) {
            std::snprintf(finding, sizeof finding, "invalid entry %u", i);
            return finding;
        }
        minimum = offset;
        if (i == 0) firstEntryOffset = offset;
    }

    // Offsets never decrease, so the first block tells whether any data begins inside the entry
    // list; such an image makes sense only once its data is moved behind the list.
    const uint32_t dataStart = appInfo != 0 ? appInfo : sortInfo != 0 ? sortInfo : entries > 0 ? firstEntryOffset : size;
    // Example: three records end the list at 78 + 24 = 102; data at 100 fails here, but passes
    // with kHeaderEnd, which skips this test. The 2-byte gap is not required.
    if (bound == DataBound::kEntryListEnd && uint64_t(dataStart) < pdb::kHeaderSize + uint64_t(entries) * entrySize) {
        return appInfo != 0 || sortInfo != 0 ? "invalid appinfo" : "invalid entry 0";
    }
    if (layout != nullptr) {
        layout->entryCount = entries;
        layout->dataStart = dataStart;
    }
    return {};
}
