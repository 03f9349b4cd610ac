/*
 * Translates SDL events into the emulated device's input. Typed text and a few special keys become
 * key events, Ctrl+Shift with a chord key presses a hardware button through gSession, and the left
 * mouse button drives the pen. HandleInputEvent keeps its state between events in the MainWindow
 * it is given: a bitmask of the chord buttons currently down, and the pen's last position, time
 * and state.
 */
#include "frontend/InputMapping.h"

#include <iterator>

#include "emulator/EmInputEvents.h"
#include "emulator/EmSession.h"
#include "emulator/hardware/EmHAL.h"
#include "frontend/MainWindow.h"

namespace {

// Pen motion faster than this only floods the OS's pen queue.
constexpr uint64_t kPenSampleIntervalMs = 25;

struct Chord {
    SDL_Keycode key;
    int32_t button;
};
// A chord's index in this table is its bit in MainWindow::chordButtonsHeld, so the table must stay
// under 32 entries. `button` is the number passed to QueueButtonEvent.
constexpr Chord kChords[] = {
    {SDLK_u, 0},  {SDLK_i, 1}, {SDLK_o, 2}, {SDLK_p, 3}, {SDLK_UP, 4},  {SDLK_DOWN, 5}, {SDLK_m, 6},
    {SDLK_j, 7},  {SDLK_k, 8}, {SDLK_l, 9}, {SDLK_w, 11}, {SDLK_x, 12}, {SDLK_s, 13},
};

// Keys not listed here give 0, which the caller treats as no key.
uint16_t PalmKeyCode(SDL_Keycode key) {
    switch (key) {
        case SDLK_RIGHT: return 0x1D;
        case SDLK_LEFT: return 0x1C;
        case SDLK_DOWN: return 0x1F;
        case SDLK_UP: return 0x1E;
        case SDLK_TAB: return 9;
        case SDLK_RETURN: return 10;
        case SDLK_BACKSPACE: return 8;
        default: return 0;
    }
}

// The position of the key's chord in kChords, or -1.
int ChordIndex(SDL_Keycode key) {
    for (int i = 0; i < int(std::size(kChords)); ++i) {
        if (kChords[i].key == key) return i;
    }
    return -1;
}

bool ChordHeld(uint16_t modifiers) { return (modifiers & KMOD_SHIFT) && (modifiers & KMOD_CTRL); }

// Decodes only the first character of the event's UTF-8 text. ASCII passes as is, and a two-byte
// sequence with a lead byte from 0xC0 to 0xC3 becomes its Latin-1 value; for example, 0xC3 0xA9
// gives (3 << 6) | 0x29 = 0xE9. Any other lead byte leaves the code at 0, and nothing is queued.
void HandleText(const char* text) {
    const auto c = static_cast<unsigned char>(text[0]);
    uint16_t code = 0;
    if (c < 0x80) code = c;
    else if (c >= 0xC0 && c <= 0xC3) code = uint16_t(((c & 3) << 6) | (static_cast<unsigned char>(text[1]) & 0x3F));
    if (code != 0) QueueKeyEvent(code);
}

}  // namespace

void ButtonForShortcutKey(SDL_Keycode key, bool released) {
    if (int chord = ChordIndex(key); chord >= 0) gSession.QueueButtonEvent(kChords[chord].button, released);
}

void HandleInputEvent(const SDL_Event& event, MainWindow& window, uint64_t now) {
    switch (event.type) {
        case SDL_TEXTINPUT:
            HandleText(event.text.text);
            break;
        case SDL_KEYDOWN:
            // Key repeats are ignored, and a chord already down is not pressed twice. While
            // Ctrl+Shift is held, a key outside the chord table queues nothing, not even its key
            // code.
            if (ChordHeld(event.key.keysym.mod) && !event.key.repeat) {
                const int chord = ChordIndex(event.key.keysym.sym);
                if (chord >= 0 && !(window.chordButtonsHeld & (1u << chord))) {
                    ButtonForShortcutKey(event.key.keysym.sym, false);
                    window.chordButtonsHeld |= 1u << chord;
                }
            } else if (uint16_t code = PalmKeyCode(event.key.keysym.sym)) {
                QueueKeyEvent(code);
            }
            break;
        case SDL_KEYUP: {
            // The button a chord pressed comes up with its key, whichever modifier went first:
            // otherwise it would stay pressed, in the device and in a session saved then.
            const int chord = ChordIndex(event.key.keysym.sym);
            if (chord >= 0 && (window.chordButtonsHeld & (1u << chord))) {
                ButtonForShortcutKey(event.key.keysym.sym, true);
                window.chordButtonsHeld &= ~(1u << chord);
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (event.button.button != SDL_BUTTON_LEFT) break;
            const bool down = event.type == SDL_MOUSEBUTTONDOWN;
            window.lastPenTime = now;
            window.penDown = down;
            // Window coordinates are divided by penScale to get device coordinates. A lift is
            // queued at 0,0, not at the last position.
            window.lastPenX = event.button.x / window.penScale;
            window.lastPenY = event.button.y / window.penScale;
            if (down) {
                QueuePenEvent(window.lastPenX, window.lastPenY, true);
            } else {
                QueuePenEvent(0, 0, false);
            }
            break;
        }
        case SDL_MOUSEMOTION: {
            // Motion counts only while the pen is down and more than kPenSampleIntervalMs after
            // the last pen event. For example, with the last event at 100 ms, motion at 120 is
            // dropped and motion at 126 is queued, unless it lands on the same device point.
            if (!window.penDown || now - window.lastPenTime <= kPenSampleIntervalMs) break;
            const int32_t x = event.motion.x / window.penScale;
            const int32_t y = event.motion.y / window.penScale;
            if (x == window.lastPenX && y == window.lastPenY) break;
            window.lastPenX = x;
            window.lastPenY = y;
            window.lastPenTime = now;
            QueuePenEvent(x, y, true);
            break;
        }
        default:
            break;
    }
}
