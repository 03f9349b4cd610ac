// Preloaded into the console driver: the first time SIGTSTP is given its default action once the
// file named by QUARVEL_SLOW_DEFAULT_STOP exists, the call waits 300 ms before it acts, and the
// file is removed once the wait is over. A Ctrl-Z's handler is then slow to let its stop act, as a
// handler that another thread's stop and a continue overtake, on purpose rather than by chance.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef int Sigaction(int, const struct sigaction*, struct sigaction*);

int sigaction(int number, const struct sigaction* action, struct sigaction* previous) {
    static Sigaction* real;
    static int claimed;
    if (!real) real = (Sigaction*)dlsym(RTLD_NEXT, "sigaction");
    const char* armed = getenv("QUARVEL_SLOW_DEFAULT_STOP");
    if (number == SIGTSTP && action && action->sa_handler == SIG_DFL && armed &&
        access(armed, F_OK) == 0 && !__atomic_exchange_n(&claimed, 1, __ATOMIC_SEQ_CST)) {
        struct timespec wait = {0, 300000000};
        while (nanosleep(&wait, &wait) != 0) {
        }
        unlink(armed);
    }
    return real(number, action, previous);
}
