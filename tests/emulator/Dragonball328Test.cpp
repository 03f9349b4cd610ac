// The 328 block: register map, memory and clock answers, fixed interrupt levels, ports, keys
// and hardware-ID lines, its two timers, PWM, SPI, UART, LCD and chunk 0xF0 (fixtures from
// savestate/make_328_chunks.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DragonballUnitBoard.h"
#include "MemoryTestSupport.h"
#include "RegisterMapChecks.h"
#include "SavestateFixture.h"
#include "emulator/EmDevice.h"
#include "emulator/EmEvent.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmRegs328.h"
#include "emulator/hardware/ScreenFrame.h"
#include "tests/common/SavestateBytes.h"

namespace {

using Board328 = DragonballUnitBoard<EmRegs328>;

// System clock the block reports at reset; the clock and PWM tests derive expected frequencies
// from it and the timer tests run at it.
constexpr uint32_t kResetClock = 16580608;

using Register = SizedRegister;

// Reads each listed register at its width straight after construction.
TEST(Regs328Map, ResetValues) {
    const Register cases[] = {
        {kRegs + 0x000, 1, 0x0C},       {kRegs + 0x004, 2, 0x3330},     {kRegs + 0x110, 4, 0x00010006},
        {kRegs + 0x11C, 4, 0x00010006}, {kRegs + 0x130, 4, 0x00010006}, {kRegs + 0x13C, 4, 0x00010006},
        {kRegs + 0x200, 2, 0x2400},     {kRegs + 0x207, 1, 0x1F},       {kRegs + 0x304, 4, 0x00FFFFFF},
        {kRegs + 0x308, 4, 0x00FFFFFF}, {kRegs + 0x41A, 1, 0xFF},       {kRegs + 0x422, 2, 0x8080},
        {kRegs + 0x42A, 2, 0xFFFF},     {kRegs + 0x432, 2, 0xFFFF},     {kRegs + 0x442, 2, 0x3F3F},
        {kRegs + 0x44A, 2, 0xFF02},     {kRegs + 0x604, 2, 0xFFFF},     {kRegs + 0x610, 2, 0xFFFF},
        {kRegs + 0x902, 2, 0x003F},     {kRegs + 0xA05, 1, 0xFF},       {kRegs + 0xA08, 2, 0x03FF},
        {kRegs + 0xA0A, 2, 0x01FF},     {kRegs + 0xA1C, 2, 0x0101},     {kRegs + 0xA1F, 1, 0x7F},
        {kRegs + 0xA27, 1, 0x40},       {kRegs + 0xA29, 1, 0x3E},       {kRegs + 0xA2B, 1, 0x3F},
        {kRegs + 0xA31, 1, 0xB9},       {kRegs + 0xA32, 2, 0x1073},
    };
    Board328 board;
    // The block spans 0xB14 bytes, ending just past the two-byte register at 0xB12.
    EXPECT_EQ(board.GetAddressRange(), 0xB14u);
    for (const Register& r : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << r.address);
        EXPECT_EQ(ReadSized(board, r.address, r.size), r.value);
    }
}

// Writes to each listed span must leave what it reads unchanged; the cases mix read-only registers
// with addresses this chip does not have.
TEST(Regs328Map, ReadOnlyAndUnmappedBytes) {
    const GuardedRegister cases[] = {
        {kRegs + 0x004, 1, true},  {kRegs + 0x006, 2, true},  {kRegs + 0x30E, 2, true},
        {kRegs + 0x310, 4, true},  {kRegs + 0x506, 2, true},  {kRegs + 0x608, 2, true},
        {kRegs + 0x614, 2, true},  {kRegs + 0x402, 1, false},  // port A has no pull-up
        {kRegs + 0x41B, 1, false}, {kRegs + 0x41E, 1, false},  // no PDSEL, no keyboard enable
        {kRegs + 0x43A, 1, false}, {kRegs + 0x90A, 2, false},  // no PJPUEN, one UART without NIPR
    };
    Board328 board;
    ExpectWritesChangeNothing(board, cases);
}

