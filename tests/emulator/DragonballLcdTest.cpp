// The EZ's and VZ's built-in LCD controller: frames, the frame buffer's marks and guest
// geometries larger than the frame.
#include <gtest/gtest.h>

#include <vector>

#include "DragonballUnitBoard.h"
#include "MemoryTestSupport.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/ScreenFrame.h"

namespace {

// Drives the LCD controller of the EZ and VZ unit boards through its registers. It checks what
// FillScreenFrame copies, which guest bytes MarkScreen and the screen re-mark event flag in
// memory's meta bytes, and when gSystemState's dirty mode changes. Program writes a whole geometry
// at once, Fill puts known bytes in guest memory, and Marked reads back the flag. Marks follow
// LSSA: moving it clears the old marks at once, while new ones appear only on MarkScreen or the
// next re-mark event. kLSSA is the guest address of the LSSA register.
constexpr emuptr kLSSA = kRegs + 0xA00;

// True when the meta byte for this guest address has kMetaScreen set, the flag that marks a byte
// as part of the frame buffer.
bool Marked(emuptr address) { return *EmMemGetMetaAddress(address) & kMetaScreen; }

class DragonballLcd : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        // The oversize cases put LSSA at 0x800000 - 0x100 and 0x7FF000, so their frames run past
        // this size.
        Build(0x800000);
    }

    // Geometry: LSSA, line width in words, lines, bits per pixel as LPICF.
    static void Program(EmRegs& board, emuptr lssa, uint8_t lvpw, uint16_t lines, uint8_t lpicf) {
        board.WriteLong(kLSSA, lssa);
        board.WriteByte(kRegs + 0xA05, lvpw);
        // LXMAX is the line width in pixels: LVPW words × 16 bits, divided by the 1 << lpicf bits
        // per pixel. For example, 20 words at LPICF 1 give 320 >> 1 = 160 pixels.
        board.WriteWord(kRegs + 0xA08, uint16_t(lvpw * 16 >> lpicf));
        // LYMAX holds the index of the last line, so 160 lines are written as 159.
        board.WriteWord(kRegs + 0xA0A, uint16_t(lines - 1));
        board.WriteByte(kRegs + 0xA20, lpicf);
    }

    static void Fill(emuptr start, size_t count, uint8_t value) {
        std::vector<uint8_t> bytes(count, value);
        // Goes through the host block write, so the bytes are in guest memory before any test
        // points LSSA at them.
        EmMemHostWriteBlock(start, bytes.data(), count);
    }
};

