/*
 * Chooses the patch module that serves each decoded system call and keeps the tail patches the
 * dispatch has recorded, saving and restoring them in one savestate chunk. System traps go to the
 * system module. Library traps go through a cache keyed by reference number, which reads the
 * library's name from the OS's shared-library table on first use and maps it to Net.lib, the Sony
 * stubs or no module. The modules, the cache and the tail patches are static state, so
 * CreateModules must run before any lookup can yield a patch. A source installed by
 * ReplacePatchSource bypasses the modules entirely.
 */
#include "emulator/EmPatchMgr.h"

#include <algorithm>
#include <string>

#include "common/Diagnostics.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmSession.h"
#include "emulator/SystemState.h"
#include "emulator/SystemPatches.h"
#include "emulator/hardware/EmMemory.h"
#include "network/PatchModuleNetlib.h"

namespace {

// The reference number that the HotSync user-name call puts in the session record it hands to
// the OS; its calls reach the host, not a library.
constexpr uint16_t kHtalRefNum = 0x666;
// A reference number that names no library; LibraryName answers empty for it without reading guest
// memory.
constexpr uint16_t kNoLibraryRefNum = 0xFFFF;

// Palm OS low-memory globals: the shared-library table and its entry count.
constexpr emuptr kSysLibTablePtr = 0x140;
constexpr emuptr kSysLibTableEntries = 0x144;

// Each saved tail patch takes six 32-bit words: count, PC, next PC, packed trap word and index,
// extra, and the two via flags.
constexpr uint32_t kChunkVersion = 1;
constexpr uint32_t kWordsPerTailPatch = 6;
// The chunk is always full size: a version word and a count word, then 16 slots of 6 words, so 2 +
// 16 * 6 = 98 words.
constexpr uint32_t kChunkWords = 2 + EmPatchMgr::kMaxSavedTailPatches * kWordsPerTailPatch;

// Device IDs 35 to 43 inclusive count as Sony devices when choosing the library stubs.
bool IsSonyDevice(int32_t deviceId) { return deviceId >= 35 && deviceId <= 43; }

// The name a library's dispatch table points at; empty when the OS does not know the number.
std::string LibraryName(uint16_t refNum) {
    if (refNum == kNoLibraryRefNum) return {};
    const emuptr table = EmMemHostReadLong(kSysLibTablePtr);
    const uint16_t entries = uint16_t(EmMemHostReadWord(kSysLibTableEntries));
    // A library call before the OS has built its table comes from a confused guest: no module.
    if (table == 0 || refNum >= entries) return {};
    // The table's rows grew from 8 to 16 bytes with Palm OS 2.
    const uint32_t rowSize = (gSystemState.osVersion >> 24) < 2 ? 8 : 16;
    // Each row begins with the library's dispatch-table pointer; for example, refNum 3 under OS 3
    // reads the long at table + 48.
    const emuptr dispatchTable = EmMemHostReadLong(table + refNum * rowSize);
    // The first word of the dispatch table is the offset from the table to the library's name.
    const emuptr name = dispatchTable + EmMemHostReadWord(dispatchTable);
    char buffer[64];
    // A name is read into at most 64 bytes; when the read reports failure, the library counts as
    // nameless.
    if (!EmMemHostReadString(buffer, name, sizeof buffer)) return {};
    return buffer;
}

}  // namespace

std::unique_ptr<EmPatchModule> EmPatchMgr::fgSys;
std::unique_ptr<EmPatchModule> EmPatchMgr::fgHtal;
std::unique_ptr<EmPatchModule> EmPatchMgr::fgNetlib;
std::unique_ptr<EmPatchModule> EmPatchMgr::fgClieStubAll;
// Indexed by reference number and grown on demand.
std::vector<EmPatchMgr::LibraryEntry> EmPatchMgr::fgLibraryCache;
std::vector<TailPatchRecord> EmPatchMgr::fgTailPatches;
// Empty unless a test installed one.
EmPatchMgr::PatchSource EmPatchMgr::fgPatchSource;

