#include "emulator/EmPatchModule.h"

namespace {

// The system traps the host serves; rows come with the Palm OS integration.
const PatchTableEntry kSysPatchTable[] = {
    {0, nullptr, nullptr},
};

template <class Proc>
int32_t Lookup(const std::vector<Proc>& patches, uint16_t trapIndex, Proc& patch) {
    patch = nullptr;
    if (trapIndex >= patches.size()) return EmPatchModule::kNoSuchPatch;
    patch = patches[trapIndex];
    return 0;
}

template <class Proc>
void Store(std::vector<Proc>& patches, uint16_t trapIndex, Proc patch) {
    if (!patch) return;
    if (patches.size() <= trapIndex) patches.resize(trapIndex + 1, nullptr);
    patches[trapIndex] = patch;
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

EmPatchModuleSys::EmPatchModuleSys() { LoadPatchTable(kSysPatchTable); }
