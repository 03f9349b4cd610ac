/*
 * Implements the savestate container: a chunk cursor that fails instead of running past its chunk,
 * a probe that counts words per type, a writer that lays out one buffer from the probe, and a
 * loader that checks a foreign buffer's table against its length. Chunks hold raw pointers into
 * the writer's vector or the caller's buffer, so a new Layout, DropLayout or a freed buffer leaves
 * earlier chunk pointers dangling.
 */
#include "common/Savestate.h"

#include <cstring>

#include "common/Diagnostics.h"

namespace {

// Savestates are little-endian whatever the host; words may sit at any alignment in a
// caller's buffer.
uint32_t ReadLE32(const uint8_t* p) {
    // Each byte is widened to uint32_t before shifting; bytes 78 56 34 12 give 0x12345678.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void WriteLE32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// Rounds up in 64 bits: 0 bytes take 0 words, 5 bytes take 2.
uint64_t WordsFor(size_t bytes) { return (uint64_t{bytes} + 3) / 4; }

// A chunk of the table, rewound for its owner's next pass; one that failed on an earlier pass
// marks the whole state failed.
SavestateChunk* OpenChunk(std::map<SavestateChunkType, SavestateChunk>& chunks,
                          SavestateChunkType type, bool& failed) {
    auto it = chunks.find(type);
    if (it == chunks.end()) {
        // A missing type is logged but does not fail the owner; the caller decides.
        Log("chunk type 0x%04x not in map", type);
        return nullptr;
    }
    SavestateChunk& chunk = it->second;
    // Copied before Rewind clears the chunk's own flag, so the failure outlives the rewind.
    if (chunk.Failed()) failed = true;
    chunk.Rewind();
    return &chunk;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// SavestateChunk

bool SavestateChunk::Reserve(uint64_t words) {
    if (fFailed) return false;
    // Once failed, every later Reserve refuses until Rewind.
    if (words > RemainingWords()) {
        fFailed = true;
        return false;
    }
    return true;
}

void SavestateChunk::Put32(uint32_t value) {
    // A loader's chunk is failed here, so the Reserve below refuses and nothing is stored.
    if (!fWritable) fFailed = true;
    if (!Reserve(1)) return;
    WriteLE32(fCursor, value);
    fCursor += 4;
}

void SavestateChunk::PutBlock(const void* bytes, size_t length) {
    if (!fWritable) fFailed = true;
    uint64_t words = WordsFor(length);
    if (!Reserve(words)) return;
    // Skipped for zero length so that a null `bytes` never reaches memcpy.
    if (length) std::memcpy(fCursor, bytes, length);
    // A writer is rewritten in place: clear what an earlier save left in the padding.
    std::memset(fCursor + length, 0, words * 4 - length);
    // Example: 5 bytes write 5, zero 3 and move the cursor 8 bytes.
    fCursor += words * 4;
}

void SavestateChunk::PutString(const char* text, size_t length, size_t maximum) {
    if (fFailed) return;
    // Checked before writability, and logs the offending text.
    if (length > maximum) {
        Log("string %.*s exceeds length", static_cast<int>(length), text);
        fFailed = true;
        return;
    }
    if (!fWritable) fFailed = true;
    // One byte more than the maximum keeps room for a terminating zero: maximum 15 takes 4 words,
    // maximum 16 takes 5.
    uint64_t fieldBytes = uint64_t{maximum} + 1;
    uint64_t words = (fieldBytes + 3) / 4;
    if (!Reserve(words)) return;
    if (length) std::memcpy(fCursor, text, length);
    std::memset(fCursor + length, 0, words * 4 - length);
    fCursor += words * 4;
}

uint32_t SavestateChunk::Get32() {
    // A read past the end fails the chunk and returns 0.
    if (!Reserve(1)) return 0;
    uint32_t value = ReadLE32(fCursor);
    fCursor += 4;
    return value;
}

void SavestateChunk::GetBlock(void* destination, size_t length) {
    uint64_t words = WordsFor(length);
    // On failure the destination is left as it was; on success the padding bytes are skipped.
    if (!Reserve(words)) return;
    if (length) std::memcpy(destination, fCursor, length);
    fCursor += words * 4;
}

std::string SavestateChunk::GetString(size_t maximum) {
    uint64_t fieldBytes = uint64_t{maximum} + 1;
    uint64_t words = (fieldBytes + 3) / 4;
    if (!Reserve(words)) return std::string();
    const char* field = reinterpret_cast<const char*>(fCursor);
    // Bounded by the field, so a foreign field without a zero byte yields at most maximum + 1
    // characters.
    size_t length = strnlen(field, fieldBytes);
    std::string text(field, length);
    fCursor += words * 4;
    return text;
}

// ---------------------------------------------------------------------------------------------
// SavestateProbe

uint32_t* SavestateProbe::GetChunk(SavestateChunkType type) {
    // Inserts only a new type; a repeat fails the whole probe.
    auto [it, inserted] = fChunks.emplace(type, 0);
    if (!inserted) {
        Log("serialization error: chunk 0x%08x requested twice", type);
        fFailed = true;
        return nullptr;
    }
    return &it->second;
}

uint32_t* SavestateProbe::GetVersionedChunk(SavestateChunkType type) {
    uint32_t* counter = GetChunk(type);
    if (counter) *counter = 1;
    return counter;
}

// ---------------------------------------------------------------------------------------------
// Savestate

bool Savestate::Layout(const SavestateProbe& probe) {
    if (probe.Failed()) return false;
    const auto& chunks = probe.Chunks();
    // A count word, then 8 table bytes and the body per chunk: chunks of 3 and 5 words give 4 + 20
    // + 28 = 52 bytes.
    uint64_t length = 4;
    for (const auto& [type, words] : chunks) length += 8 + 4 * uint64_t{words};
    // Refused before anything changes, so the old layout stays usable.
    if (length > 0xFFFFFFFFu) {
        Log("savestate layout of %llu bytes is too large", static_cast<unsigned long long>(length));
        return false;
    }

    // Zero-filled; the old chunks are dropped since they point into the replaced buffer.
    fBuffer.assign(length, 0);
    fChunks.clear();
    fFailed = false;
    uint8_t* table = fBuffer.data();
    WriteLE32(table, static_cast<uint32_t>(chunks.size()));
    // Map order is ascending type, so table entries and bodies both follow it.
    uint8_t* body = table + 4 + 8 * chunks.size();
    size_t index = 0;
    for (const auto& [type, words] : chunks) {
        WriteLE32(table + 4 + 8 * index, type);
        WriteLE32(table + 8 + 8 * index, words);
        fChunks.emplace(type, SavestateChunk(body, words, true));
        body += 4 * uint64_t{words};
        ++index;
    }
    return true;
}

void Savestate::DropLayout() {
    fBuffer.clear();
    fBuffer.shrink_to_fit();
    fChunks.clear();
    fFailed = false;
}

SavestateChunk* Savestate::GetChunk(SavestateChunkType type) {
    // Holds before any Layout and after DropLayout; a probe with no chunks still lays out 4 bytes.
    if (!HasLayout()) {
        Log("tried to request chunk before probing layout");
        return nullptr;
    }
    return OpenChunk(fChunks, type, fFailed);
}

SavestateChunk* Savestate::GetChunk(SavestateChunkType type, uint32_t version) {
    SavestateChunk* chunk = GetChunk(type);
    // A chunk probed with no words has no room, so this write fails it.
    if (chunk) chunk->Put32(version);
    return chunk;
}

void Savestate::RewindAll() {
    // Also clears each chunk's failed flag.
    for (auto& [type, chunk] : fChunks) chunk.Rewind();
    fFailed = false;
}

bool Savestate::Failed() const {
    if (fFailed) return true;
    for (const auto& [type, chunk] : fChunks) {
        if (chunk.Failed()) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// SavestateLoader

bool SavestateLoader::Load(const void* buffer, size_t length) {
    // Cleared first, so a refused buffer leaves an empty loader rather than the previous chunks.
    fChunks.clear();
    fFailed = false;
    // The loader only reads; its chunks refuse writes.
    uint8_t* bytes = const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer));

    if (length < 4 || bytes == nullptr) {
        Log("buffer is not a valid savestate: too small for header");
        return false;
    }
    if (length % 4 != 0) {
        Log("buffer size is not a multiple of four");
        return false;
    }
    // Counts and sizes come from outside: all sums in 64 bits.
    const uint64_t totalWords = length / 4;
    const uint64_t count = ReadLE32(bytes);
    // In 64 bits the largest count cannot overflow; two chunks need at least 5 words.
    const uint64_t tableWords = 1 + 2 * count;
    if (totalWords < tableWords) {
        Log("buffer is not a valid savestate: too small for TOC");
        return false;
    }

    std::map<SavestateChunkType, SavestateChunk> chunks;
    uint64_t bodyWord = tableWords;
    for (uint64_t i = 0; i < count; ++i) {
        SavestateChunkType type = ReadLE32(bytes + 4 + 8 * i);
        uint32_t words = ReadLE32(bytes + 8 + 8 * i);
        // bodyWord never exceeds totalWords here, so the subtraction cannot wrap.
        if (words > totalWords - bodyWord) {
            Log("buffer is not a valid savestate: too small for chunk %lu of %lu",
                static_cast<unsigned long>(i), static_cast<unsigned long>(count));
            return false;
        }
        // A repeated type keeps its first body; the later one is only skipped.
        chunks.emplace(type, SavestateChunk(bytes + 4 * bodyWord, words, false));
        bodyWord += words;
    }
    // Trailing words are refused: one chunk of 2 words must be exactly 3 + 2 words, 20 bytes.
    if (bodyWord != totalWords) {
        Log("buffer is not a valid savestate: too large");
        return false;
    }
    // Only a fully checked table replaces the chunks.
    fChunks = std::move(chunks);
    return true;
}

SavestateChunk* SavestateLoader::GetChunk(SavestateChunkType type) {
    return OpenChunk(fChunks, type, fFailed);
}

SavestateChunk* SavestateLoader::GetVersionedChunk(SavestateChunkType type, uint32_t highestVersion,
                                                   const char* name, uint32_t& version) {
    version = 0;
    SavestateChunk* chunk = GetChunk(type);
    if (!chunk) {
        Log("failed to restore %s: missing savestate", name);
        // Unlike GetChunk, a missing chunk fails the loader here.
        fFailed = true;
        return nullptr;
    }
    // An empty chunk fails on this read and reads as version 0.
    version = chunk->Get32();
    // A newer version than the component knows is refused.
    if (version > highestVersion) {
        Log("failed to restore %s: unsupported savestate version %u", name, version);
        fFailed = true;
        return nullptr;
    }
    return chunk;
}

void SavestateLoader::RewindAll() {
    // Unlike the writer's, this leaves the loader's own flag set.
    for (auto& [type, chunk] : fChunks) chunk.Rewind();
}

bool SavestateLoader::Failed() const {
    if (fFailed) return true;
    for (const auto& [type, chunk] : fChunks) {
        if (chunk.Failed()) return true;
    }
    return false;
}
