// The dynamic RAM bank: the low part of the RAM that the chip selects declare as dynamic RAM,
// served from address 0 and never write-protected. Addresses above its limit behave as
// storage RAM. Beside it the null bank used while the RAM banks are disabled.
#pragma once

#include "emulator/hardware/EmBankSRAM.h"

namespace EmBankDRAM {
extern EmMemoryBank gNullBank;
}  // namespace EmBankDRAM
