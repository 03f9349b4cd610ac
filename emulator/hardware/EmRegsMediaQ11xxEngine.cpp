// The MediaQ graphics engine: rectangle copies and fills through a ternary raster operation
// (command 2) and straight lines (command 4), on 8- or 16-bit pixels, with monochrome sources
// and patterns expanded to colours. Pixels are read and written through the checked memory
// accessors so that watchpoints and the frame buffer's change tracking see them.
#include <algorithm>

#include "common/Diagnostics.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmRegsMediaQ11xx.h"

namespace {

// Engine control, register 0x200.
enum : uint32_t {
    // Bits 11 and 12 set the step direction of x and y. For a rectangle they act on every command;
    // for a line they act only when bit 31 of the dimension register is set.
    kXNegative = 1u << 11,
    kYNegative = 1u << 12,
    kSourceFromCpu = 1u << 13,
    kMonoSource = 1u << 14,
    kMonoPattern = 1u << 15,
    kCompare = 1u << 16,
    kCompareSkipsUnequal = 1u << 17,
    kTransparency = 1u << 18,
    kTransparentForeground = 1u << 19,
    kPackedSource = 1u << 20,
    kSolidSource = 1u << 23,
    kCpuSpanFromDestination = 1u << 24,
    kClip = 1u << 26,
    kStartOnDestination = 1u << 27,
    kSolidPattern = 1u << 30,
    kCompareDestination = 1u << 31,
};

// Dimension register 0x204.
enum : uint32_t {
    kLineYMajor = 1u << 29,
    kLineEndPoint = 1u << 30,
    kDirectionFromControl = 1u << 31,
};

// The command sits in bits 8 to 10 of the control register. The low byte of the control register
// holds the raster-operation code.
enum : uint32_t { kCommandRectangle = 2, kCommandLine = 4 };

// Both ExpandMonoWord and ReadMonoBit read this bit. When it is set, bit 0 of each byte is the
// first pixel; when it is clear, bit 7 is.
constexpr uint32_t kMonoLsbFirst = 1u << 28;  // destination stride register 0x228

struct Octant {
    bool yMajor, xNegative, yNegative;
};
// The index is bits 29 to 31 of the destination register. For example, index 3 gives an x-major
// line that steps left and down, in positive y.
constexpr Octant kOctants[8] = {
    {false, false, false}, {true, false, false}, {true, true, false}, {false, true, false},
    {false, true, true},   {true, true, true},   {true, false, true}, {false, false, true},
};

// The result is `count` bits taken from bit `first` upward. For example, Bits(v, 16, 12) is bits
// 16 to 27. `count` must stay below 32 for the mask to be defined.
uint32_t Bits(uint32_t value, int first, int count) { return (value >> first) & ((1u << count) - 1); }

}  // namespace

// Each of the 16 result bits looks up its own truth-table entry. For example, with code 0xF0 and
// p=1, s=0, d=0, the index is 4 and bit 4 of 0xF0 is 1.
uint32_t EmRegsMediaQ11xx::Rop3Formula(uint32_t p, uint32_t s, uint32_t d, uint8_t code) {
    uint32_t result = 0;
    for (int n = 0; n < 16; ++n) {
        const uint32_t index = ((p >> n) & 1) << 2 | ((s >> n) & 1) << 1 | ((d >> n) & 1);
        result |= ((uint32_t(code) >> index) & 1) << n;
    }
    return result;
}

