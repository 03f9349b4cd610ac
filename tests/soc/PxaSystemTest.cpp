// The PXA RTC, clock and power managers with CP14 and CP7, and the memory controller.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "PxaTestSupport.h"
#include "soc/HostTime.h"
#include "soc/PxaMemCtrlr.h"
#include "soc/PxaPwrClk.h"
#include "soc/PxaRtc.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// RCNR is the seconds counter, RTAR the alarm, RTSR the status and RTTR the trim. In RTSR the
// tests use bit 0 as the latched alarm, bit 1 as the write-one-to-clear Hz event, bit 2 as ALE and
// bit 3 as HZE.
constexpr uint32_t kRcnr = kPxaRtcBase, kRtar = kPxaRtcBase + 4, kRtsr = kPxaRtcBase + 8, kRttr = kPxaRtcBase + 12;

// A bare SoC with only the RTC mapped. The RTC is initialised before its region is added, so no
// bus access can reach an uninitialised state. Its alarm and Hz lines land in soc.ic, where Line
// reads them.
struct RtcRig {
    PxaTestSoc soc;
    pxaRtcState rtc;
    RtcRig() {
        pxaRtcInit(&rtc, &soc.ic);
        memBusAddRegion(soc.bus, kPxaRtcBase, kPxaRtcSize, pxaRtcPrvMemAccessF, &rtc);
    }
};

// The counter follows host time (see the lastSample check in Chunks), so this test really sleeps.
// Each sleep of just over a second must make pxaRtcTick report 1.
TEST(PxaRtcTest, AlarmWithinTwoTicks) {
    RtcRig rig;
    rig.soc.Write(kRtsr, 4);  // ALE
    rig.soc.Write(kRtar, rig.soc.Read(kRcnr) + 2);
    EXPECT_FALSE(rig.soc.Line(kPxaLineRtcAlarm));
    // At most two ticks, and the loop stops early if the alarm line is already up. An alarm two
    // seconds ahead therefore fires within the loop.
    for (int tick = 0; tick < 2 && !rig.soc.Line(kPxaLineRtcAlarm); ++tick) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1050));
        EXPECT_EQ(pxaRtcTick(&rig.rtc), 1u);
    }
    EXPECT_TRUE(rig.soc.Line(kPxaLineRtcAlarm));
    // Bit 0 of RTSR latches the alarm event.
    EXPECT_EQ(rig.soc.Read(kRtsr) & 1, 1u);
    // Writing 1 to bit 0 clears the latched alarm and drops the line, while the 4 keeps ALE set.
    rig.soc.Write(kRtsr, 1 | 4);  // bits 2-7 are stored as written
    EXPECT_FALSE(rig.soc.Line(kPxaLineRtcAlarm));
    // Only ALE is left after the clear.
    EXPECT_EQ(rig.soc.Read(kRtsr), 4u);
}

TEST(PxaRtcTest, AlarmChecksAndTheTick) {
    RtcRig rig;
    rig.soc.Write(kRtsr, 4 | 8);  // ALE, HZE
    // An alarm already behind the clock never fires; one at the current second fires on the write.
    rig.soc.Write(kRtar, rig.soc.Read(kRcnr) - 5);
    pxaRtcTick(&rig.rtc);
    EXPECT_FALSE(rig.soc.Line(kPxaLineRtcAlarm));
    // Bit 1 clears any Hz event from the tick above, so the Hz line starts low for the checks
    // below.
    rig.soc.Write(kRtsr, 2 | 4 | 8);
    rig.soc.Write(kRtar, rig.soc.Read(kRcnr));
    EXPECT_TRUE(rig.soc.Line(kPxaLineRtcAlarm));
    EXPECT_FALSE(rig.soc.Line(kPxaLineRtcHz));
    // With HZE set, a tick raises the Hz line.
    pxaRtcTick(&rig.rtc);
    EXPECT_TRUE(rig.soc.Line(kPxaLineRtcHz));
    // Only the Hz event is cleared. The alarm line stays up because bit 0 is not written.
    rig.soc.Write(kRtsr, 2 | 4 | 8);
    EXPECT_FALSE(rig.soc.Line(kPxaLineRtcHz));
    EXPECT_TRUE(rig.soc.Line(kPxaLineRtcAlarm));
    // The counter cannot be set; the trim sticks once locked.
    uint32_t now = rig.soc.Read(kRcnr);
    // The write to the counter is ignored. EXPECT_GE allows for a second passing between the two
    // reads.
    rig.soc.Write(kRcnr, 5);
    EXPECT_GE(rig.soc.Read(kRcnr), now);
    // The trim resets to 0x7FFF.
    EXPECT_EQ(rig.soc.Read(kRttr), 0x7FFFu);
    // Bit 31 locks the trim, so the next write of 0x5678 leaves 0x80001234 in place.
    rig.soc.Write(kRttr, 0x80001234);
    rig.soc.Write(kRttr, 0x5678);
    EXPECT_EQ(rig.soc.Read(kRttr), 0x80001234u);
    // The offset just past the four registers still reads successfully, as 0.
    EXPECT_EQ(rig.soc.Read(kPxaRtcBase + 0x10), 0u);
}

