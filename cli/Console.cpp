#include "cli/Console.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "cli/OutputGuard.h"
#include "cli/TerminalHold.h"
#include "common/FileUtil.h"
#include "common/TerminalText.h"

namespace cli {
namespace {

// The address space the console thread takes: its stack (8 MiB by default) and readline's
// buffers, which glibc gives page by page when the 64 MiB arena of a new thread cannot be had.
constexpr size_t kConsoleRoom = size_t{16} << 20;

// The signals that end the program while the console runs.
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// How long the console waits for input before it looks again whether it is to end.
constexpr int kInputSliceMs = 100;
// Keys that come closer together than this came at once (a paste where the terminal does not
// mark one, held keys): those that came with a refused line go with it. Nobody reads the refusal
// and types again that fast.
constexpr int kBurstGapMs = 250;
// The keys the console takes from the terminal while a command runs, ahead of the lines that use
// them: a paste far larger than any a user makes. Beyond it they wait in the terminal.
constexpr size_t kTypedAheadLimit = size_t{1} << 20;

// Set by the handler of a termination signal; a lock-free atomic is safe to store to there.
std::atomic<bool> gTerminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnTerminationSignal(int) {
    gTerminationRequested.store(true, std::memory_order_relaxed);
    NoteTermination();
    WakeOutputGuard();
}

enum class LineRead {
    kLine,     // a whole line
    kEnd,      // the input has ended
    kRefused,  // a line too long for any command, given up
    kNul,      // a line holding a NUL byte, given up
    kEnding,   // the console is to end: nothing more is read
};

struct ConsoleState {
    std::deque<Command> commands;  // stable addresses: the pending command points in here
    std::unordered_map<std::string, size_t> nameIndex;
    bool builtinsAdded = false;

    std::deque<std::string> lineQueue;  // before the thread starts, then the thread's alone
    std::atomic<const Command*> pendingCommand{nullptr};
    std::vector<std::string> pendingArguments;  // under mutex
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable condition;
    std::thread thread;
    // Written by the main thread when a command has run or the console is to end: a console
    // that takes keys from the terminal meanwhile waits on both.
    int wakeRead = -1;
    int wakeWrite = -1;

    // What the program did with the termination signals before the console took them.
    struct sigaction previousActions[std::size(kTerminationSignals)]{};
    bool installed[std::size(kTerminationSignals)]{};
    sigset_t previousMask{};

    // Where reading standard input stands; the console thread's alone, from Start on.
    struct Input {
        std::string unread;         // bytes read that no line has taken yet
        size_t unreadAt = 0;        // the terminal's next key in `unread`
        bool ended = false;         // the stream has no more bytes
        bool skipping = false;      // the rest of a refused line of a stream is read and dropped
        // On the terminal, what goes with a refused line: the rest of its pasted line, or the keys
        // that came with it in one burst, up to its end.
        enum class Skip { kNone, kPastedLine, kBurst } terminalSkip = Skip::kNone;

        // The terminal's keys on their way to readline.
        LineRead refusal = LineRead::kLine;  // kRefused or kNul: readline is to give up the line
        int failure = 0;            // the terminal's read failed: readline hears it once a paste has ended
        std::string made;           // keys handed before the terminal's next ones: a paste's marks, a line end
        size_t madeAt = 0;
        size_t markMatched = 0;     // bytes of a paste's start mark (or, in a paste, its end mark) just handed
        bool pasteStartGiven = false;  // readline may have begun a bracketed paste
        bool inPaste = false;       // readline takes a bracketed paste, adding it to the line at its end mark
        size_t pasteBytes = 0;      // bytes of that paste handed so far
        bool pasteGoesOn = false;   // a pasted line ended: the rest of the paste is the next line's

        // The console took the terminal again after a stop: the line is shown anew, and a paste
        // under way is over once the keys read before the stop are used up (the system discarded
        // the rest, its end mark with it).
        unsigned takesSeen = 0;
        bool showAgain = false;
        bool pasteCut = false;
        size_t pasteLeft = 0;       // keys of the cut paste still to take
    } input;
};

// Never destroyed: a console thread still blocked in readline when the process exits (a fatal
// assertion, an exit() from a library) must not meet a destroyed joinable std::thread, which
// would turn the exit into an abort.
ConsoleState& State() {
    static ConsoleState* state = new ConsoleState;
    return *state;
}

class CommandEnvironmentImpl final : public CommandEnvironment {
public:
    CommandEnvironmentImpl(const Command& command, bool& exitFlag)
        : fCommand(command), fExitFlag(exitFlag) {}

