// Synthetic SDL events through SDL's own queue into the session's key, pen and button queues.
#include "frontend/InputMapping.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "TestHal.h"
#include "emulator/EmInputEvents.h"
#include "emulator/EmSession.h"
#include "frontend/MainWindow.h"

namespace {

// Each test gets SDL video on the dummy driver, a main window at layout 0, and a MainWindow whose
// clock always reads 1000. The key, pen and button queues are globals, so SetUp empties them
// before any event is sent. fDisplay is declared first, so it exists before the window and
// outlives it.
class InputMappingTest : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        ASSERT_TRUE(CreateMainWindow(fWindow, fRenderer, false, 0, fScale));
        fMain = std::make_unique<MainWindow>(fRenderer, fScale, 0, [] { return uint64_t(1000); });
        // Pumping and then flushing throws away the events that creating the window queued, so the
        // first Send maps only its own event.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        ClearPenAndKeyQueues();
        // Called only to drain button events that an earlier test left in the session.
        Buttons();
    }
    void TearDown() override {
        // The MainWindow is dropped before the renderer it was built on is destroyed.
        fMain.reset();
        SDL_DestroyRenderer(fRenderer);
        SDL_DestroyWindow(fWindow);
        SDL_Quit();
    }

    // Pushes the event into SDL's queue and maps what comes out at frame time `now`.
    void Send(SDL_Event event, uint64_t now = 1000) {
        ASSERT_EQ(SDL_PushEvent(&event), 1);
        SDL_Event polled;
        while (SDL_PollEvent(&polled)) HandleInputEvent(polled, *fMain, now);
    }
    void Key(SDL_EventType type, SDL_Keycode key, uint16_t mod = 0, bool repeat = false) {
        SDL_Event e{};
        e.type = type;
        e.key.keysym.sym = key;
        e.key.keysym.mod = mod;
        e.key.repeat = repeat;
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        Send(e);
    }
    void Text(const char* text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        // The event was zero-initialised, so copying at most one byte less than the buffer keeps
        // the text terminated even when it is cut short.
        std::strncpy(e.text.text, text, sizeof e.text.text - 1);
        Send(e);
    }
    void Mouse(SDL_EventType type, int x, int y, uint64_t now, uint8_t button = SDL_BUTTON_LEFT) {
        SDL_Event e{};
        e.type = type;
        // Motion and button events share SDL_Event's union, so only the fields of the one being
        // built are set.
        if (type == SDL_MOUSEMOTION) {
            e.motion.x = x;
            e.motion.y = y;
        } else {
            e.button.button = button;
            e.button.x = x;
            e.button.y = y;
        }
        Send(e, now);
    }

    static std::vector<uint16_t> Keys() {
        // Drains the host key queue in arrival order, so the next call starts empty.
        std::vector<uint16_t> keys;
        while (gHostKeyQueue.Count()) keys.push_back(gHostKeyQueue.Dequeue());
        return keys;
    }
    static std::vector<std::pair<int32_t, int32_t>> Buttons() {
        std::vector<std::pair<int32_t, int32_t>> buttons;
        // NextButtonEvent yields kButtonNone once the session has none left. Each entry is
        // (button, released), with released 1 on the way up.
        for (ButtonEvent b = gSession.NextButtonEvent(); b.button != kButtonNone; b = gSession.NextButtonEvent()) {
            buttons.emplace_back(b.button, b.released);
        }
        return buttons;
    }
    static std::vector<std::vector<int32_t>> Pens() {
        std::vector<std::vector<int32_t>> pens;
        while (gHostPenQueue.Count()) {
            PenEvent p = gHostPenQueue.Dequeue();
            pens.push_back({p.x, p.y, p.penDown ? 1 : 0});
        }
        return pens;
    }

    TestDisplay fDisplay;
    SDL_Window* fWindow = nullptr;
    SDL_Renderer* fRenderer = nullptr;
    // Filled in by CreateMainWindow. Layout 0 gives 3, which the pen test's coordinates rely on.
    int fScale = 0;
    std::unique_ptr<MainWindow> fMain;
};

using ButtonList = std::vector<std::pair<int32_t, int32_t>>;
using PenList = std::vector<std::vector<int32_t>>;

TEST_F(InputMappingTest, KeysAndText) {
    for (SDL_Keycode k : {SDLK_RIGHT, SDLK_LEFT, SDLK_DOWN, SDLK_UP, SDLK_TAB, SDLK_RETURN, SDLK_BACKSPACE, SDLK_a}) {
        Key(SDL_KEYDOWN, k);
        Key(SDL_KEYUP, k);
    }
    // Only the seven non-letter keys give codes, each on its way down. Key-ups and the plain
    // letter a add nothing, because letters come in as text input.
    EXPECT_EQ(Keys(), (std::vector<uint16_t>{29, 28, 31, 30, 9, 10, 8}));

    Text("x");
    Text("\xC3\xA9");          // e acute
    Text("\xE2\x82\xAC");      // the euro sign: not Latin-1
    Text("\xC3\xBC" "abc");    // only the first character counts
    // The euro sign adds no key at all, and "üabc" gives only 0xFC.
    EXPECT_EQ(Keys(), (std::vector<uint16_t>{'x', 0xE9, 0xFC}));
}

