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
#include <ctime>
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

// The signals whose handlers switch the hold.
constexpr int kHoldSignals[] = {SIGTSTP, SIGCONT, SIGQUIT};
// Blocked while the hold is switched, in each handler and on a thread that switches it itself:
// the hold's signals, so that a switch is never interrupted by another on its own thread; and the
// system's stops for terminal input and output, so that a switch is never stopped half-way when
// the shell takes the terminal meanwhile (the system would stop it again at each continue). A
// switch under way therefore always finishes, soon, and a handler that waits for one never waits
// on itself.
constexpr int kSwitchSignals[] = {SIGTSTP, SIGCONT, SIGQUIT, SIGTTIN, SIGTTOU};

enum Hold : int {
    kFree,    // not taken: before the console takes the terminal, and once it gave it back
    kHeld,    // the console's settings
    kLent,    // the settings found, while the program is stopped or in the background
    kBusy,    // a thread or a handler switches between them, in a few async-signal-safe steps
    kTaking,  // the console takes the terminal for the first time, through readline: no handler
              // waits for that (its thread may hold what readline needs); a Ctrl-Z or Ctrl-\ that
              // comes meanwhile is left to the console, which acts on it once done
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
// left. The settings and the marks are written by the console while the hold is kTaking, and read
// after the hold was seen kHeld or kLent.
Terminal gTerminal;
std::atomic<bool> gRecordOpen{false};
std::atomic<int> gHandlersInside{0};
std::atomic<int> gHold{kFree};
std::atomic<unsigned> gTakes{0};
// Handlers of Ctrl-Z and Ctrl-\ from before they give the terminal back until the stop is over
// (or the program has ended): nobody takes the terminal meanwhile, so that the program stops or
// ends with the terminal as found.
std::atomic<int> gGivingBack{0};
// Ctrl-Z and Ctrl-\ left to the console while it takes the terminal for the first time.
std::atomic<int> gStopsLeft{0};
std::atomic<int> gQuitsLeft{0};
// A termination signal has come: no stop of the hold's keeps the program from ending.
std::atomic<bool> gEnding{false};
// The termination signals: written before the handlers are installed, and kept when the record
// is cleared, for a handler that found it closed.
sigset_t gEndingSignals;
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

sigset_t SwitchSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kSwitchSignals) sigaddset(&set, signal);
    return set;
}

sigset_t Only(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    return set;
}

// The calling thread switches the hold itself, as a handler does.
class SwitchSignalsBlocked {
public:
    SwitchSignalsBlocked() {
        const sigset_t blocked = SwitchSignalSet();
        pthread_sigmask(SIG_BLOCK, &blocked, &fPrevious);
    }
    ~SwitchSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &fPrevious, nullptr); }
    SwitchSignalsBlocked(const SwitchSignalsBlocked&) = delete;
    SwitchSignalsBlocked& operator=(const SwitchSignalsBlocked&) = delete;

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

// False, the terminal's settings left as they were, when the program is out of the terminal's
// foreground by the time they are changed: stopped half-way by a stop not its own (SIGSTOP) while
// the shell took the terminal, which is the shell's then.
bool PutPrepared() {
    termios before{};
    const bool known = tcgetattr(gTerminal.input, &before) == 0;
    tcsetattr(gTerminal.input, TCSANOW, &gTerminal.prepared);
    if (!MayChangeTerminal()) {
        if (known) tcsetattr(gTerminal.input, TCSANOW, &before);
        return false;
    }
    if (gTerminal.pasteMarks) WriteMark(kPasteMarksOn);
    return true;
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
// anew: the shell may have written over it. Not while a Ctrl-Z or Ctrl-\ gives it back: a Ctrl-Z
// takes it again itself once continued. The take is counted before the settings change, so that a
// key typed once they have is read after the console knows of the take.
void TakeAgain() {
    if (!MayChangeTerminal() || !Switch(kLent)) return;
    if (gGivingBack.load() != 0) {
        gHold = kLent;
        return;
    }
    gTakes.fetch_add(1);
    gHold = PutPrepared() ? kHeld : kLent;
}

// Gives the terminal back as found for a stop or an end, once a switch under way has finished.
// The caller counted itself in gGivingBack first: a first take the hold is found in then is one
// that the console abandons at once.
void GiveBackForAStop(bool stop) {
    for (;;) {
        if (Switch(kHeld)) {
            if (MayChangeTerminal()) {
                PutFound();
                // The line is shown anew from the start of a line: below the shell's lines after
                // fg, or over itself when the stop never came.
                if (stop && !gTerminal.pasteMarks) WriteMark("\r");
            }
            gHold = kLent;
            return;
        }
        if (gHold.load() != kTaking) return;
        sched_yield();
    }
}

bool Install(int signal, void (*handler)(int), struct sigaction* previous) {
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_mask = SwitchSignalSet();
    action.sa_flags = SA_RESTART;
    return sigaction(signal, nullptr, previous) == 0 && previous->sa_handler != SIG_IGN &&
           sigaction(signal, &action, nullptr) == 0;
}

// A termination signal came, or is on its way to the thread that takes it.
bool EndingCame() {
    if (gEnding.load()) return true;
    sigset_t pending;
    sigset_t ending;
    return sigpending(&pending) == 0 && sigandset(&ending, &pending, &gEndingSignals) == 0 &&
           !sigisemptyset(&ending);
}

// The signal raised on this thread, where it is blocked, taken back.
void Discard(int signal) {
    const sigset_t only = Only(signal);
    const timespec now{0, 0};
    sigtimedwait(&only, nullptr, &now);
}

// The signal's default action, from now on.
void SetDefault(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signal, &byDefault, nullptr);
}

