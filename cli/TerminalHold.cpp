#include "cli/TerminalHold.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <readline/readline.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "cli/OutputGuard.h"
#include "common/FileUtil.h"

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

// How often the hold's thread looks whether the program has left the terminal's foreground or
// come back to it: fg sends no continue to a job that already runs in the background.
constexpr int kLookMs = 100;
// How long the console's end waits for the hold's thread to give the terminal back: a switch
// takes a second at the most (the wait for room for a bracketed-paste mark).
constexpr auto kGiveBackWait = std::chrono::seconds(5);
// The hold's thread switches the terminal and sleeps: a small stack leaves the address space to
// the program.
constexpr size_t kThreadStack = size_t{256} << 10;

enum Hold : int {
    kFree,  // not taken: before the console's first take, and once it gave the terminal back
    kHeld,  // the console's settings
    kLent,  // someone else's: given back for a stop, or the shell took it back
};

// Room for what readline writes when it prepares the terminal and undoes it: the bracketed-paste
// and keypad switches, a few dozen bytes.
constexpr size_t kCapturedRoom = 1024;

struct Terminal {
    int input = -1;
    int keys = -1;    // the terminal opened anew, so that a read never waits; -1: none could be had
    int output = -1;  // where readline shows the line; a terminal opened anew, without blocking
    int wake = -1;    // the console's wake pipe
    termios found{};
    termios prepared{};
    bool pasteMarks = false;
    // Where readline writes while the hold's thread has it prepare the terminal: a stream made by
    // the thread that notes the terminal, unbuffered, so that the hold's thread allocates nothing
    // (its first allocation would make it an arena of 64 MiB of address space). Null when it
    // cannot be had: readline's output then goes nowhere.
    FILE* captured = nullptr;
    char capturedText[kCapturedRoom]{};
};

// What the hold's thread shares with the console and the main thread. Every switch of the
// terminal is the hold's thread's, made under the mutex; the others read the hold without it.
struct HoldState {
    std::mutex mutex;
    std::condition_variable givenBack;
    Terminal terminal;         // written under the mutex while the record is closed
    sigset_t endingSignals{};  // the signals that end the program while the console runs
    bool giveBack = false;     // under the mutex: the console's end asks for the terminal back
    bool forgetPreparation = false;  // ... and for readline's note of its preparation

    std::atomic<bool> open{false};   // a terminal is noted and not yet given back
    std::atomic<bool> asked{false};  // the console asked for it: readline is set up
    std::atomic<int> hold{kFree};
    std::atomic<unsigned> takes{0};
    std::atomic<bool> ending{false};  // a termination signal has come

    // Set before the thread starts.
    pthread_t thread{};
    int signals = -1;    // signalfd of the hold's signals: readable while one is pending
    int requests = -1;   // eventfd: the others ask the thread to look now
    bool stopIgnored = false;
    bool quitIgnored = false;
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The hold's state once its thread runs; null before, when it cannot be had, and in a child of
// fork, which has no such thread. Never destroyed: the thread runs until the process ends, past
// exit's destructors.
std::atomic<HoldState*> gState{nullptr};

HoldState* Running() { return gState.load(); }

sigset_t SetOf(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : signals) sigaddset(&set, signal);
    return set;
}

// The signals the hold's thread takes, blocked on every thread.
sigset_t HoldSignalSet() { return SetOf({SIGTSTP, SIGCONT, SIGQUIT}); }

bool Ignored(int signal) {
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Takes a pending signal of the hold's off this thread.
void Take(int signal) {
    const sigset_t only = SetOf({signal});
    const timespec now{0, 0};
    sigtimedwait(&only, nullptr, &now);
}

bool Pending(int signal) {
    sigset_t pending;
    return sigpending(&pending) == 0 && sigismember(&pending, signal) == 1;
}

// The thread looks now rather than at its next look.
void Nudge(const HoldState& state) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(state.requests, &one, sizeof one);
}

