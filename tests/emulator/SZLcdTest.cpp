// The SZ's colour LCD against frames converted by an independent script (lcd/make_sz_frames.py),
// with the frame buffer in RAM and in the on-chip SRAM; the SRAM window; the frame buffer's marks.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DragonballCpuRig.h"
#include "MemoryTestSupport.h"
#include "SZUnitBoard.h"
#include "lcd/FrameFixture.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmRegsESRAM.h"
#include "emulator/hardware/MemoryRegion.h"
#include "emulator/hardware/MetaMemory.h"
#include "emulator/hardware/ScreenFrame.h"

namespace {

// The LCD registers sit in the module block. Program writes the colour table as 256 words at
// two-byte steps from kColourTable.
constexpr emuptr kStart = kModules + 0x800, kSize = kModules + 0x804, kPageWidth = kModules + 0x806,
                 kFormat = kModules + 0x814, kPanning = kModules + 0x81E, kColourTable = kModules + 0xA00;
// MapESRAM writes 0x1000 at kRegs + 0x184 to get this base. The chip-select test shows that 0x1003
// lands at the same base.
constexpr emuptr kESRAMBase = 0x10000000;  // 0xFFFFF184 = 0x1000

// The RAM of the memory tests stays mapped while the SZ block answers the chain.
class LcdBoard : public SZUnitBoard {
public:
    // These fixed answers keep the 0x800000 bytes of RAM that Build lays out, and a ROM window at
    // 0x10C00000, in the chain, whatever the chip-select registers are set to.
    bool RamBanksEnabled() override { return true; }
    uint32_t DynamicRamSize() override { return 0x800000; }
    bool RomChipSelectEnabled() override { return true; }
    uint32_t RomBaseAddress() override { return 0x10C00000; }
    uint32_t RomWindowSize() override { return 0x400000; }
};

// True when the meta byte of the address carries the screen mark.
bool Marked(emuptr address) { return *EmMemGetMetaAddress(address) & kMetaScreen; }

// One fixture holds the register values, the output size, a 256-entry colour table, the guest
// frame bytes and the expected width x lines pixels as 32-bit words.
struct FrameCase {
    uint32_t format, size, pageWidth, panning, width, lines;
    std::vector<uint16_t> table;
    std::vector<uint8_t> frame;
    std::vector<uint32_t> pixels;
};

// Fields are read in the file's fixed order: six words, 256 table words, the frame block, then
// width x lines pixel words. Reading them in another order shifts every later field.
FrameCase ReadFrameCase(const std::string& name) {
    FrameFixture fixture(std::string(SZ_FRAME_DIR) + "/" + name + ".bin");
    FrameCase c;
    c.format = fixture.Word();
    c.size = fixture.Word();
    c.pageWidth = fixture.Word();
    c.panning = fixture.Word();
    c.width = fixture.Word();
    c.lines = fixture.Word();
    for (int i = 0; i < 256; ++i) c.table.push_back(uint16_t(fixture.Word()));
    c.frame = fixture.Block();
    c.pixels = fixture.Words(size_t(c.width) * c.lines);
    return c;
}

// Each test starts from the memory layout of the "Legend-P168" region map, with 0x800000 bytes of
// RAM built.
class SZLcd : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        MemoryBlock::Layout(MemoryRegionMap("Legend-P168"));
        Build(0x800000);
    }

    // The board's SRAM block joins the register bank, enabled at kESRAMBase.
    void MapESRAM(LcdBoard& board) {
        // The base goes in first at 0x184, then 0x194 enables the mapping; the chip-select test
        // shows nothing is mapped before that second write. InstallPages and Rebuild then route
        // guest accesses at kESRAMBase to the SRAM.
        board.ESRAM().Initialize();
        EmBankRegs::AddBlock(board.TakeESRAM());
        board.WriteWord(kRegs + 0x184, 0x1000);
        board.WriteWord(kRegs + 0x194, 0x0001);
        EmBankRegs::InstallPages();
        Rebuild();
    }

    // The table, geometry and format go in before the start address. After Program, FrameInESRAM
    // answers for that start.
    static void Program(EmRegs& board, const FrameCase& c, emuptr start) {
        for (int i = 0; i < 256; ++i) board.WriteWord(kColourTable + 2 * emuptr(i), c.table[size_t(i)]);
        board.WriteWord(kSize, c.size);
        board.WriteWord(kPageWidth, c.pageWidth);
        board.WriteWord(kPanning, c.panning);
        board.WriteWord(kFormat, c.format);
        board.WriteLong(kStart, start);
    }
};

