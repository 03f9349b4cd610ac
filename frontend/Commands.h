// quarvel's console commands: the table start-up registers, and the handlers.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/Console.h"

std::span<const cli::Command> QuarvelCommands();

void CmdSaveImage(std::vector<std::string> arguments, cli::CommandEnvironment& env, void* context);
