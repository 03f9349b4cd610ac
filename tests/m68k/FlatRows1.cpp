/*
 * Fills the flat device's form rows from 396 up to 792.
 */
#include "FlatDevice.h"
#include "m68k/M68kHandlers.h"

void FillFlatRows1(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<FlatGlue, 396, 792>(rows); }
