// The SZ block's register map, memory and clock answers, interrupt levels, ports and keys, and
// the units it adds to the shared Dragonball ones (timers, PWM and RTC at its clock, SPI and the
// analog sampler).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "DragonballSPIBoard.h"
#include "RegisterMapChecks.h"
#include "SZUnitBoard.h"
#include "emulator/EmEvent.h"

namespace {

using Regs = EmRegsSZ;

// The SZ's reset clock: (7 x 0x101 + 0xE8) x 2^25 / (2 x 0x101), divided by 8.
constexpr uint32_t kResetClock = 16573212;

using Register = SizedRegister;

TEST(SZRegisterMap, ResetValues) {
    const Register cases[] = {
        {kModules + 0x004, 2, 0x01FF},  {kModules + 0x318, 2, 0xFFFF},  {kModules + 0x328, 2, 0x000F},
        {kModules + 0x406, 2, 0x1010},  {kModules + 0x41E, 2, 0x00FF},  {kModules + 0x43A, 2, 0x01FF},
        {kModules + 0x4FA, 2, 0x01FF},  {kModules + 0x500, 2, 0x0001},  {kModules + 0x504, 2, 0x0100},
        {kModules + 0x80C, 2, 0x0101},  {kModules + 0x820, 2, 0x0073},  {kModules + 0x824, 2, 0x0404},
        {kRegs + 0x000, 1, 0x1C},       {kRegs + 0x004, 2, 0x5601},     {kRegs + 0x008, 2, 0x1FFF},
        {kRegs + 0x110, 2, 0x00B0},     {kRegs + 0x150, 2, 0x9C00},     {kRegs + 0x200, 2, 0x2414},
        {kRegs + 0x202, 2, 0x3CE8},     {kRegs + 0x204, 2, 0x0900},     {kRegs + 0x207, 1, 0x1F},
        {kRegs + 0x20C, 2, 0x8A03},     {kRegs + 0x304, 4, 0x00FFFFFF}, {kRegs + 0x314, 2, 0x6533},
        {kRegs + 0x320, 2, 0x0546},     {kRegs + 0x401, 1, 0xFF},       {kRegs + 0x42B, 1, 0x87},
        {kRegs + 0x431, 1, 0x3F},       {kRegs + 0x432, 1, 0x3D},       {kRegs + 0x43B, 1, 0xEF},
        {kRegs + 0x441, 1, 0x0F},       {kRegs + 0x449, 1, 0x20},       {kRegs + 0x463, 1, 0xFF},
        {kRegs + 0x500, 2, 0x0020},     {kRegs + 0x504, 1, 0xFE},       {kRegs + 0x614, 2, 0xFFFF},
        {kRegs + 0x80C, 1, 0x81},       {kRegs + 0x902, 2, 0x0002},     {kRegs + 0x91C, 2, 0x0102},
        {kRegs + 0xB0C, 2, 0x0080},     {kRegs + 0xB12, 2, 0x003F},     {kRegs + 0xC00, 4, 0x01000300},
        {kRegs + 0xC04, 4, 0x01000000},
    };
    SZUnitBoard board;
    for (const Register& r : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << r.address);
        bool portData = r.address >= kRegs + 0x400 && r.address < kRegs + 0x468 && (r.address & 7) == 1;
        if (portData) {
            EXPECT_EQ(board.Reg8(int32_t(r.address - kRegs)), r.value);  // a data read shows the pins
        } else {
            EXPECT_EQ(ReadSized(board, r.address, r.size), r.value);
        }
    }
}

TEST(SZRegisterMap, ReadOnlyAndUnmappedBytes) {
    const GuardedRegister cases[] = {
        {kRegs + 0x004, 1, true},  {kRegs + 0x006, 2, true},  {kRegs + 0x30E, 2, true},
        {kRegs + 0x310, 4, true},  {kRegs + 0x505, 1, true},  {kRegs + 0x516, 2, true},
        {kRegs + 0x608, 2, true},  {kRegs + 0x618, 2, true},  {kModules + 0x21C, 4, true},
        {kModules + 0x400, 4, true}, {kModules + 0x440, 4, true}, {kModules + 0x4FC, 2, true},
        {kModules + 0x1C0, 2, false}, {kModules + 0x600, 4, false}, {kRegs + 0x00A, 2, false},
        {kRegs + 0x46A, 1, false}, {kRegs + 0x452, 1, false},  // port N has no pull-up register
    };
    SZUnitBoard board;
    ExpectWritesChangeNothing(board, cases);
}

