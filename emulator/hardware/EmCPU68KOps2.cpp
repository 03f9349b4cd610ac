#include "emulator/hardware/EmCPU68KGlue.h"
#include "m68k/M68kHandlers.h"

void FillQuarvelRows2(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<QuarvelGlue, 528, 792>(rows); }
