// The simple SPI master of the EZ and VZ and the VZ's SPI 1 with its FIFOs and word timing.
#include <gtest/gtest.h>

#include <cstdint>

#include "DragonballCpuRig.h"
#include "DragonballSPIBoard.h"

namespace {

using Regs = EmRegsDragonball;

constexpr emuptr kData = kRegs + 0x800;
constexpr emuptr kControl = kRegs + 0x802;
constexpr emuptr kRXD = kRegs + EmRegsVZ::kSPIRXD;
constexpr emuptr kTXD = kRegs + EmRegsVZ::kSPITXD;
constexpr emuptr kCONT1 = kRegs + EmRegsVZ::kSPICONT1;
constexpr emuptr kINTCS = kRegs + EmRegsVZ::kSPIINTCS;
constexpr emuptr kTEST = kRegs + EmRegsVZ::kSPITEST;

// SPI 1 as master, enabled, rate 0, 16 bits; with the exchange bit.
constexpr uint16_t kCont1Ready = 0x060F;
constexpr uint16_t kCont1Go = 0x070F;

template <class Board>
void ExpectSimpleMaster() {
    struct Case {
        uint16_t control;
        bool slave;
        uint16_t data, answerData, answerControl;
        bool exchanged, interrupt;
    } cases[] = {
        // Eight bits kept of the slave's 0x1FF; the exchange bit clears, the flag sets.
        {0x0307, true, 0x1234, 0x00FF, 0x0287, true, false},
        {0x0347, true, 0x1234, 0x00FF, 0x02C7, true, true},
        {0x030F, true, 0x1234, 0x01FF, 0x028F, true, false},
        // Exchange without enable, enable without exchange: only stored.
        {0x0107, true, 0x1234, 0x1234, 0x0107, false, false},
        {0x0207, true, 0x1234, 0x1234, 0x0207, false, false},
        // No slave: the data register keeps its value, the exchange still completes.
        {0x0347, false, 0x1234, 0x1234, 0x02C7, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "control 0x" << c.control << " slave " << c.slave);
        Board board;
        RecordingSlave slave;
        slave.fFixedAnswer = 0x1FF;
        if (c.slave) board.fSlave = &slave;
        board.WriteWord(kData, c.data);
        board.WriteWord(kControl, c.control);
        EXPECT_EQ(board.ReadWord(kData), c.answerData);
        EXPECT_EQ(board.ReadWord(kControl), c.answerControl);
        EXPECT_EQ(slave.fExchanges.size(), c.exchanged ? 1u : 0u);
        if (c.exchanged) {
            EXPECT_EQ(slave.fExchanges[0].control, c.control);
            EXPECT_EQ(slave.fExchanges[0].data, c.data);
        }
        EXPECT_EQ((board.Reg32(Regs::kIPR) & Regs::kIntSPIM) != 0, c.interrupt);
    }
}

TEST(DragonballSPI, SimpleMasterExchangesAtOnce) {
    ExpectSimpleMaster<EZSPIBoard>();
    ExpectSimpleMaster<VZSPIBoard>();
}

TEST(DragonballSPI, ClearingTheMasterFlagAcknowledgesItsInterrupt) {
    EZSPIBoard board;
    RecordingSlave slave;
    board.fSlave = &slave;
    board.WriteWord(kRegs + 0x306, 0xFFFF & ~Regs::kIntSPIM);  // IMR low word
    board.WriteWord(kControl, 0x0347);
    EXPECT_TRUE(board.Reg32(Regs::kISR) & Regs::kIntSPIM);
    EXPECT_EQ(board.PendingInterruptLevel(), 4);
    // Rewriting the flag and its enable keeps the request; clearing the flag ends it.
    board.WriteWord(kControl, 0x02C7);
    EXPECT_TRUE(board.Reg32(Regs::kIPR) & Regs::kIntSPIM);
    board.WriteWord(kControl, 0x0247);
    EXPECT_FALSE(board.Reg32(Regs::kIPR) & Regs::kIntSPIM);
    EXPECT_EQ(board.PendingInterruptLevel(), -1);
}

TEST(DragonballSPI, AnExchangeWithoutTheEnableDropsAnOlderRequest) {
    EZSPIBoard board;
    board.WriteWord(kControl, 0x0347);
    ASSERT_TRUE(board.Reg32(Regs::kIPR) & Regs::kIntSPIM);
    board.WriteWord(kControl, 0x0307);
    EXPECT_EQ(board.ReadWord(kControl), 0x0287u);
    EXPECT_FALSE(board.Reg32(Regs::kIPR) & Regs::kIntSPIM);
}

// Three words at rate 0 and 16 bits each take 4 x 16 cycles.
TEST(DragonballSPI, SPI1ShiftsOneWordEvery64Cycles) {
    VZSPIBoard board;
    RecordingSlave slave;
    slave.fNow = &board.fNow;
    board.fSlave = &slave;
    const uint64_t start = 1000;
    board.RunTo(start);

    board.WriteWord(kCONT1, kCont1Ready);
    for (uint16_t word : {0x1111, 0x2222, 0x3333}) board.WriteWord(kTXD, word);
    EXPECT_EQ(board.ReadWord(kTEST), 0x03u);
    board.WriteWord(kCONT1, kCont1Go);
    EXPECT_EQ(slave.fEnables, 1);
    EXPECT_TRUE(board.SPI1Busy());
    EXPECT_EQ(board.CyclesUntilNextEvent(start), 1u);  // a stopped CPU keeps stepping

    for (uint64_t now = start + 1; now <= start + 300; ++now) board.RunTo(now);
    ASSERT_EQ(slave.fExchanges.size(), 3u);
    const uint16_t sent[] = {0x1111, 0x2222, 0x3333};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(slave.fExchanges[i].cycle, start + 64 * (i + 1));
        EXPECT_EQ(slave.fExchanges[i].data, sent[i]);
        EXPECT_EQ(slave.fExchanges[i].control, kCont1Go);
    }
    EXPECT_FALSE(board.SPI1Busy());
    EXPECT_EQ(slave.fDisables, 1);
    EXPECT_EQ(board.ReadWord(kCONT1) & 0x0100, 0u);
    EXPECT_EQ(board.ReadWord(kTEST), 0x30u);
    for (uint16_t word : sent) EXPECT_EQ(board.ReadWord(kRXD), uint16_t(~word));
    EXPECT_EQ(board.ReadWord(kTEST), 0x00u);
    EXPECT_EQ(board.ReadWord(kRXD), 0u);  // empty
}

