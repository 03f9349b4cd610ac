/*
 * Checks that Debugger reads and writes the live 68k registers through the global regs and flag
 * variables. It also checks that its watched byte read records a read watch only for reads the
 * host does not make, and that register access dies on an assertion when no CPU exists.
 */
#include "MemoryTestSupport.h"
#include "emulator/Debugger.h"
#include "m68k/M68kState.h"

namespace {

using DebuggerAccessTest = MemoryTest;

TEST_F(DebuggerAccessTest, CopyRegistersPacksTheStatusRegister) {
    for (int i = 0; i < 16; ++i) regs.reg[i] = 0x1000 + i;
    regs.pc = 0x10C00100;
    regs.t1 = regs.t0 = regs.m = 0;
    regs.s = 1;
    regs.intmask = 3;
    flagX = 1;
    flagN = 0;
    flagZ = 1;
    flagV = 0;
    flagC = 1;

    Debugger debugger;
    const DebuggerRegisters& copy = debugger.CopyRegisters();
    EXPECT_EQ(copy.d[0], 0x1000u);
    EXPECT_EQ(copy.a[7], 0x100Fu);
    // 0x2315 packs S (0x2000), mask 3 (0x300), X (0x10), Z (0x04) and C (0x01).
    EXPECT_EQ(copy.sr, 0x2315u);
    EXPECT_EQ(copy.pc, 0x10C00100u);

    // Index 16 is the status register: 0x2708 unpacks to S, mask 7 and N, and clears every other
    // flag, so C reads 0.
    debugger.SetRegister(16, 0x2708);  // N only, mask 7
    EXPECT_EQ(flagN, 1u);
    EXPECT_EQ(flagC, 0u);
    EXPECT_EQ(regs.intmask, 7u);
    debugger.SetRegister(17, 0x2000);
    debugger.SetRegister(3, 0xDEADBEEF);
    debugger.SetRegister(18, 1);  // no such register: nothing
    EXPECT_EQ(regs.pc, 0x2000u);
    EXPECT_EQ(regs.reg[3], 0xDEADBEEFu);
}

TEST_F(DebuggerAccessTest, ReadByteWatchedRecordsAReadWatchUnlessTheHostReads) {
    Build();
    EmMemWriteByte(0x1234, 0x5A);
    regs.pc = 0x10C00010;

    Debugger debugger;
    debugger.Clear();
    debugger.fActive = true;
    debugger.fReadWatch.Insert(0x1234);
    {
        // Reads made inside the scope count as host reads and leave the watch unrecorded.
        DebuggerHostAccessScope host(debugger);
        EXPECT_EQ(debugger.ReadByteWatched(0x1234), 0x5A);
    }
    EXPECT_EQ(debugger.fBreakReason, kBreakNone);

    EXPECT_EQ(debugger.ReadByteWatched(0x1233), 0x00);
    EXPECT_EQ(debugger.fBreakReason, kBreakNone);
    // Outside the scope the same read records the reason, the byte's address and regs.pc as the
    // stop PC.
    EXPECT_EQ(debugger.ReadByteWatched(0x1234), 0x5A);
    EXPECT_EQ(debugger.fBreakReason, kBreakReadWatch);
    EXPECT_EQ(debugger.fWatchAddress, 0x1234u);
    EXPECT_EQ(debugger.fLastStopPC, 0x10C00010u);
}

// With no CPU object both calls fail the gCPU68K assertion and exit with code 1.
TEST(DebuggerAccessDeathTest, RegistersNeedACpu) {
    Debugger debugger;
    EXPECT_EXIT(debugger.CopyRegisters(), testing::ExitedWithCode(1),
                "^ASSERTION FAILED: gCPU68K in emulator/Debugger:[0-9]+\n");
    EXPECT_EXIT(debugger.SetRegister(16, 0), testing::ExitedWithCode(1),
                "^ASSERTION FAILED: gCPU68K in emulator/Debugger:[0-9]+\n");
}

}  // namespace
