#include "cli/TerminalHold.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <readline/readline.h>
#include <sched.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "cli/OutputGuard.h"

namespace cli {
namespace {

// What readline writes to switch bracketed paste on and off. Its carriage return leaves the cursor
// where the next output begins a line.
constexpr std::string_view kPasteMarksOn = "\x1b[?2004h";
constexpr std::string_view kPasteMarksOff = "\x1b[?2004l\r";

// How long switching bracketed paste waits for room on a terminal that is slow to take the
// output before it: output nobody takes (a terminal stopped with Ctrl-S) never holds the program
// longer. The switch is dropped then, at once once such output has been found.
constexpr int kMarkWaitMs = 1000;
constexpr int kMarkPollMs = 20;

// The signals whose handlers switch the hold. Each handler runs with all three blocked, and so do
// the threads while they switch it themselves: a switch is never interrupted by another on its
// own thread, so a handler that waits for a switch under way never waits on itself.
constexpr int kHoldSignals[] = {SIGTSTP, SIGCONT, SIGQUIT};

enum Hold : int {
    kFree,  // not taken: before the console takes the terminal, and once it gave it back
    kHeld,  // the console's settings
    kLent,  // the settings found, while the program is stopped or in the background
    kBusy,  // a thread or a handler switches between them
};

struct Terminal {
    int input = -1;
    int keys = -1;    // the terminal opened anew, so that a read never waits; -1: none could be had
    int output = -1;  // where readline shows the line; a terminal opened anew, without blocking
    int wake = -1;    // the console's wake pipe
    termios found{};
    termios prepared{};
    bool pasteMarks = false;
    struct sigaction previous[std::size(kHoldSignals)]{};
    bool taken[std::size(kHoldSignals)]{};
};

// The handlers read the record only while it is open, inside a RecordUse. Its descriptors are
// written before it opens, and it is cleared only once it is closed and every handler inside has
// left. The settings and the marks are written by the thread that switched the hold from kFree to
// kBusy, and read after the hold was seen kHeld or kLent.
Terminal gTerminal;
std::atomic<bool> gRecordOpen{false};
std::atomic<int> gHandlersInside{0};
std::atomic<int> gHold{kFree};
std::atomic<unsigned> gTakes{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// A handler's use of the record: while one lasts, the record stays as it is. False when the
// console has given the terminal back; such a use leaves at once, so that handlers that keep
// coming (a stream of continues) never keep the console from clearing the record.
class RecordUse {
public:
    RecordUse() : fOpen((gHandlersInside.fetch_add(1), gRecordOpen.load())) {
        if (!fOpen) gHandlersInside.fetch_sub(1);
    }
    ~RecordUse() {
        if (fOpen) gHandlersInside.fetch_sub(1);
    }
    RecordUse(const RecordUse&) = delete;
    RecordUse& operator=(const RecordUse&) = delete;
    explicit operator bool() const { return fOpen; }

private:
    const bool fOpen;
};

sigset_t HoldSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kHoldSignals) sigaddset(&set, signal);
    return set;
}

// The hold's handlers wait on the calling thread while it switches the hold.
class HoldSignalsBlocked {
public:
    HoldSignalsBlocked() {
        const sigset_t hold = HoldSignalSet();
        pthread_sigmask(SIG_BLOCK, &hold, &fPrevious);
    }
    ~HoldSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &fPrevious, nullptr); }
    HoldSignalsBlocked(const HoldSignalsBlocked&) = delete;
    HoldSignalsBlocked& operator=(const HoldSignalsBlocked&) = delete;

private:
    sigset_t fPrevious;
};

// Switches the hold from `from` to kBusy, once another thread's switch under way has finished.
// False when the hold is something else. Async-signal-safe.
bool Switch(int from) {
    for (;;) {
        int hold = gHold.load();
        if (hold == kBusy) {
            sched_yield();
            continue;
        }
        if (hold != from) return false;
        if (gHold.compare_exchange_weak(hold, kBusy)) return true;
    }
}

// A process outside the terminal's foreground would be stopped for changing it; a terminal that
// is not the process's own never stops it.
bool MayChangeTerminal() {
    const pid_t owner = tcgetpgrp(gTerminal.input);
    return owner < 0 || owner == getpgrp();
}

// Async-signal-safe, as everything the handlers below call.
void WriteMark(std::string_view mark) {
    const int wait = OutputFoundStuck() ? 0 : kMarkWaitMs;
    for (int waited = 0; !mark.empty() && waited <= wait; waited += kMarkPollMs) {
        pollfd room{gTerminal.output, POLLOUT, 0};
        if (poll(&room, 1, wait == 0 ? 0 : kMarkPollMs) <= 0) continue;
        const ssize_t written = write(gTerminal.output, mark.data(), mark.size());
        if (written > 0) {
            mark.remove_prefix(static_cast<size_t>(written));
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            return;  // the terminal is gone
        }
    }
}