// Each fixture runs twice: the frame at 0x20000 in RAM, and at kESRAMBase + 0x100 in the SRAM. The
// output is always 24 bpp with four bytes per pixel, compared word for word with the expected
// pixels.
TEST_F(SZLcd, FramesMatchTheIndependentConversion) {
    for (const char* name : {"sz_4bpp", "sz_4bpp_pan5", "sz_8bpp", "sz_8bpp_pan9", "sz_16bpp"}) {
        for (bool inESRAM : {false, true}) {
            SCOPED_TRACE(testing::Message() << name << (inESRAM ? " in the SRAM" : " in RAM"));
            FrameCase c = ReadFrameCase(name);
            ASSERT_FALSE(c.pixels.empty());
            LcdBoard board;
            emuptr start = 0x20000;
            if (inESRAM) {
                MapESRAM(board);
                start = kESRAMBase + 0x100;
            }
            // Guest writes, through the banks.
            for (size_t i = 0; i < c.frame.size(); ++i) EmMemWriteByte(start + emuptr(i), c.frame[i]);
            Program(board, c, start);
            EXPECT_EQ(board.ESRAM().FrameInESRAM(), inESRAM);

            ScreenFrame frame;
            // Four bytes per pixel, matching the bytesPerLine of width x 4 that is checked below.
            frame.buffer.assign(c.width * c.lines * 4, 0);
            ASSERT_TRUE(board.FillScreenFrame(frame, true));
            EXPECT_EQ(frame.bpp, 24);
            EXPECT_EQ(frame.lineWidth, c.width);
            EXPECT_EQ(frame.lines, c.lines);
            EXPECT_EQ(frame.bytesPerLine, c.width * 4);
            std::vector<uint32_t> pixels(c.pixels.size());
            std::memcpy(pixels.data(), frame.buffer.data(), pixels.size() * 4);
            EXPECT_EQ(pixels, c.pixels);
            if (inESRAM) {
                // The SRAM block joined the register bank. Disposing the device banks and building
                // again gives the next pass plain RAM.
                DisposeDeviceBanks();
                Build(0x800000);
            }
        }
    }
}

// Table writes only mark the palette dirty; the scan-out rebuilds it. Worked: the table word
// 0x000F becomes entry 0xFFFF0000, and 0x0F00 becomes 0xFF0000FF.
TEST_F(SZLcd, PaletteFollowsTheTableAtTheNextScanOut) {
    LcdBoard board;
    board.WriteWord(kColourTable, 0x000F);
    board.WriteWord(kColourTable + 2, 0x0F00);
    EXPECT_TRUE(board.PaletteDirty());
    EXPECT_EQ(board.PaletteEntry(0), 0u);  // not yet rebuilt
    board.WriteWord(kSize, 0x1001);        // 8 x 1
    board.WriteWord(kPageWidth, 4);
    board.WriteLong(kStart, 0x20000);
    board.WriteWord(kFormat, 0x0600);
    ScreenFrame frame;
    frame.buffer.assign(8 * 4, 0);
    ASSERT_TRUE(board.FillScreenFrame(frame, true));
    EXPECT_EQ(board.PaletteEntry(0), 0xFFFF0000u);
    EXPECT_EQ(board.PaletteEntry(1), 0xFF0000FFu);
    EXPECT_FALSE(board.PaletteDirty());

    // A format without a picture answers false, whatever else the registers hold.
    for (uint16_t format : {0x0000, 0x0200, 0x0A00, 0x0E00}) {
        board.WriteWord(kFormat, format);
        EXPECT_FALSE(board.FillScreenFrame(frame, true)) << format;
    }
    // Nothing written since the last frame: no changes, whatever the format.
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    EXPECT_TRUE(board.FillScreenFrame(frame, false));
    EXPECT_FALSE(frame.hasChanges);
}

// The marks span 321 lines of 320 bytes: 0x10000 up to 0x10000 + 102720. The page width of 160
// gives 320-byte lines at 16 bpp.
TEST_F(SZLcd, MarksCoverOneLineMoreThanThePictureAndFollowTheRemarkEvent) {
    LcdBoard board;
    board.WriteWord(kSize, 0x5140);  // 320 x 320
    board.WriteWord(kPageWidth, 160);
    board.WriteLong(kStart, 0x10000);
    gSystemState.screenRemarkEvent.Dispatch();
    const emuptr end = 0x10000 + 321 * 320;
    EXPECT_TRUE(Marked(0x10000));
    EXPECT_TRUE(Marked(end - 1));
    EXPECT_FALSE(Marked(end));

    // A guest write inside the marked span switches the dirty mode to a range.
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    EmMemWriteWord(0x10000 + 5 * 320, 0xF800);
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyRange);
    ScreenFrame frame;
    frame.buffer.assign(320 * 320 * 4, 0);
    board.WriteWord(kFormat, 0x0800);  // asks for the whole screen
    gSystemState.screenDirtyMode = kScreenDirtyRange;
    gSystemState.screenDirtyLow = 0x10000 + 5 * 320;
    gSystemState.screenDirtyHigh = 0x10000 + 5 * 320 + 2;
    ASSERT_TRUE(board.FillScreenFrame(frame, false));
    EXPECT_EQ(frame.firstDirtyLine, 5u);
    EXPECT_EQ(frame.lastDirtyLine, 5u);
    uint32_t pixel;
    std::memcpy(&pixel, frame.buffer.data() + 5 * 320 * 4, 4);
    EXPECT_EQ(pixel, 0xFF0000FFu);

    // Moving the frame takes the marks away; the event brings them back at the new place.
    board.WriteLong(kStart, 0x40000);
    // A new start clears the old marks and sets no new ones until the remark event is dispatched.
    EXPECT_FALSE(Marked(0x10000));
    EXPECT_FALSE(Marked(0x40000));
    gSystemState.screenRemarkEvent.Dispatch();
    EXPECT_TRUE(Marked(0x40000));
}

