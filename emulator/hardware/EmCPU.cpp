/*
 * Base processor that claims the global gCPU while it exists; its reset and savestate methods do
 * nothing here.
 */
#include "emulator/hardware/EmCPU.h"

#include "common/Diagnostics.h"

EmCPU* gCPU;

EmCPU::EmCPU(EmCPUSession* session) : fSession(session) {
    EmAssert(gCPU == nullptr);
    gCPU = this;
}

EmCPU::~EmCPU() {
    EmAssert(gCPU == this);
    gCPU = nullptr;
}

void EmCPU::Reset(bool) {}
void EmCPU::Save(Savestate&) {}
void EmCPU::Save(SavestateProbe&) {}
void EmCPU::Load(SavestateLoader&) {}