TEST(SZRegisterMap, PlainRegistersHoldWhatIsWritten) {
    const Register cases[] = {
        {kModules + 0x040, 4, 0x12345678}, {kModules + 0x056, 2, 0x1357}, {kModules + 0x10E, 2, 0x2468},
        {kModules + 0x33C, 2, 0x0F0F},     {kModules + 0x82A, 2, 0x4321}, {kRegs + 0x003, 1, 0x5A},
        {kRegs + 0x182, 2, 0x7777},        {kRegs + 0x316, 2, 0x1234},    {kRegs + 0x514, 2, 0x4444},
        {kRegs + 0x70A, 2, 0x0101},        {kRegs + 0x810, 1, 0x3C},      {kRegs + 0x90A, 2, 0x1111},
        {kRegs + 0xB1C, 2, 0x0042},        {kRegs + 0xD04, 4, 0xCAFEF00D}, {kRegs + 0x45F, 1, 0x81},
    };
    SZUnitBoard board;
    ExpectRegistersHoldWhatIsWritten(board, cases);
}

TEST(SZMemoryAnswers, ChipSelectsDramAndRom) {
    SZUnitBoard board;
    EXPECT_FALSE(board.RamBanksEnabled());
    EXPECT_EQ(board.DynamicRamSize(), 0x8000u);
    EXPECT_FALSE(board.RomChipSelectEnabled());
    EXPECT_EQ(board.RomWindowSize(), 0x2000000u);
    EXPECT_EQ(board.RomBaseAddress(), 0xFFFFFFFFu);

    board.WriteWord(kRegs + 0xC00, 0x8000);
    EXPECT_TRUE(board.RamBanksEnabled());
    EXPECT_EQ(board.fBankRebuilds, 1);

    // Bit 0 of the ROM chip select lies outside its change mask: no rebuild, a new answer.
    board.WriteWord(kRegs + 0x110, 0x00B1);
    EXPECT_EQ(board.fBankRebuilds, 1);
    EXPECT_EQ(board.RomWindowSize(), 0x40000u << 0);
    board.WriteWord(kRegs + 0x100, 0x10C0);
    EXPECT_EQ(board.RomBaseAddress(), 0x10C00000u);
    board.WriteWord(kRegs + 0x110, 0x00B3);
    EXPECT_EQ(board.fBankRebuilds, 2);
    EXPECT_EQ(board.RomWindowSize(), 0x80000u);

    // Write protection alone asks for no rebuild.
    gStorageWriteProtect = false;
    board.WriteWord(kRegs + 0x190, 0x2000);
    EXPECT_TRUE(gStorageWriteProtect);
    EXPECT_EQ(board.fBankRebuilds, 2);
    board.WriteWord(kRegs + 0x190, 0x1800);
    EXPECT_FALSE(gStorageWriteProtect);
    EXPECT_EQ(board.fBankRebuilds, 3);
    EXPECT_EQ(board.DynamicRamSize(), 0x40000u);
    gStorageWriteProtect = true;
}

TEST(SZMemoryAnswers, DramSizeFormulas) {
    struct Case {
        uint16_t control, select;
        bool boardFlag;
        uint32_t size;
    } cases[] = {
        {0x0000, 0x0000, false, 0x8000},
        {0x0000, 0x1000, false, 0x20000},
        {0x4000, 0x000E, false, 0x40000u << 7 >> 11},    // k = 11
        {0x4020, 0x180E, false, 0x40000u << 7 >> 4},     // k = 11 - (4 | 3)
        {0x4020, 0x180E, true, 0x40000u << 7},           // k = 7 - 7
        {0x4000, 0x0802, true, 0x80000u >> 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.control << " " << c.select << " " << c.boardFlag);
        class FlaggedBoard : public SZUnitBoard {
        public:
            explicit FlaggedBoard(bool flag) { fBoardDramFlag = flag; }
        } board(c.boardFlag);
        board.WriteWord(kRegs + 0x18A, c.control);
        board.WriteWord(kRegs + 0x190, c.select);
        EXPECT_EQ(board.DynamicRamSize(), c.size);
    }
    gStorageWriteProtect = true;
}

