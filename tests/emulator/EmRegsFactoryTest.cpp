// The factory rows of the boards that exist: which blocks each device gets, in which list order,
// and which of them answer the hardware-abstraction questions first.
#include <gtest/gtest.h>

#include <typeinfo>

#include "emulator/EmDevice.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmRegsFactory.h"
#include "emulator/hardware/EmRegsESRAM.h"
#include "emulator/hardware/EmRegsEZPalmV.h"
#include "emulator/hardware/EmRegsFrameBuffer.h"
#include "emulator/hardware/EmRegsMediaQ11xx.h"
#include "emulator/hardware/EmRegsPLDAtlantiC.h"
#include "emulator/hardware/EmRegsPLDPalmI705.h"
#include "emulator/hardware/EmRegsPLDPalmVIIEZ.h"
#include "emulator/hardware/EmRegsSED1375.h"
#include "emulator/hardware/EmRegsSED1376.h"
#include "emulator/hardware/EmRegsSZLP168.h"
#include "emulator/hardware/EmRegsUSBPhilipsPDIUSBD12.h"
#include "emulator/hardware/EmRegsVZAtlantiC.h"
#include "emulator/hardware/EmRegsVZPalmI705.h"
#include "emulator/hardware/EmRegsVZPalmM125.h"
#include "emulator/hardware/EmRegs328PalmPilot.h"
#include "emulator/hardware/EmRegsVZPalmM500.h"
#include "emulator/hardware/EmRegsMB86189.h"
#include "emulator/hardware/ScreenFrame.h"
#include "emulator/hardware/acer/EmRegsVZAcerS1x.h"
#include "emulator/hardware/clie/EmRegsFMSound.h"
#include "emulator/hardware/clie/EmRegsMQLCDControlT2.h"
#include "emulator/hardware/clie/EmRegsSonyDSP.h"
#include "emulator/hardware/clie/EmRegsUsbCLIE.h"
#include "emulator/hardware/clie/EmSonyDSPBoards.h"
#include "emulator/hardware/clie/EmSonyXzWithSlot.h"
#include "emulator/hardware/handera/EmRegs330CPLD.h"
#include "emulator/hardware/handera/EmRegsCFMemCard.h"
#include "emulator/hardware/handera/EmRegsVZHandEra330.h"

