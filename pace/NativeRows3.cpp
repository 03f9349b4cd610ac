/*
 * Fills the last slice, rows 1188 up to m68k::kFormCount, with PaceRows.
 */
#include "pace/NativeCore.h"

void FillPaceRows3(OpcodeTableEntry* rows) { m68k::FillOwnRows<PaceRows, 1188, m68k::kFormCount>(rows); }