uint32_t EmRegsMediaQ11xx::ApplyRop3(uint32_t p, uint32_t s, uint32_t d, uint8_t code) {
    uint32_t result;
    switch (code) {
        // Each listed case gives the same 16 bits as Rop3Formula for that code. For example, 0x0A
        // has bits 1 and 3 set, which are exactly the p=0, d=1 entries, so it is ~p & d.
        case 0x00: result = 0; break;
        case 0x0A: result = ~p & d; break;
        case 0x0F: result = ~p; break;
        case 0x11: result = ~(s | d); break;
        case 0x22: result = ~s & d; break;
        case 0x33: result = ~s; break;
        case 0x44: result = s & ~d; break;
        case 0x55: result = ~d; break;
        case 0x5A: result = p ^ d; break;
        case 0x5F: result = ~(p & d); break;
        case 0x66: result = s ^ d; break;
        case 0x77: result = ~(s & d); break;
        case 0x88: result = s & d; break;
        case 0x99: result = ~(s ^ d); break;
        case 0xA0: result = p & d; break;
        case 0xA5: result = ~(p ^ d); break;
        case 0xAF: result = ~p | d; break;
        case 0xBB: result = ~s | d; break;
        case 0xC0: result = p & s; break;
        case 0xCC: result = s; break;
        case 0xEE: result = s | d; break;
        case 0xF0: result = p; break;
        case 0xFA: result = p | d; break;
        case 0xFB: result = p | ~s | d; break;
        case 0xFF: result = 0xFFFF; break;
        default: return Rop3Formula(p, s, d, code);
    }
    return result & 0xFFFF;
}

// ---------------------------------------------------------------------------------------------
// Memory.

emuptr EmRegsMediaQ11xx::SurfaceBase() const { return fFrameBufferBase + (Register(kGeBaseOffset) & 0xFFFFF); }

// The engine reaches the frame-buffer window only, never the registers above it.
bool EmRegsMediaQ11xx::InWindow(emuptr address, uint32_t bytes) const {
    // The subtraction is unsigned. An address below the base therefore wraps to a large offset and
    // fails the first test.
    const uint32_t offset = address - fFrameBufferBase;
    // Comparing against the remaining room, rather than computing offset + bytes, lets a 2-byte
    // pixel at the last byte fail without any overflow.
    return offset < MediaQ::kWindowSize && MediaQ::kWindowSize - offset >= bytes;
}

uint32_t EmRegsMediaQ11xx::ReadMemory(emuptr address, uint32_t bytes) {
    // Reads outside the frame-buffer window give 0, so the raster operation then sees an all-zero
    // operand.
    if (!InWindow(address, bytes)) return 0;
    if (bytes == 1) return EmMemReadByte(address);
    // The base offset may be odd: a word there is two bytes, never an address error.
    if (address & 1) return EmMemReadByte(address) << 8 | EmMemReadByte(address + 1);
    return EmMemReadWord(address);
}

void EmRegsMediaQ11xx::WritePixel(emuptr address, uint32_t value, uint32_t bytes) {
    if (bytes == 1) {
        EmMemWriteByte(address, value & 0xFF);
    } else if (address & 1) {
        // The high byte goes to the lower address, which matches how ReadMemory assembles an odd
        // word.
        EmMemWriteByte(address, (value >> 8) & 0xFF);
        EmMemWriteByte(address + 1, value & 0xFF);
    } else {
        EmMemWriteWord(address, value & 0xFFFF);
    }
}

emuptr EmRegsMediaQ11xx::SurfaceAddress(uint32_t x, uint32_t y) const {
    // Only the low 12 bits of the destination stride are the row pitch in bytes. The upper bits
    // hold flags and the depth code.
    const uint32_t stride = Register(kGeDestinationStride) & 0xFFF;
    const uint32_t b = BytesPerPixel();
    if (Register(kGeDestinationStride) & (1u << 29))
        return SurfaceBase() + stride * x + b * ((b * stride - y) & 0xFFFF);
    // Unrotated layout. For example, with a stride of 320 at 16 bits, pixel (5, 2) is at the base
    // + 640 + 10.
    return SurfaceBase() + stride * y + b * x;
}

void EmRegsMediaQ11xx::ExpandMonoWord(uint32_t word, uint16_t* colours, uint16_t one, uint16_t zero) const {
    const bool lsbFirst = (Register(kGeDestinationStride) & kMonoLsbFirst) != 0;
    for (int i = 0; i < 32; ++i) {
        const int byte = i / 8, bit = i % 8;
        // Byte k of the word always supplies colours 8k to 8k+7. With MSB-first order, colour 0
        // comes from bit 7 and colour 8 from bit 15.
        const int shift = 8 * byte + (lsbFirst ? bit : 7 - bit);
        colours[i] = (word >> shift) & 1 ? one : zero;
    }
}