TEST(DragonballSPI, SPI1WordTimeFollowsRateAndBitCount) {
    struct Case {
        uint16_t control;
        uint64_t cycles;
        uint16_t received;
    } cases[] = {
        {0x0607 | 0x0100, 4 * 8, 0x00EE},         // rate 0, 8 bits: only 8 bits kept
        {0x4607 | 0x0100, 16 * 8, 0x00EE},        // rate 2
        {0xE60F | 0x0100, 512 * 16, 0xEEEE},      // rate 7, 16 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "control 0x" << c.control);
        VZSPIBoard board;
        RecordingSlave slave;
        board.fSlave = &slave;
        board.WriteWord(kCONT1, uint16_t(c.control & ~0x0100));
        board.WriteWord(kTXD, 0x1111);
        board.WriteWord(kCONT1, c.control);
        board.RunTo(c.cycles - 1);
        EXPECT_TRUE(slave.fExchanges.empty());
        board.RunTo(c.cycles);
        EXPECT_EQ(slave.fExchanges.size(), 1u);
        EXPECT_EQ(board.ReadWord(kRXD), c.received);
    }
}

TEST(DragonballSPI, DisablingSPI1DropsItsFifosAndEndsTheTransfer) {
    VZSPIBoard board;
    RecordingSlave slave;
    board.fSlave = &slave;
    board.WriteWord(kCONT1, kCont1Ready);
    for (uint16_t word : {1, 2, 3}) board.WriteWord(kTXD, word);
    board.WriteWord(kCONT1, kCont1Go);
    board.RunTo(64);
    EXPECT_EQ(board.ReadWord(kTEST), 0x11u);  // one received, one waiting, one shifting

    board.WriteWord(kCONT1, 0x0000);
    EXPECT_EQ(board.ReadWord(kTEST), 0x00u);
    EXPECT_FALSE(board.SPI1Busy());
    EXPECT_EQ(slave.fDisables, 1);
    board.RunTo(1000);
    EXPECT_EQ(slave.fExchanges.size(), 1u);

    // While disabled, SPITXD takes nothing.
    board.WriteWord(kTXD, 4);
    EXPECT_EQ(board.ReadWord(kTEST), 0x00u);
}

TEST(DragonballSPI, SPI1FifoOverwritesItsOldestWordWhenFull) {
    VZSPIBoard board;
    RecordingSlave slave;
    board.fSlave = &slave;
    board.WriteWord(kCONT1, kCont1Ready);
    for (uint16_t word = 1; word <= 9; ++word) board.WriteWord(kTXD, word);
    EXPECT_EQ(board.ReadWord(kTEST), 0x08u);
    board.WriteWord(kCONT1, kCont1Go);
    board.RunTo(64 * 8);
    ASSERT_EQ(slave.fExchanges.size(), 8u);
    EXPECT_EQ(slave.fExchanges.front().data, 2u);
    EXPECT_EQ(slave.fExchanges.back().data, 9u);
}

