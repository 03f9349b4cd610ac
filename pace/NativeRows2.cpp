#include "pace/NativeCore.h"

void FillPaceRows2(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<PaceGlue, 792, 1188>(rows); }