// The frame sits in the SRAM window. After the remark event its writes still open and widen the
// dirty range: the byte at +3 gives low and high of +3, and the long at +8 moves high to +12. The
// data still reads back through the banks.
TEST_F(SZLcd, AFrameInTheSRAMIsNotMarkedYetItsWritesReachTheDirtyRange) {
    LcdBoard board;
    MapESRAM(board);
    board.WriteWord(kSize, 0x1004);
    board.WriteWord(kPageWidth, 8);
    board.WriteLong(kStart, kESRAMBase);
    gSystemState.screenRemarkEvent.Dispatch();
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    EmMemWriteByte(kESRAMBase + 3, 0x12);
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyRange);
    EXPECT_EQ(gSystemState.screenDirtyLow, kESRAMBase + 3);
    EXPECT_EQ(gSystemState.screenDirtyHigh, kESRAMBase + 3);
    EmMemWriteLong(kESRAMBase + 8, 0x11223344);
    EXPECT_EQ(gSystemState.screenDirtyHigh, kESRAMBase + 12);
    EXPECT_EQ(EmMemReadLong(kESRAMBase + 8), 0x11223344u);
}

TEST_F(SZLcd, SRAMWindowAndDirtyPages) {
    EmRegsESRAM esram;
    esram.Initialize();
    EXPECT_EQ(esram.GetAddressRange(), 0u);
    esram.SetMapping(true, 0);
    EXPECT_EQ(esram.StartAddress(), 0u);
    EXPECT_EQ(esram.GetAddressRange(), EmRegsESRAM::kSize);

    uint8_t* region = MemoryBlock::RegionPointer(MemoryRegion::esram);
    uint8_t* pages = MemoryBlock::DirtyPages(MemoryRegion::esram);
    esram.WriteByte(5, 0xAB);
    // Bytes are swapped within each 16-bit word in the region. The word read at 0x3FE and the byte
    // read at 0x401 still come back in guest order.
    EXPECT_EQ(region[4], 0xAB);  // the byte at offset 5 lives at 5 ^ 1
    EXPECT_EQ(pages[0], 0x01);
    esram.WriteLong(0x3FE, 0x01020304);
    // The long at 0x3FE reaches 0x401, crossing into the next dirty page, so bit 1 joins bit 0.
    EXPECT_EQ(pages[0], 0x03);
    EXPECT_EQ(esram.ReadWord(0x3FE), 0x0102u);
    EXPECT_EQ(esram.ReadByte(0x401), 0x04u);

    // The LCD start at the edge of the window.
    esram.SetScreenAddress(EmRegsESRAM::kSize);
    // With the window at 0, the end is exclusive: kSize is outside the window and kSize - 1 is
    // inside.
    EXPECT_FALSE(esram.FrameInESRAM());
    esram.SetScreenAddress(EmRegsESRAM::kSize - 1);
    EXPECT_TRUE(esram.FrameInESRAM());
    // Closing the window keeps the bytes and the base.
    esram.SetMapping(false, 0x40000);
    // The 0x40000 given while closing does not become the base.
    EXPECT_EQ(esram.GetAddressRange(), 0u);
    EXPECT_EQ(esram.Base(), 0u);
    esram.SetMapping(true, 0);
    EXPECT_EQ(esram.ReadByte(5), 0xABu);
}

// Writing 0x1003 at 0x184 alone maps nothing. Enabling at 0x194 maps the SRAM at 0x10000000,
// dropping the low bits 3, and counts exactly one bank rebuild. Disabling unmaps the SRAM but
// leaves the base.
TEST_F(SZLcd, ChipSelectsMapTheSRAMAndIgnoreTheLowBaseBits) {
    LcdBoard board;
    board.WriteWord(kRegs + 0x184, 0x1003);
    EXPECT_FALSE(board.ESRAM().Mapped());
    const int rebuilds = board.fBankRebuilds;
    board.WriteWord(kRegs + 0x194, 0x0001);
    EXPECT_TRUE(board.ESRAM().Mapped());
    EXPECT_EQ(board.ESRAM().Base(), 0x10000000u);
    EXPECT_EQ(board.fBankRebuilds, rebuilds + 1);
    board.WriteWord(kRegs + 0x194, 0x0000);
    EXPECT_FALSE(board.ESRAM().Mapped());
    EXPECT_EQ(board.ESRAM().Base(), 0x10000000u);
}

}  // namespace
