/*
 * Finds where the .text section of a 68k ELF image sits in guest memory, then switches the
 * debugger to app-only break mode over that range. The ELF is parsed and its machine checked. Its
 * .text bytes are searched for either across all of RAM or, when a database name is given, in the
 * block of that database's code resource 1, located through Palm OS calls. The offset between the
 * found address and the section's address goes to the GDB stub. The found address and the section
 * size go to the debugger. Every failure prints one line and leaves the debugger unchanged.
 */
#include "native/AppDebugging.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "common/TerminalText.h"
#include "emulator/Debugger.h"
#include "emulator/EmSession.h"
#include "emulator/ROMStubs.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmMemory.h"
#include "native/ElfParser.h"
#include "native/GdbStub.h"

namespace {

constexpr uint32_t kResourceTypeCode = 0x636F6465;  // 'code'
constexpr uint16_t kDmAttrResDB = 0x0001;
constexpr uint16_t kDmModeReadOnly = 0x0001;
// The size of a block is the guest's word: more than any device's memory is not a block.
constexpr uint32_t kMaxBlockSize = 32u << 20;

// A zero size lets only an empty text match.
struct SearchRegion {
    uint32_t start = 0;
    uint32_t size = 0;
    const char* what = "memory";  // for "unable to locate application in ..."
};

// The block of code resource 1 of the named database; false after its line.
bool FindCodeResource(const std::string& name, SearchRegion& region) {
    // what is set first, so the caller's "unable to locate" message names the database.
    region.what = "database";
    const uint32_t dbId = RomDmFindDatabase(0, name.c_str());
    if (dbId == 0) {
        std::printf("unable to find DB %s\n", EscapeForTerminal(name).c_str());
        return false;
    }
    uint16_t attributes = 0;
    // Only the attributes are wanted; every other output pointer is null.
    if (RomDmDatabaseInfo(0, dbId, nullptr, &attributes, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr) != 0) {
        std::puts("failed to get DB info");
        return false;
    }
    if (!(attributes & kDmAttrResDB)) {
        std::puts("not a resource DB");
        return false;
    }
    const emuptr db = RomDmOpenDatabase(0, dbId, kDmModeReadOnly);
    if (db == 0) {
        std::puts("unable to open DB");
        return false;
    }
    // Every failure after the database is opened closes it before returning false.
    const emuptr handle = RomDmGet1Resource(kResourceTypeCode, 1);
    if (handle == 0) {
        std::puts("unable to locate code resource");
        RomDmCloseDatabase(db);
        return false;
    }
    const emuptr block = RomMemHandleLock(handle);
    region.start = block;
    // A null block gives a size of 0.
    region.size = block ? RomMemPtrSize(block) : 0;
    // An oversized block, or one running past the top of the 32-bit address space, gets size 0.
    // Start 0xFFFF0000 with size 0x20000 sums to 0x100010000, which is over 2^32.
    if (region.size > kMaxBlockSize || uint64_t{region.start} + region.size > (uint64_t{1} << 32)) region.size = 0;
    RomMemHandleUnlock(handle);
    RomDmReleaseResource(handle);
    RomDmCloseDatabase(db);
    return true;
}

// The first address of the region holding `text`; an empty text matches at the start.
std::optional<uint32_t> Search(const SearchRegion& region, std::span<const uint8_t> text) {
    // A text longer than the region cannot match.
    if (text.size() > region.size) return std::nullopt;
    // The region is copied into a host buffer with EmMemHostReadBlock, and the search runs over
    // that copy.
    std::vector<uint8_t> bytes(region.size);
    EmMemHostReadBlock(bytes.data(), region.start, bytes.size());
    auto match = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    // For an empty text, std::search returns the beginning, which is also the end when the region
    // is empty. The text.empty() test keeps that a match at region.start.
    if (match == bytes.end() && !text.empty()) return std::nullopt;
    return region.start + static_cast<uint32_t>(match - bytes.begin());
}

}  // namespace

void SetupAppDebugging(std::span<const uint8_t> elf, const std::optional<std::string>& databaseName,
                       GdbStub* gdbStub, Debugger& debugger) {
    ElfParser parser(elf);
    try {
        // A malformed image reports its message and returns before anything else runs.
        parser.Parse();
    } catch (const ElfParser::EInvalidElf& error) {
        std::printf("failed to parse ELF: %s\n", error.message.c_str());
        return;
    }
    if (parser.Machine() != ElfParser::kMachine68k) {
        std::puts("bad architecture");
        return;
    }
    const ElfParser::Section* text = parser.FindSection(".text");
    if (!text) {
        std::puts(".text not found in binary");
        return;
    }
    const std::span<const uint8_t> textBytes = parser.SectionBytes(*text);

    // Without a database name, the search covers all of gRAM.
    SearchRegion region{gRAM.start, gRAM.size, "memory"};
    // A database is found by asking Palm OS; without it the call would only wait out its limit.
    if (databaseName && (!gSystemState.uiInitialized || gSession.IsCpuStopped())) {
        std::puts("unable to search for a DB: Palm OS is not running");
        return;
    }
    if (databaseName && !FindCodeResource(*databaseName, region)) return;

    const std::optional<uint32_t> found = Search(region, textBytes);
    if (!found) {
        std::printf("unable to locate application in %s\n", region.what);
        return;
    }
    // The relocation is signed and computed in 64 bits. A .text linked at 0 and found at 0x12340
    // is relocated by 74560.
    const int64_t relocation = int64_t{*found} - int64_t{text->address};
    std::printf("found .text relocated by %" PRId64 " bytes\n", relocation);
    std::puts("set break mode to app-only");
    // The GDB stub is optional; the debugger is always updated.
    if (gdbStub) gdbStub->SetRelocation(relocation);
    debugger.fBreakMode = kBreakModeAppOnly;
    debugger.fAppStart = *found;
    // The app range is the found address plus the .text size.
    debugger.fAppSize = static_cast<uint32_t>(textBytes.size());
}
