#include "emulator/hardware/EmCPU68KGlue.h"

#include "emulator/hardware/EmCPUSession.h"

OpcodeHandler OpcodeDispatchTable[65536];

void QuarvelGlue::ResetInstruction() {
    if (EmCPUSession* session = gCPU68K->Session(); session && session->nestLevel == 0) {
        session->ScheduleReset(ResetType::soft);
    }
}

extern int32_t gFullAccessDepth;
extern bool gStorageWriteProtect;

uint32_t QuarvelMemory::ReadVector(uint32_t address) {
    const bool savedProtect = gStorageWriteProtect;
    ++gFullAccessDepth;
    gStorageWriteProtect = false;
    const uint32_t value = EmMemReadLong(address);
    --gFullAccessDepth;
    gStorageWriteProtect = savedProtect;
    return value;
}

// Not connected to the hardware-abstraction chain yet: a board without interrupts, events
// or ticks, and a ROM at address 0.
uint32_t QuarvelMemory::ResetVectorBase() { return 0; }
int32_t QuarvelHardware::PendingInterruptLevel() { return -1; }
int32_t QuarvelHardware::InterruptVectorBase() { return 0x18; }
uint32_t QuarvelHardware::CyclesUntilNextEvent(uint64_t) { return 0; }
bool QuarvelHardware::SystemClockStopped() { return false; }
void QuarvelHardware::CycleConsumers(uint64_t, bool) {}
void QuarvelHardware::TickHardware(bool) {}

void BuildQuarvelDispatchTable() {}
