/*
 * Reads a ROM image in the stages that Parse drives in order. ReadCardHeader settles on one card
 * header, hopping from a small ROM to its big ROM. The storage header after it gives the heap list
 * and the first directory. WalkHeap records each heap's chunks in fChunks, keyed by local data
 * address. ReadDirectories and ReadDatabase then turn directory and database-header chunks into
 * RomDatabase values and tag chunk roles, and ReadFeatures fills fFeatures. Chunk pointers held by
 * databases and entries point into fChunks, whose nodes stay put until the next Parse clears it.
 */
#include "emulator/RomImageParser.h"

#include <algorithm>
#include <set>

namespace {

constexpr uint32_t kCardSignature = 0xFEEDBEEF;
constexpr uint32_t kStoreSignature = 0xFEEDFACE;
constexpr uint32_t kCardHeaderSize = 256;
constexpr uint32_t kDatabaseHeaderSize = 78;

// Packs four characters with the first in the top byte, so the result equals Read32 over the same
// four image bytes.
constexpr uint32_t FourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

}  // namespace

// A null image gets size 0, so every Fits call with a nonzero length fails and Parse returns false
// before any byte is read.
RomImageParser::RomImageParser(const uint8_t* image, uint32_t imageSize)
    : fImage(image), fImageSize(image ? imageSize : 0) {}

uint16_t RomImageParser::Read16(uint32_t position) const {
    return uint16_t(fImage[position] << 8 | fImage[position + 1]);
}

uint32_t RomImageParser::Read32(uint32_t position) const {
    return uint32_t(fImage[position]) << 24 | uint32_t(fImage[position + 1]) << 16 |
           uint32_t(fImage[position + 2]) << 8 | uint32_t(fImage[position + 3]);
}

// Stops at the first NUL or after `length` bytes, so a full field with no terminator still yields
// `length` characters.
std::string RomImageParser::ReadText(uint32_t position, uint32_t length) const {
    std::string text;
    for (uint32_t i = 0; i < length && fImage[position + i] != 0; ++i) {
        text.push_back(char(fImage[position + i]));
    }
    return text;
}

// Example: with fHeader 0x8000 and fCardBase 0x10C08000, local 0x10C08200 maps to offset 0x8200;
// any local address below fCardBase lands before the header and yields -1.
int64_t RomImageParser::PositionOf(uint32_t localAddress) const {
    int64_t position = int64_t(fHeader) + int64_t(localAddress) - int64_t(fCardBase);
    return position < int64_t(fHeader) ? -1 : position;
}

const RomChunk* RomImageParser::FindChunk(uint32_t localAddress) const {
    auto found = fChunks.find(localAddress);
    return found == fChunks.end() ? nullptr : &found->second;
}

RomChunk* RomImageParser::FindChunk(uint32_t localAddress) {
    auto found = fChunks.find(localAddress);
    return found == fChunks.end() ? nullptr : &found->second;
}

// A header is refused, ending the search with false, unless its stack value lies in 1..0xFFFFF,
// its signature matches, its version lies in 1..255 and flag bit 0 is clear.
bool RomImageParser::ReadCardHeader() {
    for (;;) {
        if (!Fits(fHeader, kCardHeaderSize)) return false;
        const uint32_t stack = Read32(fHeader);
        const uint16_t version = Read16(fHeader + 12);
        const uint16_t flags = Read16(fHeader + 14);
        if (stack < 1 || stack > 0xFFFFF || Read32(fHeader + 8) != kCardSignature || version < 1 ||
            version > 255 || (flags & 1) != 0) {
            return false;
        }

        fSupports328 = flags & 0x10;
        fSupportsEZ = flags & 0x20;
        fSupportsVZ = flags & 0x40;
        fSupportsSZ = flags & 0x80;
        fCardVersion = version;
        fCardName = ReadText(fHeader + 16, 32);
        fCardManufacturer = ReadText(fHeader + 48, 32);
        fCompanyId = Read32(fHeader + 126);
        fHalId = Read32(fHeader + 130);
        fRomVersion = Read32(fHeader + 134);
        fRomVersionString = ReadText(fHeader + 138, 32);

        // Example: a stated 0x10000200 gives base 0x10000000. A big-ROM offset of 0x10008000
        // differs in the low 20 bits, so the search hops 0x8000 bytes forward. Version 1 headers
        // always take 0x3000 as the offset.
        const uint32_t base = Read32(fHeader + 88) - 512;
        uint32_t bigRomOffset = version == 1 ? 0x3000 : Read32(fHeader + 104);
        // The HandEra 330C's small ROM states a big-ROM offset that its layout does not follow.
        if (fCompanyId == FourCC("trgp") && fHalId == FourCC("trg3")) bigRomOffset = 0x10010000;

        if (((base ^ bigRomOffset) & 0xFFFFF) == 0) {
            fCardBase = base;
            return true;
        }
        // A small ROM: its big ROM follows at the offset. A hop of 0 would find this header again.
        const uint32_t hop = bigRomOffset & 0xFFFFF;
        // The check is done in 64 bits so a large hop cannot wrap; each hop is positive, so
        // fHeader strictly grows and the loop ends.
        if (hop == 0 || uint64_t(fHeader) + hop > fImageSize) return false;
        fHeader += hop;
    }
}

