/*
 * Tests the emulated memory map that the MemoryTest fixture builds: the page-to-bank table filled
 * by Build and Rebuild, and the DRAM, SRAM, dummy, ROM, mapped and register banks reached through
 * EmMemRead and EmMemWrite. They also cover the debugger's read and write watches, storage write
 * protection with full-access scopes, and the string, block and host-tool copy helpers. Each test
 * sets fRoot fields before Build, then checks EmMemGetBank per address or reads values back.
 * TakeVectors collects the exception vectors the accesses raised. Tests change globals such as
 * gStorageWriteProtect, gFullAccessDepth and gDebugger directly and restore them where a later
 * check in the same test depends on it.
 */
#include <cstring>
#include <string>

#include "MemoryTestSupport.h"
#include "emulator/Debugger.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmBankDRAM.h"
#include "emulator/hardware/EmBankDummy.h"
#include "emulator/hardware/EmBankMapped.h"
#include "emulator/hardware/EmBankROM.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmBankSRAM.h"
#include "m68k/M68kState.h"

namespace {

// The 68000 exception vector numbers for a bus error and an address error, as TakeVectors reports
// them.
constexpr int32_t kBusError = 2;
constexpr int32_t kAddressError = 3;
using Vectors = std::vector<int32_t>;

// ---------------------------------------------------------------------------------------------
// Bank table

TEST_F(MemoryTest, RebuildFillsPagesInOrder) {
    // Pages are 64 KiB (the bank index is addr >> 16), so a dynamic size of 0xF8000 rounds up:
    // page 0x0F, starting at 0xF0000, is still dynamic and page 0x10 is the first storage page.
    fRoot->fDynamicRamSize = 0xF8000;
    // A second block inside the ROM window loses its pages to the ROM, which comes later.
    EmBankRegs::AddBlock(std::make_unique<FakeWordBlock>(0x10D00000, 0x100));
    // A 0x20000-byte block claims exactly two pages, 0x1F00 and 0x1F01, so 0x1F01FFFF is in the
    // register bank and 0x1F020000 falls back to the dummy bank.
    EmBankRegs::AddBlock(std::make_unique<FakeWordBlock>(0x1F000000, 0x20000));
    Build();

    // Each case names the bank expected at one address; most come in pairs that probe the first
    // and last byte of a region, and the last one hits the processor block at the top of the
    // address space.
    struct Case {
        emuptr address;
        EmMemoryBank* bank;
    } cases[] = {
        {0x00000000, &EmBankDRAM::gBank},   {0x000F0000, &EmBankDRAM::gBank},
        {0x00100000, &EmBankSRAM::gBank},   {0x007FFFFF, &EmBankSRAM::gBank},
        {0x00800000, &EmBankDummy::gBank},  {0x10C00000, &EmBankROM::gBank},
        {0x10D00000, &EmBankROM::gBank},    {0x10FFFFFF, &EmBankROM::gBank},
        {0x11000000, &EmBankDummy::gBank},  {0x12FFFFFF, &EmBankDummy::gBank},
        {0x13000000, &EmBankMapped::gBank}, {0x17FFFFFF, &EmBankMapped::gBank},
        {0x18000000, &EmBankDummy::gBank},  {0x1F000000, &EmBankRegs::gBank},
        {0x1F01FFFF, &EmBankRegs::gBank},   {0x1F020000, &EmBankDummy::gBank},
        {0xFFFEFFFF, &EmBankDummy::gBank},  {0xFFFFFFFE, &EmBankRegs::gBank},
    };
    // std::hex makes a failure print the offending address in hex.
    for (const Case& c : cases) EXPECT_EQ(EmMemGetBank(c.address), c.bank) << std::hex << c.address;
    // A dynamic size below the RAM size is kept as given, not rounded to the page.
    EXPECT_EQ(gRAM.dynamicSize, 0xF8000u);
}

TEST_F(MemoryTest, DynamicRamIsClampedAndRomBaseFollowsTheChipSelect) {
    fRoot->fDynamicRamSize = 0x4000000;
    fRoot->fRomBaseAddress = 0x10000000;
    fRoot->fRomWindowSize = 0x200000;
    Build();
    // The requested dynamic size is larger than the 8 MiB RAM, so it is clamped to 0x800000 and
    // page 0x7F becomes dynamic.
    EXPECT_EQ(gRAM.dynamicSize, 0x800000u);
    EXPECT_EQ(EmMemGetBank(0x7F0000), &EmBankDRAM::gBank);
    EXPECT_EQ(gROM.baseAddress, 0x10000000u);
    // A 0x200000 window from 0x10000000 ends at 0x101FFFFF, so the next page is unclaimed.
    EXPECT_EQ(EmMemGetBank(0x101F0000), &EmBankROM::gBank);
    EXPECT_EQ(EmMemGetBank(0x10200000), &EmBankDummy::gBank);

    // An unprogrammed chip select leaves the base where it was.
    fRoot->fRomChipSelectEnabled = false;
    fRoot->fRomBaseAddress = 0x20000000;
    // Rebuild keeps the base from the previous build, so page 0x2000 stays with the dummy bank.
    Rebuild();
    EXPECT_EQ(gROM.baseAddress, 0x10000000u);
    EXPECT_EQ(EmMemGetBank(0x20000000), &EmBankDummy::gBank);
}

TEST_F(MemoryTest, RegisterBlocksRebuildTheirHandlerTablesOnEveryRebuild) {
    Build();
    // Counting before Rebuild shows that each rebuild calls the block's table build exactly once
    // more.
    int builds = fProcessorBlock->fBuilds;
    Rebuild();
    EXPECT_EQ(fProcessorBlock->fBuilds, builds + 1);
}

TEST_F(MemoryTest, DisabledRamBanksReadZeroAndIgnoreWritesButKeepTheirStore) {
    fRoot->fRamBanksEnabled = false;
    fRoot->fDynamicRamSize = 0x10000;
    Build();
    // With RAM banks disabled, both RAM parts map to their null banks instead of the live ones.
    EXPECT_EQ(EmMemGetBank(0x100), &EmBankDRAM::gNullBank);
    EXPECT_EQ(EmMemGetBank(0x20000), &EmBankSRAM::gNullBank);
    fRAM[0x20001] = 0x77;  // offset 0x20000 in host order
    for (emuptr a : {emuptr(0x100), emuptr(0x20000)}) {
        // Writes of any width are dropped and every read width returns zero.
        EmMemWriteLong(a, 0x12345678);
        EXPECT_EQ(EmMemReadLong(a), 0u);
        EXPECT_EQ(EmMemReadByte(a), 0u);
    }
    // The dynamic store is untouched, so the write never reached it.
    EXPECT_EQ(fRAM[0x101], 0);
    // The null bank still hands out host pointers into the store, so the byte placed earlier is
    // still visible.
    EXPECT_EQ(*EmMemGetBank(0x20000)->hostAddress(0x20001), 0x77);
    // Storage is write-protected by default after Build, yet the null bank raises no bus error.
    EXPECT_TRUE(TakeVectors().empty());
}

TEST_F(MemoryTest, TheM515MirrorsItsRamInTheSecond16MiB) {
    // A 16 MiB RAM at 0 on device 19: pages 0x0100 to 0x01FF repeat the RAM, and page 0x0200 is
    // unclaimed.
    Build(0x1000000, 0, 19);
    EXPECT_EQ(EmMemGetBank(0x1FF0000), &EmBankSRAM::gBank);
    EXPECT_EQ(EmMemGetBank(0x2000000), &EmBankDummy::gBank);
    // Each write is checked through the other copy, in both directions.
    EmMemWriteLong(0x123456, 0xCAFEBABE);
    EXPECT_EQ(EmMemReadLong(0x1000000 + 0x123456), 0xCAFEBABEu);
    EmMemWriteByte(0x1000000 + 0x10, 0x42);
    EXPECT_EQ(EmMemReadByte(0x10), 0x42u);
}

TEST_F(MemoryTest, OtherDevicesDoNotMirror) {
    // With device 20 and the same RAM, the second 16 MiB stays unclaimed.
    Build(0x1000000, 0, 20);
    EXPECT_EQ(EmMemGetBank(0x1000000), &EmBankDummy::gBank);
}

TEST_F(MemoryTest, WordReadAtTheTopOfTheAddressSpaceReachesTheProcessorBlock) {
    Build();
    // The last two bytes of the address space belong to the processor block; the word neither
    // wraps nor faults.
    EmMemWriteWord(0xFFFFFFFE, 0xBEEF);
    EXPECT_EQ(EmMemReadWord(0xFFFFFFFE), 0xBEEFu);
    EXPECT_TRUE(TakeVectors().empty());
}

TEST_F(MemoryTest, MetaAddressOfRamAndTheFatalLookupElsewhere) {
    Build();
    // The meta memory parallels the RAM byte for byte.
    EXPECT_EQ(EmMemGetMetaAddress(0x1234), gRAM_MetaMemory + 0x1234);
    // 0x00900000 lies past the 8 MiB RAM on an unclaimed page whose bank has no meta translation,
    // so the assertion ends the death-test child with code 1; the regex matches the assertion text
    // with its punctuation escaped.
    EXPECT_EXIT(EmMemGetMetaAddress(0x00900000), ::testing::ExitedWithCode(1),
                "ASSERTION FAILED: \\(\\*\\(gEmMemBanks\\[\\(\\(\\(emuptr\\)\\(addr\\)\\) >> 16\\)\\]\\)\\)"
                "\\.xlatemetaaddr in emulator/hardware/EmMemory:");
}

// ---------------------------------------------------------------------------------------------
// Watch tests

TEST_F(MemoryTest, WatchTestsRecordTheHitAndLetTheAccessRun) {
    Build();
    // A watch fires when the watched byte lies inside the access's size bytes: 0x1003 is in the
    // long read at 0x1000, 0x1004 is one past it, and a byte write at 0x2000 misses 0x2001.
    struct Case {
        bool write;
        uint32_t size;
        emuptr watched;
        emuptr access;
        uint32_t reason;  // kBreakNone when nothing may fire
    } cases[] = {
        {false, 2, 0x1001, 0x1000, kBreakReadWatch},  {false, 4, 0x1003, 0x1000, kBreakReadWatch},
        {false, 4, 0x1004, 0x1000, kBreakNone},       {false, 1, 0x1000, 0x1000, kBreakReadWatch},
        {true, 4, 0x2003, 0x2000, kBreakWriteWatch},  {true, 2, 0x2001, 0x2000, kBreakWriteWatch},
        {true, 1, 0x2001, 0x2000, kBreakNone},        {false, 2, 0x3000, 0x3000, kBreakReadWatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.access << " size " << c.size);
        // Clearing between cases keeps a previous watch or break reason from leaking into the next
        // case.
        gDebugger.Clear();
        gDebugger.fActive = true;
        (c.write ? gDebugger.fWriteWatch : gDebugger.fReadWatch).Insert(c.watched);
        // This pc is what the debugger records as fLastStopPC.
        regs.pc = 0x10C04560;
        if (c.write) {
            if (c.size == 4) EmMemWriteLong(c.access, 0x11223344);
            if (c.size == 2) EmMemWriteWord(c.access, 0x5566);
            if (c.size == 1) EmMemWriteByte(c.access, 0x77);
        } else {
            if (c.size == 4) EmMemReadLong(c.access);
            if (c.size == 2) EmMemReadWord(c.access);
            if (c.size == 1) EmMemReadByte(c.access);
        }
        EXPECT_EQ(gDebugger.fBreakReason, c.reason);
        if (c.reason != kBreakNone) {
            EXPECT_EQ(gDebugger.fWatchAddress, c.watched);
            EXPECT_EQ(gDebugger.fLastStopPC, 0x10C04560u);
        }
    }
    // The watched writes still happened.
    gDebugger.fActive = false;
    // The long writes 11 22 33 44 at 0x2000, the word overwrites the first two bytes with 55 66,
    // and the byte overwrites the first with 77, giving 0x77663344.
    EXPECT_EQ(EmMemReadLong(0x2000), 0x77663344u);
}

TEST_F(MemoryTest, WatchTestsSleepWithoutADebuggerOrDuringHostAccess) {
    Build();
    // fActive is still false, so the watch is ignored.
    gDebugger.fReadWatch.Insert(0x1000);
    EmMemReadByte(0x1000);
    EXPECT_EQ(gDebugger.fBreakReason, kBreakNone);

    gDebugger.fActive = true;
    {
        // While the scope lives, guest accesses are marked as host accesses and skip the watches.
        DebuggerHostAccessScope host;
        EmMemReadByte(0x1000);
    }
    EXPECT_EQ(gDebugger.fBreakReason, kBreakNone);
    // The host accessor skips the watches as well, even with the debugger active.
    EmMemHostReadByte(0x1000);
    EXPECT_EQ(gDebugger.fBreakReason, kBreakNone);
}

TEST_F(MemoryTest, BlockAndStringCopiesWatchEveryByte) {
    Build();
    gDebugger.fActive = true;
    gDebugger.fReadWatch.Insert(0x1005);
    char buffer[16];
    // The 8-byte copy covers 0x1000 to 0x1007, and the watch reports the exact byte 0x1005, not
    // the start of the block.
    EmMemReadBlock(buffer, 0x1000, 8);
    EXPECT_EQ(gDebugger.fBreakReason, kBreakReadWatch);
    EXPECT_EQ(gDebugger.fWatchAddress, 0x1005u);
}

// ---------------------------------------------------------------------------------------------
// RAM banks

TEST_F(MemoryTest, StorageWritesAboveTheDynamicLimitRaiseABusErrorAndAreStored) {
    fRoot->fDynamicRamSize = 0xF8000;
    Build();
    // Build leaves storage protection on.
    ASSERT_TRUE(gStorageWriteProtect);
    EmMemWriteLong(0xF8000, 0x11111111);  // the limit itself is dynamic RAM
    EXPECT_EQ(TakeVectors(), Vectors{});
    // The long at 0xF8002 lies wholly above the limit: one bus error, and the value is still
    // stored, as the read at 0xF8002 shows.
    EmMemWriteLong(0xF8002, 0x22222222);
    EXPECT_EQ(TakeVectors(), Vectors{kBusError});
    EmMemWriteWord(0x400000, 0x3333);
    EmMemWriteByte(0x400003, 0x44);
    // Each protected access raises its own bus error, whatever its width.
    EXPECT_EQ(TakeVectors(), (Vectors{kBusError, kBusError}));
    EXPECT_EQ(EmMemReadWord(0xF8000), 0x1111u);
    EXPECT_EQ(EmMemReadLong(0xF8002), 0x22222222u);
    // The word gives 33 33 at 0x400000, 0x400002 stays zero and the byte puts 44 at 0x400003,
    // giving 0x33330044.
    EXPECT_EQ(EmMemReadLong(0x400000), 0x33330044u);

    // With protection off, the same storage takes writes without a fault.
    gStorageWriteProtect = false;
    EmMemWriteLong(0x400000, 0);
    EXPECT_EQ(TakeVectors(), Vectors{});
}

TEST_F(MemoryTest, OddWordAndLongAccessesRaiseAnAddressErrorThenUseTheEvenAddress) {
    fRoot->fDynamicRamSize = 0x10000;
    Build();
    gStorageWriteProtect = false;
    // 0x1001 is in the dynamic part (size 0x10000) and 0x20001 in storage, so both RAM banks are
    // checked.
    for (emuptr a : {emuptr(0x1001), emuptr(0x20001)}) {
        SCOPED_TRACE(testing::Message() << std::hex << a);
        // An odd word write raises one address error and then writes at the even address a - 1.
        EmMemWriteWord(a, 0xABCD);
        EXPECT_EQ(TakeVectors(), Vectors{kAddressError});
        EXPECT_EQ(EmMemReadWord(a - 1), 0xABCDu);
        // An odd read also faults once and returns the word at a - 1.
        EXPECT_EQ(EmMemReadWord(a), 0xABCDu);
        EXPECT_EQ(TakeVectors(), Vectors{kAddressError});
        EmMemWriteLong(a, 0x01020304);
        EXPECT_EQ(EmMemReadLong(a), 0x01020304u);
        // One address error for the write and one for the read.
        EXPECT_EQ(TakeVectors(), (Vectors{kAddressError, kAddressError}));
        // The long went to a - 1, so the byte at a is its second byte, 0x02.
        EXPECT_EQ(EmMemReadByte(a), 0x02u);  // bytes have no alignment
        EXPECT_TRUE(TakeVectors().empty());
    }
}

TEST_F(MemoryTest, RamHoldsBigEndianValuesAsHostOrderWords) {
    Build();
    gStorageWriteProtect = false;
    EmMemWriteLong(0x100, 0x11223344);
    uint16_t word;
    // The store keeps each 16-bit word in host order, so copying two bytes out gives the guest
    // word 0x1122.
    std::memcpy(&word, fRAM.get() + 0x100, 2);
    EXPECT_EQ(word, 0x1122);
    // Guest byte n sits at host index n ^ 1 here; 0x101, holding 0x22, is at host index 0x100.
    EXPECT_EQ(fRAM[0x101 ^ 1], 0x22);
    EXPECT_EQ(EmMemReadByte(0x103), 0x44u);
}

TEST_F(MemoryTest, LongAccessesAtTheLastRamWordStayInsideTheStore) {
    // The dynamic part covering the whole RAM sends the access through the dynamic bank too.
    for (uint32_t dynamic : {0u, 0x800000u}) {
        SCOPED_TRACE(dynamic);
        fRoot->fDynamicRamSize = dynamic;
        // Each pass rebuilds from scratch; the Dispose calls at the end of the loop let the next
        // Build start without the previous pass's blocks.
        Build();
        gStorageWriteProtect = false;
        EmMemWriteWord(0, 0x0F0F);
        // The long at the last RAM word puts AABB at 0x7FFFFE and wraps CCDD to address 0,
        // overwriting the 0x0F0F written first.
        EmMemWriteLong(0x7FFFFE, 0xAABBCCDD);
        // The second word wraps to the start of the RAM.
        EXPECT_EQ(EmMemReadWord(0x7FFFFE), 0xAABBu);
        EXPECT_EQ(EmMemReadWord(0), 0xCCDDu);
        EXPECT_EQ(EmMemReadLong(0x7FFFFE), 0xAABBCCDDu);
        EmBankRegs::Dispose();
        EmBankSRAM::Dispose();
    }
}

TEST_F(MemoryTest, ScreenWritesWidenTheDirtyRange) {
    // Through the storage RAM bank, then through the dynamic RAM bank's inline path.
    for (uint32_t dynamic : {0u, 0x800000u}) {
        SCOPED_TRACE(dynamic);
        fRoot->fDynamicRamSize = dynamic;
        Build();
        gStorageWriteProtect = false;
        gSystemState.screenDirtyMode = kScreenDirtyNone;
        const emuptr a = 0x3000;
        // Marks 0x100 bytes from 0x3000 as screen memory in the meta memory.
        for (emuptr i = 0; i < 0x100; ++i) gRAM_MetaMemory[a + i] |= kMetaScreen;

        EmMemWriteByte(a, 1);
        // The first screen write switches from none to range mode with both bounds at the byte
        // written.
        EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyRange);
        EXPECT_EQ(gSystemState.screenDirtyLow, a);
        EXPECT_EQ(gSystemState.screenDirtyHigh, a);
        EmMemWriteWord(a + 10, 2);
        EXPECT_EQ(gSystemState.screenDirtyLow, a);
        // The word at a + 10 raises the high bound to a + 12.
        EXPECT_EQ(gSystemState.screenDirtyHigh, a + 12);
        EmMemWriteLong(a - 2, 3);  // touches screen bytes a and a + 1 only
        // The low bound moves to the start of the access, a - 2, not to the first screen byte it
        // touched.
        EXPECT_EQ(gSystemState.screenDirtyLow, a - 2);
        EmMemWriteLong(a - 8, 4);  // touches none
        EmMemWriteWord(a - 4, 4);
        EmMemWriteByte(a - 1, 4);
        // The writes below a touch no screen bytes, so the low bound stays at a - 2.
        EXPECT_EQ(gSystemState.screenDirtyLow, a - 2);
        // The long at a - 8 put 00 00 00 04 at a - 8 to a - 5, the word put 00 04 at a - 4, the
        // long at a - 2 left a zero there, and the byte put 04 at a - 1, giving 0x00040004; a and
        // a + 1 still hold 00 03 from that long.
        EXPECT_EQ(EmMemReadLong(a - 4), 0x00040004u);
        EXPECT_EQ(EmMemReadWord(a), 0x0003u);

        // In all-dirty mode a screen write leaves the mode and both bounds alone.
        gSystemState.screenDirtyMode = kScreenDirtyAll;
        gSystemState.screenDirtyLow = gSystemState.screenDirtyHigh = 0;
        EmMemWriteByte(a + 0x50, 5);
        EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyAll);
        EXPECT_EQ(gSystemState.screenDirtyHigh, 0u);
        EmBankRegs::Dispose();
        EmBankSRAM::Dispose();
    }
}

