/*
 * Exercises Debugger and its address sets without a CPU, by setting fields directly and calling
 * the checks made before each instruction and on each memory access. DebuggerAddressSet keeps
 * watched addresses as merged ranges that may wrap past 0xFFFFFFFF. StopsBefore decides whether
 * the run loop stops at a PC from the breakpoints, stepping, the break mode's scope and any reason
 * already recorded by a watch or trap. The tests also pin which fields Clear and ResetForSession
 * keep and how register indices map onto DebuggerRegisters.
 */
#include "emulator/Debugger.h"

#include <gtest/gtest.h>

namespace {

// Clear sets fActive to false, so the debugger is made active only after Clear.
Debugger Attached() {
    Debugger debugger;
    debugger.Clear();
    debugger.fActive = true;
    return debugger;
}

TEST(DebuggerAddresses, RangesMergeSplitAndWrap) {
    DebuggerAddressSet set;
    set.InsertRange(0x1000, 4);
    set.InsertRange(0x1004, 4);  // touches: one range
    EXPECT_EQ(set.RangeCount(), 1u);
    // 0x0FFF touches the front of 0x1000-0x1007 and joins that range instead of adding one.
    set.Insert(0x0FFF);
    EXPECT_EQ(set.RangeCount(), 1u);
    EXPECT_TRUE(set.Contains(0x0FFF));
    EXPECT_TRUE(set.Contains(0x1007));
    EXPECT_FALSE(set.Contains(0x1008));

    // Erasing 0x1002 splits the range into 0x0FFF-0x1001 and 0x1003-0x1007.
    set.Erase(0x1002);
    EXPECT_EQ(set.RangeCount(), 2u);
    EXPECT_FALSE(set.Contains(0x1002));
    EXPECT_TRUE(set.Contains(0x1001));
    EXPECT_TRUE(set.Contains(0x1003));
    // 0x0F00 plus 0x200 reaches 0x10FF, so both pieces are removed.
    set.EraseRange(0x0F00, 0x200);
    EXPECT_TRUE(set.Empty());

    set.InsertRange(0xFFFFFFFE, 4);  // wraps to 0 and 1
    EXPECT_TRUE(set.Contains(0xFFFFFFFF));
    EXPECT_TRUE(set.Contains(1));
    EXPECT_FALSE(set.Contains(2));
    uint32_t hit = 0;
    // Of 0xFFFFFFFC-0xFFFFFFFF the first watched byte is 0xFFFFFFFE, where the wrapped range
    // starts.
    EXPECT_TRUE(set.FindFirst(0xFFFFFFFC, 4, hit));
    EXPECT_EQ(hit, 0xFFFFFFFEu);

    // A whole-address-space watch is one entry, not four billion.
    set.InsertRange(0, uint64_t{1} << 32);
    EXPECT_EQ(set.RangeCount(), 1u);
    // A length of 0xFFFFFFFF from 0x10 runs to 0xFFFFFFFF and wraps through 0x0E, so 0x0F is the
    // one byte left, still one range.
    set.EraseRange(0x10, 0xFFFFFFFF);
    EXPECT_EQ(set.RangeCount(), 1u);
    EXPECT_TRUE(set.Contains(0x0F));
    EXPECT_FALSE(set.Contains(0x10));
    EXPECT_FALSE(set.Contains(0xFFFFFFFF));
}

TEST(Debugger, ScopeFollowsBreakMode) {
    struct Case {
        uint32_t mode, appStart, appSize, pc;
        bool inScope;
    };
    // The ROM is 0x10C00000 with size 0x40000, so its last byte is 0x10C3FFFF; an application
    // range runs from its start up to, not including, start plus size. The 0xFFFFFF00 case ends
    // exactly at the top of the address space, and mode 7 is no known mode.
    const Case cases[] = {
        {kBreakModeAll, 0, 0, 0x10C00000, true},
        {kBreakModeRamOnly, 0, 0, 0x10C00000, false},  // first ROM byte
        {kBreakModeRamOnly, 0, 0, 0x10C3FFFF, false},  // last ROM byte
        {kBreakModeRamOnly, 0, 0, 0x10C40000, true},
        {kBreakModeRamOnly, 0, 0, 0x00001000, true},
        {kBreakModeAppOnly, 0x2000, 0x100, 0x2000, true},
        {kBreakModeAppOnly, 0x2000, 0x100, 0x20FF, true},
        {kBreakModeAppOnly, 0x2000, 0x100, 0x2100, false},
        {kBreakModeAppOnly, 0x2000, 0x100, 0x1FFE, false},
        {kBreakModeAppOnly, 0, 0, 0, false},  // empty range: nothing in scope
        {kBreakModeAppOnly, 0xFFFFFF00, 0x100, 0xFFFFFFFE, true},
        {7, 0, 0, 0x1000, false},
    };
    for (const Case& c : cases) {
        Debugger debugger = Attached();
        debugger.fRomStart = 0x10C00000;
        debugger.fRomSize = 0x40000;
        debugger.fBreakMode = c.mode;
        debugger.fAppStart = c.appStart;
        debugger.fAppSize = c.appSize;
        EXPECT_EQ(debugger.InScope(c.pc), c.inScope) << c.mode << " " << std::hex << c.pc;
    }
    // A debugger never made active puts nothing in scope.
    Debugger detached;
    EXPECT_FALSE(detached.InScope(0));
}

TEST(Debugger, BreakpointStopsAndRecordsThePC) {
    Debugger debugger = Attached();
    debugger.fBreakpoints.Insert(0x1004);
    // A zero second argument is the outer run; a breakpoint stop there sets the reason and records
    // the PC.
    EXPECT_FALSE(debugger.StopsBefore(0x1000, 0));
    EXPECT_TRUE(debugger.StopsBefore(0x1004, 0));
    EXPECT_EQ(debugger.fBreakReason, kBreakBreakpoint);
    EXPECT_EQ(debugger.fLastStopPC, 0x1004u);
    // Stays stopped until the client resumes.
    EXPECT_TRUE(debugger.StopsBefore(0x1004, 0));
}

TEST(Debugger, NestedRunsNeitherCheckNorStop) {
    Debugger debugger = Attached();
    debugger.fBreakpoints.Insert(0x1000);
    // A nonzero second argument neither checks breakpoints nor ends the loop, even with a reason
    // pending; the outer run then stops at once on that reason.
    EXPECT_FALSE(debugger.StopsBefore(0x1000, 1));
    EXPECT_EQ(debugger.fBreakReason, kBreakNone);
    debugger.fBreakReason = kBreakReadWatch;
    EXPECT_FALSE(debugger.StopsBefore(0x1000, 1));
    EXPECT_TRUE(debugger.StopsBefore(0x1000, 0));
}

TEST(Debugger, BreakpointsNeverFireWithAnEmptyApplicationRange) {
    Debugger debugger = Attached();
    debugger.fBreakMode = kBreakModeAppOnly;
    debugger.fBreakpoints.Insert(0);
    debugger.fBreakpoints.Insert(0x1000);
    debugger.fStepping = true;
    // In application-only mode with no application range nothing is in scope, so neither
    // breakpoints nor stepping stop.
    EXPECT_FALSE(debugger.StopsBefore(0, 0));
    EXPECT_FALSE(debugger.StopsBefore(0x1000, 0));
    EXPECT_EQ(debugger.fBreakReason, kBreakNone);
}

TEST(Debugger, PendingStopEndsTheLoopEvenOutOfScope) {
    Debugger debugger = Attached();
    debugger.fBreakMode = kBreakModeAppOnly;
    debugger.fWriteWatch.Insert(0x3000);
    // The write watch records a reason at a ROM PC; StopsBefore ends the loop on that pending
    // reason although the next PC is out of scope.
    debugger.CheckWriteWatch16(0x3000, 0x10C00010);
    EXPECT_TRUE(debugger.StopsBefore(0x10C00012, 0));
}

TEST(Debugger, StepFromABreakpointStopsOnTheNextInstruction) {
    Debugger debugger = Attached();
    debugger.fBreakpoints.Insert(0x1000);
    ASSERT_TRUE(debugger.StopsBefore(0x1000, 0));

    // The client steps without removing the breakpoint.
    debugger.fStepping = true;
    debugger.fBreakReason = kBreakNone;
    // The PC of the last stop is passed once so the step executes that instruction, and the next
    // instruction then stops as a step.
    EXPECT_FALSE(debugger.StopsBefore(0x1000, 0));
    EXPECT_TRUE(debugger.StopsBefore(0x1002, 0));
    EXPECT_EQ(debugger.fBreakReason, kBreakStep);
    EXPECT_EQ(debugger.fLastStopPC, 0x1002u);
}

TEST(Debugger, ContinueFromABreakpointHitsItAgainOnTheNextPass) {
    Debugger debugger = Attached();
    debugger.fBreakpoints.Insert(0x1000);
    ASSERT_TRUE(debugger.StopsBefore(0x1000, 0));
    debugger.fBreakReason = kBreakNone;
    // A one-instruction loop: BRA.S to itself.
    EXPECT_FALSE(debugger.StopsBefore(0x1000, 0));
    // Only the first pass after a stop is skipped; the breakpoint fires again on the next pass at
    // the same PC.
    EXPECT_TRUE(debugger.StopsBefore(0x1000, 0));
    EXPECT_EQ(debugger.fBreakReason, kBreakBreakpoint);
}

TEST(Debugger, StepSkipsInstructionsOutOfScope) {
    Debugger debugger = Attached();
    debugger.fRomStart = 0x10C00000;
    debugger.fRomSize = 0x100000;
    debugger.fBreakMode = kBreakModeRamOnly;
    debugger.fLastStopPC = 0x2000;
    debugger.fStepping = true;
    // 0x2000 is the last stop PC and is passed; the ROM address lies inside the 0x100000-byte ROM
    // and is out of scope in RAM-only mode, so stepping runs through it to 0x2004.
    EXPECT_FALSE(debugger.StopsBefore(0x2000, 0));
    EXPECT_FALSE(debugger.StopsBefore(0x10C00100, 0));  // a ROM routine runs on
    EXPECT_TRUE(debugger.StopsBefore(0x2004, 0));
    EXPECT_EQ(debugger.fBreakReason, kBreakStep);
}

TEST(Debugger, WatchHitsRecordTheFirstWatchedByte) {
    struct Case {
        bool write;
        uint32_t address, size;
        bool hit;
        uint32_t watchAddress;
    };
    // Read watch on 0x1001; write watch on 0x1000-0x1003.
    const Case cases[] = {
        {false, 0x1000, 1, false, 0},      {false, 0x1001, 1, true, 0x1001},
        {false, 0x1000, 2, true, 0x1001},  {false, 0x0FFE, 4, true, 0x1001},
        {false, 0x1002, 4, false, 0},      {true, 0x0FFE, 4, true, 0x1000},
        {true, 0x1002, 2, true, 0x1002},   {true, 0x1004, 4, false, 0},
        {true, 0x0FFF, 1, false, 0},
    };
    // A read of 0x0FFE size 4 covers 0x0FFE-0x1001 and hits 0x1001, while a write of the same span
    // hits 0x1000, the write watch's first byte. On a miss the stop PC keeps the 0xFFFFFFFF that
    // Clear sets.
    for (const Case& c : cases) {
        Debugger debugger = Attached();
        debugger.fReadWatch.Insert(0x1001);
        debugger.fWriteWatch.InsertRange(0x1000, 4);
        if (c.write) {
            debugger.CheckWriteWatch(c.address, c.size, 0x2222);
        } else {
            debugger.CheckReadWatch(c.address, c.size, 0x2222);
        }
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " size " << c.size);
        if (c.hit) {
            EXPECT_EQ(debugger.fBreakReason, c.write ? kBreakWriteWatch : kBreakReadWatch);
            EXPECT_EQ(debugger.fWatchAddress, c.watchAddress);
            EXPECT_EQ(debugger.fLastStopPC, 0x2222u);
        } else {
            EXPECT_EQ(debugger.fBreakReason, kBreakNone);
            EXPECT_EQ(debugger.fLastStopPC, 0xFFFFFFFFu);
        }
    }
}

