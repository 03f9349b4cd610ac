#include "emulator/hardware/EmCPU68KGlue.h"
#include "m68k/M68kHandlers.h"

void FillQuarvelRows3(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<QuarvelGlue, 792, 1056>(rows); }
