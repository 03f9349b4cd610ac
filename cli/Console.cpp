#include "cli/Console.h"

#include <poll.h>
#include <pthread.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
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

#include "common/FileUtil.h"

namespace cli {
namespace {

// The address space the console thread takes: its stack (8 MiB by default) and readline's
// buffers, which glibc gives page by page when the 64 MiB arena of a new thread cannot be had.
constexpr size_t kConsoleRoom = size_t{16} << 20;

// The signals that end the program while the console runs.
constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Set by the handler of a termination signal; a lock-free atomic is safe to store to there.
std::atomic<bool> gTerminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnTerminationSignal(int) { gTerminationRequested.store(true, std::memory_order_relaxed); }

struct ConsoleState {
    std::deque<Command> commands;  // stable addresses: the pending command points in here
    std::unordered_map<std::string, size_t> nameIndex;
    bool builtinsAdded = false;

    std::deque<std::string> lineQueue;  // before the thread starts, then the thread's alone
    std::atomic<const Command*> pendingCommand{nullptr};
    std::vector<std::string> pendingArguments;  // under mutex
    std::atomic<bool> stop{false};
    bool inputEnded = false;  // the console thread's alone
    std::mutex mutex;
    std::condition_variable condition;
    std::thread thread;

    // What the program did with the termination signals before the console took them.
    struct sigaction previousActions[std::size(kTerminationSignals)]{};
    bool installed[std::size(kTerminationSignals)]{};
    sigset_t previousMask{};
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
        std::printf("unable to read script %s: %s\n", path.c_str(), reason.c_str());
        std::fflush(stdout);
        return;
    }
    for (std::string& line : ParseScript(bytes)) State().lineQueue.push_back(std::move(line));
}

// Stopped, or a termination signal came: no further line is read or run.
bool Ending(const ConsoleState& state) { return state.stop || gTerminationRequested.load(std::memory_order_relaxed); }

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

std::string NextLine(ConsoleState& state) {
    if (!state.lineQueue.empty()) {
        std::string line = std::move(state.lineQueue.front());
        state.lineQueue.pop_front();
        return line;
    }
    char* typed = readline("> ");
    if (!typed) return "quit";
    std::string line = typed;
    std::free(typed);
    if (state.inputEnded) {
        state.inputEnded = false;
        return "quit";
    }
    return line;
}

void ConsoleThread() {
    ConsoleState& state = State();
    rl_event_hook = ReadlineEventHook;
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

    // The termination signals come to this thread only (Start blocks them in the others): readline
    // hands a signal it caught on to the program by raising it again once it has restored the
    // program's handler, and only a raise that lands on this thread reaches that handler before
    // readline takes the signal over again.
    const sigset_t termination = TerminationSignalSet();
    pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);

    while (!Ending(state)) {
        std::string line = NextLine(state);
        add_history(line.c_str());

        SplitResult split = SplitLine(line);
        if (split.words.empty() || Ending(state)) continue;

        const Command* command = FindCommand(split.words.front());
        if (!command) {
            std::printf("invalid command %s\n", split.words.front().c_str());
            std::fflush(stdout);
            continue;
        }
        std::vector<std::string> arguments(std::make_move_iterator(split.words.begin() + 1),
                                           std::make_move_iterator(split.words.end()));

        std::unique_lock lock(state.mutex);
        if (Ending(state)) break;
        state.pendingArguments = std::move(arguments);
        state.pendingCommand = command;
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
    if (scriptPath) QueueScript(*scriptPath);
    // Readline ends the process (from the console thread, under the running program) when it
    // cannot get the little memory it works with; the room for it and for the thread's stack is
    // made sure of first, so that a program short of memory ends its start-up instead.
    void* room = mmap(nullptr, kConsoleRoom, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                      -1, 0);
    if (room == MAP_FAILED) {
        std::fputs("unable to start the console: not enough memory\n", stderr);
        std::fflush(stderr);
        return false;
    }
    munmap(room, kConsoleRoom);
    TakeTerminationSignals(state);
    try {
        state.thread = std::thread(ConsoleThread);
    } catch (const std::system_error& error) {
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
        }
    }
    if (gTerminationRequested) {
        // As "quit" does, after the command under way; a command handed over since is dropped.
        std::lock_guard lock(state.mutex);
        state.stop = true;
        state.pendingCommand = nullptr;
        exitRequested = true;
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
    state.thread.join();
    state.pendingCommand = nullptr;
    GiveBackTerminationSignals(state);
}

int ReadlineEventHook() {
    ConsoleState& state = State();
    if (Ending(state)) {
        rl_done = 1;
        return 0;
    }
    // While it calls this hook, readline takes a readable input with no bytes waiting for
    // "nothing typed yet", so the end of a pipe or file on standard input would never come.
    if (!rl_instream) return 0;
    int fd = fileno(rl_instream);
    if (fd < 0 || isatty(fd)) return 0;
    pollfd input{fd, POLLIN, 0};
    int waiting = 0;
    if (poll(&input, 1, 0) == 1 && (input.revents & (POLLIN | POLLHUP)) &&
        ioctl(fd, FIONREAD, &waiting) == 0 && waiting == 0) {
        // As readline does for a terminal: an unfinished last line still counts as a line.
        if (rl_end == 0) state.inputEnded = true;
        rl_done = 1;
    }
    return 0;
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
        if (!arguments.empty()) std::printf("invalid command: %s\n", arguments.front().c_str());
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