// Each value written at the given width must read back unchanged.
TEST(Regs328Map, PlainRegistersHoldWhatIsWritten) {
    const Register cases[] = {
        {kRegs + 0x10E, 2, 0x2468},     {kRegs + 0x118, 4, 0x12345678}, {kRegs + 0x14C, 4, 0xCAFEF00D},
        {kRegs + 0x150, 2, 0x1357},     {kRegs + 0x204, 2, 0x0F0F},     {kRegs + 0x308, 4, 0x00123456},
        {kRegs + 0x403, 1, 0x5A},       {kRegs + 0x41C, 1, 0x3C},       {kRegs + 0x43B, 1, 0x81},
        {kRegs + 0x612, 2, 0x4444},     {kRegs + 0x61A, 2, 0x0101},     {kRegs + 0x800, 2, 0xBEEF},
        {kRegs + 0xA33, 1, 0x24},       {kRegs + 0xA34, 1, 0x42},       {kRegs + 0xB08, 4, 0x01020304},
        {kRegs + 0xB12, 2, 0x0042},  // the last register of the block
    };
    Board328 board;
    ExpectRegistersHoldWhatIsWritten(board, cases);
}

TEST(Regs328Memory, RomAndDynamicRamFromTheChipSelects) {
    Board328 board;
    EXPECT_FALSE(board.RomChipSelectEnabled());
    // Before any chip-select write the DRAM size reads 0x1000000, and with the ROM select off the
    // ROM base reads 0xFFFFFFFF.
    EXPECT_EQ(board.DynamicRamSize(), 0x1000000u);
    EXPECT_EQ(board.RomBaseAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(board.RomWindowSize(), 0x200000u);
    // Writing 1 to the low word at 0x100 enables the ROM select and gives the base 0x10C00000.
    board.WriteWord(kRegs + 0x100, 0x0001);
    EXPECT_EQ(board.RomBaseAddress(), 0x10C00000u);

    struct Case {
        uint16_t csc0, csc1;
        uint32_t size;
    } cases[] = {
        {0x0006, 0x0006, 0},       {0x0076, 0x0006, 0x8000},  {0x00F0, 0x0006, 0x10000},
        {0x0076, 0x0070, 0x18000}, {0x01F6, 0x0000, 0x20000}, {0x03F0, 0x000F, 0x40000},
        {0x7FF0, 0x0000, 0x40000},  // a mask no board programs still answers
    };
    // The select words at 0x132 and 0x136 together decide the size: 0x0076 alone gives 0x8000, and
    // with 0x0070 in the second word the size grows to 0x18000.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.csc0 << " " << c.csc1);
        board.WriteWord(kRegs + 0x132, c.csc0);
        board.WriteWord(kRegs + 0x136, c.csc1);
        EXPECT_EQ(board.DynamicRamSize(), c.size);
    }
}

TEST(Regs328Memory, ChipSelectRebuildsAndWriteProtection) {
    Board328 board;
    // Neither of these two word writes triggers a bank rebuild; the long write at 0x134 triggers
    // exactly one.
    board.WriteWord(kRegs + 0x130, 0x1234);  // high word only
    EXPECT_EQ(board.fBankRebuilds, 0);
    board.WriteWord(kRegs + 0x132, 0x0007);  // bits 3-0 only
    EXPECT_EQ(board.fBankRebuilds, 0);
    board.WriteLong(kRegs + 0x134, 0x000100F6);
    EXPECT_EQ(board.fBankRebuilds, 1);

    // The global write-protect flag is saved and put back so later tests see it unchanged.
    bool protect = gStorageWriteProtect;
    // 0x0008 in the low word at 0x116 turns storage write protection on without a rebuild;
    // clearing that word turns it off.
    board.WriteLong(kRegs + 0x114, 0x00010008);
    EXPECT_TRUE(gStorageWriteProtect);
    EXPECT_EQ(board.fBankRebuilds, 1);
    board.WriteWord(kRegs + 0x116, 0x0000);
    EXPECT_FALSE(gStorageWriteProtect);
    gStorageWriteProtect = protect;
}

TEST(Regs328Clock, FrequencyDividerAndPllToggle) {
    Board328 board;
    EXPECT_EQ(board.SystemClockHz(), kResetClock);
    EXPECT_FALSE(board.SystemClockStopped());
    struct Case {
        uint16_t pllcr;
        uint32_t hz;
    } cases[] = {{0x0000, kResetClock / 2}, {0x0100, kResetClock / 4}, {0x0200, kResetClock / 8},
                 {0x0300, kResetClock / 16}, {0x0F00, kResetClock}};
    for (const Case& c : cases) {
        // The upper byte of PLLCR picks the divider: 0 halves the clock, 1 quarters it, 2 and 3
        // give an eighth and a sixteenth, and 0x0F gives the full rate.
        board.WriteWord(kRegs + 0x200, c.pllcr);
        EXPECT_EQ(board.SystemClockHz(), c.hz) << std::hex << c.pllcr;
    }
    // Setting bit 3 with the reset bits stops the system clock, which ClockStopped also reports.
    board.WriteWord(kRegs + 0x200, 0x2408);
    EXPECT_TRUE(board.SystemClockStopped());
    EXPECT_TRUE(board.ClockStopped());

    Board328 fresh;
    // On a fresh block the first read of 0x202 has bit 15 set and that read clears it.
    EXPECT_EQ(fresh.ReadWord(kRegs + 0x202), 0x8123u);
    EXPECT_EQ(fresh.ReadWord(kRegs + 0x202), 0x0123u);
}

