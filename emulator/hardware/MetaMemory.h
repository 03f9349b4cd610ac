// Meta-memory marks on the RAM: the LCD controllers mark their frame buffer as screen memory,
// and the RAM banks record the range of every write into marked bytes.
#pragma once

#include "emulator/hardware/EmMemory.h"

namespace MetaMemory {
// Marks [start, end) as screen memory (meta bits 0x21), clipped to the RAM; nothing when start's
// page has no meta memory or lies past the RAM.
void MarkLcdRange(emuptr start, emuptr end);
// Clears the screen bit (0x20) over [start, end), clipped the same way: the frame buffer moved.
void UnmarkLcdRange(emuptr start, emuptr end);
}  // namespace MetaMemory