// ---------------------------------------------------------------------------------------------
// Commands.

void EmRegsMediaQ11xx::StartEngineCommand() {
    // The depth code is bits 30 and 31, where 0 is 8-bit and 1 is 16-bit. Other codes are only
    // logged; the command still runs, and BytesPerPixel then treats the pixels as bytes.
    const uint32_t depth = Register(kGeDestinationStride) >> 30;
    if (depth > 1) Log("illegal color depth");
    switch (Bits(Register(kGeControl), 8, 3)) {
        case kCommandRectangle: StartRectangle(); break;
        case kCommandLine: DrawLine(); break;
        // Commands other than 2 and 4 do nothing and leave the engine idle.
        default: break;
    }
}

void EmRegsMediaQ11xx::StartRectangle() {
    const uint32_t control = Register(kGeControl), dimension = Register(kGeDimension);
    const uint32_t destination = Register(kGeDestination), source = Register(kGeSource);
    const uint32_t sourceStride = Register(kGeSourceStride);
    const uint8_t rop = uint8_t(control);
    const uint32_t width = dimension & 0xFFF, height = (dimension >> 16) & 0xFFF;
    Engine& e = fEngine;

    e.busy = true;
    // Emptying the FIFO drops any words left over from an earlier command, so the first words
    // written afterwards start this rectangle.
    fFifoHead = fFifoCount = 0;
    e.columnCounter = e.rowCounter = 0;
    // The pattern matters only when the code's high nibble (p=1) differs from its low nibble
    // (p=0). For example, 0xCC has equal nibbles, so no pattern is needed.
    e.patternUsed = (((rop >> 4) ^ rop) & 0x0F) != 0;
    // The source matters when some entry with s=1 differs from its s=0 partner two bits lower. For
    // 0xF0, 0xF0 ^ 0x3C = 0xCC, and 0xCC & 0x33 is 0, so no source is read.
    e.sourceUsed = ((rop ^ (rop >> 2)) & 0x33) != 0;
    // Bits 13 to 15 and 29 to 31 of the destination give the starting pixel inside the 8×8
    // pattern.
    e.patternColumn = uint16_t(Bits(destination, 13, 3));
    e.patternRow = uint16_t(Bits(destination, 29, 3));

    if (e.patternUsed) {
        if (control & kSolidPattern) {
            // A solid pattern fills all 64 cells, so the pattern's position makes no difference.
            e.pattern.fill(uint16_t(Register(kGePatternForeground)));
        } else if (control & kMonoPattern) {
            const auto one = uint16_t(Register(kGePatternForeground)), zero = uint16_t(Register(kGePatternBackground));
            // The two 32-bit pattern words expand into rows 0–3 and 4–7 of the 8×8 pattern.
            ExpandMonoWord(Register(kGePattern0), e.pattern.data(), one, zero);
            ExpandMonoWord(Register(kGePattern1), e.pattern.data() + 32, one, zero);
        } else {
            Log("illegal pattern setup");
        }
    }

    const bool fromEnd = (dimension & kDirectionFromControl) != 0;
    // With bit 31 of the dimension register set and a negative x step, the start moves to the far
    // edge. For example, x=10 and width 4 start at 13 and run down to 10.
    const uint32_t xShift = fromEnd && (control & kXNegative) ? width - 1 : 0;
    const uint32_t yShift = fromEnd && (control & kYNegative) ? height - 1 : 0;
    e.sourceX = uint16_t(Bits(source, 0, 12) + xShift);
    e.sourceY = uint16_t(Bits(source, 16, 12) + yShift);

    int32_t first = 0, later = 0;
    if (e.sourceUsed && !(control & kSolidSource) && (control & kSourceFromCpu)) {
        const bool mono = (control & kMonoSource) != 0;
        const uint32_t depth = Register(kGeDestinationStride) >> 30;
        if (!mono && depth > 1) {
            Log("illegal source setup");
        } else {
            // Counts are in bits for a monochrome source, else in bytes, halved at 16 bits.
            const int divide = !mono && depth == 1 ? 2 : 1;
            if (!(control & kPackedSource)) {
                // Unpacked data: the leading bits of the first row are bits 25–27 plus 8 times
                // bits 28–30 for a monochrome source. Otherwise bits 28–30 give a byte count.
                first = mono ? int32_t(Bits(sourceStride, 25, 3) + 8 * Bits(sourceStride, 28, 3))
                             : int32_t(Bits(sourceStride, 28, 3)) / divide;
                const uint32_t spanBytes = control & kCpuSpanFromDestination
                                               ? Register(kGeDestinationStride) & 0xFFF
                                               : sourceStride & 0x3FF;
                const int32_t span = mono ? int32_t(spanBytes * 8) : int32_t(spanBytes) / divide;
                // Every later row drops whatever the span holds beyond the width and the first
                // row's lead. For example, a 4-byte span is 32 mono bits, so width 20 with lead 5
                // leaves 7.
                later = span - int32_t(width) - first;
            } else {
                // Packed data takes both counts directly from the source stride register.
                first = mono ? int32_t(Bits(sourceStride, 0, 3) + 8 * Bits(sourceStride, 3, 3))
                             : int32_t(Bits(sourceStride, 3, 3)) / divide;
                later = mono ? int32_t(Bits(sourceStride, 25, 3) + 8 * Bits(sourceStride, 28, 4))
                             : int32_t(Bits(sourceStride, 28, 4)) / divide;
            }
            // Counts outside 0 to 63 are logged, and each bad one becomes 0, so no pixels are
            // dropped for it.
            if (first < 0 || first > 63 || later < 0 || later > 63) {
                Log("illegal amount of leading pixels");
                if (first < 0 || first > 63) first = 0;
                if (later < 0 || later > 63) later = 0;
            }
        }
    }
    e.leadingFirst = uint16_t(first);
    e.leadingLater = uint16_t(later);
    e.sourceIndex = e.sourceFill = 0;
    // Row 0 drops leadingFirst pixels. AdvancePixel reloads the skip count with leadingLater at
    // each new row.
    e.skip = uint16_t(first);

    e.destinationX = uint16_t(Bits(destination, 0, 12) + xShift);
    e.destinationY = uint16_t(Bits(destination, 16, 12) + yShift);

    // An empty rectangle draws nothing.
    if (width == 0 || height == 0) {
        // A zero width or height clears busy before any pixel is read or written.
        e.busy = false;
        return;
    }
    // A processor-fed source may stop this early. In that case, PushSourceWord resumes the run as
    // words arrive.
    RunBlit();
}

