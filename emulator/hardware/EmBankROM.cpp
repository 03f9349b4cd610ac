/*
 * Validates a ROM image's card header, builds a power-of-two store holding it and serves it
 * read-only through gBank. Initialize finds the big ROM at its offset and puts a small ROM made of
 * a copied header in front of a lone big ROM. It refuses images whose checksum equals
 * kRefusedChecksum or whose flags don't fit the device's processor, swaps each byte pair and
 * publishes the store in gROM. Dispose frees the store and restores the four-byte empty one. Reads
 * mask the address with gROM.mask, so the image repeats across the window; writes change nothing,
 * and odd word or long writes raise an address error.
 */
#include "emulator/hardware/EmBankROM.h"

#include <bit>
#include <memory>

#include "common/Diagnostics.h"
#include "emulator/EmDevice.h"
#include "emulator/hardware/EmCPU68K.h"

namespace {

// Stands in while no ROM is loaded: with mask 0 every read stays inside these bytes.
uint8_t gNoROM[4] = {};

constexpr int kAddressError = 3;

// Palm OS card header, big-endian.
constexpr uint32_t kHeaderSize = 256;
constexpr uint32_t kSignature = 0xFEEDBEEF;
constexpr uint32_t kOffsetResetVector = 4;
constexpr uint32_t kOffsetSignature = 8;
constexpr uint32_t kOffsetVersion = 12;
constexpr uint32_t kOffsetFlags = 14;
constexpr uint32_t kOffsetBigROMOffset = 104;
constexpr uint32_t kOffsetChecksumBytes = 108;
constexpr uint32_t kVersion1BigROMOffset = 0x3000;
constexpr uint32_t kHandEra330cBigROMOffset = 0x10000;

constexpr uint16_t kFlagEZ = 0x20;
constexpr uint16_t kFlagVZ = 0x40;
constexpr uint16_t kFlagSZ = 0x80;

// Larger than any ROM chip select of the supported devices; keeps the window arithmetic in range.
constexpr uint64_t kMaxStoreSize = 0x10000000;

// The image is big-endian; these read it before the store is byte-swapped.
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

bool ValidHeader(const uint8_t* header) {
    uint32_t stack = Get32(header);
    uint16_t version = Get16(header + kOffsetVersion);
    return stack >= 1 && stack <= 0xFFFFF && Get32(header + kOffsetSignature) == kSignature &&
           version >= 1 && version <= 255 && !(Get16(header + kOffsetFlags) & 1);
}

bool FitsProcessor(const uint8_t* header, const EmDevice& device) {
    // SZ devices take any ROM that passes the other checks.
    if (device.SupportsSZ()) return true;
    uint16_t version = Get16(header + kOffsetVersion);
    uint16_t flags = Get16(header + kOffsetFlags);
    // Headers below version 3 are treated as 68328 ROMs whatever their flags.
    if (version < 3) return device.Supports68328();
    // The HandEra 330 and the PEG-N700C boot EZ-flagged ROMs on their VZ.
    if (flags & kFlagEZ) return device.SupportsEZ() || device.GetID() == 29 || device.GetID() == 40;
    if (flags & kFlagVZ) return device.SupportsVZ();
    // Reached only on a device without SZ support, which returned above.
    if (flags & kFlagSZ) return false;
    return device.Supports68328();
}

void RaiseAddressError() {
    EmAssert(gCPU68K);
    gCPU68K->EnterException(kAddressError);
}

using EmBankROMStore::GetWord;

uint32_t ReadLong(emuptr address) {
    if (address & 1) [[unlikely]] {
        RaiseAddressError();
        // After the exception the read goes on at the even address below.
        address &= ~emuptr(1);
    }
    uint32_t offset = address & gROM.mask;
    // Two word reads; the second offset is masked again, so a long read at the window's last word
    // wraps to offset 0.
    return uint32_t(GetWord(offset)) << 16 | GetWord((offset + 2) & gROM.mask);
}

uint32_t ReadWord(emuptr address) {
    if (address & 1) [[unlikely]] {
        RaiseAddressError();
        address &= ~emuptr(1);
    }
    return GetWord(address & gROM.mask);
}

// The store is swapped in byte pairs, so image byte n sits at n ^ 1; e.g. offset 0x101 is read
// from 0x100.
uint32_t ReadByte(emuptr address) { return gROM.store[(address & gROM.mask) ^ 1]; }

void WriteAligned(emuptr address, uint32_t) {
    if (address & 1) [[unlikely]] RaiseAddressError();
}
// Byte writes to ROM are dropped with no fault.
void WriteByte(emuptr, uint32_t) {}

// The pointer reaches the swapped store, so its bytes are in pair-swapped order.
uint8_t* HostAddress(emuptr address) { return gROM.store + (address & gROM.mask); }

}  // namespace

