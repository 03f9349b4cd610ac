// The console on a real terminal: a tmux pane runs the driver, send-keys types, capture-pane
// reads the screen; and on a pseudo-terminal of the driver's own, for what happens between
// prompts and at the way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/RawTerminal.h"
#include "tests/common/DefaultSignals.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Output(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    pclose(pipe);
    return output;
}

class TerminalTest : public testing::Test {
protected:
    void SetUp() override {
        unsetenv("TMUX");  // a private server even when the tests run inside tmux
        fDir = fs::temp_directory_path() / ("quarvel-console-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(fDir);
        // One server per test, its socket in the test's folder, which goes with it: a server
        // leaves its socket behind when it is killed.
        fTmux = "tmux -S " + (fDir / "tmux").string();
        std::ofstream(fDir / "my file.prc") << "x";
        std::ofstream(fDir / "other.pdb") << "x";
        std::ofstream(fDir / "script.txt") << "# start-up\ninstall other.pdb\n";
        int started = std::system((fTmux +
                                   " -f /dev/null new-session -d -s console -x 120 -y 40 "
                                   "'cd " + fDir.string() + " && " + PaneCommand() + "'")
                                      .c_str());
        ASSERT_EQ(started, 0);
    }
    virtual std::string PaneCommand() { return std::string(CONSOLE_DRIVER) + " script.txt; sleep 30"; }
    void TearDown() override {
        std::system((fTmux + " kill-server 2>/dev/null").c_str());
        fs::remove_all(fDir);
    }

    void Keys(const std::string& keys) {
        std::system((fTmux + " send-keys -t console " + keys).c_str());
    }
    // Pastes `text` as the terminal does for a paste from its clipboard.
    void Paste(const std::string& text) {
        const fs::path file = fDir / "paste.txt";
        std::ofstream(file, std::ios::binary) << text;
        std::system((fTmux + " load-buffer " + file.string() + " && " + fTmux + " paste-buffer -p -t console").c_str());
    }
    std::string Screen() {
        return Output(fTmux + " capture-pane -p -N -t console");
    }
    // Waits until the screen shows `text`; returns the screen.
    std::string WaitFor(const std::string& text) {
        return WaitForScreen([&](const std::string& screen) { return screen.find(text) != std::string::npos; },
                             "\"" + text + "\"");
    }
    std::string WaitForScreen(const std::function<bool(const std::string&)>& shows, const std::string& what) {
        std::string screen;
        for (auto end = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(30ms)) {
            screen = Screen();
            if (shows(screen)) return screen;
        }
        ADD_FAILURE() << "screen never showed " << what << ":\n" << screen;
        return screen;
    }

    fs::path fDir;
    std::string fTmux;  // the tmux command line of the test's own server
};

TEST_F(TerminalTest, TypingCompletingAndQuitting) {
    WaitFor("installing 'other.pdb'...\n> ");
    // Tab completes the command name, then a file name with its blank escaped.
    Keys("ins Tab");
    WaitFor("> install ");
    Keys("my Tab");
    WaitFor("> install my\\ file.prc ");
    Keys("Enter");
    WaitFor("installing 'my file.prc'...\n> ");
    Keys("'install \"oth' Tab Enter");
    WaitFor("installing 'other.pdb'...\n> \n");
    Keys("bogus Enter");
    WaitFor("invalid command bogus\n> ");
    Keys("quit Enter");
    std::string screen = WaitFor("console stopped");
    EXPECT_NE(screen.find("> quit\nconsole stopped"), std::string::npos) << screen;
}

// A paste through a real terminal, which marks it as readline asks: each pasted line runs as
// typed, a pasted line too long is refused, and what is typed after it goes to the next prompt.
TEST_F(TerminalTest, PastedLinesRunAsTyped) {
    WaitFor("installing 'other.pdb'...\n> ");
    Paste("install a.prc\ninstall b.prc\ninstall c");
    WaitFor("installing 'b.prc'...\n> install c");
    Keys(".prc Enter");
    std::string screen = WaitFor("installing 'c.prc'...\n> ");
    EXPECT_NE(screen.find("installing 'a.prc'...\n> install b.prc\n"), std::string::npos) << screen;
    Paste(std::string(40000, 'x'));
    WaitFor("characters refused: no command needs one so long\n> ");
    Keys("'install typed' Enter");
    WaitFor("installing 'typed'...\n> ");
}

TEST_F(TerminalTest, EndOfInputQuits) {
    WaitFor("installing 'other.pdb'...\n> ");
    Keys("C-d");
    WaitFor("console stopped");
}

// The driver started from an interactive shell, which stops and continues it.
class ShellTerminalTest : public TerminalTest {
protected:
    std::string PaneCommand() override { return "PS1=\\$\\  INPUTRC=/dev/null bash --norc --noprofile -i"; }
    // The terminal's settings as stty shows them, through a file.
    std::string Settings() {
        const fs::path file = fDir / ("settings-" + std::to_string(fSettingsRead++));
        Keys("'stty -g > " + file.string() + "' Enter");
        std::error_code missing;
        for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
            const auto size = fs::file_size(file, missing);
            if (!missing && size > 0) break;
            std::this_thread::sleep_for(30ms);
        }
        std::string settings;
        std::ifstream(file) >> settings;
        return settings;
    }

    int fSettingsRead = 0;
};

// Ctrl-Z gives the shell the terminal as the program found it; bg lets the program run on in the
// background, its console waiting; continued with fg, the console takes the terminal again, shows
// the line being edited anew at once and goes on with it; quit gives it back.
TEST_F(ShellTerminalTest, CtrlZLendsTheTerminalToTheShellUntilFg) {
    WaitFor("$ ");
    const std::string found = Settings();
    ASSERT_FALSE(found.empty());
    Keys(std::string("'") + CONSOLE_DRIVER + " script.txt' Enter");
    WaitFor("installing 'other.pdb'...\n> ");
    Keys("'install par'");
    WaitFor("> install par");
    Keys("C-z");
    WaitFor("Stopped");
    EXPECT_EQ(Settings(), found);
    Keys("bg Enter");
    WaitFor("script.txt &");
    Keys("jobs Enter");
    const std::string screen = WaitFor("Running");
    EXPECT_EQ(screen.find("Stopped (tty"), std::string::npos) << screen;
    Keys("fg Enter");
    WaitFor("script.txt\n> install par");
    Keys("'tial.prc' Enter");
    WaitFor("installing 'partial.prc'...\n> ");
    Keys("quit Enter");
    WaitFor("console stopped\n$ ");
    EXPECT_EQ(Settings(), found);
}

