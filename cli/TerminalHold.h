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
// Ctrl-Z, the continue and Ctrl-\ (SIGTSTP, SIGCONT, SIGQUIT) come in storms, from the keyboard
// or from outside. They are blocked on every thread and taken by one thread of the hold's own,
// which alone switches the terminal: one switch at a time, never inside another, and no signal
// handler in between. A Ctrl-Z stays pending until the terminal is given back and then acts as it
// does by default, so that a continue that comes meanwhile discards it as the system discards any
// stop not yet taken. After any continue, and whenever the program is found back in the
// foreground, the console takes the terminal with its own settings and shows the line anew.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <cstdio>

namespace cli {

// First thing in main, before any thread starts: blocks Ctrl-Z, the continue and Ctrl-\ (SIGQUIT)
// on the calling thread, and so on every thread started from then on, and starts the thread that
// takes them. Until the console holds a terminal they act as they do by default, except that a
// Ctrl-\ first removes the temporary files of the saves under way. Once per process; a signal the program
// was started to ignore stays ignored. Nothing is blocked when the thread cannot be had.
void StartTerminalSignals();
// Before the console thread starts: notes the terminal, the pipe that wakes the console when the
// terminal is taken, and the signals that end the program. Nothing when `input` is no terminal.
void OpenTerminal(FILE* input, FILE* output, int wake, const sigset_t& ending);
// From the console thread: true when the console may read the terminal now, as it holds it (or
// no hold applies). Otherwise false, and the hold's thread takes it as soon as the program is in
// the terminal's foreground, then wakes the console. The first call tells that readline has its
// hooks and variables set: the first take initialises it.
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
// Once the console thread has ended: the settings found, bracketed paste off; never waits on
// output nobody takes. Nothing when the terminal was not taken.
void GiveBackTerminal();

}  // namespace cli
