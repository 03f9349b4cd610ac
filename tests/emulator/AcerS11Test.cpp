// The Acer S11 as the factory builds it: the MB86189's card detect and interrupt line on the VZ,
// the board's port D and key rows, and the two stubs that read 0.
#include <gtest/gtest.h>


#include "SonyTestSupport.h"
#include "emulator/EmDevice.h"
#include "emulator/ExternalStorage.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmRegsFactory.h"
#include "emulator/hardware/MemoryRegion.h"
#include "emulator/hardware/acer/EmRegsVZAcerS1x.h"

namespace {

using DB = EmRegsDragonball;
using MB = EmRegsMB86189;

// Builds device 44's Acer-S11 memory map and register blocks afresh for each test and disposes of
// them after, so no register state carries over between tests.
class AcerS11Test : public ::testing::Test {
protected:
    void SetUp() override {
        MemoryBlock::Layout(MemoryRegionMap("Acer-S11"));
        ASSERT_TRUE(EmRegsFactory::CreateBlocks(EmDevice(44)));
        EmBankRegs::InitializeBlocks();
        EmBankRegs::InstallPages();
        EmBankRegs::ResetBlocks(true);
        // Each cast yields null if block 0 is not the VZ board or block 3 is not the MB86189 host,
        // and the asserts below catch that before any test uses them.
        fBoard = dynamic_cast<EmRegsVZAcerS1x*>(EmBankRegs::Blocks()[0].get());
        fHost = dynamic_cast<MB*>(EmBankRegs::Blocks()[3].get());
        ASSERT_NE(fBoard, nullptr);
        ASSERT_NE(fHost, nullptr);
    }
    void TearDown() override {
        // Clears the card registry so that images mounted by one test are gone in the next.
        gExternalStorage.ClearCardRegistry();
        EmBankRegs::Dispose();
    }

    EmRegsVZAcerS1x* fBoard = nullptr;
    MB* fHost = nullptr;
};

TEST_F(AcerS11Test, MountingAStickRaisesTheCardDetectAndIrq3) {
    fBoard->SetReg16(DB::kICR, 0);  // IRQ3 level-sensitive, active low
    fBoard->SetReg8(DB::kPDSEL, 0);
    fHost->WriteWord(MB::kAcerBase + MB::kInterrupt, MB::kIntEnable);
    // Before any card is mounted, port D bits 7 and 6 both read high and the host's GPIO bit
    // 0x1000 is clear.
    EXPECT_EQ(fBoard->ReadPortExternal('D') & 0xC0, 0xC0);
    EXPECT_EQ(fHost->ReadWord(MB::kAcerBase + MB::kPort) & 0x1000, 0u);

    const std::string key = sonytest::MountCardFile(7904, "acer_stick.img");
    EXPECT_EQ(fHost->Pending() & MB::kPendingCardDetect, MB::kPendingCardDetect);
    EXPECT_EQ(fHost->InterruptRegister() & MB::kIntCardDetect, MB::kIntCardDetect);
    EXPECT_TRUE(fHost->InterruptLine());
    // The detect pulls only bit 6 low, so masking with 0xC0 gives 0x80.
    EXPECT_EQ(fBoard->ReadPortExternal('D') & 0xC0, 0x80);
    EXPECT_NE(fBoard->Reg32(DB::kIPR) & DB::kIntIRQ3, 0u);
    // The GPIO answer is the card's presence; reading the port clears the detect flag.
    EXPECT_EQ(fHost->ReadWord(MB::kAcerBase + MB::kPort) & 0x1000, 0x1000u);
    EXPECT_EQ(fHost->InterruptRegister() & MB::kIntCardDetect, 0);
    // Reading the interrupt register clears the rest, which drops the line and IRQ3's pending bit
    // in the VZ.
    fHost->ReadWord(MB::kAcerBase + MB::kInterrupt);
    EXPECT_FALSE(fHost->InterruptLine());
    EXPECT_EQ(fBoard->Reg32(DB::kIPR) & DB::kIntIRQ3, 0u);

    gExternalStorage.RemoveCardImage(key);
    EXPECT_TRUE(fHost->InterruptLine());  // the removal is a change too
    EXPECT_EQ(fHost->ReadWord(MB::kAcerBase + MB::kPort) & 0x1000, 0u);
}

// A card in slot 0 never reaches the MB86189: nothing is pending, the host holds no image and the
// HAL finds no card in that slot.
TEST_F(AcerS11Test, Slot0LeavesTheHostAlone) {
    auto card = sonytest::PatternCard(7744);
    fBoard->CardInserted(0, *card);
    fBoard->CardRemoved(0);
    EXPECT_EQ(fHost->Pending(), 0);
    EXPECT_EQ(fHost->Stick().Image(), nullptr);
    EXPECT_FALSE(EmHAL::CardSlotQuery(0, 7744));
}

TEST_F(AcerS11Test, PortDKeyRowsAndStubs) {
    int rows = 0, columns = 0;
    std::vector<uint16_t> keys;
    std::vector<bool> driven;
    fBoard->SetReg8(0x438, 0x05);  // PJDIR: rows 0 and 2 outputs
    fBoard->SetReg8(0x439, 0x01);  // PJDATA: row 0 high
    fBoard->DescribeKeyMatrix(rows, columns, keys, driven);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(columns, 4);
    // Three rows of four columns give 12 entries, row by row, so 0x0001 at index 8 is row 2,
    // column 0.
    EXPECT_EQ(keys, (std::vector<uint16_t>{0x0008, 0x0010, 0x0020, 0x0040, 0x0002, 0x0004, 0, 0, 0x0001, 0, 0, 0}));
    // Rows 0 and 2 are outputs but row 0 is high, so row 2 alone is driven; row 1 is an input and
    // is not.
    EXPECT_EQ(driven, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(fBoard->ReadPortExternal('C'), 0u);
    EXPECT_NE(fBoard->GetSPI2Slave(), nullptr);
    EXPECT_EQ(fBoard->GetSPI2Slave(), fBoard->TouchController());
    EXPECT_TRUE(fBoard->LcdEnabled());

    for (emuptr base : {EmRegsAcerUSBStub::kStart, EmRegsAcerDSPStub::kStart}) {
        EmRegs* stub = EmBankRegs::FindBlock(base, 4);
        ASSERT_NE(stub, nullptr);
        // Writes are ignored and every width reads 0 up to base + 0xF, while base + 0x10 lies
        // outside the 16-byte stub.
        stub->WriteLong(base, 0xFFFFFFFF);
        EXPECT_EQ(stub->ReadLong(base), 0u);
        EXPECT_EQ(stub->ReadWord(base + 0xE), 0u);
        EXPECT_EQ(stub->ReadByte(base + 0xF), 0u);
        EXPECT_EQ(EmBankRegs::FindBlock(base + 0x10, 1) == stub, false);
    }
}

}  // namespace
