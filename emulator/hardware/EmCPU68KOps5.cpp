/*
 * Fills form rows 1320 up to kFormCount, not including kFormCount.
 */
#include "emulator/hardware/EmCPU68KOps.h"

void FillQuarvelRows5(OpcodeTableEntry* rows) { m68k::FillOwnRows<QuarvelRows, 1320, m68k::kFormCount>(rows); }
