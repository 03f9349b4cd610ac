/*
 * Reads the image named on the command line into a LoadedImage and writes sessions back out.
 * sessionImageParse sends a file without the session magic, or with a version above
 * kSessionVersion, to LoadRom; version 0 to LoadV0, whose chunks are run-length coded and
 * CRC-checked; and later versions to LoadCompressed, whose regions follow one zlib stream. Any
 * failure prints one line and leaves the LoadedImage empty. Saving goes the other way: Serialize
 * deflates a snapshot behind a 40-byte header in the layout LoadCompressed reads for version 4,
 * and WriteSaying writes it, with an optional card image, through WriteFilesAtomically.
 */
#include "frontend-vexo/SessionImage.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdio>
#include <new>

#include "common/FileUtil.h"
#include "common/TerminalText.h"
#include "frontend-vexo/DeviceSetup.h"
#include "soc/PvDevices.h"
#include "soc/PxaIc.h"
#include "soc/SoC.h"

namespace {

// Nine words: magic, version, metadata length at byte 8, then a (length, crc) pair for each of
// NOR, RAM and NAND from byte 12 to byte 32.
constexpr uint64_t kV0HeaderSize = 36;
// 0x1000000 bytes, 16 MiB: the RAM size a version-1 image is given, since its header carries no
// RAM word.
constexpr uint32_t kV1FixedRamSize = 0x1000000;
constexpr uint8_t kV0DisplayType = 5;
// Large enough for the 40-byte header, so Serialize's AppendWord calls never run out of room.
constexpr uint32_t kWriterMinimumCapacity = 1024;
// Deflate as the writer always has: greedy matching with at most 128 probes.
constexpr int kDeflateLevel = 3;
constexpr int kDeflateMaxChain = 128;

void Error(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    // Flushed at once so the line keeps its place among lines on standard output.
    std::fflush(stderr);
}

void ErrorWithReason(const char* prefix, const char* reason) {
    std::fprintf(stderr, "%s%s\n", prefix, reason);
    std::fflush(stderr);
}

// The line of a file given on the command line that cannot be read.
void UnableToOpen(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "unable to open %s: %s\n", EscapeForTerminal(path).c_str(), reason.c_str());
    std::fflush(stderr);
}

// `shown`: a path as EscapeForTerminal shows it, or text made from one.
void Say(const char* message, const std::string& shown = {}) {
    std::printf("%s%s\n", message, shown.c_str());
    std::fflush(stdout);
}

