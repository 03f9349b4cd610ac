/*
 * Looks up and stores head and tail patches by trap index, and fills a module's tables from a
 * static patch table. The HotSync reference and the Sony stubs get fixed head patches that answer
 * each call without running the ROM routine.
 */
#include "emulator/EmPatchModule.h"

#include "emulator/EmSubroutine.h"
#include "emulator/SystemPatches.h"

namespace {

template <class Proc>
int32_t Lookup(const std::vector<Proc>& patches, uint16_t trapIndex, Proc& patch) {
    patch = nullptr;
    // An index past the table yields kNoSuchPatch with a null patch.
    if (trapIndex >= patches.size()) return EmPatchModule::kNoSuchPatch;
    patch = patches[trapIndex];
    return 0;
}

template <class Proc>
void Store(std::vector<Proc>& patches, uint16_t trapIndex, Proc patch) {
    // Null rows never grow the table, and growth pads the new slots with null.
    if (!patch) return;
    if (patches.size() <= trapIndex) patches.resize(trapIndex + 1, nullptr);
    patches[trapIndex] = patch;
}

int32_t HtalLibraryCall() {
    static EmSubroutine call("Err", "void");
    call.SetupStack(false, false);
    call.SetResultUInt16(0);
    // Both stubs take no arguments and set the Err result: 0 here, 0xFFFF for Sony. Returning 1
    // skips the ROM routine.
    return 1;
}

int32_t SonyLibraryStub() {
    static EmSubroutine call("Err", "void");
    call.SetupStack(false, false);
    call.SetResultUInt16(0xFFFF);
    return 1;
}

}  // namespace

int32_t EmPatchModule::GetHeadpatch(uint16_t trapIndex, HeadpatchProc& patch) {
    return Lookup(fHeadpatches, trapIndex, patch);
}

int32_t EmPatchModule::GetTailpatch(uint16_t trapIndex, TailpatchProc& patch) {
    return Lookup(fTailpatches, trapIndex, patch);
}

void EmPatchModule::LoadPatchTable(const PatchTableEntry* table) {
    for (const PatchTableEntry* row = table; row->trapWord != 0; ++row) {
        uint16_t index = TrapIndexOf(uint16_t(row->trapWord));
        Store(fHeadpatches, index, row->head);
        Store(fTailpatches, index, row->tail);
    }
}

EmPatchModuleSys::EmPatchModuleSys() { LoadPatchTable(kSystemPatchTable); }

int32_t EmPatchModuleHtal::GetHeadpatch(uint16_t, HeadpatchProc& patch) {
    patch = &HtalLibraryCall;
    return 0;
}

int32_t PatchModuleClieStubAll::GetHeadpatch(uint16_t, HeadpatchProc& patch) {
    patch = &SonyLibraryStub;
    return 0;
}

// Every index, even one past the table, gets 0 and no tail patch.
int32_t PatchModuleClieStubAll::GetTailpatch(uint16_t, TailpatchProc& patch) {
    patch = nullptr;
    return 0;
}
