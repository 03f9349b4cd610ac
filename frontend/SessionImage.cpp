/*
 * Reads and writes session images. ReadSessionImage checks the magic word, then Read dispatches on
 * the version word: bit 31 clear goes to ReadLegacy, versions below 3 hand the rest of the file to
 * CutPayload as it is, and versions 3 and 4 first inflate their zlib stream into the image's own
 * buffer. CutPayload checks that the table's section sizes add up exactly and points the image's
 * spans at each section, so the spans view either the caller's file or fInflated.
 * EncodeSessionImage deflates a 20-byte table and the sections, then writes the three header words
 * over the first 12 bytes of the deflater's output.
 */
#include "frontend/SessionImage.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "emulator/ImageDeflater.h"

namespace {

// Deflate never expands data more than this; a stream that claims more is damaged.
constexpr uint64_t kMaxInflateRatio = 1032;

// Reads a 32-bit little-endian word; every caller has already checked that offset + 4 fits.
uint32_t Word(std::span<const uint8_t> bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void PutWord(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// False for a damaged stream; zlib short of memory throws as an allocation here would.
bool Inflate(std::span<const uint8_t> stream, std::vector<uint8_t>& out, size_t size) {
    out.assign(size, 0);
    z_stream z{};
    if (const int status = inflateInit(&z); status != Z_OK) {
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        return false;
    }
    size_t inPosition = 0, outPosition = 0;
    int status = Z_OK;
    // zlib counts in 32-bit units; feed in slices so any size works.
    while (status == Z_OK) {
        // Each pass offers at most UINT_MAX bytes each way, so a 5 GiB input goes in as UINT_MAX
        // bytes and then the rest; the positions advance by what zlib consumed and produced.
        uInt inChunk = static_cast<uInt>(std::min<size_t>(stream.size() - inPosition, UINT_MAX));
        uInt outChunk = static_cast<uInt>(std::min<size_t>(size - outPosition, UINT_MAX));
        z.next_in = const_cast<Bytef*>(stream.data() + inPosition);
        z.avail_in = inChunk;
        z.next_out = out.data() + outPosition;
        z.avail_out = outChunk;
        status = inflate(&z, Z_FINISH);
        inPosition += inChunk - z.avail_in;
        outPosition += outChunk - z.avail_out;
        // Z_BUF_ERROR here only means the slice ran out; while more input or more room lies beyond
        // it, the loop goes on with the next slice instead of failing.
        if (status == Z_BUF_ERROR && z.avail_in == 0 && inPosition < stream.size()) status = Z_OK;
        if (status == Z_BUF_ERROR && z.avail_out == 0 && outPosition < size) status = Z_OK;
    }
    inflateEnd(&z);
    if (status == Z_MEM_ERROR) throw std::bad_alloc();
    // Bytes after the end of the stream are ignored.
    return status == Z_STREAM_END && outPosition == size;
}

// Null when the payload's table and sections fit it; otherwise what is wrong.
const char* CutPayload(std::span<const uint8_t> payload, uint32_t version, SessionImage& image) {
    // Versions 2 and 3 carry one extra table word at offset 16, which is skipped, and keep their
    // savestate size at 20; versions 0, 1 and 4 use the 20-byte table.
    const size_t headerSize = (version == 2 || version == 3) ? 24 : 20;
    if (payload.size() < headerSize) return "the section table is cut short";
    uint64_t deviceIdSize = Word(payload, 0);
    uint64_t reservedSize = Word(payload, 4);
    uint64_t romSize = Word(payload, 8);
    uint64_t memorySize = Word(payload, 12);
    uint64_t savestateSize = Word(payload, headerSize == 24 ? 20 : 16);
    if (deviceIdSize > kMaxSessionDeviceIdLength) return "the device id is longer than 16 bytes";
    // The sum is taken in 64 bits, so five full 32-bit words cannot wrap, and equality keeps every
    // take below in bounds. A 20-byte table with id 5, reserved 0, ROM 100, memory 200 and
    // savestate 50 needs a payload of exactly 375 bytes.
    if (headerSize + deviceIdSize + reservedSize + romSize + memorySize + savestateSize != payload.size()) {
        return "its sections do not add up to its size";
    }

    size_t position = headerSize;
    auto take = [&](uint64_t size) {
        std::span<const uint8_t> section = payload.subspan(position, size);
        position += size;
        return section;
    };
    std::span<const uint8_t> id = take(deviceIdSize);
    image.deviceId.assign(id.begin(), id.end());
    image.reserved = take(reservedSize);
    image.rom = take(romSize);
    image.memory = take(memorySize);
    image.savestate = take(savestateSize);
    return nullptr;
}

const char* ReadLegacy(std::span<const uint8_t> file, SessionImage& image) {
    // The reserved length is the same second header word that also becomes the version; with bit
    // 31 clear it is below 2^31.
    uint64_t skipped = Word(file, 4);
    uint64_t romSize = Word(file, 8);
    uint64_t memorySize = Word(file, 12);
    if (16 + skipped + romSize + memorySize != file.size()) return "its sections do not add up to its size";
    image.legacy = true;
    image.version = Word(file, 4);
    image.deviceId = "PalmV";
    image.reserved = file.subspan(16, skipped);
    image.rom = file.subspan(16 + skipped, romSize);
    image.memory = file.subspan(16 + skipped + romSize, memorySize);
    return nullptr;
}

const char* Read(std::span<const uint8_t> file, SessionImage& image, std::vector<uint8_t>& inflated) {
    if (file.size() < 16) return "the header is cut short";
    uint32_t versionWord = Word(file, 4);
    if ((versionWord & 0x80000000u) == 0) return ReadLegacy(file, image);

    uint32_t version = versionWord & 0x7FFFFFFFu;
    if (version > kSessionImageVersion) return "it is of a newer version than this program reads";
    image.version = version;

    // Versions 0 to 2 store the payload uncompressed right after the 8-byte header.
    if (version < 3) return CutPayload(file.subspan(8), version, image);

    uint64_t payloadSize = Word(file, 8);
    std::span<const uint8_t> stream = file.subspan(12);
    // Refused before anything is allocated: a 100-byte stream may claim at most 103200 bytes, and
    // less than the smallest table of 20 bytes cannot hold a payload.
    if (payloadSize > kMaxSessionPayloadSize || payloadSize > stream.size() * kMaxInflateRatio || payloadSize < 20) {
        return "the size it declares for its contents is impossible";
    }
    if (!Inflate(stream, inflated, payloadSize)) return "its compressed contents are damaged";
    return CutPayload(inflated, version, image);
}

}  // namespace

bool StartsAsSessionImage(std::span<const uint8_t> file) {
    return file.size() >= 4 && Word(file, 0) == kSessionImageMagic;
}

void SessionImage::Clear() {
    version = 0;
    legacy = false;
    deviceId.clear();
    reserved = rom = memory = savestate = {};
    fInflated.clear();
}

bool ReadSessionImage(std::span<const uint8_t> file, SessionImage& image, std::string* reason) {
    // Cleared on entry and again on failure, so a false return never leaves views from a half-read
    // file behind.
    image.Clear();
    const char* problem = StartsAsSessionImage(file) ? Read(file, image, image.fInflated) : "it does not start with the magic word";
    if (!problem) return true;
    image.Clear();
    if (reason) *reason = problem;
    return false;
}

std::optional<std::vector<uint8_t>> EncodeSessionImage(const SessionImageSections& sections) {
    if (sections.deviceId.size() > kMaxSessionDeviceIdLength) return std::nullopt;
    uint64_t payloadSize = 20 + uint64_t{sections.deviceId.size()} + sections.rom.size() +
                           sections.memory.size() + sections.savestate.size();
    if (payloadSize > UINT32_MAX) return std::nullopt;

    std::vector<uint8_t> header(20);
    PutWord(header, 0, static_cast<uint32_t>(sections.deviceId.size()));
    PutWord(header, 4, 0);
    PutWord(header, 8, static_cast<uint32_t>(sections.rom.size()));
    PutWord(header, 12, static_cast<uint32_t>(sections.memory.size()));
    PutWord(header, 16, static_cast<uint32_t>(sections.savestate.size()));
    const std::span<const uint8_t> pieces[] = {
        header,
        {reinterpret_cast<const uint8_t*>(sections.deviceId.data()), sections.deviceId.size()},
        sections.rom,
        sections.memory,
        sections.savestate,
    };

    // The writer's first guess: half the payload (the ROM and empty RAM compress well).
    ImageDeflater deflater(payloadSize > 2049 ? size_t(12 + payloadSize / 2) : 12 + 1024, kMaxSessionImageSize);
    if (!deflater.Begin()) return std::nullopt;
    for (std::span<const uint8_t> piece : pieces) {
        // Empty sections are never passed to Write.
        if (!piece.empty() && !deflater.Write(piece.data(), piece.size())) return std::nullopt;
    }
    if (!deflater.Finish()) return std::nullopt;

    std::vector<uint8_t> out(deflater.Output().begin(), deflater.Output().end());
    // The reader expects magic, version with bit 31 set and inflated size in these 12 bytes, with
    // the stream starting at offset 12.
    PutWord(out, 0, kSessionImageMagic);
    PutWord(out, 4, 0x80000000u | kSessionImageVersion);
    PutWord(out, 8, static_cast<uint32_t>(payloadSize));
    return out;
}