// A zeroed buffer, or nothing when the host has no room for it.
std::optional<std::vector<uint8_t>> Zeroed(uint64_t length) {
    try {
        return std::vector<uint8_t>(length, 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

// The largest power of two not above `length` (0 for 0).
uint32_t RamSizeFromLength(uint64_t length) {
    // Clamping to UINT32_MAX first keeps the result in 32 bits; a memory image of 0x1010000 bytes
    // (RAM plus kMemoryBeyondRam) gives 0x1000000.
    return length == 0 ? 0 : static_cast<uint32_t>(std::bit_floor(std::min<uint64_t>(length, UINT32_MAX)));
}

std::vector<uint8_t> Region(std::span<const uint8_t> bytes, uint64_t offset, uint64_t length) {
    // No bounds check: callers pass ranges already proven to lie inside `bytes`.
    return {bytes.begin() + offset, bytes.begin() + offset + length};
}

// The end every session version shares.
bool FinishSession(const std::optional<std::string>& nandPath, LoadedImage& loaded) {
    // Every session carries its own NAND, so --nand is refused. A RAM size of 0, as version 0 and
    // a zero header word leave it, is taken from the memory image's length.
    if (nandPath) {
        Error("separate NAND image cannot be used with session file");
        return false;
    }
    if (loaded.ramSize == 0) loaded.ramSize = RamSizeFromLength(loaded.memory.size());
    return true;
}

// Reads a version-0 chunk's decoded length where the header says the chunk starts.
const char* V0ChunkLengthProblem(std::span<const uint8_t> file, uint64_t start, uint32_t& length) {
    // The length word must lie wholly inside the file before it is read.
    if (start + 4 > file.size()) return "bad chunk size";
    length = ReadLittleEndian32(file, start);
    if (length > kMaxV0ChunkLength) return "chunk too large";
    return nullptr;
}

bool LoadV0(std::span<const uint8_t> file, const std::optional<std::string>& nandPath,
            LoadedImage& loaded) {
    if (file.size() < kV0HeaderSize) {
        Error("unable to read v0 toc");
        return false;
    }
    // Every length is a 32-bit word held in 64 bits, so the sums below cannot overflow.
    const uint64_t metadataLength = ReadLittleEndian32(file, 8);
    struct Chunk {
        const char* name;
        uint64_t encodedLength;
        uint32_t crc;
        uint64_t start = 0;
        uint32_t decodedLength = 0;
    };
    // In file order; the crc words follow their chunk's length word.
    std::array<Chunk, 3> chunks = {
        {{"nor", ReadLittleEndian32(file, 12), ReadLittleEndian32(file, 16)},
         {"ram", ReadLittleEndian32(file, 20), ReadLittleEndian32(file, 24)},
         {"nand", ReadLittleEndian32(file, 28), ReadLittleEndian32(file, 32)}}};
    // The chunks lie end to end after header and metadata, and the file must end exactly there:
    // metadata 16 and encoded lengths 100, 200 and 50 give starts 52, 152 and 352 and a file of
    // 402 bytes; shorter or longer files are refused.
    uint64_t expected = kV0HeaderSize + metadataLength;
    for (Chunk& chunk : chunks) {
        chunk.start = expected;
        expected += chunk.encodedLength;
    }
    if (file.size() != expected) {
        Error("session image v0 size mismatch");
        return false;
    }

    uint64_t total = metadataLength;
    for (Chunk& chunk : chunks) {
        if (const char* problem = V0ChunkLengthProblem(file, chunk.start, chunk.decodedLength)) {
            std::string prefix = std::string("bad v0 ") + chunk.name + " chunk: ";
            ErrorWithReason(prefix.c_str(), problem);
            return false;
        }
        total += chunk.decodedLength;
    }
    // The decoded total is bounded before any buffer is made for it.
    if (total > kMaxSessionPayload) {
        Say("v0 image: bad image size");
        return false;
    }
    // Zeroed matters to the decoder: bytes that no block writes stay 0.
    std::optional<std::vector<uint8_t>> decoded = Zeroed(total);
    if (!decoded) {
        Error("not enough memory to decode v0 image");
        return false;
    }
    // The metadata is copied in front only to keep the offsets; it goes into no field of `loaded`.
    std::copy_n(file.begin() + kV0HeaderSize, metadataLength, decoded->begin());

    uint64_t position = metadataLength;
    for (const Chunk& chunk : chunks) {
        const char* reason = nullptr;
        // Each chunk decodes into the rest of the buffer from its own start; its decoded length
        // came from the same length word, so it ends where the next chunk begins.
        if (!sessionV0DecodeChunk(file.subspan(chunk.start, chunk.encodedLength),
                                  std::span(*decoded).subspan(position), reason)) {
            std::string prefix = std::string("failed to decode v0 ") + chunk.name + ": ";
            ErrorWithReason(prefix.c_str(), reason);
            return false;
        }
        position += chunk.decodedLength;
    }

    position = metadataLength;
    std::array<uint64_t, 3> starts{};
    for (size_t i = 0; i < chunks.size(); ++i) {
        starts[i] = position;
        // zlib's crc32 over the decoded bytes, compared with the chunk's header word.
        uLong crc = crc32(0, decoded->data() + position, chunks[i].decodedLength);
        if (crc != chunks[i].crc) {
            std::string message = std::string("session image v0: ") + chunks[i].name + " crc mismatch";
            Error(message.c_str());
            return false;
        }
        position += chunks[i].decodedLength;
    }

    loaded.nor = Region(*decoded, starts[0], chunks[0].decodedLength);
    // The device type comes from the decoded NOR, so a NOR that romInfoParse rejects ends the
    // load.
    loaded.romInfo = romInfoParse(loaded.nor);
    if (!loaded.romInfo.valid) {
        Error("session image v0: unable to determine device type");
        return false;
    }
    loaded.memory = Region(*decoded, starts[1], chunks[1].decodedLength);
    loaded.nand = Region(*decoded, starts[2], chunks[2].decodedLength);
    loaded.displayType = kV0DisplayType;
    return FinishSession(nandPath, loaded);
}

// Inflates one zlib stream that must produce exactly `expected` bytes. The output grows with
// what the stream really yields, so a small file cannot make us reserve its declared size.
enum class InflateResult { kOk, kBroken, kShort, kOutOfMemory };
InflateResult InflateExactly(std::span<const uint8_t> stream, uint64_t expected,
                             std::vector<uint8_t>& output) {
    z_stream z{};
    // A failed init is told apart so the caller can report a lack of memory rather than a broken
    // file.
    if (const int status = inflateInit(&z); status != Z_OK) {
        return status == Z_MEM_ERROR ? InflateResult::kOutOfMemory : InflateResult::kBroken;
    }
    output.clear();
    uint64_t produced = 0;
    size_t consumed = 0;
    InflateResult result = InflateResult::kBroken;
    try {
        for (;;) {
            // Growth doubles from 1 MiB and never passes expected + 1: for 3 MiB expected the
            // buffer is 1 MiB, 2 MiB, then 3 MiB + 1.
            if (produced == output.size()) {
                // One byte beyond the expected length reveals a stream that runs on.
                uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(output.size() * 2, 1 << 20),
                                                    expected + 1);
                output.resize(grown);
            }
            size_t inputLeft = stream.size() - consumed;
            z.next_in = const_cast<Bytef*>(stream.data() + consumed);
            // avail_in and avail_out are zlib's uInt, so input or output above UINT_MAX is handed
            // over in pieces across turns of the loop.
            z.avail_in = static_cast<uInt>(std::min<size_t>(inputLeft, UINT_MAX));
            z.next_out = output.data() + produced;
            z.avail_out = static_cast<uInt>(std::min<uint64_t>(output.size() - produced, UINT_MAX));
            uInt inBefore = z.avail_in, outBefore = z.avail_out;
            int status = inflate(&z, Z_NO_FLUSH);
            consumed += inBefore - z.avail_in;
            produced += outBefore - z.avail_out;
            // Possible only because the buffer reached expected + 1: the stream yields more than
            // declared, and the result stays kBroken.
            if (produced > expected) break;
            if (status == Z_STREAM_END) {
                result = produced == expected ? InflateResult::kOk : InflateResult::kShort;
                break;
            }
            if (status == Z_MEM_ERROR) {
                result = InflateResult::kOutOfMemory;
                break;
            }
            if (status != Z_OK) break;  // damaged data, or input ended inside the stream
        }
    } catch (const std::bad_alloc&) {
        result = InflateResult::kOutOfMemory;
    }
    inflateEnd(&z);
    // On any failure the output is emptied, so the caller never sees partial data.
    output.resize(result == InflateResult::kOk ? expected : 0);
    return result;
}

// Both boards keep two 32 KiB sub-buffers after the RAM in their memory image.
constexpr uint64_t kMemoryBeyondRam = 0x10000;

// The words of chunk `id` after its version word, when the savestate's table of contents is
// sound and holds it; nothing otherwise (the SoC's restore reports a damaged savestate).
std::optional<std::span<const uint8_t>> SavestateChunkWords(std::span<const uint8_t> savestate, uint32_t id) {
    // The savestate is a word count, that many (id, length in words) pairs, then the chunks in
    // table order, each starting with its version word; the size must be whole words. Count 2 with
    // entries (7, 3) and (9, 1) ends the table at byte 20; chunk 7 spans 20..32 and yields bytes
    // 24..32, chunk 9 spans 32..36 and yields an empty span. A later entry with the same id wins;
    // a zero-length chunk never matches.
    if (savestate.size() < 4 || savestate.size() % 4) return std::nullopt;
    const uint64_t count = ReadLittleEndian32(savestate, 0);
    uint64_t offset = 4 + 8 * count;
    if (offset > savestate.size()) return std::nullopt;
    std::optional<std::span<const uint8_t>> found;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t words = ReadLittleEndian32(savestate, 8 + 8 * i);
        // One overrunning chunk voids the whole table, found or not. The subtraction cannot wrap:
        // the check above and this one keep offset within the size.
        if (4 * words > savestate.size() - offset) return std::nullopt;
        if (ReadLittleEndian32(savestate, 4 + 8 * i) == id && words > 0) {
            found = savestate.subspan(offset + 4, 4 * (words - 1));
        }
        offset += 4 * words;
    }
    return found;
}

// A version-4 header names the board, its RAM size and its display; they must agree with the
// ROM, the memory image and the savestate the file carries, or the device built from the header
// would restore a state that is not its own.
bool HeaderAgreesWithContents(uint32_t deviceKind, const LoadedImage& loaded) {
    char line[120];
    // Formats into a fixed 120-byte line, which snprintf cuts when longer, prints it and yields
    // false for a direct return.
    auto refuse = [&line](const char* format, uint32_t value) {
        std::snprintf(line, sizeof line, format, value);
        Error(line);
        return false;
    };
    constexpr const char* kKindLine = "session image: header device kind %u does not match its contents";
    // The ROM's kind is compared only when the ROM parsed.
    if (loaded.romInfo.valid && deviceKind != static_cast<uint32_t>(DeviceKindOf(loaded.romInfo))) {
        return refuse(kKindLine, deviceKind);
    }
    const bool ostrel = deviceKind == static_cast<uint32_t>(ArmDeviceKind::kOstrel);
    const bool pxaState = SavestateChunkWords(loaded.savestate, kChunkPxaIc).has_value();
    const std::optional<std::span<const uint8_t>> display = SavestateChunkWords(loaded.savestate, kChunkPvDisplay);
    // A savestate of neither board is left to the restore to refuse.
    if (!pxaState && !display) return true;
    // A kOstrel header needs the display chunk, and any other kind must lack it.
    if (ostrel != display.has_value()) return refuse(kKindLine, deviceKind);
    // Skipped when either side is 0; otherwise a RAM size of 0x2000000 needs a memory image of
    // exactly 0x2010000 bytes.
    if (loaded.ramSize != 0 && !loaded.memory.empty() &&
        loaded.memory.size() != uint64_t(loaded.ramSize) + kMemoryBeyondRam) {
        return refuse("session image: header RAM size %u does not match its memory image", loaded.ramSize);
    }
    const uint32_t type = loaded.displayType.value_or(0);
    constexpr const char* kDisplayLine = "session image: header display type %u does not match its savestate";
    if (!ostrel) {
        // Boards other than kOstrel have one display type each, and the header's must be that
        // default.
        if (type != DefaultDisplayType(static_cast<ArmDeviceKind>(deviceKind))) return refuse(kDisplayLine, type);
        return true;
    }
    const socDisplayGeometry geometry = displayGeometryForType(type);
    // Bytes 12, 16 and 20 of the display chunk, its fourth to sixth words after the version, must
    // hold the width, height and density of the header's display type; a chunk under 24 bytes
    // fails.
    if (display->size() < 24 || ReadLittleEndian32(*display, 12) != geometry.width ||
        ReadLittleEndian32(*display, 16) != geometry.height || ReadLittleEndian32(*display, 20) != geometry.density) {
        return refuse(kDisplayLine, type);
    }
    return true;
}

// Version 1 has a 32-byte header, version 4 one of 40, and every other version 36; the five region
// lengths always fill its last 20 bytes, so they start at byte 12, 16 or 20.
bool LoadCompressed(uint32_t version, std::span<const uint8_t> file,
                    const std::optional<std::string>& nandPath, LoadedImage& loaded) {
    // Word offsets of the fields that differ; the five region lengths follow the metadata's.
    const uint64_t headerSize = version == 4 ? 40 : version == 1 ? 32 : 36;
    if (file.size() < headerSize) {
        Error("failed to read v1 toc");
        return false;
    }
    const uint32_t deviceKind = ReadLittleEndian32(file, 8);
    const uint64_t lengthsAt = headerSize - 20;
    std::array<uint64_t, 5> lengths{};  // metadata, NOR, NAND, memory, savestate
    uint64_t sum = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
        lengths[i] = ReadLittleEndian32(file, lengthsAt + 4 * i);
        sum += lengths[i];
    }
    // The bound on the summed lengths comes before anything is inflated.
    if (sum > kMaxSessionPayload) {
        Say("v1 image: bad image size");
        return false;
    }
    const uint64_t memoryLength = lengths[3];
    // Version 2's memory is later widened around its last kV2MemoryGap bytes, so a nonzero region
    // needs at least two gaps.
    if (version == 2 && memoryLength != 0 && memoryLength < 2 * kV2MemoryGap) {
        Error("v2 image: memory region too small");
        return false;
    }

    std::vector<uint8_t> inflated;
    // The stream must inflate to exactly the sum of the five lengths.
    switch (InflateExactly(file.subspan(headerSize), sum, inflated)) {
        case InflateResult::kOk:
            break;
        case InflateResult::kBroken:
            Error("failed to uncompress v1 image");
            return false;
        case InflateResult::kShort:
            Error("v1 image: bad size");
            return false;
        case InflateResult::kOutOfMemory:
            // The file may be sound: it reads with more memory.
            Error("not enough memory to uncompress v1 image");
            return false;
    }

    std::array<uint64_t, 5> starts{};
    // Prefix sums in the order metadata, NOR, NAND, memory, savestate: lengths 8, 100, 50, 200 and
    // 40 give starts 0, 8, 108, 158 and 358. The metadata itself is skipped.
    for (size_t i = 1; i < starts.size(); ++i) starts[i] = starts[i - 1] + lengths[i - 1];
    loaded.nor = Region(inflated, starts[1], lengths[1]);
    loaded.nand = Region(inflated, starts[2], lengths[2]);
    loaded.savestate = Region(inflated, starts[4], lengths[4]);
    // With gap g and length L the result is L + 2g bytes: [0, L-g) as read, g zeros, the old last
    // g bytes at [L, L+g), then g more zeros.
    if (version == 2 && memoryLength != 0) {
        // Widen to the later layout: a zero gap before the old last 16 KiB and one after it.
        const uint64_t kept = memoryLength - kV2MemoryGap;
        loaded.memory.assign(memoryLength + 2 * kV2MemoryGap, 0);
        auto memory = inflated.begin() + starts[3];
        std::copy_n(memory, kept, loaded.memory.begin());
        std::copy_n(memory + kept, kV2MemoryGap, loaded.memory.begin() + kept + kV2MemoryGap);
    } else {
        loaded.memory = Region(inflated, starts[3], memoryLength);
    }

    if (version == 4) {
        loaded.displayType =
            static_cast<uint8_t>(std::min<uint32_t>(ReadLittleEndian32(file, 12), UINT8_MAX));
        loaded.ramSize = ReadLittleEndian32(file, 16);
    } else {
        // Before version 4 the display follows the kind word, 1 giving 5 and any other 6, and RAM
        // is 16 MiB for version 1 or the word at byte 12 otherwise.
        loaded.displayType = deviceKind == 1 ? 5 : 6;
        loaded.ramSize = version == 1 ? kV1FixedRamSize : ReadLittleEndian32(file, 12);
    }
    loaded.romInfo = romInfoParse(loaded.nor);
    // Older versions number the device kinds otherwise and carry no display type.
    if (version == 4 && !HeaderAgreesWithContents(deviceKind, loaded)) {
        loaded = LoadedImage{};
        return false;
    }
    return FinishSession(nandPath, loaded);
}