    void PrintUsage() override {
        std::printf("usage: %s\n", SynopsisOf(fCommand));
        std::fflush(stdout);
    }
    void Exit() override { fExitFlag = true; }

    static const char* SynopsisOf(const Command& command) {
        return command.usage ? command.usage : command.name;
    }

private:
    const Command& fCommand;
    bool& fExitFlag;
};

// A command that cannot get the memory it needs is refused in one line and the program goes on;
// the commands take their large blocks before they change anything, so that such a refusal
// leaves the session and the files as they were.
void RunHandler(const Command& command, const std::vector<std::string>& arguments, CommandEnvironment& env,
                void* context) {
    try {
        command.handler(arguments, env, context);
    } catch (const std::bad_alloc&) {
        std::printf("not enough memory to finish %s\n", command.name);
    }
}

constexpr char kWordBreakCharacters[] = " \t";
constexpr char kQuoteCharacters[] = "\"\\";

void QueueScript(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!ReadFileToBuffer(path, bytes, &reason, kMaxScriptSize)) {
        std::printf("unable to read script %s: %s\n", EscapeForTerminal(path).c_str(), reason.c_str());
        std::fflush(stdout);
        return;
    }
    for (std::string& line : ParseScript(bytes)) State().lineQueue.push_back(std::move(line));
}

sigset_t TerminationSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kTerminationSignals) sigaddset(&set, signal);
    return set;
}

// From here on a termination signal ends the main loop after the command under way (Execute
// returns true) instead of ending the process at once; a signal the program was started to
// ignore (nohup, a background job of a shell without job control) stays ignored.
void TakeTerminationSignals(ConsoleState& state) {
    gTerminationRequested = false;
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        state.installed[i] = sigaction(kTerminationSignals[i], nullptr, &state.previousActions[i]) == 0 &&
                             state.previousActions[i].sa_handler != SIG_IGN &&
                             sigaction(kTerminationSignals[i], &action, nullptr) == 0;
    }
    // Threads started from here on inherit the mask; the console thread unblocks the signals.
    const sigset_t termination = TerminationSignalSet();
    pthread_sigmask(SIG_BLOCK, &termination, &state.previousMask);
}

void GiveBackTerminationSignals(ConsoleState& state) {
    // A signal that came once the console thread had ended is taken by the console's handler
    // first, so that it cannot end the process in the middle of its shut-down.
    pthread_sigmask(SIG_SETMASK, &state.previousMask, nullptr);
    for (size_t i = 0; i < std::size(kTerminationSignals); ++i) {
        if (state.installed[i]) sigaction(kTerminationSignals[i], &state.previousActions[i], nullptr);
        state.installed[i] = false;
    }
}

FILE* ConsoleInput() { return rl_instream ? rl_instream : stdin; }
FILE* ConsoleOutput() { return rl_outstream ? rl_outstream : stdout; }

// The lead bytes of UTF-8 that a terminal shows, with their length and the bounds of the byte
// after them (the Unicode standard's table of well-formed byte sequences, less the C1 controls).
struct Utf8Lead {
    unsigned char first, last;
    size_t length;
    unsigned char low, high;
};
constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xC2, 2, 0xA0, 0xBF},  // U+0080 to U+009F are the C1 controls
    {0xC3, 0xDF, 2, 0x80, 0xBF},
    {0xE0, 0xE0, 3, 0xA0, 0xBF},  // no overlong form
    {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F},  // no surrogate
    {0xEE, 0xEF, 3, 0x80, 0xBF},
    {0xF0, 0xF0, 4, 0x90, 0xBF},  // no overlong form
    {0xF1, 0xF3, 4, 0x80, 0xBF},
    {0xF4, 0xF4, 4, 0x80, 0x8F},  // up to U+10FFFF
};

// The length of the UTF-8 character at the start of `text` when it is one a terminal shows, else
// 0: a byte of no valid sequence (a lone 0x9B is the 8-bit escape sequence introducer), a
// sequence cut short, an overlong form, a surrogate, or a C1 control.
size_t ShownUtf8Length(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text.front());
    for (const Utf8Lead& row : kUtf8Leads) {
        if (lead < row.first || lead > row.last) continue;
        if (text.size() < row.length) return 0;
        for (size_t i = 1; i < row.length; ++i) {
            const auto next = static_cast<unsigned char>(text[i]);
            if (next < (i == 1 ? row.low : 0x80) || next > (i == 1 ? row.high : 0xBF)) return 0;
        }
        return row.length;
    }
    return 0;
}

