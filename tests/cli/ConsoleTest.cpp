#include <fcntl.h>
#include <gtest/gtest.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <new>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "cli/Console.h"
#include "tests/cli/RawTerminal.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Context {
    std::vector<std::vector<std::string>> recorded;
    std::thread::id handlerThread;
};

void Record(std::vector<std::string> arguments, cli::CommandEnvironment&, void* context) {
    if (arguments == std::vector<std::string>{"out-of-memory"}) throw std::bad_alloc();
    auto* ctx = static_cast<Context*>(context);
    ctx->recorded.push_back(std::move(arguments));
    ctx->handlerThread = std::this_thread::get_id();
}

void Install(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.empty()) env.PrintUsage();
}

void Nothing(std::vector<std::string>, cli::CommandEnvironment&, void*) {}

constexpr const char* kLongSynopsis = "copy-range <first address> <last address> <target file>";

const cli::Command kTestCommands[] = {
    {"record", "record [word...]", "Record the arguments.", nullptr, Record},
    {"install", "install <file> [file...]", "Install databases.", nullptr, Install},
    {"trace", nullptr, "Print a stack trace.", "\r\nPrints the 68k stack.\nSecond line.", Nothing},
    {"copy-range", kLongSynopsis, "Copy memory.", nullptr, Nothing},
    {"bare", nullptr, nullptr, nullptr, Nothing},
    {"record", "record twice", "Never found by name.", nullptr, Nothing},
};

// The terminal side of the console: readline reads from a pipe the test writes to.
class TerminalPipe {
public:
    TerminalPipe() {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        fWrite = fds[1];
        rl_instream = fdopen(fds[0], "r");
        rl_outstream = std::fopen("/dev/null", "w");
    }
    ~TerminalPipe() {
        CloseInput();
        std::fclose(rl_instream);
        std::fclose(rl_outstream);
        rl_instream = stdin;
        rl_outstream = stdout;
    }
    void Type(const std::string& text) {
        EXPECT_EQ(write(fWrite, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void CloseInput() {
        if (fWrite >= 0) close(fWrite);
        fWrite = -1;
    }

private:
    int fWrite = -1;
};

std::vector<std::string> History() {
    std::vector<std::string> lines;
    for (int i = 0; i < history_length; ++i) lines.push_back(history_get(history_base + i)->line);
    return lines;
}

// The program's main loop: runs pending commands until one asks to exit (a loaded machine may
// keep the console thread waiting for seconds).
bool RunMainLoop(Context& context, std::chrono::milliseconds limit = 30000ms) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const size_t recorded = context.recorded.size();
        if (cli::Execute(&context)) return true;
        if (context.recorded.size() == recorded) std::this_thread::sleep_for(1ms);
    }
    return false;
}

// The signal at its default, as a shell with job control starts a program, whatever this test was
// started with: the console rightly keeps a signal the program was started to ignore ignored, and
// a script's background job starts with SIGINT ignored.
void AtItsDefault(int signal) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(signal, &byDefault, nullptr);
}

// Sends the signal to this thread, which Start left blocking it, and lets it in for a moment: its
// handler has run when this returns. A signal sent to the process is taken off the pending set
// before its handler runs on the console thread, which a loaded machine can keep waiting.
void TakeOnThisThread(int signal) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_kill(pthread_self(), signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);  // a pending signal unblocked is taken here
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
}

// A hang in Stop is a failure of its own, not a test run that never ends.
void StopWithin(std::chrono::seconds limit) {
    auto stopped = std::async(std::launch::async, [] { cli::Stop(); });
    if (stopped.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "cli::Stop did not return";
        std::fflush(stdout);
        std::_Exit(1);
    }
}

class ConsoleEnvironment : public testing::Environment {
public:
    void SetUp() override {
        cli::AddCommands(kTestCommands);
        // The first start adds the built-in commands; stopping it at once also checks that a
        // readline waiting for input gives way to Stop.
        TerminalPipe terminal;
        cli::Start();
        std::this_thread::sleep_for(50ms);
        StopWithin(5s);
    }
};
const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new ConsoleEnvironment);

class ConsoleTest : public testing::Test {
protected:
    void SetUp() override {
        fDir = MakeTestDirectory("console");
        clear_history();
        fTerminal.emplace();
    }
    void TearDown() override {
        StopWithin(5s);  // before the terminal goes away under a waiting readline
        fTerminal.reset();
        fs::remove_all(fDir);
    }