// The host calls are installed only together with a new system module, so calling this again while
// that module is alive leaves them as they are.
void EmPatchMgr::CreateModules() {
    if (!fgSys) {
        fgSys = std::make_unique<EmPatchModuleSys>();
        InstallPalmOSHostCalls();
    }
    if (!fgHtal) fgHtal = std::make_unique<EmPatchModuleHtal>();
    if (!fgNetlib) fgNetlib = std::make_unique<PatchModuleNetlib>();
    if (!fgClieStubAll) fgClieStubAll = std::make_unique<PatchModuleClieStubAll>();
}

// Callers clear the library cache before this, because its entries hold raw pointers into these
// modules.
void EmPatchMgr::DestroyModules() {
    fgSys.reset();
    fgHtal.reset();
    fgNetlib.reset();
    fgClieStubAll.reset();
}

int EmPatchMgr::ModuleCount() {
    return (fgSys != nullptr) + (fgHtal != nullptr) + (fgNetlib != nullptr) + (fgClieStubAll != nullptr);
}

void EmPatchMgr::ClearLibraryCache() { fgLibraryCache.clear(); }

void EmPatchMgr::ClearTailPatches() { fgTailPatches.clear(); }

// Hands back the previous source, so a test can put it back by passing the returned value in
// again.
EmPatchMgr::PatchSource EmPatchMgr::ReplacePatchSource(PatchSource source) {
    std::swap(source, fgPatchSource);
    return source;
}

void EmPatchMgr::GetPatchesForTrap(const SystemCallContext& context, HeadpatchProc& head, TailpatchProc& tail) {
    // Both outputs are nulled first, so every path that finds no patch leaves the caller with
    // null.
    head = nullptr;
    tail = nullptr;
    if (fgPatchSource) {
        fgPatchSource(context, head, tail);
        return;
    }

    EmPatchModule* module = ModuleForCall(context);
    if (!module) return;
    // The return codes are ignored: an index past a module's table leaves the patch null, because
    // Lookup nulls it before checking.
    module->GetHeadpatch(context.fTrapIndex, head);
    module->GetTailpatch(context.fTrapIndex, tail);
}

EmPatchModule* EmPatchMgr::ModuleForCall(const SystemCallContext& context) {
    // Bit 0x800 separates library traps from system traps; for example, 0xA12F goes to the system
    // module and 0xA805 goes to a library module.
    if ((context.fTrapWord & 0x800) == 0) return fgSys.get();
    // For library traps, fExtra holds the reference number; the HotSync number is checked before
    // the cache, so it never reads the OS table.
    if (uint16_t(context.fExtra) == kHtalRefNum) return fgHtal.get();
    return ModuleForLibrary(uint16_t(context.fExtra));
}

EmPatchModule* EmPatchMgr::ModuleForLibrary(uint16_t refNum) {
    // New entries start dirty, so each reference number is resolved on its first call.
    if (fgLibraryCache.size() <= refNum) fgLibraryCache.resize(size_t(refNum) + 1);
    LibraryEntry& entry = fgLibraryCache[refNum];
    // A dirty entry is resolved once; the result, including null, stays until the cache is
    // cleared.
    if (entry.dirty) {
        FullAccessScope fullAccess;
        const std::string name = LibraryName(refNum);
        const auto& device = gSession.GetDevice();
        // Without a device, ID 0 is passed, which is outside the Sony range, so only Net.lib is
        // recognised.
        entry.module = ModuleForLibraryName(name, device ? device->GetID() : 0);
        entry.dirty = false;
    }
    return entry.module;
}

