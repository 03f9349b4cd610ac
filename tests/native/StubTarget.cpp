#include "StubTarget.h"

#include "emulator/Debugger.h"
#include "emulator/EmDevice.h"
#include "emulator/hardware/EmBankMapped.h"
#include "emulator/hardware/EmBankROM.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmBankSRAM.h"
#include "emulator/hardware/EmMemory.h"

namespace {
constexpr int32_t kPalmM505 = 18;  // VZ
}

StubTarget::StubTarget() {
    gDebugger.ResetForSession();
    gStorageWriteProtect = true;
    gFullAccessDepth = 0;
    fBoard = std::make_unique<Board>();
    fRAM.reset(new uint8_t[kRamSize]());
    ClearBankTable();
    EmBankSRAM::Initialize(fRAM.get(), kRamSize, 0, kPalmM505);
    RebuildBankTable();
    fCPU = std::make_unique<EmCPU68K>(&fSession);
    ResetRegisters(0x1000);
}

StubTarget::~StubTarget() {
    fCPU.reset();
    EmBankRegs::Dispose();
    EmBankSRAM::Dispose();
    EmBankROM::Dispose();
    EmBankMapped::Clear();
    ClearBankTable();
    gDebugger.ResetForSession();
    gRAM = {};
    fBoard.reset();
}

bool StubTarget::LoadRom(const std::vector<uint8_t>& image) {
    if (!EmBankROM::Initialize(image.data(), uint32_t(image.size()), EmDevice(kPalmM505))) return false;
    RebuildBankTable();
    return true;
}

void StubTarget::ResetRegisters(uint32_t pc) {
    regs = {};
    flagC = flagZ = flagN = flagV = flagX = 0;
    regs.s = 1;
    regs.intmask = 7;
    regs.reg[15] = 0x8000;
    regs.usp = 0x6000;
    regs.pc = pc;
}

void StubTarget::Run(uint32_t cycles) {
    fSession.systemCycles += fCPU->Execute(cycles);
}
