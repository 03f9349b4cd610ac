// The console shared by both programs: a thread that reads command lines with GNU readline
// and hands one command at a time to the main thread, which runs it between two frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// What a running command uses to talk back to the console.
class CommandEnvironment {
public:
    virtual void PrintUsage() = 0;  // "usage: " and the command's synopsis on standard output
    virtual void Exit() = 0;        // ends the main loop once the command returns

protected:
    ~CommandEnvironment() = default;  // never deleted through the interface
};

// Arguments (the words after the command name), the environment, and the program's own
// context pointer, supplied by its main loop on every run.
using CommandHandler = void (*)(std::vector<std::string> arguments, CommandEnvironment& env,
                                void* context);

// One console command; the texts are static strings, nullptr where absent.
struct Command {
    const char* name;         // matched exactly and case-sensitively
    const char* usage;        // synopsis for "help" and PrintUsage; the name stands in when absent
    const char* description;  // one line in the command list
    const char* help;         // long help shown by "help <name>" instead of the description
    CommandHandler handler;
};

// Appends the records in order; when a name is already registered the first one stays the one
// found by name, though the later record is still listed by "help".
void AddCommands(std::span<const Command> commands);
const Command* FindCommand(std::string_view name);
const std::deque<Command>& RegisteredCommands();  // in registration order

// The largest script file read: a hundred thousand commands of a long line each. A larger file
// is refused from its size before it is read.
inline constexpr uint64_t kMaxScriptSize = uint64_t{16} << 20;

// The longest line the console takes, in bytes. A command names at most two files in a line
// (a save with its card); install takes any number, one line each if need be. Two paths of the
// longest the system takes (PATH_MAX, 4,096 bytes) with a backslash before every byte need
// 16 KiB and the command's name: twice that leaves room for install's several files. A longer
// line is refused in one line on standard output as soon as it is that long, the rest of it
// skipped unkept, and the console goes on with the next line. On a terminal the line counts as
// it stands, and the rest of it is what came with it: the rest of its pasted line, or the keys
// that came with it at once; what is typed after the refusal goes to the next prompt.
inline constexpr size_t kMaxLineLength = 32768;
// The lines the history keeps, the latest ones: enough to call back a session's commands, while
// a file given as input by mistake cannot fill memory line by line.
inline constexpr int kHistoryLines = 500;

// Adds the built-in "help", "quit" and "exit" (once per process), queues the script's lines and
// starts the console thread; does nothing while the console thread runs. False, with one line
// on standard error, when the thread cannot be started.
//
// A terminal is read with readline; any other standard input (a pipe, a FIFO, a file, a device)
// as plain lines, ended by a newline or a carriage return, echoed after the prompt as readline
// would show them. A terminal is the console's until Stop, which gives back the settings found:
// keys typed or pasted while a command runs are taken by the console and wait whole for the next
// prompt. A paste at the terminal runs line by line as the same bytes on a pipe do: no
// word of a command ever holds a line end. A line holding a NUL byte, which would cut a word
// short, is refused in one line, from any source. While the console waits for input, or reads
// input that keeps coming without a line end, it notices Stop and a termination signal within a
// tenth of a second.
//
// While the console runs, SIGINT, SIGTERM and SIGHUP (each unless the program was started with
// it ignored) end the program as "quit" does, whatever standard input is: the command under way
// finishes, no later line runs, and Execute returns true. Output that nobody takes from then on
// is dropped rather than waited for. The calling thread, and the threads it
// starts until Stop, leave these signals to the console thread.
bool Start(const std::optional<std::string>& scriptPath = std::nullopt);
// Runs the pending command, if any, on the calling (main) thread and releases the console
// thread; returns true when the command asked to exit or a termination signal came. A command
// that runs out of memory is refused in one line. Call once per main-loop iteration.
bool Execute(void* context);
// Ends the console thread (a readline waiting for input returns), joins it and gives the
// terminal, then the termination signals, back to the program.
void Stop();

struct SplitResult {
    std::vector<std::string> words;
    bool openQuote = false;  // the line ended inside a double-quoted word
};
// Splits at blanks (space, tab); double quotes group, a backslash takes the next character.
SplitResult SplitLine(std::string_view line);

// The command lines of a script file: "#" starts a comment anywhere, carriage returns are
// ignored, leading blanks and empty lines are dropped, trailing blanks stay.
std::vector<std::string> ParseScript(std::span<const uint8_t> bytes);

// Readline hooks, installed by the console thread. The input function waits for a key in slices,
// so that a readline waiting on the terminal returns once the console is to end, and reads the
// keys that have come in one block; readline asks the other whether a key waits.
int ReadTerminalKey(FILE* terminal);
int TerminalKeyWaiting();
char* CompletionGenerator(const char* text, int state);
int IsQuotedAt(char* line, int index);
int DequoteFilename(char** name);

// What the completion and file-name hooks compute, given the line readline is editing.
char* CompleteLine(const char* line, const char* text, int state);
int DequoteFilenameForLine(const char* line, char** name);

// Handlers of the built-in commands.
void HelpCommand(std::vector<std::string> arguments, CommandEnvironment& env, void* context);
void QuitCommand(std::vector<std::string> arguments, CommandEnvironment& env, void* context);

}  // namespace cli
