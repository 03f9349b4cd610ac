/*
 * Fills the flat device's form rows from 0 up to 396.
 */
#include "FlatDevice.h"
#include "m68k/M68kHandlers.h"

void FillFlatRows0(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<FlatGlue, 0, 396>(rows); }