// A process outside the terminal's foreground would be stopped for changing it; a terminal that
// is not the process's own never stops it.
bool MayChangeTerminal(const Terminal& terminal) {
    const pid_t owner = tcgetpgrp(terminal.input);
    return owner < 0 || owner == getpgrp();
}

void WriteMark(const Terminal& terminal, std::string_view mark) {
    for (int waited = 0; !mark.empty() && waited <= kMarkWaitMs; waited += kMarkPollMs) {
        const bool stuck = OutputFoundStuck();
        pollfd room{terminal.output, POLLOUT, 0};
        if (poll(&room, 1, stuck ? 0 : kMarkPollMs) <= 0) {
            if (stuck) return;
            continue;
        }
        const ssize_t written = write(terminal.output, mark.data(), mark.size());
        if (written > 0) {
            mark.remove_prefix(static_cast<size_t>(written));
        } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
            return;  // the terminal is gone
        }
    }
}

void PutFound(const Terminal& terminal) {
    tcsetattr(terminal.input, TCSANOW, &terminal.found);
    if (terminal.pasteMarks) WriteMark(terminal, kPasteMarksOff);
}

// False, the terminal's settings left as they were, when the program is out of the terminal's
// foreground by the time they are changed: the shell took the terminal back meanwhile. (The
// change itself succeeds then: this thread blocks the system's stop for it.)
bool PutPrepared(const Terminal& terminal) {
    termios before{};
    const bool known = tcgetattr(terminal.input, &before) == 0;
    tcsetattr(terminal.input, TCSANOW, &terminal.prepared);
    if (!MayChangeTerminal(terminal)) {
        if (known) tcsetattr(terminal.input, TCSANOW, &before);
        return false;
    }
    return true;
}

// The console looks again at once: what it may read, and what to show.
void WakeConsole(const Terminal& terminal) {
    if (terminal.wake < 0) return;
    const char byte = 0;
    // A full pipe wakes the console already.
    [[maybe_unused]] const ssize_t written = write(terminal.wake, &byte, 1);
}

bool VariableIsOn(const char* name) {
    const char* value = rl_variable_value(name);
    return value && std::strcmp(value, "on") == 0;
}

// What readline writes to the terminal while it prepares it (bracketed paste on) or undoes that,
// kept in the terminal's capture stream: written once the settings are known to be the console's,
// or dropped.
class CapturedOutput {
public:
    explicit CapturedOutput(Terminal& terminal) : fTerminal(terminal), fShown(rl_outstream) {
        if (!terminal.captured) return;
        std::rewind(terminal.captured);
        rl_outstream = terminal.captured;
    }
    ~CapturedOutput() { rl_outstream = fShown; }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    std::string_view Text() const {
        if (!fTerminal.captured) return {};
        const long written = std::ftell(fTerminal.captured);
        return {fTerminal.capturedText, written > 0 ? std::min(size_t(written), kCapturedRoom) : 0};
    }

private:
    Terminal& fTerminal;
    FILE* fShown;
};

// Readline clears its own note of the preparation, so that a later console prepares the terminal
// anew; what it would write is dropped, the console writes its own.
void ForgetReadlinePreparation(Terminal& terminal) {
    if (!terminal.captured) return;
    CapturedOutput dropped(terminal);
    rl_deprep_terminal();
}

