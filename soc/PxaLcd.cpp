/*
 * Emulates the LCD controller's channel-0 descriptor DMA as a three-phase cycle, one phase per
 * tick, and turns framebuffer bytes into 32-bit host pixels. pxaLcdTick fetches a descriptor from
 * FDADR0 or from a pending branch in FBR0. It then either loads palette bytes or, on one frame in
 * 64, hands the frame to HandleFrame, and then raises end-of-frame status. Converted pixels fill
 * the back buffer one at a time, and the two buffers swap once width×height pixels have arrived.
 * LCSR bits, masked by an enable set that is rebuilt from LCCR0, drive the interrupt line.
 */
#include "soc/PxaLcd.h"

#include <algorithm>
#include <new>

#include "soc/MemBus.h"
#include "soc/PxaAccess.h"
#include "soc/PxaIc.h"
#include "soc/SoC.h"

namespace {

enum : uint16_t {
    kLcsrLdd = 1u << 0,   // disable done
    kLcsrSof = 1u << 1,   // start of frame
    kLcsrQuickDisable = 1u << 7,
    kLcsrEof = 1u << 8,
    kLcsrBranchStatus = 1u << 9,
};
enum : uint32_t {
    kLccr0Enable = 1u << 0,
    kLccr0Disable = 1u << 10,
    kLdcmdPalette = 1u << 26,
    kLdcmdSofInt = 1u << 22,
    kLdcmdEofInt = 1u << 21,
    kLdcmdLength = 0xFFFFF,
};

// Widens each channel to 8 bits by copying its top bits into the freed low bits, so full scale
// stays full. For example, red 0x1F gives 0xF8 | 0x07 = 0xFF. Red lands in the low byte, green in
// bits 8-15, blue in bits 16-23 and 0xFF on top.
uint32_t Rgb565(uint16_t value) {
    uint32_t r = value >> 11, g = (value >> 5) & 0x3F, b = value & 0x1F;
    r = r << 3 | r >> 2;
    g = g << 2 | g >> 4;
    b = b << 3 | b >> 2;
    return 0xFF000000u | b << 16 | g << 8 | r;
}

// The base set depends on LCCR0 bit 21. LCCR0 bits 20, 11, 6, 5 and 4 each add further LCSR bits:
// branch status, disable done, quick disable, bits 4-5 and start of frame. With LCCR0 at 0 this
// gives 0x7C8E, the value pxaLcdInit sets.
void UpdateEnableSet(pxaLcdState* lcd) {
    uint32_t lccr0 = lcd->lccr[0];
    uint16_t set = (lccr0 & (1u << 21)) ? 0x7CCE : 0x7C8E;
    if (lccr0 & (1u << 20)) set |= 1u << 9;
    if (lccr0 & (1u << 11)) set |= 1u << 0;
    if (lccr0 & (1u << 6)) set |= 1u << 7;
    if (lccr0 & (1u << 5)) set |= 3u << 4;
    if (lccr0 & (1u << 4)) set |= 1u << 1;
    lcd->enableSet = set;
}

// Calls the interrupt controller only when the level changes, so lastIrq must always match what
// the line carries. After a restore, pxaLcdDriveLine re-sends the level unconditionally.
void UpdateLine(pxaLcdState* lcd) {
    uint8_t level = (lcd->lcsr & lcd->enableSet) != 0;
    if (level == lcd->lastIrq) return;
    lcd->lastIrq = level;
    pxaIcSetLine(lcd->ic, kPxaLineLcd, level);
}

// The caller must keep backIndex below width×height, which pxaLcdLoad enforces. A frame longer
// than the screen runs on into the freshly swapped buffer. A shorter one keeps filling the same
// back buffer on the next conversion.
void PutPixel(pxaLcdState* lcd, uint32_t pixel) {
    uint32_t total = uint32_t(lcd->width) * lcd->height;
    lcd->back[lcd->backIndex++] = pixel;
    if (lcd->backIndex >= total) {
        std::swap(lcd->front, lcd->back);
        lcd->newFrame = 1;
        lcd->backIndex = 0;
    }
}

// The depth code selects the bits per pixel: 0 gives 1, 1 gives 2, 2 gives 4 and 3 gives 8 as
// palette indexes, and 4 gives direct RGB565. Packed pixels are taken from the low bits first, so
// byte 0xB4 at depth 2 yields palette[4] and then palette[0xB]. At depth 4, lowHalf and haveLow
// hold the first byte until the next call, so bytes 0x1F, 0x00 form 0x001F.
void ConvertByte(pxaLcdState* lcd, uint8_t byte, uint8_t depth, uint8_t& lowHalf, bool& haveLow) {
    switch (depth) {
        case 0:
            for (unsigned bit = 0; bit < 8; ++bit) PutPixel(lcd, lcd->palette[(byte >> bit) & 1]);
            break;
        case 1:
            for (unsigned pair = 0; pair < 4; ++pair) PutPixel(lcd, lcd->palette[(byte >> (2 * pair)) & 3]);
            break;
        case 2:
            PutPixel(lcd, lcd->palette[byte & 0xF]);
            PutPixel(lcd, lcd->palette[byte >> 4]);
            break;
        case 3: PutPixel(lcd, lcd->palette[byte]); break;
        case 4:
            if (!haveLow) {
                lowHalf = byte;
                haveLow = true;
            } else {
                PutPixel(lcd, Rgb565(uint16_t(byte << 8 | lowHalf)));
                haveLow = false;
            }
            break;
        default: break;  // codes 5-7 show nothing
    }
}

// length counts bytes, and any 1-3 bytes past the last whole word are not converted. Pixel
// conversion and its 16-bit pairing state run across word boundaries.
void ConvertFrame(pxaLcdState* lcd, uint32_t address, uint32_t length, uint8_t depth) {
    if (depth > 4) return;
    uint32_t words = length / 4;
    uint8_t lowHalf = 0;
    bool haveLow = false;
    // A frame wholly inside the main RAM is read in place; anything else word by word through
    // the bus, a failed word reading as 0.
    memRam* ram = lcd->soc ? lcd->soc->ram : nullptr;
    // The 64-bit sums keep the bounds test from wrapping. Example: with 64 MiB of RAM at
    // 0xA0000000, a 0x2000-byte frame at 0xA3FFF000 ends past the RAM size, so it is read through
    // the bus instead.
    uint64_t offset = uint64_t(address) - (ram ? ram->start : 0);
    const uint8_t* direct = nullptr;
    if (ram && address >= ram->start && offset + uint64_t(words) * 4 <= ram->size) direct = ram->data + offset;
    for (uint32_t i = 0; i < words; ++i) {
        uint32_t word = 0;
        if (direct) std::memcpy(&word, direct + 4 * uint64_t(i), 4);
        else if (!memBusRead32(lcd->bus, address + 4 * i, &word)) word = 0;
        for (unsigned k = 0; k < 4; ++k) ConvertByte(lcd, uint8_t(word >> (8 * k)), depth, lowHalf, haveLow);
    }
}

// Re-aims the SoC watch at a zero-length range at the start of RAM. This is used whenever the
// current frame cannot be watched.
void ClearWatch(pxaLcdState* lcd) {
    if (lcd->soc && lcd->soc->ram) lcd->soc->WatchFramebuffer(lcd->soc->ram->start, 0);
}

// A new address, length or depth forces a redraw and re-arms the watch. The watch is armed only
// when the length is exactly the screen size in bytes. For example, 320×320 at depth 4 needs
// (102400 << 4) / 8 = 204800 bytes. When the frame is unwatched, every call converts it. When it
// is watched, only a pending redraw does.
void HandleFrame(pxaLcdState* lcd) {
    uint8_t depth = (lcd->lccr[3] >> 24) & 7;
    uint32_t address = lcd->fsadr[0], length = lcd->ldcmd[0] & kLdcmdLength;
    if (address != lcd->lastAddress || length != lcd->lastLength || depth != lcd->lastDepth) {
        lcd->lastAddress = address;
        lcd->lastLength = length;
        lcd->lastDepth = depth;
        lcd->redraw = 1;
        uint64_t expected = (uint64_t(lcd->width) * lcd->height << depth) / 8;
        if (length != expected) {
            ClearWatch(lcd);
            lcd->lastWatched = 0;
        } else {
            lcd->lastWatched = lcd->soc && lcd->soc->WatchFramebuffer(address, length);
        }
    }
    if (lcd->lastWatched && !lcd->redraw) return;
    ConvertFrame(lcd, address, length, depth);
    lcd->redraw = 0;
    if (SoC* soc = lcd->soc) {
        // Empties the SoC's dirty range, lowest above highest, and clears its notification flag
        // once the frame has been converted.
        soc->dirtyLowest = 0xFFFFFFFF;
        soc->dirtyHighest = 0;
        soc->framebufferNotified = 0;
    }
}

// Reads at most 512 bytes, starting at FSADR0, into paletteSource. Failed reads count as 0. Only
// count/2 entries are converted, so a 32-byte palette descriptor updates entries 0-15 and leaves
// the rest.
void LoadPalette(pxaLcdState* lcd, uint32_t length) {
    uint32_t count = std::min(length, kPxaLcdPaletteBytes);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t byte = 0;
        if (!memBusRead8(lcd->bus, lcd->fsadr[0] + i, &byte)) byte = 0;
        lcd->paletteSource[i] = byte;
    }
    pxaLcdPaletteChanged(lcd, count);
}

