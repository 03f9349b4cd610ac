/*
 * Fills the flat device's form rows from 1188 up to kFormCount.
 */
#include "FlatDevice.h"
#include "m68k/M68kHandlers.h"

void FillFlatRows3(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<FlatGlue, 1188, m68k::kFormCount>(rows); }