// The first take, in the foreground: readline's preparation, which the console asked for once
// readline was set up and before it reads a line. What readline writes is written without ever
// waiting on output nobody takes. The take is counted before the settings change, so that a key
// typed once they have is read after the console knows of the take.
void TakeFirst(HoldState& state) {
    Terminal& terminal = state.terminal;
    termios found{};
    if (tcgetattr(terminal.input, &found) != 0) return;
    terminal.found = found;
    terminal.pasteMarks = VariableIsOn("enable-bracketed-paste");
    state.takes.fetch_add(1);
    std::string_view written;
    {
        // Readline's stream is its own again before the console learns of the take and shows its
        // prompt there.
        CapturedOutput captured(terminal);
        rl_prep_terminal(VariableIsOn("input-meta"));
        written = captured.Text();
    }
    if (tcgetattr(terminal.input, &terminal.prepared) != 0) terminal.prepared = found;
    if (!MayChangeTerminal(terminal)) {
        // The shell took the terminal back meanwhile: it has its settings, the console's wait.
        tcsetattr(terminal.input, TCSANOW, &found);
        state.hold = kLent;
    } else {
        WriteMark(terminal, written);
        state.hold = kHeld;
    }
    WakeConsole(terminal);
}

// Back in the foreground, or continued: the shell may have put its own settings back meanwhile
// (bash does at a stop, dash does not) and written over the line, which the console shows anew.
// Counted before the settings change, as the first take.
void TakeAgain(HoldState& state) {
    Terminal& terminal = state.terminal;
    state.takes.fetch_add(1);
    if (PutPrepared(terminal)) {
        if (terminal.pasteMarks) WriteMark(terminal, kPasteMarksOn);
        state.hold = kHeld;
    } else {
        state.hold = kLent;
    }
    WakeConsole(terminal);
}

// Whether a termination signal has come, or is on its way to the console thread, which takes it.
bool EndingCame(const HoldState& state) {
    if (state.ending.load()) return true;
    sigset_t pending;
    sigset_t ending;
    return sigpending(&pending) == 0 && sigandset(&ending, &pending, &state.endingSignals) == 0 &&
           !sigisemptyset(&ending);
}

// Ctrl-Z, still pending: the shell gets the terminal as the program found it, then the stop acts
// as it does by default. A continue that came since discarded it, as the system discards every
// stop not yet taken, and nothing stops then. In a process group that no shell controls the system
// drops the stop. No stop once a termination signal has come, whose end it would hold up until
// the next continue. The thread takes its signals again once continued: a Ctrl-Z that comes then
// waits for the take of the terminal that the continue brings.
void Stop(HoldState& state) {
    if (EndingCame(state)) {
        Take(SIGTSTP);
        return;
    }
    {
        std::lock_guard lock(state.mutex);
        if (state.open && state.hold == kHeld) {
            if (MayChangeTerminal(state.terminal)) {
                PutFound(state.terminal);
                // The line is shown anew from the start of a line when the stop never comes.
                if (!state.terminal.pasteMarks) WriteMark(state.terminal, "\r");
            }
            state.hold = kLent;
        }
    }
    if (EndingCame(state)) {
        Take(SIGTSTP);
        return;
    }
    const sigset_t stop = SetOf({SIGTSTP});
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

// A continue: in the foreground the console takes the terminal again, whatever stopped the
// program (its Ctrl-Z, a stop from outside); in the background the terminal is the shell's until
// the program is back in the foreground.
void Continued(HoldState& state) {
    std::lock_guard lock(state.mutex);
    if (!state.open || state.hold == kFree) return;
    if (MayChangeTerminal(state.terminal)) {
        TakeAgain(state);
    } else {
        state.hold = kLent;
    }
}

// Ctrl-\: the terminal as found, no temporary file of a save under way left behind, then the end
// the signal gives by default, with its status and the core file where the system writes one. The
// mutex stays locked: nobody takes the terminal again.
void Quit(HoldState& state) {
    state.mutex.lock();
    if (state.open && state.hold == kHeld && MayChangeTerminal(state.terminal)) PutFound(state.terminal);
    RemoveTemporariesForAnEnd();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGQUIT, &byDefault, nullptr);
    raise(SIGQUIT);
    const sigset_t quit = SetOf({SIGQUIT});
    pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
}