void OnStop(int);

// Lets the Ctrl-Z that this thread raised act as it does by default: the process stops (in a
// process group that no shell controls the system drops the stop). Not when a continue has
// discarded the signal since, as it discards every stop signal not yet taken, nor once a
// termination signal has come, whose end a stop would hold up until the next continue. Once
// continued, SIGTSTP is blocked again on this thread before its handler is taken up again: a
// Ctrl-Z that comes meanwhile waits for the handler under way to end, never running inside it.
void StopAsByDefault(bool handlerAgain) {
    if (EndingCame()) {
        Discard(SIGTSTP);
        return;
    }
    SetDefault(SIGTSTP);
    const sigset_t stop = Only(SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    if (handlerAgain) {
        struct sigaction unused {};
        Install(SIGTSTP, OnStop, &unused);
    }
}

// Ctrl-Z, with SIGTSTP raised and blocked on this thread, counted in gGivingBack: the shell gets
// the terminal as the program found it while the program is stopped, the console gets it again
// once it is continued (or was never stopped, the system having dropped the stop).
void StopLendingTheTerminal() {
    GiveBackForAStop(true);
    StopAsByDefault(true);
    gGivingBack.fetch_sub(1);
    TakeAgain();
    WakeConsole();
}

// Ctrl-\: the end the signal gives by default, with its status and the core file where the
// system writes one.
void EndAsByDefault(int signal) {
    SetDefault(signal);
    raise(signal);
    const sigset_t only = Only(signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

// While the console takes the terminal for the first time, a Ctrl-Z or Ctrl-\ is left to it: true
// when left so, false when the handler acts itself.
bool LeaveToTheConsole(std::atomic<int>& left) {
    if (gHold.load() != kTaking) return false;
    left.fetch_add(1);
    if (gHold.load() == kTaking) return true;
    // Done meanwhile: taken back, unless the console saw it already.
    int count = left.load();
    while (count > 0 && !left.compare_exchange_weak(count, count - 1)) {
    }
    return count == 0;
}

// Ctrl-Z. The stop is raised again at once, pending on this thread (the handler blocks it) until
// the terminal is given back: a continue that comes meanwhile discards it, as the system does with
// a stop signal not yet taken, so that no stop comes after the continue that should end it.
void OnStop(int) {
    const int savedErrno = errno;
    raise(SIGTSTP);
    RecordUse use;
    if (!use) {
        StopAsByDefault(false);
    } else {
        gGivingBack.fetch_add(1);
        if (LeaveToTheConsole(gStopsLeft)) {
            gGivingBack.fetch_sub(1);
            Discard(SIGTSTP);
        } else {
            StopLendingTheTerminal();
        }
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

// Ctrl-\: the terminal as found, then the end the signal gives by default. Counted as giving the
// terminal back for good: nobody takes it again before the end.
void OnQuit(int) {
    {
        RecordUse use;
        if (use) {
            gGivingBack.fetch_add(1);
            if (LeaveToTheConsole(gQuitsLeft)) {
                gGivingBack.fetch_sub(1);
                return;
            }
            GiveBackForAStop(false);
        }
    }
    EndAsByDefault(SIGQUIT);
}

constexpr void (*kHandlers[])(int) = {OnStop, OnContinue, OnQuit};
static_assert(std::size(kHandlers) == std::size(kHoldSignals));

// From the console, once its first take is done (the hold's signals blocked): what a Ctrl-\ or
// Ctrl-Z that came meanwhile asked for. Several count as one, as a signal that comes again before
// it is taken does.
void ActOnSignalsLeft() {
    if (gQuitsLeft.exchange(0) > 0) {
        gGivingBack.fetch_add(1);
        GiveBackForAStop(false);
        EndAsByDefault(SIGQUIT);
    }
    if (gStopsLeft.exchange(0) > 0) {
        gGivingBack.fetch_add(1);
        raise(SIGTSTP);
        StopLendingTheTerminal();
    }
}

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

// What readline writes to the terminal when it prepares it (bracketed paste on), kept to be written
// once the settings are known to be the console's.
class CapturedOutput {
public:
    CapturedOutput() : fStream(open_memstream(&fText, &fSize)), fShown(rl_outstream) {
        if (fStream) rl_outstream = fStream;
    }
    ~CapturedOutput() {
        End();
        std::free(fText);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string_view Text() {
        End();
        return fText ? std::string_view(fText, fSize) : std::string_view();
    }

private:
    void End() {
        rl_outstream = fShown;
        if (fStream && std::fclose(fStream) != 0) fSize = 0;
        fStream = nullptr;
    }

    char* fText = nullptr;
    size_t fSize = 0;
    FILE* fStream;
    FILE* fShown;
};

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

// The first take, from kTaking: readline's preparation, made while no Ctrl-Z or Ctrl-\ gives the
// terminal back (after one, the console takes the terminal the next time it looks). What readline
// writes is written without ever waiting on output nobody takes. False when nothing was taken.
bool TakeFirst() {
    termios found{};
    // Closed meanwhile by a program that ends from elsewhere: nothing is taken any more.
    if (gGivingBack.load() != 0 || !gRecordOpen || tcgetattr(gTerminal.input, &found) != 0) {
        return false;
    }
    gTerminal.found = found;
    gTerminal.pasteMarks = VariableIsOn("enable-bracketed-paste");
    gTakes.fetch_add(1);
    CapturedOutput written;
    rl_prep_terminal(VariableIsOn("input-meta"));
    if (tcgetattr(gTerminal.input, &gTerminal.prepared) != 0) gTerminal.prepared = found;
    if (!MayChangeTerminal()) {
        // Stopped from outside meanwhile, and the shell has the terminal.
        tcsetattr(gTerminal.input, TCSANOW, &found);
        gHold = kLent;
        return true;
    }
    WriteMark(written.Text());
    gHold = kHeld;
    return true;
}

// Gives the terminal back when it is held and leaves the hold free; the hold as it was.
int LetGo() {
    SwitchSignalsBlocked blocked;
    for (;;) {
        if (Switch(kHeld)) {
            if (MayChangeTerminal()) PutFound();
            gHold = kFree;
            return kHeld;
        }
        int hold = gHold.load();
        if (hold == kBusy || hold == kTaking) {
            sched_yield();
        } else if (gHold.compare_exchange_weak(hold, kFree)) {
            return hold;
        }
    }
}

// A program that ends without stopping the console (exit from elsewhere) still gives the terminal
// back; readline, perhaps still in the middle of a line on the console thread, is left alone.
void GiveBackAtExit() {
    if (gRecordOpen.exchange(false)) LetGo();
}

}  // namespace

void OpenTerminal(FILE* input, FILE* output, int wake, const sigset_t& ending) {
    const int fd = fileno(input);
    if (gRecordOpen || fd < 0 || !isatty(fd)) return;
    gTerminal.input = fd;
    gTerminal.keys = OpenAnew(fd, O_RDONLY);
    gTerminal.output = MarksOutput(fileno(output));
    gTerminal.wake = wake;
    gEndingSignals = ending;
    gHold = kFree;
    gGivingBack = 0;
    gStopsLeft = 0;
    gQuitsLeft = 0;
    gEnding = false;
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
    SwitchSignalsBlocked blocked;
    // Lent to the shell, and brought back to the foreground without a continue: fg after bg.
    if (hold == kLent) {
        TakeAgain();
        return true;
    }
    int found = kFree;
    if (!gHold.compare_exchange_strong(found, kTaking)) return found != kFree;
    const bool taken = TakeFirst();
    if (!taken) gHold = kFree;
    ActOnSignalsLeft();
    return taken;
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

void NoteTermination() { gEnding.store(true); }

void GiveBackTerminal() {
    if (!gRecordOpen) return;
    const int hold = LetGo();
    if (hold != kFree && MayChangeTerminal()) ForgetReadlinePreparation();
    {
        SwitchSignalsBlocked blocked;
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