namespace {

// One expected factory result per device id: the block types in EmBankRegs::Blocks() order, their
// start addresses, the handler that answers first, and the chain's answers about keys, card slots
// and the LCD. Aggregate initialization fills the fields in declaration order, so a row that sets
// a later field must spell out every field before it.
struct Row {
    // Passed to HasBoard and to EmDevice.
    int32_t id;
    std::vector<const std::type_info*> blocks;  // list order
    // Parallel to blocks. kPastRom marks a start derived from the ROM window, and 0 appears for
    // the SRAM blocks that cover nothing yet.
    std::vector<emuptr> starts;
    // Dynamic type expected of EmHAL::GetRootHandler.
    const std::type_info* root;
    int keyRows = 3;  // 0: the board reads its keys directly and has no matrix to describe
    // Expected answer of CardSlotQuery for slot 0.
    bool cardSlot = true;
    // Expected answer of EmHAL::HasExternalLcd.
    bool externalLcd = false;
    // Checked only when keyRows is not 0.
    int keyColumns = 4;
    // Most rows keep 0, the board block, which heads the list.
    size_t chainEnd = 0;  // list index of the oldest handler
    // Expected answer of CardSlotQuery for slot 1.
    bool stickSlot = false;
};

// The Sony USB stub's start when it follows the ROM window.
constexpr emuptr kPastRom = 1;

// A trailing run such as 3, false, false, 3, 1, true reads as keyRows 3, no card slot, no external
// LCD, 3 key columns, chain end at list index 1 and a stick slot; in that row, index 1 is the
// EmRegsMB86189 block.
const Row kRows[] = {
    {15, {&typeid(EmRegsVZPalmM125), &typeid(EmRegsUSBPhilipsPDIUSBD12)}, {0xFFFFF000, 0x1F000000},
     &typeid(EmRegsVZPalmM125)},
    {17, {&typeid(EmRegsVZPalmM500), &typeid(EmRegsUSBPhilipsPDIUSBD12)}, {0xFFFFF000, 0x10400000},
     &typeid(EmRegsVZPalmM500)},
    {21,
     {&typeid(EmRegsVZPalmI705), &typeid(EmRegsPLDPalmI705), &typeid(EmRegsUSBPhilipsPDIUSBD12)},
     {0xFFFFF000, 0x11000000, 0x1F000000},
     &typeid(EmRegsPLDPalmI705)},
    {5, {&typeid(EmRegsEZPalmV)}, {0xFFFFF000}, &typeid(EmRegsEZPalmV), 3, false},
    {9, {&typeid(EmRegsEZPalmV)}, {0xFFFFF000}, &typeid(EmRegsEZPalmV), 3, false},
    {11, {&typeid(EmRegsEZPalmVII), &typeid(EmRegsPLDPalmVIIEZ)}, {0xFFFFF000, 0x11000000},
     &typeid(EmRegsPLDPalmVIIEZ), 3, false},
    {12, {&typeid(EmRegsEZPalmVIIx), &typeid(EmRegsPLDPalmVIIEZ)}, {0xFFFFF000, 0x11000000},
     &typeid(EmRegsPLDPalmVIIEZ), 3, false},
    {13, {&typeid(EmRegsEZPalmM100)}, {0xFFFFF000}, &typeid(EmRegsEZPalmM100), 3, false},
    {14, {&typeid(EmRegsEZPalmM100)}, {0xFFFFF000}, &typeid(EmRegsEZPalmM100), 3, false},
    {1, {&typeid(EmRegs328PalmPilot)}, {0xFFFFF000}, &typeid(EmRegs328PalmPilot), 0, false},
    {2, {&typeid(EmRegs328PalmPilot)}, {0xFFFFF000}, &typeid(EmRegs328PalmPilot), 0, false},
    {3, {&typeid(EmRegs328PalmPilot)}, {0xFFFFF000}, &typeid(EmRegs328PalmPilot), 0, false},
    {10, {&typeid(EmRegs328PalmPilot)}, {0xFFFFF000}, &typeid(EmRegs328PalmPilot), 0, false},
    {25, {&typeid(EmRegs328PalmPilot)}, {0xFFFFF000}, &typeid(EmRegs328PalmPilot), 0, false},
    {26, {&typeid(EmRegs328PalmPilot)}, {0xFFFFF000}, &typeid(EmRegs328PalmPilot), 0, false},
    {27, {&typeid(EmRegs328PalmPilot)}, {0xFFFFF000}, &typeid(EmRegs328PalmPilot), 0, false},
    // The SRAM block covers nothing until the ROM opens its window.
    {46, {&typeid(EmRegsSZLP168), &typeid(EmRegsESRAM)}, {0xFFFE0000, 0}, &typeid(EmRegsSZLP168), 2, false},
    {16, {&typeid(EmRegsVZPalmM130), &typeid(EmRegsMediaQ11xx), &typeid(EmRegsFrameBuffer)},
     {0xFFFFF000, 0x1F040000, 0x1F000000}, &typeid(EmRegsMediaQ11xx), 3, true, true},
    {18,
     {&typeid(EmRegsVZPalmM505), &typeid(EmRegsSED1376PalmGeneric), &typeid(EmRegsFrameBuffer),
      &typeid(EmRegsUSBPhilipsPDIUSBD12)},
     {0xFFFFF000, 0x1FF80000, 0x1FFA0000, 0x10400000}, &typeid(EmRegsSED1376PalmGeneric), 3, true, true},
    {19,
     {&typeid(EmRegsVZPalmM505), &typeid(EmRegsSED1376PalmGeneric), &typeid(EmRegsFrameBuffer),
      &typeid(EmRegsUSBPhilipsPDIUSBD12)},
     {0xFFFFF000, 0x1FF80000, 0x1FFA0000, 0x10400000}, &typeid(EmRegsSED1376PalmGeneric), 3, true, true},
    {20, {&typeid(EmRegsVZPalmM505), &typeid(EmRegsMediaQ11xx), &typeid(EmRegsFrameBuffer)},
     {0xFFFFF000, 0x1F040000, 0x1F000000}, &typeid(EmRegsMediaQ11xx), 3, true, true},
    {22,
     {&typeid(EmRegsVZAtlantiC), &typeid(EmRegsPLDAtlantiC), &typeid(EmRegsMediaQ11xx), &typeid(EmRegsFrameBuffer)},
     {0xFFFFF000, 0x10800000, 0x1F040000, 0x1F000000}, &typeid(EmRegsMediaQ11xx), 3, true, true},
    {23,
     {&typeid(EmRegsVZAtlantiC), &typeid(EmRegsPLDPacifiC), &typeid(EmRegsMediaQ11xxPacifiC),
      &typeid(EmRegsFrameBuffer)},
     {0xFFFFF000, 0x10800000, 0x1F040000, 0x1F000000}, &typeid(EmRegsMediaQ11xxPacifiC), 3, true, true},
    {4, {&typeid(EmRegsEZPalmIIIc), &typeid(EmRegsSED1375), &typeid(EmRegsFrameBuffer)},
     {0xFFFFF000, 0x1F01FFE0, 0x1F000000}, &typeid(EmRegsSED1375), 3, false, true},
    // Sony: the memory-stick host or DSP is built before the board and listed after its display.
    {35, {&typeid(EmRegsEzPegS300), &typeid(EmRegsMB86189), &typeid(EmRegsUsbCLIE)},
     {0xFFFFF000, 0x10200000, kPastRom}, &typeid(EmRegsEzPegS300), 3, false, false, 3, 1, true},
    {36, {&typeid(EmRegsVzPegNasca), &typeid(EmRegsMB86189), &typeid(EmRegsUsbCLIE)},
     {0xFFFFF000, 0x10400000, 0x11000000}, &typeid(EmRegsVzPegNasca), 3, false, false, 3, 1, true},
    {37, {&typeid(EmRegsVzPegVenice), &typeid(EmRegsMB86189), &typeid(EmRegsUsbCLIE), &typeid(EmRegsFMSound)},
     {0xFFFFF000, 0x10800000, 0x10900000, 0x10980000}, &typeid(EmRegsVzPegVenice), 3, false, false, 3, 1, true},
    {38,
     {&typeid(EmRegsVzPegYellowStone), &typeid(EmRegsMediaQ11xx), &typeid(EmRegsFrameBuffer), &typeid(EmRegsMB86189),
      &typeid(EmRegsUsbCLIE)},
     {0xFFFFF000, 0x1F040000, 0x1F000000, 0x10800000, 0x10900000}, &typeid(EmRegsMediaQ11xx), 3, false, true, 3, 3,
     true},
    {39,
     {&typeid(EmRegsVzPegModena), &typeid(EmRegsMediaQ11xx), &typeid(EmRegsFrameBuffer), &typeid(EmRegsMB86189),
      &typeid(EmRegsUsbCLIE), &typeid(EmRegsFMSound)},
     {0xFFFFF000, 0x1F040000, 0x1F000000, 0x10800000, 0x10900000, 0x10980000}, &typeid(EmRegsMediaQ11xx), 3, false,
     true, 3, 3, true},
    {40,
     {&typeid(EmRegsVzPegN700C), &typeid(EmRegsMediaQ11xx), &typeid(EmRegsFrameBuffer), &typeid(EmRegsSonyDSP)},
     {0xFFFFF000, 0x1F040000, 0x1F000000, 0x10800000}, &typeid(EmRegsMediaQ11xx), 3, false, true, 3, 3, true},
    {41,
     {&typeid(EmRegsSzNaples), &typeid(EmRegsESRAM), &typeid(EmRegsMediaQ11xx), &typeid(EmRegsFrameBuffer),
      &typeid(EmRegsSonyDSP)},
     {0xFFFE0000, 0, 0x1F040000, 0x1F000000, 0x11000000}, &typeid(EmRegsMediaQ11xx), 3, false, true, 3, 4, true},
    {42,
     {&typeid(EmRegsSzRedwood), &typeid(EmRegsESRAM), &typeid(EmRegsMQLCDControlT2), &typeid(EmRegsFrameBuffer),
      &typeid(EmRegsSonyDSP)},
     {0xFFFE0000, 0, 0x1F050000, 0x1F000000, 0x11000000}, &typeid(EmRegsMQLCDControlT2), 3, false, true, 3, 4, true},
    {43,
     {&typeid(EmRegsEzPegS500C), &typeid(EmRegsSED1375), &typeid(EmRegsFrameBuffer), &typeid(EmRegsMB86189),
      &typeid(EmRegsUsbCLIE)},
     {0xFFFFF000, 0x1F01FFE0, 0x1F000000, 0x10400000, kPastRom}, &typeid(EmRegsSED1375), 3, false, true, 3, 3, true},
    // HandEra: the CPLD and the CompactFlash card are no handlers.
    {29, {&typeid(EmRegsVZHandEra330), &typeid(EmRegs330CPLD), &typeid(EmRegsCFMemCard)},
     {0xFFFFF000, 0x10E00000, 0x18000000}, &typeid(EmRegsVZHandEra330), 4, true, false, 4, 0, false},
    {30,
     {&typeid(EmRegsVZHandEra330c), &typeid(EmRegs330CPLD), &typeid(EmRegsCFMemCard), &typeid(EmRegs330CPLDMirror),
      &typeid(EmRegsMediaQ11xx), &typeid(EmRegsFrameBuffer)},
     {0xFFFFF000, 0x10800000, 0x18000000, 0x10A00000, 0x10C40000, 0x10C00000}, &typeid(EmRegsMediaQ11xx), 4, true,
     true, 4, 0, false},
    // The Acer S11: the host built first and listed last.
    {44,
     {&typeid(EmRegsVZAcerS1x), &typeid(EmRegsAcerUSBStub), &typeid(EmRegsAcerDSPStub), &typeid(EmRegsMB86189)},
     {0xFFFFF000, 0x1F000000, 0x10800000, 0x10C00000}, &typeid(EmRegsVZAcerS1x), 3, false, false, 4, 3, true},
    // The Acer S65: the m505 board with an MB86189 wired to nothing; the board's SD slot
    // answers the card-slot query before the host.
    {45,
     {&typeid(EmRegsVZPalmM505), &typeid(EmRegsMediaQ11xx), &typeid(EmRegsFrameBuffer), &typeid(EmRegsMB86189)},
     {0xFFFFF000, 0x1F040000, 0x1F000000, 0x10C00000}, &typeid(EmRegsMediaQ11xx), 3, true, true, 4, 3, false},
};

TEST(EmRegsFactory, BoardRowsBuildTheirBlocksInListOrder) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.id);
        // HasBoard must agree with CreateBlocks for every row.
        ASSERT_TRUE(EmRegsFactory::HasBoard(row.id));
        ASSERT_TRUE(EmRegsFactory::CreateBlocks(EmDevice(row.id)));
        // The list order is compared, not the build order; the comments in the rows note where the
        // two differ.
        const auto& blocks = EmBankRegs::Blocks();
        ASSERT_EQ(blocks.size(), row.blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            const auto& block = *blocks[i];
            // typeid of a polymorphic reference gives the dynamic type, so a subclass in the wrong
            // place fails the check.
            EXPECT_EQ(typeid(block), *row.blocks[i]) << i;
            // A kPastRom start is ROM base + window size + 0x100000, computed from the HAL after
            // the blocks exist.
            const emuptr start = row.starts[i] == kPastRom
                                     ? EmHAL::RomBaseAddress() + EmHAL::RomWindowSize() + 0x100000
                                     : row.starts[i];
            EXPECT_EQ(blocks[i]->StartAddress(), start) << i;
        }
        // The USB stub and the frame buffer are no handlers: the last handler built (the
        // display controller or the logic chip) answers first and passes on to the board, the
        // end of the chain.
        EmHALHandler* root = EmHAL::GetRootHandler();
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(typeid(*root), *row.root);
        // Follows GetNextHandler until it returns null to find the oldest handler.
        EmHALHandler* last = root;
        while (last->GetNextHandler()) last = last->GetNextHandler();
        // dynamic_cast yields null when the last handler is not an EmRegs, which also fails the
        // comparison.
        EXPECT_EQ(dynamic_cast<EmRegs*>(last), blocks[row.chainEnd].get());
        // Dispose drops the blocks and the root handler, so the next row starts empty.
        EmBankRegs::Dispose();
        EXPECT_EQ(EmHAL::GetRootHandler(), nullptr);
    }
}