// Shows text on the console's output as readline shows a line: a control character as ^ and
// its letter, so that bytes from a file given as input by mistake never drive the terminal; a
// byte of no character a terminal shows as \xNN.
void Echo(std::string_view text) {
    std::string shown;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x80) {
            const size_t length = ShownUtf8Length(text.substr(i));
            shown += length ? std::string(text.substr(i, length)) : EscapeForTerminal(text.substr(i, 1));
            i += std::max<size_t>(length, 1);
            continue;
        }
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F) {
            shown += '^';
            shown += static_cast<char>(byte ^ 0x40);
        } else {
            shown += static_cast<char>(byte);
        }
        ++i;
    }
    std::fwrite(shown.data(), 1, shown.size(), ConsoleOutput());
    std::fflush(ConsoleOutput());
}

// The marks around a bracketed paste, which readline asks the terminal for: readline takes what
// comes between them as text, not as keys.
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// How much of `mark` has come once `key` follows `matched` of its bytes. No mark holds its first
// byte twice, so a mismatch can only begin it anew.
size_t MatchMark(std::string_view mark, size_t matched, char key) {
    if (key == mark[matched]) return matched + 1;
    return key == mark.front() ? 1 : 0;
}

// Ends the paste readline is taking, then hands it `after`.
void EndPaste(ConsoleState::Input& in, std::string_view after) {
    in.made = std::string(kPasteEnd) + std::string(after);
    in.madeAt = 0;
    in.inPaste = false;
    in.pasteBytes = 0;
    in.markMatched = 0;
}

// The paste readline takes, or the next line's part of it.
bool Pasting(const ConsoleState::Input& in) {
    return in.inPaste || in.pasteGoesOn || in.pasteStartGiven ||
           in.terminalSkip == ConsoleState::Input::Skip::kPastedLine;
}

// Notes a take of the terminal since the last one seen. Called before keys read from the terminal
// join those not yet taken: keys read after a take are typed keys, even those of a paste.
void NoteTakes(ConsoleState::Input& in) {
    const unsigned takes = TerminalTakes();
    if (takes == in.takesSeen) return;
    in.takesSeen = takes;
    in.showAgain = true;
    if (Pasting(in) || in.pasteCut) {
        in.pasteCut = true;
        in.pasteLeft = in.unread.size() - in.unreadAt;
    }
}

void DrainWake(const ConsoleState& state) {
    char drained[64];
    while (read(state.wakeRead, drained, sizeof drained) > 0) {
    }
}

// Waits until the main thread, a continue or a stop wakes the console, at most `ms`.
void WaitForWake(const ConsoleState& state, int ms) {
    pollfd wake{state.wakeRead, POLLIN, 0};
    if (poll(&wake, state.wakeRead >= 0 ? 1 : 0, ms) > 0) DrainWake(state);
}

// Stopped, or a termination signal came: no further line is read or run.
bool Ending(const ConsoleState& state) { return state.stop || gTerminationRequested.load(std::memory_order_relaxed); }

// Whether the console may read the terminal now: it holds it, in the program's foreground. Else
// the program goes on and the console waits until the terminal is taken (a program started in the
// background, or sent there, takes it once brought back with fg), looking again each tenth of a
// second. The system would stop a background program that reads its terminal; a stopped program
// acts on no termination signal, and the shell continues a stopped job for kill %1 and
// kill -HUP %1 but not for kill -INT %1.
bool TerminalReadable(ConsoleState& state) {
    if (HoldTerminal()) return true;
    WaitForWake(state, kInputSliceMs);
    return false;
}

// A NUL would end a word where the system reads it, a file name above all: "save-image
// nd/sess\0.junk" would save to nd/sess, a file the line never named.
bool HoldsNul(std::string_view line) { return line.find('\0') != std::string_view::npos; }

