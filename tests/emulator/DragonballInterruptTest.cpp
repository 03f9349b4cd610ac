// The EZ and VZ interrupt controllers: the levels of both chips, ILCR, the ISR acknowledge, the
// port D keyboard and INT0-INT3 lines, IRQ1 from the cradle and the VZ's IRQ2 and IRQ3 pins.
#include <gtest/gtest.h>

#include "DragonballTestBoard.h"

namespace {

using Regs = EmRegsDragonball;

// Pend writes IMR before IPR and then asks the board to recompute its status, so each check starts
// from a known mask. The default IMR of 0 leaves every source unmasked; a set IMR bit masks its
// source, as the masked-timer case shows.
template <class Board>
void Pend(Board& board, uint32_t ipr, uint32_t imr = 0) {
    board.SetReg32(Regs::kIMR, imr);
    board.SetReg32(Regs::kIPR, ipr);
    board.UpdateInterruptStatus();
}

// Each case expects the highest level among the unmasked pending sources, or -1 when there are
// none. For example, bits 1 and 16 together give 6, and masking bit 1 leaves bit 16's level 1.
// Bits 5, 12, 13 and 21 raise nothing on the EZ.
TEST(EmRegsEZ, InterruptLevels) {
    struct Case {
        uint32_t ipr, imr;
        int32_t level;
    } cases[] = {
        {0, 0, -1},
        {1u << 1 | 1u << 16, 0, 6},  // timer over IRQ1
        {1u << 5, 0, -1},            // no EZ source
        {1u << 12, 0, -1},
        {1u << 13, 0, -1},
        {1u << 21, 0, -1},
        {1u << 23, 0, 7},
        {1u << 19, 0, 6},
        {1u << 7, 0, 6},
        {1u << 20, 0, 5},
        {1u << 0, 0, 4}, {1u << 2, 0, 4}, {1u << 3, 0, 4}, {1u << 4, 0, 4}, {1u << 6, 0, 4},
        {1u << 8, 0, 4}, {1u << 11, 0, 4}, {1u << 22, 0, 4},
        {1u << 18, 0, 3},
        {1u << 17, 0, 2},
        {1u << 16, 0, 1},
        {1u << 18 | 1u << 16, 0, 3},
        {1u << 1 | 1u << 16, 1u << 1, 1},  // the timer masked
        {1u << 23, 1u << 23, -1},
    };
    // One board serves every case because Pend rewrites both IMR and IPR before each check.
    EZBoard board;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "IPR 0x" << c.ipr << " IMR 0x" << c.imr);
        Pend(board, c.ipr, c.imr);
        EXPECT_EQ(board.PendingInterruptLevel(), c.level);
    }
}

// On the VZ, ILCR supplies four levels. In 0x6533 the nibbles give SPI 1 (bit 21) level 6, UART 2
// (bit 12) level 5, PWM 2 (bit 13) level 3 and timer 2 (bit 5) level 3. A field above 6 reads as
// 6, and a 0 field never interrupts, except timer 2's, where 0 means 6.
TEST(EmRegsVZ, InterruptLevels) {
    struct Case {
        uint16_t ilcr;
        uint32_t ipr;
        int32_t level;
    } cases[] = {
        {0x6533, 0, -1},
        {0x6533, 1u << 21, 6},  // SPI 1
        {0x6533, 1u << 12, 5},  // UART 2
        {0x6533, 1u << 13, 3},  // PWM 2
        {0x6533, 1u << 5, 3},   // timer 2
        {0x6530, 1u << 5, 6},   // timer 2 field 0 stands for 6
        {0x1111, 1u << 5 | 1u << 12 | 1u << 13 | 1u << 21, 1},
        {0x6533, 1u << 23, 7},
        {0x6533, 1u << 20, 5},
        {0x6533, 1u << 1, 6},
        {0x6533, 1u << 0 | 1u << 16, 4},
        {0x6533, 1u << 18, 3},
        // Guest values the chip does not define: never above 6, a 0 field never interrupts.
        {0x0533, 1u << 21, -1},
        {0x0533, 1u << 21 | 1u << 16, 1},
        {0x6033, 1u << 12, -1},
        {0x6503, 1u << 13, -1},
        {0x7533, 1u << 21, 6},
        {0x6733, 1u << 12, 6},
        {0x6573, 1u << 13, 6},
        {0x6537, 1u << 5, 6},
        {0x8533, 1u << 21, 6},
        {0xF533, 1u << 21, 6},
        {0x6F33, 1u << 12, 6},
        {0x65F3, 1u << 13, 6},
        {0x6539, 1u << 5, 6},
        {0x653F, 1u << 5, 6},
        {0xFFFF, 1u << 23, 7},
    };
    // ILCR goes through the word write path, as a guest would write it, before the sources are
    // pended.
    VZBoard board;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "ILCR 0x" << c.ilcr << " IPR 0x" << c.ipr);
        board.WriteWord(kRegs + EmRegsVZ::kILCR, c.ilcr);
        Pend(board, c.ipr);
        EXPECT_EQ(board.PendingInterruptLevel(), c.level);
    }
}