// How the driver is started on a terminal of its own.
struct Launch {
    std::vector<std::string> arguments;
    int output = -1;  // when given, takes the driver's standard output and error instead of the terminal
    std::string driver = CONSOLE_DRIVER;
    std::vector<std::string> environment;  // added to the driver's
    tcflag_t localFlags = 0;               // set in the terminal's settings before the driver starts
    std::string typedBefore;               // keys the terminal takes before the driver starts
    bool oneCore = false;                  // the driver runs on one core, its threads taking turns
};

// Started in the background, the program runs on and its console waits for the foreground: the
// script's lines run, and kill %1, kill -INT %1 and kill -HUP %1 each end it at once, the terminal
// as the shell had it. Brought to the foreground, the console takes the terminal and prompts.
TEST_F(ShellTerminalTest, StartedInTheBackgroundTheProgramRunsOnUntilFgOrKill) {
    WaitFor("$ ");
    const std::string found = Settings();
    ASSERT_FALSE(found.empty());
    Keys("'set -b' Enter");  // a job's end is told at once
    const auto clear = [this] {
        Keys("clear Enter");
        WaitForScreen([](const std::string& screen) { return screen.find("installing") == std::string::npos; },
                      "a cleared screen");
    };
    for (const std::string kill : {"kill", "kill -INT", "kill -HUP"}) {
        clear();
        std::ofstream(fDir / "background.txt") << "install by-" + kill.substr(kill.find('-') + 1) + "\n";
        Keys(std::string("'") + CONSOLE_DRIVER + " background.txt &' Enter");
        WaitFor("installing 'by-" + kill.substr(kill.find('-') + 1) + "'...");
        Keys("'" + kill + " %1' Enter");
        const std::string screen = WaitFor("Done");
        EXPECT_EQ(screen.find("Stopped"), std::string::npos) << kill << ":\n" << screen;
        EXPECT_EQ(Settings(), found) << kill;
    }
    clear();
    Keys(std::string("'") + CONSOLE_DRIVER + " script.txt &' Enter");
    WaitFor("installing 'other.pdb'...");
    Keys("fg Enter");
    WaitFor("script.txt\n> ");
    Keys("'install fg.prc' Enter");
    WaitFor("installing 'fg.prc'...\n> ");
    Keys("quit Enter");
    WaitFor("console stopped\n$ ");
    EXPECT_EQ(Settings(), found);
}

