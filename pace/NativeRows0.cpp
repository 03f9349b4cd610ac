// The native core's opcode table in four slices, one translation unit each, so the handlers
// compile in parallel.
#include "pace/NativeCore.h"

void FillPaceRows0(OpcodeTableEntry* rows) { FillPaceRows<0, 396>(rows); }
