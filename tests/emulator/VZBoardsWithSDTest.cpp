// The VZ boards with an SD slot: their port wiring, card detect and card select.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "MemoryTestSupport.h"
#include "emulator/ExternalStorage.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmRegsVZAtlantiC.h"
#include "emulator/hardware/EmRegsVZPalmI705.h"
#include "emulator/hardware/EmRegsVZPalmM125.h"
#include "emulator/hardware/EmRegsVZPalmM500.h"
#include "m68k/M68kState.h"
#include "tests/common/SavestateBytes.h"

namespace {

using namespace vzport;
constexpr emuptr kRegs = 0xFFFFF000;
constexpr uint16_t kICR = 0x302;
constexpr uint16_t kPDSEL = 0x41B;
constexpr uint32_t kIntIRQ2 = 1u << 17;

// The board questions all boards of this family answer, as one row per board.
struct Wiring {
    const char* name;
    std::function<std::unique_ptr<EmRegsVZ>()> make;
    uint16_t spi2Offset;   // the ADC answers while this bit is low
    int spi2Bit;
    uint16_t lcdOffset;
    int lcdBit;
    int backlightBit;      // PFDATA or PGDATA bit; -1 for always on
    uint16_t backlightOffset;
    uint16_t ld0Offset;
    int ld0Bit;
    uint16_t ld1Offset;    // low = on
    int ld1Bit;
    int uartKinds[4];      // UartTransportKind(0) * 10 + (1), for (LD0, LD1) = 00, 10, 01, 11
    char inputPort;        // ReadPortInput answers 0x04 on 'K' or 0x40 on 'B'; 0 for none
    uint8_t inputValue;
    const uint16_t* keys;
    bool rowsOnPortC;
    uint16_t channel0;     // conversion of ADC channel 0: 0xFFF0 on the ADS7846 boards
};

template <class Board>
std::function<std::unique_ptr<EmRegsVZ>()> Make() {
    return [] {
        auto board = std::make_unique<Board>();
        board->BuildHandlerTable();
        board->Reset(true);
        regs.specialflags = 0;
        return std::unique_ptr<EmRegsVZ>(std::move(board));
    };
}

const Wiring kBoards[] = {
    {"m500", Make<EmRegsVZPalmM500>(), kPGDATA, 2, kPKDATA, 1, 1, kPGDATA, kPGDATA, 3, kPMDATA, 5,
     {22, 20, 12, 10}, 'K', 0x04, kVZKeyTableA.data(), false, 0xFFF0},
    {"m125", Make<EmRegsVZPalmM125>(), kPGDATA, 5, kPKDATA, 1, 4, kPFDATA, kPEDATA, 6, kPKDATA, 2,
     {22, 20, 12, 10}, 0, 0, kVZKeyTableB.data(), false, 0x0000},
    {"m130", Make<EmRegsVZPalmM130>(), kPGDATA, 5, kPKDATA, 1, 4, kPFDATA, kPEDATA, 6, kPKDATA, 2,
     {22, 20, 12, 10}, 0, 0, kVZKeyTableB.data(), false, 0xFFF0},
    {"i705", Make<EmRegsVZPalmI705>(), kPGDATA, 5, kPGDATA, 2, 1, kPGDATA, kPGDATA, 3, kPMDATA, 5,
     {22, 20, 21, 20}, 0, 0, kVZKeyTableA.data(), false, 0xFFF0},
    {"i710", Make<EmRegsVZAtlantiC>(), kPGDATA, 5, kPGDATA, 2, -1, 0, kPGDATA, 3, kPMDATA, 5,
     {22, 2, 12, 2}, 'B', 0x40, kVZKeyTableC.data(), true, 0xFFF0},
};

void SetBit(EmRegsVZ& board, uint16_t offset, int bit, bool on) {
    uint8_t value = board.Reg8(offset);
    board.SetReg8(offset, on ? uint8_t(value | 1 << bit) : uint8_t(value & ~(1 << bit)));
}

TEST(VZBoardsWithSD, PortWiringTables) {
    for (const Wiring& w : kBoards) {
        SCOPED_TRACE(w.name);
        std::unique_ptr<EmRegsVZ> board = w.make();
        EmRegsVZ& b = *board;
        for (uint16_t port : {kPEDATA, kPFDATA, kPGDATA, kPKDATA, kPMDATA}) b.SetReg8(port, 0xFF);

        // The touch ADC on SPI 2 follows its select pin.
        EXPECT_EQ(b.GetSPI2Slave(), nullptr);
        SetBit(b, w.spi2Offset, w.spi2Bit, false);
        EmSPISlave* adc = b.GetSPI2Slave();
        ASSERT_NE(adc, nullptr);
        adc->Exchange(0x0007, 0x80);  // channel 0
        uint16_t first = adc->Exchange(0x000F, 0);
        EXPECT_EQ(uint16_t(first << 1 | adc->Exchange(0x0007, 0) >> 7), w.channel0);
        SetBit(b, w.spi2Offset, w.spi2Bit, true);
        // The other boards' select pin does nothing here.
        SetBit(b, kPGDATA, w.spi2Bit == 2 ? 5 : 2, false);
        EXPECT_EQ(b.GetSPI2Slave(), nullptr);
        b.SetReg8(kPGDATA, 0xFF);

        EXPECT_TRUE(b.LcdEnabled());
        SetBit(b, w.lcdOffset, w.lcdBit, false);
        EXPECT_FALSE(b.LcdEnabled());
        SetBit(b, w.lcdOffset, w.lcdBit, true);

        EXPECT_TRUE(b.BacklightEnabled());
        if (w.backlightBit >= 0) {
            SetBit(b, w.backlightOffset, w.backlightBit, false);
            EXPECT_FALSE(b.BacklightEnabled());
        }

        for (int combination = 0; combination < 4; ++combination) {
            bool ld0 = combination & 1, ld1 = combination & 2;
            SetBit(b, w.ld0Offset, w.ld0Bit, ld0);
            SetBit(b, w.ld1Offset, w.ld1Bit, !ld1);
            EXPECT_EQ(b.LineDriverOn(0), ld0);
            EXPECT_EQ(b.LineDriverOn(1), ld1);
            EXPECT_FALSE(b.LineDriverOn(2));
            EXPECT_EQ(b.UartTransportKind(0) * 10 + b.UartTransportKind(1), w.uartKinds[combination])
                << "LD0 " << ld0 << " LD1 " << ld1;
            EXPECT_EQ(b.UartTransportKind(2), 2);
        }

        for (char port : {'A', 'B', 'K'})
            EXPECT_EQ(b.ReadPortInput(port), port == w.inputPort ? w.inputValue : 0) << port;

        // Key rows: direction set and data low drive a row.
        int rows = 0, columns = 0;
        std::vector<uint16_t> keyMap;
        std::vector<bool> driven;
        uint16_t dir = w.rowsOnPortC ? kPCDIR : kPKDIR, data = w.rowsOnPortC ? kPCDATA : kPKDATA;
        int firstRow = w.rowsOnPortC ? 0 : 5;
        b.SetReg8(dir, 0);
        b.SetReg8(data, 0);
        SetBit(b, dir, firstRow + 0, true);                   // row 0 driven
        SetBit(b, dir, firstRow + 1, true);                   // row 1 output but high
        SetBit(b, data, firstRow + 1, true);
        b.DescribeKeyMatrix(rows, columns, keyMap, driven);   // row 2 input
        EXPECT_EQ(rows, 3);
        EXPECT_EQ(columns, 4);
        EXPECT_EQ(keyMap, std::vector<uint16_t>(w.keys, w.keys + 12));
        EXPECT_EQ(driven, (std::vector<bool>{true, false, false}));

        EXPECT_EQ(b.DeviceLineA(1), w.rowsOnPortC);  // PG4 is high; only the i710 reads it
        EXPECT_FALSE(b.DeviceLineA(0));
    }
}

TEST(VZBoardsWithSD, PressedButtonsReachPortDThroughTheDrivenRows) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<EmRegsVZ>()> make;
        uint16_t dir, data;
        int rowBit;         // the port bit of the row driven
        int button;
        uint8_t columns;    // port D bits 0-3 that read high
    };
    const Case cases[] = {
        {"m500 app 2, row 0", Make<EmRegsVZPalmM500>(), kPKDIR, kPKDATA, 5, 1, 0x02},
        {"m500 app 2, row 2", Make<EmRegsVZPalmM500>(), kPKDIR, kPKDATA, 7, 1, 0x04},  // table A's second 0x0010
        {"m500 power, row 1", Make<EmRegsVZPalmM500>(), kPKDIR, kPKDATA, 6, 6, 0x00},
        {"m125 page down, row 1", Make<EmRegsVZPalmM125>(), kPKDIR, kPKDATA, 6, 5, 0x02},
        {"m125 page up, row 2", Make<EmRegsVZPalmM125>(), kPKDIR, kPKDATA, 7, 4, 0x02},
        {"i710 contrast, row 2", Make<EmRegsVZAtlantiC>(), kPCDIR, kPCDATA, 2, 8, 0x02},
        {"i710 page up, row 1", Make<EmRegsVZAtlantiC>(), kPCDIR, kPCDATA, 1, 4, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<EmRegsVZ> board = c.make();
        board->SetReg8(c.dir, uint8_t(1 << c.rowBit));
        board->SetReg8(c.data, 0);
        board->InjectButton(c.button, false);
        // No card: PD5 and PD7 read high.
        EXPECT_EQ(board->ReadPortExternal('D'), 0xA0 | c.columns);
        board->InjectButton(c.button, true);
        EXPECT_EQ(board->ReadPortExternal('D'), 0xA0);
        regs.specialflags = 0;
    }
}

