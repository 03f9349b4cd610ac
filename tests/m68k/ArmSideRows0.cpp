/*
 * Fills the first of four row ranges, forms 0 to 396, for ArmSideGlue.
 */
#include "ArmSideDevice.h"

void FillArmSideRows0(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<ArmSideGlue, 0, 396>(rows); }