TEST(SZClock, ResetClockFrequencyRegistersAndThePllcrEvent) {
    SZUnitBoard board;
    EXPECT_EQ(board.SystemClockHz(), kResetClock);
    int changes = 0;
    int32_t handle = gSystemClockChangeEvent.AddHandler([&] { ++changes; });
    board.WriteWord(kRegs + 0x202, 0x4CE8);  // integer factor 9
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(board.SystemClockHz(), uint32_t(((9ull * 0x101 + 0xE8) << 25) / (2 * 0x101) / 8));
    board.WriteWord(kRegs + 0x200, 0x2414);
    EXPECT_EQ(changes, 1);
    // The bypass drops the divider; a zero divisor stops the clock instead of the program.
    board.WriteWord(kRegs + 0x20C, 0x8E03);
    EXPECT_EQ(board.SystemClockHz(), uint32_t(((9ull * 0x101 + 0xE8) << 25) / (2 * 0x101)));
    board.WriteWord(kRegs + 0x204, 0x03FF);
    EXPECT_EQ(board.SystemClockHz(), 0u);
    gSystemClockChangeEvent.RemoveHandler(handle);
}

TEST(SZInterrupts, LevelsAfterReset) {
    const int32_t expected[32] = {3, 6, 4, 4, 4, 3, 4, 6, 4, 4, 4, 4, 5, 3, 6, 6,
                                  1, 2, 3, 6, 4, 6, 4, 7, 3, 4, 4, 4, 4, 5, 6, 5};
    SZUnitBoard board;
    int32_t levels[32];
    board.LevelTable(levels);
    for (int bit = 0; bit < 32; ++bit) EXPECT_EQ(levels[bit], expected[bit]) << "bit " << bit;
}

TEST(SZInterrupts, EachSourceTakesItsOwnNibble) {
    // The level register and the lowest bit of the nibble of every ISR bit, or 0 and the
    // bit's fixed level. With every other nibble at 5, the source's own nibble at 12 shows
    // which nibble it reads (the reset image has many equal nibbles and hides a wrong one).
    const struct {
        uint16_t offset;
        int shiftOrLevel;
    } sources[32] = {
        {0x316, 4},  {0x320, 0},  {0x31A, 0},  {0x31A, 4},  {0x31A, 8},  {0x314, 0},  {0x31E, 0},
        {0x318, 0},  {0x31E, 4},  {0x31E, 8},  {0x31E, 12}, {0x31C, 0},  {0x314, 8},  {0x314, 4},
        {0x318, 4},  {0x318, 8},  {0, 1},      {0, 2},      {0, 3},      {0, 6},      {0x320, 4},
        {0x314, 12}, {0x318, 12}, {0, 7},      {0x316, 0},  {0x31C, 4},  {0x31C, 12}, {0x31C, 8},
        {0x31A, 12}, {0x316, 8},  {0x316, 12}, {0x320, 8},
    };
    SZUnitBoard board;
    for (int bit = 0; bit < 32; ++bit) {
        SCOPED_TRACE(testing::Message() << "ISR bit " << bit);
        const auto& source = sources[bit];
        for (uint16_t offset = 0x314; offset <= 0x320; offset += 2) {
            const int shift = source.shiftOrLevel;
            const uint16_t own = uint16_t((0x5555 & ~(0xF << shift)) | 0xC << shift);
            board.WriteWord(kRegs + offset, offset == source.offset ? own : uint16_t(0x5555));
        }
        board.SetReg32(EmRegsDragonball::kISR, 1u << bit);
        EXPECT_EQ(board.PendingInterruptLevel(), source.offset ? 12 : source.shiftOrLevel);
    }
}

TEST(SZInterrupts, PendingLevel) {
    struct Case {
        uint32_t isr;
        uint16_t l320;
        int32_t level;
    } cases[] = {
        {0, 0x0546, -1},
        {1u << 23, 0x0000, 7},
        {1u << 1, 0x0546, 6},
        {1u << 12, 0x0546, 5},
        {1u << 1, 0x0540, 0},              // a level of 0 is pending yet never taken
        {(1u << 1) | (1u << 12), 0x0540, 5},
        {1u << 31, 0x0F00, 15},             // a nibble above 7 comes back as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "ISR 0x" << c.isr);
        SZUnitBoard board;
        board.WriteWord(kRegs + 0x320, c.l320);
        board.SetReg32(EmRegsDragonball::kISR, c.isr);
        EXPECT_EQ(board.PendingInterruptLevel(), c.level);
    }
}

