#include "emulator/EmPatchMgr.h"

#include "network/PatchModuleNetlib.h"

std::unique_ptr<EmPatchModule> EmPatchMgr::fgSys;
std::unique_ptr<EmPatchModule> EmPatchMgr::fgHtal;
std::unique_ptr<EmPatchModule> EmPatchMgr::fgNetlib;
std::unique_ptr<EmPatchModule> EmPatchMgr::fgClieStubAll;
std::vector<EmPatchMgr::LibraryEntry> EmPatchMgr::fgLibraryCache;
std::vector<TailPatchRecord> EmPatchMgr::fgTailPatches;

void EmPatchMgr::CreateModules() {
    if (!fgSys) fgSys = std::make_unique<EmPatchModuleSys>();
    if (!fgHtal) fgHtal = std::make_unique<EmPatchModuleHtal>();
    if (!fgNetlib) fgNetlib = std::make_unique<PatchModuleNetlib>();
    if (!fgClieStubAll) fgClieStubAll = std::make_unique<PatchModuleClieStubAll>();
}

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