// The driver on a pseudo-terminal of its own, started as a shell with job control starts a
// program: the terminal is its controlling terminal, its process group the foreground one, so that
// Ctrl-C and Ctrl-Z typed reach it as signals, and every signal at its default, whatever this test
// was started with (a script's background job ignores SIGINT and SIGQUIT). What it writes there
// is read as it comes.
class OwnTerminal {
public:
    // The first core this process may use, and no other.
    static void RunOnOneCore() {
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
        for (int core = 0; core < CPU_SETSIZE; ++core) {
            if (!CPU_ISSET(core, &allowed)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(core, &one);
            sched_setaffinity(0, sizeof one, &one);
            return;
        }
    }

    explicit OwnTerminal(const Launch& launch) {
        if (openpty(&fKeyboard, &fTerminal, nullptr, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        if (launch.localFlags) {
            termios settings{};
            tcgetattr(fTerminal, &settings);
            settings.c_lflag |= launch.localFlags;
            tcsetattr(fTerminal, TCSANOW, &settings);
        }
        tcgetattr(fTerminal, &fFound);
        if (!launch.typedBefore.empty()) {
            const std::string& keys = launch.typedBefore;
            [[maybe_unused]] const ssize_t typed = write(fKeyboard, keys.data(), keys.size());
        }
        std::vector<std::string> words{launch.driver};
        words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        // Readline switches bracketed paste on for a terminal that takes it; the user's own
        // settings stay out.
        std::vector<std::string> variables{"TERM=xterm", "INPUTRC=/dev/null", "PATH=/usr/bin:/bin"};
        variables.insert(variables.end(), launch.environment.begin(), launch.environment.end());
        std::vector<char*> envp;
        for (std::string& variable : variables) envp.push_back(variable.data());
        envp.push_back(nullptr);
        const int shown = launch.output >= 0 ? launch.output : fTerminal;
        fPid = fork();
        if (fPid == 0) {
            StartWithDefaultSignals();
            if (launch.oneCore) RunOnOneCore();
            const rlimit noCore{0, 0};  // Ctrl-\ leaves no core file behind
            setrlimit(RLIMIT_CORE, &noCore);
            setsid();
            ioctl(fTerminal, TIOCSCTTY, 0);
            dup2(fTerminal, 0);
            dup2(shown, 1);
            dup2(shown, 2);
            // Nothing of the test's, other terminals above all: their drivers' ends are told by
            // the terminal's last descriptor closing.
            close_range(3, ~0U, 0);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        fcntl(fKeyboard, F_SETFL, O_NONBLOCK);
        fReader = std::thread([this] { Read(); });
        fWriter = std::thread([this] { Write(); });
    }
    ~OwnTerminal() {
        if (fPid > 0 && !fStatus) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
        {
            std::lock_guard lock(fMutex);
            fStop = true;
        }
        fTyped.notify_all();
        if (fWriter.joinable()) fWriter.join();
        CloseTerminal();
        if (fReader.joinable()) fReader.join();
        if (fKeyboard >= 0) close(fKeyboard);
    }

    pid_t Pid() const { return fPid; }
    // Waits until the driver runs, the fork that starts it done: false when it never does.
    bool WaitStarted(const std::string& driver) {
        std::error_code error;
        const fs::path program = fs::canonical(driver, error);
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(1ms)) {
            if (fs::read_symlink("/proc/" + std::to_string(fPid) + "/exe", error) == program) return true;
        }
        return false;
    }
    int Terminal() const { return fTerminal; }
    const termios& Found() const { return fFound; }

    // Keys reach the terminal in the order typed, behind those before them.
    void Type(const std::string& keys) {
        std::lock_guard lock(fMutex);
        fToType += keys;
        fTyped.notify_all();
    }
    // A key that reaches the terminal at once, among the keys of a paste still on their way; none
    // once the driver has ended (the rest of the paste fills the terminal then).
    void TypeNow(char key) {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;) {
            if (write(fKeyboard, &key, 1) == 1 || Ended(0s)) return;
            pollfd room{fKeyboard, POLLOUT, 0};
            poll(&room, 1, 10);
        }
        ADD_FAILURE() << "the terminal never took a key";
    }
    void WaitTyped() {
        std::unique_lock lock(fMutex);
        fTyped.wait_for(lock, 30s, [this] { return fToType.empty(); });
    }
    // Types nothing more of what was typed: the keys still to come are dropped, as a terminal's
    // paste cut short; once this returns, none reaches the terminal.
    void CutTyping() {
        std::unique_lock lock(fMutex);
        fToType.clear();
        fTyped.wait(lock, [this] { return !fWriting; });
    }

    std::string Output() {
        std::lock_guard lock(fMutex);
        return fOutput;
    }
    // Waits until the output shows `text`; false when it never does.
    bool WaitFor(const std::string& text) {
        std::unique_lock lock(fMutex);
        return fRead.wait_for(lock, 30s, [&] { return fOutput.find(text) != std::string::npos; });
    }
    // Waits until the output holds `text` `times` times; false when it never does.
    bool WaitForCount(const std::string& text, size_t times) {
        std::unique_lock lock(fMutex);
        return fRead.wait_for(lock, 30s, [&] { return Count(fOutput, text) >= times; });
    }
    // Waits until the output holds `text` after the last of `mark`.
    bool WaitForAfterLast(const std::string& mark, const std::string& text) {
        std::unique_lock lock(fMutex);
        return fRead.wait_for(lock, 30s, [&] {
            const size_t last = fOutput.rfind(mark);
            return last != std::string::npos && fOutput.find(text, last + mark.size()) != std::string::npos;
        });
    }
    static size_t Count(const std::string& text, const std::string& part) {
        size_t times = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++times;
        return times;
    }

    // Waits until the driver has ended, at most `limit`; its wait status.
    std::optional<int> Ended(std::chrono::seconds limit) {
        for (const auto end = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(5ms)) {
            int status = 0;
            if (!fStatus && waitpid(fPid, &status, WNOHANG) == fPid) fStatus = status;
            if (fStatus || std::chrono::steady_clock::now() >= end) return fStatus;
        }
    }
    // Once the driver has ended: everything it wrote has been read.
    std::string AllOutput() {
        CloseTerminal();
        if (fReader.joinable()) fReader.join();
        return Output();
    }

    // A thread of the driver waits in a write to its standard output or error.
    bool WaitsToWrite() {
        const fs::path tasks = "/proc/" + std::to_string(fPid) + "/task";
        std::error_code error;
        for (const auto& task : fs::directory_iterator(tasks, error)) {
            std::ifstream file(task.path() / "syscall");
            long number = -1;
            std::string fd;
            if (file >> number >> fd && number == SYS_write && (fd == "0x1" || fd == "0x2")) return true;
        }
        return false;
    }

private:
    void CloseTerminal() {
        if (fTerminal >= 0) close(fTerminal);
        fTerminal = -1;
    }
    void Read() {
        char block[65536];
        for (;;) {
            pollfd ready{fKeyboard, POLLIN, 0};
            poll(&ready, 1, -1);
            const ssize_t count = read(fKeyboard, block, sizeof block);
            if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (count <= 0) return;  // every side of the terminal closed
            std::lock_guard lock(fMutex);
            fOutput.append(block, static_cast<size_t>(count));
            fRead.notify_all();
        }
    }
    void Write() {
        std::unique_lock lock(fMutex);
        for (;;) {
            fTyped.wait(lock, [this] { return fStop || !fToType.empty(); });
            if (fStop) return;
            const std::string keys = fToType.substr(0, 4096);
            fWriting = true;
            lock.unlock();
            // The terminal takes keys as the console reads them: a wait for room that the end of
            // the test can cut short.
            pollfd room{fKeyboard, POLLOUT, 0};
            ssize_t written = poll(&room, 1, 50) == 1 ? write(fKeyboard, keys.data(), keys.size()) : 0;
            lock.lock();
            fWriting = false;
            if (written > 0) fToType.erase(0, static_cast<size_t>(written));
            fTyped.notify_all();
        }
    }

    int fKeyboard = -1;
    int fTerminal = -1;
    termios fFound{};
    pid_t fPid = -1;
    std::optional<int> fStatus;
    std::mutex fMutex;
    std::condition_variable fTyped, fRead;
    std::string fToType, fOutput;
    bool fStop = false;
    bool fWriting = false;  // keys taken from fToType are on their way to the terminal
    std::thread fReader, fWriter;
};

// What readline writes to switch bracketed paste on, each time the console takes the terminal, and
// off.
const std::string kPasteMarksOn = "\x1b[?2004h";
const std::string kPasteMarksOff = "\x1b[?2004l";

bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Ended by itself, or by a second signal once the console had given the terminal and the signals
// back.
bool EndedWell(int status) {
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
           (WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGTERM));
}

bool ExitedWell(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// Waits for the driver's end, at most `limit`: its wait status. A failure when it runs on, or when
// it left the terminal's settings other than it found them.
std::optional<int> EndedGivingBack(OwnTerminal& terminal, std::chrono::seconds limit,
                                   const std::string& where) {
    const std::optional<int> status = terminal.Ended(limit);
    if (!status) {
        ADD_FAILURE() << where << ": still running";
        return status;
    }
    termios after{};
    tcgetattr(terminal.Terminal(), &after);
    EXPECT_TRUE(SameSettings(after, terminal.Found()))
        << where << ": the terminal's settings are not those found";
    return status;
}

// A Ctrl-C discards the output the terminal has not shown yet (unless noflsh is set): one that
// comes once the program has given the terminal back, echoed then as "^C", can take the switch
// of bracketed paste with it when this test's reader, on a loaded machine, had not read it yet.
// That is the system's doing; the console's own settings echo no Ctrl-C.
bool CtrlCTakenOnceGivenBack(const std::string& output, size_t lastPasteMarksOn) {
    return output.find("^C", lastPasteMarksOn) != std::string::npos;
}

// What the driver runs with when a test sends it continues around its end (kill %1) or storms of
// stops and continues: no leak check at its exit under AddressSanitizer. The checker stops every
// thread to read memory and waits for each stop, which a continue that comes then takes away: it
// would wait forever.
const std::string kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

class OwnTerminalTest : public testing::Test {
protected:
    void SetUp() override {
        fDir = fs::temp_directory_path() / ("quarvel-own-terminal-" + std::to_string(::getpid()));
        fs::create_directories(fDir);
    }
    void TearDown() override { fs::remove_all(fDir); }

    fs::path fDir;
};

// Whatever ends the program, the terminal's settings are those it found and bracketed paste is
// off: a line typed, the end of input, termination signals while a line is edited, while a
// command runs, and one or two at many moments of a large paste, typed (Ctrl-C behind the paste)
// or sent.
TEST_F(OwnTerminalTest, TheTerminalIsGivenBackAsFoundWhateverEndsTheProgram) {
    std::string lines;
    for (int i = 0; i < 14630; ++i) lines += "help p" + std::to_string(i) + "\n";
    const std::string paste = Paste(lines);
    struct Way {
        std::string name;
        std::function<void(OwnTerminal&)> end;
    };
    std::vector<Way> ways = {
        {"quit", [](OwnTerminal& t) { t.Type("quit\r"); }},
        {"Ctrl-D", [](OwnTerminal& t) { t.Type("\x04"); }},
        {"an exit from elsewhere, the console still running", [](OwnTerminal& t) { t.Type("exit-now\r"); }},
        {"SIGTERM while a line is edited",
         [](OwnTerminal& t) {
             t.Type("install half");
             t.WaitFor("install half");
             kill(t.Pid(), SIGTERM);
         }},
        {"SIGHUP at the prompt", [](OwnTerminal& t) { kill(t.Pid(), SIGHUP); }},
        {"Ctrl-C while a command runs",
         [this](OwnTerminal& t) {
             t.Type("pause " + (fDir / "go").string() + "\r");
             t.WaitFor("pausing");
             t.Type("\x03");
             t.WaitTyped();
             std::ofstream(fDir / "go") << "";
         }},
    };
    for (int delay : {0, 2, 10, 40}) {
        for (int gap : {0, 1, 5, 20, 50}) {
            const auto wait = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
            ways.push_back({"Ctrl-C twice typed " + std::to_string(delay) + " ms into a paste, " + std::to_string(gap) +
                                " ms apart",
                            [=](OwnTerminal& t) {
                                t.Type(paste);
                                wait(delay);
                                t.Type("\x03");
                                wait(gap);
                                t.Type("\x03");
                            }});
            ways.push_back({"Ctrl-C twice typed among the keys of a paste, " + std::to_string(delay) + " ms into it, " +
                                std::to_string(gap) + " ms apart",
                            [=](OwnTerminal& t) {
                                t.Type(paste);
                                wait(delay);
                                t.TypeNow('\x03');
                                wait(gap);
                                t.TypeNow('\x03');
                            }});
            ways.push_back({"SIGINT and SIGTERM sent " + std::to_string(delay) + " ms into a paste, " +
                                std::to_string(gap) + " ms apart",
                            [=](OwnTerminal& t) {
                                t.Type(paste);
                                wait(delay);
                                kill(t.Pid(), SIGINT);
                                wait(gap);
                                kill(t.Pid(), SIGTERM);
                            }});
        }
    }
    for (const Way& way : ways) {
        fs::remove(fDir / "go");
        OwnTerminal terminal(Launch{});
        ASSERT_TRUE(terminal.WaitFor("> ")) << way.name;
        way.end(terminal);
        const std::optional<int> status = EndedGivingBack(terminal, 30s, way.name);
        if (!status) continue;
        EXPECT_TRUE(EndedWell(*status)) << way.name << ": status " << *status;
        const std::string output = terminal.AllOutput();
        const size_t on = output.rfind(kPasteMarksOn);
        ASSERT_NE(on, std::string::npos) << way.name;
        EXPECT_TRUE(output.find(kPasteMarksOff, on) != std::string::npos || CtrlCTakenOnceGivenBack(output, on))
            << way.name << ": bracketed paste left on";
    }
}

// Keys typed or pasted while a command runs are neither echoed by the system nor cut at its line
// length: they wait whole for the next prompt, where readline shows and runs them.
TEST_F(OwnTerminalTest, KeysThatComeWhileACommandRunsWaitWholeForTheNextPrompt) {
    OwnTerminal terminal(Launch{});
    ASSERT_TRUE(terminal.WaitFor("> "));
    terminal.Type("pause " + (fDir / "go").string() + "\r");
    ASSERT_TRUE(terminal.WaitFor("pausing\r\n"));
    const std::string typed = "install a" + std::string(20000, ' ') + "b\r" + Paste("install c\ninstall d\n");
    terminal.Type(typed);
    terminal.WaitTyped();
    std::ofstream(fDir / "go") << "";
    ASSERT_TRUE(terminal.WaitFor("installing 'd'...\r\n"));
    const std::string output = terminal.Output();
    const size_t pausing = output.find("pausing\r\n") + 9;
    EXPECT_EQ(output.substr(pausing, output.find("paused") - pausing), "") << "echoed while the command ran";
    EXPECT_NE(output.find("installing 'a'...\r\ninstalling 'b'...\r\n"), std::string::npos) << output.substr(pausing, 300);
    terminal.Type("quit\r");
    EXPECT_TRUE(terminal.Ended(30s));
}

// Ctrl-Z in a process group that no shell controls stops nothing (the system drops the stop): the
// console keeps its terminal and goes on with the line being edited.
TEST_F(OwnTerminalTest, CtrlZWithoutAShellLeavesTheConsoleItsTerminal) {
    OwnTerminal terminal(Launch{});
    ASSERT_TRUE(terminal.WaitFor("> "));
    terminal.Type("install half");
    ASSERT_TRUE(terminal.WaitFor("install half"));
    terminal.Type("\x1a");
    // Taken again, and the line shown anew at once, before any key.
    ASSERT_TRUE(terminal.WaitForCount(kPasteMarksOn, 2));
    EXPECT_TRUE(terminal.WaitForAfterLast(kPasteMarksOn, "> install half")) << "the line never shown anew";
    terminal.Type("way\r");
    ASSERT_TRUE(terminal.WaitFor("installing 'halfway'...\r\n> "));
    termios held{};
    tcgetattr(terminal.Terminal(), &held);
    EXPECT_FALSE(SameSettings(held, terminal.Found()));
    EXPECT_EQ(terminal.Output().find("> install half> "), std::string::npos) << "the line shown twice on one line";
    terminal.Type("quit\r");
    ASSERT_TRUE(terminal.Ended(30s));
    termios after{};
    tcgetattr(terminal.Terminal(), &after);
    EXPECT_TRUE(SameSettings(after, terminal.Found()));
}

// The threads of a process, as the system lists them now.
std::vector<pid_t> ThreadsOf(pid_t pid) {
    std::vector<pid_t> threads;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        threads.push_back(static_cast<pid_t>(std::stol(task.path().filename().string())));
    }
    return threads;
}

// The state letter of a process as the system shows it ('T' stopped, 'Z' ended and not yet
// waited for); 0 once it is gone.
char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const size_t name = line.rfind(')');
    return name == std::string::npos || name + 2 >= line.size() ? 0 : line[name + 2];
}