void EmRegsMediaQ11xx::PushSourceWord(uint32_t offset, bool completes) {
    // Only a write that completes a whole register word feeds the FIFO. Partial lane writes are
    // left in the register file until the word is complete.
    if (!completes) return;
    // Any word offset in the 1 KiB source window feeds the same FIFO, so the order of writes is
    // what counts, not the address.
    const uint32_t word = fRegs[(kSourceWindow + (offset & 0x3FC)) >> 2];
    if (fFifoCount < kFifoCapacity) {
        fFifo[(fFifoHead + fFifoCount++) % kFifoCapacity] = word;
    } else {
        // A full FIFO keeps the newest 32 words.
        fFifo[fFifoHead] = word;
        // When the FIFO is full, the oldest word is overwritten and the head moves past it.
        fFifoHead = (fFifoHead + 1) % kFifoCapacity;
    }
    if (fEngine.busy) RunBlit();
}

void EmRegsMediaQ11xx::TakeSourceWords() {
    // NextSourcePixel calls this only when at least two words are queued, which keeps the count
    // from going below zero.
    const uint32_t x = fFifo[fFifoHead], y = fFifo[(fFifoHead + 1) % kFifoCapacity];
    fFifoHead = (fFifoHead + 2) % kFifoCapacity;
    fFifoCount -= 2;
    Engine& e = fEngine;
    e.sourceIndex = 0;
    e.sourceFill = 0;
    const uint32_t depth = Register(kGeDestinationStride) >> 30;
    if (Register(kGeControl) & kMonoSource) {
        const auto one = uint16_t(Register(kGeSourceForeground)), zero = uint16_t(Register(kGeSourceBackground));
        ExpandMonoWord(x, e.sourceBuffer.data(), one, zero);
        ExpandMonoWord(y, e.sourceBuffer.data() + 32, one, zero);
        e.sourceFill = 64;
    } else if (depth == 0) {
        // At 8 bits, each word supplies four pixels, least significant byte first. For example, x
        // = 0x44332211 gives 0x11, 0x22, 0x33 and 0x44.
        for (int i = 0; i < 4; ++i) e.sourceBuffer[size_t(i)] = uint16_t((x >> (8 * i)) & 0xFF);
        for (int i = 0; i < 4; ++i) e.sourceBuffer[size_t(4 + i)] = uint16_t((y >> (8 * i)) & 0xFF);
        e.sourceFill = 8;
    } else if (depth == 1) {
        // At 16 bits, each word supplies its low half, then its high half.
        e.sourceBuffer[0] = uint16_t(x);
        e.sourceBuffer[1] = uint16_t(x >> 16);
        e.sourceBuffer[2] = uint16_t(y);
        e.sourceBuffer[3] = uint16_t(y >> 16);
        e.sourceFill = 4;
    } else {
        // sourceFill stays 0 here. NextSourcePixel therefore keeps taking word pairs until fewer
        // than two remain, and then waits.
        Log("illegal source pipe setup");
    }
}