// IPR is forced directly and the level recomputed; the highest level among pending bits wins, as
// bits 22 and 20 give 6 where bit 20 alone gives 5. Bits 2 and 5 have no level of their own, so
// either alone gives -1.
TEST(Regs328Interrupts, FixedLevels) {
    struct Case {
        uint32_t ipr;
        int32_t level;
    } cases[] = {
        {1u << 2, -1},  {(1u << 2) | (1u << 3), 4}, {(1u << 22) | (1u << 20), 6}, {1u << 23, 7},
        {1u << 21, 6},  {1u << 19, 6},              {1u << 20, 5},                 {1u << 8, 4},
        {1u << 5, -1},  {1u << 18, 3},              {1u << 17, 2},                 {1u << 16, 1},
        {0, -1},
    };
    Board328 board;
    // Zeroing the register at 0x304, which holds 0x00FFFFFF at reset, lets the pending bits
    // produce a level.
    board.WriteLong(kRegs + 0x304, 0);
    for (const Case& c : cases) {
        board.SetReg32(EmRegsDragonball::kIPR, c.ipr);
        board.UpdateInterruptStatus();
        EXPECT_EQ(board.PendingInterruptLevel(), c.level) << std::hex << c.ipr;
    }
}

TEST(Regs328Interrupts, AcknowledgeKeepsIrq6UnlessItsEdgeBitIsSet) {
    Board328 board;
    board.WriteLong(kRegs + 0x304, 0);
    board.SetPending(EmRegsDragonball::kIntIRQ6 | EmRegsDragonball::kIntIRQ7, true);
    // This write to 0x30C clears IRQ7 but leaves IRQ6 pending while IRQ6 is not edge-triggered.
    board.WriteWord(kRegs + 0x30C, 0x0080);
    EXPECT_EQ(board.Reg32(EmRegsDragonball::kIPR), EmRegsDragonball::kIntIRQ6);
    board.WriteWord(kRegs + 0x302, 0x0100);  // ICR: IRQ6 edge-triggered
    // Once ICR marks IRQ6 edge-triggered, a write to 0x30C clears it too.
    board.WriteWord(kRegs + 0x30C, 0x0008);
    EXPECT_EQ(board.Reg32(EmRegsDragonball::kIPR), 0u);
}

TEST(Regs328Ports, PortDLevelAndEdgeInterrupts) {
    Board328 board;
    // Level mode, active low: the pin reads 0 (no key), so bit 8 is pending.
    board.WriteByte(kRegs + 0x41A, 0x00);  // pull-ups off: no key reaches the pins
    // Enabling pin 0's interrupt at 0x41D raises IPR bit 8 at once because the level condition
    // already holds; disabling it drops the bit.
    board.WriteByte(kRegs + 0x41D, 0x01);
    EXPECT_TRUE(board.Reg32(EmRegsDragonball::kIPR) & (1u << 8));
    board.WriteByte(kRegs + 0x41D, 0x00);
    EXPECT_FALSE(board.Reg32(EmRegsDragonball::kIPR) & (1u << 8));

    // Edge mode with POL 1 on bit 7 (button 1's key bit 0x10 is bit 4: use app 1 = bit 3).
    board.WriteByte(kRegs + 0x41A, 0xFF);
    // 0x41C, 0x41F and 0x41D each get pin 3's bit, making it an enabled edge interrupt; port D pin
    // 3 maps to IPR bit 11, 8 plus 3.
    board.WriteByte(kRegs + 0x41C, 0x08);
    board.WriteByte(kRegs + 0x41F, 0x08);
    board.WriteByte(kRegs + 0x41D, 0x08);
    EXPECT_FALSE(board.Reg32(EmRegsDragonball::kIPR) & (1u << 11));
    // The press latches pin 3's edge and raises bit 11.
    board.InjectButton(0, false);  // application button 1: key bit 0x08
    EXPECT_EQ(board.PortDEdgeLatch(), 0x08);
    EXPECT_TRUE(board.Reg32(EmRegsDragonball::kIPR) & (1u << 11));
    EXPECT_EQ(board.ReadByte(kRegs + 0x419) & 0x08, 0x08);
    // Writing a 1 to that pin's bit of the data register clears the latch and the pending bit.
    board.WriteByte(kRegs + 0x419, 0x08);
    EXPECT_EQ(board.PortDEdgeLatch(), 0);
    EXPECT_FALSE(board.Reg32(EmRegsDragonball::kIPR) & (1u << 11));
}

