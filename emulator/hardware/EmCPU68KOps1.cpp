#include "emulator/hardware/EmCPU68KGlue.h"
#include "m68k/M68kHandlers.h"

void FillQuarvelRows1(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<QuarvelGlue, 264, 528>(rows); }