// The console gives the terminal back as found, at its end.
void ServeGiveBack(HoldState& state) {
    std::lock_guard lock(state.mutex);
    if (!state.giveBack) return;
    const bool foreground = MayChangeTerminal(state.terminal);
    if (state.hold == kHeld && foreground) PutFound(state.terminal);
    if (state.forgetPreparation && state.hold != kFree && foreground) ForgetReadlinePreparation(state.terminal);
    state.hold = kFree;
    state.open = false;
    state.asked = false;
    state.giveBack = false;
    state.givenBack.notify_all();
}

// What the program's place on the terminal asks for: the shell took the terminal back (the program
// is in the background), or the program is in the foreground again (fg, which sends no continue to
// a job that runs), or for the first time.
void Settle(HoldState& state) {
    std::lock_guard lock(state.mutex);
    if (!state.open || !state.asked) return;
    const bool foreground = MayChangeTerminal(state.terminal);
    const int hold = state.hold;
    if (hold == kHeld && !foreground) {
        state.hold = kLent;
    } else if (hold == kLent && foreground) {
        TakeAgain(state);
    } else if (hold == kFree && foreground) {
        TakeFirst(state);
    }
}

void* HoldThread(void* argument) {
    HoldState& state = *static_cast<HoldState*>(argument);
    // The system's stops for terminal input and output never stop a switch half-way when the
    // shell takes the terminal meanwhile: the change succeeds, and the switch looks again.
    const sigset_t terminalStops = SetOf({SIGTTIN, SIGTTOU});
    pthread_sigmask(SIG_BLOCK, &terminalStops, nullptr);
    for (;;) {
        pollfd ready[] = {{state.signals, POLLIN, 0}, {state.requests, POLLIN, 0}};
        const bool watching = state.open && state.asked;
        poll(ready, std::size(ready), watching ? kLookMs : -1);
        uint64_t requests = 0;
        [[maybe_unused]] const ssize_t drained = read(state.requests, &requests, sizeof requests);
        // Several signals at once are taken in the order they came: a continue discards every stop
        // that came before it, so a stop still pending came after it.
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        if (sigismember(&pending, SIGQUIT)) {
            Take(SIGQUIT);
            if (!state.quitIgnored) Quit(state);
        }
        if (sigismember(&pending, SIGCONT)) {
            Take(SIGCONT);
            Continued(state);
        }
        if (sigismember(&pending, SIGTSTP)) {
            if (state.stopIgnored) {
                Take(SIGTSTP);
            } else {
                Stop(state);
            }
        }
        ServeGiveBack(state);
        // The continue that ended a stop takes the terminal at the next turn.
        if (!Pending(SIGCONT)) Settle(state);
    }
    return nullptr;
}

// Readline's own preparation around each line would undo the console's hold.
void KeepPrepared(int) {}
void KeepPrepared() {}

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

// Asks the hold's thread for the terminal as found and waits until it is given back, at most
// kGiveBackWait. True when it was.
bool AskGiveBack(HoldState& state, bool forgetPreparation) {
    std::unique_lock lock(state.mutex);
    if (!state.open) return false;
    state.giveBack = true;
    state.forgetPreparation = forgetPreparation;
    Nudge(state);
    return state.givenBack.wait_for(lock, kGiveBackWait, [&] { return !state.open; });
}

// A program that ends without stopping the console (exit from elsewhere) still gives the terminal
// back; readline, perhaps still in the middle of a line on the console thread, is left alone.
void GiveBackAtExit() {
    HoldState* state = Running();
    if (state && !pthread_equal(pthread_self(), state->thread)) AskGiveBack(*state, false);
}

}  // namespace

