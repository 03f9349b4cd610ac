// The paravirtual display: a frame buffer in guest memory described by address, stride and
// depth, plus a 256-entry palette. Nothing scans it out on a timer: RAM writes into it mark the
// SoC's dirty range and only the dirty lines are converted when the front end asks.
#include <cstdio>
#include <cstring>

#include "soc/PvDevices.h"
#include "soc/SocPV.h"

namespace {

constexpr uint8_t kDepthRgb565 = 4;

uint32_t Load32(const void* buffer) {
    uint32_t value;
    std::memcpy(&value, buffer, 4);
    return value;
}

void Store32(void* buffer, uint32_t value) { std::memcpy(buffer, &value, 4); }

bool Refuse() {
    std::fputs("invalid access to display\n", stderr);
    return false;
}

// Packs width / 4 - 1 into bits 0-8, height / 4 - 1 from bit 9 and density / 36 - 1 from bit 18,
// so a 320 x 480 display at density 144 gives 79 | 119 << 9 | 3 << 18.
uint32_t GeometryWord(const pvDisplayState* display) {
    return uint32_t(display->width / 4 - 1) | uint32_t(display->height / 4 - 1) << 9 |
           uint32_t(display->density / 36 - 1) << 18;
}

// Guest bytes [address, address + length) if they lie wholly in the main RAM or the ROM image.
const uint8_t* GuestBytes(const pvDisplayState* display, uint32_t address, uint64_t length) {
    return pvGuestBytes(display->ram, display->rom, address, length, true);
}

// Lays the bytes out as R, G, B, 255 in memory whatever the host's byte order. That is the same
// layout as a palette entry, so palette pixels can be copied as whole words.
uint32_t Pixel(uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t bytes[4] = {r, g, b, 255};
    uint32_t pixel;
    std::memcpy(&pixel, bytes, 4);
    return pixel;
}

}  // namespace

// Accepts only 4-byte accesses: 0x0 address, 0x4 stride and 0x8 depth can be read and written, 0xC
// is a write-only palette port and 0x10 is the read-only geometry word.
bool pvDisplayPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* display = static_cast<pvDisplayState*>(context);
    if (size != 4) return Refuse();
    uint32_t value = write ? Load32(buffer) : 0;
    switch (address - kPvDisplayBase) {
        case 0x0:
            if (!write) {
                Store32(buffer, display->address);
                return true;
            }
            // Moving the frame buffer changes which RAM bytes are on screen, so the whole display
            // is marked dirty and the RAM watch is moved to the new range.
            display->address = value & ~3u;
            display->soc->MarkWholeDisplayDirty();
            pvDisplayUpdateWatch(display);
            return true;
        case 0x4:
            if (!write) {
                Store32(buffer, display->stride);
                return true;
            }
            display->stride = value & ~3u;
            display->soc->MarkWholeDisplayDirty();
            pvDisplayUpdateWatch(display);
            return true;
        case 0x8:
            if (!write) {
                Store32(buffer, display->depth);
                return true;
            }
            // A depth above 4 fails the bus access and keeps the old depth. A valid depth only
            // changes how the same bytes are read, so the watch stays where it is.
            if (value > kDepthRgb565) {
                std::fprintf(stderr, "invalid display depth %u\n", value);
                return false;
            }
            display->depth = uint8_t(value);
            display->soc->MarkWholeDisplayDirty();
            return true;
        case 0xC: {
            if (!write) return Refuse();
            // The palette index is the top byte, and R, G, B follow in bits 16-23, 8-15 and 0-7:
            // writing 0x05FF8000 sets entry 5 to FF, 80, 00, FF.
            uint8_t* entry = display->palette + 4 * (value >> 24);
            entry[0] = uint8_t(value >> 16);
            entry[1] = uint8_t(value >> 8);
            entry[2] = uint8_t(value);
            entry[3] = 255;
            display->soc->MarkWholeDisplayDirty();
            return true;
        }
        case 0x10:
            if (write) return Refuse();
            Store32(buffer, GeometryWord(display));
            return true;
        default: return Refuse();
    }
}

void pvDisplayUpdateWatch(pvDisplayState* display) {
    memRam* ram = display->ram;
    // Address 0, any address not above kPvRamBase, or a zero stride counts as no frame buffer and
    // takes the empty watch. Otherwise the watch spans stride x height bytes, e.g. 640 x 480 =
    // 307200, clamped to 32 bits.
    if (display->address > kPvRamBase && display->stride != 0) {
        uint64_t size = uint64_t(display->stride) * display->height;
        // A frame buffer running past the RAM is refused by the watch with its line.
        memRamWatchFramebuffer(ram, display->address, size > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(size));
    } else {
        memRamWatchFramebuffer(ram, ram->start, 0);
        ram->watchLower[0] = 0u - ram->start;
    }
}

