/*
 * Draws the emulated display into an SDL window: each layout gives a device-size screen, an
 * optional silkscreen strip below it and an integer scale. Draw asks the hardware layer for a
 * ScreenFrame and converts only its dirty lines into a streaming texture. It copies those lines
 * into a device-size target texture that keeps the whole last picture, then stretches that texture
 * onto the window and paints the silkscreen under it. CreateMainWindow makes the window and
 * renderer that MainWindow draws with. MainWindow must be destroyed before that renderer, since
 * its textures belong to it.
 */
#include "frontend/MainWindow.h"

#include <SDL_image.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/FileUtil.h"
#include "emulator/hardware/EmHAL.h"
#include "frontend/SilkscreenArtwork.h"

namespace {

// Indexed by screen layout: width, height, silkscreen height and scale. Layout 0 at scale 3 opens
// a 480 by 660 window (160 by 220 device pixels); layouts 2 and 3 have no silkscreen.
constexpr std::array<WindowLayout, 4> kLayouts = {{
    {160, 160, 60, 3},
    {320, 320, 120, 2},
    {240, 320, 0, 2},
    {320, 480, 0, 2},
}};

// 24-bit frames hold 0xFFBBGGRR words, red in the low byte, as the colour controllers scan
// them out; the screen textures take that layout so those lines are copied as they are. The
// grays of the 1-, 2- and 4-bit displays read the same in either byte order.
constexpr SDL_PixelFormatEnum kScreenPixelFormat = SDL_PIXELFORMAT_ABGR8888;
// Lit and unlit 1-bit pixels are the ends of the gray table: GrayTableEntry(15) gives 0xFF000000
// and GrayTableEntry(0) gives 0xFFD2D2D2.
constexpr uint32_t kPixelOn = 0xFF000000;
constexpr uint32_t kPixelOff = 0xFFD2D2D2;
// Presents closer together than this only cost host time: no display refreshes that fast.
constexpr uint64_t kMinPresentIntervalMs = 10;

// memcpy stores the word in host byte order at any alignment; x counts 4-byte pixels.
void StorePixel(uint8_t* row, uint32_t x, uint32_t value) { std::memcpy(row + x * 4, &value, 4); }

}  // namespace

const WindowLayout& LayoutFor(uint32_t screenLayout) {
    // A layout past the table falls back to layout 0.
    return kLayouts[screenLayout < kLayouts.size() ? screenLayout : 0];
}

bool CreateMainWindow(SDL_Window*& window, SDL_Renderer*& renderer, bool smallWindow, uint32_t screenLayout,
                      int& scale) {
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    renderer = nullptr;
    window = nullptr;

    const WindowLayout& layout = LayoutFor(screenLayout);
    // --small-window takes one off the scale: layout 0 goes from 3 to 2, the others from 2 to 1.
    scale = layout.scale - (smallWindow ? 1 : 0);
    const int width = int(layout.screenWidth);
    const int height = int(layout.screenHeight + layout.silkscreenHeight);
    if (SDL_CreateWindowAndRenderer(width * scale, height * scale, SDL_WINDOW_ALLOW_HIGHDPI, &window, &renderer) != 0) {
        // SDL says it found no render driver when its renderers could not get the memory for
        // their surfaces: a window with its renderer, the main window's textures and the console
        // beside them need several MiB, and without them the user learns what is short.
        constexpr size_t kWindowRoom = size_t{8} << 20;
        std::fprintf(stderr, "unable to create SDL window: %s\n",
                     AddressSpaceLeft(kWindowRoom) ? SDL_GetError() : "not enough memory");
        window = nullptr;
        renderer = nullptr;
        return false;
    }
    SDL_SetWindowTitle(window, "Quarvel");

    // A high-DPI display gives more device pixels than asked for: draw in window units.
    int outputWidth = 0;
    int outputHeight = 0;
    SDL_GetRendererOutputSize(renderer, &outputWidth, &outputHeight);
    // The scale changes only when both output sides differ from what was asked, and each ratio is
    // a whole-number division. For example, 960 by 1320 device pixels for a 480 by 660 window
    // gives 2 in each direction.
    if (outputWidth != width * scale && outputHeight != height * scale) {
        SDL_RenderSetScale(renderer, float(outputWidth / (width * scale)), float(outputHeight / (height * scale)));
    }
    return true;
}

uint32_t GrayTableEntry(uint32_t level) {
    // Levels step down by 14 from 210: level 0 gives 210 (0xD2), level 5 gives 140 (0x8C) and
    // level 15 gives 0. Only the low four bits of level count, and the three equal channels read
    // the same in either byte order.
    const uint32_t gray = 210 - 14 * (level & 0xF);
    return 0xFF000000 | (gray << 16) | (gray << 8) | gray;
}