void StartTerminalSignals() {
    if (Running()) return;
    auto* state = new (std::nothrow) HoldState;
    if (!state) return;
    const sigset_t hold = HoldSignalSet();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &hold, &previous);
    state->stopIgnored = Ignored(SIGTSTP);
    state->quitIgnored = Ignored(SIGQUIT);
    state->signals = signalfd(-1, &hold, SFD_NONBLOCK | SFD_CLOEXEC);
    state->requests = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    pthread_attr_t attributes;
    bool started = false;
    if (state->signals >= 0 && state->requests >= 0 && pthread_attr_init(&attributes) == 0) {
        pthread_attr_setstacksize(&attributes, kThreadStack);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&state->thread, &attributes, HoldThread, state) == 0;
        pthread_attr_destroy(&attributes);
    }
    if (!started) {
        // The signals act by default, and readline prepares the terminal around each line.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (state->signals >= 0) close(state->signals);
        if (state->requests >= 0) close(state->requests);
        delete state;
        return;
    }
    gState = state;
    static const bool once = std::atexit(GiveBackAtExit) == 0 && pthread_atfork(nullptr, nullptr, [] { gState = nullptr; }) == 0;
    (void)once;
}

void OpenTerminal(FILE* input, FILE* output, int wake, const sigset_t& ending) {
    HoldState* state = Running();
    const int fd = fileno(input);
    if (!state || fd < 0 || !isatty(fd)) return;
    std::lock_guard lock(state->mutex);
    if (state->open) return;
    state->terminal = {};
    state->terminal.input = fd;
    state->terminal.keys = OpenAnew(fd, O_RDONLY);
    state->terminal.output = MarksOutput(fileno(output));
    state->terminal.wake = wake;
    state->terminal.captured = fmemopen(state->terminal.capturedText, kCapturedRoom, "w");
    if (state->terminal.captured) std::setvbuf(state->terminal.captured, nullptr, _IONBF, 0);
    state->endingSignals = ending;
    state->ending = false;
    state->hold = kFree;
    state->asked = false;
    state->giveBack = false;
    rl_prep_term_function = KeepPrepared;
    rl_deprep_term_function = KeepPrepared;
    state->open = true;
}

bool HoldTerminal() {
    HoldState* state = Running();
    if (!state || !state->open) return true;
    const int hold = state->hold;
    const bool foreground = MayChangeTerminal(state->terminal);
    if (hold == kHeld && foreground) return true;
    const bool askedBefore = state->asked.exchange(true);
    // Something for the thread to do now: the first take asked for, the shell took the terminal
    // back, or the program is back in the foreground.
    if (!askedBefore || (hold == kFree ? foreground : (hold == kLent) == foreground)) Nudge(*state);
    return false;
}

bool InTerminalForeground() {
    const HoldState* state = Running();
    return !state || !state->open || MayChangeTerminal(state->terminal);
}

ssize_t ReadTerminalKeys(char* keys, size_t size) {
    const HoldState* state = Running();
    const Terminal* terminal = state && state->open ? &state->terminal : nullptr;
    if (terminal && terminal->keys >= 0) return read(terminal->keys, keys, size);
    // No descriptor of its own: the input itself switched to not waiting for as long as the read.
    const int fd = terminal ? terminal->input : STDIN_FILENO;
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
    const HoldState* state = Running();
    if (!state || !state->open) return STDIN_FILENO;
    return state->terminal.keys >= 0 ? state->terminal.keys : state->terminal.input;
}

unsigned TerminalTakes() {
    const HoldState* state = Running();
    return state ? state->takes.load() : 0;
}

void NoteTermination() {
    if (HoldState* state = gState.load()) state->ending.store(true);
}

void GiveBackTerminal() {
    HoldState* state = Running();
    if (!state || !AskGiveBack(*state, true)) return;
    std::lock_guard lock(state->mutex);
    if (state->terminal.keys >= 0) close(state->terminal.keys);
    if (state->terminal.output >= 0) close(state->terminal.output);
    if (state->terminal.captured) std::fclose(state->terminal.captured);
    state->terminal = {};
    rl_prep_term_function = rl_prep_terminal;
    rl_deprep_term_function = rl_deprep_terminal;
}

}  // namespace cli
