// A minimal program around the console for terminal tests: "install" echoes its files, "pause"
// runs until the file it names exists, "exit-now" ends the program there, the main loop runs
// commands until one asks to exit.
//
// console_driver [--signal-thread] [script]: with --signal-thread, a thread started before the
// console takes Ctrl-Z, the continue and Ctrl-\, as a thread of SDL's does in the programs, so that
// their handlers run beside the main thread rather than on it.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "cli/Console.h"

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

void TakeSignalsOnAThreadOfTheirOwn() {
    std::thread([] {
        for (;;) pause();
    }).detach();
    sigset_t theirs;
    sigemptyset(&theirs);
    for (int signal : {SIGTSTP, SIGCONT, SIGQUIT}) sigaddset(&theirs, signal);
    pthread_sigmask(SIG_BLOCK, &theirs, nullptr);  // and so in the threads the console starts
}

int main(int argc, char** argv) {
    int first = 1;
    if (argc > first && std::strcmp(argv[first], "--signal-thread") == 0) {
        TakeSignalsOnAThreadOfTheirOwn();
        ++first;
    }
    cli::AddCommands(kCommands);
    cli::Start(argc > first ? std::optional<std::string>(argv[first]) : std::nullopt);
    while (!cli::Execute(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cli::Stop();
    std::printf("console stopped\n");
    return 0;
}
