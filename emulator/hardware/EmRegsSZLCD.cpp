// The SZ's colour LCD controller: 4- and 8-bit pixels through a 256-entry colour table, or 16-bit
// direct colour, fetched from RAM or from the on-chip SRAM, scanned out as 32-bit 0xFFBBGGRR
// pixels.
#include <algorithm>
#include <cstring>
#include <vector>

#include "emulator/SystemState.h"
#include "emulator/hardware/EmRegsESRAM.h"
#include "emulator/hardware/EmRegsSZ.h"
#include "emulator/hardware/MetaMemory.h"
#include "emulator/hardware/ScreenFrame.h"

namespace {

// Values of kLcdFormat bits 11-9 under the mask 0xE00: fields 2, 3 and 4 select 4-bit, 8-bit and
// 16-bit pixels. Any other field makes FillScreenFrame return false.
constexpr uint32_t kFormat4 = 0x400, kFormat8 = 0x600, kFormat16 = 0x800;

// Copies the top bits into the low ones so that full scale maps to 0xFF: 0x1F gives 0xFF and 0x10
// gives 0x84.
constexpr uint32_t Expand5(uint32_t x) { return (x << 3) | (x >> 2); }
constexpr uint32_t Expand6(uint32_t x) { return (x << 2) | (x >> 4); }

// A 16-bit RGB 5-6-5 pixel as 0xFFBBGGRR.
constexpr uint32_t DirectColour(uint16_t v) {
    // Red, in the top five bits, lands in the low byte, so 0xF800 gives 0xFF0000FF.
    return 0xFF000000u | Expand5(v & 0x1F) << 16 | Expand6((v >> 5) & 0x3F) << 8 | Expand5(v >> 11);
}

}  // namespace

void EmRegsSZ::InstallLcdSZ() {
    Install(Module(kLcdStart), 4, &EmRegs::ReadRegisterWords, &EmRegsSZ::WriteLcdStart);
    for (uint32_t offset : {uint32_t(kLcdSize), uint32_t(kLcdPageWidth), uint32_t(kLcdFormat), uint32_t(kLcdPanning), 0x820u}) {
        Install(Module(offset), 2, &EmRegs::ReadRegisterWords, &EmRegsSZ::WriteLcdRegisterSZ);
    }
    // 512 bytes hold 256 colour words. Every write to them marks the palette for rebuilding.
    Install(Module(kLcdColourTable), 512, &EmRegs::ReadRegisterWords, &EmRegsSZ::WriteColourTable);
}

uint32_t EmRegsSZ::FrameBufferLength() const {
    // The lines field plus one, times the page width in words, times 2 bytes. For example, a lines
    // field of 320 and 160 words give 321 * 320 = 102720 bytes.
    uint32_t lines = (ModuleReg16(kLcdSize) & 0x1FF) + 1u;
    return lines * (ModuleReg16(kLcdPageWidth) & 0x3FFu) * 2;
}

void EmRegsSZ::WriteLcdRegisterSZ(emuptr address, int size, uint32_t value) {
    // Offset from kBlockStart, rounded down to even, and compared directly with the module
    // offsets.
    uint32_t offset = (address - kBlockStart) & ~1u;
    // Moving or resizing the frame buffer first takes the old marks away.
    if (offset == kLcdStart || offset == kLcdStart + 2 || offset == kLcdSize || offset == kLcdPageWidth)
        UnmarkScreen();
    // The store comes after the unmark, so UnmarkScreen computes its range from the old start and
    // size. The unmark sets fScreenMarkPending, so a later MarkScreen marks the new range.
    WriteRegisterWords(address, size, value);
    MarkScreenDirty();
}

void EmRegsSZ::WriteLcdStart(emuptr address, int size, uint32_t value) {
    WriteLcdRegisterSZ(address, size, value);
    // After every write to either half, the ESRAM block receives the current 32-bit start.
    fESRAM->SetScreenAddress(ModuleReg32(kLcdStart));
}

void EmRegsSZ::WriteColourTable(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    MarkScreenDirty();
    // The palette is rebuilt only when a 4- or 8-bit frame is next drawn.
    fPaletteDirty = true;
}

void EmRegsSZ::RebuildPalette() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t e = ModuleReg16(kLcdColourTable + 2 * i);
        // Entry bits 3-0, 7-4 and 11-8 become the blue, green and red bytes. Multiplying by 0x11
        // maps 0xF to 0xFF, so 0x0F00 gives 0xFF0000FF.
        fPalette[i] = 0xFF000000u | ((e & 0xF) * 0x11) << 16 | (((e >> 4) & 0xF) * 0x11) << 8 | ((e >> 8) & 0xF) * 0x11;
    }
    fPaletteDirty = false;
}

