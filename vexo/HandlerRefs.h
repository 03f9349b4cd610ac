// Handler references of the decoded-instruction cache: a dense index per handler, assigned the
// first time the decoder hands the handler out (C++ gives no order of functions in memory, so a
// distance between function addresses would mean nothing). Index 0 is cpuPrvNop.
#pragma once

#include <cstdint>

#include "vexo/Handlers.h"

uint32_t cpuPrvHandlerRef(ArmInstrHandler handler);
// The handlers by reference, for the fetch path; moves when a handler is added, so it is read
// afresh on every use. Every reference handed out is an index into it.
extern const ArmInstrHandler* gArmHandlerTable;
inline ArmInstrHandler cpuPrvHandlerAt(uint32_t ref) { return gArmHandlerTable[ref]; }
ArmInstrHandler cpuPrvHandlerFromRef(uint32_t ref);
// How many handlers have a reference so far.
uint32_t cpuPrvHandlerRefCount();
