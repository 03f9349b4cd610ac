// Host input to the emulated handheld: typed text and a few keys become Palm OS key codes,
// Ctrl+Shift chords press the hardware buttons, and the left mouse button is the pen.
#pragma once

#include <SDL.h>

#include <cstdint>

class MainWindow;

// Queues the hardware button of a Ctrl+Shift chord's key, or ignores the key.
void ButtonForShortcutKey(SDL_Keycode key, bool released);

// Maps one keyboard, text or mouse event; `now` is the frame's clock value, the time base of
// the pen's pacing. Other events are ignored.
void HandleInputEvent(const SDL_Event& event, MainWindow& window, uint64_t now);