void EmRegsSZ::MarkScreen() {
    // Does nothing unless an unmark has left a mark pending.
    if (!fScreenMarkPending) return;
    // Writes to a frame in the on-chip SRAM reach the dirty range through that block.
    emuptr start = ModuleReg32(kLcdStart) & ~1u;
    // Skipped when the frame lies in mapped on-chip SRAM or at an address with no bank. The mark
    // flags change either way.
    if (!(fESRAM->Mapped() && fESRAM->FrameInESRAM()) && EmMemGetBank(start))
        MetaMemory::MarkLcdRange(start, start + FrameBufferLength());
    fScreenMarkPending = false;
    fScreenMarked = true;
}

void EmRegsSZ::UnmarkScreen() {
    if (!fScreenMarked) return;
    emuptr start = ModuleReg32(kLcdStart) & ~1u;
    if (!(fESRAM->Mapped() && fESRAM->FrameInESRAM())) MetaMemory::UnmarkLcdRange(start, start + FrameBufferLength());
    fScreenMarkPending = true;
    fScreenMarked = false;
}

void EmRegsSZ::MarkScreenDirty() { gSystemState.screenDirtyMode = kScreenDirtyAll; }

bool EmRegsSZ::FillScreenFrame(ScreenFrame& frame, bool fullRefresh) {
    // Bits 15-9 count groups of 8 pixels. For example, 0x5140 gives 40 * 8 = 320 pixels, and its
    // bits 8-0 give 320 lines.
    const uint32_t width = uint32_t(ModuleReg16(kLcdSize) >> 9) * 8;
    const uint32_t lineBytes = (ModuleReg16(kLcdPageWidth) & 0x3FFu) * 2;
    const emuptr start = ModuleReg32(kLcdStart) & ~1u;
    const uint32_t pan = ModuleReg16(kLcdPanning) & 0xF;
    const uint32_t format = ModuleReg16(kLcdFormat) & 0xE00;

    frame.bpp = 24;
    frame.lineWidth = width;
    frame.lines = ModuleReg16(kLcdSize) & 0x1FF;
    frame.margin = 0;
    frame.bytesPerLine = width * 4;
    frame.scaleX = 1;
    frame.scaleY = 1;
    frame.hasChanges = true;
    frame.ComputeDirtyLines(start, lineBytes, fullRefresh, false);
    // Nothing changed: the frame is left as it is and no memory is read.
    if (!frame.hasChanges) return true;
    // An unknown pixel format leaves the frame unfilled and returns false.
    if (format != kFormat4 && format != kFormat8 && format != kFormat16) return false;
    if ((format == kFormat4 || format == kFormat8) && fPaletteDirty) RebuildPalette();

    // Bytes of one line as the guest sees them; a 4-bit line may start in the middle of a byte.
    std::vector<uint8_t> line(format == kFormat16 ? width * 2 : format == kFormat8 ? width : width / 2 + 1);
    std::vector<uint32_t> pixels(width);
    // Panning skips whole bytes: pan >> 3 for 8-bit, pan >> 1 for 4-bit and none for 16-bit. In
    // 4-bit mode, pan 5 skips 2 bytes and starts at the low nibble.
    const emuptr skip = format == kFormat8 ? pan >> 3 : format == kFormat4 ? pan >> 1 : 0;
    for (uint32_t l = frame.firstDirtyLine; l <= frame.lastDirtyLine; ++l) {
        size_t target = size_t(l) * frame.bytesPerLine;
        // A line past the end of the buffer stops the loop.
        if (target >= frame.buffer.size()) break;
        EmMemHostReadBlock(line.data(), start + skip + l * lineBytes, line.size());
        for (uint32_t x = 0; x < width; ++x) {
            if (format == kFormat16) {
                // Each pixel is stored high byte first.
                pixels[x] = DirectColour(uint16_t(line[2 * x] << 8 | line[2 * x + 1]));
            } else if (format == kFormat8) {
                pixels[x] = fPalette[line[x]];
            } else {
                uint32_t nibble = x + (pan & 1);
                uint8_t byte = line[nibble / 2];
                // Even nibbles are the high half of their byte.
                pixels[x] = fPalette[(nibble & 1) ? byte & 0xF : byte >> 4];
            }
        }
        // The last line may be cut short to fit the buffer.
        size_t count = std::min(size_t(width) * 4, frame.buffer.size() - target);
        std::memcpy(frame.buffer.data() + target, pixels.data(), count);
    }
    return true;
}

bool EmRegsSZNoScreen::FillScreenFrame(ScreenFrame& frame, bool fullRefresh) {
    // The external controller further along the chain draws the frame.
    return Next().FillScreenFrame(frame, fullRefresh);
}

uint16_t EmRegsSZNoScreen::LcdGrayLevels() { return Next().LcdGrayLevels(); }
