/*
 * Fills opcode-table rows 792 up to 1188 with the PaceRows handlers.
 */
#include "pace/NativeCore.h"

void FillPaceRows2(OpcodeTableEntry* rows) { m68k::FillOwnRows<PaceRows, 792, 1188>(rows); }
