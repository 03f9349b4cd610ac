/*
 * Implements the console commands as handlers that check their argument count, cast the opaque
 * context to CommandContext and act on its SoC, speed control or audio output. Palm OS queries go
 * through the SoC's syscall dispatch: each handler checks that PACE's entry is hooked, prepares
 * the dispatch, then makes 68k calls that halt emulation themselves when they cannot finish.
 * Commands that write files first refuse a path the running session was started from. kCommands
 * binds names, usage lines and help texts to the handlers, and VexoCommands hands it out as a
 * span.
 */
#include "frontend-vexo/Commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/DatabaseImageCheck.h"
#include "common/Decimal.h"
#include "common/FileUtil.h"
#include "common/TerminalText.h"
#include "frontend-vexo/AudioOutput.h"
#include "frontend-vexo/Emulator.h"
#include "frontend-vexo/MainLoop.h"
#include "frontend-vexo/SessionImage.h"
#include "frontend-vexo/SpeedControl.h"
#include "frontend-vexo/Startup.h"
#include "pace/DbTools.h"
#include "pace/NativeCore.h"
#include "soc/SdCard.h"
#include "soc/SoC.h"
#include "vexo/CPU.h"
#include "vexo/Pace.h"

namespace {

using Arguments = std::vector<std::string>;
using cli::CommandEnvironment;

// The console passes its context as void*; the handlers that need it cast it back through this
// helper.
CommandContext& Context(void* context) { return *static_cast<CommandContext*>(context); }

// Palm OS calls are injected through PACE's 68k entry; without it the device cannot be asked
// anything.
bool PaceHooked(const SoC& soc) { return soc.paceHookInfo && soc.paceHookInfo->entryAddr != 0; }

// The ARM system call that sets the auto-off time (R0, seconds).
constexpr uint32_t kSyscallSetAutoOffTime = 0x88C8;

void Line(const char* text) { std::puts(text); }

// A type or creator code as its four characters, the most significant byte first.
std::string FourCharacters(uint32_t code) {
    // The shifts pick bytes from the top down, so 0x41424344 gives "ABCD".
    return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// --- speed and sound ---

void CmdSetMips(Arguments arguments, CommandEnvironment& env, void* context) {
    // A value ParseDecimalU32 rejects prints a line and leaves the target speed unchanged.
    if (arguments.size() != 1) return env.PrintUsage();
    const DecimalU32 mips = ParseDecimalU32(arguments[0]);
    if (mips.status != DecimalStatus::kOk) return Line("invalid argument");
    Context(context).speed->SetMips(mips.value);
}

void CmdAudioOn(Arguments, CommandEnvironment&, void* context) { AudioOn(*Context(context).audio); }
void CmdAudioOff(Arguments, CommandEnvironment&, void* context) { AudioOff(*Context(context).audio); }

// --- SD card ---

void CmdUnmount(Arguments, CommandEnvironment&, void* context) {
    // Unsaved changes are warned about before the image goes. The SoC is told of the removal only
    // if it marks a card as inserted, and the store is emptied last.
    if (!sdCardLoaded()) return Line("no sd card mounted");
    WarnOfUnsavedSdCard(CardChangesAt::kUnmount);
    SoC& soc = *Context(context).soc;
    if (soc.cardInserted) {
        soc.cardInserted = 0;
        soc.RemoveCard();
    }
    // Called with 0 sectors and null data and name.
    sdCardImageSet(0, nullptr, nullptr);
}

void CmdMount(Arguments arguments, CommandEnvironment& env, void* context) {
    // A card already in the store is refused before the argument count is even checked. A failed
    // read prints a line only when it left a reason.
    if (sdCardLoaded()) return Line("sd card already mounted");
    if (arguments.size() != 1) return env.PrintUsage();
    std::string reason;
    std::optional<SdCardFile> card = ReadSdCardImage(arguments[0], reason);
    if (!card) {
        if (!reason.empty()) {
            std::printf("failed to read %s: %s\n", EscapeForTerminal(arguments[0]).c_str(), reason.c_str());
        }
        return;
    }
    // The image is installed in the store before the SoC is told of the insertion. The insertion
    // is signalled only if no card was already marked as inserted.
    InstallSdCard(std::move(*card));
    SoC& soc = *Context(context).soc;
    if (!soc.cardInserted) {
        soc.cardInserted = 1;
        soc.InsertCard();
    }
}

void CmdSaveSd(Arguments arguments, CommandEnvironment& env, void*) {
    if (arguments.size() != 1) return env.PrintUsage();
    SdCardImage& card = sdCardImage();
    if (!card.data) return Line("no SD card mounted");
    // The target is checked against the files this session runs from before anything is written.
    // The unsaved mark clears only after SaveCardImage succeeds.
    if (RefuseFileThisSessionRunsFrom(arguments[0], {FileContents::Kind::kCardImage})) return;
    const SaveOver over(arguments[0]);
    // The size is sectors times kSdSectorSize, with sectors widened to size_t before the
    // multiplication.
    if (!SaveCardImage(arguments[0], {card.data.get(), size_t(card.sectors) * kSdSectorSize})) return;
    card.unsaved = false;
    // The replaced path is passed on to FollowSaveOver, which applies it to each recorded start
    // file and to the card source.
    FollowSaveOver(over);
}

// --- resets, rotation, sessions, MMU ---

void CmdReset(Arguments, CommandEnvironment&, void* context) { Context(context).soc->Reset(); }

constexpr uint32_t kKeyUp = 5;
constexpr uint32_t kKeyPower = 10;
constexpr uint32_t kResetHoldMs = 2000;

// The key is pressed for kResetHoldMs before Reset is called. reset-hard differs only in pressing
// kKeyPower instead of kKeyUp.
void CmdResetNoExt(Arguments, CommandEnvironment&, void* context) {
    SoC& soc = *Context(context).soc;
    soc.PressKey(kKeyUp, kResetHoldMs);
    soc.Reset();
}

void CmdResetHard(Arguments, CommandEnvironment&, void* context) {
    SoC& soc = *Context(context).soc;
    soc.PressKey(kKeyPower, kResetHoldMs);
    soc.Reset();
}

void CmdRotate(Arguments, CommandEnvironment&, void* context) {
    CommandContext& ctx = Context(context);
    // Cycles 0, 1, 2, 3 and wraps, so 3 becomes 0.
    ctx.rotation = (ctx.rotation + 1) % 4;
}

void CmdSaveSession(Arguments arguments, CommandEnvironment& env, void* context) {
    // Takes one or two arguments: the session file, then optionally a card image path that
    // SaveSession writes alongside it.
    if (arguments.empty() || arguments.size() > 2) return env.PrintUsage();
    std::optional<std::string> cardPath;
    if (arguments.size() == 2) cardPath = arguments[1];
    SaveSession(*Context(context).soc, arguments[0], cardPath);
}

void CmdDumpMmu(Arguments arguments, CommandEnvironment& env, void* context) {
    if (!arguments.empty()) return env.PrintUsage();
    Context(context).soc->DumpMmu();
}

// --- Palm OS calls ---

void CmdOsVersion(Arguments arguments, CommandEnvironment& env, void* context) {
    if (!arguments.empty()) return env.PrintUsage();
    SoC& soc = *Context(context).soc;
    if (!PaceHooked(soc)) return Line("m68k syscalls not supported");
    SyscallDispatch* dispatch = soc.syscallDispatch;
    // Without a prepared dispatch no 68k call is attempted.
    if (!syscallDispatchPrepare(dispatch)) return Line("unable to prepare save environment for syscalls");
    uint32_t text = 0;
    // A call that could not finish has halted emulation with its line.
    if (!syscall68k_SysGetOsVersionString(dispatch, kSyscallWholeSoc, &text)) return;
    if (!text) return Line("failed to retrieve OS version string");
    // The string is read into 32 bytes, and the last byte is forced to 0 in case it was longer.
    // The guest pointer is freed whether or not the read worked. A failed free, or a nonzero low
    // 16 bits in its error, ends the command without printing the version.
    char version[32];
    const bool read = guestReadCString(&soc, version, text);
    version[31] = 0;
    uint32_t error = 0;
    if (!syscall68k_MemPtrFree(dispatch, kSyscallCpuOnly, text, &error) || (error & 0xFFFF)) {
        return Line("very bad: failed to release m68k pointer");
    }
    Line(read ? EscapeForTerminal(version).c_str() : "failed to retrieve OS version string");
}

void CmdSetAutoOff(Arguments arguments, CommandEnvironment& env, void* context) {
    if (arguments.size() != 1) return env.PrintUsage();
    const std::string& text = arguments[0];
    // Only the leading digits are parsed, so "300s" gives 300. If every character is a digit,
    // find_first_not_of returns npos, which min turns into the full length.
    const size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    const DecimalU32 timeout = ParseDecimalU32(std::string_view(text).substr(0, digits));
    if (timeout.status != DecimalStatus::kOk) {
        Line("invalid timeout");
        return env.PrintUsage();
    }
    SoC& soc = *Context(context).soc;
    if (!PaceHooked(soc)) return Line("m68k syscalls not supported");
    if (!syscallDispatchPrepare(soc.syscallDispatch)) return Line("unable to prepare save environment for syscalls");
    uint32_t result;
    // Makes the native call directly with the timeout as its first argument. The result is not
    // examined, and nothing is printed on success.
    syscallDispatchCallNative(soc.syscallDispatch, kSyscallSetAutoOffTime, timeout.value, 0, 0, &result);
}

void CmdInstall(Arguments arguments, CommandEnvironment& env, void* context) {
    if (arguments.size() != 1) return env.PrintUsage();
    std::vector<uint8_t> image;
    std::string reason;
    // The uint32_t cast below cannot truncate, because the file is read with a cap of
    // kMaxDatabaseFileSize bytes.
    static_assert(kMaxDatabaseFileSize <= UINT32_MAX, "a database's size has 32 bits");
    if (!ReadFileToBuffer(arguments[0], image, &reason, kMaxDatabaseFileSize)) {
        std::printf("unable to read %s: %s\n", EscapeForTerminal(arguments[0]).c_str(), reason.c_str());
        return;
    }
    // The installer's result code is turned into one printed line.
    Line(dbInstallResultLine(
        dbInstallerInstall(Context(context).soc->syscallDispatch, uint32_t(image.size()), image.data())));
}

void CmdDbList(Arguments arguments, CommandEnvironment& env, void* context) {
    if (!arguments.empty()) return env.PrintUsage();
    std::vector<DbMetadata> list;
    // When the listing fails, nothing more is printed here.
    if (!dbListGet(Context(context).soc->syscallDispatch, list)) return;
    for (const DbMetadata& db : list) {
        std::printf("ID 0x%08x cardNo %u index %u %s %s %s %s\n", unsigned(db.localID), unsigned(db.cardNo),
                    unsigned(db.index), db.rom ? "ROM" : "ram", EscapeForTerminal(FourCharacters(db.type)).c_str(),
                    EscapeForTerminal(FourCharacters(db.creator)).c_str(), EscapeForTerminal(db.name).c_str());
    }
}

// Shared by the three export commands, which differ only in the mode passed to dbBackupExport.
void DbExport(const Arguments& arguments, CommandEnvironment& env, void* context, DbExportMode mode) {
    if (arguments.size() != 1) return env.PrintUsage();
    if (RefuseFileThisSessionRunsFrom(arguments[0], {FileContents::Kind::kOther})) return;
    dbBackupExport(Context(context).soc->syscallDispatch, arguments[0], mode);
}

void CmdDbExportAll(Arguments arguments, CommandEnvironment& env, void* context) { DbExport(arguments, env, context, DbExportMode::kAll); }
void CmdDbExportRom(Arguments arguments, CommandEnvironment& env, void* context) { DbExport(arguments, env, context, DbExportMode::kRamAndRom); }
void CmdDbExport(Arguments arguments, CommandEnvironment& env, void* context) { DbExport(arguments, env, context, DbExportMode::kRam); }

// Palm OS keeps database names in 32 bytes with the terminator.
constexpr size_t kMaxAppName = 31;

void CmdLaunch(Arguments arguments, CommandEnvironment& env, void* context) {
    if (arguments.size() != 1) return env.PrintUsage();
    const std::string& name = arguments[0];
    // Names over 31 bytes are refused before any guest call, because the scratch block holds 31
    // characters plus the terminator.
    if (name.size() > kMaxAppName) {
        std::fputs("failed to launch app: name length exceeds limit\n", stderr);
        return;
    }
    SoC& soc = *Context(context).soc;
    if (!PaceHooked(soc)) {
        std::fputs("failed to launch app: m68k syscalls not supported\n", stderr);
        return;
    }
    SyscallDispatch* dispatch = soc.syscallDispatch;
    if (!syscallDispatchPrepare(dispatch)) {
        std::fputs("failed to launch app: unable to prepare syscall\n", stderr);
        return;
    }
    // Calls that could not finish have halted emulation with their line: nothing more is done.
    uint32_t scratch = 0;
    // Allocates kMaxAppName + 1, which is 32 bytes, of guest memory for the terminated name.
    if (!syscall68k_MemPtrNew(dispatch, kSyscallCpuOnly, kMaxAppName + 1, &scratch)) return;
    if (!scratch) {
        std::fputs("failed to launch app: unable to allocate scratch space\n", stderr);
        return;
    }
    std::string terminated = name;
    terminated.push_back('\0');
    // The name is copied with its terminator, so "Memo" writes 5 bytes.
    if (!guestHostAccess(soc.cpu, scratch, terminated.data(), uint32_t(terminated.size()), true, true)) {
        cpuHalt(soc.cpu, "failed to copy application name to memory");
        return;
    }
    uint32_t localID = 0, error = 0;
    if (!syscall68k_DmFindDatabase(dispatch, kSyscallWholeSoc, 0, scratch, &localID)) return;
    // A missing database only prints a line, and the scratch block is still freed. If the app
    // switch call itself fails, the function returns before the free.
    if (!localID) std::fprintf(stderr, "failed to launch app: %s not found\n", EscapeForTerminal(name).c_str());
    else if (!syscall68k_SysUIAppSwitch(dispatch, kSyscallWholeSoc, 0, localID, 0, 0, &error)) return;
    // The CPU is halted only when the free call completes but reports a nonzero low 16-bit error.
    if (syscall68k_MemPtrFree(dispatch, kSyscallCpuOnly, scratch, &error) && (error & 0xFFFF)) {
        cpuHalt(soc.cpu, "failed to release scratch memory");
    }
}

const std::array kCommands = {
    cli::Command{"set-mips", "set-mips <mips>", "Set target MIPS.", nullptr, CmdSetMips},
    cli::Command{"audio-on", nullptr, "Enable audio.", nullptr, CmdAudioOn},
    cli::Command{"audio-off", nullptr, "Disable audio.", nullptr, CmdAudioOff},
    cli::Command{"unmount", nullptr, "Unmount SD card.", nullptr, CmdUnmount},
    cli::Command{"mount", "mount <image>", "Mount SD card image.", nullptr, CmdMount},
    cli::Command{"reset", nullptr, "Reset Pilot.", nullptr, CmdReset},
    cli::Command{"reset-no-ext", nullptr, "Reset Pilot w/o loading extensions.", nullptr, CmdResetNoExt},
    cli::Command{"reset-hard", nullptr, "Hard reset Pilot.", nullptr, CmdResetHard},
    cli::Command{"rotate", nullptr, "Rotate 90\u00b0 CCW", nullptr, CmdRotate},
    cli::Command{"save-session", "save-session <session file> [card image]", "Save session.", nullptr,
                 CmdSaveSession},
    cli::Command{"save-sd", "save-sd <card image>", "Save SD card.", nullptr, CmdSaveSd},
    cli::Command{"dump-mmu", nullptr, "Dump MMU mappings.", nullptr, CmdDumpMmu},
    cli::Command{"os-version", nullptr, "Retrieve OS version. ", nullptr, CmdOsVersion},
    cli::Command{"set-auto-off", "set-auto-off", "Set auto off timeout (warning: wakeup will currently fail). ",
                 nullptr, CmdSetAutoOff},
    cli::Command{"install", "install <database>", "Install database.", nullptr, CmdInstall},
    cli::Command{"db-list", nullptr, "List databases.", nullptr, CmdDbList},
    cli::Command{"db-export-all", "db-export-all <file>", "Export all databases.", nullptr, CmdDbExportAll},
    cli::Command{"db-export-rom", "db-export-rom <file>", "Export RAM and ROM databases (excluding PACE cache).",
                 nullptr, CmdDbExportRom},
    cli::Command{"db-export", "db-export <file>", "Export all RAM databases (excluding PACE cache).", nullptr,
                 CmdDbExport},
    cli::Command{"launch", "launch <name>", "Launch app", nullptr, CmdLaunch},
};

}  // namespace

std::span<const cli::Command> VexoCommands() { return kCommands; }