// A line of input that is no terminal (a pipe, a FIFO, a file, a device), which readline would
// take key by key, showing the whole line again for each: bytes are read in blocks as they come,
// at most a line's worth and a block kept, and the console's end is noticed between two blocks
// and while it waits. A line ends at a newline or a carriage return, as readline's does.
LineRead ReadStreamLine(ConsoleState& state, std::string& line) {
    ConsoleState::Input& in = state.input;
    const int fd = fileno(ConsoleInput());
    Echo("> ");
    for (;;) {
        if (Ending(state)) return LineRead::kEnding;
        const size_t end = in.unread.find_first_of("\r\n");
        if (in.skipping) {
            in.unread.erase(0, end == std::string::npos ? std::string::npos : end + 1);
            in.skipping = end == std::string::npos;
            if (!in.skipping) continue;
        } else if (std::min(end, in.unread.size()) > kMaxLineLength) {
            in.unread.erase(0, end == std::string::npos ? std::string::npos : end + 1);
            in.skipping = end == std::string::npos;
            Echo("\n");
            return LineRead::kRefused;
        } else if (end != std::string::npos) {
            line.assign(in.unread, 0, end);
            in.unread.erase(0, end + 1);
            Echo(line + "\n");
            return LineRead::kLine;
        }
        if (in.ended) {
            if (in.unread.empty()) return LineRead::kEnd;
            // As readline does: an unfinished last line still counts as a line.
            line = std::exchange(in.unread, {});
            Echo(line + "\n");
            return LineRead::kLine;
        }
        pollfd input{fd, POLLIN, 0};
        const int ready = poll(&input, 1, kInputSliceMs);
        if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
        char block[4096];
        const ssize_t count = ready < 0 ? -1 : read(fd, block, sizeof block);
        if (count > 0) {
            in.unread.append(block, static_cast<size_t>(count));
        } else if (count == 0 || (errno != EINTR && errno != EAGAIN)) {
            in.ended = true;
        }
    }
}

// A line typed at the terminal, with readline's editing, history and completion.
LineRead ReadTerminalLine(ConsoleState& state, std::string& line) {
    ConsoleState::Input& in = state.input;
    // A program in the background shows no prompt among the shell's lines, and readline reads
    // only with the console's settings.
    while (!HoldTerminal() && !Ending(state)) WaitForWake(state, kInputSliceMs);
    if (Ending(state)) return LineRead::kEnding;
    NoteTakes(in);
    in.showAgain = false;  // readline shows the new line whole
    char* typed = readline("> ");
    if (const LineRead refusal = std::exchange(in.refusal, LineRead::kLine); refusal != LineRead::kLine) {
        std::free(typed);
        return refusal;
    }
    if (!typed && Ending(state)) return LineRead::kEnding;
    if (!typed) {
        // What "quit" says goes below the prompt, as after a line typed.
        std::fputs("\n", ConsoleOutput());
        std::fflush(ConsoleOutput());
        return LineRead::kEnd;
    }
    line = typed;
    std::free(typed);
    return LineRead::kLine;
}

// The next line to run: a queued one, else one of standard input, "quit" once that has ended.
// Nothing when the console is to end, or for a line refused as too long (said on standard output).
std::optional<std::string> NextLine(ConsoleState& state) {
    std::string line;
    LineRead read;
    if (!state.lineQueue.empty()) {
        line = std::move(state.lineQueue.front());
        state.lineQueue.pop_front();
        read = line.size() > kMaxLineLength ? LineRead::kRefused : LineRead::kLine;
    } else if (isatty(fileno(ConsoleInput()))) {
        read = ReadTerminalLine(state, line);
    } else {
        read = ReadStreamLine(state, line);
    }
    // A NUL of a pipe, a file or a script. A terminal's line never holds one: readline inserts a
    // paste only up to it, so the keys on their way to readline refuse such a paste themselves.
    if (read == LineRead::kLine && HoldsNul(line)) read = LineRead::kNul;
    switch (read) {
        case LineRead::kLine: {
            // A line end put into a terminal's line (a quoted Ctrl-J) ends it there, as on a pipe;
            // what follows is the next line.
            const size_t end = line.find_first_of("\r\n");
            if (end != std::string::npos) {
                state.lineQueue.push_front(line.substr(end + 1));
                line.resize(end);
            }
            return line;
        }
        case LineRead::kEnd:
            return "quit";
        case LineRead::kRefused:
            std::printf("line of more than %zu characters refused: no command needs one so long\n", kMaxLineLength);
            std::fflush(stdout);
            return std::nullopt;
        case LineRead::kNul:
            std::puts("line with a NUL byte refused: no word of a command can hold one");
            std::fflush(stdout);
            return std::nullopt;
        case LineRead::kEnding:
            break;
    }
    return std::nullopt;
}

// Tells a console waiting for the main thread that the command has run or the console is to end.
void Wake(const ConsoleState& state) {
    if (state.wakeWrite < 0) return;
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(state.wakeWrite, &byte, 1);  // a full pipe wakes already
}