bool LoadRom(std::vector<uint8_t> file, const std::optional<std::string>& nandPath,
             LoadedImage& loaded) {
    // A file that is not a session must be a ROM romInfoParse accepts. A --nand file is read with
    // kPalmNandSize as its limit and its identity kept in nandFile; without one, Palm boards get
    // an erased NAND of all 0xFF bytes and other boards none.
    loaded.romInfo = romInfoParse(file);
    if (!loaded.romInfo.valid) {
        Error("provided file is neither a support ROM nor a session image");
        ErrorWithReason("not a supported ROM: ", loaded.romInfo.problem);
        return false;
    }
    if (nandPath) {
        std::string reason;
        FileIdentity identity;
        if (!ReadFileToBuffer(nandPath, loaded.nand, &reason, kPalmNandSize, &identity)) {
            UnableToOpen(*nandPath, reason);
            return false;
        }
        loaded.nandFile = OpenedFile{*nandPath, identity};
    } else if (IsPalmBoard(DeviceKindOf(loaded.romInfo))) {
        std::optional<std::vector<uint8_t>> erased = Zeroed(kPalmNandSize);
        if (!erased) {
            Error("not enough memory to make an erased NAND image");
            return false;
        }
        loaded.nand = std::move(*erased);
        std::fill(loaded.nand.begin(), loaded.nand.end(), 0xFF);
    }
    loaded.nor = std::move(file);
    return true;
}

