// The Sony boards as the factory builds them: each model's port levels, key rows and touch select
// as a table; the memory-stick host's line on IRQ3 and the card-present pin; the DSP's line on
// port D and the SZ's edge latch; the stubs.
#include <gtest/gtest.h>

#include <string>

#include "SonyTestSupport.h"
#include "tests/common/SavestateBytes.h"
#include "emulator/EmDevice.h"
#include "emulator/ExternalStorage.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmRegsFactory.h"
#include "emulator/hardware/MemoryRegion.h"
#include "emulator/hardware/clie/EmRegsFMSound.h"
#include "emulator/hardware/clie/EmRegsUsbCLIE.h"
#include "emulator/hardware/clie/EmSonyDSPBoards.h"
#include "emulator/hardware/clie/EmSonyXzWithSlot.h"

namespace {

using DB = EmRegsDragonball;

// The tests turn a pin into the mask 1u << bit, so {'G', 3} selects 0x08 of port G's data
// register.
struct Pin {
    char port;
    uint8_t bit;
};

// One Sony row as the factory builds it. Every port in "ABCEFGJKMNPR" that is absent from inputs
// or external is expected to read 0. Rows are the key-matrix row pins in matrix order, lastKey is
// the key in the matrix's ninth cell, and touch is the pin whose low level attaches the touch
// controller.
struct Model {
    int32_t id;
    const char* name;
    std::vector<std::pair<char, uint8_t>> inputs;    // ReadPortInput of ports other than D
    std::vector<std::pair<char, uint8_t>> external;  // ReadPortExternal of ports other than D
    std::array<Pin, 3> rows;
    uint16_t lastKey;
    Pin touch;
};

// The later tests pick rows by position (0 PEG-S300, 2 PEG-S320, 4 PEG-N600C, 6 PEG-N700C, 7 and 8
// the two SZ rows), so reordering this table changes which board each of them builds.
const Model kModels[] = {
    {35, "PEG-S300", {{'B', 0x02}}, {}, {{{'F', 0}, {'F', 5}, {'F', 6}}}, 0, {'G', 3}},
    {43, "PEG-S500C", {{'B', 0x02}}, {}, {{{'F', 0}, {'F', 5}, {'F', 6}}}, 0, {'G', 3}},
    {36, "PEG-S320", {{'B', 0x40}, {'F', 0x40}}, {}, {{{'K', 5}, {'K', 6}, {'K', 7}}}, 0, {'G', 3}},
    {37, "PEG-T400", {{'F', 0x40}, {'J', 0x04}}, {{'C', 0x10}}, {{{'K', 5}, {'K', 6}, {'K', 7}}}, 2048, {'G', 3}},
    {38, "PEG-N600C/N610C", {{'B', 0x40}}, {}, {{{'C', 0}, {'C', 1}, {'C', 2}}}, 2048, {'G', 3}},
    {39, "PEG-T600", {{'J', 0x04}}, {}, {{{'K', 5}, {'K', 6}, {'K', 7}}}, 2048, {'G', 3}},
    {40, "PEG-N700C/N710C", {{'E', 0x08}, {'J', 0x21}, {'K', 0x02}}, {{'E', 0x08}, {'K', 0x02}},
     {{{'C', 0}, {'C', 1}, {'C', 2}}}, 2048, {'M', 5}},
    {41, "YSX1230", {{'G', 0x02}, {'J', 0xFF}, {'P', 0x8A}}, {}, {{{'C', 0}, {'C', 1}, {'C', 2}}}, 2048, {'G', 5}},
    {42, "NR70", {{'C', 0xFF}, {'G', 0x02}, {'J', 0xFF}, {'P', 0x8A}}, {}, {{{'C', 0}, {'C', 1}, {'C', 2}}}, 2048,
     {'P', 6}},
};

// A port's direction register lies at this offset; the tests use the offset plus one as that
// port's data register.
int32_t DirOf(char port) { return sony::PortDirOffset(port); }

class SonyBoardsTest : public ::testing::Test {
protected:
    // Unregisters mounted cards so a stick from one test never reaches the next board. It also
    // drops every block; the looping tests already dispose after each model.
    void TearDown() override {
        gExternalStorage.ClearCardRegistry();
        EmBankRegs::Dispose();
    }