    std::string Script(const std::string& contents) {
        auto path = fDir / "script.txt";
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }

    fs::path fDir;
    Context fContext;
    std::optional<TerminalPipe> fTerminal;
};

TEST(Commands, FirstRegistrationOfANameWins) {
    const cli::Command* record = cli::FindCommand("record");
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->usage, "record [word...]");
    EXPECT_EQ(cli::FindCommand("Record"), nullptr);
    EXPECT_EQ(cli::FindCommand("nope"), nullptr);
    ASSERT_NE(cli::FindCommand("exit"), nullptr);
    EXPECT_EQ(cli::FindCommand("exit")->handler, cli::QuitCommand);
}

TEST_F(ConsoleTest, ScriptLinesRunOnTheMainThreadThenTheTerminalIsRead) {
    TerminalPipe& terminal = *fTerminal;
    testing::internal::CaptureStdout();
    cli::Start(Script("record a  b\n# comment\n  nosuch x\nrecord \"c d\" e\\ f\n"));
    terminal.Type("record typed\n   \n\x1b[2Jwipe\nexit\n");
    bool exited = RunMainLoop(fContext);
    std::string out = testing::internal::GetCapturedStdout();

    EXPECT_TRUE(exited);
    EXPECT_EQ(fContext.recorded, (std::vector<std::vector<std::string>>{
                                     {"a", "b"}, {"c d", "e f"}, {"typed"}}));
    EXPECT_EQ(fContext.handlerThread, std::this_thread::get_id());
    // A word from a file given as input by mistake never drives the terminal.
    EXPECT_EQ(out, "invalid command nosuch\ninvalid command \\x1b[2Jwipe\n");
    // Every line read goes into the history, blank lines included.
    EXPECT_EQ(History(), (std::vector<std::string>{"record a  b", "nosuch x",
                                                   "record \"c d\" e\\ f", "record typed",
                                                   "   ", "\x1b[2Jwipe", "exit"}));
}

TEST_F(ConsoleTest, TheHistoryKeepsTheLatestLinesOnly) {
    TerminalPipe& terminal = *fTerminal;
    std::string lines;
    for (int i = 0; i < cli::kHistoryLines + 100; ++i) lines += "w" + std::to_string(i) + "\n";
    testing::internal::CaptureStdout();
    cli::Start();
    terminal.Type(lines + "exit\n");
    EXPECT_TRUE(RunMainLoop(fContext));
    testing::internal::GetCapturedStdout();
    const std::vector<std::string> history = History();
    ASSERT_EQ(history.size(), size_t{cli::kHistoryLines});
    EXPECT_EQ(history.front(), "w101");
    EXPECT_EQ(history.back(), "exit");
}

TEST_F(ConsoleTest, EndOfInputQuits) {
    TerminalPipe& terminal = *fTerminal;
    terminal.CloseInput();
    cli::Start();
    EXPECT_TRUE(RunMainLoop(fContext));
    // The console may already have read the end again, for a main loop that goes on.
    ASSERT_FALSE(History().empty());
    EXPECT_EQ(History().front(), "quit");
}

TEST_F(ConsoleTest, NothingIsReadAfterAQuit) {
    TerminalPipe& terminal = *fTerminal;
    terminal.Type("quit\nrecord after\n");
    cli::Start();
    EXPECT_TRUE(RunMainLoop(fContext));
    StopWithin(5s);
    EXPECT_EQ(History(), std::vector<std::string>{"quit"});
    EXPECT_FALSE(cli::Execute(&fContext));
    EXPECT_TRUE(fContext.recorded.empty());
}

TEST_F(ConsoleTest, ACommandOutOfMemoryIsRefusedInOneLineAndTheNextOneRuns) {
    testing::internal::CaptureStdout();
    cli::Start(Script("record out-of-memory\nrecord after\nexit\n"));
    bool exited = RunMainLoop(fContext);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(exited);
    EXPECT_EQ(out, "not enough memory to finish record\n");
    EXPECT_EQ(fContext.recorded, std::vector<std::vector<std::string>>{{"after"}});
}

