// GPIO ports, buttons and the hardware ID of the EZ and VZ.
#include <gtest/gtest.h>

#include <memory>

#include "DragonballTestBoard.h"
#include "emulator/hardware/EmTransportSerial.h"

namespace {

using Regs = EmRegsDragonball;

// What the guest reads from PxDATA: (((input & ~DIR) | (DATA & DIR)) & SEL) | (external & ~SEL).
TEST(EmRegsDragonball, PortReadComposition) {
    // Sets the pin overrides of EZ and VZ test boards and checks what the guest reads back from
    // port data registers. It covers port-write records, the button-to-key-bit table and scans of
    // driven rows, the hardware-ID strap on port G bit 2, and the reset-button release counted in
    // port D reads. Port J writes on a VZ switch a serial transport installed in
    // gSerialTransports. fInputOverride and fExternalOverride are keyed by port letter and stand
    // for the pin inputs and the answer of the outside world. For each port, DIR sits at its base
    // offset, DATA at +1 and SEL at +3.
    struct Case {
        uint8_t dir, sel, data, input, external, expected;
    } cases[] = {
        {0x00, 0xFF, 0x00, 0xA5, 0x00, 0xA5},  // all inputs
        {0xFF, 0xFF, 0x3C, 0xA5, 0x00, 0x3C},  // all outputs
        {0x0F, 0xFF, 0x3C, 0xA5, 0x00, 0xAC},  // mixed directions
        {0x00, 0x00, 0x3C, 0xA5, 0x5A, 0x5A},  // no pin selected as I/O: the external answer only
        {0xFF, 0x00, 0xFF, 0xFF, 0x00, 0x00},
        {0x0F, 0xF0, 0x3C, 0xA5, 0x5A, 0xAA},  // SEL splits the byte
        {0xF0, 0x0F, 0x3C, 0xA5, 0x5A, 0x55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "DIR " << int(c.dir) << " SEL " << int(c.sel) << " DATA "
                                        << int(c.data) << " in " << int(c.input) << " ext " << int(c.external));
        // Ports B and F are checked at their DIR offsets; each case runs on a fresh board for each
        // chip.
        for (uint16_t dirOffset : {uint16_t(0x408), uint16_t(0x428)}) {  // ports B and F
            // The letter keys the override maps for this port.
            char port = dirOffset == 0x408 ? 'B' : 'F';
            EZBoard ez;
            ez.fInputOverride[port] = c.input;
            ez.fExternalOverride[port] = c.external;
            // DIR and SEL are set before DATA, so the DATA write lands with the final directions
            // in place.
            ez.WriteByte(kRegs + dirOffset, c.dir);
            ez.WriteByte(kRegs + dirOffset + 3, c.sel);
            ez.WriteByte(kRegs + dirOffset + 1, c.data);
            // In the mixed row, (0xA5 & ~0x0F) | (0x3C & 0x0F) = 0xA0 | 0x0C = 0xAC, and SEL 0xFF
            // keeps all of it.
            EXPECT_EQ(ez.ReadByte(kRegs + dirOffset + 1), c.expected);

            VZBoard vz;
            vz.fInputOverride[port] = c.input;
            vz.fExternalOverride[port] = c.external;
            vz.WriteByte(kRegs + dirOffset, c.dir);
            vz.WriteByte(kRegs + dirOffset + 3, c.sel);
            vz.WriteByte(kRegs + dirOffset + 1, c.data);
            EXPECT_EQ(vz.ReadByte(kRegs + dirOffset + 1), c.expected);
        }
    }
}

TEST(EmRegsDragonball, PortAHasNoSelectAndShowsTheExternalAnswer) {
    EZBoard board;
    board.fInputOverride['A'] = 0xFF;
    board.fExternalOverride['A'] = 0x81;
    board.WriteByte(kRegs + 0x400, 0xFF);
    board.WriteByte(kRegs + 0x401, 0x7E);
    // Port A's DIR is all outputs with DATA 0x7E, yet the read gives the external 0x81 and none of
    // DATA.
    EXPECT_EQ(board.ReadByte(kRegs + 0x401), 0x81u);
}

TEST(EmRegsVZ, PortsJKMComposeLikeTheOthers) {
    for (uint16_t dirOffset : {uint16_t(0x438), uint16_t(0x440), uint16_t(0x448)}) {
        // (0x438 - 0x438) / 8 = 0 picks J, 0x440 gives 1 for K, and 0x448 gives 2 for M.
        char port = "JKM"[(dirOffset - 0x438) / 8];
        VZBoard board;
        board.fInputOverride[port] = 0xF0;
        board.fExternalOverride[port] = 0x0F;
        board.WriteByte(kRegs + dirOffset, 0x00);
        board.WriteByte(kRegs + dirOffset + 3, 0xCC);
        // The pins are all inputs and SEL is 0xCC: (0xF0 & 0xCC) | (0x0F & 0x33) = 0xC0 | 0x03 =
        // 0xC3.
        EXPECT_EQ(board.ReadByte(kRegs + dirOffset + 1), 0xC3u) << port;
        board.WriteByte(kRegs + dirOffset + 1, 0x12);
        // A DATA write is recorded with the port letter and its old and new values.
        ASSERT_FALSE(board.fPortWrites.empty());
        EXPECT_EQ(board.fPortWrites.back().port, port);
        EXPECT_EQ(board.fPortWrites.back().oldValue, 0x00);
        EXPECT_EQ(board.fPortWrites.back().newValue, 0x12);
    }
}

TEST(EmRegsDragonball, PortDKeyColumnsReadAsIoWhateverPdsel) {
    EZBoard board;
    board.fExternalOverride['D'] = 0x00;
    board.fInputOverride['D'] = 0x0A;
    board.WriteByte(kRegs + Regs::kPDSEL, 0x00);
    board.WriteByte(kRegs + Regs::kPDDIR, 0x01);
    board.WriteByte(kRegs + Regs::kPDDATA, 0xF1);
    // Even with PDSEL 0, the low bits read as I/O: (0x0A & ~0x01) | (0xF1 & 0x01) = 0x0B. The
    // external answer of 0x00 would give 0 instead.
    EXPECT_EQ(board.ReadByte(kRegs + Regs::kPDDATA), 0x0Bu);
}

TEST(EmRegsDragonball, ButtonToKeyBit) {
    EZBoard ez;
    VZBoard vz;
    // Buttons 0 through 9 each map to a different single bit from 0x0001 to 0x0200.
    const uint16_t expected[] = {0x0008, 0x0010, 0x0020, 0x0040, 0x0002, 0x0004, 0x0001, 0x0080, 0x0200, 0x0100};
    for (int button = 0; button < 10; ++button) {
        EXPECT_EQ(ez.ButtonToKeyBit(button), expected[button]) << button;
        EXPECT_EQ(vz.ButtonToKeyBit(button), expected[button]) << button;
    }
    // Button numbers outside 0 to 9 map to no bit.
    for (int button : {-1, 10, 11, 13, 1000}) EXPECT_EQ(ez.ButtonToKeyBit(button), 0u) << button;
}

TEST(EmRegsDragonball, KeyBitsCountOnlyDrivenRows) {
    EZBoard board;
    board.InjectButton(0, false);  // app 1: row 0, column 3
    board.InjectButton(1, false);  // app 2: row 1, column 0
    board.InjectButton(8, false);  // contrast: row 1, column 3
    // 0x09 is column 0, from button 1, together with column 3, from buttons 0 and 8.
    EXPECT_EQ(board.GetKeyBits(), 0x09u);
    board.fRowDriven[1] = false;
    // When row 1 is no longer driven, only button 0's column 3 is left.
    EXPECT_EQ(board.GetKeyBits(), 0x08u);
    board.fRowDriven[0] = false;
    EXPECT_EQ(board.GetKeyBits(), 0x00u);
    board.fRowDriven[1] = true;
    // A second argument of true releases the button, so row 1 now reports only button 8's column
    // 3.
    board.InjectButton(1, true);
    EXPECT_EQ(board.GetKeyBits(), 0x08u);
    // PressedButtons holds the ButtonToKeyBit bits of the buttons still down: button 0 (0x0008) |
    // button 8 (0x0200).
    EXPECT_EQ(board.PressedButtons(), 0x0208u);
}

TEST(EmRegsDragonball, PressedKeysShowOnPortD) {
    VZBoard board;
    board.InjectButton(6, false);
    board.InjectButton(2, false);  // app 3: row 1, column 1
    // Buttons 6 and 2 show as columns 0 and 1 on port D: 0x01 | 0x02.
    EXPECT_EQ(board.ReadByte(kRegs + Regs::kPDDATA), 0x03u);
}

TEST(EmRegsEZ, PalmVHardwareId) {
    EZBoard board;
    board.fDeviceId = 8;  // Palm V, hardware id 0xB000
    board.InjectButton(0, false);
    // At reset the strap is not asserted, although a key is down.
    EXPECT_FALSE(board.IDDetectAsserted());
    // Port G bit 2: output, driven low, no pull-up, selected as I/O.
    board.WriteByte(kRegs + EmRegsEZ::kPGDIR, 0x04);
    board.WriteByte(kRegs + EmRegsEZ::kPGDATA, 0x00);
    board.WriteByte(kRegs + EmRegsEZ::kPGPUEN, 0x3D & ~0x04);
    // 0x3D & ~0x04 = 0x39 turns off only bit 2's pull-up. PGSEL 0x0C keeps the reset bit 3 and
    // adds bit 2.
    board.WriteByte(kRegs + EmRegsEZ::kPGSEL, 0x0C);
    ASSERT_TRUE(board.IDDetectAsserted());
    ASSERT_EQ(board.Reg8(Regs::kPDDIR), 0u);
    ASSERT_EQ(board.Reg8(Regs::kPDSEL), 0xF0u);
    // While the strap is asserted, port D reads the device's ID answer in place of button 0's key
    // bit.
    EXPECT_EQ(board.ReadByte(kRegs + Regs::kPDDATA), 0xF4u);

    board.WriteByte(kRegs + EmRegsEZ::kPGDATA, 0x04);  // strap released: the keys again
    // With bit 2 driven high, the read is button 0's column bit again.
    EXPECT_EQ(board.ReadByte(kRegs + Regs::kPDDATA), 0x08u);
}

TEST(EmRegsEZ, IdDetectNeedsEveryCondition) {
    // The first five cases each break one of the four bit-2 conditions: output, driven low, no
    // pull-up, selected. The last case shows that the other bits play no part.
    struct Case {
        uint8_t dir, data, pullUp, sel;
        bool asserted;
    } cases[] = {
        {0x04, 0x00, 0x00, 0x04, true},
        {0x00, 0x00, 0x00, 0x04, false},
        {0x04, 0x04, 0x00, 0x04, false},
        {0x04, 0x00, 0x04, 0x04, false},
        {0x04, 0x00, 0x00, 0x00, false},
        {0xFF, 0xFB, 0xFB, 0xFF, true},
    };
    for (const Case& c : cases) {
        EZBoard board;
        board.WriteByte(kRegs + EmRegsEZ::kPGDIR, c.dir);
        board.WriteByte(kRegs + EmRegsEZ::kPGDATA, c.data);
        board.WriteByte(kRegs + EmRegsEZ::kPGPUEN, c.pullUp);
        board.WriteByte(kRegs + EmRegsEZ::kPGSEL, c.sel);
        EXPECT_EQ(board.IDDetectAsserted(), c.asserted);
    }
}

TEST(EmRegsEZ, HardwareIdOfOtherRows) {
    struct Case {
        int32_t device;
        uint8_t answer;
    } cases[] = {
        {6, 0xF2},   // Palm IIIx, 0xD000
        {17, 0xFF},  // m500 row, hardware id 0xFF
        {0, 0xFF},   // no row
    };
    for (const Case& c : cases) {
        EZBoard board;
        board.fDeviceId = c.device;
        // PGDATA is not written, so its reset value 0 drives bit 2 low.
        board.WriteByte(kRegs + EmRegsEZ::kPGDIR, 0x04);
        board.WriteByte(kRegs + EmRegsEZ::kPGPUEN, 0x00);
        board.WriteByte(kRegs + EmRegsEZ::kPGSEL, 0x04);
        // A device with no row answers 0xFF, like row 17.
        EXPECT_EQ(board.ReadByte(kRegs + Regs::kPDDATA), c.answer) << c.device;
    }
}

TEST(EmRegsEZ, ResetButtonReleasedOnThe36thPortDRead) {
    EZBoard board;
    // The counter counts port D reads up from 0.
    for (int read = 1; read <= 35; ++read) board.ReadByte(kRegs + Regs::kPDDATA);
    EXPECT_EQ(board.fResetReleases, 0);
    EXPECT_EQ(board.ResetReleaseCountdown(), 35);
    // The 36th read releases the button once and leaves the counter at -1.
    board.ReadByte(kRegs + Regs::kPDDATA);
    EXPECT_EQ(board.fResetReleases, 1);
    EXPECT_EQ(board.ResetReleaseCountdown(), -1);
    // Once at -1, further reads release nothing.
    for (int read = 0; read < 100; ++read) board.ReadByte(kRegs + Regs::kPDDATA);
    EXPECT_EQ(board.fResetReleases, 1);

    // Other ports do not count; a soft reset does not restart the count, a hard one does.
    board.Reset(false);
    EXPECT_EQ(board.ResetReleaseCountdown(), -1);
    board.Reset(true);
    // A hard reset sets the counter back to 0, and reads of port B's DATA leave it there.
    for (int read = 0; read < 100; ++read) board.ReadByte(kRegs + 0x409);
    EXPECT_EQ(board.ResetReleaseCountdown(), 0);
    for (int read = 0; read < 36; ++read) board.ReadByte(kRegs + Regs::kPDDATA);
    EXPECT_EQ(board.fResetReleases, 2);
}

TEST(EmRegsVZ, ResetButtonReleasedAfterTwiceTheBoardsScans) {
    VZBoard vz;
    for (int read = 0; read < 35; ++read) vz.ReadByte(kRegs + Regs::kPDDATA);
    EXPECT_EQ(vz.fResetReleases, 0);
    vz.ReadByte(kRegs + Regs::kPDDATA);
    EXPECT_EQ(vz.fResetReleases, 1);

    // With three scans, the release comes on the sixth read, twice the value ResetReleaseScans
    // returns.
    struct FewScans : VZBoard {
        int32_t ResetReleaseScans() override { return 3; }
    } board;
    for (int read = 0; read < 5; ++read) board.ReadByte(kRegs + Regs::kPDDATA);
    EXPECT_EQ(board.fResetReleases, 0);
    board.ReadByte(kRegs + Regs::kPDDATA);
    EXPECT_EQ(board.fResetReleases, 1);
}

// The line drivers and the VZ's serial line A follow port writes.
class LineTransport : public EmTransportSerialNull {
public:
    bool Open() override {
        ++fOpens;
        return true;
    }
    bool Close() override {
        ++fCloses;
        return true;
    }
    // Records each device-line change so that the test can check the order of on and off calls.
    void SetDeviceLine(bool on) override { fDeviceLine.push_back(on); }
    // fOpens and fCloses count calls to Open and Close.
    int fOpens = 0, fCloses = 0;
    std::vector<bool> fDeviceLine;
};

// Ties the line driver of kind 0 and serial line A to port J's data bits 0 and 1. The UART
// therefore uses the transport in slot 0.
template <class Block>
struct SerialBoard : DragonballTestBoard<Block> {
    // Port J bit 0 switches the kind 0 line driver; bit 1 is serial line A.
    bool LineDriverOn(int kind) override { return kind == 0 && (this->Reg8(0x439) & 0x01); }
    bool DeviceLineA(int) override { return this->Reg8(0x439) & 0x02; }
    int UartTransportKind(int) override { return 0; }
};

TEST(EmRegsVZ, PortWritesSwitchLineDriversAndLineA) {
    auto owned = std::make_unique<LineTransport>();
    LineTransport* transport = owned.get();
    // The transport goes into the global slot 0; the test keeps a raw pointer to read its
    // counters. It is removed again at the end.
    gSerialTransports.Install(0, std::move(owned));

    SerialBoard<EmRegsVZ> board;
    // Bit 0 turns on the kind 0 driver and opens the transport once. Line A stays off, so no line
    // call is made.
    board.WriteByte(kRegs + 0x439, 0x01);
    EXPECT_EQ(transport->fOpens, 1);
    EXPECT_TRUE(transport->fDeviceLine.empty());
    // Bit 1 raises line A. The driver is already on, so no second open is made.
    board.WriteByte(kRegs + 0x439, 0x03);
    EXPECT_EQ(transport->fOpens, 1);
    EXPECT_EQ(transport->fDeviceLine, std::vector<bool>{true});
    board.WriteByte(kRegs + 0x439, 0x02);
    // Dropping bit 0 closes the transport. Line A is still on, so no line call is made here.
    EXPECT_EQ(transport->fCloses, 1);
    board.WriteByte(kRegs + 0x439, 0x00);
    // Clearing bit 1 lowers line A, the second and last line call.
    EXPECT_EQ(transport->fDeviceLine, (std::vector<bool>{true, false}));

    // Removing the transport leaves the global slot empty for the tests that follow.
    gSerialTransports.Install(0, nullptr);
}

}  // namespace