// The rig is given non-reset status, alarm and trim values so that the round trip compares
// meaningful words. The loader is called with version 1 through the lambda.
TEST(PxaRtcTest, Chunks) {
    RtcRig rig, fresh;
    rig.soc.Write(kRtsr, 0xC);
    rig.soc.Write(kRtar, 0xFFFFFFF0);
    rig.soc.Write(kRttr, 0x1234);
    ExpectChunkRoundTrip(rig.rtc, fresh.rtc, kChunkPxaRtc, kChunkPxaRtcVersion, kChunkPxaRtcWords, pxaRtcSave,
                         [](pxaRtcState& rtc, SavestateChunk* chunk) { pxaRtcLoad(rtc, chunk, 1); });
    // Version 0: two words ignored, no sampled time.
    ChunkOf old(kChunkPxaRtc, 0, {7, 7, 0x100, 0x200, 0x4});
    // A version 0 chunk holds five words. The first two are skipped, then come rtar (0x100), rttr
    // (0x200) and rtsr (4).
    pxaRtcLoad(fresh.rtc, old.chunk, 0);
    EXPECT_FALSE(old.chunk->Failed());
    EXPECT_EQ(fresh.rtc.rtar, 0x100u);
    EXPECT_EQ(fresh.rtc.rttr, 0x200u);
    EXPECT_EQ(fresh.rtc.rtsr, 0x4);
    // Version 0 carries no sample time, so the load takes lastSample from the host clock in
    // seconds since 1904. The 2 s tolerance covers a second boundary passing during the test.
    EXPECT_NEAR(double(fresh.rtc.lastSample), double(hostTimeSeconds1904()), 2.0);
}

// Variant 2 selects the PXA270 behaviour, matching the pxa270 column of the mask table. The clock
// manager and the power manager are mapped at separate bases but share one state.
struct PwrRig {
    PxaTestSoc soc;
    pxaPwrClkState pwr;
    explicit PwrRig(uint8_t variant = 0) : soc(variant) {
        pxaPwrClkInit(&pwr, soc.cpu, &soc, variant == 2);
        memBusAddRegion(soc.bus, kPxaClockMgrBase, kPxaClockMgrSize, pxaPwrClkPrvClockMgrMemAccessF, &pwr);
        memBusAddRegion(soc.bus, kPxaPowerMgrBase, kPxaPowerMgrSize, pxaPwrClkPrvPowerMgrMemAccessF, &pwr);
    }
    // Issues an MCR to CP14: the value goes through r2, with op1 0, CRm 0 and the given CRn and
    // op2. Returns whether the access was accepted.
    bool Mcr(uint8_t crn, uint32_t value, uint8_t op2 = 0) {
        soc.cpu->gpr[2] = value;
        return pxaPwrClkCp14Access(soc.cpu, &pwr, false, 0, 0, 2, crn, 0, op2);
    }
};