// Sweeps all 65536 ILCR values through LevelTable. For each of the 32 IPR bits, the level must be
// -1 or 1 to 6, never 0, and only bit 23 may reach 7.
TEST(EmRegsVZ, EveryIlcrValueGivesLevelsTheCpuCanTake) {
    VZBoard board;
    int32_t levels[32];
    // A uint32_t counter is needed here, since a uint16_t one would wrap after 0xFFFF and the loop
    // would never end.
    for (uint32_t ilcr = 0; ilcr <= 0xFFFF; ++ilcr) {
        board.SetReg16(EmRegsVZ::kILCR, uint16_t(ilcr));
        board.LevelTable(levels);
        for (int bit = 0; bit < 32; ++bit) {
            ASSERT_GE(levels[bit], -1);
            ASSERT_NE(levels[bit], 0);
            ASSERT_LE(levels[bit], bit == 23 ? 7 : 6) << "ILCR " << ilcr << " bit " << bit;
        }
    }
    // Every source pending at once, including the reserved bits a restored state might hold.
    board.SetReg16(EmRegsVZ::kILCR, 0xFFFF);
    // 0xFF7FFFFF pends every bit but 23, so a result of 6 shows no other source climbs above 6,
    // even with ILCR all ones.
    Pend(board, 0xFF7FFFFF);
    EXPECT_EQ(board.PendingInterruptLevel(), 6);
}

// A source pended while IMR masks it stays out of ISR and requests no recheck. Unmasking it by a
// guest write copies it into ISR and sets kSpecialIntRecheck. Masking it again empties ISR without
// a new request.
TEST(EmRegsEZ, StatusRuleRequestsAnInterruptCheck) {
    EZBoard board;
    // specialflags is shared CPU state, cleared so the checks see only this board's requests.
    regs.specialflags = 0;
    board.SetPending(Regs::kIntTimer, true);  // masked at reset
    EXPECT_EQ(board.Reg32(Regs::kISR), 0u);
    EXPECT_EQ(regs.specialflags & kSpecialIntRecheck, 0u);

    // The word at 0xFFFFF306 is IMR's low half, and 0xFFFD clears only bit 1, the timer.
    board.WriteWord(0xFFFFF306, 0xFFFD);  // unmask the timer
    EXPECT_EQ(board.ReadLong(0xFFFFF30C), Regs::kIntTimer);
    EXPECT_NE(regs.specialflags & kSpecialIntRecheck, 0u);

    regs.specialflags = 0;
    // 0x00FFFFFF sets all 24 mask bits.
    board.WriteLong(0xFFFFF304, 0x00FFFFFF);  // mask it again
    EXPECT_EQ(board.ReadLong(0xFFFFF30C), 0u);
    EXPECT_EQ(regs.specialflags & kSpecialIntRecheck, 0u);
}

// IVR 0x47 loses its low three bits, giving base 0x40. The CPU test's level 4 interrupt then lands
// on vector 0x44.
TEST(EmRegsEZ, VectorBaseIsIvrTopBits) {
    EZBoard board;
    board.WriteByte(0xFFFFF300, 0x47);
    EXPECT_EQ(board.InterruptVectorBase(), 0x40);
}