TEST_F(DragonballLcd, Frames) {
    struct Case {
        const char* name;
        emuptr lssa;
        uint8_t lpicf;
        bool vz, picture;
    } cases[] = {
        {"EZ LSSA 0", 0, 1, false, false},
        {"VZ LSSA 0", 0, 1, true, false},
        {"EZ 8 bpp", 0x1000, 3, false, false},
        {"VZ 8 bpp", 0x1000, 3, true, false},
        {"EZ 2 bpp", 0x1000, 1, false, true},
        {"VZ 4 bpp", 0x1000, 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenFrame frame;
        // FillScreenFrame writes into a buffer sized in advance; the oversize test shows that it
        // keeps that size.
        frame.buffer.resize(0x20000);
        bool picture;
        if (c.vz) {
            VZUnitBoard board;
            Program(board, c.lssa, 20, 160, c.lpicf);
            picture = board.FillScreenFrame(frame, true);
        } else {
            EZUnitBoard board;
            Program(board, c.lssa, 20, 160, c.lpicf);
            picture = board.FillScreenFrame(frame, true);
        }
        // LSSA 0 and 8 bits per pixel give no picture on either chip, while 2 bpp on the EZ and 4
        // bpp on the VZ do.
        EXPECT_EQ(picture, c.picture);
        if (picture) {
            // Twenty words of LVPW are 40 bytes per line at any depth.
            EXPECT_EQ(frame.bytesPerLine, 40u);
            EXPECT_EQ(frame.lines, 160u);
            EXPECT_TRUE(frame.hasChanges);
        }
    }
}

TEST_F(DragonballLcd, EZFrameWrapsInsideIts128KiBPage) {
    EZUnitBoard board;
    // 0x3F380 lies 0xC80 (3200) bytes below the 0x40000 end of its 128 KiB page. The 6400-byte
    // frame (40 × 160) therefore has 3200 bytes left over, and these must come from 0x20000.
    const emuptr lssa = 0x40000 - 0x0C80;
    Fill(lssa, 0x0C80, 0xAA);
    Fill(0x20000, 6400 - 0x0C80, 0x55);  // the page's start
    Fill(0x40000, 6400, 0x11);           // what a linear copy would read
    Program(board, lssa, 20, 160, 1);
    ScreenFrame frame;
    frame.buffer.resize(0x20000);
    ASSERT_TRUE(board.FillScreenFrame(frame, false));
    EXPECT_EQ(frame.buffer[0], 0xAA);
    EXPECT_EQ(frame.buffer[0x0C7F], 0xAA);
    EXPECT_EQ(frame.buffer[0x0C80], 0x55);
    EXPECT_EQ(frame.buffer[6399], 0x55);
    // The buffer stays zero from the resize, which shows that nothing past the 6400-byte frame is
    // copied.
    EXPECT_EQ(frame.buffer[6400], 0x00);
}

TEST_F(DragonballLcd, LssaMasksTheAddress) {
    EZUnitBoard board;
    board.WriteLong(kLSSA, 0xE0001001);
    // Of 0xE0001001 only 0x1000 survives: the top three bits and bit 0 are dropped.
    EXPECT_EQ(board.ReadLong(kLSSA), 0x00001000u);
}

TEST_F(DragonballLcd, GrayLevelsAtReset) {
    EZUnitBoard ez;
    VZUnitBoard vz;
    EXPECT_EQ(ez.LcdGrayLevels(), 0xF840u);
    EXPECT_EQ(vz.LcdGrayLevels(), 0xF840u);
}

TEST_F(DragonballLcd, RegisterWritesAskForAWholeRedraw) {
    EZUnitBoard board;
    // Clearing the mode first means any change can come only from the LGPMR write.
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    board.WriteByte(kRegs + 0xA33, 0x73);  // LGPMR
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyAll);
}

TEST_F(DragonballLcd, LowLssaWordMovesTheMarks) {
    VZUnitBoard board;
    Program(board, 0x10000, 20, 160, 1);
    // MarkScreen marks exactly the 6400 bytes of the frame (40 bytes × 160 lines) and nothing past
    // them.
    board.MarkScreen();
    EXPECT_TRUE(Marked(0x10000));
    EXPECT_TRUE(Marked(0x10000 + 6399));
    EXPECT_FALSE(Marked(0x10000 + 6400));
    // A write to the low word alone moves LSSA. It clears the old marks at once, but the new place
    // stays unmarked until MarkScreen.
    board.WriteWord(kLSSA + 2, 0x8000);  // LSSA 0x18000
    EXPECT_FALSE(Marked(0x10000));
    board.MarkScreen();
    EXPECT_TRUE(Marked(0x18000));
    EXPECT_FALSE(Marked(0x10000));
}

// The frontend dispatches the re-mark event after each presented frame: a frame buffer moved
// since is marked then, and the guest's next write to it reaches the dirty range.
template <class Board>
void RemarkEventMarksTheMovedFrame() {
    Board board;
    board.WriteLong(kLSSA, 0x10000);
    board.WriteByte(kRegs + 0xA05, 20);
    // Only LSSA, LVPW and LYMAX are set; LXMAX and LPICF keep their reset values.
    board.WriteWord(kRegs + 0xA0A, 159);
    // This dispatch marks the frame at 0x10000. Moving LSSA afterwards clears those marks and
    // leaves 0x30000 unmarked.
    gSystemState.screenRemarkEvent.Dispatch();
    board.WriteLong(kLSSA, 0x30000);
    EXPECT_FALSE(Marked(0x10000));
    EXPECT_FALSE(Marked(0x30000));
    // With the mode at none, the write below shows whether 0x30010 was marked.
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    EmMemWriteByte(0x30010, 0x55);
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyNone);  // not marked before the next frame

    gSystemState.screenRemarkEvent.Dispatch();
    EXPECT_TRUE(Marked(0x30000));
    EXPECT_FALSE(Marked(0x10000));
    EmMemWriteByte(0x30010, 0x66);
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyRange);
    // The dirty range begins at the written byte.
    EXPECT_EQ(gSystemState.screenDirtyLow, 0x30010u);

    // A torn-down block no longer answers the event.
    board.Teardown();
    board.WriteLong(kLSSA, 0x50000);
    gSystemState.screenRemarkEvent.Dispatch();
    EXPECT_FALSE(Marked(0x50000));
}

