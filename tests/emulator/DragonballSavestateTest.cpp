// The EZ and VZ savestate chunks: round trips that resume at the same cycle, every older version
// (fixtures written by savestate/make_dragonball_chunks.py from the published layouts), and the
// refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "DragonballSPIBoard.h"
#include "SavestateFixture.h"
#include "common/Savestate.h"
#include "emulator/hardware/EmMemory.h"
#include "tests/common/SavestateBytes.h"

namespace {

using Regs = EmRegsDragonball;

std::vector<uint8_t> ReadFixture(const std::string& name) { return ReadSavestateFixture(DRAGONBALL_CHUNK_DIR, name); }

// Loading writes the storage-protection flag from CSD; each test leaves it as it found it.
class DragonballSavestate : public ::testing::Test {
protected:
    void TearDown() override { gStorageWriteProtect = fProtect; }
    bool fProtect = gStorageWriteProtect;
};

TEST_F(DragonballSavestate, ChunkSizesFollowTheLayout) {
    EZUnitBoard ez;
    VZUnitBoard vz;
    SavestateProbe probe;
    ez.Save(probe);
    vz.Save(probe);
    EXPECT_EQ(probe.Chunks().at(0x20), 846u);
    EXPECT_EQ(probe.Chunks().at(0x90), 864u);
}

// A timer halfway to its compare and SPI 1 in the middle of a three-word transfer: the restored
// block fires and shifts at the cycles the saved one does.
TEST_F(DragonballSavestate, BusyVZResumesAtTheSameCycles) {
    auto start = [](VZSPIBoard& board) {
        board.WriteWord(kRegs + 0x306, 0xFFFF & ~Regs::kIntTimer);  // IMR low word
        board.WriteWord(kRegs + 0x604, 0x0040);                     // TCMP: 8096 cycles
        board.WriteWord(kRegs + 0x600, 0x0001 | 4 << 1 | 0x0010);   // 32 kHz, interrupt
        board.WriteWord(kRegs + 0x704, 0x060F);
        for (uint16_t word : {0x1111, 0x2222, 0x3333}) board.WriteWord(kRegs + 0x702, word);
        board.RunTo(100);
        board.WriteWord(kRegs + 0x704, 0x070F);
    };
    VZSPIBoard saved;
    RecordingSlave savedSlave;
    savedSlave.fNow = &saved.fNow;
    saved.fSlave = &savedSlave;
    start(saved);
    saved.RunTo(200);  // one word shifted, the second under way
    ASSERT_EQ(savedSlave.fExchanges.size(), 1u);
    std::vector<uint8_t> bytes = SavestateBytes(saved);

    VZSPIBoard restored;
    RecordingSlave restoredSlave;
    restoredSlave.fNow = &restored.fNow;
    restored.fSlave = &restoredSlave;
    restored.fCycleTotal = 200;
    ASSERT_TRUE(LoadBlock(restored, bytes));
    EXPECT_TRUE(restored.SPI1Busy());
    EXPECT_EQ(restored.TimerDeadline(), saved.TimerDeadline());
    EXPECT_EQ(restored.CyclesUntilNextEvent(200), 1u);

    uint64_t savedFired = 0, restoredFired = 0;
    for (uint64_t now = 201; now <= 20000; ++now) {
        saved.RunTo(now);
        restored.RunTo(now);
        if (!savedFired && (saved.Reg32(Regs::kIPR) & Regs::kIntTimer)) savedFired = now;
        if (!restoredFired && (restored.Reg32(Regs::kIPR) & Regs::kIntTimer)) restoredFired = now;
    }
    EXPECT_NE(savedFired, 0u);
    EXPECT_EQ(restoredFired, savedFired);
    ASSERT_EQ(savedSlave.fExchanges.size(), 3u);
    ASSERT_EQ(restoredSlave.fExchanges.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(restoredSlave.fExchanges[i].cycle, savedSlave.fExchanges[i + 1].cycle);
        EXPECT_EQ(restoredSlave.fExchanges[i].data, savedSlave.fExchanges[i + 1].data);
    }
    EXPECT_EQ(restored.ReadWord(kRegs + 0x708), 0x30u);  // three words received
    EXPECT_EQ(saved.ReadWord(kRegs + 0x708), 0x30u);
    EXPECT_EQ(restored.ReadWord(kRegs + 0x700), saved.ReadWord(kRegs + 0x700));
    // Both look at the timer at the same cycle: the same count, the same state.
    EXPECT_EQ(restored.ReadWord(kRegs + 0x608), saved.ReadWord(kRegs + 0x608));
    restored.ReadWord(kRegs + 0x700);
    restored.ReadWord(kRegs + 0x700);
    saved.ReadWord(kRegs + 0x700);
    saved.ReadWord(kRegs + 0x700);
    // A restore hands the UART registers to the UART model at once, the saved block at its
    // next tick.
    restored.TickHardware(false);
    saved.TickHardware(false);
    EXPECT_EQ(SavestateBytes(restored), SavestateBytes(saved));
}

TEST_F(DragonballSavestate, EZRoundTripKeepsRegistersAndMembers) {
    EZUnitBoard saved;
    saved.fButtonEvents.push_back({7, false});  // the cradle: IRQ1
    saved.TickHardware(false);
    saved.InjectButton(0, false);
    saved.WriteWord(kRegs + 0x600, 0x0001 | 4 << 1);
    saved.RunTo(12345);
    saved.WriteWord(kRegs + 0x502, 0x0010);  // PWMS, a word write plays the sample
    std::vector<uint8_t> bytes = SavestateBytes(saved);

    EZUnitBoard restored;
    restored.fCycleTotal = 12345;
    ASSERT_TRUE(LoadBlock(restored, bytes));
    EXPECT_TRUE(restored.Irq1Line());
    EXPECT_EQ(restored.PressedButtons(), saved.PressedButtons());
    EXPECT_EQ(restored.ReadWord(kRegs + 0x608), saved.ReadWord(kRegs + 0x608));
    EXPECT_EQ(SavestateBytes(restored), SavestateBytes(saved));
    // The real-time clock reads the host's time, not the saved one.
    restored.fHostTime = saved.fHostTime + 3 * 3600;
    EXPECT_NE(restored.ReadLong(kRegs + 0xB00), saved.ReadLong(kRegs + 0xB00));
}

template <class Board>
void ExpectFixtureValues(Board& board, bool vz, bool pwmActive) {
    EXPECT_TRUE(board.Irq1Line());
    EXPECT_EQ(board.PressedButtons(), 0x0208u);
    EXPECT_EQ(board.TimerStatusSeen(0), 0x0001u);
    EXPECT_EQ(board.PortDEdgeLatch(), 0x05u);
    EXPECT_EQ(board.ResetReleaseCountdown(), -1);
    EXPECT_EQ(board.TimerLastUpdate(0), 1234567.5);
    EXPECT_EQ(board.RtcAlarmLastSecond(), 3600);
    EXPECT_EQ(board.PwmActive(), pwmActive);
    EXPECT_TRUE(board.ClockStopped());
    EXPECT_TRUE(gStorageWriteProtect);
    EXPECT_EQ(board.Reg16(0x608), 0x1234u);
    EXPECT_EQ(board.Reg32(Regs::kIMR), 0x00FEFFFFu);
    EXPECT_EQ(board.Reg32(0xA00), 0x00012340u);
    EXPECT_EQ(board.ReadWord(kRegs + 0x900), 0xE100u);
    if (vz) {
        EXPECT_EQ(board.TimerStatusSeen(1), 0x0004u);
        EXPECT_EQ(board.TimerLastUpdate(1), 7654321.25);
        EXPECT_EQ(board.ReadWord(kRegs + 0x91C), 0x0302u);
    }
}

TEST_F(DragonballSavestate, EveryEZVersionLoads) {
    for (int version = 0; version <= 4; ++version) {
        SCOPED_TRACE(testing::Message() << "EZ version " << version);
        gStorageWriteProtect = false;
        std::vector<uint8_t> bytes = ReadFixture("ez_v" + std::to_string(version) + ".bin");
        EZUnitBoard board;
        board.fCycleTotal = kFixtureCycleTotal;
        std::string log;
        ASSERT_TRUE(LoadBlock(board, bytes, &log));
        EXPECT_EQ(log, "");
        ExpectFixtureValues(board, false, version >= 2);
        if (version == 4) {
            EXPECT_EQ(SavestateBytes(board), bytes);
        }
    }
}

TEST_F(DragonballSavestate, EveryVZVersionLoads) {
    for (int version = 0; version <= 5; ++version) {
        SCOPED_TRACE(testing::Message() << "VZ version " << version);
        gStorageWriteProtect = false;
        std::vector<uint8_t> bytes = ReadFixture("vz_v" + std::to_string(version) + ".bin");
        VZSPIBoard board;
        board.fCycleTotal = kFixtureCycleTotal;
        // SPI 1 holds two words before the restore.
        board.WriteWord(kRegs + 0x704, 0x060F);
        board.WriteWord(kRegs + 0x702, 0xAAAA);
        board.WriteWord(kRegs + 0x702, 0xBBBB);
        std::string log;
        ASSERT_TRUE(LoadBlock(board, bytes, &log));
        EXPECT_EQ(log, "");
        ExpectFixtureValues(board, true, version >= 2);
        if (version < 5) {
            EXPECT_FALSE(board.SPI1Busy());
            EXPECT_EQ(board.SPI1Receive().count, 0);
            EXPECT_EQ(board.SPI1Transmit().count, 2);
            EXPECT_EQ(board.SPI1Transmit().storage[0], 0xAAAA);
            continue;
        }
        EXPECT_TRUE(board.SPI1Busy());
        EXPECT_EQ(board.SPI1CyclesLeft(), 17);
        EXPECT_EQ(board.SPI1Receive().head, 6);
        EXPECT_EQ(board.SPI1Receive().count, 3);
        EXPECT_EQ(board.SPI1Transmit().head, 7);
        EXPECT_EQ(board.SPI1Transmit().count, 2);
        EXPECT_EQ(SavestateBytes(board), bytes);
        // The receive FIFO wraps from its last slot to its first.
        EXPECT_EQ(board.ReadWord(kRegs + 0x700), 0x16u);
        EXPECT_EQ(board.ReadWord(kRegs + 0x700), 0x17u);
        EXPECT_EQ(board.ReadWord(kRegs + 0x700), 0x10u);
    }
}

TEST_F(DragonballSavestate, RefusalsLeaveTheBlockAsItWas) {
    struct Case {
        const char* file;
        bool vz;
        const char* message;
    } cases[] = {
        {"ez_v5.bin", false, "unable to restore RegsEZ: unsupported savestate version\n"},
        {"vz_v6.bin", true, "unable to restore RegsVZ: unsupported savestate version\n"},
        {"vz_v5_bad_rx_head.bin", true, "unable to restore RegsVZ: corrupt savestate\n"},
        {"vz_v5_bad_rx_count.bin", true, "unable to restore RegsVZ: corrupt savestate\n"},
        {"vz_v5_bad_tx_head.bin", true, "unable to restore RegsVZ: corrupt savestate\n"},
        {"vz_v5_bad_tx_count.bin", true, "unable to restore RegsVZ: corrupt savestate\n"},
        // A chunk of another chip only: this one's is missing.
        {"vz_v5.bin", false, "unable to restore RegsEZ: missing savestate\n"},
        {"ez_v4.bin", true, "unable to restore RegsVZ: missing savestate\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint8_t> bytes = ReadFixture(c.file);
        EZUnitBoard ez;
        VZUnitBoard vz;
        EmRegsDragonball& board = c.vz ? static_cast<EmRegsDragonball&>(vz) : ez;
        std::vector<uint8_t> before = SavestateBytes(board);
        std::string log;
        EXPECT_FALSE(LoadBlock(board, bytes, &log));
        EXPECT_EQ(log, c.message);
        EXPECT_EQ(SavestateBytes(board), before);
    }
}

TEST_F(DragonballSavestate, AShortChunkFailsTheRestore) {
    std::vector<uint8_t> bytes = ReadFixture("vz_v5.bin");
    // One word less in the chunk table and the buffer: the last FIFO word is missing.
    bytes.erase(bytes.end() - 4, bytes.end());
    bytes[8] = uint8_t(bytes[8] - 1);
    VZUnitBoard board;
    std::vector<uint8_t> before = SavestateBytes(board);
    EXPECT_FALSE(LoadBlock(board, bytes));
    EXPECT_EQ(SavestateBytes(board), before);
}

// Only a last update the running block could have reached is taken: none before the start,
// none after the session's cycle total. The others would stall a timer or flood the device
// with interrupts.
TEST_F(DragonballSavestate, TimerLastUpdatesOutsideTheCyclesRunAreRefused) {
    constexpr uint64_t kTotal = 1000000;
    EZUnitBoard saved;
    saved.RunTo(kTotal);
    const std::vector<uint8_t> good = SavestateBytes(saved);
    // Container header, version, store, IRQ1, buttons, one timer's status seen, edge latch,
    // countdown, then the timer's last update.
    const size_t offset = 12 + 4 + Regs::kSize + 4 * 5;
    struct Case {
        double lastUpdate;
        bool taken;
    } cases[] = {
        {0, true},
        {double(kTotal), true},
        {-1, false},
        {double(kTotal) + 4096, false},
        {1e19, false},
        {1e200, false},
        {std::numeric_limits<double>::infinity(), false},
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "last update " << c.lastUpdate);
        std::vector<uint8_t> bytes = good;
        std::memcpy(bytes.data() + offset, &c.lastUpdate, sizeof c.lastUpdate);
        EZUnitBoard board;
        board.fCycleTotal = kTotal;
        const std::vector<uint8_t> before = SavestateBytes(board);
        std::string log;
        EXPECT_EQ(LoadBlock(board, bytes, &log), c.taken);
        if (!c.taken) {
            EXPECT_EQ(log, "unable to restore RegsEZ: corrupt savestate\n");
            EXPECT_EQ(SavestateBytes(board), before);
        }
    }
}

}  // namespace