EmPatchModule* EmPatchMgr::ModuleForLibraryName(const std::string& name, int32_t deviceId) {
    if (name == "Net.lib") return fgNetlib.get();
    if (IsSonyDevice(deviceId) &&
        (name == "Sony Sound Library" || name == "Sony Irc Library" || name == "Sony MgSys Library")) {
        return fgClieStubAll.get();
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Savestate

void EmPatchMgr::Save(SavestateProbe& probe) {
    // The probe only measures: it adds this chunk's fixed word count to the size requested for the
    // chunk type, when the layout has that chunk.
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += kChunkWords;
}

bool EmPatchMgr::Save(Savestate& savestate) {
    SavestateChunk* chunk = savestate.GetChunk(kChunkType);
    if (!chunk) return false;
    bool saved = true;
    // An overflow is logged and reported, but the chunk is still written, holding the real count
    // and the first 16 records.
    if (fgTailPatches.size() > kMaxSavedTailPatches) {
        Log("failed to save session in EmPatchMgr: too many installed tailpatches");
        saved = false;
    }
    chunk->Put32(kChunkVersion);
    chunk->Put32(uint32_t(fgTailPatches.size()));
    for (uint32_t slot = 0; slot < kMaxSavedTailPatches; ++slot) {
        // Unused slots are zero-filled, so the chunk's length never depends on the count.
        if (slot >= fgTailPatches.size()) {
            for (uint32_t word = 0; word < kWordsPerTailPatch; ++word) chunk->Put32(0);
            continue;
        }
        const TailPatchRecord& record = fgTailPatches[slot];
        const SystemCallContext& context = record.context;
        chunk->Put32(record.count);
        chunk->Put32(context.fPC);
        chunk->Put32(context.fNextPC);
        // Trap word in the high half and index in the low half; for example, 0xA12F with index
        // 0x12F packs to 0xA12F012F.
        chunk->Put32(uint32_t(context.fTrapWord) << 16 | context.fTrapIndex);
        chunk->Put32(context.fExtra);
        // Bit 1 holds fViaTrap and bit 0 holds fViaJsrA1.
        chunk->Put32(uint32_t(context.fViaTrap) << 1 | uint32_t(context.fViaJsrA1));
    }
    return saved;
}

bool EmPatchMgr::Load(SavestateLoader& loader) {
    // A savestate without this chunk leaves the current state alone.
    if (!loader.HasChunk(kChunkType)) return true;
    SavestateChunk* chunk = loader.GetChunk(kChunkType);
    if (!chunk) return false;
    if (chunk->Get32() != kChunkVersion) {
        Log("error restoring PatchMgr: savestate version mismatch");
        loader.SetFailed();
        return false;
    }
    // State is cleared only after the version check passes, so a version mismatch leaves it as it
    // was.
    ClearLibraryCache();
    ClearTailPatches();
    // No patch is running at the restored point, and a flag left set would stop the memory-manager
    // yield.
    gPatchRunning = false;

    const uint32_t count = chunk->Get32();
    // The chunk has room for this many; a larger count comes from a damaged file.
    if (count > kMaxSavedTailPatches) {
        Log("error restoring PatchMgr: %u tailpatches in savestate", count);
        loader.SetFailed();
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        TailPatchRecord record;
        // A count of 0 would never come down to its last return.
        record.count = std::max<uint32_t>(chunk->Get32(), 1);
        SystemCallContext& context = record.context;
        context.fPC = chunk->Get32();
        context.fNextPC = chunk->Get32();
        const uint32_t trap = chunk->Get32();
        context.fTrapWord = uint16_t(trap >> 16);
        context.fTrapIndex = uint16_t(trap);
        context.fExtra = chunk->Get32();
        const uint32_t via = chunk->Get32();
        context.fViaTrap = (via & 2) != 0;
        context.fViaJsrA1 = (via & 1) != 0;
        // The patch tables may have changed since the save: the tail is whatever the trap has now.
        HeadpatchProc head = nullptr;
        // The head patch is discarded; a trap that no longer has a tail patch gets a null tail.
        GetPatchesForTrap(context, head, record.tail);
        fgTailPatches.push_back(record);
    }
    if (chunk->Failed()) {
        Log("unable to restore PatchMgr: damaged savestate");
        return false;
    }
    // The restored return addresses become PC hooks again, so the run loop stops at them.
    RebuildPcHookSet();
    return true;
}