TEST(Debugger, WatchKindNamesReadAndAccessWatches) {
    Debugger debugger = Attached();
    debugger.fReadWatch.InsertRange(0x1000, 2);
    debugger.fWriteWatch.InsertRange(0x1001, 2);
    // 0x1000 is in the read set only, 0x1001 in both sets, 0x1002 in the write set only.
    debugger.fWatchAddress = 0x1000;
    EXPECT_STREQ(debugger.WatchKind(), "r");
    debugger.fWatchAddress = 0x1001;
    EXPECT_STREQ(debugger.WatchKind(), "a");
    debugger.fWatchAddress = 0x1002;
    EXPECT_STREQ(debugger.WatchKind(), "");
}

TEST(Debugger, HostAccessAndInactiveDebuggerNeverWatch) {
    Debugger debugger = Attached();
    debugger.fReadWatch.Insert(0x1000);
    debugger.fWriteWatch.Insert(0x1000);
    {
        // Each scope sets fHostAccess and restores the value it found on exit, so nested scopes
        // unwind correctly; host reads and writes record no watch.
        DebuggerHostAccessScope outer(debugger);
        {
            DebuggerHostAccessScope inner(debugger);
            debugger.CheckReadWatch8(0x1000, 0);
        }
        EXPECT_TRUE(debugger.fHostAccess);  // the inner scope restored the outer's state
        debugger.CheckWriteWatch32(0x1000, 0);
    }
    EXPECT_FALSE(debugger.fHostAccess);
    EXPECT_EQ(debugger.fBreakReason, kBreakNone);

    // An inactive debugger checks no watches at all.
    debugger.fActive = false;
    debugger.CheckReadWatch16(0x1000, 0);
    EXPECT_EQ(debugger.fBreakReason, kBreakNone);
}