TEST_F(InputMappingTest, CtrlShiftChordsPressButtons) {
    const uint16_t chord = KMOD_LCTRL | KMOD_RSHIFT;
    Key(SDL_KEYDOWN, SDLK_u, chord);
    Key(SDL_KEYUP, SDLK_u, chord);
    // With Ctrl and Shift held, u presses button 0 on the way down and releases it on the way up.
    EXPECT_EQ(Buttons(), (ButtonList{{0, 0}, {0, 1}}));

    // Held: the repeats are plain up-arrow keys.
    Key(SDL_KEYDOWN, SDLK_UP, chord);
    Key(SDL_KEYDOWN, SDLK_UP, chord, true);
    Key(SDL_KEYDOWN, SDLK_UP, chord, true);
    // Only the first, non-repeat press of the chord presses button 4. Each repeat instead queues
    // 30, the code that a plain up-arrow gives.
    EXPECT_EQ(Buttons(), (ButtonList{{4, 0}}));
    EXPECT_EQ(Keys(), (std::vector<uint16_t>{30, 30}));

    // The modifiers let go before the letter, in either order: the button still comes up with
    // the letter.
    Key(SDL_KEYDOWN, SDLK_m, KMOD_RCTRL | KMOD_LSHIFT);
    Key(SDL_KEYUP, SDLK_m, KMOD_RCTRL);
    Key(SDL_KEYDOWN, SDLK_j, chord);
    Key(SDL_KEYUP, SDLK_j, KMOD_NONE);
    // The release follows the letter alone. m comes up with only Ctrl left and j with no modifier,
    // yet buttons 6 and 7 both come up.
    EXPECT_EQ(Buttons(), (ButtonList{{6, 0}, {6, 1}, {7, 0}, {7, 1}}));
    // A chord's letter that comes up without having pressed its button releases nothing.
    Key(SDL_KEYUP, SDLK_k, chord);
    EXPECT_EQ(Buttons(), ButtonList{});

    const std::pair<SDL_Keycode, int32_t> table[] = {{SDLK_i, 1}, {SDLK_o, 2}, {SDLK_p, 3},  {SDLK_DOWN, 5},
                                                     {SDLK_j, 7}, {SDLK_k, 8}, {SDLK_l, 9},  {SDLK_w, 11},
                                                     {SDLK_x, 12}, {SDLK_s, 13}};
    // Each press is checked on its own, so every letter maps to exactly one button and nothing
    // else.
    for (auto [key, button] : table) {
        Key(SDL_KEYDOWN, key, chord);
        EXPECT_EQ(Buttons(), (ButtonList{{button, 0}})) << key;
    }
    Key(SDL_KEYDOWN, SDLK_q, chord);
    // q is not a chord letter: it presses no button and adds no key either.
    EXPECT_EQ(Buttons(), ButtonList{});
    EXPECT_EQ(Keys(), std::vector<uint16_t>{});
}

TEST_F(InputMappingTest, PenSamplesArePacedAndScaled) {
    Mouse(SDL_MOUSEBUTTONDOWN, 300, 600, 1000);  // scale 3: the silkscreen area
    Mouse(SDL_MOUSEMOTION, 330, 600, 1025);      // too soon
    Mouse(SDL_MOUSEMOTION, 301, 602, 1026);      // the same device pixel
    // This sample is taken 27 ms after the first. The motion at 1025 came 25 ms after it and was
    // too soon, and the one at 1026 fell on the same device pixel (100, 200).
    Mouse(SDL_MOUSEMOTION, 330, 603, 1027);
    Mouse(SDL_MOUSEMOTION, 360, 603, 1040);      // too soon after the last sample
    // This comes 26 ms after the sample at 1027, so it is taken: (363, 606) / 3 gives (121, 202).
    Mouse(SDL_MOUSEMOTION, 363, 606, 1053);
    Mouse(SDL_MOUSEBUTTONDOWN, 10, 10, 1060, SDL_BUTTON_RIGHT);
    // The left button's release queues a pen-up sample recorded as (0, 0), not at its window
    // point.
    Mouse(SDL_MOUSEBUTTONUP, 363, 606, 1070);
    Mouse(SDL_MOUSEMOTION, 30, 30, 2000);        // pen up: no samples
    EXPECT_EQ(Pens(), (PenList{{100, 200, 1}, {110, 201, 1}, {121, 202, 1}, {0, 0, 0}}));
}

TEST_F(InputMappingTest, SleepingDeviceDropsPensAndKeysButNotButtons) {
    // With the display's clock stopped, taps, keys and text are dropped, but the chord still
    // queues button 6.
    fDisplay.fClockStopped = true;
    Mouse(SDL_MOUSEBUTTONDOWN, 30, 30, 1000);
    Mouse(SDL_MOUSEBUTTONUP, 30, 30, 1010);
    Key(SDL_KEYDOWN, SDLK_TAB);
    Text("a");
    Key(SDL_KEYDOWN, SDLK_m, KMOD_CTRL | KMOD_SHIFT);
    EXPECT_EQ(Pens(), PenList{});
    EXPECT_EQ(Keys(), std::vector<uint16_t>{});
    EXPECT_EQ(Buttons(), (ButtonList{{6, 0}}));
}

TEST_F(InputMappingTest, FullPenQueueDropsTheOldestSample) {
    // Every press is queued, although all come at the same time. Press i lands at device x = i,
    // since window x 3 * i is divided by scale 3.
    for (int i = 0; i < kInputQueueCapacity + 2; ++i) Mouse(SDL_MOUSEBUTTONDOWN, 3 * i, 0, 1000);
    PenList pens = Pens();
    ASSERT_EQ(pens.size(), size_t(kInputQueueCapacity));
    // This is two samples more than the queue holds. The oldest two, x = 0 and x = 1, are gone, so
    // the first one left is x = 2.
    EXPECT_EQ(pens.front(), (std::vector<int32_t>{2, 0, 1}));
}

}  // namespace