    // The order matters: the memory map of the model's name is laid out before the factory creates
    // the blocks, and pages are installed after the blocks are initialised. The hard reset then
    // leaves the port and interrupt registers in their reset state. The first block is taken to be
    // the Dragonball.
    void Build(const Model& model) {
        MemoryBlock::Layout(MemoryRegionMap(model.name));
        ASSERT_TRUE(EmRegsFactory::CreateBlocks(EmDevice(model.id)));
        EmBankRegs::InitializeBlocks();
        EmBankRegs::InstallPages();
        EmBankRegs::ResetBlocks(true);
        fBoard = dynamic_cast<DB*>(EmBankRegs::Blocks()[0].get());
        ASSERT_NE(fBoard, nullptr);
    }

    // Scans the blocks in order and returns the first one of type T, or nullptr when no block has
    // that type.
    template <class T>
    T* Block() {
        for (const auto& block : EmBankRegs::Blocks())
            if (auto* found = dynamic_cast<T*>(block.get())) return found;
        return nullptr;
    }

    // The EZ answers through its SPI slave and the VZ through SPI 2. Any other board must be an
    // SZ: the reference cast throws std::bad_cast otherwise. Tests read a null result as "touch
    // controller not selected".
    EmSPISlave* TouchSlave() {
        if (auto* ez = dynamic_cast<EmRegsEZ*>(fBoard)) return ez->GetSPISlave();
        if (auto* vz = dynamic_cast<EmRegsVZ*>(fBoard)) return vz->GetSPI2Slave();
        return dynamic_cast<EmRegsSZ&>(*fBoard).GetSPISlave();
    }

    // A non-owning pointer into EmBankRegs' blocks. It dangles after Dispose until the next Build.
    DB* fBoard = nullptr;
};

TEST_F(SonyBoardsTest, PortLevelsKeyRowsAndTouchSelectPerModel) {
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.id);
        Build(model);
        // Port D is left out here and checked on its own below. For PEG-T400, port C is expected
        // to read input 0 and external 0x10.
        for (char port : std::string("ABCEFGJKMNPR")) {
            uint8_t input = 0, external = 0;
            // The last pair naming the port wins, and a port with no pair expects 0.
            for (auto [p, v] : model.inputs) input = p == port ? v : input;
            for (auto [p, v] : model.external) external = p == port ? v : external;
            EXPECT_EQ(EmHAL::ReadPortInput(port), input) << port;
            EXPECT_EQ(EmHAL::ReadPortExternal(port), external) << port;
        }
        // Port D: the fixed high pins, no card, the host's or DSP's line low.
        const bool sz = model.id == 41 || model.id == 42;
        // On the SZ rows, port D's external level is exactly 0x80 and the DSP's line shows only on
        // the input side (bit 3). On the others, input and external agree, bits 7 and 4 are high
        // and bit 3 is low. Bit 6 is high on every row except 40.
        const uint8_t d = EmHAL::ReadPortExternal('D');
        if (sz) {
            EXPECT_EQ(d, 0x80);
            EXPECT_EQ(EmHAL::ReadPortInput('D') & 0x08, 0);
        } else {
            EXPECT_EQ(d & 0x90, 0x90);
            EXPECT_EQ(d & 0x08, 0);  // no card, or the DSP's line low
            EXPECT_EQ(EmHAL::ReadPortInput('D'), d);
            if (model.id != 40) {
                EXPECT_EQ(d & 0x40, 0x40);
            }
        }