// A pending branch in FBR0 bit 0 wins over FDADR0. The branch is consumed by clearing that bit,
// and its address is taken with the low 4 bits dropped. Bit 1 asks for branch status. Each of the
// four descriptor words that cannot be read becomes 0.
void FetchDescriptor(pxaLcdState* lcd) {
    uint32_t address;
    if (lcd->fbr[0] & 1) {
        if (lcd->fbr[0] & 2) lcd->lcsr |= kLcsrBranchStatus;
        lcd->fbr[0] &= ~1u;
        address = lcd->fbr[0] & ~0xFu;
    } else {
        address = lcd->fdadr[0];
    }
    uint32_t words[4];
    for (unsigned i = 0; i < 4; ++i) {
        if (!memBusRead32(lcd->bus, address + 4 * i, &words[i])) words[i] = 0;
    }
    lcd->fdadr[0] = words[0];
    lcd->fsadr[0] = words[1];
    lcd->fidr[0] = words[2];
    lcd->ldcmd[0] = words[3];
}

}  // namespace

void pxaLcdDriveLine(pxaLcdState* lcd) {
    lcd->lastIrq = (lcd->lcsr & lcd->enableSet) != 0;
    pxaIcSetLine(lcd->ic, kPxaLineLcd, lcd->lastIrq);
}

