/*
 * Fills form rows 0 up to 264, not including 264.
 */
#include "emulator/hardware/EmCPU68KOps.h"

void FillQuarvelRows0(OpcodeTableEntry* rows) { m68k::FillOwnRows<QuarvelRows, 0, 264>(rows); }