// Acknowledge writes to ISR: which IPR bits they clear.
TEST(EmRegsEZ, IsrWrites) {
    // Each case sets ICR, pends IPR and writes ISR in one access width. The word at 0x30C holds
    // ISR bits 31..16, so 0x0002 there targets bit 17 (IRQ2). The byte at 0x30D holds bits 23..16,
    // and the byte at 0x30C holds bits 31..24, which acknowledge nothing.
    enum Access { kWord, kLong, kByteHigh, kByteLow };
    struct Case {
        const char* name;
        uint16_t icr;
        uint32_t ipr;
        Access access;
        uint32_t value;
        bool irq1Line;
        uint32_t expected;
    } cases[] = {
        {"IRQ2 edge", 1u << 10, 1u << 17, kWord, 0x0002, false, 0},
        {"IRQ2 level stays", 0, 1u << 17, kWord, 0x0002, false, 1u << 17},
        {"IRQ2 byte at 0x30D", 1u << 10, 1u << 17, kByteLow, 0x02, false, 0},
        {"byte at 0x30C does nothing", 0x0F00, 1u << 17 | 1u << 19, kByteHigh, 0xFF, false, 1u << 17 | 1u << 19},
        {"long takes bits 23-16", 1u << 10, 1u << 17, kLong, 0x00020000, false, 0},
        {"long low half acknowledges nothing", 1u << 10, 1u << 17, kLong, 0x00000002, false, 1u << 17},
        {"IRQ3 edge", 1u << 9, 1u << 18, kWord, 0x0004, false, 0},
        {"IRQ6 always cleared", 0, 1u << 19, kWord, 0, false, 0},
        {"IRQ7 needs no edge bit", 0, 1u << 23, kWord, 0x0080, false, 0},
        {"write of 0 copies the IRQ1 line", 0, 0, kWord, 0, true, 1u << 16},
        {"IRQ1 edge cleared, then the held line sets it", 1u << 11, 1u << 16, kWord, 0x0001, true, 1u << 16},
        {"IRQ1 edge cleared with the line released", 1u << 11, 1u << 16, kWord, 0x0001, false, 0},
        {"IRQ1 level follows the line", 0, 1u << 16, kWord, 0x0001, false, 0},
        {"other sources untouched", 0x0F00, 0x0000FFFF | 1u << 20 | 1u << 22, kWord, 0xFF,
         false, 0x0000FFFF | 1u << 20 | 1u << 22},
    };
    // A fresh board per case keeps one case's IRQ1 line and ICR from leaking into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EZBoard board;
        // The cradle press, delivered by TickHardware, holds the IRQ1 line high before ICR and IPR
        // are set.
        if (c.irq1Line) {
            board.fButtonEvents.push_back({EmRegsDragonball::kCradleButton, false});
            board.TickHardware(false);
        }
        // ICR at 0xFFFFF302 marks each IRQ as edge or level. Only an edge bit (bit 10 for IRQ2, 9
        // for IRQ3, 11 for IRQ1) lets an ISR write clear that source. IRQ6 and IRQ7 clear
        // regardless.
        board.WriteWord(0xFFFFF302, c.icr);
        Pend(board, c.ipr);
        switch (c.access) {
            case kWord: board.WriteWord(0xFFFFF30C, c.value); break;
            case kLong: board.WriteLong(0xFFFFF30C, c.value); break;
            case kByteHigh: board.WriteByte(0xFFFFF30C, c.value); break;
            case kByteLow: board.WriteByte(0xFFFFF30D, c.value); break;
        }
        // With IMR 0, ISR has to match IPR after the acknowledge.
        EXPECT_EQ(board.Reg32(Regs::kIPR), c.expected);
        EXPECT_EQ(board.Reg32(Regs::kISR), c.expected);
    }
}

// ICR bit 10 makes IRQ2 edge-triggered, so 0x0002 clears bit 17. IRQ6 (bit 19) clears with it,
// leaving IPR at 0 as on the EZ.
TEST(EmRegsVZ, IsrWriteIsTheSameAsTheEZ) {
    VZBoard board;
    board.WriteWord(0xFFFFF302, 1u << 10);
    Pend(board, 1u << 17 | 1u << 19);
    board.WriteWord(0xFFFFF30C, 0x0002);
    EXPECT_EQ(board.Reg32(Regs::kIPR), 0u);
}

