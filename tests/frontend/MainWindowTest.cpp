// The window under SDL's dummy video driver with the software renderer: what a frame shows,
// read back from the renderer.
#include "frontend/MainWindow.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "TestHal.h"

namespace {

// SDL video and PNG loading start once for the whole suite. Each test opens its own window and
// MainWindow, and TearDown destroys the MainWindow before the renderer it draws with.
class MainWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        // The comma operator sets the video-driver hint first, then compares only SDL_VideoInit's
        // result to 0.
        ASSERT_EQ((SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy"), SDL_VideoInit(nullptr)), 0) << SDL_GetError();
        IMG_Init(IMG_INIT_PNG);
    }
    static void TearDownTestSuite() {
        IMG_Quit();
        SDL_VideoQuit();
    }
    void TearDown() override {
        fMain.reset();
        if (fRenderer) SDL_DestroyRenderer(fRenderer);
        if (fWindow) SDL_DestroyWindow(fWindow);
    }

    void Open(uint32_t layout, bool small = false) {
        ASSERT_TRUE(CreateMainWindow(fWindow, fRenderer, small, layout, fScale));
        // Every read of this clock moves fNow on by 20, so successive readings are 20 ms apart.
        fMain = std::make_unique<MainWindow>(fRenderer, fScale, layout, [this] { return fNow += 20; });
    }

    // The window's pixel at device coordinates (x, y), ARGB.
    uint32_t PixelAt(int x, int y) {
        uint32_t pixel = 0;
        // A device pixel covers fScale by fScale window pixels, and the top-left one is read.
        const SDL_Rect rect{x * fScale, y * fScale, 1, 1};
        EXPECT_EQ(SDL_RenderReadPixels(fRenderer, &rect, SDL_PIXELFORMAT_ARGB8888, &pixel, 4), 0) << SDL_GetError();
        return pixel;
    }

    // A 160x160 frame, all lines dirty.
    void SetFrame(uint8_t bpp, uint8_t margin, uint32_t bytesPerLine) {
        ScreenFrame& f = fDisplay.fFrame;
        f.bpp = bpp;
        f.lineWidth = 160;
        f.lines = 160;
        f.margin = margin;
        f.bytesPerLine = bytesPerLine;
        f.firstDirtyLine = 0;
        f.lastDirtyLine = 159;
        // The buffer starts all zero, which a 1-bit frame shows as light gray 0xFFD2D2D2.
        f.buffer.assign(size_t(bytesPerLine) * 160, 0);
    }

    TestDisplay fDisplay;
    SDL_Window* fWindow = nullptr;
    SDL_Renderer* fRenderer = nullptr;
    int fScale = 0;
    std::unique_ptr<MainWindow> fMain;
    uint64_t fNow = 1000;
};

TEST_F(MainWindowTest, WindowSizeFollowsTheLayout) {
    struct Case {
        uint32_t layout;
        bool small;
        int width, height;
    };
    // Layout 0 at normal size is 480 wide, i.e. 160 device pixels at scale 3. The small window is
    // 320 wide, i.e. scale 2. Each case reassigns fWindow and fRenderer.
    for (const Case& c : {Case{0, false, 480, 660}, Case{0, true, 320, 440}, Case{1, false, 640, 880},
                          Case{2, false, 480, 640}, Case{3, true, 320, 480}}) {
        int scale = 0;
        ASSERT_TRUE(CreateMainWindow(fWindow, fRenderer, c.small, c.layout, scale));
        int w = 0, h = 0;
        SDL_GetWindowSize(fWindow, &w, &h);
        EXPECT_EQ(w, c.width) << c.layout;
        EXPECT_EQ(h, c.height) << c.layout;
        EXPECT_STREQ(SDL_GetWindowTitle(fWindow), "Quarvel");
    }
}

TEST_F(MainWindowTest, OneBitFrameWithMargin) {
    Open(0);
    // Three margin bits plus 160 pixels need 163 bits, hence 21 bytes per line. In 0x14, bits 0x10
    // and 0x04 follow the three skipped top bits, so they are pixels 0 and 2.
    SetFrame(1, 3, 21);
    // Line 0: the first shown pixel is bit 4 of byte 0; pixels 0 and 2 on.
    fDisplay.fFrame.buffer[0] = 0x14;
    fDisplay.fFrame.buffer[21 + 20] = 0x80;  // line 1: pixel 157 is bit 160, the top of byte 20
    fMain->Draw();
    // Set bits show black and clear bits light gray.
    EXPECT_EQ(PixelAt(0, 0), 0xFF000000u);
    EXPECT_EQ(PixelAt(1, 0), 0xFFD2D2D2u);
    EXPECT_EQ(PixelAt(2, 0), 0xFF000000u);
    EXPECT_EQ(PixelAt(157, 1), 0xFF000000u);
    EXPECT_EQ(PixelAt(159, 159), 0xFFD2D2D2u);
}

TEST_F(MainWindowTest, TwoBitFrameUsesTheGrayLevels) {
    Open(0);
    SetFrame(2, 0, 40);
    // Pixel value n picks nibble n of 0x7520: 0 gives 0, 1 gives 2, 2 gives 5 and 3 gives 7. These
    // are then indexes into the gray table.
    fDisplay.fGrayLevels = 0x7520;
    fDisplay.fFrame.buffer[80] = 0x1B;  // line 2: values 0, 1, 2, 3
    fMain->Draw();
    EXPECT_EQ(PixelAt(0, 2), GrayTableEntry(0));
    EXPECT_EQ(PixelAt(1, 2), GrayTableEntry(2));
    EXPECT_EQ(PixelAt(2, 2), GrayTableEntry(5));
    EXPECT_EQ(PixelAt(3, 2), GrayTableEntry(7));
    EXPECT_EQ(GrayTableEntry(0), 0xFFD2D2D2u);
    EXPECT_EQ(GrayTableEntry(15), 0xFF000000u);
}

TEST_F(MainWindowTest, FourBitAndTwentyFourBitFrames) {
    Open(0);
    // A one-nibble margin plus 160 nibbles makes 161 nibbles, hence 81 bytes per line.
    SetFrame(4, 1, 81);
    fDisplay.fFrame.buffer[0] = 0x0F;  // margin 1: the low nibble is pixel 0
    // Pixels 1 and 2 are the high and low nibbles of 0x7A, i.e. levels 7 and 10.
    fDisplay.fFrame.buffer[1] = 0x7A;
    fMain->Draw();
    EXPECT_EQ(PixelAt(0, 0), 0xFF000000u);
    EXPECT_EQ(PixelAt(1, 0), GrayTableEntry(7));
    EXPECT_EQ(PixelAt(2, 0), GrayTableEntry(10));

    // 24-bit frames hold 0xFFBBGGRR words (red in the low byte); the window shows the colours.
    struct Case {
        uint32_t framePixel;
        uint32_t shownArgb;
    };
    const Case cases[] = {{0xFF0000FF, 0xFFFF0000}, {0xFF00FF00, 0xFF00FF00}, {0xFFFF0000, 0xFF0000FF},
                          {0xFF332211, 0xFF112233}};
    SetFrame(24, 2, 162 * 4);
    for (uint32_t i = 0; i < std::size(cases); ++i) {
        std::memcpy(&fDisplay.fFrame.buffer[(5 * 162 + 2 + 7 + i) * 4], &cases[i].framePixel, 4);
    }
    fMain->Draw();
    for (uint32_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(PixelAt(7 + int(i), 5), cases[i].shownArgb) << std::hex << cases[i].framePixel;
    }
    EXPECT_EQ(PixelAt(0, 0), 0u | 0xFF000000u);  // zero pixels come out black and opaque
}

TEST(ConvertScreenLinesTest, TwentyFourBitLinesAreCopiedUnchanged) {
    ScreenFrame frame;
    frame.bpp = 24;
    frame.lineWidth = 2;
    frame.lines = 2;
    frame.margin = 1;
    frame.bytesPerLine = 12;
    frame.firstDirtyLine = 1;
    frame.lastDirtyLine = 1;
    const uint32_t words[6] = {1, 2, 3, 0xFF0000FF, 0xFF332211, 0xFFFFFFFF};
    frame.buffer.resize(sizeof(words));
    std::memcpy(frame.buffer.data(), words, sizeof(words));
    uint32_t out[2][2] = {};
    ConvertScreenLines(frame, 0, reinterpret_cast<uint8_t*>(out), 8);
    EXPECT_EQ(out[0][0], 0u);  // line 0 is not dirty
    EXPECT_EQ(out[1][0], 0xFF332211u);
    EXPECT_EQ(out[1][1], 0xFFFFFFFFu);
}

TEST_F(MainWindowTest, OnlyDirtyLinesChangeAndMismatchedFramesKeepThePicture) {
    Open(0);
    SetFrame(1, 0, 20);
    std::fill(fDisplay.fFrame.buffer.begin(), fDisplay.fFrame.buffer.end(), 0xFF);
    fMain->Draw();
    EXPECT_EQ(PixelAt(10, 100), 0xFF000000u);

    std::fill(fDisplay.fFrame.buffer.begin(), fDisplay.fFrame.buffer.end(), 0x00);
    fDisplay.fFrame.firstDirtyLine = fDisplay.fFrame.lastDirtyLine = 50;
    fMain->Draw();
    EXPECT_EQ(PixelAt(10, 50), 0xFFD2D2D2u);
    EXPECT_EQ(PixelAt(10, 100), 0xFF000000u);

    fDisplay.fFrame.lineWidth = 320;  // another controller mode: the picture stays
    fDisplay.fFrame.firstDirtyLine = 0;
    fDisplay.fFrame.lastDirtyLine = 159;
    // A frame whose line width does not match keeps the previous picture, even with every line
    // marked dirty.
    fMain->Draw();
    EXPECT_EQ(PixelAt(10, 100), 0xFF000000u);
}

// With the clock stopped, the screen is plain light gray whatever the frame holds. A frame marked
// invalid shows the same.
TEST_F(MainWindowTest, SleepingDeviceShowsPlainGray) {
    Open(0);
    SetFrame(1, 0, 20);
    std::fill(fDisplay.fFrame.buffer.begin(), fDisplay.fFrame.buffer.end(), 0xFF);
    fDisplay.fClockStopped = true;
    fMain->Draw();
    EXPECT_EQ(PixelAt(80, 80), 0xFFD2D2D2u);
    fDisplay.fClockStopped = false;
    fDisplay.fFrameValid = false;
    fMain->Draw();
    EXPECT_EQ(PixelAt(0, 0), 0xFFD2D2D2u);
}

TEST_F(MainWindowTest, SilkscreenShowsBelowTheScreen) {
    Open(0);
    // With no valid frame to draw, only the silkscreen below the screen is checked.
    fDisplay.fFrameValid = false;
    fMain->Draw();
    // Background gray where the artwork is transparent, ink on the writing area's outline.
    EXPECT_EQ(PixelAt(80, 190), 0xFFBBBBBBu);
    uint32_t outline = 0;
    // These are window coordinates, not device ones. x 240 is half of the 480-wide window, and y
    // is 8 window pixels below the 160 screen lines at scale 3.
    const SDL_Rect rect{240, 160 * 3 + 8, 1, 1};  // the top edge, mid-way
    ASSERT_EQ(SDL_RenderReadPixels(fRenderer, &rect, SDL_PIXELFORMAT_ARGB8888, &outline, 4), 0);
    // Only the low, blue byte is checked: under 0x80 counts as dark ink.
    EXPECT_LT(outline & 0xFF, 0x80u) << std::hex << outline;
}

// ShouldDraw(true) reports a change. That frame and the next three unchanged ones draw, then
// unchanged frames stop drawing until a change restarts the count. The MainWindow's scope ends
// before its renderer is destroyed.
TEST(MainWindowIdleTest, DrawsThreeUnchangedFramesThenIdles) {
    // The idle counter needs no renderer.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
    ASSERT_EQ((SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy"), SDL_VideoInit(nullptr)), 0);
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    int scale = 0;
    ASSERT_TRUE(CreateMainWindow(window, renderer, false, 0, scale));
    {
        MainWindow main(renderer, scale, 0, [] { return uint64_t(0); });
        EXPECT_TRUE(main.ShouldDraw(true));
        EXPECT_TRUE(main.ShouldDraw(false));
        EXPECT_TRUE(main.ShouldDraw(false));
        EXPECT_TRUE(main.ShouldDraw(false));
        EXPECT_FALSE(main.ShouldDraw(false));
        EXPECT_FALSE(main.ShouldDraw(false));
        EXPECT_TRUE(main.ShouldDraw(true));
        EXPECT_TRUE(main.ShouldDraw(false));
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_VideoQuit();
}

}  // namespace