// Waits until `done` says so, looking every 5 ms, at most `limit`: false when it never does.
bool Eventually(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(5ms)) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
    }
}

// Waits until the process has ended (or only waits to be waited for), at most `limit`: false when
// it has not.
bool ProcessEnded(pid_t pid, std::chrono::seconds limit) {
    return Eventually(limit, [pid] {
        const char state = ProcessState(pid);
        return state == 0 || state == 'Z';
    });
}

// Waits until a preloaded shim has removed the file that arms it: false when it never does.
bool ShimActed(const fs::path& armed) {
    return Eventually(30s, [&] { return !fs::exists(armed); });
}

// SIGTERM and then a continue to the driver's process group, as a shell's kill %1 sends them to a
// job: false, with a failure, when the driver has not ended 20 s later (it is killed then, so that
// the terminal's last side closes).
bool EndedByKillPercentOne(pid_t driver, const std::string& row) {
    kill(-driver, SIGTERM);
    kill(-driver, SIGCONT);
    if (ProcessEnded(driver, 20s)) return true;
    ADD_FAILURE() << row << ": still running 20 s after kill %1, state " << ProcessState(driver);
    kill(driver, SIGKILL);
    return false;
}

// A storm of `count` signals drawn from `signals`, from outside: each goes to the process or to
// one of its threads, whichever it is.
// Stops once `enough` says so, looked at every hundred signals.
void SignalStorm(pid_t pid, const std::vector<int>& signals, int count, unsigned seed,
                 const std::function<bool()>& enough = [] { return false; }) {
    std::mt19937 random(seed);
    std::vector<pid_t> threads;
    for (int sent = 0; sent < count; ++sent) {
        if (sent % 100 == 0) {
            if (enough()) return;
            threads = ThreadsOf(pid);
        }
        const int signal = signals[random() % signals.size()];
        const size_t target = random() % (threads.size() + 1);
        if (target == threads.size()) {
            kill(pid, signal);
        } else {
            syscall(SYS_tgkill, pid, threads[target], signal);
        }
    }
}

