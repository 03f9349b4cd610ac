// Preloaded into the console driver: the first time the terminal's settings are changed once the
// file named by QUARVEL_LOSE_FOREGROUND exists, the terminal's foreground goes to the session
// leader's process group (the shell's) just before, and the file is removed. The program is then
// out of the foreground as it changes them, as when the shell takes the terminal back between the
// console's look and its change, on purpose rather than by chance.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

int tcsetattr(int fd, int action, const struct termios* settings) {
    static int (*real)(int, int, const struct termios*);
    if (!real) real = (int (*)(int, int, const struct termios*))dlsym(RTLD_NEXT, "tcsetattr");
    const char* armed = getenv("QUARVEL_LOSE_FOREGROUND");
    if (armed && unlink(armed) == 0) {
        // A process outside the foreground may hand it on only with the system's stop held off.
        sigset_t output, previous;
        sigemptyset(&output);
        sigaddset(&output, SIGTTOU);
        pthread_sigmask(SIG_BLOCK, &output, &previous);
        tcsetpgrp(fd, getsid(0));
        pthread_sigmask(SIG_SETMASK, &previous, NULL);
    }
    return real(fd, action, settings);
}