// The next colour the processor supplied, after the leading pixels of the row are dropped;
// false when the FIFO must first receive more words.
bool EmRegsMediaQ11xx::NextSourcePixel(uint32_t& colour) {
    Engine& e = fEngine;
    for (;;) {
        if (e.sourceIndex >= e.sourceFill) {
            if (fFifoCount < 2) return false;
            TakeSourceWords();
            continue;
        }
        colour = e.sourceBuffer[e.sourceIndex++];
        // Leading pixels are taken from the buffer and discarded. Only once the skip count reaches
        // zero is a colour returned.
        if (e.skip == 0) return true;
        --e.skip;
    }
}

uint32_t EmRegsMediaQ11xx::MemorySourcePixel() {
    const uint32_t control = Register(kGeControl), sourceStride = Register(kGeSourceStride);
    const uint32_t stride = Register(kGeDestinationStride) & 0xFFF;
    const bool mono = (control & kMonoSource) != 0;
    const bool wide = Is16Bit();
    const Engine& e = fEngine;
    const uint32_t x = e.sourceX, y = e.sourceY;
    const uint32_t x0 = Bits(Register(kGeSource), 0, 12), y0 = Bits(Register(kGeSource), 16, 12);
    const uint32_t width = Register(kGeDimension) & 0xFFF;
    const emuptr base = SurfaceBase();

    if (!(control & kPackedSource)) {
        // An unpacked colour source is read at (sourceX, sourceY) with the destination's pitch and
        // base offset.
        if (!mono) return ReadMemory(SurfaceAddress(x, y), BytesPerPixel());
        // The bit index counts the pixels from x0 plus 8 or 16 bits for each x0 and the leading
        // bits. For example, at 8 bits with x0=2, x=5 and lead 3, n is 22, which is byte 2, bit 6.
        const uint32_t n = (x - x0) + (wide ? 16 : 8) * x0 + Bits(sourceStride, 25, 3) + 8 * Bits(sourceStride, 28, 3);
        emuptr address = base + y * (sourceStride & 0x3FF) + n / 8;
        // At 16 bits, the address is flipped to the other byte of its 16-bit pair.
        if (wide) address ^= 1;
        return ReadMonoBit(address, n & 7);
    }
    // Packed rows follow one another with no pitch. The row number is clamped to 0 while y is
    // below the starting y.
    const uint32_t row = y >= y0 ? y - y0 : 0;
    const emuptr rowBase = base + Bits(sourceStride, 3, 3) + y0 * stride;
    if (mono) {
        const uint32_t q = Bits(sourceStride, 0, 3) +
                           row * (width + Bits(sourceStride, 25, 3) + 8 * Bits(sourceStride, 28, 4)) + x;
        return ReadMonoBit(rowBase + q / 8, q & 7);
    }
    if (!wide) return ReadMemory(rowBase + x + row * (Bits(sourceStride, 28, 4) + width), 1);
    return ReadMemory(rowBase + 2 * x + row * (Bits(sourceStride, 28, 4) + 2 * width), 2);
}