TEST(SZInterrupts, IsrWritesAndTheIrq1Line) {
    struct Case {
        emuptr address;
        int size;
        uint32_t value;
        bool clears;
    } cases[] = {
        {kRegs + 0x30C, 4, 0x00800000, true},
        {kRegs + 0x30C, 1, 0x80, false},
        {kRegs + 0x30D, 1, 0x80, true},
        {kRegs + 0x30C, 2, 0x0080, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.address << " size " << c.size);
        SZUnitBoard board;
        board.SetPending(1u << 23, true);
        WriteSized(board, c.address, c.size, c.value);
        EXPECT_EQ((board.Reg32(EmRegsDragonball::kIPR) & (1u << 23)) == 0, c.clears);
    }

    // While the cradle button is held IPR bit 16 follows it, whatever ICR and the write say.
    SZUnitBoard board;
    board.WriteWord(kRegs + 0x302, 0x0800);  // ICR: IRQ1 edge
    board.fButtonEvents = {{7, false}};
    board.TickHardware(false);
    board.WriteWord(kRegs + 0x30C, 0x0001);
    EXPECT_TRUE(board.Reg32(EmRegsDragonball::kIPR) & (1u << 16));
    board.fButtonEvents = {{7, true}};
    board.TickHardware(false);
    EXPECT_FALSE(board.Reg32(EmRegsDragonball::kIPR) & (1u << 16));
}

// Port registers of a letter.
emuptr Port(char letter, int reg) {
    static constexpr char kLetters[] = "ABCDEFGJKMNPR";
    for (int k = 0; kLetters[k]; ++k) {
        if (kLetters[k] == letter) return kRegs + 0x400 + 8 * k + emuptr(reg);
    }
    return 0;
}

TEST(SZPorts, EveryInterruptPortRaisesItsBitInLevelMode) {
    const std::pair<char, int> ports[] = {{'E', 10}, {'F', 9}, {'G', 8}, {'J', 6}, {'K', 28},
                                          {'M', 27}, {'N', 26}, {'P', 25}, {'R', 20}};
    for (auto [letter, bit] : ports) {
        SCOPED_TRACE(letter);
        for (uint8_t polarity : {0, 1}) {
            SZUnitBoard board;
            board.fInputOverride[letter] = 0x05;
            board.WriteByte(Port(letter, 0), 0x04);  // pins 0 and 1 inputs, pin 2 an output
            board.WriteByte(Port(letter, 7), polarity ? 0x03 : 0x00);
            board.WriteByte(Port(letter, 4), 0x07);  // EN pins 0 to 2: stored only
            EXPECT_FALSE(board.Reg32(EmRegsDragonball::kIPR) & (1u << bit));
            board.WriteByte(Port(letter, 1), 0x00);  // a data write recomputes
            // Pin 0 reads 1, pin 1 reads 0: the one that differs from POL is asserted. Pin 2
            // reads 1 against POL 0 too, but an output pin never interrupts.
            EXPECT_EQ(board.ReadByte(Port(letter, 5)), polarity ? 0x02u : 0x01u);
            EXPECT_TRUE(board.Reg32(EmRegsDragonball::kIPR) & (1u << bit));
        }
    }
}

