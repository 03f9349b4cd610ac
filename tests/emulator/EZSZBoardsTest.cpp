// The EZ boards (Palm V family, VII, VIIx, m100, IIIc), the 328's PalmPilot board and the Legend P168:
// every pin the board answers from, the key matrices, the hardware sub-id on port E, the P168's
// sampler; and the Palm VII (EZ)'s board logic device.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "emulator/hardware/EmRegs328PalmPilot.h"
#include "emulator/hardware/EmRegsEZPalmV.h"
#include "emulator/hardware/EmRegsPLDPalmVIIEZ.h"
#include "emulator/hardware/EmRegsSZLP168.h"
#include "m68k/M68kState.h"

namespace {

// A board as a given device row sees it, reset as the session resets it.
template <class Board>
class OnDevice : public Board {
public:
    explicit OnDevice(int32_t id = 0) : fId(id) {
        this->BuildHandlerTable();
        this->Reset(true);
        regs.specialflags = 0;
    }

protected:
    int32_t SessionDeviceId() override { return fId; }
    int32_t fId;
};

struct Pin {
    uint16_t offset;
    int bit;
};

struct EZWiring {
    const char* name;
    std::function<std::unique_ptr<EmRegsEZPalmBoard>()> make;
    Pin lcd, backlight;
    std::vector<uint16_t> keys;
    Pin rows[3];
};

void SetBit(EmRegsDragonball& b, Pin pin, bool on) {
    uint8_t value = b.Reg8(pin.offset);
    b.SetReg8(pin.offset, on ? uint8_t(value | 1 << pin.bit) : uint8_t(value & ~(1 << pin.bit)));
}

constexpr uint16_t kPBDIR = 0x408, kPBDATA = 0x409, kPCDATA = 0x411, kPDDATA = 0x419, kPFDIR = 0x428,
                   kPFDATA = 0x429, kPGDATA = 0x431;

TEST(EZBoards, PinsAndKeyMatrices) {
    const std::vector<uint16_t> tableA = {0x0008, 0x0010, 0x0020, 0x0040, 0x0002, 0x0004, 0, 0,
                                          0x0001, 0x0200, 0x0010, 0};
    const std::vector<uint16_t> tableD = {0x0008, 0x0010, 0x0020, 0x0040, 0, 0x0004, 0, 0,
                                          0x0001, 0x0002, 0x0010, 0};
    const EZWiring boards[] = {
        {"Palm V", [] { return std::make_unique<OnDevice<EmRegsEZPalmV>>(); }, {kPCDATA, 7}, {kPFDATA, 7},
         tableA, {{kPFDATA, 4}, {kPFDATA, 5}, {kPFDATA, 6}}},
        {"Palm VIIx", [] { return std::make_unique<OnDevice<EmRegsEZPalmVIIx>>(); }, {kPCDATA, 7},
         {kPFDATA, 7}, tableA, {{kPFDATA, 0}, {kPFDATA, 5}, {kPFDATA, 6}}},
        {"m100", [] { return std::make_unique<OnDevice<EmRegsEZPalmM100>>(); }, {kPFDATA, 6}, {kPFDATA, 5},
         tableD, {{kPBDATA, 0}, {kPBDATA, 3}, {kPBDATA, 6}}},
    };
    for (const EZWiring& w : boards) {
        SCOPED_TRACE(w.name);
        std::unique_ptr<EmRegsEZPalmBoard> board = w.make();
        EmRegsEZPalmBoard& b = *board;
        for (uint16_t port : {kPBDATA, kPCDATA, kPDDATA, kPFDATA, kPGDATA}) b.SetReg8(port, 0xFF);

        // The touch controller on the SPIM while PG5 is low.
        EXPECT_EQ(b.GetSPISlave(), nullptr);
        SetBit(b, {kPGDATA, 5}, false);
        EXPECT_EQ(b.GetSPISlave(), b.TouchController());
        ASSERT_NE(b.TouchController(), nullptr);

        EXPECT_TRUE(b.LcdEnabled());
        SetBit(b, w.lcd, false);
        EXPECT_FALSE(b.LcdEnabled());
        EXPECT_TRUE(b.BacklightEnabled());
        SetBit(b, w.backlight, false);
        EXPECT_FALSE(b.BacklightEnabled());

        // LD0 on PD5, LD1 while PG4 is low; the one UART takes whichever is on, LD0 first.
        for (int combination = 0; combination < 4; ++combination) {
            bool ld0 = combination & 1, ld1 = combination & 2;
            SetBit(b, {kPDDATA, 5}, ld0);
            SetBit(b, {kPGDATA, 4}, !ld1);
            EXPECT_EQ(b.LineDriverOn(0), ld0);
            EXPECT_EQ(b.LineDriverOn(1), ld1);
            EXPECT_FALSE(b.LineDriverOn(2));
            EXPECT_EQ(b.UartTransportKind(0), ld0 ? 0 : ld1 ? 1 : 2);
        }

        // Port D reads bit 7 high; the other ports' inputs are 0 but port E's.
        EXPECT_EQ(b.ReadPortExternal('D') & 0x80, 0x80u);
        EXPECT_EQ(b.ReadPortInput('D'), b.ReadPortExternal('D'));
        for (char port : {'A', 'B', 'C', 'F', 'G'}) EXPECT_EQ(b.ReadPortInput(port), 0u) << port;

        // Rows: direction set and data low drive a row; row 1 is an output but high, row 2 an
        // input.
        for (const Pin& row : w.rows) {
            uint16_t dir = row.offset == kPBDATA ? kPBDIR : kPFDIR;
            SetBit(b, {dir, row.bit}, false);
        }
        auto dirOf = [](Pin p) { return Pin{uint16_t(p.offset == kPBDATA ? kPBDIR : kPFDIR), p.bit}; };
        SetBit(b, dirOf(w.rows[0]), true);
        SetBit(b, w.rows[0], false);
        SetBit(b, dirOf(w.rows[1]), true);
        SetBit(b, w.rows[1], true);
        int rows = 0, columns = 0;
        std::vector<uint16_t> keyMap;
        std::vector<bool> driven;
        b.DescribeKeyMatrix(rows, columns, keyMap, driven);
        EXPECT_EQ(rows, 3);
        EXPECT_EQ(columns, 4);
        EXPECT_EQ(keyMap, w.keys);
        EXPECT_EQ(driven, (std::vector<bool>{true, false, false}));
    }
}

TEST(EZBoards, VIIxRowsAreNotOnPF4) {
    OnDevice<EmRegsEZPalmVIIx> b;
    b.SetReg8(kPFDIR, 0x10);
    b.SetReg8(kPFDATA, 0x00);
    int rows = 0, columns = 0;
    std::vector<uint16_t> keyMap;
    std::vector<bool> driven;
    b.DescribeKeyMatrix(rows, columns, keyMap, driven);
    EXPECT_EQ(driven, (std::vector<bool>{false, false, false}));
}

TEST(EZBoards, PortEShowsTheInvertedHardwareSubId) {
    struct Case {
        int32_t id;
        uint8_t portE;
    } cases[] = {{5, 0xFF}, {8, 0xFD}, {9, 0xFB}, {13, 0xFF}};
    for (const Case& c : cases) {
        OnDevice<EmRegsEZPalmV> b(c.id);
        b.SetReg8(0x420, 0x00);  // PEDIR: inputs
        b.SetReg8(0x423, 0xFF);  // PESEL: I/O
        EXPECT_EQ(b.ReadByte(0xFFFFF421), c.portE) << c.id;
    }
}

// The Palm VII (EZ) asks the next (older) handler for LD0; with none it is off. PD5 plays no part.
TEST(EZBoards, PalmVIIAsksTheNextHandlerForLD0) {
    {
        OnDevice<EmRegsEZPalmVII> alone;
        alone.SetReg8(kPDDATA, 0xFF);
        EXPECT_FALSE(alone.LineDriverOn(0));
    }
    struct RadioOn : EmHALHandler {
        bool LineDriverOn(int kind) override { return kind == 0; }
    } radio;
    OnDevice<EmRegsEZPalmVII> b;
    b.SetReg8(kPDDATA, 0x00);
    EXPECT_TRUE(b.LineDriverOn(0));
    EXPECT_EQ(b.UartTransportKind(0), 0);
}

// The Palm IIIc's own pins; its display questions go to the SED1375 in front of it in the chain.
TEST(EZBoards, PalmIIIcPins) {
    struct Controller : EmHALHandler {
        bool LcdEnabled() override { return false; }
        bool BacklightEnabled() override { return false; }
        bool HasExternalLcd() override { return true; }
        uint16_t LcdGrayLevels() override { return 0x1234; }
    } controller;
    OnDevice<EmRegsEZPalmIIIc> b(4);
    for (uint16_t port : {kPBDATA, kPCDATA, kPDDATA, kPFDATA, kPGDATA}) b.SetReg8(port, 0xFF);

    EXPECT_FALSE(b.LcdEnabled());
    EXPECT_FALSE(b.BacklightEnabled());
    EXPECT_TRUE(b.HasExternalLcd());
    EXPECT_EQ(b.LcdGrayLevels(), 0x1234);

    // Touch select on PB1, not PG5.
    SetBit(b, {kPGDATA, 5}, false);
    EXPECT_EQ(b.GetSPISlave(), nullptr);
    SetBit(b, {kPBDATA, 1}, false);
    EXPECT_EQ(b.GetSPISlave(), b.TouchController());

    // LD0 on PB6 (PD5 plays no part), LD1 while PG4 is low.
    SetBit(b, {kPDDATA, 5}, true);
    SetBit(b, {kPBDATA, 6}, false);
    EXPECT_FALSE(b.LineDriverOn(0));
    SetBit(b, {kPBDATA, 6}, true);
    EXPECT_TRUE(b.LineDriverOn(0));
    EXPECT_FALSE(b.LineDriverOn(1));
    SetBit(b, {kPGDATA, 4}, false);
    EXPECT_TRUE(b.LineDriverOn(1));

    // Port D bits 6 and 7 always high (the Palm V's only bit 7); port F inputs 0x81; no sub-id
    // on port E.
    OnDevice<EmRegsEZPalmV> palmV(8);
    EXPECT_EQ(b.ReadPortExternal('D') & 0xC0, 0xC0u);
    EXPECT_EQ(palmV.ReadPortExternal('D') & 0xC0, 0x80u);
    EXPECT_EQ(b.ReadPortInput('D'), b.ReadPortExternal('D'));
    EXPECT_EQ(b.ReadPortInput('F'), 0x81u);
    for (char port : {'A', 'B', 'C', 'E', 'G'}) EXPECT_EQ(b.ReadPortInput(port), 0u) << port;

    // Key table A with rows on PC0-PC2: row 0 driven, row 1 high, row 2 an input; PF4 is no row.
    b.SetReg8(kPFDIR, 0x10);
    b.SetReg8(kPFDATA, 0x00);
    b.SetReg8(0x410, 0x03);  // PCDIR
    b.SetReg8(kPCDATA, 0x02);
    int rows = 0, columns = 0;
    std::vector<uint16_t> keyMap;
    std::vector<bool> driven;
    b.DescribeKeyMatrix(rows, columns, keyMap, driven);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(keyMap, std::vector<uint16_t>(kEZKeyTableA.begin(), kEZKeyTableA.end()));
    EXPECT_EQ(driven, (std::vector<bool>{true, false, false}));
}

TEST(Boards328, PalmPilotPins) {
    OnDevice<EmRegs328PalmPilot> board(3);
    struct Case {
        const char* name;
        Pin pin;
        std::function<bool()> answer;
        bool whenSet;
    } cases[] = {
        {"LCD", {kPFDATA, 4}, [&] { return board.LcdEnabled(); }, true},
        {"backlight", {kPGDATA, 7}, [&] { return board.BacklightEnabled(); }, true},
        {"LD0", {kPGDATA, 3}, [&] { return board.LineDriverOn(0); }, true},
        {"LD1", {0x439, 4}, [&] { return board.LineDriverOn(1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetBit(board, c.pin, true);
        EXPECT_EQ(c.answer(), c.whenSet);
        SetBit(board, c.pin, false);
        EXPECT_EQ(c.answer(), !c.whenSet);
    }
    EXPECT_FALSE(board.LineDriverOn(2));

    // The UART follows LD0 first, then LD1, else it has no transport.
    SetBit(board, {kPGDATA, 3}, false);
    SetBit(board, {0x439, 4}, true);
    EXPECT_EQ(board.UartTransportKind(0), 2);
    SetBit(board, {0x439, 4}, false);
    EXPECT_EQ(board.UartTransportKind(0), 1);
    SetBit(board, {kPGDATA, 3}, true);
    EXPECT_EQ(board.UartTransportKind(0), 0);

    EXPECT_EQ(board.ReadPortInput('M'), 0x80);
    EXPECT_EQ(board.ReadPortInput('B'), 0);
    board.InjectButton(1, false);  // application button 2: key bit 0x10 straight on port D
    EXPECT_EQ(board.ReadPortInput('D'), 0x10);
    EXPECT_EQ(board.ReadByte(0xFFFFF000 + kPDDATA), 0x10u);
}

TEST(SZBoards, LegendP168) {
    OnDevice<EmRegsSZLP168> b;
    EXPECT_TRUE(b.LcdEnabled());
    EXPECT_TRUE(b.BacklightEnabled());
    EXPECT_EQ(b.ReadPortInput('G'), 0x3Cu);
    EXPECT_EQ(b.ReadPortInput('K'), 0u);

    // Keys on port D bits 4-7, rows from port J.
    b.SetReg8(0x438, 0x01);  // PJDIR: row 0 driven
    b.SetReg8(0x439, 0x00);
    EXPECT_EQ(b.ReadPortInput('D'), 0xF0u);
    b.InjectButton(4, false);  // page up: row 0, column 0
    EXPECT_EQ(b.ReadPortInput('D'), 0xE0u);
    b.InjectButton(2, false);  // application 3: row 1, column 1, not driven
    EXPECT_EQ(b.ReadPortInput('D'), 0xE0u);
    b.SetReg8(0x438, 0x03);
    EXPECT_EQ(b.ReadPortInput('D'), 0xC0u);
    b.InjectButton(4, true);
    EXPECT_EQ(b.PortEdgeLatch('D'), 0x10u);

    // The sampler's lines, in order of precedence.
    struct Case {
        uint8_t pg, pb, pk;
        uint16_t sample;
    } cases[] = {{0x02, 0x20, 0x02, 0x2000}, {0x00, 0x20, 0x02, 0}, {0x00, 0x00, 0x02, 0x1FE0}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        b.SetReg8(0x431, c.pg);
        b.SetReg8(0x409, c.pb);
        b.SetReg8(0x441, c.pk);
        EXPECT_EQ(b.ReadAnalogSample(), c.sample);
    }

    // The board's DRAM formula: k = 7 - ...
    b.WriteWord(0xFFFFF18A, 0x4000);
    b.WriteWord(0xFFFFF190, 0x0006);
    EXPECT_EQ(b.DynamicRamSize(), (0x40000u << 3) >> 7);
    gStorageWriteProtect = true;
}

TEST(PLDPalmVIIEZ, RegistersBit7AndTheLineDriverWrite) {
    struct EndOfChain : EmHALHandler {
    } end;
    EmRegsPLDPalmVIIEZ pld;
    pld.BuildHandlerTable();
    constexpr emuptr kBase = EmRegsPLDPalmVIIEZ::kBase;
    for (emuptr offset : {0x00u, 0x0Au, 0x0Eu, 0x10u}) {
        pld.WriteByte(kBase + offset, 0x5A);
        EXPECT_EQ(pld.ReadByte(kBase + offset), 0x5Au) << offset;
    }
    pld.WriteByte(kBase + 0x01, 0x12);  // no register
    EXPECT_EQ(pld.ReadByte(kBase + 0x01) & 0xFF, 0xFFu);
    pld.WriteByte(kBase + 0x11, 0x01);
    EXPECT_EQ(pld.ReadByte(kBase + 0x11), 0x81u);
    pld.WriteByte(kBase + 0x12, 0x02);
    EXPECT_EQ(pld.ReadByte(kBase + 0x12), 0x82u);
    EXPECT_EQ(pld.GetAddressRange(), 20u);
    // A soft reset keeps the registers; a hard one clears them.
    pld.Reset(false);
    EXPECT_EQ(pld.ReadByte(kBase + 0x10), 0x5Au);
    pld.Reset(true);
    EXPECT_EQ(pld.ReadByte(kBase + 0x10), 0u);
    // The line-driver register stores what it is given.
    pld.WriteByte(kBase + 0x0C, 0x40);
    EXPECT_EQ(pld.ReadByte(kBase + 0x0C), 0x40u);
}

}  // namespace