void ConvertScreenLines(const ScreenFrame& frame, uint16_t grayLevels, uint8_t* pixels, int pitch) {
    // An empty frame or an empty dirty range converts nothing; the last dirty line is clamped to
    // the frame's last line.
    if (frame.lines == 0 || frame.lastDirtyLine < frame.firstDirtyLine) return;
    const uint32_t last = std::min(frame.lastDirtyLine, frame.lines - 1);
    uint32_t palette2[4];
    // Each nibble of grayLevels is the gray-table level of one 2-bit value, with the lowest nibble
    // for value 0. For example, 0xFA50 maps values 0 to 3 to levels 0, 5, 10 and 15.
    for (uint32_t k = 0; k < 4; ++k) palette2[k] = GrayTableEntry((grayLevels >> (4 * k)) & 0xF);

    // Dirty line y is written to row y of pixels, so the texture keeps the frame's line positions;
    // a line starting past the buffer ends the conversion.
    for (uint32_t y = frame.firstDirtyLine; y <= last; ++y) {
        const size_t rowOffset = size_t(y) * frame.bytesPerLine;
        if (rowOffset >= frame.buffer.size()) break;
        const uint8_t* source = frame.buffer.data() + rowOffset;
        const uint8_t* sourceEnd = frame.buffer.data() + frame.buffer.size();
        uint8_t* row = pixels + size_t(y) * size_t(pitch);
        switch (frame.bpp) {
            case 1:
            case 2:
            case 4: {
                const uint32_t bpp = frame.bpp;
                const uint32_t perByte = 8 / bpp;
                // The margin skips pixels at the start of a line: whole bytes first, then a bit
                // shift within the byte. With 2 bits per pixel and margin 3, p stays on the first
                // byte and shift starts at 6.
                const uint8_t* p = source + frame.margin / perByte;
                uint32_t shift = (frame.margin % perByte) * bpp;
                for (uint32_t x = 0; x < frame.lineWidth && p < sourceEnd; ++x) {
                    // The left shift, truncated to 8 bits, drops the pixels already read; the
                    // right shift by 8 - bpp keeps the next bpp bits. So each byte's pixels are
                    // read from its most significant bits first.
                    const uint32_t value = uint32_t(uint8_t(*p << shift)) >> (8 - bpp);
                    uint32_t pixel;
                    if (bpp == 1) pixel = value ? kPixelOn : kPixelOff;
                    else if (bpp == 2) pixel = palette2[value];
                    else pixel = GrayTableEntry(value);
                    StorePixel(row, x, pixel);
                    shift += bpp;
                    // Because bpp divides 8, the shift reaches exactly 8 after a byte's last
                    // pixel, and reading moves to the next byte. Reading also stops at the
                    // buffer's end even when the line is unfinished.
                    if (shift == 8) {
                        shift = 0;
                        ++p;
                    }
                }
                break;
            }
            case 24: {
                // Skips margin pixels of 4 bytes each. The line is copied only when all of it lies
                // inside the buffer; otherwise the row keeps its old contents.
                const uint8_t* p = source + size_t(frame.margin) * 4;
                const size_t bytes = size_t(frame.lineWidth) * 4;
                if (p + bytes <= sourceEnd) std::memcpy(row, p, bytes);
                break;
            }
            default:
                // The depth is the same for every line, so an unsupported one returns on the first
                // line and converts none.
                return;
        }
    }
}

MainWindow::MainWindow(SDL_Renderer* renderer_, int scale_, uint32_t screenLayout, MillisecondClock clock_)
    : renderer(renderer_), scale(scale_), clock(std::move(clock_)) {
    const WindowLayout& layout = LayoutFor(screenLayout);
    screenWidth = layout.screenWidth;
    screenHeight = layout.screenHeight;
    silkscreenHeight = layout.silkscreenHeight;
    penScale = scale;
    // The frame starts marked changed, with a zeroed buffer sized for the largest screen.
    frame.hasChanges = true;
    frame.buffer.assign(kFrameBufferSize, 0);
    // Frame timing counts from the window's creation, so a rebuilt window restarts it.
    startTime = clock();
    lastPenTime = startTime;

    // If the stream or the PNG decoding fails, silkscreenTexture stays null and DrawSilkscreen
    // paints only the plain strip.
    SDL_RWops* stream = SDL_RWFromConstMem(kSilkscreenPng, int(kSilkscreenPngSize));
    if (SDL_Surface* surface = stream ? IMG_LoadPNG_RW(stream) : nullptr) {
        silkscreenTexture = SDL_CreateTextureFromSurface(renderer, surface);
        SDL_FreeSurface(surface);
    }
    if (stream) SDL_RWclose(stream);

    // The window shows its background and silkscreen before the first Draw.
    SDL_SetRenderDrawColor(renderer, 221, 221, 221, 255);
    SDL_RenderClear(renderer);
    DrawSilkscreen();
    SDL_RenderPresent(renderer);

    // Both textures are device-size, and the window scale applies only when the target texture
    // reaches the window. A texture that cannot be created stays null, which IsValid reports.
    targetTexture = SDL_CreateTexture(renderer, kScreenPixelFormat, SDL_TEXTUREACCESS_TARGET, int(screenWidth),
                                      int(screenHeight));
    streamingTexture = SDL_CreateTexture(renderer, kScreenPixelFormat, SDL_TEXTUREACCESS_STREAMING,
                                         int(screenWidth), int(screenHeight));
}