// The writer's output: grows by half whenever the compressor fills it, up to the cap.
class OutputBuffer {
public:
    // The whole capacity is allocated and zeroed at once; fUsed marks the written end, and Take
    // trims to it.
    explicit OutputBuffer(uint64_t capacity) : fBytes(capacity, 0) {}

    bool AppendWord(uint32_t value) {
        // Least significant byte first; fails rather than growing when under four bytes remain.
        if (fBytes.size() - fUsed < 4) return false;
        for (int i = 0; i < 4; ++i) fBytes[fUsed++] = static_cast<uint8_t>(value >> (8 * i));
        return true;
    }
    bool Grow() {
        // Each growth adds half, capped at kMaxSessionPayload: 1024 becomes 1536, then 2304; at
        // the cap it refuses.
        if (fBytes.size() >= kMaxSessionPayload) return false;
        uint64_t grown = std::min<uint64_t>(fBytes.size() + fBytes.size() / 2, kMaxSessionPayload);
        try {
            fBytes.resize(grown, 0);
        } catch (const std::bad_alloc&) {
            fOutOfMemory = true;
            return false;
        }
        return true;
    }
    bool OutOfMemory() const { return fOutOfMemory; }
    uint8_t* Free() { return fBytes.data() + fUsed; }
    uint64_t FreeSize() const { return fBytes.size() - fUsed; }
    void Advance(uint64_t count) { fUsed += count; }
    std::vector<uint8_t> Take() && {
        fBytes.resize(fUsed);
        return std::move(fBytes);
    }

private:
    std::vector<uint8_t> fBytes;
    uint64_t fUsed = 0;
    bool fOutOfMemory = false;
};

