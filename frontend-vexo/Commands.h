// quarvel-vexo's console commands. Every handler runs on the main thread between two frames and
// gets the main loop's CommandContext as its context pointer.
#pragma once

#include <span>

#include "cli/Console.h"

// The application's table in the order "help" lists it; the console adds "help", "quit" and
// "exit" after it.
std::span<const cli::Command> VexoCommands();
