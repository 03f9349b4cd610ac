#include "frontend-vexo/Commands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/Decimal.h"
#include "common/FileUtil.h"
#include "frontend-vexo/AudioOutput.h"
#include "frontend-vexo/Emulator.h"
#include "frontend-vexo/MainLoop.h"
#include "frontend-vexo/SpeedControl.h"
#include "frontend-vexo/Startup.h"
#include "pace/DbTools.h"
#include "soc/SdCard.h"
#include "soc/SoC.h"
#include "vexo/Pace.h"

namespace {

using Arguments = std::vector<std::string>;
using cli::CommandEnvironment;

CommandContext& Context(void* context) { return *static_cast<CommandContext*>(context); }

// Palm OS calls are injected through PACE's 68k entry; without it the device cannot be asked
// anything. With PACE hooked the dispatcher still has to bring the device to a point where a
// call is safe, which it cannot do yet: its nest levels are not built.
bool PaceHooked(const SoC& soc) { return soc.paceHookInfo && soc.paceHookInfo->entryAddr != 0; }

void Line(const char* text) { std::puts(text); }

// A type or creator code as its four characters, the most significant byte first.
std::string FourCharacters(uint32_t code) {
    return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// --- speed and sound ---

void CmdSetMips(Arguments arguments, CommandEnvironment& env, void* context) {
    if (arguments.size() != 1) return env.PrintUsage();
    const DecimalU32 mips = ParseDecimalU32(arguments[0]);
    if (mips.status != DecimalStatus::kOk) return Line("invalid argument");
    Context(context).speed->SetMips(mips.value);
}

void CmdAudioOn(Arguments, CommandEnvironment&, void* context) { AudioOn(*Context(context).audio); }
void CmdAudioOff(Arguments, CommandEnvironment&, void* context) { AudioOff(*Context(context).audio); }

// --- SD card ---

void CmdUnmount(Arguments, CommandEnvironment&, void* context) {
    if (!sdCardLoaded()) return Line("no sd card mounted");
    SoC& soc = *Context(context).soc;
    if (soc.cardInserted) {
        soc.cardInserted = 0;
        soc.RemoveCard();
    }
    sdCardImageSet(0, nullptr, nullptr);
}

void CmdMount(Arguments arguments, CommandEnvironment& env, void* context) {
    if (sdCardLoaded()) return Line("sd card already mounted");
    if (arguments.size() != 1) return env.PrintUsage();
    std::vector<uint8_t> data;
    if (!ReadFileToBuffer(arguments[0], data)) {
        std::printf("failed to read %s\n", arguments[0].c_str());
        return;
    }
    std::optional<SdCardFile> card = SdCardFromBytes(std::move(data));
    if (!card) return;
    InstallSdCard(*card);
    SoC& soc = *Context(context).soc;
    if (!soc.cardInserted) {
        soc.cardInserted = 1;
        soc.InsertCard();
    }
}

void CmdSaveSd(Arguments arguments, CommandEnvironment& env, void*) {
    if (arguments.size() != 1) return env.PrintUsage();
    const SdCardImage& card = sdCardImage();
    if (!card.data) return Line("no SD card mounted");
    const bool written = WriteFileAtomically(arguments[0], card.data.get(), size_t(card.sectors) * kSdSectorSize) ==
                         WriteFileResult::kOk;
    std::printf("%s SD image to %s\n", written ? "wrote" : "failed to write", arguments[0].c_str());
}

// --- resets, rotation, sessions, MMU ---

void CmdReset(Arguments, CommandEnvironment&, void* context) { Context(context).soc->Reset(); }

constexpr uint32_t kKeyUp = 5;
constexpr uint32_t kKeyPower = 10;
constexpr uint32_t kResetHoldMs = 2000;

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
    ctx.rotation = (ctx.rotation + 1) % 4;
}

void CmdSaveSession(Arguments arguments, CommandEnvironment& env, void* context) {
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
    if (!PaceHooked(*Context(context).soc)) return Line("m68k syscalls not supported");
    Line("unable to prepare save environment for syscalls");
}

void CmdSetAutoOff(Arguments arguments, CommandEnvironment& env, void* context) {
    if (arguments.size() != 1) return env.PrintUsage();
    const std::string& text = arguments[0];
    const size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    if (ParseDecimalU32(std::string_view(text).substr(0, digits)).status != DecimalStatus::kOk) {
        Line("invalid timeout");
        return env.PrintUsage();
    }
    if (!PaceHooked(*Context(context).soc)) return Line("m68k syscalls not supported");
    Line("unable to prepare save environment for syscalls");
}

void CmdInstall(Arguments arguments, CommandEnvironment& env, void* context) {
    if (arguments.size() != 1) return env.PrintUsage();
    std::vector<uint8_t> image;
    if (!ReadFileToBuffer(arguments[0], image)) {
        std::printf("unable to read %s\n", arguments[0].c_str());
        return;
    }
    Line(PaceHooked(*Context(context).soc) ? "db installation not currently possible"
                                          : "db installation not supported on this ROM");
}

void CmdDbList(Arguments arguments, CommandEnvironment& env, void* context) {
    if (!arguments.empty()) return env.PrintUsage();
    std::vector<DbMetadata> list;
    if (!dbListGet(Context(context).soc->syscallDispatch, list)) return;
    for (const DbMetadata& db : list) {
        std::printf("ID 0x%08x cardNo %u index %u %s %s %s %s\n", unsigned(db.localID), unsigned(db.cardNo),
                    unsigned(db.index), db.rom ? "ROM" : "ram", FourCharacters(db.type).c_str(),
                    FourCharacters(db.creator).c_str(), db.name);
    }
}

// Mode 0: RAM databases without PACE's cache; 1: RAM and ROM without the cache; 2: all.
void DbExport(const Arguments& arguments, CommandEnvironment& env, void* context, [[maybe_unused]] int mode) {
    if (arguments.size() != 1) return env.PrintUsage();
    std::vector<DbMetadata> list;
    if (!dbListGet(Context(context).soc->syscallDispatch, list)) return Line("failed to initialize export");
    if (list.empty()) {
        Line("DB backup: empty DB list");
        return Line("failed to initialize export");
    }
    // The databases themselves are written by the guest OS through the exchange manager, which
    // the host cannot call yet.
    Line("export FAILED");
}

void CmdDbExportAll(Arguments arguments, CommandEnvironment& env, void* context) { DbExport(arguments, env, context, 2); }
void CmdDbExportRom(Arguments arguments, CommandEnvironment& env, void* context) { DbExport(arguments, env, context, 1); }
void CmdDbExport(Arguments arguments, CommandEnvironment& env, void* context) { DbExport(arguments, env, context, 0); }

// Palm OS keeps database names in 32 bytes with the terminator.
constexpr size_t kMaxAppName = 31;

void CmdLaunch(Arguments arguments, CommandEnvironment& env, void* context) {
    if (arguments.size() != 1) return env.PrintUsage();
    if (arguments[0].size() > kMaxAppName) {
        std::fputs("failed to launch app: name length exceeds limit\n", stderr);
        return;
    }
    if (!PaceHooked(*Context(context).soc)) {
        std::fputs("failed to launch app: m68k syscalls not supported\n", stderr);
        return;
    }
    std::fputs("failed to launch app: unable to prepare syscall\n", stderr);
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