class VZBoardCardTest : public testing::Test {
protected:
    void TearDown() override {
        gExternalStorage.UnmountAllCards();
        gExternalStorage.ClearCardRegistry();
    }
    // Registers the image afresh (an unmounted card stays registered) and mounts it.
    bool Mount() {
        gExternalStorage.ClearCardRegistry();
        std::string key = gExternalStorage.OpenCardImage(SD_CARD_IMAGE);
        return !key.empty() && gExternalStorage.MountCard(key);
    }
    static bool Irq2Pending(EmRegsVZ& board) { return board.Reg32(0x310) & kIntIRQ2; }

    // The end of the chain, for the unmount in TearDown once a test's board is gone.
    EmHALHandler fChainEnd;
};

TEST_F(VZBoardCardTest, CardDetectDrivesPortD5AndIrq2) {
    for (const Wiring& w : kBoards) {
        SCOPED_TRACE(w.name);
        std::unique_ptr<EmRegsVZ> board = w.make();
        // IRQ2 as a falling-edge interrupt, as Palm OS sets it for the card detect.
        board->SetReg8(kPDSEL, 0);
        board->SetReg16(kICR, 1u << 10);
        EXPECT_EQ(board->ReadPortExternal('D') & 0xA0, 0xA0);
        EXPECT_FALSE(Irq2Pending(*board));

        ASSERT_TRUE(Mount());
        EXPECT_EQ(board->ReadPortExternal('D') & 0xA0, 0x80);
        EXPECT_TRUE(Irq2Pending(*board));
        board->SetReg32(0x310, 0);

        gExternalStorage.UnmountAllCards();
        EXPECT_EQ(board->ReadPortExternal('D') & 0xA0, 0xA0);
        EXPECT_FALSE(Irq2Pending(*board));  // a rising edge does not count

        // Level-sensitive and active high: pending while no card is in.
        board->SetReg16(kICR, 1u << 14);
        ASSERT_TRUE(Mount());
        EXPECT_FALSE(Irq2Pending(*board));
        gExternalStorage.UnmountAllCards();
        EXPECT_TRUE(Irq2Pending(*board));
        gExternalStorage.ClearCardRegistry();
        regs.specialflags = 0;
    }
}

