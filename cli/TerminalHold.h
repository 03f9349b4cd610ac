// The console's hold on the terminal it reads. Readline's settings (keys one by one, no echo by
// the system, bracketed paste) are made once when the console starts and undone once when it
// stops, not around each line: keys typed or pasted while a command runs then wait whole for
// the next prompt, as readline takes them, instead of being echoed by the system and cut at its
// line length. The terminal is given back as it was found when the console stops, and for as
// long as the program is stopped (Ctrl-Z) or runs in the background.
#pragma once

#include <cstdio>

namespace cli {

// Nothing when `input` is no terminal. Readline must have its hooks and variables set: this
// initialises it.
void TakeTerminal(FILE* input, FILE* output);
// The settings found, bracketed paste off; never waits on output nobody takes. Nothing when the
// terminal was not taken.
void GiveBackTerminal();
// True once after the program, continued in the foreground, took the terminal again: the line
// being edited is to be shown anew.
bool TerminalTakenAgain();

}  // namespace cli