// The whole state is reset before the pointers are stored. A zero-pixel screen fails before any
// allocation. Both buffers start zero-filled, and nothrow allocation turns a failed allocation
// into a false return.
bool pxaLcdInit(pxaLcdState* lcd, pxaIcState* ic, memBus* bus, SoC* soc, uint16_t width, uint16_t height,
                uint8_t* paletteSource) {
    *lcd = pxaLcdState{};
    lcd->ic = ic;
    lcd->bus = bus;
    lcd->soc = soc;
    lcd->width = width;
    lcd->height = height;
    lcd->paletteSource = paletteSource;
    lcd->enableSet = 0x7C8E;
    size_t pixels = size_t(width) * height;
    if (pixels == 0) return false;
    lcd->front.reset(new (std::nothrow) uint32_t[pixels]());
    lcd->back.reset(new (std::nothrow) uint32_t[pixels]());
    return lcd->front && lcd->back;
}

// Only 32-bit accesses are decoded, and the low address bits are dropped. Unlisted offsets read 0
// and ignore writes, yet still report success.
bool pxaLcdPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* lcd = static_cast<pxaLcdState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaLcdPrvMemAccessF", write, size, address);
    uint32_t offset = (address - kPxaLcdBase) & ~3u;
    uint32_t value = write ? pxaLoad32(buffer) : 0;
    uint32_t* reg = nullptr;
    bool readOnly = false;
    switch (offset) {
        case 0x00:
            if (!write) {
                reg = &lcd->lccr[0];
                break;
            }
            // Only flags the toggle of the enable bit; pxaLcdTick applies its effect on the next
            // phase.
            if ((value ^ lcd->lccr[0]) & kLccr0Enable) lcd->enableChanged = 1;
            lcd->lccr[0] = value;
            UpdateEnableSet(lcd);
            UpdateLine(lcd);
            return true;
        case 0x04: case 0x08: case 0x0C: case 0x10: case 0x14: reg = &lcd->lccr[offset / 4]; break;
        case 0x20: case 0x24: case 0x28: case 0x2C: reg = &lcd->fbr[(offset - 0x20) / 4]; break;
        // Offsets 0x34 and 0x110 share one stored word.
        case 0x34: case 0x110: reg = &lcd->word34; break;
        case 0x38:
            if (write) {
                // LCSR is write-one-to-clear. For example, writing 0x102 clears start of frame
                // (bit 1) and end of frame (bit 8) and leaves every other bit.
                lcd->lcsr &= uint16_t(~value);
                UpdateLine(lcd);
            } else {
                pxaStore32(buffer, lcd->lcsr);
            }
            return true;
        case 0x3C: reg = &lcd->liidr; break;
        case 0x40: reg = &lcd->trgbr; break;
        case 0x44: reg = &lcd->tcr; break;
        case 0x114: reg = &lcd->word114; break;
        default:
            // There are seven 16-byte channel blocks from 0x200. For example, 0x214 selects
            // channel 1 and slot (0x14 % 16) / 4 = 1, which is FSADR1.
            if (offset >= 0x200 && offset < 0x200 + 16 * 7) {
                unsigned n = (offset - 0x200) / 16;
                uint32_t* registers[] = {&lcd->fdadr[n], &lcd->fsadr[n], &lcd->fidr[n], &lcd->ldcmd[n]};
                reg = registers[(offset % 16) / 4];
                readOnly = offset % 16 != 0;  // only FDADR takes writes
            }
            break;
    }
    if (!write) pxaStore32(buffer, reg ? *reg : 0);
    else if (reg && !readOnly) *reg = value;
    return true;
}

