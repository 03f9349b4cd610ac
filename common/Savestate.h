// The savestate container of both programs: one buffer of little-endian 32-bit words holding
// the chunk count N, a table of N (chunk type, size in words) pairs, and the chunk bodies in
// table order. Every chunk begins with its component's version word.
//
// A save probes the layout (each component declares its chunk types and sizes), lays out the
// buffer once, then writes; a restore parses a buffer and hands out chunks by type. Failures
// are one line through Log and a failed flag; nothing here throws or ends the program.
//
// Two call styles share the container:
// - quarvel's components count their version word themselves: SavestateProbe::GetChunk starts
//   the counter at 0, Savestate::GetChunk and SavestateLoader::GetChunk hand out the chunk at
//   its first word, and the component writes and checks the version.
// - quarvel-vexo's components let the container handle it: SavestateProbe::GetVersionedChunk
//   starts the counter at 1, Savestate::GetChunk(type, version) writes the version word first,
//   and SavestateLoader::GetVersionedChunk reads and checks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using SavestateChunkType = uint32_t;

// A cursor over one chunk's words inside the buffer of a Savestate or SavestateLoader.
// Once failed, writes store nothing and reads return 0 or leave their destination alone.
class SavestateChunk {
public:
    SavestateChunk() = default;
    SavestateChunk(uint8_t* start, uint32_t sizeWords, bool writable)
        : fSize(sizeWords), fStart(start), fCursor(start), fWritable(writable) {}

    void Put32(uint32_t value);
    // Copies `length` bytes and advances by whole words; the last word's spare bytes are 0.
    void PutBlock(const void* bytes, size_t length);
    // A zero-padded field of maximum + 1 bytes; a longer string fails the chunk.
    void PutString(const char* text, size_t length, size_t maximum);
    void PutString(const std::string& text, size_t maximum) {
        PutString(text.data(), text.size(), maximum);
    }

    uint32_t Get32();
    void GetBlock(void* destination, size_t length);
    // The field of maximum + 1 bytes up to its first zero byte; empty when the read failed.
    std::string GetString(size_t maximum);

    uint32_t GetSize() const { return fSize; }  // in words
    uint32_t RemainingWords() const { return fSize - Position(); }
    bool Failed() const { return fFailed; }
    void SetFailed() { fFailed = true; }
    // Cursor back to the start, failed flag clear.
    void Rewind() {
        fCursor = fStart;
        fFailed = false;
    }

private:
    uint32_t Position() const { return static_cast<uint32_t>((fCursor - fStart) / 4); }
    // True when `words` more words fit; otherwise the chunk fails.
    bool Reserve(uint64_t words);

    uint32_t fSize = 0;
    bool fFailed = false;
    uint8_t* fStart = nullptr;
    uint8_t* fCursor = nullptr;
    bool fWritable = false;  // chunks of a loader point into the caller's buffer
};

// The first pass of a save: which chunk types the components will write and how many words.
class SavestateProbe {
public:
    // The word counter of a new chunk type, starting at 0; the component adds every word it
    // will write, its version word included. Null (and the probe fails) for a type requested
    // twice.
    uint32_t* GetChunk(SavestateChunkType type);
    // As GetChunk, with the counter starting at 1 for the version word that
    // Savestate::GetChunk(type, version) writes.
    uint32_t* GetVersionedChunk(SavestateChunkType type);

    bool Failed() const { return fFailed; }
    const std::map<SavestateChunkType, uint32_t>& Chunks() const { return fChunks; }

private:
    std::map<SavestateChunkType, uint32_t> fChunks;
    bool fFailed = false;
};

// The writer. Keeps its buffer from one save to the next until a new layout replaces it.
class Savestate {
public:
    Savestate() = default;
    // Chunks point into the buffer: a copy would point into the original.
    Savestate(const Savestate&) = delete;
    Savestate& operator=(const Savestate&) = delete;
    Savestate(Savestate&&) = default;
    Savestate& operator=(Savestate&&) = default;

    // Lays out a new zero-filled buffer from the probe; false (and the old layout kept) when
    // the probe failed.
    bool Layout(const SavestateProbe& probe);
    bool HasLayout() const { return !fBuffer.empty(); }
    void DropLayout();

    // The chunk rewound to its first word, or null with a line through Log. An earlier
    // failure of the chunk becomes the writer's.
    SavestateChunk* GetChunk(SavestateChunkType type);
    // As GetChunk, then writes `version` as the chunk's first word.
    SavestateChunk* GetChunk(SavestateChunkType type, uint32_t version);

    // Every chunk rewound and the writer's failed flag cleared, before a new write pass.
    void RewindAll();
    void SetFailed() { fFailed = true; }
    // The save failed: the writer's flag or any chunk's.
    bool Failed() const;

    const uint8_t* GetBuffer() const { return fBuffer.data(); }
    size_t GetBufferSize() const { return fBuffer.size(); }

private:
    std::vector<uint8_t> fBuffer;
    bool fFailed = false;
    std::map<SavestateChunkType, SavestateChunk> fChunks;
};

// The reader, over a buffer that the caller keeps alive while chunks are in use.
class SavestateLoader {
public:
    // Parses the buffer; a damaged one is refused with one line through Log.
    bool Load(const void* buffer, size_t length);

    // The chunk rewound, or null ("chunk type ... not in map"). An earlier failure of the
    // chunk becomes the loader's.
    SavestateChunk* GetChunk(SavestateChunkType type);
    // The chunk after its version word, with `version` set; null, with the component's
    // message and the loader failed, when the chunk is missing or newer than `highestVersion`.
    SavestateChunk* GetVersionedChunk(SavestateChunkType type, uint32_t highestVersion,
                                      const char* name, uint32_t& version);

    void RewindAll();
    void SetFailed() { fFailed = true; }
    // The restore failed: the loader's flag or any chunk's.
    bool Failed() const;
    bool HasChunk(SavestateChunkType type) const { return fChunks.count(type) != 0; }

private:
    bool fFailed = false;
    std::map<SavestateChunkType, SavestateChunk> fChunks;
};
