#include "pace/NativeCore.h"

void FillPaceRows2(OpcodeTableEntry* rows) { FillPaceRows<792, 1188>(rows); }