MainWindow::~MainWindow() {
    // Destroys only the textures; the renderer is not owned and must outlive this object.
    if (silkscreenTexture) SDL_DestroyTexture(silkscreenTexture);
    if (streamingTexture) SDL_DestroyTexture(streamingTexture);
    if (targetTexture) SDL_DestroyTexture(targetTexture);
}

void MainWindow::DrawSilkscreen() {
    if (silkscreenHeight == 0) return;
    // The strip lies directly under the screen: for layout 0 at scale 3 it starts at y 480 and is
    // 480 wide and 180 high.
    const SDL_Rect area{0, int(scale * screenHeight), int(scale * screenWidth), int(scale * silkscreenHeight)};
    SDL_SetRenderDrawColor(renderer, 187, 187, 187, 255);
    SDL_RenderFillRect(renderer, &area);
    if (silkscreenTexture) SDL_RenderCopy(renderer, silkscreenTexture, nullptr, &area);
}

bool MainWindow::ShouldDraw(bool screenChanged) {
    if (screenChanged) {
        idleFrames = 0;
        return true;
    }
    // After a change, the counter returns true on its values 0, 1 and 2, so three unchanged frames
    // still draw and the fourth does not.
    return idleFrames++ <= 2;
}

void MainWindow::Draw() {
    SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    SDL_RenderClear(renderer);

    const SDL_Rect screenArea{0, 0, int(scale * screenWidth), int(scale * screenHeight)};
    // hasChanges is set before every fill; the conversion below runs only if it is still set after
    // FillScreenFrame.
    frame.hasChanges = true;
    // With the system clock stopped, or no frame filled, the screen area is plain gray 210, the
    // same as an unlit pixel.
    if (EmHAL::SystemClockStopped() || !EmHAL::FillScreenFrame(frame, false)) {
        SDL_SetRenderDrawColor(renderer, 210, 210, 210, 255);
        SDL_RenderFillRect(renderer, &screenArea);
    } else {
        // A controller that reports another size than this window's screen (a mode switch on
        // its way) leaves the last picture up.
        if (frame.hasChanges && frame.lineWidth * frame.scaleX == screenWidth &&
            frame.lines * frame.scaleY == screenHeight && frame.firstDirtyLine <= frame.lastDirtyLine &&
            frame.lastDirtyLine < frame.lines) {
            void* pixels = nullptr;
            int pitch = 0;
            if (SDL_LockTexture(streamingTexture, nullptr, &pixels, &pitch) == 0) {
                ConvertScreenLines(frame, EmHAL::LcdGrayLevels(), static_cast<uint8_t*>(pixels), pitch);
                SDL_UnlockTexture(streamingTexture);
            }
            const int first = int(frame.firstDirtyLine);
            const int count = int(frame.lastDirtyLine - frame.firstDirtyLine + 1);
            const SDL_Rect source{0, first, int(frame.lineWidth), count};
            const SDL_Rect target{0, first * frame.scaleY, int(frame.lineWidth) * frame.scaleX, count * frame.scaleY};
            SDL_SetRenderTarget(renderer, targetTexture);
            SDL_RenderCopy(renderer, streamingTexture, &source, &target);
        }
        // The whole target texture is then stretched onto the window at the window scale, whether
        // or not any lines changed.
        SDL_SetRenderTarget(renderer, nullptr);
        SDL_RenderCopy(renderer, targetTexture, nullptr, &screenArea);
    }

    DrawSilkscreen();

    const uint64_t now = clock();
    // Presents are kept at least kMinPresentIntervalMs apart: 4 ms after the last present, the
    // call first sleeps 6 ms.
    if (now - lastPresentTime < kMinPresentIntervalMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kMinPresentIntervalMs - (now - lastPresentTime)));
    }
    SDL_RenderPresent(renderer);
    lastPresentTime = clock();
}
