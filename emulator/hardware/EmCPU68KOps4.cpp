#include "emulator/hardware/EmCPU68KGlue.h"
#include "m68k/M68kHandlers.h"

void FillQuarvelRows4(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<QuarvelGlue, 1056, 1320>(rows); }
