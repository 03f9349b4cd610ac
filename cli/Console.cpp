#include "cli/Console.h"

#include <poll.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/FileUtil.h"

namespace cli {
namespace {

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

    while (!state.stop) {
        std::string line = NextLine(state);
        add_history(line.c_str());

        SplitResult split = SplitLine(line);
        if (split.words.empty() || state.stop) continue;

        const Command* command = FindCommand(split.words.front());
        if (!command) {
            std::printf("invalid command %s\n", split.words.front().c_str());
            std::fflush(stdout);
            continue;
        }
        std::vector<std::string> arguments(std::make_move_iterator(split.words.begin() + 1),
                                           std::make_move_iterator(split.words.end()));

        std::unique_lock lock(state.mutex);
        if (state.stop) break;
        state.pendingArguments = std::move(arguments);
        state.pendingCommand = command;
        // Also wake on stop: the main loop may end without running a command it was handed.
        state.condition.wait(lock, [&] { return state.pendingCommand == nullptr || state.stop; });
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

void Start(const std::optional<std::string>& scriptPath) {
    ConsoleState& state = State();
    if (state.thread.joinable()) return;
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
    state.thread = std::thread(ConsoleThread);
}

bool Execute(void* context) {
    ConsoleState& state = State();
    bool exitRequested = false;
    if (state.pendingCommand.load() != nullptr) {
        std::lock_guard lock(state.mutex);
        if (const Command* command = state.pendingCommand.load()) {
            CommandEnvironmentImpl env(*command, exitRequested);
            command->handler(state.pendingArguments, env, context);
            // A console on a pipe sees the answer now, not when the buffer fills.
            std::fflush(stdout);
            std::fflush(stderr);
            // After a quit the console reads no further line: a prompt printed before the
            // main loop gets to Stop would stand after the last output.
            if (exitRequested) state.stop = true;
            state.pendingCommand = nullptr;
        }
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
}

int ReadlineEventHook() {
    ConsoleState& state = State();
    if (state.stop) {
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