// ---------------------------------------------------------------------------------------------
// Dummy bank and full access

TEST_F(MemoryTest, DummyBankAnswers) {
    Build();
    // Each case gives the value every read width must return and whether each access raises a bus
    // error.
    struct Case {
        emuptr address;
        int32_t depth;
        bool hostAccess;
        uint32_t value;
        bool busError;
    } cases[] = {
        {0x800000, 0, false, 0, false},          // the first address past the RAM
        {0x800004, 0, false, 0xFFFFFFFF, true},  //
        {0x20000000, 0, false, 0xFFFFFFFF, true},
        {0x20000000, 1, false, 0xFFFFFFFF, false},
        {0x20000000, 0, true, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " depth " << c.depth);
        // A full-access depth or a host access makes the dummy bank answer all ones without a
        // fault.
        gFullAccessDepth = c.depth;
        gDebugger.fHostAccess = c.hostAccess;
        EXPECT_EQ(EmMemReadLong(c.address), c.value);
        EXPECT_EQ(EmMemReadWord(c.address), c.value);
        EXPECT_EQ(EmMemReadByte(c.address), c.value);
        EmMemWriteLong(c.address, 0);
        // Three reads and one write: four bus errors when faulting, none otherwise.
        EXPECT_EQ(TakeVectors(), c.busError ? Vectors(4, kBusError) : Vectors{});
    }
    gFullAccessDepth = 0;
    gDebugger.fHostAccess = false;
    // The dummy bank gives no host pointer.
    EXPECT_EQ(EmMemGetBank(0x20000000)->hostAddress(0x20000000), nullptr);
}

