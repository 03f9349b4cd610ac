// The console on a real terminal: a tmux pane runs the driver, send-keys types, capture-pane
// reads the screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
        // One server per test: a killed server may still hold its socket for a moment.
        fSocket = "quarvel-console-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name();
        fDir = fs::temp_directory_path() / fSocket;
        fs::create_directories(fDir);
        std::ofstream(fDir / "my file.prc") << "x";
        std::ofstream(fDir / "other.pdb") << "x";
        std::ofstream(fDir / "script.txt") << "# start-up\ninstall other.pdb\n";
        int started = std::system(("tmux -L " + fSocket +
                                   " -f /dev/null new-session -d -s console -x 120 -y 40 "
                                   "'cd " + fDir.string() + " && " + CONSOLE_DRIVER +
                                   " script.txt; sleep 30'")
                                      .c_str());
        ASSERT_EQ(started, 0);
    }
    void TearDown() override {
        std::system(("tmux -L " + fSocket + " kill-server 2>/dev/null").c_str());
        fs::remove_all(fDir);
    }

    void Keys(const std::string& keys) {
        std::system(("tmux -L " + fSocket + " send-keys -t console " + keys).c_str());
    }
    // Pastes `text` as the terminal does for a paste from its clipboard.
    void Paste(const std::string& text) {
        const fs::path file = fDir / "paste.txt";
        std::ofstream(file, std::ios::binary) << text;
        std::system(("tmux -L " + fSocket + " load-buffer " + file.string() + " && tmux -L " + fSocket +
                     " paste-buffer -p -t console")
                        .c_str());
    }
    std::string Screen() {
        return Output("tmux -L " + fSocket + " capture-pane -p -N -t console");
    }
    // Waits until the screen shows `text`; returns the screen.
    std::string WaitFor(const std::string& text) {
        std::string screen;
        for (auto end = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(30ms)) {
            screen = Screen();
            if (screen.find(text) != std::string::npos) return screen;
        }
        ADD_FAILURE() << "screen never showed \"" << text << "\":\n" << screen;
        return screen;
    }

    std::string fSocket;
    fs::path fDir;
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

}  // namespace
