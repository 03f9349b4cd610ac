#include "emulator/hardware/EmCPU68KGlue.h"
#include "m68k/M68kHandlers.h"

void FillQuarvelRows0(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<QuarvelGlue, 0, 264>(rows); }
