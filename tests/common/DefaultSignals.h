// For a child process a test signals, between fork and exec: every signal at its default and none
// blocked, as a shell with job control starts a command, whatever the test inherited (a script's
// background job starts with SIGINT and SIGQUIT ignored) or blocked. A program rightly keeps an
// ignored signal ignored, so a test that sends one would otherwise wait for an end that never
// comes.
#pragma once

#include <signal.h>

inline void StartWithDefaultSignals() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP) sigaction(number, &byDefault, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}
