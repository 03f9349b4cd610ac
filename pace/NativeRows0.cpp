// The native core's opcode table in four slices, one translation unit each, so the handlers
// compile in parallel.
#include "pace/NativeCore.h"

void FillPaceRows0(OpcodeTableEntry* rows) { m68k::FillOwnRows<PaceRows, 0, 396>(rows); }
