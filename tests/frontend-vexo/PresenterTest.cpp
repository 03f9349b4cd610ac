// The presenter under SDL's dummy video driver with the software renderer: the SoC's frame in
// the window at rotations 0 and 2, read back from the renderer.
#include "frontend-vexo/Presenter.h"

#include <gtest/gtest.h>

#include "frontend-vexo/DeviceSetup.h"
#include "soc/SocPV.h"

namespace {

constexpr uint32_t kFrame = 0x20100000;

class PresenterTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        ASSERT_EQ((SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy"), SDL_VideoInit(nullptr)), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_VideoQuit(); }

    void SetUp() override {
        // 320 x 320 RGB565 with a 120-line silk screen; pixel (x, y) = x ^ y in red and blue.
        for (uint32_t a : {0x30000200u, 0x30000204u, 0x30000208u}) {
            uint32_t value = a == 0x30000200 ? kFrame : a == 0x30000204 ? 640 : 4;
            ASSERT_TRUE(memBusAccess(fSoc.bus, a, 4, true, &value));
        }
        for (uint16_t y = 0; y < 320; ++y) {
            for (uint16_t x = 0; x < 320; ++x) {
                uint16_t pixel = Rgb565(x, y);
                memBusWrite16(fSoc.bus, kFrame + y * 640 + 2 * x, &pixel);
            }
        }
    }
    void TearDown() override {
        fPresenter.reset();
        if (fWindow) SDL_DestroyWindow(fWindow);
    }

    static uint16_t Rgb565(uint16_t x, uint16_t y) { return uint16_t((x ^ y) & 31) << 11 | ((x + y) & 31); }
    static uint32_t Argb(uint16_t x, uint16_t y) {
        uint32_t r = (x ^ y) & 31, b = (x + y) & 31;
        return 0xFF000000u | (r * 8 + r / 4) << 16 | (b * 8 + b / 4);
    }

    void Open(uint32_t rotation) {
        WindowSize size = WindowSizeFor(320, 320, 120, 2, rotation);
        fWindow = SDL_CreateWindow("test", 0, 0, int(size.width), int(size.height), 0);
        ASSERT_TRUE(fWindow) << SDL_GetError();
        fPresenter = std::make_unique<Presenter>(fWindow, fSoc, 2, rotation);
        ASSERT_TRUE(fPresenter->Ok());
    }

    uint32_t WindowPixel(int x, int y) {
        uint32_t pixel = 0;
        const SDL_Rect rect{x, y, 1, 1};
        EXPECT_EQ(SDL_RenderReadPixels(SDL_GetRenderer(fWindow), &rect, SDL_PIXELFORMAT_ARGB8888, &pixel, 4), 0)
            << SDL_GetError();
        return pixel;
    }

    // Pixels of the artwork's ink (not the white ground) in a window rectangle, every 2nd pixel.
    int InkIn(int x0, int y0, int w, int h) {
        int ink = 0;
        for (int y = y0; y < y0 + h; y += 2) {
            for (int x = x0; x < x0 + w; x += 2) ink += WindowPixel(x, y) != 0xFFFFFFFFu;
        }
        return ink;
    }

    std::vector<uint8_t> fRom = std::vector<uint8_t>(4096, 0);
    SocPV fSoc{5, 8u << 20, fRom.data(), uint32_t(fRom.size())};
    SDL_Window* fWindow = nullptr;
    std::unique_ptr<Presenter> fPresenter;
};

TEST_F(PresenterTest, ScreenAndSilkAreaUnrotated) {
    Open(0);
    fPresenter->Present(false);
    for (uint16_t y : {0, 7, 150, 319}) {
        for (uint16_t x : {0, 31, 200, 319}) {
            EXPECT_EQ(WindowPixel(2 * x + 1, 2 * y + 1), Argb(x, y)) << x << "," << y;
        }
    }
    EXPECT_GT(InkIn(0, 640, 640, 240), 500);  // the silk screen below the display
    EXPECT_EQ(fSoc.framebufferNotified, 0);  // presenting cleared the dirty range
}

TEST_F(PresenterTest, OnlyChangedLinesAreUploaded) {
    Open(0);
    fPresenter->Present(false);
    // Behind the bus, line 9 changes without being marked; a marked write on line 10.
    uint16_t white = 0xFFFF;
    std::memcpy(fSoc.memoryImage.data + (kFrame - kPvRamBase) + 9 * 640, &white, 2);
    ASSERT_TRUE(memBusWrite16(fSoc.bus, kFrame + 10 * 640, &white));
    fPresenter->Present(false);
    EXPECT_EQ(WindowPixel(1, 2 * 10 + 1), 0xFFFFFFFFu);
    EXPECT_EQ(WindowPixel(1, 2 * 9 + 1), Argb(0, 9));
}

// An unchanged display is shown three more times, then left alone until a change or a forced
// frame (an exposed window).
TEST_F(PresenterTest, IdleDisplayStopsPresentingAfterThreeFrames) {
    Open(0);
    fPresenter->Present(false);
    ASSERT_EQ(fPresenter->Presents(), 1u);
    for (int i = 0; i < 6; ++i) fPresenter->Present(false);
    EXPECT_EQ(fPresenter->Presents(), 4u);

    uint16_t white = 0xFFFF;
    ASSERT_TRUE(memBusWrite16(fSoc.bus, kFrame + 20 * 640, &white));
    fPresenter->Present(false);
    EXPECT_EQ(fPresenter->Presents(), 5u);
    EXPECT_EQ(WindowPixel(1, 2 * 20 + 1), 0xFFFFFFFFu);
    for (int i = 0; i < 6; ++i) fPresenter->Present(false);
    EXPECT_EQ(fPresenter->Presents(), 8u);
    fPresenter->Present(true);
    EXPECT_EQ(fPresenter->Presents(), 9u);
}

TEST_F(PresenterTest, UpsideDown) {
    Open(2);
    fPresenter->Present(false);
    // Turned half round: the silk screen on top, device (x, y) at the opposite corner.
    for (uint16_t y : {0, 150, 319}) {
        for (uint16_t x : {0, 200, 319}) {
            EXPECT_EQ(WindowPixel(2 * (319 - x) + 1, 2 * 120 + 2 * (319 - y) + 1), Argb(x, y)) << x << "," << y;
        }
    }
    EXPECT_GT(InkIn(0, 0, 640, 240), 500);  // the silk screen on top
}

// A quarter turn each way; the window positions are those the pen mapping turns back into
// the same device positions.
TEST_F(PresenterTest, QuarterTurns) {
    for (uint32_t rotation : {1u, 3u}) {
        Open(rotation);
        fPresenter->Present(false);
        for (uint16_t y : {0, 150, 319}) {
            for (uint16_t x : {0, 200, 319}) {
                int wx = rotation == 1 ? 2 * y + 1 : 880 - 2 * y - 2;
                int wy = rotation == 1 ? 640 - 2 * x - 2 : 2 * x + 1;
                EXPECT_EQ(WindowPixel(wx, wy), Argb(x, y)) << rotation << ": " << x << "," << y;
            }
        }
        // The silk screen beside the display: right of it turned left, left of it turned right.
        EXPECT_GT(rotation == 1 ? InkIn(640, 0, 240, 640) : InkIn(0, 0, 240, 640), 500) << rotation;
        fPresenter.reset();
        SDL_DestroyWindow(fWindow);
        fWindow = nullptr;
        fSoc.MarkWholeDisplayDirty();
    }
}

}  // namespace
