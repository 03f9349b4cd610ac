// A pseudo-terminal for the console's terminal side, raw as readline sets a terminal, so that
// what a test types reaches readline as it is typed.
#pragma once

#include <pty.h>
#include <termios.h>

// `keyboard` is the side a test types into, `terminal` the side the console reads. False when
// no pseudo-terminal can be had.
inline bool OpenRawTerminal(int& keyboard, int& terminal) {
    if (openpty(&keyboard, &terminal, nullptr, nullptr, nullptr) != 0) return false;
    termios mode{};
    tcgetattr(terminal, &mode);
    cfmakeraw(&mode);
    tcsetattr(terminal, TCSANOW, &mode);
    return true;
}