// However many Ctrl-Z and continues come, from the start or once the console prompts, and to
// whichever thread (also with one more thread, as SDL's in the programs), nothing waits on a switch
// of the terminal that cannot finish: a termination signal still ends the program, the terminal
// as found. In a process group that no shell controls the system drops each stop, so that each
// signal only gives the terminal back and takes it again; on one core, where each switch is most
// often interrupted by the next signal.
TEST_F(OwnTerminalTest, StormsOfCtrlZAndContinuesNeverHoldTheTerminalsThread) {
    unsigned seed = 1;
    for (const bool otherThread : {false, true}) {
        for (const bool continues : {false, true}) {
            for (const bool fromTheStart : {false, true}) {
                const std::string row = std::string(continues ? "Ctrl-Z and continues" : "Ctrl-Z") +
                                        (fromTheStart ? " from the start" : " at the prompt") +
                                        (otherThread ? ", with another thread" : "");
                Launch launch;
                if (otherThread) launch.arguments = {"--other-thread"};
                launch.oneCore = true;
                launch.environment = {kNoLeakCheck};
                OwnTerminal terminal(launch);
                std::vector<int> signals{SIGTSTP};
                if (continues) signals.push_back(SIGCONT);
                if (fromTheStart) {
                    // Before it runs, the fork's own Ctrl-Z would stop it in this test's process group.
                    ASSERT_TRUE(terminal.WaitStarted(launch.driver)) << row;
                    SignalStorm(terminal.Pid(), signals, 100000, seed++,
                                [&] { return terminal.Output().find("> ") != std::string::npos; });
                }
                ASSERT_TRUE(terminal.WaitFor("> ")) << row;
                SignalStorm(terminal.Pid(), signals, 3000, seed++);
                kill(terminal.Pid(), SIGTERM);
                const std::optional<int> status = EndedGivingBack(terminal, 20s, row);
                if (status) {
                    EXPECT_TRUE(ExitedWell(*status)) << row << ": status " << *status;
                }
            }
        }
    }
}

enum class Shell {
    kBash,  // puts its own settings back when a job stops
    kDash,  // leaves the terminal's settings as the job left them
};

// An interactive shell on a terminal of its own, with job control, as a user's terminal window
// starts it: the programs it starts are stopped by Ctrl-Z, and the shell takes the terminal back
// at each stop.
class ShellOnOwnTerminal : public OwnTerminal {
public:
    explicit ShellOnOwnTerminal(bool oneCore, Shell shell = Shell::kBash)
        : OwnTerminal([&] {
              Launch launch;
              launch.driver = shell == Shell::kBash ? "/bin/bash" : "/bin/dash";
              launch.arguments = {"-i"};
              if (shell == Shell::kBash) launch.arguments.insert(launch.arguments.begin(), {"--norc", "--noprofile"});
              launch.environment = {"PS1=$ ", kNoLeakCheck};
              launch.oneCore = oneCore;
              return launch;
          }()) {}

    // The terminal's settings as stty shows them from the shell: those the shell gives its
    // commands.
    std::string Settings() {
        // The mark is written other than echoed, so that only stty's line follows it.
        const std::string number = std::to_string(fSettingsRead++);
        const std::string mark = "settings " + number + ":";
        Type("echo settings\\ " + number + ":$(stty -g)\r");
        if (!WaitForAfterLast(mark, "\r\n")) return {};
        const std::string output = Output();
        const size_t from = output.rfind(mark) + mark.size();
        return output.substr(from, output.find("\r\n", from) - from);
    }
    // Starts the driver with `prefix` before its command (variables) and `arguments` after it, its
    // script `started`, a file that holds "install started": the driver's process once it prompts,
    // 0 when it never does.
    pid_t StartDriver(const std::string& prefix, const std::string& arguments, const fs::path& started) {
        std::ofstream(started) << "install started\n";
        Type(prefix + CONSOLE_DRIVER + " " + arguments + started.string() + "\r");
        return WaitForAfterLast("installing 'started'...", "> ") ? Child() : 0;
    }

private:
    // The program the shell runs, once it has started it.
    pid_t Child() {
        for (auto end = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(5ms)) {
            std::ifstream children("/proc/" + std::to_string(Pid()) + "/task/" + std::to_string(Pid()) + "/children");
            pid_t child = 0;
            if (children >> child) return child;
        }
        return 0;
    }

    int fSettingsRead = 0;
};

// Under a shell with job control, storms of Ctrl-Z and continues from outside stop the program,
// the shell taking the terminal back, and continue it in the background, whatever thread each
// is sent to. The program never stops itself after the continue that should end it, and is never
// stopped half-way through a switch of the terminal when the shell takes it: SIGTERM and then a
// continue to its process group, as kill %1 sends them, end it, and the shell's terminal has the
// settings it had.
TEST_F(OwnTerminalTest, UnderAShellStormsOfStopsAndContinuesNeverKeepTheProgramFromEnding) {
    unsigned seed = 100;
    for (const bool otherThread : {false, true}) {
        for (int round = 0; round < 10; ++round) {
            const std::string row =
                "round " + std::to_string(round) + (otherThread ? ", with another thread" : "");
            ShellOnOwnTerminal shell(/*oneCore=*/true);
            ASSERT_TRUE(shell.WaitFor("$ ")) << row;
            const std::string found = shell.Settings();
            ASSERT_FALSE(found.empty()) << row;
            const pid_t driver = shell.StartDriver("", otherThread ? "--other-thread " : "", fDir / "started.txt");
            ASSERT_GT(driver, 0) << row;
            SignalStorm(driver, {SIGTSTP, SIGCONT}, 3000, seed++);
            if (EndedByKillPercentOne(driver, row)) {
                EXPECT_EQ(shell.Settings(), found) << row;
            }
        }
    }
}