TEST(SZPorts, KeysReadLowAndAReleaseIsARisingEdge) {
    SZUnitBoard board;
    board.WriteByte(Port('D', 0), 0x00);
    EXPECT_EQ(board.ReadByte(Port('D', 1)), 0x0Fu);  // four columns, none pressed
    board.InjectButton(5, false);                    // page down: row 0, column 2
    EXPECT_EQ(board.ReadByte(Port('D', 1)), 0x0Bu);
    EXPECT_EQ(board.PortEdgeLatch('D'), 0u);

    // Edge mode with POL 1: the release latches the rising column and raises port D.
    board.WriteByte(Port('D', 6), 0x04);
    board.WriteByte(Port('D', 7), 0x04);
    board.WriteByte(Port('D', 4), 0x04);
    EXPECT_FALSE(board.Reg32(EmRegsDragonball::kIPR) & (1u << 11));
    board.InjectButton(5, true);
    EXPECT_EQ(board.PortEdgeLatch('D'), 0x04u);
    EXPECT_TRUE(board.Reg32(EmRegsDragonball::kIPR) & (1u << 11));
    // Writing the status bit acknowledges the edge.
    board.WriteByte(Port('D', 5), 0x04);
    EXPECT_EQ(board.PortEdgeLatch('D'), 0u);
    EXPECT_FALSE(board.Reg32(EmRegsDragonball::kIPR) & (1u << 11));

    // With POL 0 an edge does not count.
    board.WriteByte(Port('D', 7), 0x00);
    board.InjectButton(5, false);
    board.InjectButton(5, true);
    EXPECT_FALSE(board.Reg32(EmRegsDragonball::kIPR) & (1u << 11));
}

TEST(SZPorts, ReadsComposeSelectDirectionAndTheExternalAnswer) {
    SZUnitBoard board;
    board.fInputOverride['E'] = 0xF0;
    board.fExternalOverride['E'] = 0x3C;
    board.WriteByte(Port('E', 3), 0x0F);  // SEL: low half general-purpose
    board.WriteByte(Port('E', 0), 0x03);  // DIR: pins 0, 1 outputs
    board.WriteByte(Port('E', 1), 0x01);
    EXPECT_EQ(board.ReadByte(Port('E', 1)), uint32_t((0x0F & ((0x03 & 0x01) | (~0x03 & 0xF0))) | (0xF0 & 0x3C)));
    // Port A has no SEL: it reads the external answer.
    board.fExternalOverride['A'] = 0x66;
    EXPECT_EQ(board.ReadByte(Port('A', 1)), 0x66u);
    // A word write at DIR stores DIR and DATA without the data-write logic.
    board.fPortWrites.clear();
    board.WriteWord(Port('E', 0), 0x8081);
    EXPECT_EQ(board.Reg8(int32_t(Port('E', 1) - kRegs)), 0x81u);
    EXPECT_TRUE(board.fPortWrites.empty());
    board.WriteByte(Port('E', 1), 0x02);
    ASSERT_EQ(board.fPortWrites.size(), 1u);
    EXPECT_EQ(board.fPortWrites[0].oldValue, 0x81u);
}

TEST(SZPorts, TheFortiethPortDReadReleasesTheResetButton) {
    SZUnitBoard board;
    for (int i = 0; i < 39; ++i) board.ReadByte(Port('D', 1));
    EXPECT_EQ(board.fResetReleases, 0);
    board.ReadByte(Port('D', 1));
    EXPECT_EQ(board.fResetReleases, 1);
    EXPECT_EQ(board.ResetReleaseCountdown(), -1);
    for (int i = 0; i < 50; ++i) board.ReadByte(Port('D', 1));
    EXPECT_EQ(board.fResetReleases, 1);
}

// Timers, PWM and RTC: the shared units at the SZ's clock and addresses.
constexpr uint16_t kTctl32k = 0x0001 | 4 << 1 | 0x0010;

TEST(SZTimers, EachTimerComparesOncePerEmulatedSecond) {
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        const emuptr base = kRegs + 0x600 + 0x10 * emuptr(t);
        const uint32_t bit = t == 0 ? 1u << 1 : 1u << 5;
        SZUnitBoard board;
        board.WriteWord(kRegs + 0x306, 0xFFFF & ~bit);
        board.WriteWord(base + 4, 0x8000);
        board.WriteWord(base, kTctl32k);
        const uint64_t second = board.fClockRate;
        EXPECT_EQ(board.TimerDeadline(), second);
        board.RunTo(second - second / 32768);
        EXPECT_FALSE(board.Reg32(EmRegsDragonball::kIPR) & bit);
        board.RunTo(second);
        EXPECT_TRUE(board.Reg32(EmRegsDragonball::kISR) & bit);
        EXPECT_EQ(board.PendingInterruptLevel(), t == 0 ? 6 : 3);
        // Acknowledged after a read that saw the bit: the next compare a second later.
        board.WriteWord(base + 0xA, 0);
        EXPECT_TRUE(board.Reg32(EmRegsDragonball::kIPR) & bit);
        board.ReadWord(base + 0xA);
        board.WriteWord(base + 0xA, 0);
        EXPECT_FALSE(board.Reg32(EmRegsDragonball::kIPR) & bit);
        EXPECT_EQ(board.TimerDeadline(), 2 * second);
        // Masking it leaves nothing to wake for.
        board.WriteWord(kRegs + 0x306, 0xFFFF);
        EXPECT_EQ(board.TimerDeadline(), ~uint64_t(0));
    }
}