// Feeds `input` (empty: finishes the stream) until the compressor has taken all of it.
bool Deflate(z_stream& z, OutputBuffer& out, std::span<const uint8_t> input, bool finish) {
    size_t consumed = 0;
    for (;;) {
        z.next_in = const_cast<Bytef*>(input.data() + consumed);
        z.avail_in = static_cast<uInt>(std::min<size_t>(input.size() - consumed, UINT_MAX));
        if (out.FreeSize() == 0 && !out.Grow()) return false;
        z.next_out = out.Free();
        z.avail_out = static_cast<uInt>(std::min<uint64_t>(out.FreeSize(), UINT_MAX));
        uInt inBefore = z.avail_in, outBefore = z.avail_out;
        int status = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
        consumed += inBefore - z.avail_in;
        out.Advance(outBefore - z.avail_out);
        // Finishing may take several turns as the buffer grows, until deflate reports the end of
        // the stream.
        if (finish && status == Z_STREAM_END) return true;
        if (status != Z_OK && status != Z_BUF_ERROR) return false;
        // Room left after the call shows deflate held back no output for lack of space, so all of
        // this input is taken.
        if (!finish && consumed == input.size() && z.avail_out != 0) return true;
    }
}

}  // namespace

// Needs the magic at byte 0 and a version at byte 4 no newer than kSessionVersion; a newer version
// is not a session image and is tried as a ROM.
bool IsSessionImage(std::span<const uint8_t> file) {
    return file.size() >= 8 && ReadLittleEndian32(file, 0) == kSessionMagic &&
           ReadLittleEndian32(file, 4) <= kSessionVersion;
}