// The keys that have come, after those not yet taken; nothing once the limit is reached or no
// memory is left for them (they wait in the terminal then). False once the terminal has ended:
// readline hears it at the next prompt.
bool TakeKeys(ConsoleState::Input& in) {
    if (in.unread.size() - in.unreadAt >= kTypedAheadLimit) return true;
    char block[4096];
    if (in.unreadAt >= in.unread.size() / 2) {
        in.unread.erase(0, in.unreadAt);
        in.unreadAt = 0;
    }
    try {
        in.unread.reserve(in.unread.size() + sizeof block);
    } catch (const std::bad_alloc&) {
        return true;
    }
    const ssize_t count = ReadTerminalKeys(block, sizeof block);
    // None: discarded since the look (Ctrl-C), or taken by another program.
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (count <= 0) return false;
    NoteTakes(in);
    in.unread.append(block, static_cast<size_t>(count));
    return true;
}

// While a command runs, the keys typed or pasted meanwhile are taken from the terminal as they
// come: the system, which would hold back the keys behind them, sees a Ctrl-C after a large paste
// at once. Readline takes them at the next prompt.
//
// From the background it takes none: they are the shell's.
void WaitTakingKeys(ConsoleState& state) {
    bool terminalOpen = true;
    while (state.pendingCommand != nullptr && !Ending(state)) {
        const bool room =
            terminalOpen && state.input.unread.size() - state.input.unreadAt < kTypedAheadLimit && HoldTerminal();
        pollfd ready[] = {{state.wakeRead, POLLIN, 0}, {room ? TerminalKeysDescriptor() : -1, POLLIN, 0}};
        if (poll(ready, std::size(ready), kInputSliceMs) <= 0) continue;
        if (ready[0].revents) DrainWake(state);
        if (ready[1].revents) terminalOpen = (ready[1].revents & POLLIN) && TakeKeys(state.input);
    }
}

// Before readline first reads the terminal, which it does from Start on.
void SetUpReadline() {
    rl_getc_function = ReadTerminalKey;
    rl_input_available_hook = TerminalKeyWaiting;
    rl_completion_entry_function = CompletionGenerator;
    rl_char_is_quoted_p = IsQuotedAt;
    rl_filename_stat_hook = DequoteFilename;
    rl_completer_word_break_characters = kWordBreakCharacters;
    rl_completer_quote_characters = kQuoteCharacters;
    // Readline would put the terminal size into LINES and COLUMNS when it sets up the terminal
    // and at each resize. setenv may move the environment array and free the old one while the
    // main thread or SDL's audio thread walks it in getenv (SDL's hints, the time zone): a rare
    // crash at start-up.
    rl_change_environment = 0;
    // The console's own handlers take the termination signals, and the terminal's hold takes
    // Ctrl-Z. Readline's would set the terminal up again after each, around the console's hold.
    rl_catch_signals = 0;
    stifle_history(kHistoryLines);
}

// Readline's history ends the program when it cannot get the memory to keep a line: a line is
// kept only when a block well beyond what keeping it takes can be had. Under an address-space
// limit, a card that fills it and saves that failed for lack of memory can leave that little.
bool HistoryHasRoomFor(const std::string& line) {
    constexpr size_t kHistoryRoom = size_t{64} << 10;
    void* room = std::malloc(line.size() + kHistoryRoom);
    std::free(room);
    return room != nullptr;
}

void ConsoleThread() {
    ConsoleState& state = State();
    // The termination signals come to this thread only (Start blocks them in the others), so
    // that its wait for input ends at once.
    const sigset_t termination = TerminationSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
    // The console reads and sets the terminal only in its foreground (TerminalReadable). Should it
    // still meet the system's stop of a background process, the read fails and the console waits;
    // a stopped program would take the stop again after each continue, whatever signal came.
    sigset_t jobControl;
    sigemptyset(&jobControl);
    sigaddset(&jobControl, SIGTTIN);
    sigaddset(&jobControl, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &jobControl, nullptr);
    if (isatty(fileno(ConsoleInput()))) {
        rl_initialize();  // reads the user's settings: bracketed paste, meta keys
        HoldTerminal();
    }

    while (!Ending(state)) {
        const std::optional<std::string> line = NextLine(state);
        if (!line) continue;
        if (HistoryHasRoomFor(*line)) add_history(line->c_str());

        SplitResult split = SplitLine(*line);
        if (split.words.empty() || Ending(state)) continue;

        const Command* command = FindCommand(split.words.front());
        if (!command) {
            std::printf("invalid command %s\n", EscapeForTerminal(split.words.front()).c_str());
            std::fflush(stdout);
            continue;
        }
        std::vector<std::string> arguments(std::make_move_iterator(split.words.begin() + 1),
                                           std::make_move_iterator(split.words.end()));

        std::unique_lock lock(state.mutex);
        if (Ending(state)) break;
        state.pendingArguments = std::move(arguments);
        state.pendingCommand = command;
        if (state.wakeRead >= 0 && isatty(fileno(ConsoleInput()))) {
            lock.unlock();
            WaitTakingKeys(state);
            continue;
        }
        // Also wake on stop: the main loop may end without running a command it was handed.
        state.condition.wait(lock, [&] { return state.pendingCommand == nullptr || Ending(state); });
    }
}

}  // namespace

