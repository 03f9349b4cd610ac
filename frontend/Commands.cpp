/*
 * This is the console's command table. Each cli::Command entry holds the name, a usage line
 * (nullptr for the commands that take no argument), a one-line summary, an optional longer help
 * text and the handler from the Cmd files. QuarvelCommands hands out the fixed array as a span. A
 * new command needs an entry in kCommands and a handler with the shared signature (arguments,
 * environment, context). The context pointer the console passes is what DebuggerOf and
 * FrontendContext::StubOf interpret.
 */
#include "frontend/Commands.h"

#include <array>

namespace {

// "help" lists the commands in this order; the console adds "help", "quit" and "exit" after them.
const std::array kCommands = {
    cli::Command{"install", "install <file> [file...]", "Install databases.", nullptr, CmdInstall},
    cli::Command{"set-user-name", "set-user-name <hotsync user name>", "Set PalmOS user name.", nullptr,
                 CmdSetUserName},
    cli::Command{"reset-soft", nullptr, "Perform a soft reset.", nullptr, CmdResetSoft},
    cli::Command{"reset-hard", nullptr, "Perform a hard reset.", nullptr, CmdResetHard},
    cli::Command{"reset-noext", nullptr, "Perform a reset without loading extensions.", nullptr, CmdResetNoext},
    cli::Command{"save-image", "save-image <image_file> [card_image_file]", "Save image file.",
                 "\nWrite a image (save state) file to disk. A file for writing an image of a\n"
                 "mounted card can be specified as second argument. If save state and card\n"
                 "image are written simultaneously, Quarvel will be able to restore the\n"
                 "mounted image on load (if the image is specified with --mount on launch).",
                 CmdSaveImage},
    cli::Command{"switch-image", "switch-image <file>", "Switch to another ROM or image.",
                 "\nSwitch emulator to another ROM or image file. The resolution of the new device\n"
                 "must match the current device - otherwise, the image will not display.",
                 CmdSwitchImage},
    cli::Command{"save-backup", "save-backup <file>", "Save backup (RAM databases only).", nullptr, CmdSaveBackup},
    cli::Command{"save-backup-with-rom", "save-backup-with-rom <file>", "Save backup (including ROM databases).",
                 nullptr, CmdSaveBackupWithRom},
    cli::Command{"launch", "launch <database>", "Launch application.", nullptr, CmdLaunch},
    cli::Command{"unmount", nullptr, "Unmount card.", nullptr, CmdUnmount},
    cli::Command{"mount", "mount <image>", "Mount card image.", nullptr, CmdMount},
    cli::Command{"save-card", "save-card <image>", "Save card image.", nullptr, CmdSaveCard},
    cli::Command{"trace", "trace [number of frames] [stack|nostack]", "Print m68k stack trace.",
                 "Print m68k stack trace, using macbug function names if available.", CmdTrace},
    cli::Command{"locate", "locate <file>", "Locate file contents in RAM.", nullptr, CmdLocate},
    cli::Command{"debug-set-app", "debug-set-app <file> [db name]", "Configure debugger for app.",
                 "\nLoad an ELF file and try to locate .text in PalmOS memory. If successful, this\n"
                 "information is used to configure GDB for debugging the application built from\n"
                 "this ELF when GDB connects. Specifying the application database will limit\n"
                 "the search to the corresponding code resource. Break mode will be configured\n"
                 "to app only.",
                 CmdDebugSetApp},
    cli::Command{"debug-info", nullptr, "Show break mode.", nullptr, CmdDebugInfo},
    // The usage line has always spelt the command with an underscore; the name has none.
    cli::Command{"debug-set-break-mode", "debug-set-break_mode <all|app-only|ram-only>", "Set break mode.", nullptr,
                 CmdDebugSetBreakMode},
    cli::Command{"dump-memory", "dump-memory <file>", "Dump PalmOS memory to disk", nullptr, CmdDumpMemory},
    cli::Command{"show-syscall-traps", nullptr, "Show all registered syscall traps.", nullptr, CmdShowSyscallTraps},
    cli::Command{"set-syscall-trap", "set-syscall-trap <trap>", "Set syscall trap.", nullptr, CmdSetSyscallTrap},
    cli::Command{"clear-syscall-trap", "clear-syscall-trap <trap>", "Remove syscall trap.", nullptr,
                 CmdClearSyscallTrap},
    cli::Command{"clear-all-syscall-traps", nullptr, "Remove all registered syscall traps.", nullptr,
                 CmdClearAllSyscallTraps},
};

}  // namespace

// The span points into a namespace-scope array, so it stays valid for the whole run and nothing is
// copied.
std::span<const cli::Command> QuarvelCommands() { return kCommands; }
