// The console's hold on the terminal it reads. Readline's settings (keys one by one, no echo by
// the system, bracketed paste) are made once when the console takes the terminal and undone once
// when it stops, not around each line: keys typed or pasted while a command runs then wait whole
// for the next prompt, as readline takes them, instead of being echoed by the system and cut at
// its line length. The terminal is given back as it was found when the console stops, for as
// long as the program is stopped (Ctrl-Z) or runs in the background, and before Ctrl-\ ends it.
//
// The console takes the terminal only while the program is in its foreground: a program started
// in the background takes it once it is brought there (fg). Its keys are read without
// ever waiting, so that keys the system discarded (Ctrl-C, Ctrl-Z) or another program took
// between the console's look and its read never hold it.
//
// Ctrl-Z, the continue and Ctrl-\ come in storms, from the keyboard or from outside, and on any
// thread. Their handlers never wait for a switch of the hold that their own thread began or that
// cannot finish, and never stop the program after the continue that should end it: a termination
// signal ends the program whatever came before it.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdio>

namespace cli {

// Before the console thread starts, and before it takes the terminal: notes the terminal, the
// pipe that wakes the console when the program is continued and the signals that end the program,
// and installs the handlers of Ctrl-Z, of the continue and of Ctrl-\. Nothing when `input` is no
// terminal.
void OpenTerminal(FILE* input, FILE* output, int wake, const sigset_t& ending);
// From the console thread: takes the terminal unless it is the console's already or the program
// is not in its foreground. True when the console holds it (or lent it while stopped). Readline
// must have its hooks and variables set: this initialises it.
bool HoldTerminal();
// The program may read and set the terminal now: it is in the terminal's foreground, or the
// terminal is not its controlling terminal (no job control applies).
bool InTerminalForeground();
// The keys that have come, at most `size` bytes, without waiting: read's answer, -1 with EAGAIN
// when none have.
ssize_t ReadTerminalKeys(char* keys, size_t size);
// The descriptor to wait on for keys.
int TerminalKeysDescriptor();
// Counts the times the console took the terminal, the first time included: a change tells the
// console to show the line being edited anew, and that a paste under way when the program
// stopped is over.
unsigned TerminalTakes();
// From the handler of a signal that ends the program: no Ctrl-Z stops it from then on, which would
// hold its end up until the next continue. Async-signal-safe.
void NoteTermination();
// The settings found, bracketed paste off; never waits on output nobody takes. Nothing when the
// terminal was not taken. A handler already running reads the record to its end first.
void GiveBackTerminal();

}  // namespace cli