TEST_F(MemoryTest, OnAnMC68328TheRamStartsHighAndItsDynamicPagesShowItAtZero) {
    fRoot->fDynamicRamSize = 0x8000;
    // A 1 MiB RAM at 0x10000000 on device 1; its 0x8000-byte dynamic part also appears at address
    // 0.
    Build(0x100000, 0x10000000, 1);
    EXPECT_EQ(EmMemGetBank(0x10000000), &EmBankSRAM::gBank);
    EXPECT_EQ(EmMemGetBank(0x00000000), &EmBankDRAM::gBank);
    EXPECT_EQ(EmMemReadLong(0x10100000), 0u);  // the first address past the RAM
    EXPECT_TRUE(TakeVectors().empty());
    // A storage write through the high address still faults but is stored, and address 0x10 sees
    // it because both map the same store.
    EmMemWriteLong(0x10000010, 0x12345678);
    EXPECT_EQ(TakeVectors(), Vectors{kBusError});
    EXPECT_EQ(EmMemReadLong(0x10), 0x12345678u);
    EmMemWriteWord(0x20, 0xABCD);  // dynamic: no protection
    EXPECT_EQ(EmMemReadWord(0x10000020), 0xABCDu);
    EXPECT_TRUE(TakeVectors().empty());
}

TEST_F(MemoryTest, NestedFullAccessScopesLiftProtectionUntilTheOuterCloses) {
    Build();
    ASSERT_TRUE(gStorageWriteProtect);
    {
        FullAccessScope outer;
        // Opening a scope lifts storage protection at once.
        EXPECT_FALSE(gStorageWriteProtect);
        {
            FullAccessScope inner;
            // Scopes nest by counting gFullAccessDepth.
            EXPECT_EQ(gFullAccessDepth, 2);
        }
        // Closing the inner scope only lowers the depth; protection stays lifted.
        EXPECT_FALSE(gStorageWriteProtect);
        EXPECT_EQ(gFullAccessDepth, 1);
        EmMemWriteLong(0x400000, 0x12345678);  // protected storage, written without a fault
        EmMemWriteLong(0x20000000, 0);         // unclaimed page, nothing raised
        EXPECT_TRUE(TakeVectors().empty());
    }
    // Only the outer close restores protection, and the write made inside it remains.
    EXPECT_TRUE(gStorageWriteProtect);
    EXPECT_EQ(gFullAccessDepth, 0);
    EXPECT_EQ(EmMemReadLong(0x400000), 0x12345678u);
}