// SIGINT, SIGTERM and SIGHUP while readline waits on a pipe that stays open end the main loop
// as "quit" does; after Stop the thread that started the console has its own handling of them
// back.
TEST_F(ConsoleTest, ATerminationSignalEndsTheMainLoopWhileReadlineWaits) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        AtItsDefault(signal);
        struct sigaction before {};
        sigaction(signal, nullptr, &before);
        sigset_t maskBefore;
        pthread_sigmask(SIG_BLOCK, nullptr, &maskBefore);
        cli::Start();
        std::this_thread::sleep_for(100ms);
        kill(getpid(), signal);
        EXPECT_TRUE(RunMainLoop(fContext, 5000ms)) << signal;
        cli::Stop();  // on this thread, whose mask Start changed
        EXPECT_TRUE(fContext.recorded.empty());

        struct sigaction after {};
        sigaction(signal, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << signal;
        sigset_t maskAfter;
        pthread_sigmask(SIG_BLOCK, nullptr, &maskAfter);
        EXPECT_EQ(sigismember(&maskAfter, signal), sigismember(&maskBefore, signal)) << signal;
    }
}

// A line handed over after the signal came is dropped, not run.
TEST_F(ConsoleTest, NoLineRunsAfterATerminationSignal) {
    AtItsDefault(SIGTERM);
    cli::Start(Script("record first\nrecord second\n"));
    // The console thread hands over the first line and waits for the main loop; a signal that
    // comes before the hand-over keeps the line from being handed over at all.
    std::this_thread::sleep_for(100ms);
    TakeOnThisThread(SIGTERM);
    EXPECT_TRUE(RunMainLoop(fContext, 5000ms));
    cli::Stop();
    EXPECT_TRUE(fContext.recorded.empty());
}

TEST_F(ConsoleTest, QuitWithAnArgumentOnlyPrintsItsUsage) {
    testing::internal::CaptureStdout();
    cli::Start(Script("quit now\nexit 1\nrecord still-running\nquit\n"));
    bool exited = RunMainLoop(fContext);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(exited);
    EXPECT_EQ(out, "usage: quit\nusage: exit\n");
    EXPECT_EQ(fContext.recorded.size(), 1u);
}

TEST_F(ConsoleTest, UsageLineOfACommand) {
    testing::internal::CaptureStdout();
    cli::Start(Script("install\nexit\n"));
    EXPECT_TRUE(RunMainLoop(fContext));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "usage: install <file> [file...]\n");
}

TEST_F(ConsoleTest, AMissingScriptIsReportedAndTheConsoleStillStarts) {
    TerminalPipe& terminal = *fTerminal;
    std::string path = (fDir / "missing.txt").string();
    testing::internal::CaptureStdout();
    cli::Start(path);
    terminal.Type("record x\nquit\n");
    EXPECT_TRUE(RunMainLoop(fContext));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "unable to read script " + path + ": No such file or directory\n");
    EXPECT_EQ(fContext.recorded.size(), 1u);
}

