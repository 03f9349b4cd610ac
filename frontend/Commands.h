// quarvel's console commands: the table start-up registers, and the handlers. Every handler
// runs on the main thread between two frames and answers on standard output; its context is
// the main loop's FrontendContext (null in tests that need neither the debugger nor the stub).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/Console.h"

std::span<const cli::Command> QuarvelCommands();

// The handlers' one signature (cli::CommandHandler without the pointer).
using CommandFunction = void(std::vector<std::string> arguments, cli::CommandEnvironment& env, void* context);

// Databases, user name, resets, images, backups, launch.
CommandFunction CmdInstall;
CommandFunction CmdSetUserName;
CommandFunction CmdResetSoft;
CommandFunction CmdResetHard;
CommandFunction CmdResetNoext;
CommandFunction CmdSaveImage;
CommandFunction CmdSwitchImage;
CommandFunction CmdSaveBackup;
CommandFunction CmdSaveBackupWithRom;
CommandFunction CmdLaunch;

// Cards.
CommandFunction CmdUnmount;
CommandFunction CmdMount;
CommandFunction CmdSaveCard;

// Debugging.
CommandFunction CmdTrace;
CommandFunction CmdLocate;
CommandFunction CmdDebugSetApp;
CommandFunction CmdDebugInfo;
CommandFunction CmdDebugSetBreakMode;
CommandFunction CmdDumpMemory;
CommandFunction CmdShowSyscallTraps;
CommandFunction CmdSetSyscallTrap;
CommandFunction CmdClearSyscallTrap;
CommandFunction CmdClearAllSyscallTraps;

// At quit: a line on the console when a mounted card holds changes that were never saved.
// Nothing is written: only the user decides where a card goes.
void WarnOfUnsavedCard();