TEST_F(DragonballLcd, RemarkEventMarksTheMovedFrameEZ) { RemarkEventMarksTheMovedFrame<EZUnitBoard>(); }
TEST_F(DragonballLcd, RemarkEventMarksTheMovedFrameVZ) { RemarkEventMarksTheMovedFrame<VZUnitBoard>(); }

TEST_F(DragonballLcd, NoScreenBlocksIgnoreTheRemarkEventButRedrawOnAClockChange) {
    DragonballUnitBoard<EmRegsVZNoScreen> board;
    board.WriteLong(kLSSA, 0x10000);
    board.WriteByte(kRegs + 0xA05, 20);
    board.WriteWord(kRegs + 0xA0A, 159);
    gSystemState.screenRemarkEvent.Dispatch();
    EXPECT_FALSE(Marked(0x10000));
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    // Rewriting PLLCR with its own value still asks for a whole redraw.
    board.WriteWord(kRegs + 0x200, board.ReadWord(kRegs + 0x200));  // PLLCR
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyAll);
}

TEST_F(DragonballLcd, EZMarksBothPiecesOfAWrappedFrame) {
    EZUnitBoard board;
    // The frame starts 3200 bytes before 0x40000, so its marks cover 0x3F380 to 0x3FFFF and then
    // the wrapped piece from 0x20000.
    Program(board, 0x40000 - 0x0C80, 20, 160, 1);
    board.MarkScreen();
    EXPECT_TRUE(Marked(0x40000 - 1));
    EXPECT_TRUE(Marked(0x20000));
    EXPECT_FALSE(Marked(0x40000));
    // Moving LSSA clears both pieces of the wrapped frame.
    board.WriteLong(kLSSA, 0x50000);
    EXPECT_FALSE(Marked(0x20000));
    EXPECT_FALSE(Marked(0x40000 - 1));
}

TEST_F(DragonballLcd, VZOversizeGeometryStaysInsideTheBuffers) {
    struct Case {
        emuptr lssa;
        uint8_t lvpw;
        uint16_t lines;
        size_t bufferSize;
    } cases[] = {
        {0x800000 - 0x100, 0xFF, 1024, 0x1000},
        {0x1000, 0xFF, 1024, 0x100},
        {0x1FFFFFFE, 0xFF, 1024, 0x20000},
        {0x7FF000, 0xFF, 1024, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "LSSA 0x" << c.lssa);
        VZUnitBoard board;
        // LVPW 0xFF at 1 bit per pixel gives an LXMAX of 4080 and 510 bytes per line. Over 1024
        // lines that is 522240 bytes, more than any buffer here.
        Program(board, c.lssa, c.lvpw, c.lines, 0);
        board.MarkScreen();
        ScreenFrame frame;
        frame.buffer.resize(c.bufferSize);
        // Each fill reports a picture and leaves the buffer at the size it was given, including
        // size 0.
        EXPECT_TRUE(board.FillScreenFrame(frame, true));
        EXPECT_EQ(frame.buffer.size(), c.bufferSize);
        // Moving LSSA clears the marks that MarkScreen set for this case before the board goes out
        // of scope.
        board.WriteLong(kLSSA, 0x2000);
    }
}

}  // namespace
