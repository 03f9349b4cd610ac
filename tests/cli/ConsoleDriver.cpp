// A minimal program around the console for terminal tests: "install" echoes its files, "pause"
// runs until the file it names exists, "exit-now" ends the program there, the main loop runs
// commands until one asks to exit.
//
// console_driver [--other-thread] [script]: with --other-thread, the program has one more thread,
// started before the console as SDL's are in the programs, that signals sent to every thread also
// reach.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "cli/Console.h"
#include "cli/TerminalHold.h"

namespace {

void Install(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.empty()) {
        env.PrintUsage();
        return;
    }
    for (const std::string& file : arguments) std::printf("installing '%s'...\n", file.c_str());
    std::fflush(stdout);
}

// A command that takes as long as the test needs: keys typed meanwhile wait for the next prompt.
void Pause(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.size() != 1) {
        env.PrintUsage();
        return;
    }
    std::puts("pausing");
    std::fflush(stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(arguments.front()) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::puts("paused");
    std::fflush(stdout);
}

// A program that ends from elsewhere, with the console still running.
void ExitNow(std::vector<std::string>, cli::CommandEnvironment&, void*) { std::exit(0); }

const cli::Command kCommands[] = {
    {"install", "install <file> [file...]", "Install databases.", nullptr, Install},
    {"pause", "pause <file>", "Run until the file exists.", nullptr, Pause},
    {"exit-now", nullptr, "End the program without stopping the console.", nullptr, ExitNow},
};

}  // namespace

int main(int argc, char** argv) {
    cli::StartTerminalSignals();
    int first = 1;
    if (argc > first && std::strcmp(argv[first], "--other-thread") == 0) {
        std::thread([] {
            for (;;) pause();
        }).detach();
        ++first;
    }
    cli::AddCommands(kCommands);
    cli::Start(argc > first ? std::optional<std::string>(argv[first]) : std::nullopt);
    while (!cli::Execute(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cli::Stop();
    std::printf("console stopped\n");
    return 0;
}
