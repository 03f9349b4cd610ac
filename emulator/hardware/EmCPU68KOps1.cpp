/*
 * Fills form rows 264 up to 528, not including 528.
 */
#include "emulator/hardware/EmCPU68KOps.h"

void FillQuarvelRows1(OpcodeTableEntry* rows) { m68k::FillOwnRows<QuarvelRows, 264, 528>(rows); }
