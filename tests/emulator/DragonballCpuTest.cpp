// The EZ block under the real 68000 and register bank: guest code programs the interrupt
// controller and port D through the bank, sleeps in STOP, and a host button press wakes it
// with the level and vector the block answers.
#include <gtest/gtest.h>

#include <memory>

#include "DragonballTestBoard.h"
#include "emulator/Debugger.h"
#include "emulator/hardware/EmBankMapped.h"
#include "emulator/hardware/EmBankROM.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmBankSRAM.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmCPUSession.h"
#include "emulator/hardware/EmMemory.h"

namespace {

constexpr uint32_t kRamSize = 0x100000;

// An EZ board that also answers the memory layout and the clock as the later units will.
class CpuBoard : public EZBoard {
public:
    bool RamBanksEnabled() override { return true; }
    uint32_t DynamicRamSize() override { return kRamSize; }
    uint32_t RomWindowSize() override { return 0x200000; }
    uint32_t RomBaseAddress() override { return 0x10C00000; }
    bool RomChipSelectEnabled() override { return true; }
    bool SystemClockStopped() override { return false; }
    uint32_t CyclesUntilNextEvent(uint64_t) override { return 100; }
};

class NoSession : public EmCPUSession {
public:
    void Reset(ResetType) override {}
    void ScheduleReset(ResetType) override {}
    void RunPcHooks(uint32_t) override {}
};

class DragonballCpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        gDebugger.ResetForSession();
        gStorageWriteProtect = true;
        gFullAccessDepth = 0;
        fRAM.reset(new uint8_t[kRamSize]());
        ClearBankTable();
        auto board = std::make_unique<CpuBoard>();
        fBoard = board.get();
        EmBankRegs::AddBlock(std::move(board));
        EmBankSRAM::Initialize(fRAM.get(), kRamSize, 0, 18);
        RebuildBankTable();
        EmBankRegs::ResetBlocks(true);
        fCPU = std::make_unique<EmCPU68K>(&fSession);
        regs = {};
        flagC = flagZ = flagN = flagV = flagX = 0;
        regs.s = 1;
        regs.intmask = 7;
        regs.reg[15] = 0x8000;
        regs.pc = 0x1000;
        for (uint32_t v = 0; v < 0x60; ++v) {
            EmMemWriteLong(4 * v, 0x40000 + 0x100 * v);
            EmMemWriteWord(0x40000 + 0x100 * v, 0x4E71);
        }
    }
    void TearDown() override {
        fCPU.reset();
        EmBankRegs::Dispose();
        EmBankSRAM::Dispose();
        EmBankROM::Dispose();
        EmBankMapped::Clear();
        ClearBankTable();
        gDebugger.ResetForSession();
        gRAM = {};
    }

    static void Program(std::initializer_list<uint16_t> words) {
        uint32_t a = regs.pc;
        for (uint16_t w : words) {
            EmMemWriteWord(a, w);
            a += 2;
        }
    }

    NoSession fSession;
    CpuBoard* fBoard = nullptr;
    std::unique_ptr<uint8_t[]> fRAM;
    std::unique_ptr<EmCPU68K> fCPU;
};

TEST_F(DragonballCpuTest, KeyPressWakesTheStoppedProcessorThroughPortD) {
    Program({
        0x11FC, 0x0040, 0xF300,          // MOVE.B #$40,($FFFFF300).W   IVR
        0x11FC, 0x000F, 0xF41C,          // MOVE.B #$0F,($FFFFF41C).W   PDPOL: active high
        0x11FC, 0x000F, 0xF41D,          // MOVE.B #$0F,($FFFFF41D).W   PDIRQEN
        0x21FC, 0x00FF, 0xF0FF, 0xF304,  // MOVE.L #$00FFF0FF,($FFFFF304).W   IMR: INT0-INT3 on
        0x4E72, 0x2000,                  // STOP #$2000
    });
    testing::internal::CaptureStderr();
    fCPU->Execute(200);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(fCPU->IsStopped());
    EXPECT_EQ(fBoard->Reg32(EmRegsDragonball::kIMR), 0x00FFF0FFu);
    EXPECT_EQ(fBoard->PendingInterruptLevel(), -1);

    fBoard->InjectButton(6, false);  // power: key column 0, INT0
    fCPU->Execute(50);
    EXPECT_FALSE(fCPU->IsStopped());
    EXPECT_EQ(regs.intmask, 4u);
    EXPECT_GE(regs.pc, 0x40000u + 0x100 * (0x40 + 4));
    EXPECT_LT(regs.pc, 0x40000u + 0x100 * (0x40 + 5));
}

TEST_F(DragonballCpuTest, GuestReadsTheKeysAndAcknowledgesAnEdge) {
    Program({
        0x11FC, 0x0001, 0xF41F,  // MOVE.B #$01,($FFFFF41F).W   PDIQEG: bit 0 edge-sensitive
        0x11FC, 0x0001, 0xF41C,  // MOVE.B #$01,($FFFFF41C).W   PDPOL
        0x11FC, 0x0001, 0xF41D,  // MOVE.B #$01,($FFFFF41D).W   PDIRQEN
        0x1038, 0xF419,          // MOVE.B ($FFFFF419).W,D0     PDDATA
        0x11FC, 0x0001, 0xF419,  // MOVE.B #$01,($FFFFF419).W   acknowledge the edge
        0x1238, 0xF419,          // MOVE.B ($FFFFF419).W,D1
    });
    fBoard->InjectButton(6, false);
    fCPU->Execute(0);
    fCPU->Execute(0);
    fCPU->Execute(0);
    EXPECT_EQ(fBoard->Reg32(EmRegsDragonball::kIPR), EmRegsDragonball::kIntINT0);
    fCPU->Execute(0);
    EXPECT_EQ(regs.reg[0] & 0xFF, 0x01u);
    fCPU->Execute(0);
    EXPECT_EQ(fBoard->Reg32(EmRegsDragonball::kIPR), 0u);
    fCPU->Execute(0);
    EXPECT_EQ(regs.reg[1] & 0xFF, 0x01u) << "the key is still held";
}

}  // namespace
