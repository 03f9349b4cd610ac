/*
 * Fills form rows 1056 up to 1320, not including 1320.
 */
#include "emulator/hardware/EmCPU68KOps.h"

void FillQuarvelRows4(OpcodeTableEntry* rows) { m68k::FillOwnRows<QuarvelRows, 1056, 1320>(rows); }