uint8_t* gROM_Memory = nullptr;
// The other fields start at zero, so mask 0 keeps every access inside gNoROM.
EmROMState gROM = {.store = gNoROM};

namespace EmBankROM {

EmMemoryBank gBank = {ReadLong, ReadWord, ReadByte, WriteAligned, WriteAligned, WriteByte, HostAddress, nullptr};

uint16_t Crc16(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= uint16_t(data[i] << 8);
        // MSB-first: when the top bit shifts out, the polynomial is XORed in.
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? uint16_t(crc << 1 ^ 0x1021) : uint16_t(crc << 1);
    }
    return crc;
}

bool Initialize(const uint8_t* image, uint32_t length, const EmDevice& device) {
    if (length < kHeaderSize) {
        Log("ROM image too short: %u bytes", length);
        return false;
    }
    if (!ValidHeader(image)) {
        Log("ROM image has no valid card header");
        return false;
    }

    // Version 1 has a fixed big-ROM offset; later versions read it from the header, masked to 20
    // bits.
    uint32_t offset = Get16(image + kOffsetVersion) == 1 ? kVersion1BigROMOffset
                                                         : Get32(image + kOffsetBigROMOffset) & 0xFFFFF;
    // One device uses a fixed big-ROM offset whatever its header says.
    if (std::string_view(DeviceIdString(device.GetID())) == "HandEra330c") offset = kHandEra330cBigROMOffset;
    if (length < offset) {
        Log("ROM image too short for its big-ROM offset 0x%X", offset);
        return false;
    }

    // A full image has a second valid header at the offset; otherwise the image is taken as the
    // big ROM alone.
    bool fullROM = length - offset >= kHeaderSize && ValidHeader(image + offset);
    // A lone big ROM is shifted up by the offset; e.g. 0x200000 bytes at offset 0x3000 give a
    // store of 0x203000.
    uint64_t storeSize = fullROM ? length : uint64_t(length) + offset;
    if (storeSize > kMaxStoreSize) {
        Log("ROM image too large: %u bytes", length);
        return false;
    }
    // Rounded up to a power of two so that mask is windowSize - 1; e.g. 0x203000 becomes 0x400000.
    // The bytes after the image stay zero.
    uint32_t windowSize = std::bit_ceil(uint32_t(storeSize));

    std::unique_ptr<uint8_t[]> store(new uint8_t[windowSize]());
    if (fullROM) {
        std::memcpy(store.get(), image, length);
    } else {
        // A big ROM alone: a small ROM that holds only the big ROM's card header goes in front.
        std::memset(store.get(), 0xFF, offset);
        std::memcpy(store.get() + offset, image, length);
        // Copied over the 0xFF fill, so the small ROM's header is the big ROM's own.
        std::memcpy(store.get(), image, kHeaderSize);
    }

    const uint8_t* bytes = store.get();
    bool refused = false;
    if (Get16(bytes + offset + kOffsetVersion) == 1)
        refused |= Crc16(bytes + offset, storeSize - offset) == kRefusedChecksum;
    if (fullROM && Get16(bytes + kOffsetVersion) == 1) {
        // The small ROM's checksum covers the byte count its header names, clamped to the store.
        uint64_t count = std::min<uint64_t>(Get32(bytes + kOffsetChecksumBytes), storeSize);
        refused |= Crc16(bytes, count) == kRefusedChecksum;
    }
    if (refused) {
        Log("ROM image refused: its checksum marks it as not to be run");
        return false;
    }

    if (!FitsProcessor(bytes, device)) {
        Log("ROM image does not fit the processor of device %s", DeviceIdString(device.GetID()));
        return false;
    }

    // The whole window is swapped: an odd last image byte then still sits at its offset ^ 1.
    for (uint32_t i = 0; i < windowSize; i += 2) std::swap(store[i], store[i + 1]);

    // Only one store at a time: Dispose must run before the next Initialize.
    EmAssert(gROM_Memory == __null);
    gROM_Memory = store.release();
    gROM.store = gROM_Memory;
    gROM.imageSize = uint32_t(storeSize);
    gROM.windowSize = windowSize;
    gROM.mask = windowSize - 1;
    // The reset vector rounded down to a 1 MiB boundary; e.g. 0x10C00123 gives 0x10C00000.
    gROM.baseAddress = Get32(image + kOffsetResetVector) & 0xFFF00000;
    return true;
}

void Dispose() {
    delete[] gROM_Memory;
    gROM_Memory = nullptr;
    gROM.store = gNoROM;
    // Mask 0 sends any later access into gNoROM.
    gROM.imageSize = gROM.windowSize = gROM.mask = 0;
}

}  // namespace EmBankROM
