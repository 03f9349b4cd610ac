// The SZ block's chunk 0x170: version 2 written, versions 1 and 2 read from the fixtures of
// savestate/make_sz_chunks.py, refusals leaving the block as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SZUnitBoard.h"
#include "SavestateFixture.h"
#include "common/Savestate.h"
#include "emulator/hardware/EmRegsESRAM.h"
#include "tests/common/SavestateBytes.h"

namespace {

// Goes through ReadSavestateFixture, which records a failed expectation when the file cannot be
// opened and then returns whatever the stream yielded, so a missing fixture reaches the test as an
// empty buffer.
std::vector<uint8_t> ReadFixture(const std::string& name) { return ReadSavestateFixture(SZ_CHUNK_DIR, name); }

// Tests here change gStorageWriteProtect, and a fixture load sets it (ExpectFixtureValues expects
// it true), so the global is saved and put back around each test.
class SZSavestate : public ::testing::Test {
protected:
    void TearDown() override { gStorageWriteProtect = fProtect; }
    // Initialised when the fixture object is built, before the test body runs, so it holds the
    // value from before any change the test makes.
    bool fProtect = gStorageWriteProtect;
};

// The values make_sz_chunks.py writes.
void ExpectFixtureValues(SZUnitBoard& board) {
    EXPECT_TRUE(board.Irq1Line());
    EXPECT_EQ(board.PressedButtons(), 0x0208);
    EXPECT_EQ(board.TimerStatusSeen(0), 0x0001);
    EXPECT_EQ(board.TimerStatusSeen(1), 0x0004);
    const std::pair<char, uint8_t> latches[] = {{'D', 1}, {'E', 2}, {'F', 3}, {'G', 4}, {'J', 6},
                                                {'K', 7}, {'M', 9}, {'N', 10}, {'P', 12}, {'R', 14}};
    // Ports H, I, L, O and Q are not in the table. The letter is streamed into each failure so a
    // mismatch names its port.
    for (auto [letter, value] : latches) EXPECT_EQ(board.PortEdgeLatch(letter), value) << letter;
    EXPECT_EQ(board.ResetReleaseCountdown(), -1);
    // The exact comparisons are sound because 1234567.5 and 7654321.25 are binary fractions that a
    // double holds without rounding.
    EXPECT_EQ(board.TimerLastUpdate(0), 1234567.5);
    EXPECT_EQ(board.TimerLastUpdate(1), 7654321.25);
    EXPECT_EQ(board.RtcAlarmLastSecond(), 3600);
    EXPECT_TRUE(board.PwmActive());
    EXPECT_TRUE(board.ClockStopped());
    EXPECT_EQ(board.Reg16(0x608), 0x1234);
    EXPECT_EQ(board.ModuleReg16(0x004), 0x01FF);
    EXPECT_EQ(board.ModuleReg16(0x804), 0x5140);
    EXPECT_TRUE(gStorageWriteProtect);
    // The SRAM mapping and the frame in it come from the registers.
    EXPECT_TRUE(board.ESRAM().Mapped());
    EXPECT_EQ(board.ESRAM().Base(), 0x04000000u);
    // The screen address is 0x100 past the SRAM base, which is why FrameInESRAM is expected true.
    EXPECT_EQ(board.ESRAM().ScreenAddress(), 0x04000100u);
    EXPECT_TRUE(board.ESRAM().FrameInESRAM());
    EXPECT_TRUE(board.PaletteDirty());
}

TEST_F(SZSavestate, ChunkSizeAndResetRoundTrip) {
    SZUnitBoard board;
    SavestateProbe probe;
    std::vector<uint8_t> bytes = SavestateBytes(board, probe);
    // A one-chunk container takes 3 header words (count, type, length), then 1503 body words, at 4
    // bytes a word: 4 * 1506 = 6024 bytes.
    EXPECT_EQ(bytes.size(), 4u * (3 + 1503));

    SZUnitBoard restored;
    // The restored board is changed (a register write and a button press) before the load, so the
    // equal bytes on the next lines show the load overwrote those changes.
    restored.WriteWord(kRegs + 0x600, 0x0019);
    restored.InjectButton(0, false);
    ASSERT_TRUE(LoadBlock(restored, bytes));
    EXPECT_EQ(SavestateBytes(restored), bytes);
    // These are the freshly built board's values, now carried back through the save and the load.
    EXPECT_FALSE(restored.Irq1Line());
    EXPECT_EQ(restored.PressedButtons(), 0);
    EXPECT_EQ(restored.ResetReleaseCountdown(), 0);
    EXPECT_EQ(restored.RtcAlarmLastSecond(), -1);
    EXPECT_EQ(restored.ReadWord(kRegs + 0x004), 0x5601u);
}

TEST_F(SZSavestate, Version2LoadsAndSavesBackByteForByte) {
    // Cleared first so the true value that ExpectFixtureValues checks can only have come from the
    // chunk.
    gStorageWriteProtect = false;
    std::vector<uint8_t> bytes = ReadFixture("sz_v2.bin");
    SZUnitBoard board;
    // Timer last updates must lie between 0 and the session's cycle total, and the fixture's go up
    // to 7654321.25, so the total is raised to kFixtureCycleTotal (8000000).
    board.fCycleTotal = kFixtureCycleTotal;
    std::string log;
    ASSERT_TRUE(LoadBlock(board, bytes, &log));
    EXPECT_EQ(log, "");
    ExpectFixtureValues(board);
    EXPECT_EQ(board.SamplerPhase(), 5);
    // 3 * 0x0107 = 0x0315, which the 12-bit mask leaves unchanged.
    EXPECT_EQ(board.ModuleReg16(0xA00 + 2 * 3), (3 * 0x0107) & 0x0FFF);
    EXPECT_EQ(SavestateBytes(board), bytes);
}

TEST_F(SZSavestate, Version1KeepsTheColourTableAndStartsTheSamplerOver) {
    gStorageWriteProtect = false;
    SZUnitBoard board;
    board.fCycleTotal = kFixtureCycleTotal;
    // A version 1 chunk has no colour table, so this value must survive the load.
    board.WriteWord(kModules + 0xA00 + 2 * 3, 0x0ABC);
    // Writing 0x3001 at 0x210 and then reading 0x202 moves the sampler phase from 0 to 1, so the
    // later 0 shows that the load restarted it.
    board.WriteLong(kModules + 0x210, 0x3001);
    board.ReadWord(kModules + 0x202);
    ASSERT_EQ(board.SamplerPhase(), 1);
    std::string log;
    ASSERT_TRUE(LoadBlock(board, ReadFixture("sz_v1.bin"), &log));
    EXPECT_EQ(log, "");
    ExpectFixtureValues(board);
    EXPECT_EQ(board.ModuleReg16(0xA00 + 2 * 3), 0x0ABC);
    EXPECT_EQ(board.SamplerPhase(), 0);
}

TEST_F(SZSavestate, RefusalsLeaveTheBlockAsItWas) {
    // The no-chunk container holds one chunk of type 0x20 with a one-word body, so the SZ chunk is
    // absent. The short case is filled in after the array.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"version 3", ReadFixture("sz_v3.bin"), "unable to restore RegsSZ: unsupported savestate version\n"},
        {"no chunk", {1, 0, 0, 0, 0x20, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0},
         "unable to restore RegsSZ: missing savestate\n"},
        {"a word short", {}, "unable to restore RegsSZ: damaged savestate\n"},
    };
    cases[2].bytes = ReadFixture("sz_v2.bin");
    // The last body word is dropped and the low byte of the chunk's length word (byte 8, after the
    // count and type words) is lowered by one. The container still agrees with its header, but the
    // chunk is a word short.
    cases[2].bytes.erase(cases[2].bytes.end() - 4, cases[2].bytes.end());
    cases[2].bytes[8] = uint8_t(cases[2].bytes[8] - 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SZUnitBoard board;
        // A value that differs from a fresh board's, so a refusal that reset the block would show
        // up in the byte comparison.
        board.WriteWord(kRegs + 0x604, 0x1234);
        std::vector<uint8_t> before = SavestateBytes(board);
        std::string log;
        EXPECT_FALSE(LoadBlock(board, c.bytes, &log));
        EXPECT_EQ(log, c.message);
        EXPECT_EQ(SavestateBytes(board), before);
    }
}

