// The bank of every page that nothing else claims: a bus error for the guest, all ones for
// reads and nothing written.
#pragma once

#include "emulator/hardware/EmMemory.h"

namespace EmBankDummy {
extern EmMemoryBank gBank;
}