// The cradle button drives only the IRQ1 line. A press pends bit 16 at level 1 with the key matrix
// empty, and the release drops both the line and the bit.
TEST(EmRegsEZ, CradleButtonDrivesIrq1AndNotTheKeys) {
    EZBoard board;
    Pend(board, 0);
    board.fButtonEvents.push_back({EmRegsDragonball::kCradleButton, false});
    board.TickHardware(false);
    EXPECT_TRUE(board.Irq1Line());
    EXPECT_EQ(board.Reg32(Regs::kIPR), Regs::kIntIRQ1);
    EXPECT_EQ(board.PendingInterruptLevel(), 1);
    EXPECT_EQ(board.PressedButtons(), 0u);
    EXPECT_EQ(board.GetKeyBits(), 0u);

    board.fButtonEvents.push_back({EmRegsDragonball::kCradleButton, true});
    board.TickHardware(false);
    EXPECT_FALSE(board.Irq1Line());
    EXPECT_EQ(board.Reg32(Regs::kIPR), 0u);
    EXPECT_EQ(board.PressedButtons(), 0u);
}

// Button 4 lands on bit 1 of both PressedButtons and GetKeyBits. Button 10 changes nothing.
TEST(EmRegsEZ, OtherButtonsReachTheKeyMatrix) {
    EZBoard board;
    board.fButtonEvents.push_back({4, false});  // page up: row 0, column 1
    board.TickHardware(false);
    EXPECT_EQ(board.PressedButtons(), 0x0002u);
    EXPECT_EQ(board.GetKeyBits(), 0x02u);
    board.fButtonEvents.push_back({10, false});  // the session's "no button"
    board.TickHardware(false);
    EXPECT_EQ(board.PressedButtons(), 0x0002u);
}

// Port D: keyboard interrupt and INT0-INT3, level- and edge-sensitive.
template <class Board>
void SetUpPortD(Board& board, uint8_t pol, uint8_t irqEnable, uint8_t edge, uint8_t kbEnable = 0) {
    // IMR and IPR are cleared and every pin made an input first. PDIRQEN is written last, so the
    // pending bits after setup reflect the final polarity, edge and keyboard settings; the
    // active-low test reads IPR straight after setup.
    Pend(board, 0);
    board.WriteByte(kRegs + Regs::kPDDIR, 0);
    board.WriteByte(kRegs + Regs::kPDPOL, pol);
    board.WriteByte(kRegs + Regs::kPDIQEG, edge);
    board.WriteByte(kRegs + Regs::kPDKBEN, kbEnable);
    board.WriteByte(kRegs + Regs::kPDIRQEN, irqEnable);
}

// Port D is level-sensitive and active high here. Power (button 6, column 0) pends INT0 at level
// 4, an all-ones ISR write leaves it, and only the release clears it.
TEST(EmRegsEZ, LevelSensitiveKeyHoldsIntPendingUntilReleased) {
    EZBoard board;
    SetUpPortD(board, 0x0F, 0x0F, 0x00);
    EXPECT_EQ(board.Reg32(Regs::kIPR), 0u);
    board.InjectButton(6, false);  // power: column 0
    EXPECT_EQ(board.Reg32(Regs::kIPR), Regs::kIntINT0);
    EXPECT_EQ(board.PendingInterruptLevel(), 4);
    board.WriteWord(0xFFFFF30C, 0xFFFF);  // acknowledging does not clear a level
    EXPECT_EQ(board.Reg32(Regs::kIPR), Regs::kIntINT0);
    board.InjectButton(6, true);
    EXPECT_EQ(board.Reg32(Regs::kIPR), 0u);
}

// Polarity 0 makes a low pin active. With no key down, columns 0 and 1 both pend (kIntINT0 * 3,
// the two adjacent bits). Pressing column 1 drives it high and leaves only INT0.
TEST(EmRegsEZ, LevelSensitiveActiveLow) {
    EZBoard board;
    SetUpPortD(board, 0x00, 0x03, 0x00);
    // Both lines idle low: active.
    EXPECT_EQ(board.Reg32(Regs::kIPR), Regs::kIntINT0 * 3);
    board.InjectButton(4, false);  // page up: column 1
    EXPECT_EQ(board.Reg32(Regs::kIPR), Regs::kIntINT0);
}

