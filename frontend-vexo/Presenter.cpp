/*
 * Owns an SDL renderer and up to three textures for one window, with the rotation fixed for its
 * life: a new rotation means a new Presenter. Each Present copies the SoC's changed frame-buffer
 * rows into the streaming texture, moves those rows into the screen target, then clears the window
 * to white and draws the silk-screen artwork and the screen at the placements for the rotation.
 * The free functions turn SDL events into the SoC's key and pen events, undoing that same rotation
 * for pen positions.
 */
#include "frontend-vexo/Presenter.h"

#include <SDL_image.h>

#include <cstring>

#include "frontend/SilkscreenArtwork.h"

Presenter::Presenter(SDL_Window* window, SoC& soc, uint32_t scale, uint32_t rotation)
    : fSoc(soc), fScale(int(scale)), fRotation(rotation), fWidth(soc.width),
      fHeight(soc.height), fSilk(soc.silkHeight) {
    int ww, wh, ow, oh;
    SDL_GetWindowSize(window, &ww, &wh);
    fRenderer = SDL_CreateRenderer(window, -1, 0);
    if (!fRenderer) return;
    SDL_GetRendererOutputSize(fRenderer, &ow, &oh);
    // Integer ratios of drawable to window size: a 320x480 window with a 640x960 output draws at
    // scale 2, and ratios under 2 truncate to 1. The scale is set only when both sides differ.
    if (ow != ww && oh != wh) SDL_RenderSetScale(fRenderer, float(ow / ww), float(oh / wh));
    SDL_SetRenderDrawColor(fRenderer, 0, 0, 0, 255);
    SDL_RenderClear(fRenderer);
    fScreen = SDL_CreateTexture(fRenderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, fWidth, fHeight);
    fStream = SDL_CreateTexture(fRenderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STREAMING, fWidth, fHeight);
    if (fSilk) {
        // The last argument makes SDL close the memory stream; if the PNG fails to load, fArtwork
        // stays null and no silk screen is drawn.
        fArtwork = IMG_LoadTexture_RW(fRenderer, SDL_RWFromConstMem(kSilkscreenPng, int(kSilkscreenPngSize)), 1);
    }
    SDL_SetRenderDrawColor(fRenderer, 255, 255, 255, 255);
    SDL_RenderClear(fRenderer);
    DrawSilkScreen();
    SDL_RenderPresent(fRenderer);
}

Presenter::~Presenter() {
    if (fArtwork) SDL_DestroyTexture(fArtwork);
    if (fScreen) SDL_DestroyTexture(fScreen);
    if (fStream) SDL_DestroyTexture(fStream);
    if (fRenderer) SDL_DestroyRenderer(fRenderer);
}

void Presenter::Present(bool force) {
    bool wasEnabled = fEnabled;
    fEnabled = fSoc.IsDisplayEnabled();
    uint32_t first = 0, last = 0;
    const uint32_t* frame = fSoc.GetFramebuffer(first, last);
    // GetFramebuffer gives null when nothing changed. After a reset, idle calls still draw three
    // times as fUnchanged counts 0, 1, 2 up to 3; the fourth idle call returns early, until a
    // frame, `force` or an enable change resets the count.
    if (frame || force || wasEnabled != fEnabled) {
        fUnchanged = 0;
    } else if (fUnchanged++ > 2) {
        return;
    }
    if (frame && Ok()) {
        void* pixels;
        int pitch;
        if (SDL_LockTexture(fStream, nullptr, &pixels, &pitch) == 0) {
            const size_t lineBytes = size_t(fWidth) * 4;
            auto* out = static_cast<uint8_t*>(pixels);
            // With a pitch equal to the row length, rows first..last are contiguous in both
            // buffers and go in one copy; otherwise each row goes to its own pitch offset.
            if (size_t(pitch) == lineBytes) {
                std::memcpy(out + first * lineBytes, frame + size_t(first) * fWidth, (last - first + 1) * lineBytes);
            } else {
                for (uint32_t y = first; y <= last; ++y) {
                    std::memcpy(out + size_t(y) * pitch, frame + size_t(y) * fWidth, lineBytes);
                }
            }
            SDL_UnlockTexture(fStream);
        }
        // Only the changed rows move from the stream into the screen texture, so rows outside
        // first..last keep what earlier frames put there.
        SDL_Rect lines{0, int(first), fWidth, int(last - first + 1)};
        SDL_SetRenderTarget(fRenderer, fScreen);
        SDL_RenderCopy(fRenderer, fStream, &lines, &lines);
        SDL_SetRenderTarget(fRenderer, nullptr);
        fDrawn = true;
    }
    SDL_SetRenderDrawColor(fRenderer, 255, 255, 255, 255);
    SDL_RenderClear(fRenderer);
    DrawSilkScreen();
    // Until a first frame arrives, or while the display is off, the window shows white with only
    // the silk screen.
    if (fDrawn && fEnabled) DrawScreen();
    SDL_RenderPresent(fRenderer);
    ++fPresents;
    fSoc.ClearDirty();
}