TEST(Regs328Ports, KeysGoThroughThePullUps) {
    Board328 board;
    board.InjectButton(8, false);  // contrast: 0x0200, beyond port D
    board.InjectButton(6, false);  // power: 0x0001
    EXPECT_EQ(board.GetKeyBits(), 0x0201);
    // Turning off the pull-up on pin 0 hides the power key, while the contrast key, outside port
    // D, still shows.
    board.WriteByte(kRegs + 0x41A, 0xFE);
    EXPECT_EQ(board.GetKeyBits(), 0x0200);
}

TEST(Regs328Ports, ReadsComposeSelectInputAndExternal) {
    Board328 board;
    // Port C: not selected pins show the dedicated function's 0x10.
    board.WriteByte(kRegs + 0x413, 0x00);
    // Port C pins left unselected read as the dedicated function's 0x10 whatever DATA holds.
    EXPECT_EQ(board.ReadByte(kRegs + 0x411), 0x10u);
    // Selected output pins show DATA.
    board.WriteByte(kRegs + 0x413, 0xFF);
    board.WriteByte(kRegs + 0x410, 0xF0);
    board.WriteByte(kRegs + 0x411, 0xA5);
    // With direction 0xF0 the upper pins are outputs showing DATA's 0xA0, and the lower input pins
    // read 0 from outside.
    EXPECT_EQ(board.ReadByte(kRegs + 0x411), 0xA0u);
    // Port A has a select register on this chip.
    board.WriteByte(kRegs + 0x400, 0xFF);
    board.WriteByte(kRegs + 0x401, 0x3C);
    board.WriteByte(kRegs + 0x403, 0x0F);
    // Only the four selected pins show DATA, so 0x3C reads as 0x0C.
    EXPECT_EQ(board.ReadByte(kRegs + 0x401), 0x0Cu);
}

TEST(Regs328Ports, HardwareIdLinesReplaceTheKeys) {
    const DeviceDescriptor* pilot = nullptr;
    // Takes the first descriptor among ids 1-99 with any of hardware-ID bits 12-15 set; if none
    // exists the device check below is skipped.
    for (int32_t id = 1; id < 100 && !pilot; ++id) {
        const DeviceDescriptor* row = FindDeviceDescriptor(id);
        if (row && (row->hardwareId & 0xF000)) pilot = row;
    }
    Board328 board;
    board.InjectButton(6, false);
    EXPECT_EQ(board.ReadByte(kRegs + 0x419), 0x01u);
    // Driving PE7 low with its pull-up off makes port D read the hardware-ID lines instead of the
    // keys.
    board.WriteByte(kRegs + 0x420, 0x80);  // PE7 an output, driven low, pull-up off
    board.WriteByte(kRegs + 0x421, 0x00);
    board.WriteByte(kRegs + 0x422, 0x00);
    // Without a device every line reads 1.
    EXPECT_EQ(board.ReadByte(kRegs + 0x419), 0xFFu);
    if (pilot) {
        board.fDeviceId = pilot->id;
        uint32_t id = pilot->hardwareId;
        // ID bits 12 and 13 appear inverted in bits 3 and 4, and bits 14 and 15 pull bits 5 and 6
        // low; for id 0x5000 that is ~0x08 with 0x20 cleared, 0xD7.
        uint8_t lines = uint8_t(~(((id >> 12) & 3) << 3));
        if (id & 0x4000) lines &= uint8_t(~0x20);
        if (id & 0x8000) lines &= uint8_t(~0x40);
        EXPECT_EQ(board.ReadByte(kRegs + 0x419), lines);
    }
    board.WriteByte(kRegs + 0x422, 0x80);  // the pull-up holds the line high: keys again
    EXPECT_EQ(board.ReadByte(kRegs + 0x419), 0x01u);
}