void AddCommands(std::span<const Command> commands) {
    ConsoleState& state = State();
    for (const Command& command : commands) {
        state.nameIndex.try_emplace(command.name, state.commands.size());
        state.commands.push_back(command);
    }
}

const Command* FindCommand(std::string_view name) {
    ConsoleState& state = State();
    auto found = state.nameIndex.find(std::string(name));
    return found == state.nameIndex.end() ? nullptr : &state.commands[found->second];
}

bool Start(const std::optional<std::string>& scriptPath) {
    ConsoleState& state = State();
    if (state.thread.joinable()) return true;
    if (!state.builtinsAdded) {
        static constexpr Command kBuiltins[] = {
            {"help", nullptr, "Show help.", nullptr, HelpCommand},
            {"quit", nullptr, "Quit program.", nullptr, QuitCommand},
            {"exit", nullptr, "Quit program.", nullptr, QuitCommand},
        };
        AddCommands(kBuiltins);
        state.builtinsAdded = true;
    }
    state.stop = false;
    state.pendingCommand = nullptr;
    state.lineQueue.clear();
    state.input = {};
    if (scriptPath) QueueScript(*scriptPath);
    // Readline ends the process (from the console thread, under the running program) when it
    // cannot get the little memory it works with; the room for it and for the thread's stack is
    // made sure of first, so that a program short of memory ends its start-up instead.
    if (!AddressSpaceLeft(kConsoleRoom)) {
        std::fputs("unable to start the console: not enough memory\n", stderr);
        std::fflush(stderr);
        return false;
    }
    if (state.wakeRead < 0) {
        int wake[2];
        if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) == 0) {
            state.wakeRead = wake[0];
            state.wakeWrite = wake[1];
        }
    }
    SetUpReadline();
    StartTerminalSignals();
    TakeTerminationSignals(state);
    StartOutputGuard();
    OpenTerminal(ConsoleInput(), ConsoleOutput(), state.wakeWrite, TerminationSignalSet());
    try {
        state.thread = std::thread(ConsoleThread);
    } catch (const std::system_error& error) {
        GiveBackTerminal();
        GiveBackTerminationSignals(state);
        std::fprintf(stderr, "unable to start the console: %s\n", error.code().message().c_str());
        std::fflush(stderr);
        return false;
    }
    return true;
}

bool Execute(void* context) {
    ConsoleState& state = State();
    bool exitRequested = false;
    if (state.pendingCommand.load() != nullptr && !gTerminationRequested) {
        std::lock_guard lock(state.mutex);
        // Checked again under the lock: a command handed over after the signal came is not run.
        const Command* command = state.pendingCommand.load();
        if (command && !gTerminationRequested) {
            CommandEnvironmentImpl env(*command, exitRequested);
            RunHandler(*command, state.pendingArguments, env, context);
            // A console on a pipe sees the answer now, not when the buffer fills.
            std::fflush(stdout);
            std::fflush(stderr);
            // After a quit the console reads no further line: a prompt printed before the
            // main loop gets to Stop would stand after the last output.
            if (exitRequested) state.stop = true;
            state.pendingCommand = nullptr;
            Wake(state);
        }
    }
    if (gTerminationRequested) {
        // As "quit" does, after the command under way; a command handed over since is dropped.
        std::lock_guard lock(state.mutex);
        state.stop = true;
        state.pendingCommand = nullptr;
        exitRequested = true;
        Wake(state);
    }
    state.condition.notify_one();
    return exitRequested;
}

void Stop() {
    ConsoleState& state = State();
    if (!state.thread.joinable()) return;
    {
        std::lock_guard lock(state.mutex);
        state.stop = true;
    }
    state.condition.notify_one();
    Wake(state);
    state.thread.join();
    state.pendingCommand = nullptr;
    // Before the signals go back: one that ends the program from then on finds the terminal as
    // the program found it.
    GiveBackTerminal();
    GiveBackTerminationSignals(state);
}

