/*
 * Prepares the fake device for the bank tests. SetUp creates the recording processor and root and
 * clears device globals, and Build allocates zeroed RAM of exactly the requested size and installs
 * the processor register block before RAM and table rebuild. TakeVectors hands over the recorded
 * exceptions.
 */
#include "MemoryTestSupport.h"

#include "DragonballCpuRig.h"
#include "emulator/SystemState.h"

void MemoryTest::SetUp() {
    fCPU = std::make_unique<RecordingCPU>();
    fRoot = std::make_unique<FakeRoot>();
    ResetDeviceGlobals();
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    gSystemState.screenDirtyLow = gSystemState.screenDirtyHigh = 0;
    regs.pc = 0x10C01234;
}

void MemoryTest::TearDown() {
    DisposeDeviceBanks();
    // Puts the ROM base back to the FakeRoot default, so the next test starts from the same base.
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
    // The swap empties the recorder, so each call returns only exceptions raised since the
    // previous one.
    vectors.swap(fCPU->fVectors);
    return vectors;
}
