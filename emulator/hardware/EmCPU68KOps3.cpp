/*
 * Fills form rows 792 up to 1056, not including 1056.
 */
#include "emulator/hardware/EmCPU68KOps.h"

void FillQuarvelRows3(OpcodeTableEntry* rows) { m68k::FillOwnRows<QuarvelRows, 792, 1056>(rows); }