// Continued with fg, the console takes the terminal again; the shell takes the terminal back just
// before the settings change (a preloaded shim does it then, on purpose). The program is not
// stopped for changing a terminal that is no longer its own: the shell's settings stay as they
// are, the program runs on in the background, and SIGTERM and a continue to its process group, as
// kill %1 sends them, end it. With and without another thread.
TEST_F(OwnTerminalTest, ATakeThatFindsTheTerminalTakenBackIsNeverStoppedForIt) {
    const fs::path armed = fDir / "lose-foreground";
    for (const bool otherThread : {false, true}) {
        const std::string row = otherThread ? "with another thread" : "with the program's own threads";
        ShellOnOwnTerminal shell(/*oneCore=*/false);
        ASSERT_TRUE(shell.WaitFor("$ ")) << row;
        const std::string found = shell.Settings();
        ASSERT_FALSE(found.empty()) << row;
        const pid_t driver = shell.StartDriver(
            "LD_PRELOAD=" FOREGROUND_LOST_IN_SWITCH " QUARVEL_LOSE_FOREGROUND=" + armed.string() + " ",
            otherThread ? "--other-thread " : "", fDir / "started.txt");
        ASSERT_GT(driver, 0) << row;
        shell.Type("\x1a");
        ASSERT_TRUE(shell.WaitFor("Stopped")) << row;
        std::ofstream(armed) << "";
        shell.Type("fg\r");
        ASSERT_TRUE(ShimActed(armed)) << row << ": the terminal was never taken again";
        if (EndedByKillPercentOne(driver, row)) {
            EXPECT_EQ(shell.Settings(), found) << row;
        }
    }
}

// A Ctrl-Z under a shell, held half-way through giving the terminal back (a preloaded shim holds
// the change of settings, on purpose), its stop not yet acted on; a continue comes meanwhile. The
// continue discards the stop, as the system discards any stop not yet taken: the program never
// stops after it, the console takes the terminal again and runs what is typed, and SIGTERM then
// ends the program.
TEST_F(OwnTerminalTest, ACtrlZThatCameBeforeAContinueNeverStopsTheProgramAfterIt) {
    const fs::path armed = fDir / "slow-give-back";
    const fs::path go = fDir / "go";
    ShellOnOwnTerminal shell(/*oneCore=*/false);
    ASSERT_TRUE(shell.WaitFor("$ "));
    const pid_t driver = shell.StartDriver("LD_PRELOAD=" SLOW_GIVE_BACK " QUARVEL_SLOW_GIVE_BACK=" + armed.string() +
                                               " QUARVEL_SLOW_GIVE_BACK_GO=" + go.string() + " ",
                                           "", fDir / "started.txt");
    ASSERT_GT(driver, 0);
    std::ofstream(armed) << "";
    kill(driver, SIGTSTP);
    ASSERT_TRUE(ShimActed(armed)) << "the terminal was never given back";
    kill(-driver, SIGCONT);
    std::ofstream(go) << "";
    shell.Type("install after\r");
    EXPECT_TRUE(shell.WaitFor("installing 'after'...")) << "stopped after the continue";
    EXPECT_EQ(shell.Output().find("Stopped"), std::string::npos);
    kill(driver, SIGTERM);
    if (!ProcessEnded(driver, 20s)) {
        ADD_FAILURE() << "still running 20 s after SIGTERM, state " << ProcessState(driver);
        kill(driver, SIGKILL);
    }
}

// A process that keeps the first core this test may use busy for as long as it lives: a program on
// that core takes turns with it, as on a loaded machine.
class BusyCore {
public:
    BusyCore() {
        fPid = fork();
        if (fPid == 0) {
            OwnTerminal::RunOnOneCore();
            volatile unsigned turns = 0;
            for (;;) turns = turns + 1u;
        }
    }
    ~BusyCore() {
        if (fPid <= 0) return;
        kill(fPid, SIGKILL);
        waitpid(fPid, nullptr, 0);
    }
    BusyCore(const BusyCore&) = delete;
    BusyCore& operator=(const BusyCore&) = delete;

private:
    pid_t fPid = -1;
};

const char* ShellName(Shell shell) { return shell == Shell::kBash ? "bash" : "dash"; }

// Bursts of Ctrl-Z sent to every thread of the program under a shell, on one busy core: the
// program stops once, the terminal given back, and fg continues it for good: it shows the line
// being edited and runs what is typed, and no stop that came before the continue acts after it,
// whichever thread it was handed to. A preloaded shim holds one that reaches the C library's
// raise, as a handler does that was just entered, until after fg.
TEST_F(OwnTerminalTest, BurstsOfCtrlZToEveryThreadStopTheProgramOnceUntilFg) {
    const fs::path armed = fDir / "hold-stop";
    const fs::path go = fDir / "go";
    for (const Shell shell : {Shell::kBash, Shell::kDash}) {
        for (int round = 0; round < 3; ++round) {
            const std::string row = std::string(ShellName(shell)) + ", round " + std::to_string(round);
            BusyCore busy;
            ShellOnOwnTerminal terminal(/*oneCore=*/true, shell);
            ASSERT_TRUE(terminal.WaitFor("$ ")) << row;
            const pid_t driver = terminal.StartDriver("LD_PRELOAD=" HELD_STOP " QUARVEL_HOLD_STOP=" + armed.string() +
                                                          " QUARVEL_HOLD_STOP_GO=" + go.string() + " ",
                                                      "", fDir / "started.txt");
            ASSERT_GT(driver, 0) << row;
            terminal.Type("install bur");
            ASSERT_TRUE(terminal.WaitFor("> install bur")) << row;
            fs::remove(go);
            std::ofstream(armed) << "";
            for (int burst = 0; burst < 3; ++burst) {
                for (const pid_t thread : ThreadsOf(driver)) syscall(SYS_tgkill, driver, thread, SIGTSTP);
            }
            ASSERT_TRUE(terminal.WaitFor("Stopped")) << row;
            // Typed with a line feed: dash reads it whatever settings the terminal has.
            terminal.Type("fg\n");
            ASSERT_TRUE(terminal.WaitForAfterLast("started.txt", "> install bur")) << row << ": the line never shown";
            // A stop held since the burst goes on now, after the continue, within a few
            // milliseconds of its thread's next turn.
            std::ofstream(go) << "";
            Eventually(500ms, [&] { return !fs::exists(go); });
            terminal.Type("st\r");
            const bool ran = terminal.WaitFor("installing 'burst'...");
            terminal.Type("install done\r");
            EXPECT_TRUE(ran && terminal.WaitFor("installing 'done'...")) << row << ": stopped again after fg";
            EXPECT_EQ(OwnTerminal::Count(terminal.Output(), "Stopped"), 1u) << row;
            fs::remove(armed);
            EndedByKillPercentOne(driver, row);
        }
    }
}