TEST(Debugger, SyscallTrapPrintsAndStops) {
    Debugger debugger = Attached();
    debugger.fSyscallTraps.insert(0xA045);
    testing::internal::CaptureStdout();
    // Only trap words in fSyscallTraps stop; a hit prints the word in lowercase hex and records
    // the reason and the PC.
    EXPECT_FALSE(debugger.CheckSyscallTrap(0xA046, 0x1000));
    EXPECT_TRUE(debugger.CheckSyscallTrap(0xA045, 0x1000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "trap on syscall 0xa045\n");
    EXPECT_EQ(debugger.fBreakReason, kBreakSyscallTrap);
    EXPECT_EQ(debugger.fLastStopPC, 0x1000u);

    // An inactive debugger neither stops nor prints for a listed trap.
    debugger.fActive = false;
    debugger.fBreakReason = kBreakNone;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(debugger.CheckSyscallTrap(0xA045, 0x1000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Debugger, ClearKeepsModeRangesAndTrapsSessionResetKeepsRomAndTraps) {
    Debugger debugger = Attached();
    debugger.fBreakReason = kBreakStep;
    debugger.fStepping = true;
    debugger.fLastStopPC = 0x10;
    debugger.fBreakpoints.Insert(1);
    debugger.fReadWatch.Insert(2);
    debugger.fWriteWatch.Insert(3);
    debugger.fBreakMode = kBreakModeAppOnly;
    debugger.fAppStart = 0x100;
    debugger.fAppSize = 0x10;
    debugger.fRomStart = 0x10C00000;
    debugger.fRomSize = 0x1000;
    debugger.fSyscallTraps.insert(0xA000);

    // Clear resets the run state and empties the three address sets but keeps the break mode,
    // application range, ROM range and syscall traps.
    debugger.Clear();
    EXPECT_FALSE(debugger.fActive);
    EXPECT_EQ(debugger.fBreakReason, kBreakNone);
    EXPECT_FALSE(debugger.fStepping);
    EXPECT_EQ(debugger.fLastStopPC, 0xFFFFFFFFu);
    EXPECT_TRUE(debugger.fBreakpoints.Empty());
    EXPECT_TRUE(debugger.fReadWatch.Empty());
    EXPECT_TRUE(debugger.fWriteWatch.Empty());
    EXPECT_EQ(debugger.fBreakMode, kBreakModeAppOnly);
    EXPECT_EQ(debugger.fAppStart, 0x100u);
    EXPECT_EQ(debugger.fAppSize, 0x10u);
    EXPECT_EQ(debugger.fSyscallTraps.size(), 1u);

    // ResetForSession returns the break mode to all and the application range to zero, keeping the
    // ROM start and the traps.
    debugger.ResetForSession();
    EXPECT_EQ(debugger.fBreakMode, kBreakModeAll);
    EXPECT_EQ(debugger.fAppStart, 0u);
    EXPECT_EQ(debugger.fAppSize, 0u);
    EXPECT_EQ(debugger.fRomStart, 0x10C00000u);
    EXPECT_EQ(debugger.fSyscallTraps.size(), 1u);
}

TEST(Debugger, RegisterIndicesFollowGdbNumbering) {
    DebuggerRegisters regs{};
    // Indices 0-7 are the data registers, 8-15 the address registers, 16 the status register and
    // 17 the PC, so each field gets 0x100 plus its index.
    for (int i = 0; i < DebuggerRegisters::kCount; ++i) regs.Set(i, 0x100 + i);
    EXPECT_EQ(regs.d[7], 0x107u);
    EXPECT_EQ(regs.a[0], 0x108u);
    EXPECT_EQ(regs.sr, 0x110u);
    EXPECT_EQ(regs.pc, 0x111u);
    EXPECT_EQ(regs.Get(15), 0x10Fu);
}

}  // namespace
