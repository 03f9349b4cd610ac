// The EZ block under the real 68000 and register bank: guest code programs the interrupt
// controller and port D through the bank, sleeps in STOP, and a host button press wakes it
// with the level and vector the block answers.
#include <gtest/gtest.h>

#include "DragonballCpuRig.h"
#include "DragonballTestBoard.h"

namespace {

// The clock answers of an EZ board without its clock unit's session: running, and a stopped
// processor comes back every 100 cycles.
class RunningEZBoard : public EZBoard {
public:
    bool SystemClockStopped() override { return false; }
    uint32_t CyclesUntilNextEvent(uint64_t) override { return 100; }
};

class DragonballCpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        EmBankRegs::ResetBlocks(true);
        fBoard = fRig.board;
        fCPU = fRig.cpu.get();
    }
    void Program(std::initializer_list<uint16_t> words) { fRig.Program(words); }

    DragonballCpuRig<RunningEZBoard> fRig;
    CpuBoard<RunningEZBoard>* fBoard = nullptr;
    EmCPU68K* fCPU = nullptr;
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
