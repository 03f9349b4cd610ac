// quarvel-vexo after the device is decided: the SoC, the window, sound and console (start-up
// steps 8-18), the main loop and the shut-down.
#pragma once

#include <cstdint>

#include "frontend-vexo/Options.h"

class SoC;
class SpeedControl;
struct AudioOutput;

// The context pointer of every console command.
struct CommandContext {
    SoC* soc;
    SpeedControl* speed;
    AudioOutput* audio;
    uint32_t rotation;  // requested; quarter turns counter-clockwise
};

// Start-up, main loop and shut-down; false when start-up failed (the line was printed).
bool emulatorMain(const Options& options);
