// Once a termination signal has come, output that nobody takes (a pipe nobody reads, a terminal
// stopped with Ctrl-S) must not keep the program from ending. A standard output or error that
// has had no room for half a second from then on is given /dev/null, and the threads waiting to
// write to it are woken: what could not be written is dropped, and the program ends as it does
// after any termination signal, its files whole.
#pragma once

namespace cli {

// Starts the guard's thread once per process (nothing when it cannot be had) and makes it forget
// a signal of an earlier console: a program that starts the console again goes on.
void StartOutputGuard();
// From the termination signal's handler: async-signal-safe.
void WakeOutputGuard();
// A standard stream was found taken by nobody, and given /dev/null. Async-signal-safe.
bool OutputFoundStuck();

}  // namespace cli