// ---------------------------------------------------------------------------------------------
// Copies and strings

TEST_F(MemoryTest, StringCopiesStopAtTheTerminatorOrTheLimit) {
    Build();
    gStorageWriteProtect = false;
    EmMemWriteString(0x5000, "Palm");
    // The string writer also stores the terminator, so the length at 0x5004 is zero.
    EXPECT_EQ(EmMemStringLength(0x5000, 100), 4u);
    EXPECT_EQ(EmMemStringLength(0x5004, 100), 0u);

    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    // An empty string copies only its terminator and still counts as fitting.
    EXPECT_TRUE(EmMemReadString(buffer, 0x5004, sizeof buffer));
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 'x');  // exactly one byte copied

    EXPECT_TRUE(EmMemReadString(buffer, 0x5000, 5));  // fits with its terminator
    EXPECT_STREQ(buffer, "Palm");
    // With room for 4 bytes, three characters and a terminator are copied and false is returned; a
    // size of 0 also gives false.
    EXPECT_FALSE(EmMemReadString(buffer, 0x5000, 4));  // cut and terminated
    EXPECT_STREQ(buffer, "Pal");
    EXPECT_FALSE(EmMemReadString(buffer, 0x5000, 0));
}

TEST_F(MemoryTest, AnUnterminatedGuestStringNeverOverrunsTheHostBuffer) {
    Build();
    gStorageWriteProtect = false;
    std::string text(4096, 'A');
    EmMemWriteBlock(0x6000, text.data(), text.size());
    // The 4096 'A's end at 0x6FFF, and the 'B' at 0x7000 keeps a zero from following them.
    EmMemWriteByte(0x7000, 'B');  // no terminator anywhere near
    EXPECT_EQ(EmMemStringLength(0x6000, 4096), 4096u);
    // The length stops at the limit given, not at a terminator.
    EXPECT_EQ(EmMemStringLength(0x6000, 100), 100u);
    auto buffer = std::make_unique<char[]>(256);  // exact size: the sanitizer sees any overrun
    EXPECT_FALSE(EmMemReadString(buffer.get(), 0x6000, 256));
    // The copy fills 255 characters plus a terminator and reports the cut with false.
    EXPECT_EQ(std::strlen(buffer.get()), 255u);
    EXPECT_FALSE(EmMemHostReadString(buffer.get(), 0x6000, 256));
    // The host variants give the same answers.
    EXPECT_EQ(EmMemHostStringLength(0x6000, 4096), 4096u);
}