// Readline's stream goes unused: the keys are read through a descriptor of their own.
int ReadTerminalKey(FILE*) {
    ConsoleState& state = State();
    ConsoleState::Input& in = state.input;
    using Skip = ConsoleState::Input::Skip;
    for (;;) {
        // Taken again after a stop or a continue, or in the foreground after bg: the shell may
        // have written over the line meanwhile. Not while the shell has the terminal (it took it
        // back as the console took it): the line is shown once the console is in the foreground
        // again.
        NoteTakes(in);
        if (in.showAgain && InTerminalForeground()) {
            in.showAgain = false;
            // From the start of the line: below the shell's lines after fg, or over the line
            // itself when the program was continued without a stop.
            std::fputs("\r", ConsoleOutput());
            rl_on_new_line();
            rl_redisplay();
        }
        if (in.madeAt < in.made.size()) {
            const auto key = static_cast<unsigned char>(in.made[in.madeAt++]);
            if (in.madeAt == in.made.size()) {
                in.made.clear();
                in.madeAt = 0;
            }
            return key;
        }
        if (in.failure) return std::exchange(in.failure, 0);
        if (std::exchange(in.pasteStartGiven, false)) {
            // Readline takes a paste's keys in this state; after a quoted insert the mark is text.
            in.inPaste = (rl_readline_state & RL_STATE_MOREINPUT) != 0;
            in.pasteBytes = 0;
            in.markMatched = 0;
        }
        // The line as it stands counts, not the keys that made it: a paste's text joins it only
        // at the paste's end mark.
        const size_t lineBytes = static_cast<size_t>(std::max(rl_end, 0)) + in.pasteBytes - (in.inPaste ? in.markMatched : 0);
        if (in.refusal == LineRead::kLine && lineBytes > kMaxLineLength) {
            in.refusal = LineRead::kRefused;
            // The rest of the refused line goes with it; keys typed once it is refused do not.
            in.terminalSkip = in.inPaste ? Skip::kPastedLine : Skip::kBurst;
        }
        if (Ending(state) || in.refusal != LineRead::kLine) {
            // Readline gives the line up at READERR, whatever it was in the middle of; inside a
            // bracketed paste it would keep the paste's text unterminated, so its end mark comes
            // first.
            if (in.inPaste) {
                EndPaste(in, "");
                continue;
            }
            return READERR;
        }
        // The keys read before the stop are used up: the paste they belonged to is over.
        if (in.pasteCut && in.pasteLeft == 0) {
            in.pasteCut = false;
            in.pasteGoesOn = false;
            if (in.terminalSkip == Skip::kPastedLine) in.terminalSkip = Skip::kNone;
            if (in.inPaste) {
                EndPaste(in, "");
                continue;
            }
        }
        if (std::exchange(in.pasteGoesOn, false)) {
            in.made = kPasteStart;
            in.pasteStartGiven = true;
            continue;
        }
        if (in.unread.empty()) {
            if (!TerminalReadable(state)) continue;
            pollfd ready[] = {{TerminalKeysDescriptor(), POLLIN, 0}, {state.wakeRead, POLLIN, 0}};
            const int woken = poll(ready, state.wakeRead >= 0 ? 2 : 1,
                                   in.terminalSkip == Skip::kBurst ? kBurstGapMs : kInputSliceMs);
            if (woken == 0 && in.terminalSkip == Skip::kBurst) in.terminalSkip = Skip::kNone;
            if (woken > 0 && ready[1].revents) DrainWake(state);
            // No key came meanwhile; a signal or a wake came.
            if (woken <= 0 || !ready[0].revents) continue;
            // As many keys as have come (a paste comes at once), taken one by one below. Keys the
            // poll saw may be gone by now: discarded by Ctrl-C or Ctrl-Z, or read by another
            // program while this one was stopped.
            char block[4096];
            const ssize_t count = ReadTerminalKeys(block, sizeof block);
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // Sent to the background since the look: the console waits for the foreground above.
            if (count < 0 && errno == EIO && !InTerminalForeground()) continue;
            if (count <= 0) {
                // As readline's own input function answers.
                const int failure =
                    count < 0 && errno == EIO && (rl_readline_state & RL_STATE_READCMD) ? READERR : EOF;
                if (!in.inPaste) return failure;
                in.failure = failure;
                EndPaste(in, "");
                continue;
            }
            NoteTakes(in);
            in.unread.assign(block, static_cast<size_t>(count));
            in.unreadAt = 0;
            continue;  // shown anew first, after a take
        }
        if (in.pasteCut) --in.pasteLeft;
        const char key = in.unread[in.unreadAt++];
        if (in.unreadAt == in.unread.size()) {
            in.unread.clear();
            in.unreadAt = 0;
        }
        const bool lineEnd = key == '\n' || key == '\r';
        if (in.terminalSkip == Skip::kBurst) {
            if (lineEnd) in.terminalSkip = Skip::kNone;
            continue;
        }
        if (in.terminalSkip == Skip::kPastedLine) {
            // Up to the pasted line's end, the rest of the paste being the next line's, or to the
            // paste's end.
            in.markMatched = MatchMark(kPasteEnd, in.markMatched, key);
            if (in.markMatched == kPasteEnd.size() || lineEnd) {
                in.terminalSkip = Skip::kNone;
                in.pasteGoesOn = lineEnd;
                in.markMatched = 0;
            }
            continue;
        }
        if (!in.inPaste) {
            in.markMatched = MatchMark(kPasteStart, in.markMatched, key);
            if (in.markMatched == kPasteStart.size()) in.pasteStartGiven = true;
            return static_cast<unsigned char>(key);
        }
        // A pasted line ends as a typed one does, and runs; the rest of the paste is the next
        // line's, as on a pipe. Readline would keep the line end in the line.
        if (lineEnd) {
            EndPaste(in, "\n");
            in.pasteGoesOn = true;
            continue;
        }
        // Readline would insert the paste's text only up to the NUL. A typed NUL never enters the
        // line.
        if (key == '\0') {
            in.refusal = LineRead::kNul;
            in.terminalSkip = Skip::kPastedLine;
            continue;
        }
        ++in.pasteBytes;
        in.markMatched = MatchMark(kPasteEnd, in.markMatched, key);
        if (in.markMatched == kPasteEnd.size()) {
            in.inPaste = false;
            in.pasteBytes = 0;
            in.markMatched = 0;
        }
        return static_cast<unsigned char>(key);
    }
}