TEST_F(SZSavestate, TimerLastUpdatesOutsideTheCyclesRunAreRefused) {
    ExpectTimerLastUpdatesChecked<SZUnitBoard>(ReadFixture("sz_v2.bin"), "unable to restore RegsSZ: corrupt savestate\n");
}

TEST_F(SZSavestate, AClosedSRAMStaysClosedWithItsBase) {
    gStorageWriteProtect = false;
    std::vector<uint8_t> bytes = ReadFixture("sz_v2.bin");
    // Word 524 + 0x194 / 4 holds 0xFFFFF194 in its low half: clear the enable.
    const size_t word = 3 + 524 + 0x194 / 4;
    bytes[4 * word] = 0;
    SZUnitBoard board;
    board.fCycleTotal = kFixtureCycleTotal;
    // The board's SRAM is given base 0x0800 and enabled and then disabled before the load. The
    // test expects that base (0x08000000), not the fixture's 0x04000000, to remain once the loaded
    // enable is clear.
    board.WriteWord(kRegs + 0x184, 0x0800);
    board.WriteWord(kRegs + 0x194, 0x0001);
    board.WriteWord(kRegs + 0x194, 0x0000);
    ASSERT_TRUE(LoadBlock(board, bytes));
    EXPECT_FALSE(board.ESRAM().Mapped());
    EXPECT_EQ(board.ESRAM().Base(), 0x08000000u);
}

}  // namespace