// Reads of the port D data register count toward releasing the reset button: the fourth releases
// it once and leaves the countdown at -1, and later reads release nothing more.
TEST(Regs328Ports, FourthPortDReadReleasesTheResetButton) {
    Board328 board;
    for (int i = 0; i < 3; ++i) board.ReadByte(kRegs + 0x419);
    EXPECT_EQ(board.fResetReleases, 0);
    board.ReadByte(kRegs + 0x419);
    EXPECT_EQ(board.fResetReleases, 1);
    EXPECT_EQ(board.ResetReleaseCountdown(), -1);
    board.ReadByte(kRegs + 0x419);
    EXPECT_EQ(board.fResetReleases, 1);
}

TEST(Regs328Timers, BothTimersRaiseTheirOwnBits) {
    Board328 board;
    board.fClockRate = kResetClock;
    board.WriteLong(kRegs + 0x304, 0);
    // Timer 1 at the system clock / 16 with compare 1000; timer 2 the same with compare 2000.
    board.WriteWord(kRegs + 0x604, 1000);
    board.WriteWord(kRegs + 0x610, 2000);
    // 0x0015 starts each timer; the run to 16016 cycles passes timer 1's 16 x 1000 but not timer
    // 2's 16 x 2000.
    board.WriteWord(kRegs + 0x600, 0x0015);
    board.WriteWord(kRegs + 0x60C, 0x0015);
    board.RunTo(16 * 1000 + 16);
    EXPECT_TRUE(board.Reg32(EmRegsDragonball::kIPR) & EmRegs328::kIntTimer1_328);
    EXPECT_FALSE(board.Reg32(EmRegsDragonball::kIPR) & EmRegs328::kIntTimer2_328);
    // Timer 1 sits at level 6 in the fixed table.
    EXPECT_EQ(board.PendingInterruptLevel(), 6);
    board.RunTo(16 * 2000 + 16);
    EXPECT_TRUE(board.Reg32(EmRegsDragonball::kIPR) & EmRegs328::kIntTimer2_328);
    // Timer 2's status at 0x616 shows bit 0 until written with 0, which also drops its pending
    // bit.
    EXPECT_EQ(board.ReadWord(kRegs + 0x616) & 1, 1u);
    board.WriteWord(kRegs + 0x616, 0);
    EXPECT_FALSE(board.Reg32(EmRegsDragonball::kIPR) & EmRegs328::kIntTimer2_328);
}

TEST(Regs328Timers, CompareWritesDoNotRescheduleAndTheLongStatusWriteReachesTctl2) {
    Board328 board;
    board.fClockRate = kResetClock;
    board.WriteLong(kRegs + 0x304, 0);
    board.WriteWord(kRegs + 0x604, 1000);
    board.WriteWord(kRegs + 0x600, 0x0015);
    // Once the timer runs, a new compare value leaves the scheduled deadline where it was.
    uint64_t deadline = board.TimerDeadline();
    board.WriteWord(kRegs + 0x604, 10);
    EXPECT_EQ(board.TimerDeadline(), deadline);

    // The long write covers 0x60A-0x60D, so its low word 0x0017 lands in TCTL2 at 0x60C.
    board.WriteLong(kRegs + 0x60A, 0x00000017);
    EXPECT_EQ(board.ReadWord(kRegs + 0x60C), 0x0017u);
    board.WriteWord(kRegs + 0x60A, 0);  // a byte or word write leaves TCTL2 alone
    EXPECT_EQ(board.ReadWord(kRegs + 0x60C), 0x0017u);
    board.WriteByte(kRegs + 0x60B, 0);

    board.SetReg16(EmRegs328::kTCN1, 7);
    board.SetReg16(EmRegs328::kTCN2, 9);
    // ClearTimerCounters zeroes the second counter only; the first keeps 7.
    board.ClearTimerCounters();
    EXPECT_EQ(board.Reg16(EmRegs328::kTCN1), 7);
    EXPECT_EQ(board.Reg16(EmRegs328::kTCN2), 0);
}

