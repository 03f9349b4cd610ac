/*
 * Fills the third row range, forms 792 to 1188, for ArmSideGlue.
 */
#include "ArmSideDevice.h"

void FillArmSideRows2(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<ArmSideGlue, 792, 1188>(rows); }