// A chunk is its decoded length word, then blocks of a type byte and a length in 7-bit groups,
// least significant first, the high bit meaning another byte follows: AC 02 is 44 + 2*128 = 300.
// Type 0 copies that many following bytes; type 1 repeats its one following byte, so 01 05 AA
// makes five 0xAA.
bool sessionV0DecodeChunk(std::span<const uint8_t> chunk, std::span<uint8_t> output,
                          const char*& reason) {
    if (chunk.size() < 4) {
        reason = "bad chunk size";
        return false;
    }
    const uint32_t length = ReadLittleEndian32(chunk, 0);
    if (length > kMaxV0ChunkLength) {
        reason = "chunk too large";
        return false;
    }
    // Together with the block check below, this keeps every write inside `output`.
    if (length > output.size()) {
        reason = "not enough space for chunk";
        return false;
    }
    size_t position = 4;
    uint64_t produced = 0;
    while (produced < length) {
        if (position >= chunk.size()) {
            reason = "not enough blocks";
            return false;
        }
        const uint8_t type = chunk[position++];
        uint64_t blockLength = 0;
        for (int shift = 0;; shift += 7) {
            if (position >= chunk.size()) {
                reason = "unable to decode block size";
                return false;
            }
            const uint8_t byte = chunk[position++];
            // The fifth byte, at shift 28, may not ask for a sixth, so a length never takes more
            // than five bytes.
            if (shift == 28 && (byte & 0x80)) {
                reason = "invalid block size";
                return false;
            }
            blockLength |= uint64_t(byte & 0x7F) << shift;
            if (!(byte & 0x80)) break;
        }
        // Blocks may not overrun the declared length; the loop ends when they reach it exactly.
        if (produced + blockLength > length) {
            reason = "block too long";
            return false;
        }
        if (type == 0) {
            if (blockLength > chunk.size() - position) {
                reason = "copy block cut short";
                return false;
            }
            std::copy_n(chunk.begin() + position, blockLength, output.begin() + produced);
            position += blockLength;
        } else if (type == 1) {
            if (position >= chunk.size()) {
                reason = "repeat block cut short";
                return false;
            }
            std::fill_n(output.begin() + produced, blockLength, chunk[position++]);
        }
        // Any other type leaves its bytes as they are: the output starts zeroed.
        produced += blockLength;
    }
    return true;
}

