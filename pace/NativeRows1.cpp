#include "pace/NativeCore.h"

void FillPaceRows1(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<PaceGlue, 396, 792>(rows); }
