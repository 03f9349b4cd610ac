// A pseudo-terminal for the console's terminal side, raw as readline sets a terminal, so that
// what a test types reaches readline as it is typed.
#pragma once

#include <pty.h>
#include <termios.h>

#include <string>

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

// `text` as a terminal with bracketed paste on sends it when it is pasted.
inline std::string Paste(const std::string& text) { return "\x1b[200~" + text + "\x1b[201~"; }
