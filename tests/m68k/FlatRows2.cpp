/*
 * Fills the flat device's form rows from 792 up to 1188.
 */
#include "FlatDevice.h"
#include "m68k/M68kHandlers.h"

void FillFlatRows2(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<FlatGlue, 792, 1188>(rows); }