        // Right after the hard reset no row pin is an output at 0, so every driven entry is false.
        int rows = 0, columns = 0;
        std::vector<uint16_t> keys;
        std::vector<bool> driven;
        EmHAL::DescribeKeyMatrix(rows, columns, keys, driven);
        EXPECT_EQ(rows, 3);
        EXPECT_EQ(columns, 3);
        EXPECT_EQ(keys, (std::vector<uint16_t>{8, 16, 32, 2, 4, 0, 1, 64, model.lastKey}));
        EXPECT_EQ(driven, std::vector<bool>(3, false));
        // For each row pin the direction bit makes it an output. The data bit then decides: 1
        // drives nothing, 0 drives exactly that row. The direction bit is cleared afterwards so
        // the next row is tested alone. Example: PEG-S300 row 1 is F5, so the mask is 0x20.
        for (size_t row = 0; row < 3; ++row) {
            const Pin pin = model.rows[row];
            const uint8_t mask = uint8_t(1u << pin.bit);
            fBoard->SetReg8(DirOf(pin.port), uint8_t(fBoard->Reg8(DirOf(pin.port)) | mask));
            fBoard->SetReg8(DirOf(pin.port) + 1, uint8_t(fBoard->Reg8(DirOf(pin.port) + 1) | mask));
            EmHAL::DescribeKeyMatrix(rows, columns, keys, driven);
            EXPECT_FALSE(driven[row]) << row;  // an output at 1 drives nothing
            fBoard->SetReg8(DirOf(pin.port) + 1, uint8_t(fBoard->Reg8(DirOf(pin.port) + 1) & ~mask));
            EmHAL::DescribeKeyMatrix(rows, columns, keys, driven);
            std::vector<bool> expected(3, false);
            expected[row] = true;
            EXPECT_EQ(driven, expected) << row;
            fBoard->SetReg8(DirOf(pin.port), uint8_t(fBoard->Reg8(DirOf(pin.port)) & ~mask));
        }

        // Only the data register of the select pin is written and its direction is left as the
        // reset made it. On NR70 the pin is P6, mask 0x40: high detaches the controller, low
        // attaches it.
        const uint8_t select = uint8_t(1u << model.touch.bit);
        const int32_t data = DirOf(model.touch.port) + 1;
        fBoard->SetReg8(data, uint8_t(fBoard->Reg8(data) | select));
        EXPECT_EQ(TouchSlave(), nullptr);
        fBoard->SetReg8(data, uint8_t(fBoard->Reg8(data) & ~select));
        EXPECT_NE(TouchSlave(), nullptr);
        // Drops this model's blocks so the next Build starts from an empty block list.
        EmBankRegs::Dispose();
    }
}

TEST_F(SonyBoardsTest, HostTransactionEndRaisesIrq3UntilTheInterruptRegisterIsRead) {
    // The N600C's host is addressed at kPegT400Base, as this test uses it.
    Build(kModels[4]);  // PEG-N600C
    auto* host = Block<EmRegsMB86189>();
    ASSERT_NE(host, nullptr);
    fBoard->SetReg16(DB::kICR, 0);  // level mode, active low
    // Clearing PDSEL gives pin D6 to the host's interrupt line; with 0x40 it would be a GPIO and
    // raise nothing, as the next test shows.
    fBoard->SetReg8(DB::kPDSEL, 0);
    // Every mask bit except IRQ3's is written, so 3 is the pending level this test expects.
    fBoard->SetReg32(DB::kIMR, ~DB::kIntIRQ3);
    // The host's interrupt enable is set before the transaction, so the transaction end can drive
    // its line.
    host->WriteWord(EmRegsMB86189::kPegT400Base + EmRegsMB86189::kInterrupt, EmRegsMB86189::kIntEnable);
    sonytest::StickDriver driver(*host, EmRegsMB86189::kPegT400Base);
    driver.SetWindow(0, 30, 0x10, 0x0F);
    EXPECT_TRUE(host->InterruptLine());
    // The line is active low on port D bit 6: with the line asserted the pin reads 0.
    EXPECT_EQ(EmHAL::ReadPortExternal('D') & 0x40, 0);
    EXPECT_NE(fBoard->Reg32(DB::kIPR) & DB::kIntIRQ3, 0u);
    EXPECT_NE(fBoard->Reg32(DB::kISR) & DB::kIntIRQ3, 0u);
    EXPECT_EQ(EmHAL::PendingInterruptLevel(), 3);
    // Reading the host's interrupt register drops its line. In level mode that also clears IRQ3's
    // pending bit.
    host->ReadWord(EmRegsMB86189::kPegT400Base + EmRegsMB86189::kInterrupt);
    EXPECT_FALSE(host->InterruptLine());
    EXPECT_EQ(fBoard->Reg32(DB::kIPR) & DB::kIntIRQ3, 0u);

    // Edge mode, falling edge: pending once at the rise of the line, not at its fall.
    fBoard->SetReg16(DB::kICR, 1u << 9);
    // A second transaction in edge mode makes IRQ3 pending again through the line's edge.
    driver.SetWindow(0, 30, 0x10, 0x0F);
    EXPECT_NE(fBoard->Reg32(DB::kIPR) & DB::kIntIRQ3, 0u);
    host->ReadWord(EmRegsMB86189::kPegT400Base + EmRegsMB86189::kInterrupt);
    EXPECT_EQ(fBoard->Reg32(DB::kIPR) & DB::kIntIRQ3, 0u);
}