// Every question that must be answered before the end of the chain is: asking them all on a
// freshly built board returns instead of failing the chain-end check.
TEST(EmRegsFactory, BoardRowsAnswerEveryQuestionOfTheChain) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.id);
        ASSERT_TRUE(EmRegsFactory::CreateBlocks(EmDevice(row.id)));
        // Resets every block first, so the questions meet a freshly reset board.
        EmBankRegs::ResetBlocks(true);
        EmHAL::TickHardware(false);
        EmHAL::InjectButton(0, false);
        EmHAL::InjectButton(0, true);
        EmHAL::StopSound();
        EmHAL::ClearTimerCounters();
        EmHAL::ReservedHook();
        // A fresh board has no pending interrupt (-1) and an interrupt vector base of 0; the calls
        // whose results are ignored here only have to return.
        EXPECT_EQ(EmHAL::PendingInterruptLevel(), -1);
        EXPECT_EQ(EmHAL::InterruptVectorBase(), 0);
        EmHAL::LcdEnabled();
        EmHAL::BacklightEnabled();
        EXPECT_EQ(EmHAL::HasExternalLcd(), row.externalLcd);
        ScreenFrame frame;
        EmHAL::FillScreenFrame(frame, true);
        EmHAL::LcdGrayLevels();
        // The RAM size, the ROM window and the clock must be nonzero, and the clock must be
        // running.
        EXPECT_GT(EmHAL::DynamicRamSize(), 0u);
        EXPECT_GT(EmHAL::RomWindowSize(), 0u);
        EmHAL::RomBaseAddress();
        EmHAL::RomChipSelectEnabled();
        EXPECT_GT(EmHAL::SystemClockHz(), 0u);
        EXPECT_FALSE(EmHAL::SystemClockStopped());
        // Each port letter is read twice and written once, passing through the whole chain.
        for (char port : {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'J', 'K', 'M', 'N', 'P', 'R'}) {
            EmHAL::ReadPortInput(port);
            EmHAL::ReadPortExternal(port);
            EmHAL::PortWritten(port, 0, 0);
        }
        // Rows with keyRows 0 skip the matrix check.
        if (row.keyRows) {
            int rows = 0, columns = 0;
            std::vector<uint16_t> keys;
            std::vector<bool> driven;
            EmHAL::DescribeKeyMatrix(rows, columns, keys, driven);
            EXPECT_EQ(rows, row.keyRows);
            EXPECT_EQ(columns, row.keyColumns);
        }
        // Slot 0 must answer cardSlot and slot 1 must answer stickSlot.
        EXPECT_EQ(EmHAL::CardSlotQuery(0, 7744), row.cardSlot);
        EXPECT_EQ(EmHAL::CardSlotQuery(1, 15840), row.stickSlot);
        // Clears the blocks before the next row is built.
        EmBankRegs::Dispose();
    }
}

// Every device of the table has its blocks now.
TEST(EmRegsFactory, EveryDeviceRowBuildsItsBlocks) {
    // 46 is the highest id in kRows; ids with no descriptor are skipped, and every id that has one
    // must have a board.
    for (int32_t id = 1; id <= 46; ++id) {
        if (!FindDeviceDescriptor(id)) continue;
        EXPECT_TRUE(EmRegsFactory::HasBoard(id)) << id;
    }
}

}  // namespace
