#include "cli/OutputGuard.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <iterator>

namespace cli {
namespace {

constexpr long kLookEveryNs = 100'000'000;
// Looks in a row without room before a stream counts as taken by nobody: half a second.
constexpr int kLooksWithoutRoom = 5;
// Wakes sent once a stream has /dev/null: the first reaches a thread already waiting in its write,
// the second one that was just about to wait.
constexpr int kWakes = 2;
constexpr int kStandardStreams[] = {STDOUT_FILENO, STDERR_FILENO};
// Nothing else here sends it; its default is to be ignored, so a late wake harms nothing.
constexpr int kWakeSignal = SIGURG;
// The guard reads a folder and sleeps: a small stack leaves the address space to the program.
constexpr size_t kGuardStack = size_t{256} << 10;

sem_t gSignalled;
std::atomic<bool> gReady{false};
std::atomic<unsigned> gConsole{0};  // a new console forgets an earlier signal
std::atomic<bool> gStuck{false};

void OnWake(int) {}

// Ready, failed or closed: no write waits there.
bool HasRoom(int fd) {
    pollfd out{fd, POLLOUT, 0};
    return poll(&out, 1, 0) != 0;
}

void GiveDevNull(int fd) {
    const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0) return;
    dup2(nowhere, fd);
    close(nowhere);
}

// A write waiting on the old stream returns, interrupted; the rest of it goes to /dev/null.
void WakeOtherThreads() {
    struct sigaction action {};
    action.sa_handler = OnWake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart
    sigaction(kWakeSignal, &action, nullptr);
    const pid_t process = getpid();
    const auto self = static_cast<pid_t>(syscall(SYS_gettid));
    DIR* threads = opendir("/proc/self/task");
    if (!threads) return;
    while (const dirent* thread = readdir(threads)) {
        const auto id = static_cast<pid_t>(std::atoi(thread->d_name));
        if (id > 0 && id != self) syscall(SYS_tgkill, process, id, kWakeSignal);
    }
    closedir(threads);
}

void* Guard(void*) {
    for (;;) {
        while (sem_wait(&gSignalled) != 0) {
        }
        const unsigned console = gConsole;
        int withoutRoom[std::size(kStandardStreams)] = {};
        int wakes = 0;
        while (console == gConsole) {
            const timespec look{0, kLookEveryNs};
            nanosleep(&look, nullptr);
            for (size_t i = 0; i < std::size(kStandardStreams); ++i) {
                withoutRoom[i] = HasRoom(kStandardStreams[i]) ? 0 : withoutRoom[i] + 1;
                if (withoutRoom[i] == kLooksWithoutRoom) {
                    gStuck = true;
                    GiveDevNull(kStandardStreams[i]);
                    wakes = kWakes;
                }
            }
            if (wakes > 0) {
                WakeOtherThreads();
                --wakes;
            }
        }
    }
    return nullptr;
}

bool StartGuardThread() {
    if (sem_init(&gSignalled, 0, 0) != 0) return false;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, kGuardStack);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, Guard, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

}  // namespace

void StartOutputGuard() {
    static const bool started = StartGuardThread();
    gReady = started;
    ++gConsole;
    while (started && sem_trywait(&gSignalled) == 0) {
    }
}

void WakeOutputGuard() {
    if (gReady.load(std::memory_order_relaxed)) sem_post(&gSignalled);
}

bool OutputFoundStuck() {
    return gStuck.load(std::memory_order_relaxed);
}

}  // namespace cli
