/*
 * Loads a ROM into the ROM bank and rebuilds the bank table, resets the rig's registers, and runs
 * its CPU while adding executed cycles to the session count.
 */
#include "StubTarget.h"

#include "emulator/EmDevice.h"

bool StubTarget::LoadRom(const std::vector<uint8_t>& image) {
    if (!EmBankROM::Initialize(image.data(), uint32_t(image.size()), EmDevice(kRigDevice))) return false;
    RebuildBankTable();
    return true;
}

void StubTarget::ResetRegisters(uint32_t pc) { ResetRigRegisters(pc); }

void StubTarget::Run(uint32_t cycles) {
    fRig.session.systemCycles += fRig.cpu.Execute(cycles);
}
