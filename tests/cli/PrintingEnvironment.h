// A console environment for tests that run a command's handler directly: it prints the usage
// line as the console does and ignores Exit.
#pragma once

#include <cstdio>

#include "cli/Console.h"

class PrintingEnvironment : public cli::CommandEnvironment {
public:
    explicit PrintingEnvironment(const cli::Command& command) : fCommand(command) {}
    void PrintUsage() override { std::printf("usage: %s\n", fCommand.usage ? fCommand.usage : fCommand.name); }
    void Exit() override {}

private:
    const cli::Command& fCommand;
};