bool sessionImageParse(std::vector<uint8_t> file, const std::optional<std::string>& nandPath,
                       LoadedImage& loaded) {
    // Cleared first and again on failure, so no field of an earlier load or a partial parse
    // survives; `session` is set only for a session that loaded.
    loaded = LoadedImage{};
    const bool session = IsSessionImage(file);
    bool ok;
    if (!session) {
        ok = LoadRom(std::move(file), nandPath, loaded);
    } else if (uint32_t version = ReadLittleEndian32(file, 4); version == 0) {
        ok = LoadV0(file, nandPath, loaded);
    } else {
        ok = LoadCompressed(version, file, nandPath, loaded);
    }
    if (!ok) loaded = LoadedImage{};
    loaded.session = ok && session;
    return ok;
}

bool sessionImageLoad(const Options& options, LoadedImage& loaded) {
    std::vector<uint8_t> file;
    std::string reason;
    FileIdentity identity;
    // Read up to kMaxImageFileSize; the path and identity are recorded only after the parse
    // succeeds.
    if (!ReadFileToBuffer(options.image, file, &reason, kMaxImageFileSize, &identity)) {
        UnableToOpen(options.image, reason);
        return false;
    }
    if (!sessionImageParse(std::move(file), options.nand, loaded)) return false;
    loaded.file = {options.image, identity};
    return true;
}