TEST(SZTimers, SystemClockSourceRunsAtTheDividedClock) {
    SZUnitBoard board;
    // Bit 10 of PLLCR bypasses the divider: the timers run at the system clock.
    EXPECT_EQ(board.TimerClockHz(), kResetClock);
    board.fClockRate = kResetClock;  // one tick a cycle
    board.WriteWord(kRegs + 0x306, 0xFFFD);
    board.WriteWord(kRegs + 0x604, 100);
    board.WriteWord(kRegs + 0x600, 0x0001 | 1 << 1 | 0x0010);
    EXPECT_EQ(board.TimerDeadline(), 100u);
    board.RunTo(100);
    EXPECT_TRUE(board.Reg32(EmRegsDragonball::kIPR) & 2u);
    EXPECT_EQ(board.ReadWord(kRegs + 0x608), 0u);
    board.WriteWord(kRegs + 0x200, 0x2114);  // divider 2 << 1
    EXPECT_EQ(board.TimerClockHz(), kResetClock / 4);
}

TEST(SZPwm, PublishesUpTo20kHzAndSilences) {
    std::vector<std::pair<double, double>> tones;
    int32_t handle = gPwmSoundEvent.AddHandler([&](double f, double d) { tones.emplace_back(f, d); });
    SZUnitBoard board;
    // 32 kHz clock, divider 1, prescaler 2 << 0, period 0 + 2: 32768 / 2 / 2 = 8192 Hz.
    board.WriteWord(kRegs + 0x500, 0x8010);
    board.WriteByte(kRegs + 0x504, 0);
    board.WriteByte(kRegs + 0x502, 0x40);  // the register before the sample plays nothing
    EXPECT_TRUE(tones.empty());
    board.WriteByte(kRegs + 0x503, 0x01);
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_DOUBLE_EQ(tones[0].first, 8192.0);
    // The system clock / 1 / 2 / 256 is 32,369.5 Hz: above the limit, nothing is published.
    board.WriteWord(kRegs + 0x500, 0x0010);
    board.WriteByte(kRegs + 0x504, 0xFE);
    EXPECT_EQ(tones.size(), 1u);
    board.WriteWord(kRegs + 0x500, 0x0000);
    ASSERT_EQ(tones.size(), 2u);
    EXPECT_EQ(tones[1].first, -1.0);
    gPwmSoundEvent.RemoveHandler(handle);
}

TEST(SZRtc, AlarmDayAndByteWritesOfRtcisr) {
    setenv("TZ", "UTC0", 1);
    tzset();
    SZUnitBoard board;
    board.fHostTime = 20000 * 86400 + 9 * 3600 + 59 * 60 + 59;
    board.WriteLong(kRegs + 0xB04, 0x0A000000);  // 10:00:00
    board.WriteWord(kRegs + 0xB10, 0x000C);      // alarm and day
    board.TickHardware(false);
    EXPECT_EQ(board.ReadWord(kRegs + 0xB0E), 0u);
    board.fHostTime += 1;
    board.TickHardware(false);
    EXPECT_EQ(board.ReadWord(kRegs + 0xB0E), 0x0004u);
    EXPECT_TRUE(board.Reg32(EmRegsDragonball::kIPR) & (1u << 4));
    board.WriteByte(kRegs + 0xB0E, 0x04);  // the high byte: bit 10
    EXPECT_EQ(board.ReadWord(kRegs + 0xB0E), 0x0004u);
    board.WriteByte(kRegs + 0xB0F, 0x04);
    EXPECT_EQ(board.ReadWord(kRegs + 0xB0E), 0u);
    EXPECT_FALSE(board.Reg32(EmRegsDragonball::kIPR) & (1u << 4));
    gDayChangeEvent.Dispatch();
    EXPECT_EQ(board.ReadWord(kRegs + 0xB0E), 0x0008u);
    EXPECT_TRUE(board.Reg32(EmRegsDragonball::kIPR) & (1u << 4));
}