TEST_F(ConsoleTest, OneCommandAtATime) {
    TerminalPipe& terminal = *fTerminal;
    cli::Start(Script("record 1\nrecord 2\nrecord 3\n"));
    // Until the main loop runs the first command, the console waits for it; a run of the main
    // loop takes one command, however long the console has had.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fContext.recorded.empty());
    for (auto end = std::chrono::steady_clock::now() + 30s;
         fContext.recorded.empty() && std::chrono::steady_clock::now() < end;) {
        EXPECT_FALSE(cli::Execute(&fContext));
        if (fContext.recorded.empty()) std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(fContext.recorded.size(), 1u);
    terminal.Type("quit\n");
    EXPECT_TRUE(RunMainLoop(fContext));
    EXPECT_EQ(fContext.recorded.size(), 3u);
}

TEST_F(ConsoleTest, StopWhileACommandWaitsForTheMainLoop) {
    cli::Start(Script("record never\n"));
    std::this_thread::sleep_for(100ms);
    StopWithin(5s);
    EXPECT_FALSE(cli::Execute(&fContext));
    EXPECT_TRUE(fContext.recorded.empty());
}

TEST_F(ConsoleTest, StopEndsAWaitingReadline) {
    TerminalPipe& terminal = *fTerminal;
    cli::Start();
    terminal.Type("record par");  // a line being typed is dropped
    std::this_thread::sleep_for(100ms);
    auto started = std::chrono::steady_clock::now();
    StopWithin(5s);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(cli::Execute(&fContext));
    EXPECT_TRUE(fContext.recorded.empty());
}

// Standard input that a thread of the test feeds: a pipe, or a terminal (a pseudo-terminal, raw
// as readline sets it, so that readline reads it); or a file or a device, read as they are.
class FedInput {
public:
    enum class Kind { kPipe, kTerminal, kFile, kDevice };

    // `bytes` first; then, when `endless`, bytes without a line end for as long as the console
    // reads (a file: a sparse tail of 64 GiB of zeros; a device: /dev/zero alone). The input
    // never ends otherwise: the test's lines end the console. On a pipe or a terminal, each of
    // `later` follows after a pause, as keys typed once the console has answered.
    FedInput(Kind kind, std::string bytes, bool endless, const fs::path& dir, std::vector<std::string> later = {}) {
        switch (kind) {
            case Kind::kPipe: {
                int fds[2];
                EXPECT_EQ(pipe(fds), 0);
                rl_instream = fdopen(fds[0], "r");
                fWrite = fds[1];
                break;
            }
            case Kind::kTerminal: {
                int terminal = -1;
                EXPECT_TRUE(OpenRawTerminal(fWrite, terminal));
                rl_instream = fdopen(terminal, "r");
                break;
            }
            case Kind::kFile: {
                const fs::path file = dir / "input.bin";
                std::ofstream(file, std::ios::binary) << bytes;
                if (endless) fs::resize_file(file, uint64_t{64} << 30);
                rl_instream = std::fopen(file.c_str(), "r");
                break;
            }
            case Kind::kDevice:
                EXPECT_TRUE(bytes.empty() && endless);
                rl_instream = std::fopen("/dev/zero", "r");
                break;
        }
        rl_outstream = std::fopen("/dev/null", "w");
        if (fWrite >= 0) {
            fcntl(fWrite, F_SETFL, O_NONBLOCK);
            fWriter = std::thread([this, bytes = std::move(bytes), endless, later = std::move(later)] {
                Feed(bytes, endless);
                for (const std::string& chunk : later) {
                    for (auto end = std::chrono::steady_clock::now() + 600ms;
                         !fStop && std::chrono::steady_clock::now() < end;) {
                        std::this_thread::sleep_for(5ms);
                    }
                    Feed(chunk, false);
                }
            });
        }
    }
    ~FedInput() {
        fStop = true;
        if (fWriter.joinable()) fWriter.join();
        std::fclose(rl_instream);
        std::fclose(rl_outstream);
        if (fWrite >= 0) close(fWrite);
        rl_instream = stdin;
        rl_outstream = stdout;
    }

private:
    void Feed(std::string bytes, bool endless) {
        const std::string tail(4096, 'x');
        size_t done = 0;
        while (!fStop) {
            if (done == bytes.size()) {
                if (!endless) break;
                bytes = tail;
                done = 0;
            }
            // Waits while the reader empties the buffer, rather than waking at each byte taken.
            const ssize_t written = write(fWrite, bytes.data() + done, bytes.size() - done);
            if (written > 0) {
                done += static_cast<size_t>(written);
            } else {
                std::this_thread::sleep_for(2ms);
            }
        }
    }

    int fWrite = -1;
    std::atomic<bool> fStop{false};
    std::thread fWriter;
};

std::string KindName(FedInput::Kind kind) {
    constexpr const char* kNames[] = {"pipe", "terminal", "file", "device"};
    return kNames[static_cast<int>(kind)];
}

using Recorded = std::vector<std::vector<std::string>>;

// Keys typed at a terminal, then "quit": what ran and what the console said.
struct TypedCase {
    const char* name;
    std::string typed;
    Recorded recorded;
    std::string output;
};

class ConsoleInputTest : public testing::Test {
protected:
    void SetUp() override {
        fDir = MakeTestDirectory("console-input");
        clear_history();
    }
    void TearDown() override {
        StopWithin(5s);
        fs::remove_all(fDir);
    }
    std::string Script(const std::string& contents) {
        auto path = fDir / "script.txt";
        std::ofstream(path, std::ios::binary) << contents;
        return path.string();
    }

    void ExpectTyped(const TypedCase& test);

    fs::path fDir;
    Context fContext;
};

// Bytes that keep coming without a line end (/dev/zero, a card image given as standard input by
// mistake, a writer that never sends one) never hold the console: a termination signal, "quit"
// and the end of the main loop each end it within a second.
TEST_F(ConsoleInputTest, InputThatNeverEndsALineNeverHoldsTheConsole) {
    AtItsDefault(SIGTERM);
    enum class End { kSignal, kQuit, kMainLoopEnds };
    for (FedInput::Kind kind : {FedInput::Kind::kPipe, FedInput::Kind::kTerminal, FedInput::Kind::kFile,
                                FedInput::Kind::kDevice}) {
        for (End end : {End::kSignal, End::kQuit, End::kMainLoopEnds}) {
            const std::string where = KindName(kind) + ", end " + std::to_string(static_cast<int>(end));
            FedInput input(kind, "", true, fDir);
            testing::internal::CaptureStdout();  // the refusals of the endless line
            // A script's lines run before standard input is read, bytes waiting or not.
            cli::Start(end == End::kQuit ? std::optional<std::string>(Script("record\nquit\n")) : std::nullopt);
            std::this_thread::sleep_for(100ms);
            const auto started = std::chrono::steady_clock::now();
            if (end == End::kSignal) kill(getpid(), SIGTERM);
            if (end != End::kMainLoopEnds) {
                EXPECT_TRUE(RunMainLoop(fContext, 1000ms)) << where;
            }
            StopWithin(5s);
            EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << where;
            testing::internal::GetCapturedStdout();
        }
    }
}

// A line longer than any command needs is refused in one line as soon as it is that long,
// without being kept whole, and the console goes on with the next line; a line of exactly the
// longest length still runs.
TEST_F(ConsoleInputTest, ALineLongerThanAnyCommandNeedsIsRefusedAndTheNextOneRuns) {
    const std::string refusal = "line of more than " + std::to_string(cli::kMaxLineLength) +
                                " characters refused: no command needs one so long\n";
    const std::string longest = "record " + std::string(cli::kMaxLineLength - 7, 'a');
    const std::string tooLong = longest + "a";
    const std::string mebibyte(1 << 20, 'b');
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        size_t recorded;  // lines run before "record after"
    };
    const Case cases[] = {
        {"the longest line", longest + "\nrecord after\nquit\n", "", 1},
        {"one byte more", tooLong + "\nrecord after\nquit\n", refusal, 0},
        {"a mebibyte", mebibyte + "\nrecord after\nquit\n", refusal, 0},
        {"two in a row, carriage returns", mebibyte + "\r" + tooLong + "\rrecord after\rquit\r", refusal + refusal, 0},
        {"a bracketed paste", "\x1b[200~" + mebibyte + "\x1b[201~\nrecord after\nquit\n", refusal, 0},
    };
    for (FedInput::Kind kind : {FedInput::Kind::kPipe, FedInput::Kind::kTerminal}) {
        for (const Case& test : cases) {
            const std::string where = KindName(kind) + ", " + test.name;
            fContext.recorded.clear();
            FedInput input(kind, test.input, false, fDir);
            testing::internal::CaptureStdout();
            const auto started = std::chrono::steady_clock::now();
            cli::Start();
            EXPECT_TRUE(RunMainLoop(fContext, 5000ms)) << where;
            EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << where;
            StopWithin(5s);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), test.output) << where;
            ASSERT_EQ(fContext.recorded.size(), test.recorded + 1) << where;
            EXPECT_EQ(fContext.recorded.back(), std::vector<std::string>{"after"}) << where;
        }
    }
}