// Every path returns 1, so the event re-arms with the same count. A pending enable toggle is
// applied before anything else. When the controller is off, only the line is refreshed.
uint32_t pxaLcdTick(pxaLcdState* lcd) {
    bool enabled = lcd->lccr[0] & kLccr0Enable;
    if (lcd->enableChanged) {
        lcd->enableChanged = 0;
        // Switching off sets quick disable and restarts at the descriptor fetch. Switching on
        // forces the next conversion even when the frame is watched.
        if (!enabled) {
            lcd->lcsr |= kLcsrQuickDisable;
            lcd->phase = 0;
        } else {
            lcd->redraw = 1;
        }
    }
    if (!enabled) {
        UpdateLine(lcd);
        return 1;
    }
    // LCCR0 bit 10 ends display at this tick: the enable bit is cleared directly, without flagging
    // a toggle, so only disable done is raised, not quick disable.
    if (lcd->lccr[0] & kLccr0Disable) {
        lcd->phase = 0;
        lcd->lccr[0] &= ~kLccr0Enable;
        lcd->lcsr |= kLcsrLdd;
        UpdateLine(lcd);
        return 1;
    }
    switch (lcd->phase) {
        case 0:
            FetchDescriptor(lcd);
            lcd->phase = 1;
            break;
        case 1:
            if (lcd->ldcmd[0] & kLdcmdSofInt) lcd->lcsr |= kLcsrSof;
            if (lcd->ldcmd[0] & kLdcmdPalette) {
                LoadPalette(lcd, lcd->ldcmd[0] & kLdcmdLength);
            } else if (++lcd->frameCounter % 64 == 0) {
                HandleFrame(lcd);
            }
            lcd->phase = 2;
            break;
        default:
            if (lcd->ldcmd[0] & kLdcmdEofInt) lcd->lcsr |= kLcsrEof;
            lcd->phase = 0;
            break;
    }
    UpdateLine(lcd);
    return 1;
}

