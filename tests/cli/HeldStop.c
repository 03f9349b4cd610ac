// Preloaded into the console driver: the first raise(SIGTSTP) once the file named by
// QUARVEL_HOLD_STOP exists waits, before it raises, until the file named by QUARVEL_HOLD_STOP_GO
// exists (10 s at most), then removes both. A Ctrl-Z a thread has been handed and acts on through
// raise is then held between its arrival and its stop, across another thread's stop and the
// continue after it, on purpose rather than by chance. A program that never raises the stop
// itself never meets the shim.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int raise(int number) {
    static int (*real)(int);
    static int claimed;
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "raise");
    const char* armed = getenv("QUARVEL_HOLD_STOP");
    const char* go = getenv("QUARVEL_HOLD_STOP_GO");
    if (number == SIGTSTP && armed && go && access(armed, F_OK) == 0 &&
        !__atomic_exchange_n(&claimed, 1, __ATOMIC_SEQ_CST)) {
        for (int waited = 0; waited < 10000 && access(go, F_OK) != 0; ++waited) {
            struct timespec wait = {0, 1000000};
            nanosleep(&wait, NULL);
        }
        unlink(go);
        unlink(armed);
    }
    return real(number);
}