// Input that is no terminal shows the prompt and each line read after it, as readline showed
// them: a control character as ^ and its letter, a character of UTF-8 as it is, and a byte that
// is none as \xNN, so that the line never drives the terminal.
TEST_F(ConsoleInputTest, InputThatIsNoTerminalIsShownAfterThePrompt) {
    struct Case {
        const char* name;
        std::string word;
        std::string shown;
    };
    const Case cases[] = {
        {"a control character", "a\x01" "b", "a^Ab"},
        {"delete", "a\x7f", "a^?"},
        {"UTF-8 of two, three and four bytes", "caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80",
         "caf\xc3\xa9-\xe2\x82\xac-\xf0\x9f\x98\x80"},
        {"a lone 8-bit escape sequence introducer", "\x9b" "2J", "\\x9b2J"},
        {"a C1 control in UTF-8", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
        {"Latin-1", "caf\xe9", "caf\\xe9"},
        {"a sequence cut short", "\xe2\x82-", "\\xe2\\x82-"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const Case& test : cases) {
        fContext.recorded.clear();
        FedInput input(FedInput::Kind::kPipe, "record " + test.word + "\nquit\n", false, fDir);
        const fs::path shown = fDir / "shown.txt";
        std::fclose(rl_outstream);
        rl_outstream = std::fopen(shown.c_str(), "w");
        cli::Start();
        EXPECT_TRUE(RunMainLoop(fContext)) << test.name;
        StopWithin(5s);
        EXPECT_EQ(FileContents(shown), "> record " + test.shown + "\n> quit\n") << test.name;
        EXPECT_EQ(fContext.recorded, std::vector<std::vector<std::string>>{{test.word}}) << test.name;
    }
}

// A script's line is held to the same length.
TEST_F(ConsoleInputTest, AScriptLineLongerThanAnyCommandNeedsIsRefused) {
    FedInput input(FedInput::Kind::kPipe, "", false, fDir);
    testing::internal::CaptureStdout();
    cli::Start(Script("record " + std::string(cli::kMaxLineLength, 'c') + "\nrecord after\nquit\n"));
    EXPECT_TRUE(RunMainLoop(fContext));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "line of more than " + std::to_string(cli::kMaxLineLength) +
                  " characters refused: no command needs one so long\n");
    EXPECT_EQ(fContext.recorded, std::vector<std::vector<std::string>>{{"after"}});
}

void ConsoleInputTest::ExpectTyped(const TypedCase& test) {
    fContext.recorded.clear();
    FedInput input(FedInput::Kind::kTerminal, test.typed + "quit\r", false, fDir);
    testing::internal::CaptureStdout();
    cli::Start();
    EXPECT_TRUE(RunMainLoop(fContext, 10000ms)) << test.name;
    StopWithin(5s);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), test.output) << test.name;
    EXPECT_EQ(fContext.recorded, test.recorded) << test.name;
}

