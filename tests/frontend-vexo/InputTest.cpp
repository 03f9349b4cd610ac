// The input handler: SDL events to the SoC's key and pen rings, window positions to device
// positions per rotation; and the audio callback's underrun and back-pressure hysteresis.
#include <gtest/gtest.h>

#include "frontend-vexo/AudioOutput.h"
#include "frontend-vexo/Presenter.h"
#include "soc/SocPV.h"

namespace {

// Display type 5 over 8 MiB and a zeroed 4096-byte ROM. Scale 2 with width 320 and fullHeight 440
// (320 display plus 120 silk-screen) makes the upright window 640 × 880.
struct InputRig {
    std::vector<uint8_t> rom = std::vector<uint8_t>(4096, 0);
    SocPV soc{5, 8u << 20, rom.data(), uint32_t(rom.size())};  // 320 x 320, silk-screen 120
    InputState input;
    InputRig(uint32_t rotation = 0) {
        input.soc = &soc;
        input.scale = 2;
        input.width = 320;
        input.fullHeight = 440;
        input.rotation = rotation;
    }
    void Send(const SDL_Event& event) { HandleEvent(input, event); }
    // Only type, keysym and the repeat flag are filled; HandleEvent is expected to need nothing
    // else.
    void Key(uint32_t type, SDL_Keycode key, bool repeat = false) {
        SDL_Event event{};
        event.type = type;
        event.key.keysym.sym = key;
        event.key.repeat = repeat;
        Send(event);
    }
    void Button(uint32_t type, int x, int y, uint8_t button = SDL_BUTTON_LEFT) {
        SDL_Event event{};
        event.type = type;
        event.button.button = button;
        event.button.x = x;
        event.button.y = y;
        Send(event);
    }
    void Motion(int x, int y) {
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.x = x;
        event.motion.y = y;
        Send(event);
    }
};

TEST(VexoInputTest, KeyMapping) {
    const std::pair<SDL_Keycode, uint32_t> table[] = {
        {SDLK_F1, 1}, {SDLK_F2, 2},     {SDLK_F3, 3},      {SDLK_F4, 4},      {SDLK_UP, 5},
        {SDLK_DOWN, 6}, {SDLK_LEFT, 7}, {SDLK_RIGHT, 8},   {SDLK_RETURN, 9},  {SDLK_ESCAPE, 10},
        {SDLK_a, 0},  {SDLK_F5, 0},     {SDLK_SPACE, 0},
    };
    // F1–F4 map to 1–4, the arrows to 5–8, Return to 9 and Escape to 10. Every other key gives 0,
    // and the next test shows such a key adds nothing to the ring.
    for (auto [key, id] : table) EXPECT_EQ(KeyIdOf(key), id) << key;
}

TEST(VexoInputTest, KeysGoToTheRingRepeatsIncluded) {
    InputRig rig;
    rig.Key(SDL_KEYDOWN, SDLK_RETURN);
    rig.Key(SDL_KEYDOWN, SDLK_RETURN, true);
    rig.Key(SDL_KEYUP, SDLK_RETURN);
    rig.Key(SDL_KEYDOWN, SDLK_a);
    // The two Return presses (the repeat included) and the release make three events; the 'a'
    // press adds none.
    ASSERT_EQ(rig.soc.keyRing.count, 3);
    EXPECT_EQ(rig.soc.keyRing.Pop().down, 1);
    EXPECT_EQ(rig.soc.keyRing.Pop().down, 1);
    socKeyEvent up = rig.soc.keyRing.Pop();
    EXPECT_EQ(up.down, 0);
    EXPECT_EQ(up.key, 9u);
}

// Window coordinates are halved and turned per rotation. (10, 50) gives (5, 25) at rotation 0,
// (295, 5) at 1, (315, 415) at 2, and (25, 435) at 3.
TEST(VexoInputTest, WindowPositionsPerRotation) {
    struct Case {
        uint32_t rotation;
        int mx, my;
        int32_t x, y;
    } cases[] = {
        {0, 10, 50, 5, 25},
        {1, 10, 50, (640 - 50) / 2, 5},
        {2, 10, 50, (640 - 10) / 2, (880 - 50) / 2},
        {3, 10, 50, 25, (880 - 10) / 2},
    };
    for (const Case& c : cases) {
        InputRig rig(c.rotation);
        int32_t x, y;
        WindowToDevice(rig.input, c.mx, c.my, x, y);
        EXPECT_EQ(x, c.x) << c.rotation;
        EXPECT_EQ(y, c.y) << c.rotation;
    }
}

TEST(VexoInputTest, PenFollowsTheLeftButton) {
    InputRig rig;
    // With the pen up, motion adds no event; a right-button press adds none either.
    rig.Motion(100, 100);  // pen up: ignored
    rig.Button(SDL_MOUSEBUTTONDOWN, 10, 50, SDL_BUTTON_RIGHT);
    EXPECT_EQ(rig.soc.touchRing.count, 0);
    rig.Button(SDL_MOUSEBUTTONDOWN, 10, 50);
    // 1000 / 2 = 500 and 2000 / 2 = 1000 are expected to become 320 and 440, which are width and
    // fullHeight themselves.
    rig.Motion(1000, 2000);  // clamped to the display and its silk screen
    rig.Button(SDL_MOUSEBUTTONUP, 0, 0);
    // After the release, motion is ignored again, so the ring holds exactly the down, move and up
    // events.
    rig.Motion(20, 20);
    ASSERT_EQ(rig.soc.touchRing.count, 3);
    socTouchEvent down = rig.soc.touchRing.Pop(), moved = rig.soc.touchRing.Pop(), up = rig.soc.touchRing.Pop();
    EXPECT_EQ(down.down, 1);
    EXPECT_EQ(down.x, 5);
    EXPECT_EQ(down.y, 25);
    EXPECT_EQ(moved.x, 320);
    EXPECT_EQ(moved.y, 440);
    EXPECT_EQ(up.down, 0);
    // The release carries x = −1 instead of the window position it was sent with.
    EXPECT_EQ(up.x, -1);
    EXPECT_FALSE(rig.input.penDown);
}

TEST(VexoInputTest, QuitAndExposure) {
    InputRig rig;
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_EXPOSED;
    rig.Send(event);
    // Exposure only requests a redraw.
    EXPECT_TRUE(rig.input.redraw);
    EXPECT_FALSE(rig.input.quit);
    event.type = SDL_QUIT;
    rig.Send(event);
    EXPECT_TRUE(rig.input.quit);
}

// Period 512; playback resumes above 2940 queued frames; back-pressure turns on above 5880 and off
// below 5145. Fill pushes frames numbered from 1, so each played value tells which frame it was.
struct AudioRig {
    std::vector<uint8_t> rom = std::vector<uint8_t>(4096, 0);
    SocPV soc{5, 8u << 20, rom.data(), uint32_t(rom.size())};
    AudioQueue queue;
    AudioOutput output;
    AudioRig() {
        output.soc = &soc;
        output.queue = &queue;
        output.period = 512;
        output.resumeLevel = 2940;
        output.pressureOn = 5880;
        output.pressureOff = 5145;
    }
    void Fill(uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) audioQueuePush(&queue, i + 1);
    }
    std::vector<uint32_t> Play(uint32_t frames = 512) {
        std::vector<uint32_t> buffer(frames, 0xDEAD);
        // Each frame takes 4 bytes, so 512 frames are 2048 bytes.
        audioCallback(&output, reinterpret_cast<Uint8*>(buffer.data()), int(frames * 4));
        return buffer;
    }
};