// The regions must fit kMaxSessionPayload, the bound the loader checks. The buffer starts at half
// the regions plus 32 bytes, at least 1024: 40 MiB of regions starts it at 20 MiB + 32.
std::optional<std::vector<uint8_t>> SessionFile5::Serialize(const SessionSnapshot& snapshot) {
    const uint64_t regions = uint64_t{snapshot.nor.size()} + snapshot.savestate.size() +
                             snapshot.memory.size() + snapshot.nand.size();
    // A file the loader would refuse is not worth writing.
    if (regions > kMaxSessionPayload) {
        Say("failed to serialize session");
        return std::nullopt;
    }
    // The optional lets the constructor's bad_alloc be caught here while the buffer stays usable
    // below.
    std::optional<OutputBuffer> buffer;
    try {
        buffer.emplace(std::max<uint64_t>(regions / 2 + 32, kWriterMinimumCapacity));
    } catch (const std::bad_alloc&) {
        Say("failed to serialize session: not enough memory");
        return std::nullopt;
    }
    OutputBuffer& out = *buffer;
    // Ten words as LoadCompressed reads version 4: magic, version, kind, display, RAM, a zero
    // metadata length at byte 20, then the NOR, NAND, memory and savestate lengths.
    for (uint32_t word : {kSessionMagic, kSessionVersion, snapshot.deviceKind, snapshot.displayType,
                          snapshot.ramSize, 0u, uint32_t(snapshot.nor.size()),
                          uint32_t(snapshot.nand.size()), uint32_t(snapshot.memory.size()),
                          uint32_t(snapshot.savestate.size())}) {
        out.AppendWord(word);  // the minimum capacity holds the header
    }

    z_stream z{};
    if (deflateInit(&z, kDeflateLevel) != Z_OK) {
        Say("failed to serialize session");
        return std::nullopt;
    }
    deflateTune(&z, 4, 4, 16, kDeflateMaxChain);
    // Regions in the order the loader slices them; the metadata entry is always empty, so the loop
    // skips it along with any empty region.
    const struct {
        std::span<const uint8_t> bytes;
        const char* failure;
    } parts[] = {
        {{}, "failed to write metadata"},
        {snapshot.nor, "failed to write NOR"},
        {snapshot.nand, "failed to write NAND"},
        {snapshot.memory, "failed to write memory"},
        {snapshot.savestate, "failed to write savestate"},
    };
    for (const auto& part : parts) {
        if (part.bytes.empty()) continue;
        if (!Deflate(z, out, part.bytes, false)) {
            // Goes to standard error, with ": not enough memory" added when the buffer could not
            // grow for lack of memory.
            ErrorWithReason(part.failure, out.OutOfMemory() ? ": not enough memory" : "");
            deflateEnd(&z);
            return std::nullopt;
        }
    }
    // Flushes the rest of the stream; deflateEnd runs whichever way that went.
    bool finished = Deflate(z, out, {}, true);
    deflateEnd(&z);
    if (!finished) {
        ErrorWithReason("failed to flush", out.OutOfMemory() ? ": not enough memory" : "");
        return std::nullopt;
    }
    return std::move(out).Take();
}

namespace {

// One file of a save and the words that tell how it went.
struct SaidFile {
    FileToWrite file;
    const char* wrote;
    const char* failed;
};

// Both save paths word the card's lines alike.
constexpr char kWroteCard[] = "wrote SD image to ";
constexpr char kFailedCard[] = "failed to write SD image to ";

// Writes the files together (WriteFilesAtomically) and says so: "<wrote> <path>" for each, or
// the one line "<failed> <path>: <reason>" of the file that failed (NameThroughLinks), and then
// no file changed.
bool WriteSaying(std::span<const SaidFile> said) {
    // On failure only the failing file is named, through NameThroughLinks with how far its links
    // were followed; on success each file gets its own line in list order.
    std::vector<FileToWrite> files;
    for (const SaidFile& one : said) files.push_back(one.file);
    size_t failed = 0;
    std::string reason, reached;
    if (WriteFilesAtomically(files, &failed, &reason, &reached) != WriteFileResult::kOk) {
        Say(said[failed].failed, NameThroughLinks(files[failed].path, reached) + ": " + reason);
        return false;
    }
    for (const SaidFile& one : said) Say(one.wrote, EscapeForTerminal(one.file.path));
    return true;
}

}  // namespace

// Nothing is written when serializing fails; otherwise the session comes first in the list and the
// card, if any, after it.
bool SaveSessionImage(const std::string& path, const SessionSnapshot& snapshot, const FileToWrite* card) {
    std::optional<std::vector<uint8_t>> image = SessionFile5::Serialize(snapshot);
    if (!image) return false;
    std::vector<SaidFile> files = {{{path, *image}, "wrote session to ", "failed to write session to "}};
    if (card) files.push_back({*card, kWroteCard, kFailedCard});
    return WriteSaying(files);
}

// A card saved alone goes through the same writer and wording as one saved with a session.
bool SaveCardImage(const std::string& path, std::span<const uint8_t> image) {
    const SaidFile card = {{path, image}, kWroteCard, kFailedCard};
    return WriteSaying({&card, 1});
}
