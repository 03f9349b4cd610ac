#include "pace/NativeCore.h"

void FillPaceRows3(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<PaceGlue, 1188, m68k::kFormCount>(rows); }