// Pasted text runs line by line, in order, as the same bytes do on a pipe: no word of a command
// holds a line end, and a paste of many short lines is never one long line.
TEST_F(ConsoleInputTest, PastedLinesRunOneByOneAsTyped) {
    std::string manyLines;
    Recorded many;
    for (int i = 0; i < 1000; ++i) {
        const std::string word = "line-" + std::to_string(10000 + i) + std::string(30, '-');
        manyLines += "record " + word + "\n";
        many.push_back({word});
    }
    ASSERT_GT(manyLines.size(), cli::kMaxLineLength);
    const TypedCase cases[] = {
        {"a line with its line end, then Enter", Paste("record s1.img\n") + "\r", {{"s1.img"}}, ""},
        {"three lines in one paste", Paste("record a\nrecord b\rrecord c") + "\r", {{"a"}, {"b"}, {"c"}}, ""},
        {"CR LF line ends", Paste("record a\r\nrecord b\r\n"), {{"a"}, {"b"}}, ""},
        {"typing goes on after the paste", Paste("record a\nrecord b") + " c\r", {{"a"}, {"b", "c"}}, ""},
        {"1,000 lines, longer than the longest line", Paste(manyLines), many, ""},
        {"a line end put in with a quoted insert", "record a\x16\nb\r", {{"a"}}, "invalid command b\n"},
    };
    for (const TypedCase& test : cases) ExpectTyped(test);
}

const std::string kTooLongRefusal = "line of more than " + std::to_string(cli::kMaxLineLength) +
                                    " characters refused: no command needs one so long\n";
const std::string kNulRefusal = "line with a NUL byte refused: no word of a command can hold one\n";

// On a terminal the length limit counts the line as it stands, not the keys that made it.
TEST_F(ConsoleInputTest, OnATerminalTheLineAsItStandsIsCounted) {
    std::string rubbedOut;
    for (size_t i = 0; i < 33000; ++i) rubbedOut += "a\x7f";
    std::string arrows;
    for (size_t i = 0; i < 11000; ++i) arrows += "\x1b[C";  // at the end of the line: no move
    const std::string longest(cli::kMaxLineLength - 7, 'p');
    const TypedCase cases[] = {
        {"33,000 keys typed and rubbed out", "record " + rubbedOut + "x\r", {{"x"}}, ""},
        {"11,000 arrow keys", "record y" + arrows + "\r", {{"y"}}, ""},
        {"a paste that makes the longest line", "record " + Paste(longest) + "\r", {{longest}}, ""},
        {"a paste one byte longer", "record " + Paste(longest + "p") + "\r", {}, kTooLongRefusal},
    };
    for (const TypedCase& test : cases) ExpectTyped(test);
}

