// The debugging commands: stack trace, searching memory for a file, application debugging
// from an ELF file, break modes, a RAM dump and the system traps the debugger stops on.
// Memory is read as host code does: a console command never trips a watchpoint.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <vector>

#include "common/FileUtil.h"
#include "common/TerminalText.h"
#include "emulator/Debugger.h"
#include "emulator/hardware/EmMemory.h"
#include "frontend/Commands.h"
#include "frontend/FrontendContext.h"
#include "frontend/Launch.h"
#include "native/AppDebugging.h"
#include "native/GdbStub.h"
#include "native/StackTrace.h"

namespace {

// The context is a FrontendContext. A null context, or one without a debugger, falls back to the
// global gDebugger, so each command still acts on some debugger.
Debugger& DebuggerOf(void* context) {
    auto* frontend = static_cast<FrontendContext*>(context);
    return frontend && frontend->debugger ? *frontend->debugger : gDebugger;
}

// A decimal count as strtol reads it (leading blanks and a sign, trailing text ignored).
std::optional<long> ParseCount(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    // errno is cleared first so that an ERANGE seen afterwards can only come from this strtol
    // call.
    errno = 0;
    const long value = std::strtol(start, &end, 10);
    // The call is refused when there are no digits at all, when strtol overflows, or when the
    // value does not fit an int. "12abc" gives 12, while "abc" gives nullopt.
    if (end == start || errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
    return value;
}

// "0x" and hexadecimal digits, or a decimal number; the whole text, at most 0xFFFF.
std::optional<uint16_t> ParseTrapWord(const std::string& text) {
    std::istringstream stream;
    // The prefix is matched in lowercase only. A bare "0x" takes the decimal branch, which reads 0
    // and stops at 'x', so the end-of-text test below refuses it.
    if (text.size() > 2 && text.starts_with("0x")) {
        stream.str(text.substr(2));
        stream >> std::hex;
    } else {
        stream.str(text);
    }
    uint32_t value = 0;
    stream >> value;
    // peek must reach end of text, so trailing characters are refused, as in "12z". A value that
    // parses but is too large is refused too: "0x10000" reads 65536, which exceeds 0xFFFF.
    if (stream.fail() || stream.peek() != std::char_traits<char>::eof() || value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::vector<uint8_t> ReadEmulated(emuptr start, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    EmMemHostReadBlock(bytes.data(), start, bytes.size());
    return bytes;
}

// Prints every place of the range that holds `pattern`; matches do not overlap.
bool ReportMatches(emuptr start, uint32_t size, const std::vector<uint8_t>& pattern, const char* where) {
    // An empty pattern, or one longer than the range, returns false before any emulated memory is
    // copied.
    if (pattern.empty() || pattern.size() > size) return false;
    const std::vector<uint8_t> bytes = ReadEmulated(start, size);
    bool found = false;
    for (auto at = bytes.begin();;) {
        at = std::search(at, bytes.end(), pattern.begin(), pattern.end());
        if (at == bytes.end()) break;
        std::printf("located file content in %s at 0x%08x\n", where,
                    static_cast<uint32_t>(start + (at - bytes.begin())));
        found = true;
        // The search resumes just past each match, so pattern "aa" in "aaaa" reports offsets 0 and
        // 2 but not 1.
        at += static_cast<std::ptrdiff_t>(pattern.size());
    }
    return found;
}

// This is the argument handling shared by set-syscall-trap and clear-syscall-trap; `change` is
// called only with a word that parsed.
template <typename Change>
void ChangeSyscallTraps(const std::vector<std::string>& arguments, cli::CommandEnvironment& env, Change change) {
    if (arguments.size() != 1) {
        env.PrintUsage();
        return;
    }
    if (std::optional<uint16_t> trap = ParseTrapWord(arguments[0])) {
        change(*trap);
    } else {
        std::puts("invalid trap word");
    }
}

}  // namespace

// The count must come first, so a mode given alone, such as "trace stack", fails ParseCount and
// prints the usage.
void CmdTrace(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    StackTraceOptions options;
    if (arguments.size() > 2) {
        env.PrintUsage();
        return;
    }
    if (arguments.size() == 2) {
        if (arguments[1] != "stack" && arguments[1] != "nostack") {
            env.PrintUsage();
            return;
        }
        options.dumpStack = arguments[1] == "stack";
    }
    if (!arguments.empty()) {
        const std::optional<long> count = ParseCount(arguments[0]);
        // Zero, a negative count or a non-number prints the usage. "trace 1000" passes this check
        // and is clamped to 255 frames below.
        if (!count || *count < 1) {
            env.PrintUsage();
            return;
        }
        // The count has 8 bits; a larger one asks for as many frames as it can hold.
        options.frameCount = static_cast<uint8_t>(std::min(*count, 255L));
    }
    PrintM68kStackTrace(options);
}

void CmdLocate(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.size() != 1) {
        env.PrintUsage();
        return;
    }
    // Contents longer than both RAM and ROM are found nowhere: such a file is refused unread.
    const RomRange rom = MappedRomRange();
    // The read is capped at the larger of the two ranges, because ReportMatches finds nothing
    // longer than the range it searches.
    const uint64_t longest = std::max<uint64_t>(gRAM.size, rom.size);
    std::vector<uint8_t> contents;
    std::string reason;
    if (!ReadFileToBuffer(arguments[0], contents, &reason, longest)) {
        std::printf("failed to read %s: %s\n", EscapeForTerminal(arguments[0]).c_str(), reason.c_str());
        return;
    }
    // An empty file is found nowhere: every position would match it.
    const bool inRam = ReportMatches(gRAM.start, gRAM.size, contents, "RAM");
    const bool inRom = ReportMatches(rom.start, rom.size, contents, "ROM");
    // Each range is searched even after the other has matched, so a file present in both is
    // reported in both; the failure line appears only when neither matched.
    if (!inRam && !inRom) std::puts("unable to locate file");
}

void CmdDebugSetApp(std::vector<std::string> arguments, cli::CommandEnvironment& env, void* context) {
    if (arguments.empty() || arguments.size() > 2) {
        env.PrintUsage();
        return;
    }
    std::vector<uint8_t> elf;
    std::string reason;
    // The ELF is read whole, up to kMaxElfFileSize. The optional second argument is passed on as
    // the database name.
    if (!ReadFileToBuffer(arguments[0], elf, &reason, kMaxElfFileSize)) {
        std::printf("failed to read %s: %s\n", EscapeForTerminal(arguments[0]).c_str(), reason.c_str());
        return;
    }
    std::optional<std::string> database;
    if (arguments.size() == 2) database = arguments[1];
    SetupAppDebugging(elf, database, FrontendContext::StubOf(context), DebuggerOf(context));
}

void CmdDebugInfo(std::vector<std::string> arguments, cli::CommandEnvironment& env, void* context) {
    if (!arguments.empty()) {
        env.PrintUsage();
        return;
    }
    const Debugger& debugger = DebuggerOf(context);
    switch (debugger.fBreakMode) {
        case kBreakModeAll:
            std::puts("break mode: all");
            break;
        case kBreakModeRamOnly:
            std::puts("break mode: ram-only");
            break;
        case kBreakModeAppOnly:
            // The second address is fAppStart plus fAppSize, the first address past the app.
            std::printf("break mode: app-only: 0x%08x - 0x%08x\n", debugger.fAppStart,
                        debugger.fAppStart + debugger.fAppSize);
            break;
    }
    const GdbStub* stub = FrontendContext::StubOf(context);
    std::puts(stub && stub->IsConnected() ? "debugger connected" : "debugger disconnected");
}

// An unknown mode prints the usage and leaves fBreakMode as it was.
void CmdDebugSetBreakMode(std::vector<std::string> arguments, cli::CommandEnvironment& env, void* context) {
    if (arguments.size() != 1) {
        env.PrintUsage();
        return;
    }
    Debugger& debugger = DebuggerOf(context);
    if (arguments[0] == "all") {
        debugger.fBreakMode = kBreakModeAll;
    } else if (arguments[0] == "app-only") {
        debugger.fBreakMode = kBreakModeAppOnly;
    } else if (arguments[0] == "ram-only") {
        debugger.fBreakMode = kBreakModeRamOnly;
    } else {
        env.PrintUsage();
    }
}

void CmdDumpMemory(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.size() != 1) {
        env.PrintUsage();
        return;
    }
    if (RefuseFileThisSessionRunsFrom(arguments[0], {FileContents::Kind::kOther})) return;
    // The whole of RAM is copied out first and then written in one atomic write, after the refusal
    // check on the target path.
    const std::vector<uint8_t> ram = ReadEmulated(gRAM.start, gRAM.size);
    WriteFileAtomicallyReporting(arguments[0], ram.data(), ram.size());
}

void CmdShowSyscallTraps(std::vector<std::string> arguments, cli::CommandEnvironment& env, void* context) {
    if (!arguments.empty()) {
        env.PrintUsage();
        return;
    }
    // The command lists a copy of the trap set.
    const auto traps = DebuggerOf(context).fSyscallTraps;
    std::puts("syscall traps:");
    for (uint16_t trap : traps) std::printf("  0x%04x\n", static_cast<unsigned>(trap));
}

void CmdSetSyscallTrap(std::vector<std::string> arguments, cli::CommandEnvironment& env, void* context) {
    ChangeSyscallTraps(arguments, env, [&](uint16_t trap) { DebuggerOf(context).fSyscallTraps.insert(trap); });
}

void CmdClearSyscallTrap(std::vector<std::string> arguments, cli::CommandEnvironment& env, void* context) {
    ChangeSyscallTraps(arguments, env, [&](uint16_t trap) { DebuggerOf(context).fSyscallTraps.erase(trap); });
}

void CmdClearAllSyscallTraps(std::vector<std::string> arguments, cli::CommandEnvironment& env, void* context) {
    if (!arguments.empty()) {
        env.PrintUsage();
        return;
    }
    DebuggerOf(context).fSyscallTraps.clear();
}