// Each register is written with all ones on a fresh rig and read back, so the value read is that
// register's write mask on each variant. For kFails, both the write and the read must fail.
TEST(PxaPwrClkTest, PowerManagerWriteMasks) {
    struct Case {
        uint32_t offset;
        uint32_t pxa255;  // what a write of all ones leaves; 0xDEAD0000 for a failing access
        uint32_t pxa270;
    };
    // The sentinel never appears as a real mask in the table.
    constexpr uint32_t kFails = 0xDEAD0000;
    const Case cases[] = {
        {0x00, 1, 0x3F},
        {0x08, 0xFFFFFFFF, 0xFFFFFFFF},
        {0x0C, 0xF000FFFF, 0xDF9FFE1B},
        {0x10, 0xFFFF, 0x0100FE1B},
        {0x14, 0xFFFF, 0x0100FE1B},
        {0x1C, 7, 0xDCD7},
        {0x20, 0xFFFFFFFF, 0xFFFFFFFF},
        {0x28, 0xFFFFFFFF, 0xFFFFFFFF},
        {0x2C, kFails, 0x1FFFFFF},
        {0x34, 2, 0xFFD00F0C},
        {0x38, kFails, 0xF0C},
        {0x3C, kFails, kFails},
        {0x40, kFails, 0x1F04FFF},
        {0x44, kFails, kFails},
        {0x4C, kFails, 0x2D},
        {0x50, kFails, 0xFFFFF},
        {0x58, kFails, kFails},
        {0x80, kFails, 0x1FFF},
        {0xFC, kFails, 0x1FFF},
        {0x100, kFails, kFails},
    };
    for (const Case& c : cases) {
        for (uint8_t variant : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "offset 0x" << std::hex << c.offset << " variant " << int(variant));
            // A new rig for every offset and variant, so that no earlier write leaks into a later
            // case.
            PwrRig rig(variant);
            uint32_t expected = variant == 2 ? c.pxa270 : c.pxa255;
            bool wrote = rig.soc.Write(kPxaPowerMgrBase + c.offset, 0xFFFFFFFF);
            uint32_t value;
            bool read = rig.soc.Read(kPxaPowerMgrBase + c.offset, value);
            // Write and read succeed or fail together for every offset.
            EXPECT_EQ(wrote, expected != kFails);
            EXPECT_EQ(read, expected != kFails);
            if (read) {
                EXPECT_EQ(value, expected);
            }
        }
    }
}

TEST(PxaPwrClkTest, WriteOneToClearAndClockManager) {
    PwrRig rig;
    // Offset 0x04 reads 0 even after a write of all ones.
    rig.soc.Write(kPxaPowerMgrBase + 0x04, 0xFFFFFFFF);
    EXPECT_EQ(rig.soc.Read(kPxaPowerMgrBase + 0x04), 0u);
    // Offset 0x30 reads 1 at reset, and writing 1 clears it.
    EXPECT_EQ(rig.soc.Read(kPxaPowerMgrBase + 0x30), 1u);
    rig.soc.Write(kPxaPowerMgrBase + 0x30, 1);
    EXPECT_EQ(rig.soc.Read(kPxaPowerMgrBase + 0x30), 0u);
    // The clock manager resets to 0x122 at the base and 0x179EF at +4.
    EXPECT_EQ(rig.soc.Read(kPxaClockMgrBase), 0x122u);
    EXPECT_EQ(rig.soc.Read(kPxaClockMgrBase + 4), 0x179EFu);
    rig.soc.Write(kPxaClockMgrBase, 0x161);
    rig.soc.Write(kPxaClockMgrBase + 8, 0);  // OSCC is read-only
    EXPECT_EQ(rig.soc.Read(kPxaClockMgrBase), 0x161u);
    EXPECT_EQ(rig.soc.Read(kPxaClockMgrBase + 8), 3u);
    EXPECT_EQ(rig.soc.Read(kPxaClockMgrBase + 0x0C), 0u);
    uint32_t value;
    CaptureStderr();
    // Only 4-byte accesses are handled. A 2-byte read fails and is logged with the address,
    // 0x41300000 here.
    EXPECT_FALSE(rig.soc.Read(kPxaClockMgrBase, value, 2));
    EXPECT_EQ(GetCapturedStderr(), "pxaPwrClkPrvClockMgrMemAccessF: Unexpected read of 2 bytes to 0x41300000\n");
}