uint32_t EmRegsMediaQ11xx::ReadMonoBit(emuptr address, uint32_t bit) {
    const uint32_t byte = ReadMemory(address, 1);
    const bool lsbFirst = (Register(kGeDestinationStride) & kMonoLsbFirst) != 0;
    const bool set = (byte >> (lsbFirst ? bit : 7 - bit)) & 1;
    return set ? Register(kGeSourceForeground) & 0xFFFF : Register(kGeSourceBackground) & 0xFFFF;
}

// Each pass handles one destination pixel. The loop ends when AdvancePixel clears busy or when the
// processor has not yet supplied the next source colour.
void EmRegsMediaQ11xx::RunBlit() {
    Engine& e = fEngine;
    while (e.busy) {
        const uint32_t control = Register(kGeControl);
        const bool mono = (control & kMonoSource) != 0;
        uint32_t s = 0;
        if (e.sourceUsed) {
            if (control & kSolidSource) s = Register(kGeSourceForeground) & 0xFFFF;
            else if (control & kSourceFromCpu) {
                if (!NextSourcePixel(s)) return;
            } else {
                s = MemorySourcePixel();
            }
        }
        // The pattern is row-major with 8 cells per row. Both counters wrap at 8.
        const uint32_t p = e.pattern[size_t(e.patternRow & 7) * 8 + (e.patternColumn & 7)];
        const uint32_t b = BytesPerPixel();
        const emuptr target = SurfaceAddress(e.destinationX, e.destinationY);
        const bool writable = InWindow(target, b);
        // A target outside the window reads as 0 and is never written, but the engine still steps
        // past it.
        const uint32_t d = writable ? ReadMemory(target, b) : 0;

        bool skip = false;
        if (control & kTransparency) {
            const bool foreground = (control & kTransparentForeground) != 0;
            const uint32_t sourceKey = Register(foreground ? kGeSourceForeground : kGeSourceBackground) & 0xFFFF;
            const uint32_t patternKey = Register(foreground ? kGePatternForeground : kGePatternBackground) & 0xFFFF;
            // Transparency tests a monochrome source against its key and a monochrome pattern
            // against its key. Either match skips the pixel.
            skip = (mono && s == sourceKey) || ((control & kMonoPattern) && p == patternKey);
        }
        // Comparing the source applies only to colour sources, while comparing the destination
        // applies to any source.
        if (!skip && (control & kCompare) && ((control & kCompareDestination) || !mono)) {
            const uint32_t tested = control & kCompareDestination ? d : s;
            const bool equal = tested == (Register(kGeColourCompare) & 0xFFFF);
            skip = (control & kCompareSkipsUnequal) ? !equal : equal;
        }
        if (!skip && (control & kClip)) {
            const uint32_t topLeft = Register(kGeClipTopLeft), bottomRight = Register(kGeClipBottomRight);
            // Clipping keeps the left and top edges but drops the right and bottom edges. For
            // example, with the left at 10 and the right at 20, x = 10 to 19 are drawn.
            skip = e.destinationX < Bits(topLeft, 0, 11) || e.destinationX >= Bits(bottomRight, 0, 11) ||
                   e.destinationY < Bits(topLeft, 16, 10) || e.destinationY >= Bits(bottomRight, 16, 10);
        }
        if (!skip && writable) {
            WritePixel(target, ApplyRop3(p, s, d, uint8_t(control)), b);
        }
        // Skipped pixels still advance. A processor-fed source colour has already been consumed by
        // then.
        AdvancePixel();
    }
}

