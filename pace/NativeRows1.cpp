#include "pace/NativeCore.h"

void FillPaceRows1(OpcodeTableEntry* rows) { FillPaceRows<396, 792>(rows); }
