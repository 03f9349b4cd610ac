// The patch manager: the patch modules of the running session, the per-library choice of
// module, and the tail patches installed by the trap dispatch that wait for their ROM routine
// to return.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/Savestate.h"
#include "emulator/EmPatchModule.h"

// One decoded Palm OS system call.
struct SystemCallContext {
    uint32_t fPC = 0;      // the TRAP #15, or the JSR (A1)
    uint32_t fNextPC = 0;  // where execution continues after the call
    uint16_t fTrapWord = 0;
    uint16_t fTrapIndex = 0;
    uint32_t fExtra = 0;  // D2 for a system trap, the library reference number for a library trap
    bool fViaTrap = false;
    bool fViaJsrA1 = false;
};

// A tail patch waiting at its call's return address; count > 1 when the ROM routine called
// itself before returning.
struct TailPatchRecord {
    SystemCallContext context;
    uint32_t count = 1;
    TailpatchProc tail = nullptr;
};

class EmPatchMgr {
public:
    // Creates the modules that do not exist: system traps, the HotSync library reference,
    // Net.lib and the Sony library stubs. They live until DestroyModules.
    static void CreateModules();
    static void DestroyModules();
    static int ModuleCount();

    // Dropped on every reset, at teardown and by a savestate restore: the libraries' reference
    // numbers may be reused, and the recorded returns belong to a stack that is gone.
    static void ClearLibraryCache();
    static void ClearTailPatches();

    static std::vector<TailPatchRecord>& TailPatches() { return fgTailPatches; }

    // Savestate chunk 0x80: the installed tail patches (their functions are looked up again on
    // restore). At most kMaxSavedTailPatches; a save with more fails, and so does a restore.
    static constexpr SavestateChunkType kChunkType = 0x80;
    static constexpr uint32_t kMaxSavedTailPatches = 16;
    static void Save(SavestateProbe& probe);
    // False, with its line, when there are too many tail patches to save.
    static bool Save(Savestate& savestate);
    // A missing chunk changes nothing; false for another version or a damaged chunk.
    static bool Load(SavestateLoader& loader);

    // The head and tail patch of a call, either null: the system-trap module for system traps,
    // the module of the library (cached per reference number) for library traps.
    static void GetPatchesForTrap(const SystemCallContext& context, HeadpatchProc& head, TailpatchProc& tail);

    // The module that serves a call: the system-trap module, the HotSync reference's, or the
    // module of the library the call names (none for a library without patches).
    static EmPatchModule* ModuleForCall(const SystemCallContext& context);
    // The module of a library by its name on a device: Net.lib everywhere, the Sony libraries
    // whose hardware is not emulated on the Sony devices; none for any other.
    static EmPatchModule* ModuleForLibraryName(const std::string& name, int32_t deviceId);

    // Tests put a scripted patch manager in place of the modules; returns the one replaced
    // (empty: the modules answer).
    using PatchSource = std::function<void(const SystemCallContext&, HeadpatchProc&, TailpatchProc&)>;
    static PatchSource ReplacePatchSource(PatchSource source);

private:
    static EmPatchModule* ModuleForLibrary(uint16_t refNum);

    struct LibraryEntry {
        bool dirty = true;
        EmPatchModule* module = nullptr;
    };

    static std::unique_ptr<EmPatchModule> fgSys;
    static std::unique_ptr<EmPatchModule> fgHtal;
    static std::unique_ptr<EmPatchModule> fgNetlib;
    static std::unique_ptr<EmPatchModule> fgClieStubAll;
    static std::vector<LibraryEntry> fgLibraryCache;
    static std::vector<TailPatchRecord> fgTailPatches;
    static PatchSource fgPatchSource;
};