void PutFound() {
    tcsetattr(gTerminal.input, TCSANOW, &gTerminal.found);
    if (gTerminal.pasteMarks) WriteMark(kPasteMarksOff);
}

void PutPrepared() {
    tcsetattr(gTerminal.input, TCSANOW, &gTerminal.prepared);
    if (gTerminal.pasteMarks) WriteMark(kPasteMarksOn);
}

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The console looks again at once: whether it is in the foreground, and what to show.
void WakeConsole() {
    if (gTerminal.wake < 0) return;
    const char byte = 0;
    // A full pipe wakes the console already.
    [[maybe_unused]] const ssize_t written = write(gTerminal.wake, &byte, 1);
}

// In the foreground again, the console takes the terminal again and shows the line being edited
// anew: the shell may have written over it. The take is counted before the settings change, so
// that a key typed once they have is read after the console knows of the take.
void TakeAgain() {
    if (MayChangeTerminal() && Switch(kLent)) {
        gTakes.fetch_add(1);
        PutPrepared();
        gHold = kHeld;
    }
}

bool Install(int signal, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = HoldSignalSet();
    action.sa_flags = SA_RESTART;
    return sigaction(signal, nullptr, previous) == 0 && previous->sa_handler != SIG_IGN &&
           sigaction(signal, &action, nullptr) == 0;
}

// Lets the signal act as it does by default, at once: blocked while its handler runs, it is
// taken once unblocked.
void ActByDefault(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signal, &byDefault, nullptr);
    raise(signal);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void OnStop(int);

// Ctrl-Z: the shell gets the terminal as the program found it while the program is stopped.
void OnStop(int) {
    const int savedErrno = errno;
    RecordUse use;
    if (use && Switch(kHeld)) {
        if (MayChangeTerminal()) {
            PutFound();
            // The line is shown anew from the start of a line: below the shell's lines after fg,
            // or over itself when the stop never came.
            if (!gTerminal.pasteMarks) WriteMark("\r");
        }
        gHold = kLent;
    }
    ActByDefault(SIGTSTP);
    // Continued; or never stopped, in a process group that no shell controls (the system drops
    // the stop then).
    if (use) {
        struct sigaction unused {};
        Install(SIGTSTP, OnStop, &unused);
        TakeAgain();
        WakeConsole();
    }
    errno = savedErrno;
}

// Continued, by fg or bg: in the foreground the console takes the terminal again, and looks
// whether it is to take it for the first time or to stop again for input. Also after a stop that
// was not the console's own (SIGSTOP), when the shell put its own settings back meanwhile.
void OnContinue(int) {
    const int savedErrno = errno;
    RecordUse use;
    if (use) {
        termios now{};
        if (gHold.load() == kHeld && MayChangeTerminal() && tcgetattr(gTerminal.input, &now) == 0 &&
            !SameSettings(now, gTerminal.prepared) && Switch(kHeld)) {
            gHold = kLent;  // the settings found are the terminal's again
        }
        TakeAgain();
        WakeConsole();
    }
    errno = savedErrno;
}

// Ctrl-\: the terminal as found, then the end the signal gives by default, with its status and
// the core file where the system writes one.
void OnQuit(int) {
    {
        RecordUse use;
        if (use && Switch(kHeld)) {
            if (MayChangeTerminal()) PutFound();
            gHold = kLent;
        }
    }
    ActByDefault(SIGQUIT);
}

constexpr void (*kHandlers[])(int) = {OnStop, OnContinue, OnQuit};
static_assert(std::size(kHandlers) == std::size(kHoldSignals));

bool VariableIsOn(const char* name) {
    const char* value = rl_variable_value(name);
    return value && std::strcmp(value, "on") == 0;
}