// Pin 0 becomes an output and pin 1 is missing from 0x0D, so only column 2 may pend. Rewriting
// PDIRQEN after the presses recomputes from the held pins.
TEST(EmRegsEZ, OutputPinsAndDisabledPinsNeverInterrupt) {
    EZBoard board;
    SetUpPortD(board, 0x0F, 0x0D, 0x00);
    board.WriteByte(kRegs + Regs::kPDDIR, 0x01);
    board.InjectButton(6, false);  // column 0, an output now
    board.InjectButton(4, false);  // column 1, not enabled
    board.InjectButton(5, false);  // column 2
    board.WriteByte(kRegs + Regs::kPDIRQEN, 0x0D);
    EXPECT_EQ(board.Reg32(Regs::kIPR), Regs::kIntINT0 << 2);
}

// The press latches bit 2 and the release keeps it. Writing 1 to that PDDATA bit clears the latch
// and IPR, while the write still reaches the board's port D record as 0x04.
TEST(EmRegsEZ, EdgeSensitiveKeyLatchesUntilAcknowledged) {
    EZBoard board;
    SetUpPortD(board, 0x0F, 0x0F, 0x0F);
    board.InjectButton(5, false);  // page down: column 2
    EXPECT_EQ(board.PortDEdgeLatch(), 0x04u);
    EXPECT_EQ(board.Reg32(Regs::kIPR), Regs::kIntINT0 << 2);
    board.InjectButton(5, true);  // the release leaves the edge latched
    EXPECT_EQ(board.Reg32(Regs::kIPR), Regs::kIntINT0 << 2);

    board.WriteByte(kRegs + Regs::kPDDATA, 0x04);  // acknowledge
    EXPECT_EQ(board.PortDEdgeLatch(), 0u);
    EXPECT_EQ(board.Reg32(Regs::kIPR), 0u);
    ASSERT_FALSE(board.fPortWrites.empty());
    EXPECT_EQ(board.fPortWrites.back().port, 'D');
    EXPECT_EQ(board.fPortWrites.back().newValue, 0x04);
}

// With polarity low, the rising edge still latches but pends nothing.
TEST(EmRegsEZ, EdgesCountOnlyWithPolarityHigh) {
    EZBoard board;
    SetUpPortD(board, 0x00, 0x0F, 0x0F);
    board.InjectButton(5, false);
    EXPECT_EQ(board.PortDEdgeLatch(), 0x04u);
    EXPECT_EQ(board.Reg32(Regs::kIPR), 0u);
}

// On the EZ, with PLLCR bit 3 set, the edge latches but IPR stays 0. Only after the bit clears and
// RecomputePortDInterrupts runs does INT0 pend.
TEST(EmRegsEZ, PllOffHoldsEdgeInterrupts) {
    EZBoard board;
    SetUpPortD(board, 0x0F, 0x0F, 0x0F);
    board.SetReg16(Regs::kPLLCR, board.Reg16(Regs::kPLLCR) | 0x0008);
    board.InjectButton(6, false);
    EXPECT_EQ(board.PortDEdgeLatch(), 0x01u);
    EXPECT_EQ(board.Reg32(Regs::kIPR), 0u);
    board.SetReg16(Regs::kPLLCR, board.Reg16(Regs::kPLLCR) & ~0x0008);
    board.RecomputePortDInterrupts();
    EXPECT_EQ(board.Reg32(Regs::kIPR), Regs::kIntINT0);
}

// The VZ pends INT0 at once despite the same PLLCR bit.
TEST(EmRegsVZ, PllOffDoesNotHoldEdgeInterrupts) {
    VZBoard board;
    SetUpPortD(board, 0x0F, 0x0F, 0x0F);
    board.SetReg16(Regs::kPLLCR, board.Reg16(Regs::kPLLCR) | 0x0008);
    board.InjectButton(6, false);
    EXPECT_EQ(board.Reg32(Regs::kIPR), Regs::kIntINT0);
}

// PDKBEN 0xF0 enables the keyboard source on pins 4 to 7, and pin 4 high pends it. fPortDPins is
// set directly, bypassing InjectButton, so each step recomputes explicitly. Making pin 4 an output
// drops the source.
TEST(EmRegsEZ, KeyboardInterruptFollowsEnabledInputs) {
    EZBoard board;
    SetUpPortD(board, 0, 0, 0, 0xF0);
    board.fPortDPins = 0x10;
    board.RecomputePortDInterrupts();
    EXPECT_EQ(board.Reg32(Regs::kIPR), Regs::kIntKeyboard);
    board.WriteByte(kRegs + Regs::kPDDIR, 0x10);  // an output pin is no key
    board.RecomputePortDInterrupts();
    EXPECT_EQ(board.Reg32(Regs::kIPR), 0u);
}

