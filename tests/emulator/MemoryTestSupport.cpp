#include "MemoryTestSupport.h"

#include "emulator/Debugger.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmBankMapped.h"
#include "emulator/hardware/EmBankROM.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmBankSRAM.h"
#include "m68k/M68kState.h"

void MemoryTest::SetUp() {
    fCPU = std::make_unique<RecordingCPU>();
    fRoot = std::make_unique<FakeRoot>();
    gDebugger.ResetForSession();
    gStorageWriteProtect = true;
    gFullAccessDepth = 0;
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    gSystemState.screenDirtyLow = gSystemState.screenDirtyHigh = 0;
    regs.pc = 0x10C01234;
}

void MemoryTest::TearDown() {
    EmBankRegs::Dispose();
    EmBankSRAM::Dispose();
    EmBankROM::Dispose();
    EmBankMapped::Clear();
    ClearBankTable();
    gDebugger.ResetForSession();
    gRAM = {};
    gROM.baseAddress = 0x10C00000;
    fRoot.reset();
    fCPU.reset();
}

void MemoryTest::Build(uint32_t ramSize, emuptr ramStart, int deviceId) {
    fRAM.reset(new uint8_t[ramSize]());
    ClearBankTable();
    auto block = std::make_unique<FakeWordBlock>(0xFFFFF000, 0x1000, std::vector<uint32_t>{0x100, 0x200, 0xFFE});
    fProcessorBlock = block.get();
    EmBankRegs::AddBlock(std::move(block));
    EmBankRegs::InstallPages();
    EmBankSRAM::Initialize(fRAM.get(), ramSize, ramStart, deviceId);
    RebuildBankTable();
}

std::vector<int32_t> MemoryTest::TakeVectors() {
    std::vector<int32_t> vectors;
    vectors.swap(fCPU->fVectors);
    return vectors;
}