// The terminal's settings are the console's: no canonical lines, no echo by the system.
bool ConsoleSettings(const termios& settings) { return (settings.c_lflag & (ICANON | ECHO)) == 0; }

// However the program was stopped and however it comes back to the foreground, the console takes
// the terminal with its own settings and shows the line being edited at once. Stopped from outside
// (kill -STOP), continued in the background (bg, or kill -CONT as a process monitor's resume
// sends) and brought back with fg, which sends no continue to a job that runs; or continued by fg
// itself. Under bash, which puts its own settings back at a stop, and dash, which leaves the
// console's.
TEST_F(OwnTerminalTest, AfterAnyStopTheConsoleTakesTheTerminalBackAndShowsTheLine) {
    struct Way {
        Shell shell;
        std::string continued;  // "bg", "kill -CONT" or "" (fg continues it)
    };
    const Way ways[] = {{Shell::kBash, "bg"}, {Shell::kBash, "kill -CONT"}, {Shell::kBash, ""},
                        {Shell::kDash, ""},   {Shell::kDash, "bg"}};
    for (const Way& way : ways) {
        const std::string row = std::string(ShellName(way.shell)) + ", kill -STOP, " +
                                (way.continued.empty() ? "" : way.continued + ", ") + "fg";
        ShellOnOwnTerminal terminal(/*oneCore=*/false, way.shell);
        ASSERT_TRUE(terminal.WaitFor("$ ")) << row;
        const pid_t driver = terminal.StartDriver("", "", fDir / "started.txt");
        ASSERT_GT(driver, 0) << row;
        terminal.Type("install hal");
        ASSERT_TRUE(terminal.WaitFor("> install hal")) << row;
        kill(driver, SIGSTOP);
        ASSERT_TRUE(terminal.WaitFor("Stopped")) << row;
        if (way.continued == "bg") terminal.Type("bg\n");
        if (way.continued == "kill -CONT") kill(driver, SIGCONT);
        if (!way.continued.empty()) {
            ASSERT_TRUE(Eventually(30s, [&] { return ProcessState(driver) != 'T'; })) << row << ": never continued";
        }
        terminal.Type("fg\n");
        EXPECT_TRUE(terminal.WaitForAfterLast("started.txt", "> install hal")) << row << ": the line never shown";
        EXPECT_TRUE(Eventually(10s, [&] {
            termios now{};
            return tcgetattr(terminal.Terminal(), &now) == 0 && ConsoleSettings(now);
        })) << row << ": the shell's settings in force";
        terminal.Type("f\r");
        EXPECT_TRUE(terminal.WaitFor("installing 'half'...")) << row;
        EndedByKillPercentOne(driver, row);
    }
}

// The keys the console was told about can be gone when it reads: discarded by a Ctrl-C or Ctrl-Z
// typed between its look and its read, or read by another program while this one was stopped. The
// console never waits for them, at the prompt or while a command runs: a termination signal that
// comes then ends the program at once.
TEST_F(OwnTerminalTest, KeysGoneWhenTheConsoleReadsThemNeverHoldIt) {
    const fs::path armed = fDir / "discard";
    const fs::path go = fDir / "go";
    for (const bool commandRuns : {false, true}) {
        const std::string where = commandRuns ? "while a command runs" : "at the prompt";
        fs::remove(go);
        Launch launch;
        launch.environment = {"LD_PRELOAD=" DISCARD_AFTER_POLL, "QUARVEL_DISCARD_AFTER_POLL=" + armed.string()};
        OwnTerminal terminal(launch);
        ASSERT_TRUE(terminal.WaitFor("> ")) << where;
        if (commandRuns) {
            terminal.Type("pause " + go.string() + "\r");
            ASSERT_TRUE(terminal.WaitFor("pausing")) << where;
        }
        std::ofstream(armed) << "";
        terminal.Type("x");
        ASSERT_TRUE(ShimActed(armed)) << where << ": the key was never discarded";
        kill(terminal.Pid(), SIGTERM);
        if (commandRuns) std::ofstream(go) << "";  // the command under way finishes first
        const std::optional<int> status = EndedGivingBack(terminal, 20s, where);
        ASSERT_TRUE(status);
        EXPECT_TRUE(ExitedWell(*status)) << where << ": status " << *status;
    }
}

// Ctrl-Z during a large paste: the system discards the rest of it, its end mark with it, unless
// noflsh is set (the terminal's paste is cut short here then). Once the console takes the terminal
// again, the paste it was reading is over and the keys from then on are typed: editing keys edit,
// and Ctrl-D at an empty line ends the program.
TEST_F(OwnTerminalTest, CtrlZDuringAPasteEndsThePaste) {
    // Lines of blanks run nothing: what is left of the paste in the terminal runs quickly.
    std::string lines;
    for (int i = 0; i < 40; ++i) {
        lines += "install p" + std::to_string(i) + "\n";
        for (int blank = 0; blank < 9; ++blank) lines += std::string(1000, ' ') + "\n";
    }
    const std::string paste = Paste(lines);
    for (const tcflag_t flags : {tcflag_t{0}, tcflag_t{NOFLSH}}) {
        const std::string how = flags ? "noflsh" : "the rest discarded";
        Launch launch;
        launch.localFlags = flags;
        OwnTerminal terminal(launch);
        ASSERT_TRUE(terminal.WaitFor("> ")) << how;
        terminal.Type(paste);
        ASSERT_TRUE(terminal.WaitFor("installing 'p2'...")) << how;
        terminal.CutTyping();
        const size_t takes = OwnTerminal::Count(terminal.Output(), kPasteMarksOn);
        terminal.TypeNow('\x1a');
        ASSERT_TRUE(terminal.WaitForCount(kPasteMarksOn, takes + 1)) << how;
        ASSERT_TRUE(terminal.WaitForAfterLast(kPasteMarksOn, "> ")) << how << ": the line never shown anew";
        // Ctrl-E and Ctrl-U clear the line: the paste's last line, or what was typed.
        terminal.Type("nos\x05\x15help quit\r");
        if (!terminal.WaitFor("\r\nusage: quit\r\n")) {
            const std::string shown = terminal.Output();
            FAIL() << how << ": the keys were taken as pasted\n" << shown.substr(shown.rfind(kPasteMarksOn));
        }
        terminal.Type("\x04");
        const std::optional<int> status = EndedGivingBack(terminal, 30s, how);
        ASSERT_TRUE(status);
        EXPECT_TRUE(ExitedWell(*status)) << how << ": status " << *status;
    }
}