// An override of WritePortDIntEnable sees every PDIRQEN byte write in order and passes it on, so
// the register ends holding the last value, 0.
TEST(EmRegsVZ, PortDIntEnableWritesReachTheOverride) {
    struct Board : VZBoard {
        void WritePortDIntEnable(emuptr address, int size, uint32_t value) override {
            fSeen.push_back(value);
            VZBoard::WritePortDIntEnable(address, size, value);
        }
        std::vector<uint32_t> fSeen;
    } board;
    board.WriteByte(kRegs + Regs::kPDIRQEN, 0x05);
    board.WriteByte(kRegs + Regs::kPDIRQEN, 0x00);
    EXPECT_EQ(board.fSeen, (std::vector<uint32_t>{0x05, 0x00}));
    EXPECT_EQ(board.Reg8(Regs::kPDIRQEN), 0u);
}

// IRQ2 (pin 5) and IRQ3 (pin 6) of the VZ.
TEST(EmRegsVZ, IrqPins) {
    struct Case {
        bool gpio, edge, activeHigh, previous, now, pending;
    } cases[] = {
        {true, false, false, false, false, false},  // selected as I/O: never
        {true, true, true, false, true, false},
        {false, false, false, false, false, true},  // level, active low
        {false, false, false, true, true, false},
        {false, false, true, false, true, true},    // level, active high
        {false, false, true, true, false, false},
        {false, true, true, false, true, true},     // rising edge
        {false, true, true, true, true, false},     // no transition
        {false, true, true, true, false, false},
        {false, true, false, true, false, true},    // falling edge
        {false, true, false, false, false, false},
        {false, true, false, false, true, false},
    };
    // Both IRQs share one table. IRQ2 uses kIrq2Pin with ICR bits 10 (edge) and 14 (polarity), and
    // IRQ3 uses kIrq3Pin with bits 9 and 13. PDSEL 0xFF selects every pin as I/O, which blocks the
    // IRQ, while ~pin clears only that pin's select bit. For example, edge mode, active low, going
    // 1 to 0, pends.
    for (int irq = 2; irq <= 3; ++irq) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "IRQ" << irq << " gpio " << c.gpio << " edge " << c.edge
                                            << " high " << c.activeHigh << " " << c.previous << "->"
                                            << c.now);
            VZBoard board;
            Pend(board, 0);
            uint8_t pin = irq == 2 ? EmRegsVZ::kIrq2Pin : EmRegsVZ::kIrq3Pin;
            uint16_t edgeBit = irq == 2 ? 1u << 10 : 1u << 9;
            uint16_t polarityBit = irq == 2 ? 1u << 14 : 1u << 13;
            board.WriteByte(kRegs + Regs::kPDSEL, c.gpio ? 0xFF : uint8_t(~pin));
            board.WriteWord(0xFFFFF302, (c.edge ? edgeBit : 0) | (c.activeHigh ? polarityBit : 0));
            board.fPortDPins = c.now ? pin : 0;
            if (irq == 2) board.RecomputeIrq2(c.previous);
            else board.RecomputeIrq3(c.previous);
            uint32_t bit = irq == 2 ? Regs::kIntIRQ2 : Regs::kIntIRQ3;
            EXPECT_EQ(board.Reg32(Regs::kIPR), c.pending ? bit : 0u);
        }
    }
}

// With PDSEL 0 and ICR bit 14, IRQ2 is level-sensitive and active high. Driving the pin high
// yields level 2 and sets kSpecialIntRecheck for the CPU.
TEST(EmRegsVZ, IrqPinLevelsReachTheCpu) {
    VZBoard board;
    Pend(board, 0);
    board.WriteByte(kRegs + Regs::kPDSEL, 0x00);
    board.WriteWord(0xFFFFF302, 1u << 14);  // IRQ2 level, active high
    board.fPortDPins = EmRegsVZ::kIrq2Pin;
    regs.specialflags = 0;
    board.RecomputeIrq2(false);
    EXPECT_EQ(board.PendingInterruptLevel(), 2);
    EXPECT_NE(regs.specialflags & kSpecialIntRecheck, 0u);
}

}  // namespace