namespace {

// Where a texture goes in the window: the rectangle, the clockwise angle and the centre it
// turns about (none: the rectangle's own).
struct Placement {
    SDL_Rect rect;
    double angle;
    // True passes a null centre, which SDL takes as the rectangle's own centre; false turns about
    // `centre`, given relative to the rectangle.
    bool aboutCentre;
    SDL_Point centre;
};

void Draw(SDL_Renderer* renderer, SDL_Texture* texture, Placement placement) {
    SDL_RenderCopyEx(renderer, texture, nullptr, &placement.rect, placement.angle,
                     placement.aboutCentre ? nullptr : &placement.centre, SDL_FLIP_NONE);
}

}  // namespace

void Presenter::DrawScreen() {
    const int s = fScale, W = fWidth, H = fHeight, S = fSilk;
    // Rotation 1 turns the screen 270 degrees clockwise about its rectangle's top-left corner,
    // placed at y = s*W, so it lands on x 0..s*H, y 0..s*W; the silk screen, turned about its
    // top-right corner, fills x s*H..s*(H+S) beside it.
    const Placement placements[4] = {
        {{0, 0, s * W, s * H}, 0, true, {}},
        {{0, s * W, s * W, s * H}, 270, false, {0, 0}},
        {{0, s * S, s * W, s * H}, 180, true, {}},
        {{s * (H + S - W), s * W, s * W, s * H}, 90, false, {s * W, 0}},
    };
    Draw(fRenderer, fScreen, placements[fRotation & 3]);
}

void Presenter::DrawSilkScreen() {
    if (!fArtwork) return;
    const int s = fScale, W = fWidth, H = fHeight, S = fSilk;
    const Placement placements[4] = {
        {{0, s * H, s * W, s * S}, 0, true, {}},
        {{s * (H - W), 0, s * W, s * S}, 270, false, {s * W, 0}},
        {{0, 0, s * W, s * S}, 180, true, {}},
        {{s * S, 0, s * W, s * S}, 90, false, {0, 0}},
    };
    Draw(fRenderer, fArtwork, placements[fRotation & 3]);
}

uint32_t KeyIdOf(SDL_Keycode key) {
    switch (key) {
        case SDLK_F1: return kKeyApp1;
        case SDLK_F2: return kKeyApp2;
        case SDLK_F3: return kKeyApp3;
        case SDLK_F4: return kKeyApp4;
        case SDLK_UP: return kKeyUp;
        case SDLK_DOWN: return kKeyDown;
        case SDLK_LEFT: return kKeyLeft;
        case SDLK_RIGHT: return kKeyRight;
        case SDLK_RETURN: return kKeySelect;
        case SDLK_ESCAPE: return kKeyPower;
        default: return 0;
    }
}

void WindowToDevice(const InputState& input, int mx, int my, int32_t& x, int32_t& y) {
    const int s = input.scale, W = input.width, HS = input.fullHeight;
    switch (input.rotation) {
        // Each case inverts the placement DrawScreen uses: for rotation 1 with s = 2 and W = 320,
        // window point (100, 40) gives x = (640 - 40) / 2 = 300 and y = 100 / 2 = 50. Points over
        // the silk screen give y at or beyond the display height.
        case 1: x = (s * W - my) / s; y = mx / s; break;
        case 2: x = (s * W - mx) / s; y = (s * HS - my) / s; break;
        case 3: x = my / s; y = (s * HS - mx) / s; break;
        default: x = mx / s; y = my / s; break;
    }
}

void HandleEvent(InputState& input, const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT: input.quit = true; break;
        case SDL_WINDOWEVENT:
            if (event.window.event == SDL_WINDOWEVENT_EXPOSED) input.redraw = true;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (uint32_t id = KeyIdOf(event.key.keysym.sym)) {
                // The first field is 1 for a press and 0 for a release; keys with no id are
                // dropped.
                input.soc->keyRing.Push({uint8_t(event.type == SDL_KEYDOWN), id});
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (event.button.button != SDL_BUTTON_LEFT) break;
            input.penDown = true;
            // A left press marks the pen down and falls through, so the press itself reports its
            // position; motion while the pen is up is ignored.
            [[fallthrough]];
        case SDL_MOUSEMOTION: {
            if (!input.penDown) break;
            int mx = event.type == SDL_MOUSEMOTION ? event.motion.x : event.button.x;
            int my = event.type == SDL_MOUSEMOTION ? event.motion.y : event.button.y;
            int32_t x, y;
            WindowToDevice(input, mx, my, x, y);
            input.soc->PushTouchEvent(x, y);
            break;
        }
        case SDL_MOUSEBUTTONUP:
            if (event.button.button != SDL_BUTTON_LEFT) break;
            input.penDown = false;
            // The release goes into the ring directly as {0, -1, -1} rather than through
            // PushTouchEvent.
            input.soc->touchRing.Push({0, -1, -1});
            break;
        default: break;
    }
}

void HandleEvents(InputState& input) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) HandleEvent(input, event);
}