TEST(DragonballSPI, SPI1StatusAndInterruptFollowTheFifoCounts) {
    VZSPIBoard board;
    board.WriteWord(kRegs + 0x304, 0xFFFF & ~(Regs::kIntSPI1 >> 16));  // IMR high word
    board.WriteWord(kCONT1, kCont1Ready);
    struct Step {
        int push;
        uint16_t status;
    } steps[] = {{1, 0x00}, {3, 0x02}, {4, 0x06}};
    for (const Step& s : steps) {
        for (int i = 0; i < s.push; ++i) board.WriteWord(kTXD, 0);
        EXPECT_EQ(board.ReadWord(kINTCS) & 0xFF, s.status);
    }
    // The status byte is not writable; enabling a status bit that is set interrupts at once.
    board.WriteWord(kINTCS, 0x04FF);
    EXPECT_EQ(board.ReadWord(kINTCS), 0x0406u);
    EXPECT_TRUE(board.Reg32(Regs::kISR) & Regs::kIntSPI1);
    EXPECT_EQ(board.PendingInterruptLevel(), 6);  // ILCR 0x6533
    board.WriteByte(kINTCS, 0x00);
    EXPECT_FALSE(board.Reg32(Regs::kIPR) & Regs::kIntSPI1);

    // Receive side: ready, half, full.
    board.WriteWord(kINTCS, 0x0800);
    board.WriteWord(kCONT1, kCont1Go);
    board.RunTo(64);
    EXPECT_EQ(board.ReadWord(kINTCS) & 0xF8, 0x08u);
    EXPECT_TRUE(board.Reg32(Regs::kIPR) & Regs::kIntSPI1);
    board.RunTo(64 * 4);
    EXPECT_EQ(board.ReadWord(kINTCS) & 0xF8, 0x18u);
    board.RunTo(64 * 8);
    EXPECT_EQ(board.ReadWord(kINTCS) & 0xFF, 0x39u);
    for (int i = 0; i < 8; ++i) board.ReadWord(kRXD);
    EXPECT_FALSE(board.Reg32(Regs::kIPR) & Regs::kIntSPI1);
}

TEST(DragonballSPI, HardResetEmptiesSPI1) {
    VZSPIBoard board;
    RecordingSlave slave;
    board.fSlave = &slave;
    board.WriteWord(kCONT1, kCont1Ready);
    board.WriteWord(kTXD, 1);
    board.WriteWord(kTXD, 2);
    board.WriteWord(kCONT1, kCont1Go);
    board.Reset(true);
    EXPECT_FALSE(board.SPI1Busy());
    EXPECT_EQ(board.SPI1Receive().count + board.SPI1Transmit().count, 0);
    board.RunTo(1000);
    EXPECT_TRUE(slave.fExchanges.empty());
}

// Under the real 68000: the guest starts a one-word exchange with the receive interrupt enabled
// and sleeps in STOP; the stopped run loop keeps stepping while SPI 1 is busy, and the received
// word wakes it at SPI 1's level.
TEST(DragonballSPICpu, StoppedProcessorWakesWhenSPI1Receives) {
    DragonballCpuRig<VZSPIBoard> rig;
    RecordingSlave slave;
    rig.board->fSlave = &slave;
    rig.Program({
        0x11FC, 0x0040, 0xF300,          // MOVE.B #$40,($FFFFF300).W   IVR
        0x31FC, 0x060F, 0xF704,          // MOVE.W #$060F,($FFFFF704).W SPICONT1: master, 16 bits
        0x31FC, 0x1234, 0xF702,          // MOVE.W #$1234,($FFFFF702).W SPITXD
        0x31FC, 0x0800, 0xF706,          // MOVE.W #$0800,($FFFFF706).W SPIINTCS: receive ready
        0x21FC, 0x00DF, 0xFFFF, 0xF304,  // MOVE.L #$00DFFFFF,($FFFFF304).W   IMR: SPI 1 on
        0x31FC, 0x070F, 0xF704,          // MOVE.W #$070F,($FFFFF704).W SPICONT1: exchange
        0x4E72, 0x2000,                  // STOP #$2000
    });
    const uint32_t handler = rig.VectorHandler(0x40 + 6);  // ILCR 0x6533: SPI 1 at level 6
    EmMemWriteWord(handler, 0x60FE);                         // BRA.S *
    rig.cpu->Execute(1000);
    EXPECT_FALSE(rig.cpu->IsStopped());
    ASSERT_EQ(slave.fExchanges.size(), 1u);
    EXPECT_EQ(slave.fExchanges[0].data, 0x1234u);
    EXPECT_EQ(regs.intmask, 6u);
    EXPECT_EQ(regs.pc, handler);
    EXPECT_EQ(EmMemReadWord(0xFFFFF700), 0xEDCBu);  // SPIRXD
}

}  // namespace