TEST_F(MemoryTest, BlockCopiesRoundTrip) {
    Build();
    gStorageWriteProtect = false;
    const uint8_t data[] = {1, 2, 3, 4, 5, 6, 7};
    // An odd start checks that block copies have no alignment rule.
    EmMemWriteBlock(0x8001, data, sizeof data);
    uint8_t back[sizeof data] = {};
    EmMemReadBlock(back, 0x8001, sizeof back);
    EXPECT_EQ(std::memcmp(data, back, sizeof data), 0);
    // The long at 0x8002 reads the second through fifth bytes written.
    EXPECT_EQ(EmMemReadLong(0x8002), 0x02030405u);
    EXPECT_TRUE(TakeVectors().empty());
}

// ---------------------------------------------------------------------------------------------
// Host-tool accessors

TEST_F(MemoryTest, HostAccessorsNeverFaultTheGuest) {
    Build();
    ASSERT_TRUE(gStorageWriteProtect);
    // The host write goes to an odd, protected address without any fault, and the values below
    // read back bytes 11 22 33 44 from 0x400001 onward.
    EmMemHostWriteLong(0x400001, 0x11223344);  // odd and protected
    EXPECT_EQ(EmMemHostReadLong(0x400001), 0x11223344u);
    EXPECT_EQ(EmMemHostReadWord(0x400003), 0x3344u);
    EXPECT_EQ(EmMemHostReadByte(0x400002), 0x22u);
    EXPECT_EQ(EmMemHostReadLong(0x20000000), 0xFFFFFFFFu);  // unclaimed page
    EmMemHostWriteWord(0x20000000, 0);
    // A register with no handler reads all ones.
    EXPECT_EQ(EmMemHostReadWord(0xFFFFF400), 0xFFFFu);  // a register without a handler
    EmMemHostWriteWord(0, 0xABCD);
    // The high word comes from 0xFFFFFFFE, and the low word wraps to address 0, where 0xABCD was
    // just written.
    EXPECT_EQ(EmMemHostReadLong(0xFFFFFFFE), 0x0000ABCDu);  // runs past the block and wraps
    EmMemHostWriteLong(0xFFFFF100, 0xCAFEF00D);
    // The processor block keeps the long written to it.
    EXPECT_EQ(EmMemHostReadLong(0xFFFFF100), 0xCAFEF00Du);

    EmBankMapped::Clear();
    uint8_t host[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    auto block = EmBankMapped::MapHostBlock(host, 4);
    ASSERT_TRUE(block);
    // Reading from the second byte of the 4-byte host block gives its last three bytes, followed
    // by 0xFF for the byte past the block.
    EXPECT_EQ(EmMemHostReadLong(block->address + 1), 0xADBEEFFFu);

    EXPECT_TRUE(TakeVectors().empty());
    EXPECT_TRUE(gStorageWriteProtect);
    EXPECT_EQ(gFullAccessDepth, 0);
    // The host accessors leave protection, the full-access depth and the host-access flag as they
    // found them.
    EXPECT_FALSE(gDebugger.fHostAccess);
}

TEST_F(MemoryTest, HostAccessorsAnswerAllOnesBeforeTheTableExists) {
    // With the bank table emptied, host reads give all ones and host writes are dropped, and
    // neither faults.
    ClearBankTable();
    EXPECT_EQ(EmMemHostReadLong(0x1000), 0xFFFFFFFFu);
    EmMemHostWriteByte(0x1000, 1);
    EXPECT_TRUE(TakeVectors().empty());
}

}  // namespace
