// The console thread starts while the main loop already runs SDL and the emulation, whose
// readers of the process environment (SDL's hints, the C library's time zone) take no lock. A
// program of its own: the first line readline reads is the one that sets up the terminal.
#include <gtest/gtest.h>
#include <readline/readline.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/Console.h"
#include "tests/cli/RawTerminal.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::set<std::string> EnvironmentEntries() {
    std::set<std::string> entries;
    for (char** entry = environ; *entry; ++entry) entries.emplace(*entry);
    return entries;
}

// "+" and the entries added since `before`, "-" and those gone.
std::vector<std::string> ChangesSince(const std::set<std::string>& before) {
    const std::set<std::string> now = EnvironmentEntries();
    std::vector<std::string> changes;
    for (const std::string& entry : now) {
        if (!before.contains(entry)) changes.push_back("+" + entry);
    }
    for (const std::string& entry : before) {
        if (!now.contains(entry)) changes.push_back("-" + entry);
    }
    return changes;
}

void Nothing(std::vector<std::string>, cli::CommandEnvironment&, void*) {}

const cli::Command kCommands[] = {{"nothing", nullptr, nullptr, nullptr, Nothing}};

TEST(ConsoleEnvironment, ReadingTheFirstLinesLeavesTheEnvironmentAlone) {
    // As in a terminal window opened without the terminal size in the environment (readline
    // reads only a terminal; other input is read as plain lines).
    unsetenv("LINES");
    unsetenv("COLUMNS");
    int keyboard = -1, terminal = -1;
    ASSERT_TRUE(OpenRawTerminal(keyboard, terminal));
    rl_instream = fdopen(terminal, "r");
    rl_outstream = std::fopen("/dev/null", "w");
    cli::AddCommands(kCommands);

    const std::set<std::string> before = EnvironmentEntries();
    char** const array = environ;
    cli::Start();
    const std::string typed = "nothing\nquit\n";
    ASSERT_EQ(write(keyboard, typed.data(), typed.size()), ssize_t(typed.size()));
    bool exited = false;
    for (auto end = std::chrono::steady_clock::now() + 30s;
         !exited && std::chrono::steady_clock::now() < end;) {
        exited = cli::Execute(nullptr);
        std::this_thread::sleep_for(1ms);
    }
    cli::Stop();
    close(keyboard);

    EXPECT_TRUE(exited);
    EXPECT_EQ(ChangesSince(before), std::vector<std::string>{});
    // Growing the array moves it and frees the one another thread's getenv may be walking.
    EXPECT_EQ(environ, array);
}

}  // namespace