// The terminal behind `fd` opened anew, without blocking, so that neither a read nor a write on
// it ever waits; -1 when it cannot be (a terminal the user may not open by its name).
int OpenAnew(int fd, int mode) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return open(path, mode | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// A terminal is opened anew, so that a write never waits; anything else (a pipe, a file opened
// to append) is written through a copy of its descriptor, after a wait for room.
int MarksOutput(int fd) {
    if (isatty(fd)) {
        const int reopened = OpenAnew(fd, O_WRONLY);
        if (reopened >= 0) return reopened;
    }
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void KeepPrepared(int) {}
void KeepPrepared() {}

// Readline's preparation of the terminal, what it writes there (bracketed paste on) written
// without ever waiting on output nobody takes.
void PrepareWithReadline() {
    char* written = nullptr;
    size_t size = 0;
    FILE* capture = open_memstream(&written, &size);
    FILE* shown = rl_outstream;
    if (capture) rl_outstream = capture;
    rl_prep_terminal(VariableIsOn("input-meta"));
    rl_outstream = shown;
    if (capture && std::fclose(capture) == 0) WriteMark({written, size});
    std::free(written);
}

// Readline clears its own note of the preparation, so that a later console prepares the terminal
// anew; what it would write goes nowhere, the console writes its own.
void ForgetReadlinePreparation() {
    FILE* nowhere = std::fopen("/dev/null", "w");
    if (!nowhere) return;
    FILE* shown = rl_outstream;
    rl_outstream = nowhere;
    rl_deprep_terminal();
    rl_outstream = shown;
    std::fclose(nowhere);
}

// Gives the terminal back when it is held and leaves the hold free; the hold as it was.
int LetGo() {
    HoldSignalsBlocked blocked;
    for (;;) {
        if (Switch(kHeld)) {
            if (MayChangeTerminal()) PutFound();
            gHold = kFree;
            return kHeld;
        }
        int hold = gHold.load();
        if (hold != kBusy && gHold.compare_exchange_weak(hold, kFree)) return hold;
    }
}

// A program that ends without stopping the console (exit from elsewhere) still gives the terminal
// back; readline, perhaps still in the middle of a line on the console thread, is left alone.
void GiveBackAtExit() {
    if (gRecordOpen.exchange(false)) LetGo();
}

}  // namespace

void OpenTerminal(FILE* input, FILE* output, int wake) {
    const int fd = fileno(input);
    if (gRecordOpen || fd < 0 || !isatty(fd)) return;
    gTerminal.input = fd;
    gTerminal.keys = OpenAnew(fd, O_RDONLY);
    gTerminal.output = MarksOutput(fileno(output));
    gTerminal.wake = wake;
    gHold = kFree;
    // Readline's own preparation around each line would undo the console's hold.
    rl_prep_term_function = KeepPrepared;
    rl_deprep_term_function = KeepPrepared;
    gRecordOpen = true;
    for (size_t i = 0; i < std::size(kHoldSignals); ++i) {
        gTerminal.taken[i] = Install(kHoldSignals[i], kHandlers[i], &gTerminal.previous[i]);
    }
    static const bool atExit = std::atexit(GiveBackAtExit) == 0;
    (void)atExit;
}

bool HoldTerminal() {
    if (!gRecordOpen) return false;
    const int hold = gHold.load();
    if (hold == kHeld) return true;
    if (!MayChangeTerminal()) return hold != kFree;
    HoldSignalsBlocked blocked;
    // Lent to the shell, and brought back to the foreground without a continue: fg after bg.
    if (hold == kLent) {
        TakeAgain();
        return true;
    }
    termios found{};
    if (!Switch(kFree)) return gHold.load() != kFree;
    // Closed meanwhile by a program that ends from elsewhere: nothing is taken any more.
    if (!gRecordOpen || tcgetattr(gTerminal.input, &found) != 0) {
        gHold = kFree;
        return false;
    }
    gTerminal.found = found;
    gTerminal.pasteMarks = VariableIsOn("enable-bracketed-paste");
    gTakes.fetch_add(1);
    PrepareWithReadline();
    if (tcgetattr(gTerminal.input, &gTerminal.prepared) != 0) gTerminal.prepared = found;
    gHold = kHeld;
    return true;
}

bool InTerminalForeground() { return !gRecordOpen || MayChangeTerminal(); }

ssize_t ReadTerminalKeys(char* keys, size_t size) {
    if (gTerminal.keys >= 0) return read(gTerminal.keys, keys, size);
    // No descriptor of its own: the input itself switched to not waiting for as long as the read.
    const int fd = gTerminal.input >= 0 ? gTerminal.input : STDIN_FILENO;
    const int flags = fcntl(fd, F_GETFL);
    const bool switched =
        flags >= 0 && !(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
    const ssize_t count = read(fd, keys, size);
    const int readErrno = errno;
    if (switched) fcntl(fd, F_SETFL, flags);
    errno = readErrno;
    return count;
}

int TerminalKeysDescriptor() {
    if (gTerminal.keys >= 0) return gTerminal.keys;
    return gTerminal.input >= 0 ? gTerminal.input : STDIN_FILENO;
}

unsigned TerminalTakes() { return gTakes.load(); }

void GiveBackTerminal() {
    if (!gRecordOpen) return;
    const int hold = LetGo();
    if (hold != kFree && MayChangeTerminal()) ForgetReadlinePreparation();
    {
        HoldSignalsBlocked blocked;
        gRecordOpen = false;
        while (gHandlersInside.load() != 0) std::this_thread::yield();
        for (size_t i = 0; i < std::size(kHoldSignals); ++i) {
            if (gTerminal.taken[i]) sigaction(kHoldSignals[i], &gTerminal.previous[i], nullptr);
        }
    }
    if (gTerminal.keys >= 0) close(gTerminal.keys);
    if (gTerminal.output >= 0) close(gTerminal.output);
    gTerminal = {};
    rl_prep_term_function = rl_prep_terminal;
    rl_deprep_term_function = rl_deprep_terminal;
}

}  // namespace cli
