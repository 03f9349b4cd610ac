#include "cli/TerminalHold.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <readline/readline.h>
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

enum Hold : int {
    kFree,  // not taken
    kHeld,  // the console's settings
    kLent,  // the settings found, while the program is stopped or in the background
    kBusy,  // a signal handler switches between the two
};

struct Terminal {
    int input = -1;
    int output = -1;  // where readline shows the line; a terminal opened anew, without blocking
    termios found{};
    termios prepared{};
    bool pasteMarks = false;
    struct sigaction previousStop {};
    struct sigaction previousContinue {};
    bool stopTaken = false;
    bool continueTaken = false;
};

// Written only while no handler of this file is installed; the handlers read it.
Terminal gTerminal;
std::atomic<int> gHold{kFree};
std::atomic<bool> gTakenAgain{false};
static_assert(std::atomic<int>::is_always_lock_free);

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

void OnStop(int);

// In the foreground again, the console takes the terminal again and shows the line being edited
// anew: the shell may have written over it. Async-signal-safe.
void TakeAgain() {
    int lent = kLent;
    if (MayChangeTerminal() && gHold.compare_exchange_strong(lent, kBusy)) {
        PutPrepared();
        gHold = kHeld;
        gTakenAgain = true;
    }
}

bool Install(int signal, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(signal, nullptr, previous) == 0 && previous->sa_handler != SIG_IGN &&
           sigaction(signal, &action, nullptr) == 0;
}

// Ctrl-Z: the shell gets the terminal as the program found it while the program is stopped.
void OnStop(int) {
    const int savedErrno = errno;
    int held = kHeld;
    if (gHold.compare_exchange_strong(held, kBusy)) {
        if (MayChangeTerminal()) {
            PutFound();
            // The line is shown anew from the start of a line: below the shell's lines after fg,
            // or over itself when the stop never came.
            if (!gTerminal.pasteMarks) WriteMark("\r");
        }
        gHold = kLent;
    }
    // Stopped as the signal stops a program by default; blocked while this handler runs, it is
    // taken once unblocked.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &byDefault, nullptr);
    raise(SIGTSTP);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    // Continued; or never stopped, in a process group that no shell controls (the system drops
    // the stop then).
    if (gHold != kFree) {
        struct sigaction unused {};
        Install(SIGTSTP, OnStop, &unused);
    }
    TakeAgain();
    errno = savedErrno;
}

// Continued in the foreground (fg): the console takes the terminal again. Also after a stop that
// was not the console's own (SIGSTOP), when the shell put its own settings back meanwhile.
void OnContinue(int) {
    const int savedErrno = errno;
    termios now{};
    if (MayChangeTerminal() && tcgetattr(gTerminal.input, &now) == 0 &&
        !SameSettings(now, gTerminal.prepared)) {
        int held = kHeld;
        gHold.compare_exchange_strong(held, kLent);  // the settings found are the terminal's again
    }
    TakeAgain();
    errno = savedErrno;
}

bool VariableIsOn(const char* name) {
    const char* value = rl_variable_value(name);
    return value && std::strcmp(value, "on") == 0;
}

// A terminal is opened anew, so that a write never waits; anything else (a pipe, a file opened
// to append) is written through a copy of its descriptor, after a wait for room.
int MarksOutput(int fd) {
    if (isatty(fd)) {
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        const int reopened = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (reopened >= 0) return reopened;
    }
    return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

void KeepPrepared(int) {}
void KeepPrepared() {}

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

// The hold as it was; a handler that is switching finishes first, and never waits on this thread.
int LetGo() {
    int hold = gHold.load();
    while (hold == kBusy || !gHold.compare_exchange_weak(hold, kFree)) {
        if (hold == kBusy) {
            std::this_thread::yield();
            hold = gHold.load();
        }
    }
    return hold;
}

// A program that ends without stopping the console (exit from elsewhere) still gives the terminal
// back; readline, perhaps still in the middle of a line on the console thread, is left alone.
void GiveBackAtExit() {
    if (LetGo() == kHeld && MayChangeTerminal()) PutFound();
}

}  // namespace

void TakeTerminal(FILE* input, FILE* output) {
    const int fd = fileno(input);
    termios found{};
    if (fd < 0 || !isatty(fd) || tcgetattr(fd, &found) != 0) return;
    rl_initialize();  // reads the user's settings: bracketed paste, meta keys
    rl_prep_terminal(VariableIsOn("input-meta"));
    gTerminal.input = fd;
    gTerminal.found = found;
    if (tcgetattr(fd, &gTerminal.prepared) != 0) gTerminal.prepared = found;
    gTerminal.pasteMarks = VariableIsOn("enable-bracketed-paste");
    gTerminal.output = MarksOutput(fileno(output));
    rl_prep_term_function = KeepPrepared;
    rl_deprep_term_function = KeepPrepared;
    gTakenAgain = false;
    gHold = kHeld;
    gTerminal.stopTaken = Install(SIGTSTP, OnStop, &gTerminal.previousStop);
    gTerminal.continueTaken = Install(SIGCONT, OnContinue, &gTerminal.previousContinue);
    static const bool atExit = std::atexit(GiveBackAtExit) == 0;
    (void)atExit;
}

void GiveBackTerminal() {
    if (gTerminal.input < 0) return;
    const int hold = LetGo();
    if (MayChangeTerminal()) {
        ForgetReadlinePreparation();
        if (hold == kHeld) PutFound();
    }
    if (gTerminal.stopTaken) sigaction(SIGTSTP, &gTerminal.previousStop, nullptr);
    if (gTerminal.continueTaken) sigaction(SIGCONT, &gTerminal.previousContinue, nullptr);
    if (gTerminal.output >= 0) close(gTerminal.output);
    gTerminal = {};
    rl_prep_term_function = rl_prep_terminal;
    rl_deprep_term_function = rl_deprep_terminal;
}

bool TerminalTakenAgain() {
    return gTakenAgain.exchange(false);
}

}  // namespace cli
