// The SDL window's picture of the emulated display: changed lines of the SoC's frame buffer go
// into a streaming texture, the whole screen lives in a target texture, and both are drawn
// turned by the rotation. The input handler turns SDL events into the SoC's key and pen events.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "soc/SoC.h"

class Presenter {
public:
    Presenter(SDL_Window* window, SoC& soc, uint32_t scale, uint32_t rotation);
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    bool Ok() const { return fScreen && fStream; }
    // One frame; `force` draws even when nothing changed.
    void Present(bool force);
    // How many frames Present has shown in the window.
    uint32_t Presents() const { return fPresents; }

private:
    void DrawSilkScreen();
    void DrawScreen();

    SDL_Renderer* fRenderer = nullptr;
    SDL_Texture* fScreen = nullptr;  // render target: the last complete screen
    SDL_Texture* fStream = nullptr;  // streaming: receives the changed lines
    SDL_Texture* fArtwork = nullptr;  // the silk screen, when the display has one
    bool fDrawn = false;
    bool fEnabled = true;
    uint32_t fUnchanged = 0;
    uint32_t fPresents = 0;
    SoC& fSoc;
    int fScale;
    uint32_t fRotation;
    int fWidth, fHeight, fSilk;
};

// What the event handler keeps between passes.
struct InputState {
    SoC* soc;
    bool penDown = false;
    int scale = 1;
    bool redraw = false;
    bool quit = false;
    int width = 0;
    int fullHeight = 0;  // display and silk screen
    uint32_t rotation = 0;
};

// The SoC's key id of an SDL key, or 0.
uint32_t KeyIdOf(SDL_Keycode key);
// The device position of a window position under a rotation.
void WindowToDevice(const InputState& input, int mx, int my, int32_t& x, int32_t& y);
void HandleEvent(InputState& input, const SDL_Event& event);
// Drains SDL's event queue.
void HandleEvents(InputState& input);