// Ctrl-\ ends the program as SIGQUIT does (its status; a core file where the system writes one),
// once the console has given the terminal back as found, bracketed paste off.
TEST_F(OwnTerminalTest, CtrlBackslashGivesTheTerminalBackThenEndsAsSigquitDoes) {
    const fs::path go = fDir / "go";
    for (const bool commandRuns : {false, true}) {
        const std::string where = commandRuns ? "while a command runs" : "with a line being edited";
        OwnTerminal terminal(Launch{});
        ASSERT_TRUE(terminal.WaitFor("> ")) << where;
        terminal.Type(commandRuns ? "pause " + go.string() + "\r" : "install half");
        ASSERT_TRUE(terminal.WaitFor(commandRuns ? "pausing" : "install half")) << where;
        terminal.Type("\x1c");
        const std::optional<int> status = EndedGivingBack(terminal, 30s, where);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGQUIT) << where << ": status " << *status;
        const std::string output = terminal.AllOutput();
        EXPECT_NE(output.find(kPasteMarksOff, output.rfind(kPasteMarksOn)), std::string::npos)
            << where << ": bracketed paste left on";
    }
}

// From the first line the program writes, a termination signal ends it within a second whatever
// its output does: a pipe that nobody reads, a terminal stopped with Ctrl-S. Both while the console
// runs commands, and at its start, which takes the terminal and shows the first prompt, with the
// pipe full or the terminal stopped before the program started. What could not be written is
// dropped; the terminal is given back as found. The rows run at once: each waits half a second for
// the output to count as taken by nobody, and a second at start-up for the bracketed-paste mark to
// find room.
TEST_F(OwnTerminalTest, ATerminationSignalNeverWaitsOnOutput) {
    const fs::path script = fDir / "help.txt";
    {
        std::ofstream lines(script);
        for (int i = 0; i < 2000; ++i) lines << "help\n";
    }
    const auto row = [&](bool atStartUp, bool pipeOutput, int signal) {
        const std::string where = std::string(atStartUp ? "at start-up, " : "running commands, ") +
                                  (pipeOutput ? "a pipe nobody reads" : "a stopped terminal") + ", signal " +
                                  std::to_string(signal);
        int pipeEnds[2] = {-1, -1};
        if (pipeOutput) {
            ASSERT_EQ(pipe(pipeEnds), 0);
            if (atStartUp) {
                const int flags = fcntl(pipeEnds[1], F_GETFL);
                fcntl(pipeEnds[1], F_SETFL, flags | O_NONBLOCK);
                const std::string block(4096, 'x');
                while (write(pipeEnds[1], block.data(), block.size()) > 0) {
                }
                fcntl(pipeEnds[1], F_SETFL, flags);
            }
        }
        Launch launch;
        if (pipeOutput && !atStartUp) launch.arguments = {script.string()};
        launch.output = pipeEnds[1];
        if (!pipeOutput && atStartUp) launch.typedBefore = "\x13";  // Ctrl-S
        OwnTerminal terminal(launch);
        if (!pipeOutput && !atStartUp) {
            ASSERT_TRUE(terminal.WaitFor("> ")) << where;
            terminal.Type("\x13");
            terminal.WaitTyped();
            for (int i = 0; i < 50; ++i) terminal.Type("help\r");
        }
        // Waits until the output holds the driver.
        for (auto end = std::chrono::steady_clock::now() + 30s;
             !terminal.WaitsToWrite() && std::chrono::steady_clock::now() < end;) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(terminal.WaitsToWrite()) << where;
        kill(terminal.Pid(), signal);
        const std::optional<int> status = EndedGivingBack(terminal, 20s, where);
        ASSERT_TRUE(status);
        EXPECT_TRUE(ExitedWell(*status)) << where << ": status " << *status;
        if (!pipeOutput) terminal.Type("\x11");  // Ctrl-Q
        for (int end : pipeEnds) {
            if (end >= 0) close(end);
        }
    };
    std::vector<std::thread> rows;
    for (const bool atStartUp : {false, true}) {
        for (const bool pipeOutput : {true, false}) {
            for (int signal : {SIGTERM, SIGINT, SIGHUP}) rows.emplace_back(row, atStartUp, pipeOutput, signal);
        }
    }
    for (std::thread& running : rows) running.join();
}

#ifdef CONSOLE_DRIVER_TSAN
// The terminal's thread takes Ctrl-Z and the continues beside the main thread while the console
// stops. Under ThreadSanitizer, none of its reads of the terminal's record races with the console
// giving the terminal back and clearing it. The continues end once the console has stopped: sent
// on into the end of the process, they hold up the release of ThreadSanitizer's memory by the
// system for more than a minute on a busy core.
TEST_F(OwnTerminalTest, TheTerminalsThreadNeverRacesWithTheConsolesStop) {
    for (int round = 0; round < 3; ++round) {
        Launch launch;
        launch.arguments = {"--other-thread"};
        launch.driver = CONSOLE_DRIVER_TSAN;
        launch.environment = {"TSAN_OPTIONS=exitcode=66"};
        OwnTerminal terminal(launch);
        ASSERT_TRUE(terminal.WaitFor("> ")) << "round " << round;
        terminal.Type("\x1a");  // lent and taken again at once: no shell stops the driver
        ASSERT_TRUE(terminal.WaitForCount(kPasteMarksOn, 2)) << "round " << round;
        std::atomic<bool> ended{false};
        std::thread continues([&] {
            while (!ended && terminal.Output().find("console stopped") == std::string::npos) {
                kill(terminal.Pid(), SIGCONT);
                std::this_thread::sleep_for(1ms);
            }
        });
        terminal.Type("quit\r");
        const std::optional<int> status = terminal.Ended(60s);
        ended = true;
        continues.join();
        ASSERT_TRUE(status) << "round " << round << ": still running";
        const std::string output = terminal.AllOutput();
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "round " << round << ": status " << *status << "\n" << output;
        EXPECT_EQ(output.find("ThreadSanitizer"), std::string::npos) << output;
    }
}
#endif

}  // namespace