// Maps the dirty byte range onto frame-buffer lines and converts only those lines into their rows
// of `rgba`, which is indexed by absolute line. firstLine and lastLine report the rows touched,
// both 0 on the first early return.
const uint32_t* pvDisplayRender(pvDisplayState* display, uint32_t* rgba, uint32_t dirtyLowest,
                                uint32_t dirtyHighest, uint32_t& firstLine, uint32_t& lastLine) {
    const uint32_t address = display->address, stride = display->stride;
    if (address == 0 || stride == 0 || dirtyHighest < dirtyLowest) {
        firstLine = lastLine = 0;
        return nullptr;
    }
    const uint32_t height = display->height, width = display->width;
    auto lineOf = [&](uint32_t dirty) {
        if (dirty < address) return 0u;
        uint32_t line = (dirty - address) / stride;
        return line < height ? line : height - 1;
    };
    uint32_t first = lineOf(dirtyLowest), last = lineOf(dirtyHighest);
    firstLine = first;
    lastLine = last;
    if (display->depth > kDepthRgb565) return rgba;
    // Computed in 64 bits so a frame buffer near the top of the address space yields null instead
    // of wrapping. The whole span from line first to line last must lie in RAM or ROM.
    uint64_t start = uint64_t(address) + uint64_t(first) * stride;
    const uint8_t* lines = start > 0xFFFFFFFFu ? nullptr
        : GuestBytes(display, uint32_t(start), (uint64_t(last) + 1 - first) * stride);
    if (!lines) return nullptr;
    // 1 << depth gives 1, 2, 4, 8 or 16 bits per pixel. A 320-pixel line is then 40 bytes at depth
    // 0 and 640 at depth 4, and a stride shorter than that is refused.
    const uint32_t bits = 1u << display->depth;
    const uint32_t lineBytes = width * bits / 8;
    if (stride < lineBytes || (display->depth == kDepthRgb565 && (stride & 1))) return nullptr;
    if (last < first) return rgba;

    const uint8_t* palette = display->palette;
    for (uint32_t y = first; y <= last; ++y) {
        const uint8_t* source = lines + uint64_t(y - first) * stride;
        uint32_t* row = rgba + uint64_t(y) * width;
        if (display->depth == kDepthRgb565) {
            for (uint32_t x = 0; x < width; ++x) {
                // Little-endian RGB565. Each channel is widened by repeating its top bits in the
                // low ones, so 31 becomes 248 + 7 = 255 and 0 stays 0.
                uint32_t word = source[2 * x] | uint32_t(source[2 * x + 1]) << 8;
                uint32_t r5 = word >> 11, g6 = (word >> 5) & 63, b5 = word & 31;
                row[x] = Pixel(uint8_t(r5 * 8 + r5 / 4), uint8_t(g6 * 4 + g6 / 16), uint8_t(b5 * 8 + b5 / 4));
            }
            continue;
        }
        // Several indices share a byte, lowest bits first: at depth 1 (2 bits) four pixels share a
        // byte, and pixel 5 is bits 2-3 of byte 1.
        const uint32_t perByte = 8 / bits, pixelMask = (1u << bits) - 1;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t index = (source[x / perByte] >> (bits * (x % perByte))) & pixelMask;
            std::memcpy(&row[x], palette + 4 * index, 4);
        }
    }
    return rgba;
}

void pvDisplaySave(const pvDisplayState& display, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(display.address);
    chunk->Put32(display.stride);
    chunk->Put32(display.depth);
    chunk->Put32(display.width);
    chunk->Put32(display.height);
    chunk->Put32(display.density);
}

// All six words are read before anything is checked or stored, so a short or mismatched chunk
// leaves the display untouched. Width, height and density belong to the running display and are
// only compared.
bool pvDisplayLoad(pvDisplayState& display, SavestateChunk* chunk) {
    uint32_t address = chunk->Get32(), stride = chunk->Get32(), depth = chunk->Get32();
    uint32_t width = chunk->Get32(), height = chunk->Get32(), density = chunk->Get32();
    if (chunk->Failed()) return false;
    if (width != display.width || height != display.height || density != display.density) {
        std::fputs("display geometry does not match after load \n", stderr);
        return false;
    }
    // The depth register never holds more than 4.
    if (depth > kDepthRgb565) {
        std::fputs("pvDisplay: saved depth out of range\n", stderr);
        return false;
    }
    display.address = address & ~3u;
    display.stride = stride & ~3u;
    display.depth = uint8_t(depth);
    return true;
}
