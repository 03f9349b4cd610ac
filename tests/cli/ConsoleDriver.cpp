// A minimal program around the console for terminal tests: "install" echoes its files, the
// main loop runs commands until one asks to exit.
#include <chrono>
#include <cstdio>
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

const cli::Command kCommands[] = {
    {"install", "install <file> [file...]", "Install databases.", nullptr, Install},
};

}  // namespace

int main(int argc, char** argv) {
    cli::AddCommands(kCommands);
    cli::Start(argc > 1 ? std::optional<std::string>(argv[1]) : std::nullopt);
    while (!cli::Execute(nullptr)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cli::Stop();
    std::printf("console stopped\n");
    return 0;
}