TEST_F(SonyBoardsTest, EzHostLineRaisesIrq3TheSameWay) {
    // No IMR write here: the pending and status bits are checked without reference to the mask.
    Build(kModels[0]);  // PEG-S300
    auto* host = Block<EmRegsMB86189>();
    fBoard->SetReg16(DB::kICR, 0);
    fBoard->SetReg8(DB::kPDSEL, 0);
    host->WriteWord(EmRegsMB86189::kPegS300Base + EmRegsMB86189::kInterrupt, EmRegsMB86189::kIntEnable);
    sonytest::StickDriver(*host, EmRegsMB86189::kPegS300Base).SetWindow(0, 30, 0x10, 0x0F);
    EXPECT_NE(fBoard->Reg32(DB::kIPR) & DB::kIntIRQ3, 0u);
    // As a GPIO the pin raises nothing.
    fBoard->SetReg8(DB::kPDSEL, 0x40);
    // Reading the interrupt register drops the line while D6 is a GPIO; IRQ3 is expected clear
    // afterwards.
    host->ReadWord(EmRegsMB86189::kPegS300Base + EmRegsMB86189::kInterrupt);
    EXPECT_EQ(fBoard->Reg32(DB::kIPR) & DB::kIntIRQ3, 0u);
}

TEST_F(SonyBoardsTest, CardPresenceShowsOnPortDAndInterrupts) {
    Build(kModels[2]);  // PEG-S320
    fBoard->SetReg8(DB::kPDPOL, 0x08);  // active while the pin is high
    // Enables the port D bit 3 interrupt; together with the polarity above it is pending while a
    // card is present.
    fBoard->SetReg8(DB::kPDIRQEN, 0x08);
    fBoard->SetReg32(DB::kIMR, 0);
    // 7904 blocks; the returned key is needed to remove the same image later.
    const std::string key = sonytest::MountCardFile(7904, "sony_board_stick.img");
    EXPECT_EQ(EmHAL::ReadPortExternal('D') & 0x08, 0x08);
    // The code takes the INT lines as consecutive bits, so shifting kIntINT0 by 3 selects the one
    // that follows port D bit 3.
    EXPECT_NE(fBoard->Reg32(DB::kIPR) & (DB::kIntINT0 << 3), 0u);
    EXPECT_NE(Block<EmRegsMB86189>()->Stick().Image(), nullptr);
    // Removal clears the pin, the pending INT bit and the stick's image together.
    gExternalStorage.RemoveCardImage(key);
    EXPECT_EQ(EmHAL::ReadPortExternal('D') & 0x08, 0);
    EXPECT_EQ(fBoard->Reg32(DB::kIPR) & (DB::kIntINT0 << 3), 0u);
    EXPECT_EQ(Block<EmRegsMB86189>()->Stick().Image(), nullptr);
}

TEST_F(SonyBoardsTest, DspLineReachesPortD) {
    Build(kModels[6]);  // PEG-N700C
    auto* dsp = Block<EmRegsSonyDSP>();
    ASSERT_NE(dsp, nullptr);
    const emuptr base = EmRegsSonyDSP::kPegN700CBase;
    // The DSP's line follows its interrupt status only for enabled bits, so this enable comes
    // before the command.
    dsp->WriteWord(base + EmRegsSonyDSP::kInterruptEnable, 0x1);
    fBoard->SetReg8(DB::kPDPOL, 0x08);
    fBoard->SetReg8(DB::kPDIRQEN, 0x08);
    fBoard->SetReg32(DB::kIMR, 0);
    // The command finishes during this write. The DSP's line rises and port D bit 3 goes high
    // under the polarity and enable set just above.
    dsp->WriteWord(base + EmRegsSonyDSP::kCommand, 0x0036);
    EXPECT_EQ(EmHAL::ReadPortExternal('D') & 0x08, 0x08);
    EXPECT_NE(fBoard->Reg32(DB::kIPR) & (DB::kIntINT0 << 3), 0u);
    // A write to the command status acknowledges, whatever value is written. The line falls, and
    // the pin and the pending bit follow it.
    dsp->WriteWord(base + EmRegsSonyDSP::kCommandStatus, 0);
    EXPECT_EQ(EmHAL::ReadPortExternal('D') & 0x08, 0);
    EXPECT_EQ(fBoard->Reg32(DB::kIPR) & (DB::kIntINT0 << 3), 0u);
}