void EmRegsMediaQ11xx::AdvancePixel() {
    Engine& e = fEngine;
    const uint32_t control = Register(kGeControl), dimension = Register(kGeDimension);
    const uint32_t destination = Register(kGeDestination);
    const uint32_t width = dimension & 0xFFF, height = (dimension >> 16) & 0xFFF;
    const int xStep = control & kXNegative ? -1 : 1, yStep = control & kYNegative ? -1 : 1;

    // For example, with width 3 and height 2, the counter resets after 3 pixels, and busy clears
    // after the sixth.
    if (++e.columnCounter < width) {
        e.patternColumn = (e.patternColumn + 1) & 7;
        e.sourceX = uint16_t(e.sourceX + xStep);
        e.destinationX = uint16_t(e.destinationX + xStep);
        return;
    }
    e.columnCounter = 0;
    if (++e.rowCounter >= height) {
        e.busy = false;
        return;
    }
    // The row's start x is rebuilt from the registers, including the far-edge shift. y needs no
    // such rebuild because it only steps.
    const uint32_t xShift = (dimension & kDirectionFromControl) && (control & kXNegative) ? width - 1 : 0;
    // The pattern column returns to its starting column, while the pattern row moves on by one
    // each row.
    e.patternColumn = uint16_t(Bits(destination, 13, 3));
    e.patternRow = (e.patternRow + 1) & 7;
    e.sourceY = uint16_t(e.sourceY + yStep);
    e.destinationY = uint16_t(e.destinationY + yStep);
    e.sourceX = uint16_t(Bits(Register(kGeSource), 0, 12) + xShift);
    e.destinationX = uint16_t(Bits(destination, 0, 12) + xShift);
    // Every row after the first drops leadingLater source pixels.
    e.skip = e.leadingLater;
}

void EmRegsMediaQ11xx::DrawLine() {
    const uint32_t control = Register(kGeControl), dimension = Register(kGeDimension);
    const uint32_t destination = Register(kGeDestination), source = Register(kGeSource);
    Octant direction = kOctants[Bits(destination, 29, 3)];
    // With bit 31 of the dimension register set, the direction comes from dimension bit 29 and
    // control bits 11 and 12, and the destination's octant bits are ignored.
    if (dimension & kDirectionFromControl)
        direction = {(dimension & kLineYMajor) != 0, (control & kXNegative) != 0, (control & kYNegative) != 0};

    // The line starts at x from destination bits 0–11 and y from source bits 0–11. Destination
    // bits 12–27 hold the major delta and source bits 12–27 the minor delta.
    int32_t x = int32_t(Bits(destination, 0, 12)), y = int32_t(Bits(source, 0, 12));
    const int32_t majorDelta = int32_t(Bits(destination, 12, 16)), minorDelta = int32_t(Bits(source, 12, 16));
    const int32_t xStep = direction.xNegative ? -1 : 1, yStep = direction.yNegative ? -1 : 1;
    const uint32_t colour = Register(kGePatternForeground) & 0xFFFF;
    const uint32_t b = BytesPerPixel();
    const uint8_t rop = uint8_t(control);
    int32_t error = 0;

    auto draw = [&] {
        const emuptr target = SurfaceAddress(uint32_t(x), uint32_t(y));
        if (!InWindow(target, b)) return;
        // The raster operation sees the pattern foreground as its pattern and 0 as its source.
        // Pixels outside the window are left out.
        WritePixel(target, ApplyRop3(colour, 0, ReadMemory(target, b), rop), b);
    };
    auto step = [&] {
        int32_t& major = direction.yMajor ? y : x;
        int32_t& minor = direction.yMajor ? x : y;
        major += direction.yMajor ? yStep : xStep;
        error += 2 * minorDelta;
        // The minor axis steps once the doubled minor delta has outgrown the major delta. For
        // example, with major 4 and minor 2, the error is 4 then 8, so the minor axis steps every
        // second pixel and the error returns to 0.
        if (error > majorDelta) {
            minor += direction.yMajor ? xStep : yStep;
            error -= 2 * majorDelta;
        }
    };

    // Dimension bits 17–28 give the number of pixels drawn. Each pixel is drawn before its step.
    const uint32_t length = Bits(dimension, 17, 12);
    for (uint32_t i = 0; i < length; ++i) {
        draw();
        step();
    }
    // The end-point bit draws one more pixel at the final position. A length of 0 with this bit
    // set draws only the start pixel.
    if (dimension & kLineEndPoint) draw();
}
