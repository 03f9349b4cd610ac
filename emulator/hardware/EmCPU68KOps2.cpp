/*
 * Fills form rows 528 up to 792, not including 792.
 */
#include "emulator/hardware/EmCPU68KOps.h"

void FillQuarvelRows2(OpcodeTableEntry* rows) { m68k::FillOwnRows<QuarvelRows, 528, 792>(rows); }
