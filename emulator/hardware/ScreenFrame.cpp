/*
 * Turns the system's screen-dirty record (a mode and a low/high address pair) into the span of
 * frame lines that a redraw must copy. When the frame is rotated, those lines count columns
 * instead of rows.
 */
#include "emulator/hardware/ScreenFrame.h"

#include <algorithm>

#include "emulator/SystemState.h"

void ScreenFrame::ComputeDirtyLines(emuptr base, uint32_t lineBytes, bool fullRefresh, bool rotated) {
    isRotated = rotated;
    const uint32_t count = rotated ? lineWidth : lines;
    const uint8_t mode = gSystemState.screenDirtyMode;
    const uint32_t low = gSystemState.screenDirtyLow;
    const uint32_t high = gSystemState.screenDirtyHigh;

    if (count == 0 || (mode == kScreenDirtyNone && !fullRefresh)) {
        hasChanges = false;
        return;
    }
    if (fullRefresh || mode == kScreenDirtyAll || (mode == kScreenDirtyRange && high < low) ||
        mode != kScreenDirtyRange) {
        firstDirtyLine = 0;
        lastDirtyLine = count - 1;
        return;
    }
    if (high < base) {
        hasChanges = false;
        return;
    }
    // A frame without a line length cannot place the range: redraw it whole.
    if (lineBytes == 0) {
        firstDirtyLine = 0;
        lastDirtyLine = count - 1;
        return;
    }
    firstDirtyLine = std::min(count - 1, (std::max(low, base) - base) / lineBytes);
    lastDirtyLine = std::min(count - 1, (high - base) / lineBytes);
}
