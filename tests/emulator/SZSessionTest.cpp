// The SZ block under the session: sz_demo.S on a test board built on EmRegsSZ (with its SRAM
// block, as the register factory adds it) draws its colour bars, takes 128 timer interrupts a
// second and sees a key.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DemoProgram.h"
#include "SessionTestSupport.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmRegsESRAM.h"
#include "emulator/hardware/EmRegsSZ.h"
#include "emulator/hardware/ScreenFrame.h"

namespace {

using namespace demo_program;
constexpr int32_t kPageDown = 5;

// Two rows of four columns, both driven: row 0 power, page up, page down, app 1.
class SZTestBoard : public EmRegsSZ {
public:
    void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                           std::vector<bool>& rowsDriven) override {
        rows = 2;
        columns = 4;
        keyMap = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0200};
        rowsDriven = {true, true};
    }
    bool LcdEnabled() override { return true; }
    bool BacklightEnabled() override { return false; }
};

void BuildSZTestBoard(const EmDevice&) {
    auto board = std::make_unique<SZTestBoard>();
    std::unique_ptr<EmRegsESRAM> esram = board->TakeESRAM();
    EmBankRegs::AddBlock(std::move(board));
    EmBankRegs::AddBlock(std::move(esram));
}

class SZSession : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        fPrevious = EmRegsFactory::ReplaceBoard(kSzRedwood, &BuildSZTestBoard);
        ASSERT_TRUE(Start(kSzRedwood, "rom_sz_demo"));
    }
    void TearDown() override {
        SessionTest::TearDown();
        EmRegsFactory::ReplaceBoard(kSzRedwood, fPrevious);
    }

    EmRegsFactory::BoardBuilder fPrevious = nullptr;
};

TEST_F(SZSession, DrawsColourBarsTakesTimerInterruptsAndReadsAKey) {
    RunFor(0.25);
    ASSERT_EQ(EmMemHostReadLong(kMagic), kMagicSZ);
    EXPECT_EQ(EmMemHostReadLong(kFaults), 0u);
    const uint32_t ticks = EmMemHostReadLong(kTicks);
    RunFor(1.0);
    EXPECT_NEAR(double(EmMemHostReadLong(kTicks) - ticks), 128.0, 1.0);

    ScreenFrame frame;
    frame.buffer.assign(kWidth * kLines * 4, 0);
    ASSERT_TRUE(EmHAL::FillScreenFrame(frame, true));
    ExpectColourBars(frame);

    EXPECT_EQ(EmMemHostReadWord(kPortD), 0x0Fu);
    gSession.QueueButtonEvent(kPageDown, false);
    RunFor(0.25);
    EXPECT_EQ(EmMemHostReadWord(kPortD), 0x0Bu);  // column 2 reads low
    gSession.QueueButtonEvent(kPageDown, true);
    RunFor(0.25);
    EXPECT_EQ(EmMemHostReadWord(kPortD), 0x0Fu);
    EXPECT_EQ(EmMemHostReadLong(kFaults), 0u);
}

}  // namespace