TEST_F(SonyBoardsTest, SzBoardsLatchTheRisingDspLine) {
    // Both SZ rows place their DSP at kNaplesBase.
    for (const Model& model : {kModels[7], kModels[8]}) {
        SCOPED_TRACE(model.id);
        Build(model);
        auto& sz = dynamic_cast<EmRegsSZ&>(*fBoard);
        auto* dsp = Block<EmRegsSonyDSP>();
        const emuptr base = EmRegsSonyDSP::kNaplesBase;
        dsp->WriteWord(base + EmRegsSonyDSP::kInterruptEnable, 0x1);
        // The latch is empty after the hard reset of Build.
        EXPECT_EQ(sz.PortEdgeLatch('D'), 0);
        dsp->WriteWord(base + EmRegsSonyDSP::kCommand, 0x0036);
        EXPECT_EQ(sz.PortEdgeLatch('D'), 0x08);
        EXPECT_EQ(EmHAL::ReadPortInput('D') & 0x08, 0x08);
        // On the SZ the DSP's line appears in the input and the edge latch, while the external
        // reading of port D stays exactly 0x80.
        EXPECT_EQ(EmHAL::ReadPortExternal('D'), 0x80);
        // The fall leaves the latch for the guest to acknowledge.
        dsp->WriteWord(base + EmRegsSonyDSP::kCommandStatus, 0);
        EXPECT_EQ(sz.PortEdgeLatch('D'), 0x08);
        EXPECT_EQ(EmHAL::ReadPortInput('D') & 0x08, 0);
        EmBankRegs::Dispose();
    }
}

// The SZ models' touch controller answers the SZ's SPI master while its select pin is low: a
// command byte for the X position, then 16 clocks bring the conversion (0: taps reach Palm OS
// through its pen queue) into SPIRXD. With the pin high no bit reaches the controller.
TEST_F(SonyBoardsTest, SzTouchControllerExchangesThroughTheSpiWhileSelected) {
    // Absolute bus addresses of the SZ's SPI registers, reached through fBoard's own ReadWord and
    // WriteWord.
    constexpr emuptr kRXD = DB::kStart + EmRegsSZ::kSPIRXD, kTXD = DB::kStart + EmRegsSZ::kSPITXD;
    constexpr emuptr kControl = DB::kStart + EmRegsSZ::kSPIControl;
    for (const Model& model : {kModels[7], kModels[8]}) {
        SCOPED_TRACE(model.id);
        Build(model);
        // A cross-cast from the board to EmSonyDSPLink; it throws std::bad_cast on a board that is
        // not one.
        EmSPISlaveADS784x& adc = *dynamic_cast<EmSonyDSPLink&>(*fBoard).TouchController();
        // Receive is preset to 0xFFFF, so an exchange that shifts nothing in leaves it unchanged.
        // The transmit word must be in place before the control write starts the exchange. The
        // control value reads back without bit 8 (0x0100), so each exchange completes during that
        // write.
        auto exchange = [&](uint16_t control, uint16_t word) {
            fBoard->WriteWord(kRXD, 0xFFFF);
            fBoard->WriteWord(kTXD, word);
            fBoard->WriteWord(kControl, control);
            EXPECT_EQ(fBoard->ReadWord(kControl), control & ~0x0100u);
            return fBoard->ReadWord(kRXD);
        };
        const int32_t data = DirOf(model.touch.port) + 1;
        const uint8_t select = uint8_t(1u << model.touch.bit);

        // With the select pin high, the controller's saved bytes before and after the exchange
        // must match: no bit reached it.
        fBoard->SetReg8(data, uint8_t(fBoard->Reg8(data) | select));
        const std::vector<uint8_t> idle = SavestateBytes(adc);
        EXPECT_EQ(exchange(0x0303, 0x000D), 0xFFFFu);  // a start bit and three command bits
        EXPECT_EQ(SavestateBytes(adc), idle);

        // With the pin low the command reaches the controller. It answers 0 while the command
        // shifts in, and the 16-clock exchange that follows brings back a conversion of 0.
        fBoard->SetReg8(data, uint8_t(fBoard->Reg8(data) & ~select));
        EXPECT_EQ(exchange(0x0307, 0x00D0), 0x0000u);  // start bit, channel 5
        EXPECT_NE(SavestateBytes(adc), idle);          // a conversion waits
        EXPECT_EQ(exchange(0x030F, 0x0000), 0x0000u);
        EmBankRegs::Dispose();
    }
}