// The underrun flag starts set. With exactly 2940 queued, the callback plays silence and keeps the
// flag set; at 2941 it resumes and plays frames 1 through 512.
TEST(VexoAudioTest, SilentUntilTheQueueRefills) {
    AudioRig rig;
    rig.Fill(2940);
    EXPECT_EQ(rig.Play(), std::vector<uint32_t>(512, 0));
    EXPECT_TRUE(rig.output.underrun);
    rig.Fill(1);
    std::vector<uint32_t> played = rig.Play();
    EXPECT_FALSE(rig.output.underrun);
    EXPECT_EQ(played[0], 1u);
    EXPECT_EQ(played[511], 512u);
}

// With 600 queued, 512 are played and 88 remain. With 400 queued, which is less than one period,
// the callback mutes, prints "audio underrun" and consumes nothing.
TEST(VexoAudioTest, PlaysWhatIsQueuedAndMutesBelowOnePeriod) {
    AudioRig rig;
    rig.output.underrun = false;
    rig.Fill(600);
    std::vector<uint32_t> played = rig.Play();
    EXPECT_EQ(played[511], 512u);
    EXPECT_EQ(rig.queue.count, 88u);
    rig.Fill(312);  // 400 queued
    testing::internal::CaptureStdout();
    EXPECT_EQ(rig.Play(), std::vector<uint32_t>(512, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "audio underrun\n");
    EXPECT_EQ(rig.queue.count, 400u);
    // A short queue after the check plays what there is and silence after it.
    rig.output.underrun = false;
    rig.output.period = 100;
    played = rig.Play();
    // The 88 leftover frames are 513 through 600, then frames 1 through 312 follow. That makes 400
    // frames, and zeros after them.
    EXPECT_EQ(played[87], 600u);
    EXPECT_EQ(played[399], 312u);
    EXPECT_EQ(played[400], 0u);
}

// 5881 queued is above 5880, so the first callback sets back-pressure. It stays set while the
// queue holds 5145 or more, and the first callback after the queue falls below 5145 clears it.
TEST(VexoAudioTest, BackpressureHysteresis) {
    AudioRig rig;
    rig.Fill(5881);
    rig.Play(1);
    EXPECT_TRUE(rig.output.backpressure);
    rig.Play(1);
    EXPECT_TRUE(rig.output.backpressure);
    while (rig.queue.count >= 5145) rig.Play(64);
    rig.Play(1);
    EXPECT_FALSE(rig.output.backpressure);
}

TEST(VexoAudioTest, FullQueueOverwritesItsOldestFrame) {
    AudioRig rig;
    // The queue holds 7350 frames, so the 7351st push overwrites frame 1 and frame 2 becomes the
    // oldest.
    rig.Fill(7351);
    EXPECT_EQ(rig.queue.count, 7350u);
    uint32_t oldest;
    audioQueuePop(&rig.queue, &oldest, 1);
    EXPECT_EQ(oldest, 2u);
}

}  // namespace