// What goes with a refused terminal line is the rest of it: its pasted line, or the keys that
// came with it at once. The next prompt takes what is typed once the refusal is said.
TEST_F(ConsoleInputTest, AfterARefusedLineTheNextPromptTakesWhatIsTyped) {
    const std::string hundredKiB(100 << 10, 'b');
    struct Case {
        const char* name;
        std::string first;
        std::vector<std::string> later;  // each after a pause
        std::vector<std::string> history;  // the lines read, the refused one not among them
    };
    const Case cases[] = {
        {"a 100 KiB paste, then Enter, then a line", Paste(hundredKiB), {"\r", "record typed\rquit\r"},
         {"", "record typed", "quit"}},
        {"a pasted line too long among others", Paste("record a\n" + hundredKiB + "\nrecord c\nrecord "),
         {"typed\rquit\r"}, {"record a", "record c", "record typed", "quit"}},
        {"a typed line one key too long", "record " + std::string(cli::kMaxLineLength - 6, 'c'),
         {"record typed\rquit\r"}, {"record typed", "quit"}},
        {"a mebibyte typed at once", std::string(1 << 20, 'b') + "\r", {"record typed\rquit\r"},
         {"record typed", "quit"}},
    };
    // What the lines read ran.
    auto recordedBy = [](const std::vector<std::string>& lines) {
        Recorded recorded;
        for (const std::string& line : lines) {
            if (line.starts_with("record ")) recorded.push_back({line.substr(7)});
        }
        return recorded;
    };
    for (const Case& test : cases) {
        fContext.recorded.clear();
        clear_history();
        FedInput input(FedInput::Kind::kTerminal, test.first, false, fDir, test.later);
        testing::internal::CaptureStdout();
        cli::Start();
        EXPECT_TRUE(RunMainLoop(fContext, 10000ms)) << test.name;
        StopWithin(5s);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), kTooLongRefusal) << test.name;
        EXPECT_EQ(fContext.recorded, recordedBy(test.history)) << test.name;
        EXPECT_EQ(History(), test.history) << test.name;
    }
}

// A NUL byte would cut a word short where the system reads it: "save-image nd/sess\0.junk" would
// save to nd/sess, a file the line never named. Such a line is refused in one line, however it
// comes, and the next one runs.
TEST_F(ConsoleInputTest, ALineHoldingANulByteIsRefused) {
    const std::string nulLine("record nd/sess\0.junk", 20);
    struct Case {
        const char* name;
        FedInput::Kind kind;
        std::string script;
        std::string input;
    };
    const Case cases[] = {
        {"a pipe", FedInput::Kind::kPipe, "", nulLine + "\nrecord after\nquit\n"},
        {"a file, the last line unfinished", FedInput::Kind::kFile, "", "record after\n" + nulLine},
        {"a script", FedInput::Kind::kPipe, nulLine + "\nrecord after\nquit\n", ""},
        {"a terminal, a paste", FedInput::Kind::kTerminal, "", Paste(nulLine + "\nrecord after\n") + "quit\r"},
    };
    for (const Case& test : cases) {
        fContext.recorded.clear();
        FedInput input(test.kind, test.input, false, fDir);
        testing::internal::CaptureStdout();
        cli::Start(test.script.empty() ? std::nullopt : std::optional<std::string>(Script(test.script)));
        EXPECT_TRUE(RunMainLoop(fContext, 10000ms)) << test.name;
        StopWithin(5s);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, kNulRefusal) << test.name;
        EXPECT_EQ(fContext.recorded, Recorded{{"after"}}) << test.name;
    }
}

// "help" output, written by the handler itself.
class HelpTest : public testing::Test {
protected:
    struct Environment : cli::CommandEnvironment {
        void PrintUsage() override { ++usageCalls; }
        void Exit() override { ++exitCalls; }
        int usageCalls = 0;
        int exitCalls = 0;
    };

    std::string Help(std::vector<std::string> arguments) {
        testing::internal::CaptureStdout();
        cli::HelpCommand(std::move(arguments), fEnv, nullptr);
        return testing::internal::GetCapturedStdout();
    }
    static std::string Row(const std::string& synopsis, const std::string& description) {
        std::string row = synopsis;
        if (row.size() < 50) row.resize(50, ' ');
        return row + description + "\n";
    }

    Environment fEnv;
};