TEST_F(SonyBoardsTest, UsbHandshakeAndSoundWindow) {
    Build(kModels[0]);  // PEG-S300: the USB stub 1 MiB past the ROM window
    auto* usb = Block<EmRegsUsbCLIE>();
    ASSERT_NE(usb, nullptr);
    const emuptr start = usb->StartAddress();
    // Example: with the board's ROM base and window, the USB block starts 0x100000 bytes past the
    // window's end.
    EXPECT_EQ(start, EmHAL::RomBaseAddress() + EmHAL::RomWindowSize() + 0x100000);
    // Writing 0x12 to offset 2 leaves offset 1 at 0; only the write of 0xFB sets offset 1 to 0xC0.
    usb->WriteByte(start + 2, 0x12);
    EXPECT_EQ(usb->ReadByte(start + 1), 0u);
    usb->WriteByte(start + 2, 0xFB);
    EXPECT_EQ(usb->ReadByte(start + 1), 0xC0u);
    EXPECT_EQ(usb->ReadByte(start + 2), 0xFBu);
    const std::vector<uint8_t> saved = sonytest::SaveBlock(*usb);
    // Word 1 of the chunk carries both handshake bytes, 0xFB and 0xC0.
    EXPECT_EQ(sonytest::ChunkWord(saved, EmRegsUsbCLIE::kChunkType, 1), 0x00FBC000u);
    // A soft reset keeps the handshake; only a hard reset clears it.
    usb->Reset(false);
    EXPECT_EQ(usb->ReadByte(start + 1), 0xC0u);
    usb->Reset(true);
    EXPECT_EQ(usb->ReadByte(start + 1), 0u);
    std::vector<uint8_t> newer = saved;
    // Word 0 is the chunk's version; 2 is refused. The loader is marked failed and the block names
    // itself on stderr.
    sonytest::SetChunkWord(newer, EmRegsUsbCLIE::kChunkType, 0, 2);
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(newer.data(), newer.size()));
    testing::internal::CaptureStderr();
    usb->Load(loader);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unable to restore EmRegsUsbCLIE: unsupported savestate version\n");
    EXPECT_TRUE(loader.Failed());
    SavestateLoader good;
    ASSERT_TRUE(good.Load(saved.data(), saved.size()));
    // The good chunk restores 0xC0 after the hard reset above cleared it.
    usb->Load(good);
    EXPECT_EQ(usb->ReadByte(start + 1), 0xC0u);

    // A standalone block, never installed on the bus. BuildHandlerTable must run before its reads
    // and writes are handled. Reads answer 0 and writes are dropped.
    EmRegsFMSound sound;
    sound.BuildHandlerTable();
    EXPECT_EQ(sound.ReadWord(EmRegsFMSound::kBase + 1), 0u);
    sound.WriteLong(EmRegsFMSound::kBase + 0x100, 0xFFFFFFFF);
    EXPECT_EQ(sound.ReadLong(EmRegsFMSound::kBase + 0x100), 0u);
    EXPECT_TRUE(sound.AllowsOddAddress(EmRegsFMSound::kBase + 1, 2));
    // The range is 0xFFFF, so kBase + 0xFFFF itself falls outside the block.
    EXPECT_EQ(sound.GetAddressRange(), 0xFFFFu);  // base + 0xFFFF lies outside
}

}  // namespace
