/*
 * Fills the second row range, forms 396 to 792, for ArmSideGlue.
 */
#include "ArmSideDevice.h"

void FillArmSideRows1(OpcodeTableEntry* rows) { m68k::FillOpcodeRows<ArmSideGlue, 396, 792>(rows); }
