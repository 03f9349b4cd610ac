// quarvel's console commands: the table start-up registers, and the handlers.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/Console.h"

std::span<const cli::Command> QuarvelCommands();

void CmdSaveImage(std::vector<std::string> arguments, cli::CommandEnvironment& env, void* context);
void CmdSaveCard(std::vector<std::string> arguments, cli::CommandEnvironment& env, void* context);

// At quit: a line on the console when a mounted card holds changes that were never saved.
// Nothing is written: only the user decides where a card goes.
void WarnOfUnsavedCard();