TEST(Regs328Units, PwmTone) {
    std::vector<std::pair<double, double>> tones;
    // The handler captures the local vector by reference, so it is removed at the end before the
    // vector goes away.
    int handle = gPwmSoundEvent.AddHandler([&](double f, double d) { tones.push_back({f, d}); });
    Board328 board;
    board.WriteWord(kRegs + 0x502, 255);
    board.WriteWord(kRegs + 0x504, 64);
    EXPECT_TRUE(tones.empty());
    // Setting bit 4 of the control word publishes one tone: clock / 4 / (period + 1), about 16192
    // Hz for period 255, with a duty of sample / period, 64 / 255.
    board.WriteWord(kRegs + 0x500, 0x0010);
    ASSERT_EQ(tones.size(), 1u);
    EXPECT_DOUBLE_EQ(tones[0].first, kResetClock / 4.0 / 256.0);
    EXPECT_DOUBLE_EQ(tones[0].second, 64.0 / 255.0);
    // Period 10 gives clock / 4 / 11, about 376832 Hz, so the change is not published.
    board.WriteWord(kRegs + 0x502, 10);  // above 20 kHz: nothing is published
    EXPECT_EQ(tones.size(), 1u);
    board.WriteWord(kRegs + 0x500, 0x0000);
    ASSERT_EQ(tones.size(), 2u);
    // Turning the PWM off publishes -1 as the frequency.
    EXPECT_EQ(tones[1].first, -1.0);
    board.WriteWord(kRegs + 0x500, 0x0010);
    // StopSound also clears the control register.
    board.StopSound();
    EXPECT_EQ(board.ReadWord(kRegs + 0x500), 0u);
    gPwmSoundEvent.RemoveHandler(handle);
}

TEST(Regs328Units, SpiWatchdogAndUart) {
    Board328 board;
    board.WriteWord(kRegs + 0x800, 0x1234);
    board.WriteWord(kRegs + 0x802, 0x0100);
    // A control write with bit 8 set reads back as bit 7 only, the data word is untouched and IPR
    // bit 0 stays clear.
    EXPECT_EQ(board.ReadWord(kRegs + 0x802), 0x0080u);
    EXPECT_EQ(board.ReadWord(kRegs + 0x800), 0x1234u);
    EXPECT_EQ(board.Reg32(EmRegsDragonball::kIPR) & 1u, 0u);
    board.WriteWord(kRegs + 0x802, 0x0000);
    EXPECT_EQ(board.ReadWord(kRegs + 0x802), 0x0000u);

    board.SetReg16(EmRegs328::kWCN, 0x55);
    // A write to 0x61C reads back 0 even though the counter held 0x55.
    board.WriteWord(kRegs + 0x61C, 0x1234);
    EXPECT_EQ(board.ReadWord(kRegs + 0x61C), 0u);

    ASSERT_NE(board.Uart(0), nullptr);
    // Port 0 has a UART of the 328 type.
    EXPECT_EQ(board.FillUartState(0).UART_TYPE, EmUARTDragonball::kType328);
    EXPECT_EQ(board.UartTransportKind(0), 2);
    // Transmitter on with the TX-empty interrupt enabled: the UART raises bit 2, which has no
    // level of its own.
    board.WriteLong(kRegs + 0x304, 0);
    board.WriteWord(kRegs + 0x900, 0xE004);
    EXPECT_TRUE(board.Reg32(EmRegsDragonball::kIPR) & EmRegsDragonball::kIntUART);
    EXPECT_EQ(board.PendingInterruptLevel(), -1);
}

// Backs the LCD tests with 0x100000 bytes of emulated memory so frame buffers at 0x2000, 0x4000
// and 0x8000 can be read and marked.
class Regs328Lcd : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        Build(0x100000);
    }
};

TEST_F(Regs328Lcd, FramesAtOneAndTwoBits) {
    struct Case {
        uint8_t lpicf, lposr, bpp, margin;
    } cases[] = {{0, 0x1D, 1, 13}, {1, 0x1D, 2, 5}};
    std::vector<uint8_t> picture(20 * 160);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7);
    EmMemHostWriteBlock(0x2000, picture.data(), picture.size());
    for (const Case& c : cases) {
        Board328 board;
        // Geometry for both cases: 10 words (20 bytes) per line from 0xA05, 160 pixels from 159 at
        // 0xA08 and 160 lines from 159 at 0xA0A; only 0xA20 changes the depth, so the copied bytes
        // match the picture at either depth.
        board.WriteLong(kRegs + 0xA00, 0x2000);
        board.WriteByte(kRegs + 0xA05, 10);
        board.WriteWord(kRegs + 0xA08, 159);
        board.WriteWord(kRegs + 0xA0A, 159);
        board.WriteByte(kRegs + 0xA20, c.lpicf);
        board.WriteByte(kRegs + 0xA2D, c.lposr);
        ScreenFrame frame;
        frame.buffer.resize(0x10000);
        ASSERT_TRUE(board.FillScreenFrame(frame, true));
        EXPECT_EQ(frame.bpp, c.bpp);
        EXPECT_EQ(frame.lineWidth, 160u);
        EXPECT_EQ(frame.lines, 160u);
        EXPECT_EQ(frame.bytesPerLine, 20u);
        EXPECT_EQ(frame.margin, c.margin);
        EXPECT_TRUE(std::equal(picture.begin(), picture.end(), frame.buffer.begin()));
    }
}

