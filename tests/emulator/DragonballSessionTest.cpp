// The blocks' session side without a stand-in: buttons come from gSession's paced queue.
#include <gtest/gtest.h>

#include <vector>

#include "emulator/EmSession.h"
#include "emulator/hardware/EmRegsEZ.h"

namespace {

class SessionBoard : public EmRegsEZ {
public:
    // The handler table is built before the hard reset, giving the block its register handlers and
    // initial state.
    SessionBoard() {
        BuildHandlerTable();
        Reset(true);
    }
    void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                           std::vector<bool>& rowsDriven) override {
        rows = 1;
        columns = 8;
        keyMap = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0200};
        rowsDriven = {true};
    }
};

TEST(EmRegsDragonball, ButtonsComeFromTheSessionQueueAtItsPace) {
    SessionBoard board;
    // Every test step advances the shared session clock by one kButtonEventGap; the queue hands
    // over at most one event per gap.
    uint64_t now = 10 * EmSession::kButtonEventGap;
    gSession.systemCycles = now;
    gSession.QueueButtonEvent(0, false);
    gSession.QueueButtonEvent(0, true);
    gSession.QueueButtonEvent(7, false);

    board.TickHardware(false);
    EXPECT_EQ(board.PressedButtons(), 0x0008u);
    EXPECT_EQ(board.GetKeyBits(), 0x08u);
    // The release was queued in the same gap as the press, so it is held back until the next gap.
    board.TickHardware(true);  // too soon for the release
    EXPECT_EQ(board.PressedButtons(), 0x0008u);

    gSession.systemCycles = now += EmSession::kButtonEventGap;
    board.TickHardware(true);
    EXPECT_EQ(board.PressedButtons(), 0u);

    gSession.systemCycles = now += EmSession::kButtonEventGap;
    board.TickHardware(false);
    EXPECT_TRUE(board.Irq1Line());
    // IPR holds only the IRQ1 bit: the button events raise no other request.
    EXPECT_EQ(board.Reg32(EmRegsDragonball::kIPR), EmRegsDragonball::kIntIRQ1);

    // An empty queue hands over nothing.
    gSession.systemCycles = now += EmSession::kButtonEventGap;
    board.TickHardware(false);
    EXPECT_TRUE(board.Irq1Line());
    EXPECT_EQ(board.PressedButtons(), 0u);
    // gSession is global, so its clock is set back for the tests that follow.
    gSession.systemCycles = 0;
}

TEST(EmRegsDragonball, WithoutADeviceTheIdStrapsReadHigh) {
    SessionBoard board;
    board.WriteByte(0xFFFFF430, 0x04);  // PGDIR
    board.WriteByte(0xFFFFF432, 0x00);  // PGPUEN
    board.WriteByte(0xFFFFF433, 0x04);  // PGSEL
    // With no device behind the strap pins, every bit of the port reads high.
    EXPECT_EQ(board.ReadByte(0xFFFFF419), 0xFFu);
    // Without a reset in progress the 36th read releases nothing.
    for (int read = 0; read < 40; ++read) board.ReadByte(0xFFFFF419);
    // -1 means no reset release is counting down.
    EXPECT_EQ(board.ResetReleaseCountdown(), -1);
}

}  // namespace
