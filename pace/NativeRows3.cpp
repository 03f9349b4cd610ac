#include "pace/NativeCore.h"

void FillPaceRows3(OpcodeTableEntry* rows) { FillPaceRows<1188, m68k::kFormCount>(rows); }