int TerminalKeyWaiting() {
    ConsoleState& state = State();
    ConsoleState::Input& in = state.input;
    // Readline asks after an escape key whether the rest of a sequence follows: the marks made
    // here do.
    if (in.madeAt < in.made.size() || !in.unread.empty() || in.failure) return 1;
    // Readline waits as long as it was told to (the rest of an escape sequence, typed ahead).
    const int waitMicros = rl_set_keyboard_input_timeout(0);
    rl_set_keyboard_input_timeout(waitMicros);
    pollfd input{TerminalKeysDescriptor(), POLLIN, 0};
    return poll(&input, 1, waitMicros / 1000) == 1;
}

char* CompletionGenerator(const char* text, int state) {
    return CompleteLine(rl_line_buffer ? rl_line_buffer : "", text, state);
}

int DequoteFilename(char** name) {
    return DequoteFilenameForLine(rl_line_buffer ? rl_line_buffer : "", name);
}

void HelpCommand(std::vector<std::string> arguments, CommandEnvironment& env, void*) {
    if (arguments.size() > 1) {
        env.PrintUsage();
        return;
    }
    std::printf("\n");
    const Command* named = arguments.empty() ? nullptr : FindCommand(arguments.front());
    if (named) {
        std::printf("usage: %s\n", CommandEnvironmentImpl::SynopsisOf(*named));
        if (named->help && *named->help) {
            std::string_view text = named->help;
            if (text.starts_with('\r')) text.remove_prefix(1);
            if (text.starts_with('\n')) text.remove_prefix(1);
            std::printf("\n%.*s\n", static_cast<int>(text.size()), text.data());
        } else if (named->description) {
            std::printf("\n%s\n", named->description);
        }
    } else {
        if (!arguments.empty()) std::printf("invalid command: %s\n", EscapeForTerminal(arguments.front()).c_str());
        std::printf("available commands:\n\n");
        for (const Command& command : State().commands) {
            std::printf("%-50s%s\n", CommandEnvironmentImpl::SynopsisOf(command),
                        command.description ? command.description : "");
        }
    }
    std::printf("\n");
    std::fflush(stdout);
}

void QuitCommand(std::vector<std::string> arguments, CommandEnvironment& env, void*) {
    if (!arguments.empty()) {
        env.PrintUsage();
    } else {
        env.Exit();
    }
}

const std::deque<Command>& RegisteredCommands() { return State().commands; }

}  // namespace cli
