/*
 * Serves the built-in LCD controller's registers and copies the guest frame buffer into a
 * ScreenFrame for the frontend. Every register write goes through WriteLcdRegister. It unmarks the
 * old buffer in meta memory before any geometry change and flags the whole screen dirty, and
 * MarkScreen later marks the buffer again from the new registers. FrameBufferPieces turns LSSA,
 * LVPW and LYMAX into one address range, or two on the EZ when the buffer wraps inside its 128 KiB
 * page. FillScreenFrame copies the changed lines, or the whole wrapped buffer.
 */
#include "emulator/hardware/EmRegsDragonballLCD.h"

#include <algorithm>

#include "emulator/SystemState.h"
#include "emulator/hardware/EmRegsDragonball.h"
#include "emulator/hardware/MetaMemory.h"
#include "emulator/hardware/ScreenFrame.h"

using namespace DragonballLCD;

namespace {

// Copies `count` bytes of emulated memory into the pixel buffer at `offset`, clipped to the
// buffer: a guest geometry larger than the frame never writes past it.
void CopyToFrame(ScreenFrame& frame, size_t offset, emuptr source, size_t count) {
    if (offset >= frame.buffer.size()) return;
    count = std::min(count, frame.buffer.size() - offset);
    EmMemHostReadBlock(frame.buffer.data() + offset, source, count);
}

}  // namespace

void EmRegsDragonball::InstallLcd() {
    Install(kLSSA, 4, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteLcdRegister);
    Install(kLVPW, 1, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteLcdRegister);
    Install(kLXMAX, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteLcdRegister);
    Install(kLYMAX, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteLcdRegister);
    Install(kLPICF, 1, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteLcdRegister);
    Install(kLPOSR, 1, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteLcdRegister);
    Install(kLGPMR, 1, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteLcdRegister);
}

void EmRegsDragonball::WriteLcdRegister(emuptr address, int size, uint32_t value) {
    uint16_t offset = uint16_t(address - kStart);
    // Any write that moves or resizes the frame buffer first clears the old marks. The low
    // half of LSSA counts too: the guest may move the buffer by its low word alone.
    bool geometry = offset == kLSSA || offset == kLSSA + 2 || offset == kLVPW || offset == kLXMAX ||
                    offset == kLYMAX;
    // Unmarking comes before the store, so FrameBufferPieces still sees the old geometry and
    // clears exactly the ranges that were marked.
    if (geometry) UnmarkScreen();
    if (offset == kLSSA && size == 4) value &= kLssaMask;
    if (offset == kLSSA && size == 2) value &= kLssaMask >> 16;
    WriteRegisterWords(address, size, value);
    MarkScreenDirty();
}

int EmRegsDragonball::FrameBufferPieces(emuptr starts[2], emuptr ends[2]) {
    emuptr lssa = Reg32(kLSSA);
    // The length is LVPW × (LYMAX + 1) × 2 bytes; for example, LVPW 10 and LYMAX 159 give 3200.
    uint32_t length = uint32_t(Reg8(kLVPW)) * (uint32_t(Reg16(kLYMAX)) + 1) * 2;
    starts[0] = lssa;
    ends[0] = lssa + length;
    if (IsVZ()) return 1;
    emuptr page = lssa & ~(kEZLcdPageSize - 1);
    emuptr pageEnd = page + kEZLcdPageSize;
    if (ends[0] <= pageEnd) return 1;
    // The address counter wraps to the page start; it never covers more than the page.
    uint32_t rest = std::min<uint32_t>(ends[0] - pageEnd, lssa - page);
    ends[0] = pageEnd;
    starts[1] = page;
    ends[1] = page + rest;
    return rest ? 2 : 1;
}

void EmRegsDragonball::MarkScreen() {
    if (!fScreenMarkPending) return;
    emuptr starts[2], ends[2];
    if (EmMemGetBank(Reg32(kLSSA))) {
        int pieces = FrameBufferPieces(starts, ends);
        for (int i = 0; i < pieces; ++i) MetaMemory::MarkLcdRange(starts[i], ends[i]);
    }
    // Both flags change even when no bank backs LSSA and nothing was marked.
    fScreenMarkPending = false;
    fScreenMarked = true;
}

void EmRegsDragonball::UnmarkScreen() {
    if (!fScreenMarked) return;
    emuptr starts[2], ends[2];
    int pieces = FrameBufferPieces(starts, ends);
    for (int i = 0; i < pieces; ++i) MetaMemory::UnmarkLcdRange(starts[i], ends[i]);
    // Setting the pending flag makes the next MarkScreen mark the buffer again from the current
    // registers.
    fScreenMarkPending = true;
    fScreenMarked = false;
}

void EmRegsDragonball::MarkScreenDirty() { gSystemState.screenDirtyMode = kScreenDirtyAll; }

uint16_t EmRegsDragonball::LcdGrayLevels() { return GrayLevels(Reg8(kLGPMR)); }

bool EmRegsDragonball::FillScreenFrame(ScreenFrame& frame, bool fullRefresh) {
    uint8_t lpicf = Reg8(kLPICF);
    uint8_t lposr = Reg8(kLPOSR);
    uint32_t lymax = Reg16(kLYMAX);
    emuptr lssa = Reg32(kLSSA);
    // The low two bits of LPICF give 1, 2, 4 or 8 bits per pixel, and 8 is refused below.
    frame.bpp = uint8_t(1 << (lpicf & 3));
    frame.lineWidth = Reg16(kLXMAX);
    frame.lines = lymax + 1;
    frame.bytesPerLine = 2u * Reg8(kLVPW);
    frame.margin = lposr;
    frame.hasChanges = true;
    frame.scaleX = 1;
    frame.scaleY = 1;
    if (!IsVZ()) {
        frame.firstDirtyLine = 0;
        frame.lastDirtyLine = lymax;
    }
    if (lssa == 0) return false;
    if (gSystemState.screenDirtyMode == kScreenDirtyNone && !fullRefresh) {
        frame.hasChanges = false;
        return true;
    }
    if (IsVZ()) {
        frame.ComputeDirtyLines(lssa, frame.bytesPerLine, fullRefresh, false);
        if (!frame.hasChanges) return true;
    }
    if (frame.bpp == 8) return false;
    // The margin stays below one 16-bit word of pixels: fewer than 16, 8 or 4 pixels at 1, 2 or 4
    // bpp.
    frame.margin = uint8_t(lposr & (frame.bpp == 1 ? 15 : frame.bpp == 2 ? 7 : 3));

    uint32_t total = frame.lines * frame.bytesPerLine;
    if (!IsVZ()) {
        // A buffer larger than the page cannot be covered by one wrap, so the frame is refused.
        if (total > kEZLcdPageSize) return false;
        emuptr pageEnd = (lssa & ~(kEZLcdPageSize - 1)) + kEZLcdPageSize;
        // When the buffer wraps, the whole frame is copied in two parts, and the preset dirty
        // range covering every line still applies.
        if (lssa + total > pageEnd) {
            uint32_t head = pageEnd - lssa;
            CopyToFrame(frame, 0, lssa, head);
            CopyToFrame(frame, head, pageEnd - kEZLcdPageSize, total - head);
            return true;
        }
        frame.ComputeDirtyLines(lssa, frame.bytesPerLine, fullRefresh, false);
        if (!frame.hasChanges) return true;
    }
    size_t first = size_t(frame.firstDirtyLine) * frame.bytesPerLine;
    size_t count = size_t(frame.lastDirtyLine + 1 - frame.firstDirtyLine) * frame.bytesPerLine;
    CopyToFrame(frame, first, lssa + emuptr(first), count);
    return true;
}