// Format 1 headers take 6 bytes: a 16-bit size, an owner byte with the lock count in its high
// nibble, a flags byte and a 16-bit handle offset. Formats 2-4 use two 32-bit words; for example,
// w1 = 0x83000040 gives free, size adjustment 3 and size 0x40.
void RomImageParser::DecodeChunkHeader(uint32_t position, uint32_t localAddress, int format,
                                       RomChunk& chunk) const {
    chunk = RomChunk{};
    chunk.headerPosition = position;
    if (format == 1) {
        chunk.size = Read16(position);
        const uint8_t owner = Read8(position + 2);
        const uint8_t flags = Read8(position + 3);
        chunk.lockCount = owner >> 4;
        chunk.owner = owner & 0xF;
        chunk.free = (flags & 0x80) != 0;
        chunk.sizeAdjustment = flags & 0xF;
        chunk.handleOffset = Read16(position + 4);
        chunk.headerSize = 6;
    } else {
        const uint32_t w1 = Read32(position);
        const uint32_t w2 = Read32(position + 4);
        chunk.headerSize = 8;
        chunk.size = w1 & 0xFFFFFF;
        // A zero size marks the heap terminator: only size, headerSize and headerPosition are set,
        // and WalkHeap stops there.
        if (chunk.size == 0) return;
        chunk.free = (w1 & 0x80000000) != 0;
        chunk.sizeAdjustment = (w1 >> 24) & 0xF;
        chunk.lockCount = w2 >> 28;
        chunk.owner = (w2 >> 24) & 0xF;
        chunk.handleOffset = w2 & 0xFFFFFF;
    }
    chunk.localDataAddress = localAddress + chunk.headerSize;
    chunk.role = chunk.free ? RomChunk::kFree : RomChunk::kInUse;
}

// Bit 0x2000 is tested first, so it decides the format even when 0x4000 or 0x8000 is also set.
// Chunks lie back to back after the heap header, and each advances the walk by its size, which
// includes its own header.
void RomImageParser::WalkHeap(uint32_t heapPosition, uint32_t heapLocalAddress) {
    if (!Fits(heapPosition, 2)) return;
    const uint16_t flags = Read16(heapPosition);
    int format;
    uint32_t headerSize, sizeFieldBytes, terminatorBytes;
    if (flags & 0x2000) {
        format = 4, headerSize = 16, sizeFieldBytes = 4, terminatorBytes = 4;
    } else if (flags & 0x4000) {
        format = 3, headerSize = 16, sizeFieldBytes = 4, terminatorBytes = 4;
    } else if (flags & 0x8000) {
        format = 2, headerSize = 12, sizeFieldBytes = 4, terminatorBytes = 4;
    } else {
        format = 1, headerSize = 8, sizeFieldBytes = 2, terminatorBytes = 2;
    }
    if (!Fits(heapPosition, headerSize)) return;
    const uint32_t chunkHeaderSize = format == 1 ? 6 : 8;

    uint64_t position = uint64_t(heapPosition) + headerSize;
    uint32_t local = heapLocalAddress + headerSize;
    uint64_t sum = 0;
    bool intact = true;
    for (;;) {
        if (!Fits(position, chunkHeaderSize)) {
            intact = false;
            break;
        }
        RomChunk chunk;
        DecodeChunkHeader(uint32_t(position), local, format, chunk);
        if (chunk.size == 0) break;
        fChunks[chunk.localDataAddress] = chunk;
        sum += chunk.size;
        position += chunk.size;
        local += chunk.size;
    }

    const uint64_t stated = sizeFieldBytes == 2 ? Read16(heapPosition + 2) : Read32(heapPosition + 2);
    // The stated heap size must equal header plus chunks plus terminator. A format 1 heap with
    // chunks of 0x20 and 0x40 bytes must state 8 + 0x60 + 2 = 0x6A. A mismatch, or a walk that ran
    // off the image, empties the whole chunk map, including chunks kept from heaps walked before.
    if (!intact || stated != headerSize + sum + terminatorBytes) fChunks.clear();
}