TEST(PxaPwrClkTest, IdleThroughCp14) {
    PwrRig rig;
    // Refusing idle first shows that the request is counted even when EnterIdle says no.
    rig.soc.acceptIdle = false;
    EXPECT_TRUE(rig.Mcr(7, 1));
    EXPECT_EQ(rig.soc.idleRequests, 1u);
    EXPECT_EQ(rig.soc.idle, 0);
    rig.soc.acceptIdle = true;
    EXPECT_TRUE(rig.Mcr(7, 1));
    EXPECT_EQ(rig.soc.idle, 1);
    EXPECT_EQ(rig.soc.cpu->sleeping, 1);
    EXPECT_TRUE(rig.soc.cpu->stopFlags & kStopSleeping);
    // Once idle, the call returns at once without asking the SoC again, so the count stays at 2.
    EXPECT_TRUE(rig.Mcr(7, 1));  // already idle: returns at once
    EXPECT_EQ(rig.soc.idleRequests, 2u);
    EXPECT_TRUE(rig.Mcr(7, 1, 1));  // op2 non-zero does nothing
    EXPECT_EQ(rig.soc.idleRequests, 2u);
}

TEST(PxaPwrClkTest, SleepResetsTheCore) {
    PwrRig rig;
    ArmCpu* cpu = rig.soc.cpu;
    cpu->gpr[15] = 0xA0001000;
    cpuWriteCpsr(cpu, 0x10);  // user mode, interrupts on
    // Clears bit 0 of offset 0x30 first, so that the 4 read after sleep comes from the sleep
    // alone.
    rig.soc.Write(kPxaPowerMgrBase + 0x30, 1);
    EXPECT_TRUE(rig.Mcr(7, 3));
    EXPECT_EQ(rig.soc.Read(kPxaPowerMgrBase + 0x30), 4u);
    EXPECT_EQ(cpu->gpr[15], 0u);
    // 0xD3 is supervisor mode with IRQ and FIQ masked, the ARM reset state, and the PC is reset to
    // 0 along with it.
    EXPECT_EQ(cpuComposeCpsr(cpu) & 0xFF, 0xD3u);
    CaptureStderr();
    EXPECT_TRUE(rig.Mcr(7, 2));
    EXPECT_TRUE(rig.Mcr(6, 3));
    EXPECT_EQ(GetCapturedStderr(),
              "Someone tried to set processor power mode (cp14 reg7) to 0x00000002\n"
              "Set speed mode (CCCR + cp14 reg6) to 0x00000122 0x00000003\n");
    // The c6 write of 3 leaves turbo at 1, and it is logged together with the current CCCR of
    // 0x122.
    EXPECT_EQ(rig.pwr.turbo, 1);
}

TEST(PxaPwrClkTest, Cp14AndCp7Refusals) {
    PwrRig rig;
    ArmCpu* cpu = rig.soc.cpu;
    struct Case {
        bool two;
        uint8_t load, op1, crn, crm, op2;
        bool accepted;
    };
    const Case cases[] = {
        {false, 1, 0, 6, 0, 0, true},  {false, 1, 0, 10, 0, 0, true}, {false, 1, 0, 7, 0, 5, true},
        {false, 1, 0, 6, 0, 1, false}, {false, 1, 0, 4, 0, 0, false}, {false, 1, 1, 6, 0, 0, false},
        {false, 1, 0, 6, 1, 0, false}, {true, 1, 0, 6, 0, 0, false},  {false, 0, 0, 10, 0, 0, true},
        {false, 0, 0, 5, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "crn " << int(c.crn) << " load " << int(c.load));
        // r3 is preset to 0x55 so that an accepted read is seen clearing it to 0.
        cpu->gpr[3] = 0x55;
        EXPECT_EQ(pxaPwrClkCp14Access(cpu, &rig.pwr, c.two, c.load, c.op1, 3, c.crn, c.crm, c.op2), c.accepted);
        if (c.accepted && c.load) {
            // Every accepted CP14 read returns 0.
            EXPECT_EQ(cpu->gpr[3], 0u);
        }
    }
    cpu->gpr[3] = 0x55;
    // CP7 accepts only a read of c4, which returns 0. A write to c4 and any access to c5 are
    // refused.
    EXPECT_TRUE(pxaCp7Access(cpu, nullptr, false, 1, 0, 3, 4, 0, 0));
    EXPECT_EQ(cpu->gpr[3], 0u);
    EXPECT_FALSE(pxaCp7Access(cpu, nullptr, false, 0, 0, 3, 4, 0, 0));
    EXPECT_FALSE(pxaCp7Access(cpu, nullptr, false, 1, 0, 3, 5, 0, 0));
}