TEST_F(VZBoardCardTest, SlotTakesWhatTheCsdDescribes) {
    std::unique_ptr<EmRegsVZ> board = kBoards[0].make();
    EXPECT_TRUE(board->CardSlotQuery(0, 7744));
    EXPECT_FALSE(board->CardSlotQuery(0, 4097));
    EXPECT_FALSE(board->CardSlotQuery(1, 7744));
}

TEST_F(VZBoardCardTest, PJ3SelectsTheCardAsGpioOrThroughSpi1) {
    auto board = std::make_unique<EmRegsVZPalmM500>();
    board->BuildHandlerTable();
    board->Reset(true);
    ASSERT_TRUE(Mount());
    EmSPISlaveSD& card = board->SDCard();
    EXPECT_EQ(board->GetSPI1Slave(), &card);

    // PJ3 as GPIO output: the OS drives the select itself.
    board->WriteByte(kRegs + kPJSEL, 0x08);
    board->WriteByte(kRegs + 0x438, 0x08);  // PJDIR
    board->WriteByte(kRegs + kPJDATA, 0x08);
    EXPECT_EQ(card.GetByteState(), EmSPISlaveSD::kDeselected);
    board->WriteByte(kRegs + kPJDATA, 0x00);
    EXPECT_EQ(card.GetByteState(), EmSPISlaveSD::kAwaitCommand);
    board->SPI1TransferEnd();  // SPI 1's transfers do not touch a GPIO select
    EXPECT_EQ(card.GetByteState(), EmSPISlaveSD::kAwaitCommand);
    board->WriteByte(kRegs + kPJDATA, 0x08);
    EXPECT_EQ(card.GetByteState(), EmSPISlaveSD::kDeselected);

    // PJ3 in its SPI function: the select follows SPI 1's transfers, not PJDATA.
    board->WriteByte(kRegs + kPJSEL, 0x00);
    board->WriteByte(kRegs + kPJDATA, 0x00);
    EXPECT_EQ(card.GetByteState(), EmSPISlaveSD::kDeselected);
    board->SPI1TransferBegin();
    EXPECT_EQ(card.GetByteState(), EmSPISlaveSD::kAwaitCommand);
    // A reset, soft too, returns the card to idle and deselects it.
    card.Exchange(0x0007, 0x41);
    for (uint8_t b : {0, 0, 0, 0, 0, 0xFF, 0xFF}) card.Exchange(0x0007, b);
    EXPECT_EQ(card.GetCardState(), EmSPISlaveSD::kReady);
    board->Reset(false);
    EXPECT_EQ(card.GetCardState(), EmSPISlaveSD::kIdle);
    EXPECT_EQ(card.GetByteState(), EmSPISlaveSD::kDeselected);
    board->SPI1TransferBegin();
    board->SPI1TransferEnd();
    EXPECT_EQ(card.GetByteState(), EmSPISlaveSD::kDeselected);
    regs.specialflags = 0;
}