void RomImageParser::ReadDatabase(RomChunk& chunk, int32_t databaseIndex, RomDatabase& database) {
    const uint64_t data = uint64_t(chunk.headerPosition) + chunk.headerSize;
    const int64_t dataSize = int64_t(chunk.size) - chunk.sizeAdjustment - chunk.headerSize;
    // A chunk too small for the 78-byte header leaves `database` at its defaults, yet it stays in
    // fDatabases, so later indices still match databaseIndex.
    if (dataSize < int64_t(kDatabaseHeaderSize) || !Fits(data, kDatabaseHeaderSize)) return;
    const uint32_t header = uint32_t(data);

    database.name = ReadText(header, 32);
    database.attributes = Read16(header + 32);
    database.version = Read16(header + 34);
    database.creationDate = Read32(header + 36);
    database.modificationDate = Read32(header + 40);
    database.backupDate = Read32(header + 44);
    // These links are local data addresses and become null when no walked chunk has that address.
    database.appInfoChunk = FindChunk(Read32(header + 52));
    database.sortInfoChunk = FindChunk(Read32(header + 56));
    database.type = Read32(header + 60);
    database.creator = Read32(header + 64);
    database.uniqueIdSeed = Read32(header + 68);
    const uint16_t count = Read16(header + 76);

    // The entry list is part of the header chunk; a count that runs past the chunk is damage,
    // and reading on would take entries from whatever follows.
    const bool resources = (database.attributes & 1) != 0;
    // Resource entries hold a type (4 bytes), an id (2) and a chunk id (4). Record entries hold a
    // chunk id (4), an attribute byte and a 24-bit unique id in the three bytes after it.
    const uint32_t entrySize = resources ? 10 : 8;
    const uint64_t chunkEnd = uint64_t(chunk.headerPosition) + chunk.size;
    uint64_t position = uint64_t(header) + kDatabaseHeaderSize;
    for (uint32_t index = 0; index < count; ++index, position += entrySize) {
        if (!Fits(position, entrySize) || position + entrySize > chunkEnd) break;
        RomDbEntry entry;
        const uint32_t at = uint32_t(position);
        if (resources) {
            entry.resourceType = Read32(at);
            entry.id = Read16(at + 4);
            entry.localChunkId = Read32(at + 6);
        } else {
            entry.isRecord = true;
            entry.localChunkId = Read32(at);
            const uint8_t attributes = Read8(at + 4);
            entry.category = attributes & 0xF;
            entry.deleted = attributes & 0x80;
            entry.dirty = attributes & 0x40;
            entry.busy = attributes & 0x20;
            entry.secret = attributes & 0x10;
            entry.id = Read32(at + 4) & 0xFFFFFF;
        }
        // entryIndex is taken before push_back, so it equals the entry's index in
        // database.entries; an unknown chunk id leaves entry.chunk null.
        if (RomChunk* target = FindChunk(entry.localChunkId)) {
            target->role = RomChunk::kEntryData;
            target->databaseIndex = databaseIndex;
            target->entryIndex = int32_t(database.entries.size());
            entry.chunk = target;
        }
        database.entries.push_back(entry);
    }
}

// Each directory's data is a 32-bit next link, a 16-bit count and one 4-byte database-header
// address per entry; the walk follows next links until 0, an unknown chunk or a repeat.
void RomImageParser::ReadDirectories(uint32_t firstDirectory) {
    std::set<uint32_t> seenDirectories, seenDatabases;
    RomChunk* directory = FindChunk(firstDirectory);
    // A damaged next-directory link can point back into the chain, and a damaged entry can
    // repeat a database: each directory and each database is read once.
    while (directory && seenDirectories.insert(directory->localDataAddress).second) {
        directory->role = RomChunk::kDirectory;
        const uint64_t data = uint64_t(directory->headerPosition) + directory->headerSize;
        // A directory too short for its 6-byte header ends the whole walk, not just this
        // directory.
        if (!Fits(data, 6)) return;
        const uint32_t next = Read32(uint32_t(data));
        const uint16_t count = Read16(uint32_t(data) + 4);
        for (uint32_t index = 0; index < count; ++index) {
            const uint64_t position = data + 6 + uint64_t(index) * 4;
            if (!Fits(position, 4)) break;
            RomChunk* chunk = FindChunk(Read32(uint32_t(position)));
            if (!chunk || !seenDatabases.insert(chunk->localDataAddress).second) continue;
            chunk->role = RomChunk::kDatabaseHeader;
            fDatabases.emplace_back();
            ReadDatabase(*chunk, int32_t(fDatabases.size() - 1), fDatabases.back());
        }
        if (next == 0) return;
        directory = FindChunk(next);
    }
}