TEST(PxaPwrClkTest, Chunk) {
    // CCCR, two power-manager registers and turbo are changed so that the saved words differ from
    // reset.
    PwrRig rig, fresh;
    rig.soc.Write(kPxaClockMgrBase, 0x161);
    rig.soc.Write(kPxaPowerMgrBase + 0x08, 0xCAFE);
    rig.soc.Write(kPxaPowerMgrBase + 0x24, 0xBEEF);
    rig.Mcr(6, 1);
    ExpectChunkRoundTrip(rig.pwr, fresh.pwr, kChunkPxaPwrClk, 0, kChunkPxaPwrClkWords, pxaPwrClkSave, pxaPwrClkLoad);
    EXPECT_EQ(fresh.pwr.turbo, 1);
    // The word at 0x24 comes back through the bus after load, not only through the state struct.
    EXPECT_EQ(fresh.soc.Read(kPxaPowerMgrBase + 0x24), 0xBEEFu);
}

struct MemRig {
    PxaTestSoc soc;
    pxaMemCtrlrState memc;
    // As in PwrRig, variant 2 selects PXA270 behaviour for both the SoC and the controller.
    explicit MemRig(uint8_t variant = 0) : soc(variant) {
        pxaMemCtrlrInit(&memc, variant == 2);
        memBusAddRegion(soc.bus, kPxaMemCtrlrBase, kPxaMemCtrlrSize, pxaMemCtrlrPrvClockMgrMemAccessF, &memc);
    }
};

TEST(PxaMemCtrlrTest, RegistersAndTheWriteLine) {
    struct Case {
        uint32_t offset;
        uint32_t reset;
        uint32_t afterAllOnes;  // 0xDEAD0000: the write fails
        bool pxa270;
    };
    constexpr uint32_t kFails = 0xDEAD0000;
    const Case cases[] = {
        {0x00, 0x0B000B00, 0xFFFFFFFF, false}, {0x04, 0x23CA4FFF, 0xFFFFFFFF, false},
        {0x10, 0x7FF07FF0, 0xFFFFFFFF, false}, {0x1C, 0x40044004, 0xFFFFFFFF, false},
        {0x24, 0, 0xFFFFFFFF, false},          {0x40, 0x00220022, 0xFFFFFFFF, false},
        {0x44, 9, kFails, false},              {0x64, 0, 0x313F, false},
        {0x48, 0x00800234, 0xFF800FFF, true},  {0x54, 5, 0xF, true},
        {0x60, 0x55555555, 0xFFFFFFFF, true},  {0x20, 0, 0xFFFFFFFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset 0x" << std::hex << c.offset);
        // A new rig per offset, so that the reset value is read before any write.
        MemRig rig(c.pxa270 ? 2 : 0);
        EXPECT_EQ(rig.soc.Read(kPxaMemCtrlrBase + c.offset), c.reset);
        // A write of all ones to 0x44 fails; everywhere else the value read back is that
        // register's write mask.
        EXPECT_EQ(rig.soc.Write(kPxaMemCtrlrBase + c.offset, 0xFFFFFFFF), c.afterAllOnes != kFails);
        if (c.afterAllOnes != kFails) {
            EXPECT_EQ(rig.soc.Read(kPxaMemCtrlrBase + c.offset), c.afterAllOnes);
        }
    }
    MemRig pxa255, pxa270(2);
    uint32_t value;
    // 0x20, 0x48 and 0x54 exist only on the PXA270, and 0x18 and 0x68 exist on neither variant, so
    // these reads fail on the PXA255.
    for (uint32_t offset : {0x18u, 0x20u, 0x48u, 0x54u, 0x68u}) EXPECT_FALSE(pxa255.soc.Read(kPxaMemCtrlrBase + offset, value));
    // 0x24 is a PXA255 register, so the PXA270 refuses it.
    EXPECT_FALSE(pxa270.soc.Read(kPxaMemCtrlrBase + 0x24, value));
    CaptureStderr();
    pxa255.soc.Write(kPxaMemCtrlrBase + 0x08, 0x12345678);
    // A write to 0x08 is logged with its value and address. The controller base appears as
    // 0x48000000 in the message.
    EXPECT_EQ(GetCapturedStderr(), " MEM: 0x12345678 -> [0x48000008]\n");
}

TEST(PxaMemCtrlrTest, Chunk) {
    MemRig rig(2), fresh(2);
    // Offset 0x2C is held in mcmem[1] and 0x54 in lcdbscntr, which the checks after the round trip
    // read directly.
    rig.soc.Write(kPxaMemCtrlrBase + 0x2C, 0xABCD);
    rig.soc.Write(kPxaMemCtrlrBase + 0x54, 0x3);
    rig.soc.Write(kPxaMemCtrlrBase + 0x64, 0x1);
    ExpectChunkRoundTrip(rig.memc, fresh.memc, kChunkPxaMemCtrlr, 0, kChunkPxaMemCtrlrWords, pxaMemCtrlrSave,
                         pxaMemCtrlrLoad);
    EXPECT_EQ(fresh.memc.lcdbscntr, 3);
    EXPECT_EQ(fresh.memc.mcmem[1], 0xABCDu);
}

}  // namespace

