/*
 * Fills the last row range, from form 1188 to kFormCount, for ArmSideGlue.
 */
#include "ArmSideDevice.h"

void FillArmSideRows3(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<ArmSideGlue, 1188, m68k::kFormCount>(rows); }