TEST_F(VZBoardCardTest, SavestateCarriesTheAdcAndTheCard) {
    auto save = [](EmRegsVZ& board) {
        SavestateProbe probe;
        std::vector<uint8_t> bytes = SavestateBytes(board, probe);
        EXPECT_EQ(probe.Chunks().size(), 3u);
        EXPECT_EQ(probe.Chunks().count(0x90), 1u);  // the VZ block's own
        EXPECT_EQ(probe.Chunks().count(EmSPISlaveADS784x::kChunkType), 1u);
        EXPECT_EQ(probe.Chunks().count(EmSPISlaveSD::kChunkType), 1u);
        return bytes;
    };
    auto board = std::make_unique<EmRegsVZPalmM125>();
    ASSERT_TRUE(Mount());
    board->SDCard().Enable();
    for (uint8_t b : {0x41, 0, 0, 0, 0, 0x95, 0xFF}) board->SDCard().Exchange(0x0007, b);  // mid-response
    board->SetReg8(kPGDATA, 0);
    board->GetSPI2Slave()->Exchange(0x000F, 0x0003);  // two bits of a command
    std::vector<uint8_t> first = save(*board);
    board.reset();

    auto restored = std::make_unique<EmRegsVZPalmM125>();
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(first.data(), first.size()));
    restored->Load(loader);
    EXPECT_FALSE(loader.Failed());
    EXPECT_EQ(save(*restored), first);
    EXPECT_EQ(restored->SDCard().Exchange(0x0007, 0xFF), 0x00);  // the rest of CMD1's answer
    EXPECT_EQ(restored->SDCard().GetCardState(), EmSPISlaveSD::kReady);
    regs.specialflags = 0;
}

