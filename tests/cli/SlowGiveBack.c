// Preloaded into the console driver: the first time the terminal's settings are changed once the
// file named by QUARVEL_SLOW_GIVE_BACK exists, the file is removed and the change waits until the
// file named by QUARVEL_SLOW_GIVE_BACK_GO exists (10 s at most), which it removes. A Ctrl-Z that
// gives the terminal back is then held half-way, its stop not yet acted on, while the test sends
// a continue, on purpose rather than by chance.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

int tcsetattr(int fd, int action, const struct termios* settings) {
    static int (*real)(int, int, const struct termios*);
    if (!real) real = (int (*)(int, int, const struct termios*))dlsym(RTLD_NEXT, "tcsetattr");
    const char* armed = getenv("QUARVEL_SLOW_GIVE_BACK");
    const char* go = getenv("QUARVEL_SLOW_GIVE_BACK_GO");
    if (armed && go && unlink(armed) == 0) {
        for (int waited = 0; waited < 10000 && access(go, F_OK) != 0; ++waited) {
            struct timespec wait = {0, 1000000};
            nanosleep(&wait, NULL);
        }
        unlink(go);
    }
    return real(fd, action, settings);
}
