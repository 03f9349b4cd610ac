/*
 * Fills opcode-table rows 396 up to 792 with the PaceRows handlers.
 */
#include "pace/NativeCore.h"

void FillPaceRows1(OpcodeTableEntry* rows) { m68k::FillOwnRows<PaceRows, 396, 792>(rows); }