TEST_F(Regs328Lcd, NoPictureWithoutAStartAndClippedToTheBuffer) {
    Board328 board;
    ScreenFrame frame;
    frame.buffer.resize(0x100);
    // With no start address written there is no picture.
    EXPECT_FALSE(board.FillScreenFrame(frame, true));
    board.WriteLong(kRegs + 0xA00, 0x2000);  // reset geometry: 0xFF words x 512 lines
    // Reset geometry asks for far more than 0x100 bytes; the copy stops at the buffer's size
    // instead of growing it.
    EXPECT_TRUE(board.FillScreenFrame(frame, true));
    EXPECT_EQ(frame.buffer.size(), 0x100u);
}

TEST_F(Regs328Lcd, StartAddressMasksAndGrayLevels) {
    Board328 board;
    // The gray-level register reads 0xF730 at reset.
    EXPECT_EQ(board.LcdGrayLevels(), 0xF730);
    board.WriteLong(kRegs + 0xA00, 0xFFFFFFFF);
    // A long write keeps bits 1-28 of the start address.
    EXPECT_EQ(board.ReadLong(kRegs + 0xA00), 0x1FFFFFFEu);
    board.WriteWord(kRegs + 0xA00, 0x1235);
    EXPECT_EQ(board.ReadWord(kRegs + 0xA00), 0x1234u);
    board.WriteWord(kRegs + 0xA02, 0x5679);
    EXPECT_EQ(board.ReadWord(kRegs + 0xA02), 0x5679u);
    // A write to the gray levels marks the whole screen dirty.
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    board.WriteWord(kRegs + 0xA32, 0x0000);
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyAll);
    EXPECT_EQ(board.LcdGrayLevels(), 0x0000);
}

TEST_F(Regs328Lcd, MarksFollowTheFrameBuffer) {
    // Tests the screen flag in a byte's metadata.
    auto marked = [](emuptr a) { return (*EmMemGetMetaAddress(a) & kMetaScreen) != 0; };
    Board328 board;
    board.WriteLong(kRegs + 0xA00, 0x4000);
    board.WriteByte(kRegs + 0xA05, 10);
    board.WriteWord(kRegs + 0xA0A, 159);
    // MarkScreen flags 20 bytes x 160 lines from the start, 0x4000 up to 0x4C7F, and no further.
    board.MarkScreen();
    EXPECT_TRUE(marked(0x4000));
    EXPECT_TRUE(marked(0x4000 + 20 * 160 - 1));
    EXPECT_FALSE(marked(0x4000 + 20 * 160));
    board.WriteWord(kRegs + 0xA02, 0x8000);  // the low word alone does not unmark
    EXPECT_TRUE(marked(0x4000));
    board.WriteLong(kRegs + 0xA00, 0x8000);
    EXPECT_TRUE(marked(0x4000));  // the low word moved the start first: the old marks stay
    // Only a new MarkScreen flags the moved buffer.
    board.MarkScreen();
    EXPECT_TRUE(marked(0x8000));
}

// ---------------------------------------------------------------------------------------------
// Chunk 0xF0

std::vector<uint8_t> ReadFixture(const std::string& name) { return ReadSavestateFixture(CHUNK_328_DIR, name); }

// Loading a chunk sets the global storage write-protect flag, so each test puts back the value
// seen when the fixture was made.
class Regs328Savestate : public ::testing::Test {
protected:
    void TearDown() override { gStorageWriteProtect = fProtect; }
    bool fProtect = gStorageWriteProtect;
};