// The board's slave on the SZ's SPI master.
class SZSPIBoard : public SZUnitBoard {
public:
    EmSPISlave* GetSPISlave() override { return fSlave; }
    RecordingSlave* fSlave = nullptr;
};

TEST(SZSerial, SpiExchangeCompletesAtOnceWithTheBoardsSlave) {
    struct Case {
        uint16_t control;
        bool slave;
        uint16_t received, answerControl;
        bool exchanged;
    } cases[] = {
        // SPITXD goes out, the slave's 0x1FF comes back cut to the bit count into SPIRXD.
        {0x0307, true, 0x00FF, 0x0207, true},
        {0x030F, true, 0x01FF, 0x020F, true},
        {0x0300, true, 0x0001, 0x0200, true},
        // Exchange without enable, enable without exchange: only stored.
        {0x0107, true, 0xAAAA, 0x0107, false},
        {0x0207, true, 0xAAAA, 0x0207, false},
        // No slave selected: SPIRXD keeps its value, the exchange still completes.
        {0x0307, false, 0xAAAA, 0x0207, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "control 0x" << c.control << " slave " << c.slave);
        SZSPIBoard board;
        RecordingSlave slave;
        slave.fFixedAnswer = 0x1FF;
        if (c.slave) board.fSlave = &slave;
        board.WriteWord(kRegs + 0x700, 0xAAAA);
        board.WriteWord(kRegs + 0x702, 0x1234);
        board.WriteWord(kRegs + 0x704, c.control);
        EXPECT_EQ(board.ReadWord(kRegs + 0x700), c.received);
        EXPECT_EQ(board.ReadWord(kRegs + 0x702), 0x1234u);
        EXPECT_EQ(board.ReadWord(kRegs + 0x704), c.answerControl);
        ASSERT_EQ(slave.fExchanges.size(), c.exchanged ? 1u : 0u);
        if (c.exchanged) {
            EXPECT_EQ(slave.fExchanges[0].control, c.control);
            EXPECT_EQ(slave.fExchanges[0].data, 0x1234u);
        }
        EXPECT_EQ(board.Reg32(EmRegsDragonball::kIPR), 0u);  // the SZ's master raises nothing
    }
}

TEST(SZSerial, SamplerModesAndPhase) {
    struct Case {
        uint16_t modeBits;  // control bits 15, 13, 12
        std::vector<int> sampledReads;  // 1-based reads of twelve that give the board's value
    } cases[] = {
        {0x2000, {1, 4, 7, 10}},                          // mode 2
        {0x3000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},  // mode 3
        {0xA000, {1, 5, 9}},                              // mode 6
        {0x1000, {}},                                     // mode 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.modeBits);
        SZUnitBoard board;
        board.WriteLong(kModules + 0x210, uint32_t(c.modeBits) | 1);
        EXPECT_EQ(board.ReadLong(kModules + 0x21C) & 0x81u, 0x80u);
        for (int read = 1; read <= 12; ++read) {
            bool sampled = std::find(c.sampledReads.begin(), c.sampledReads.end(), read) != c.sampledReads.end();
            EXPECT_EQ(board.ReadWord(kModules + 0x202), sampled ? 0x0ABCu : 0u) << "read " << read;
        }
        EXPECT_EQ(board.SamplerPhase(), 0);
    }
    // Disabling resets the phase and clears status bit 7; a disabled sampler reads 0.
    SZUnitBoard board;
    board.WriteLong(kModules + 0x210, 0x3001);
    board.ReadWord(kModules + 0x202);
    EXPECT_EQ(board.SamplerPhase(), 1);
    board.WriteLong(kModules + 0x210, 0x3002);
    EXPECT_EQ(board.SamplerPhase(), 0);
    EXPECT_EQ(board.ReadLong(kModules + 0x21C) & 0x81u, 0x01u);
    EXPECT_EQ(board.ReadWord(kModules + 0x202), 0u);
}

}  // namespace