namespace {

// The coprocessor callbacks as the core calls them, from instructions in RAM.
TEST(PxaPwrClkTest, CoprocessorsThroughTheCore) {
    // Variant 2 gives the PXA270 CPU ID and interrupt controller.
    PwrRig rig(2);
    ArmCpu* cpu = rig.soc.cpu;
    cpu->coprocSlots[6] = {pxaIcPrvCoproc6Access, nullptr, nullptr, nullptr, &rig.soc.ic};
    cpu->coprocSlots[7] = {pxaCp7Access, nullptr, nullptr, nullptr, nullptr};
    cpu->coprocSlots[14] = {pxaPwrClkCp14Access, nullptr, nullptr, nullptr, &rig.pwr};
    // Only coprocessors 6 and 7 are enabled here, yet the p14 access in the program still goes
    // through.
    cpu->cpAccess = 1u << 6 | 1u << 7;
    const uint32_t program[] = {
        0xEE152610,  // MRC p6, 0, r2, c5, c0, 0   (ICHP)
        0xEE143710,  // MRC p7, 0, r3, c4, c0, 0
        0xEE071E10,  // MCR p14, 0, r1, c7, c0, 0  (power mode from r1: idle)
        0xEAFFFFFE,  // B .
    };
    std::memcpy(rig.soc.ram->data, program, sizeof program);
    cpu->gpr[1] = 1;
    cpu->gpr[3] = 0x55;
    cpu->gpr[15] = kPxaTestRamBase;
    // Runs exactly the three coprocessor instructions. The PC stops at the branch, base + 12,
    // without executing it.
    cpuRunMmu(cpu, 3);
    // ICHP reads 0x001F001F while nothing is pending.
    EXPECT_EQ(cpu->gpr[2], 0x001F001Fu);
    EXPECT_EQ(cpu->gpr[3], 0u);
    EXPECT_EQ(rig.soc.idle, 1);
    EXPECT_EQ(cpu->sleeping, 1);
    EXPECT_EQ(cpu->gpr[15], kPxaTestRamBase + 12);
    // An unmasked interrupt wakes the SoC again.
    rig.soc.Write(kPxaIcBase + 4, 1u << kPxaLineLcd);
    pxaIcSetLine(&rig.soc.ic, kPxaLineLcd, true);
    EXPECT_EQ(rig.soc.idle, 0);
    EXPECT_EQ(cpu->sleeping, 0);
    EXPECT_EQ(rig.soc.wakes, 1u);
}

}  // namespace