// The data is a 16-bit creator count, then for each creator its code, a 16-bit count and 6-byte
// entries of a 16-bit number and a 32-bit value. Reads stop at the chunk's end, clipped to the
// image.
void RomImageParser::ReadFeatures(const RomChunk& chunk) {
    const uint64_t end = std::min<uint64_t>(uint64_t(chunk.headerPosition) + chunk.size, fImageSize);
    uint64_t position = uint64_t(chunk.headerPosition) + chunk.headerSize;
    auto fits = [&](uint64_t length) { return position + length <= end; };
    if (!fits(2)) return;
    const uint16_t creators = Read16(uint32_t(position));
    position += 2;
    for (uint32_t c = 0; c < creators; ++c) {
        if (!fits(6)) return;
        const uint32_t creator = Read32(uint32_t(position));
        const uint16_t count = Read16(uint32_t(position) + 4);
        position += 6;
        for (uint32_t i = 0; i < count; ++i, position += 6) {
            if (!fits(6)) return;
            fFeatures[creator][Read16(uint32_t(position))] = Read32(uint32_t(position) + 2);
        }
    }
}

bool RomImageParser::Parse() {
    fHeader = 0;
    fChunks.clear();
    fDatabases.clear();
    fFeatures.clear();
    fColorBitmapChunk = nullptr;

    if (!ReadCardHeader()) return false;

    // The card and storage headers together need 513 bytes from fHeader, and a card base of 0 is
    // refused.
    if (fCardBase == 0 || !Fits(fHeader, 512 + 1)) return false;
    if (Read32(fHeader + 256) != kStoreSignature) return false;
    fStoreVersion = Read16(fHeader + 260);

    // The heap list sits at a local address: a 16-bit heap count, then one 32-bit local heap
    // address per heap.
    const int64_t heapList = PositionOf(Read32(fHeader + 304));
    if (heapList < 0 || !Fits(uint64_t(heapList), 2)) return false;
    const uint16_t heaps = Read16(uint32_t(heapList));
    for (uint32_t i = 0; i < heaps; ++i) {
        const uint64_t entry = uint64_t(heapList) + 2 + uint64_t(i) * 4;
        if (!Fits(entry, 4)) break;
        const uint32_t local = Read32(uint32_t(entry));
        const int64_t heap = PositionOf(local);
        // A heap that maps before the header or past the image is skipped, and the remaining heaps
        // are still walked.
        if (heap < 0 || !Fits(uint64_t(heap), 1)) continue;
        WalkHeap(uint32_t(heap), local);
    }

    ReadDirectories(Read32(fHeader + 316));

    // Features come from every 'feat' resource of every 'psys' database, in directory order, so a
    // later resource overrides an earlier one's values.
    for (const RomDatabase& database : fDatabases) {
        if (database.creator != FourCC("psys")) continue;
        for (const RomDbEntry& entry : database.entries) {
            if (!entry.isRecord && entry.resourceType == FourCC("feat") && entry.chunk) {
                ReadFeatures(*entry.chunk);
            }
        }
    }

    // The first 'Tbsb' resource with id 19001 in a 'psys' database is kept even when its chunk is
    // null, which HasColorBitmap then reports as false.
    for (const RomDatabase& database : fDatabases) {
        if (database.creator != FourCC("psys")) continue;
        for (const RomDbEntry& entry : database.entries) {
            if (!entry.isRecord && entry.resourceType == FourCC("Tbsb") && entry.id == 19001) {
                fColorBitmapChunk = entry.chunk;
                return true;
            }
        }
    }
    return true;
}

bool RomImageParser::HasDatabase(const std::string& name) const {
    for (const RomDatabase& database : fDatabases) {
        if (database.name == name) return true;
    }
    return false;
}

// Example: feature value 0x03523000 gives (0x03 << 16) | (5 << 8) | 2 = 0x00030502.
uint32_t RomImageParser::GetOsVersion() const {
    auto creator = fFeatures.find(FourCC("psys"));
    if (creator == fFeatures.end()) return 0;
    auto feature = creator->second.find(1);
    if (feature == creator->second.end()) return 0;
    const uint32_t v = feature->second;
    return ((v >> 24) << 16) | (((v >> 20) & 0xF) << 8) | ((v >> 16) & 0xF);
}

// Starts 6 bytes into the resource data and follows records linked by a 16-bit offset at +10,
// counted in 4-byte units. It returns true at the first record with a byte above 7 at +8, and
// false when an offset is 0 or fewer than 16 bytes remain before the chunk end.
bool RomImageParser::HasColorBitmap() const {
    if (!fColorBitmapChunk) return false;
    const RomChunk& chunk = *fColorBitmapChunk;
    const uint64_t end = std::min<uint64_t>(uint64_t(chunk.headerPosition) + chunk.size, fImageSize);
    uint64_t position = uint64_t(chunk.headerPosition) + chunk.headerSize + 6;
    while (position + 16 <= end) {
        if (Read8(uint32_t(position) + 8) > 7) return true;
        const uint16_t next = Read16(uint32_t(position) + 10);
        if (next == 0) return false;
        position += uint64_t(next) * 4;
    }
    return false;
}
