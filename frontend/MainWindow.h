// quarvel's window: the emulated display at an integer scale, the silkscreen artwork below it
// for the devices that have one, and the frontend's frame timing and pen state.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "emulator/hardware/ScreenFrame.h"
#include "frontend/FrameTiming.h"

// Geometry of one `EmDevice::ScreenLayout` class, in device pixels.
struct WindowLayout {
    uint32_t screenWidth;
    uint32_t screenHeight;
    uint32_t silkscreenHeight;
    int scale;  // without --small-window, which takes one off
};
const WindowLayout& LayoutFor(uint32_t screenLayout);

// (Re)creates the window and its renderer for the layout; destroys the old ones first. Puts out
// the scale; false (with one line on standard error) when SDL cannot make the window.
bool CreateMainWindow(SDL_Window*& window, SDL_Renderer*& renderer, bool smallWindow, uint32_t screenLayout,
                      int& scale);

// The 16 gray levels of 2- and 4-bit displays, white-ish (level 0) to black (level 15).
uint32_t GrayTableEntry(uint32_t level);

// Converts the frame's dirty lines into 32-bit 0xAABBGGRR rows of `pixels` (SDL's ABGR8888;
// pitch in bytes): 24-bit lines are copied unchanged, `grayLevels` maps 2-bit values to
// gray-table levels. Other depths than 1, 2, 4 and 24 convert nothing.
void ConvertScreenLines(const ScreenFrame& frame, uint16_t grayLevels, uint8_t* pixels, int pitch);

class MainWindow {
public:
    static constexpr size_t kFrameBufferSize = 320 * 480 * 4;  // the largest screen, 32-bit pixels

    MainWindow(SDL_Renderer* renderer, int scale, uint32_t screenLayout, MillisecondClock clock);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    bool IsValid() const { return targetTexture && streamingTexture; }

    void DrawSilkscreen();
    // One drawn frame: screen (or plain gray while the device sleeps), silkscreen, present.
    void Draw();

    // Idle detection: whether this frame draws, given whether the screen changed or a redraw was
    // forced. After three unchanged frames nothing is drawn until the next change.
    bool ShouldDraw(bool screenChanged);

    SDL_Renderer* GetRenderer() const { return renderer; }
    int GetScale() const { return scale; }
    uint32_t GetScreenWidth() const { return screenWidth; }
    uint32_t GetScreenHeight() const { return screenHeight; }
    ScreenFrame& GetFrame() { return frame; }

    // Frame timing (milliseconds of the steady clock).
    uint64_t startTime = 0;
    uint64_t consumedTime = 0;
    double consumedFraction = 0;  // run time short of a whole millisecond, not yet in consumedTime
    uint64_t lastPresentTime = 0;

    // Pen state of the input mapping.
    bool penDown = false;
    uint64_t lastPenTime = 0;
    int32_t lastPenX = 0;
    int32_t lastPenY = 0;
    int penScale = 1;
    // Bit i: the key of Ctrl+Shift chord i pressed its button and has not come up yet.
    uint32_t chordButtonsHeld = 0;

    bool quit = false;

private:
    SDL_Renderer* renderer;  // not owned
    SDL_Texture* targetTexture = nullptr;
    SDL_Texture* streamingTexture = nullptr;
    SDL_Texture* silkscreenTexture = nullptr;
    int scale;
    uint32_t idleFrames = 0;
    uint32_t screenWidth;
    uint32_t screenHeight;
    uint32_t silkscreenHeight;
    ScreenFrame frame;
    MillisecondClock clock;
};