// Converts up to 256 little-endian byte pairs, and an odd trailing byte is ignored. The whole
// display is marked dirty only when some entry actually differs.
void pxaLcdPaletteChanged(pxaLcdState* lcd, uint32_t count) {
    bool changed = false;
    for (uint32_t i = 0; i < count / 2 && i < 256; ++i) {
        uint32_t pixel = Rgb565(uint16_t(lcd->paletteSource[2 * i] | lcd->paletteSource[2 * i + 1] << 8));
        if (pixel != lcd->palette[i]) {
            lcd->palette[i] = pixel;
            changed = true;
        }
    }
    if (changed && lcd->soc) lcd->soc->MarkWholeDisplayDirty();
}

// Writes kChunkPxaLcdWords = 25 words. LCSR and the enable set share one word, the phase and flags
// share another, and only channels 0 and 1 of the descriptor registers are included. A null chunk
// writes nothing.
void pxaLcdSave(const pxaLcdState& lcd, SavestateChunk* chunk) {
    if (!chunk) return;
    for (uint32_t word : lcd.lccr) chunk->Put32(word);
    chunk->Put32(lcd.liidr);
    chunk->Put32(lcd.trgbr);
    chunk->Put32(uint32_t(lcd.lcsr) << 16 | lcd.enableSet);
    chunk->Put32(lcd.tcr);
    chunk->Put32(uint32_t(lcd.phase) << 24 | uint32_t(lcd.lastIrq) << 16 | uint32_t(lcd.enableChanged) << 8 |
                 lcd.lastDepth);
    chunk->Put32(lcd.backIndex);
    chunk->Put32(lcd.lastAddress);
    chunk->Put32(lcd.lastLength);
    chunk->Put32(lcd.lastWatched);
    for (unsigned n = 0; n < 2; ++n) {
        for (uint32_t word : {lcd.fbr[n], lcd.fdadr[n], lcd.fsadr[n], lcd.fidr[n], lcd.ldcmd[n]}) chunk->Put32(word);
    }
}

bool pxaLcdLoad(pxaLcdState& lcd, SavestateChunk* chunk) {
    uint32_t w[kChunkPxaLcdWords];
    for (uint32_t& word : w) word = chunk->Get32();
    if (chunk->Failed()) return false;
    for (unsigned i = 0; i < 6; ++i) lcd.lccr[i] = w[i];
    lcd.liidr = w[6];
    lcd.trgbr = w[7];
    lcd.lcsr = uint16_t(w[8] >> 16);
    // The enable set and the line's level follow LCCR0 and LCSR; the saved ones are not taken.
    UpdateEnableSet(&lcd);
    lcd.lastIrq = (lcd.lcsr & lcd.enableSet) != 0;
    lcd.tcr = w[9];
    // The modulo keeps the phase inside the three-phase cycle; a saved 5 would come back as 2.
    lcd.phase = uint8_t(w[10] >> 24) % 3;
    lcd.enableChanged = (w[10] >> 8) & 1;
    lcd.lastDepth = uint8_t(w[10]) & 7;
    // An index from the image must stay inside the pixel buffer.
    uint32_t total = uint32_t(lcd.width) * lcd.height;
    lcd.backIndex = w[11] < total ? w[11] : 0;
    lcd.lastAddress = w[12];
    lcd.lastLength = w[13];
    lcd.lastWatched = w[14] != 0;
    for (unsigned n = 0; n < 2; ++n) {
        const uint32_t* c = w + 15 + 5 * n;
        lcd.fbr[n] = c[0];
        lcd.fdadr[n] = c[1];
        lcd.fsadr[n] = c[2];
        lcd.fidr[n] = c[3];
        lcd.ldcmd[n] = c[4];
    }
    pxaLcdPaletteChanged(&lcd, kPxaLcdPaletteBytes);
    // The converted pixels are not saved: the next frame is converted from memory again.
    lcd.redraw = 1;
    // Re-arms the SoC watch only if the saved state had one. Otherwise any earlier watch is
    // cleared.
    if (lcd.lastWatched && lcd.soc) {
        lcd.lastWatched = lcd.soc->WatchFramebuffer(lcd.lastAddress, lcd.lastLength);
    } else {
        ClearWatch(&lcd);
    }
    return true;
}
