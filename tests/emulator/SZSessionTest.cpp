// The SZ block under the session: sz_demo.S on a test board built on EmRegsSZ (with its SRAM
// block, as the register factory adds it) draws its colour bars, takes 128 timer interrupts a
// second and sees a key.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "SessionTestSupport.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmRegsESRAM.h"
#include "emulator/hardware/EmRegsSZ.h"
#include "emulator/hardware/ScreenFrame.h"

namespace {

constexpr emuptr kMagic = 0x400, kTicks = 0x404, kPortD = 0x408, kFaults = 0x40C;
constexpr uint32_t kMagicValue = 0x515A4450;  // 'QZDP'
constexpr uint32_t kWidth = 160, kLines = 160;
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

    void Run(double seconds) {
        const uint64_t end = gSession.GetSystemCycles() + uint64_t(seconds * gSession.GetClockFrequency());
        while (gSession.GetSystemCycles() < end) {
            const uint64_t left = end - gSession.GetSystemCycles();
            ASSERT_GT(gSession.RunEmulation(int32_t(std::min<uint64_t>(left, 100000))), 0);
        }
    }

    EmRegsFactory::BoardBuilder fPrevious = nullptr;
};

TEST_F(SZSession, DrawsColourBarsTakesTimerInterruptsAndReadsAKey) {
    Run(0.25);
    ASSERT_EQ(EmMemHostReadLong(kMagic), kMagicValue);
    EXPECT_EQ(EmMemHostReadLong(kFaults), 0u);
    const uint32_t ticks = EmMemHostReadLong(kTicks);
    Run(1.0);
    EXPECT_NEAR(double(EmMemHostReadLong(kTicks) - ticks), 128.0, 1.0);

    ScreenFrame frame;
    frame.buffer.assign(kWidth * kLines * 4, 0);
    ASSERT_TRUE(EmHAL::FillScreenFrame(frame, true));
    ASSERT_EQ(frame.bpp, 24);
    ASSERT_EQ(frame.lineWidth, kWidth);
    ASSERT_EQ(frame.lines, kLines);
    // The bars' RGB 5-6-5 colours widened to 0xFFBBGGRR.
    const uint32_t bars[] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF,
                             0xFF000000, 0xFF00FFFF, 0xFFFFFF00, 0xFFFF00FF};
    for (uint32_t y = 0; y < kLines; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, frame.buffer.data() + (y * kWidth + x) * 4, 4);
            ASSERT_EQ(pixel, bars[x / 20]) << "pixel " << x << ", " << y;
        }
    }

    EXPECT_EQ(EmMemHostReadWord(kPortD), 0x0Fu);
    gSession.QueueButtonEvent(kPageDown, false);
    Run(0.25);
    EXPECT_EQ(EmMemHostReadWord(kPortD), 0x0Bu);  // column 2 reads low
    gSession.QueueButtonEvent(kPageDown, true);
    Run(0.25);
    EXPECT_EQ(EmMemHostReadWord(kPortD), 0x0Fu);
    EXPECT_EQ(EmMemHostReadLong(kFaults), 0u);
}

}  // namespace