TEST_F(HelpTest, ListsEveryCommandInRegistrationOrder) {
    std::string list = "available commands:\n\n" +
                       Row("record [word...]", "Record the arguments.") +
                       Row("install <file> [file...]", "Install databases.") +
                       Row("trace", "Print a stack trace.") +
                       std::string(kLongSynopsis) + "Copy memory.\n" + Row("bare", "") +
                       Row("record twice", "Never found by name.") + Row("help", "Show help.") +
                       Row("quit", "Quit program.") + Row("exit", "Quit program.") + "\n";
    EXPECT_EQ(Help({}), "\n" + list);
    EXPECT_EQ(Help({"nosuch"}), "\ninvalid command: nosuch\n" + list);
    // A word of the line never drives the terminal.
    EXPECT_EQ(Help({"\x1b]52;c;SGVsbG8=\a"}), "\ninvalid command: \\x1b]52;c;SGVsbG8=\\x07\n" + list);
}

TEST_F(HelpTest, OneCommand) {
    EXPECT_EQ(Help({"help"}), "\nusage: help\n\nShow help.\n\n");
    EXPECT_EQ(Help({"install"}), "\nusage: install <file> [file...]\n\nInstall databases.\n\n");
    EXPECT_EQ(Help({"trace"}), "\nusage: trace\n\nPrints the 68k stack.\nSecond line.\n\n");
    EXPECT_EQ(Help({"bare"}), "\nusage: bare\n\n");
    EXPECT_EQ(fEnv.usageCalls, 0);
}

TEST_F(HelpTest, TwoArgumentsPrintOnlyTheUsage) {
    EXPECT_EQ(Help({"help", "quit"}), "");
    EXPECT_EQ(fEnv.usageCalls, 1);
}

TEST_F(HelpTest, QuitAsksToExitOnlyWithoutArguments) {
    cli::QuitCommand({}, fEnv, nullptr);
    EXPECT_EQ(fEnv.exitCalls, 1);
    cli::QuitCommand({"now"}, fEnv, nullptr);
    EXPECT_EQ(fEnv.exitCalls, 1);
    EXPECT_EQ(fEnv.usageCalls, 1);
}

// The completion generator as readline drives it: states 0, 1, 2 ... until null.
std::vector<std::string> Complete(const std::string& line, const std::string& text) {
    std::vector<std::string> candidates;
    for (int state = 0;; ++state) {
        char* candidate = cli::CompleteLine(line.c_str(), text.c_str(), state);
        if (!candidate) break;
        candidates.push_back(candidate);
        std::free(candidate);
    }
    std::sort(candidates.begin() + (candidates.empty() ? 0 : 0), candidates.end());
    return candidates;
}

TEST(Completion, CommandNamesForTheFirstWordAndAfterHelp) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(Complete("he", "he"), Names{"help"});
    EXPECT_EQ(Complete("re", "re"), (Names{"record", "record"}));
    EXPECT_EQ(Complete("help tr", "tr"), Names{"trace"});
    EXPECT_EQ(Complete("help ", "").size(), 9u);
    EXPECT_EQ(Complete("", "").size(), 9u);
    EXPECT_EQ(Complete("zz", "zz"), Names{});
}

TEST(Completion, FileNamesAfterOtherCommands) {
    auto dir = fs::temp_directory_path() / ("completion-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "my file.prc") << "x";
    std::ofstream(dir / "my\\odd.pdb") << "x";
    std::ofstream(dir / "other.pdb") << "x";
    std::string d = dir.string() + "/";
    using Names = std::vector<std::string>;

    EXPECT_EQ(Complete("install " + d + "my", d + "my"),
              (Names{d + "my\\ file.prc", d + "my\\\\odd.pdb"}));
    EXPECT_EQ(Complete("install " + d + "my\\ f", d + "my\\ f"), Names{d + "my\\ file.prc"});
    // Inside an open quote readline keeps the quote; the name goes in as it is.
    EXPECT_EQ(Complete("install \"" + d + "my f", d + "my f"), Names{d + "my file.prc"});
    EXPECT_EQ(Complete("install a.prc " + d + "oth", d + "oth"), Names{d + "other.pdb"});
    EXPECT_EQ(Complete("record " + d + "none", d + "none"), Names{});
    fs::remove_all(dir);
}

}  // namespace

namespace {

// A program that leaves main (or ends with exit) while the console thread still waits in
// readline must end with its own status, not abort on a running thread object.
TEST(ConsoleDeathTest, ExitingWithTheConsoleRunningKeepsTheStatus) {
    auto exitWithConsole = [](int status) {
        TerminalPipe terminal;  // never written: readline waits
        cli::Start();
        std::this_thread::sleep_for(20ms);
        std::exit(status);
    };
    EXPECT_EXIT(exitWithConsole(0), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exitWithConsole(3), testing::ExitedWithCode(3), "");
}

}  // namespace
