// Preloaded into the console driver: the first time poll tells of keys on a terminal once the file
// named by QUARVEL_DISCARD_AFTER_POLL exists, the terminal discards them before poll returns, and
// the file is removed. The keys the console was told about are gone when it reads, as after a
// Ctrl-C that came between its look and its read, on purpose rather than by chance.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

int poll(struct pollfd* fds, nfds_t count, int timeout) {
    static int (*real)(struct pollfd*, nfds_t, int);
    if (!real) real = (int (*)(struct pollfd*, nfds_t, int))dlsym(RTLD_NEXT, "poll");
    const int ready = real(fds, count, timeout);
    const char* armed = getenv("QUARVEL_DISCARD_AFTER_POLL");
    if (ready <= 0 || !armed || access(armed, F_OK) != 0) return ready;
    for (nfds_t i = 0; i < count; ++i) {
        if ((fds[i].revents & POLLIN) && isatty(fds[i].fd)) {
            tcflush(fds[i].fd, TCIFLUSH);
            unlink(armed);
            break;
        }
    }
    return ready;
}
