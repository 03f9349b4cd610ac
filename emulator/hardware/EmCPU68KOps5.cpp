#include "emulator/hardware/EmCPU68KGlue.h"
#include "m68k/M68kHandlers.h"

void FillQuarvelRows5(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<QuarvelGlue, 1320, m68k::kFormCount>(rows); }
