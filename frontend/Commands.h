// quarvel's console commands: the table start-up registers, and the handlers. Every handler
// runs on the main thread between two frames and answers on standard output; its context is
// the main loop's FrontendContext (null in tests that need neither the debugger nor the stub).
#pragma once

#include <optional>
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

// Where the device's changes to a card would be lost without a word, or left in no file: a
// session saved without its card names the card as it is now.
enum class CardChangesAt { kQuit, kUnmount, kSwitchImage, kSessionWithoutCard };
// A line for each mounted card (only the card in `slot`, when given) that holds changes the
// device made that were never saved, saying how to keep them. Nothing is written: only the user
// decides where a card goes.
std::string UnsavedCardLines(CardChangesAt moment, std::optional<int> slot = std::nullopt);
// UnsavedCardLines on the console.
void WarnOfUnsavedCard(CardChangesAt moment = CardChangesAt::kQuit, std::optional<int> slot = std::nullopt);

// After a session image was restored at start-up or by "switch-image": a line for each slot
// whose card the session was saved with is not there, saying whether it is missing or
// `givenCard` (the --mount image, whose key is `givenKey`, empty when it could not be read)
// differs from it, and what puts it back: a start with --mount, and after a switch the console's
// "mount" too.
enum class CardsNotRemountedAt { kStart, kSwitchImage };
void TellOfCardsNotRemounted(CardsNotRemountedAt moment, const std::optional<std::string>& givenCard = std::nullopt,
                             const std::string& givenKey = {});