// Every format version must load the same state, except that timer 2's seen status reads 0 from
// the version 1 fixture and 4 from the later ones.
TEST_F(Regs328Savestate, FixturesOfEveryVersion) {
    struct Case {
        const char* name;
        uint16_t timer2Seen;
    } cases[] = {{"328_v1.bin", 0}, {"328_v2.bin", 4}, {"328_v3.bin", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board328 board;
        // The cycle total is set first because loaded timer times are checked against the cycles
        // run.
        board.fCycleTotal = kFixtureCycleTotal;
        ASSERT_TRUE(LoadBlock(board, ReadFixture(c.name)));
        EXPECT_TRUE(board.Irq1Line());
        EXPECT_EQ(board.PressedButtons(), 0x0208);
        EXPECT_EQ(board.TimerStatusSeen(0), 1);
        EXPECT_EQ(board.TimerStatusSeen(1), c.timer2Seen);
        EXPECT_EQ(board.PortDEdgeLatch(), 0x05);
        EXPECT_EQ(board.ResetReleaseCountdown(), -1);
        EXPECT_EQ(board.TimerLastUpdate(0), 1234567.5);
        EXPECT_EQ(board.TimerLastUpdate(1), 7654321.25);
        EXPECT_EQ(board.RtcAlarmLastSecond(), 3600);
        EXPECT_TRUE(board.PwmActive());
        EXPECT_TRUE(board.ClockStopped());
        EXPECT_EQ(board.CurrentCycles(), kFixtureCycleTotal);
        EXPECT_EQ(board.Reg16(0x608), 0x1234);
        EXPECT_EQ(board.Reg32(0xA00), 0x2000u);
        EXPECT_TRUE(gStorageWriteProtect);
    }
}

TEST_F(Regs328Savestate, VersionThreeIsWrittenAndRoundTrips) {
    Board328 board;
    SavestateProbe probe;
    std::vector<uint8_t> first = SavestateBytes(board, probe);
    // A saved chunk is 3 header words plus 722 body words.
    EXPECT_EQ(first.size(), 4u * (3 + 722));
    board.fCycleTotal = kFixtureCycleTotal;
    ASSERT_TRUE(LoadBlock(board, ReadFixture("328_v3.bin")));
    SavestateProbe probe2;
    std::vector<uint8_t> saved = SavestateBytes(board, probe2);
    std::vector<uint8_t> fixture = ReadFixture("328_v3.bin");
    ASSERT_EQ(saved.size(), fixture.size());
    // Compares word by word, naming failures by body word index after the 3 header words.
    for (size_t i = 0; i < saved.size(); i += 4) {
        uint32_t a, b;
        std::memcpy(&a, &saved[i], 4);
        std::memcpy(&b, &fixture[i], 4);
        EXPECT_EQ(a, b) << "word " << i / 4 - 3;
    }
}

TEST_F(Regs328Savestate, TimerLastUpdatesOutsideTheCyclesRunAreRefused) {
    ExpectTimerLastUpdatesChecked<Board328>(ReadFixture("328_v3.bin"), "unable to restore Regs328: corrupt savestate\n");
}

TEST_F(Regs328Savestate, RefusalsLeaveTheBlockAsItWas) {
    std::vector<uint8_t> truncated = ReadFixture("328_v3.bin");
    // Dropping the last two words leaves a body shorter than version 3 needs.
    truncated.resize(truncated.size() - 8);
    // The chunk's length word follows the size of the cut body.
    uint32_t words = uint32_t(truncated.size() / 4 - 3);
    // Byte 8 holds the length word, the third of the 3 header words.
    std::memcpy(truncated.data() + 8, &words, 4);
    std::vector<uint8_t> badDouble = ReadFixture("328_v3.bin");
    // Timer 1's saved time is body word 715; filling its 8 bytes with 0xFF makes it not a number.
    const size_t timer1 = 4 * (3 + 715);
    for (size_t i = 0; i < 8; ++i) badDouble[timer1 + i] = 0xFF;  // a NaN
    std::vector<uint8_t> otherChunk = ReadFixture("328_v3.bin");
    // Byte 4 holds the chunk id; changing it to 0xF1 leaves no 0xF0 chunk to find.
    otherChunk[4] = 0xF1;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"version 4", ReadFixture("328_v4.bin"), "unable to restore Regs328: unsupported savestate version"},
        {"missing", otherChunk, "unable to restore Regs328: missing savestate"},
        {"corrupt double", badDouble, "unable to restore Regs328: corrupt savestate"},
        {"short", truncated, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board328 board;
        // Each board gets timer 1's control word and a pressed button first, with IRQ1 low, so a
        // refusal can be seen to leave that state untouched.
        board.WriteWord(kRegs + 0x600, 0x0019);
        board.InjectButton(0, false);
        std::string log;
        EXPECT_FALSE(LoadBlock(board, c.bytes, &log));
        // The short body is refused without a message being checked.
        if (*c.message) {
            EXPECT_NE(log.find(c.message), std::string::npos) << log;
        }
        EXPECT_EQ(board.Reg16(0x600), 0x0019);
        EXPECT_EQ(board.PressedButtons(), 0x0008);
        EXPECT_FALSE(board.Irq1Line());
    }
}

}  // namespace