// Answers the display questions as the SED1376 or MediaQ controller would.
class FakeDisplay : public EmHALHandler {
public:
    bool LcdEnabled() override { return true; }
    bool BacklightEnabled() override { return true; }
    bool HasExternalLcd() override { return true; }
    uint16_t LcdGrayLevels() override { return 0x1234; }
};

TEST(VZBoardsWithSD, M505HandsTheDisplayToItsControllerAndCanParkIt) {
    FakeDisplay display;  // older in the chain: the board asks it
    auto board = std::make_unique<EmRegsVZPalmM505>();
    board->BuildHandlerTable();
    board->Reset(true);
    board->SetReg8(kPGDATA, 0);
    board->SetReg8(kPKDATA, 0);
    EXPECT_TRUE(board->LcdEnabled());
    EXPECT_TRUE(board->BacklightEnabled());
    EXPECT_TRUE(board->HasExternalLcd());
    EXPECT_EQ(board->LcdGrayLevels(), 0x1234);
    // The frame buffer is the controller's: the built-in LCD registers ask for no redraw.
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    board->WriteLong(kRegs + 0xA00, 0x10000);  // LSSA
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyNone);

    EmBankRegs::AddBlock(std::make_unique<FakeWordBlock>(EmRegsVZPalmM505::kDisplayRegisters, 0x100));
    EmBankRegs::AddBlock(std::make_unique<FakeWordBlock>(EmRegsVZPalmM505::kDisplayMemory, 0x1000));
    // PFSEL resets with bit 2 set and the controller on the bus; only a change moves it.
    ASSERT_NE(board->ReadByte(kRegs + kPFSEL) & 0x04, 0u);
    board->WriteByte(kRegs + kPFSEL, 0x00);
    EXPECT_NE(EmBankRegs::FindBlock(EmRegsVZPalmM505::kDisplayRegisters, 1), nullptr);
    board->WriteByte(kRegs + kPFSEL, 0x04);
    EXPECT_EQ(board->ReadByte(kRegs + kPFSEL), 0x04u);
    EXPECT_EQ(EmBankRegs::FindBlock(EmRegsVZPalmM505::kDisplayRegisters, 1), nullptr);
    EXPECT_EQ(EmBankRegs::FindBlock(EmRegsVZPalmM505::kDisplayMemory, 1), nullptr);
    board->WriteByte(kRegs + kPFSEL, 0x06);  // bit 2 unchanged: nothing moves
    EXPECT_EQ(EmBankRegs::FindBlock(EmRegsVZPalmM505::kDisplayRegisters, 1), nullptr);
    board->WriteByte(kRegs + kPFSEL, 0x00);
    EXPECT_NE(EmBankRegs::FindBlock(EmRegsVZPalmM505::kDisplayRegisters, 1), nullptr);
    EXPECT_NE(EmBankRegs::FindBlock(EmRegsVZPalmM505::kDisplayMemory, 1), nullptr);
    EmBankRegs::Dispose();
    regs.specialflags = 0;
}

}  // namespace
