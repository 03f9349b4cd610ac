#include "pace/PatchDispatch.h"

#include <cstring>

PatchDispatch* patchDispatchNew() {
    auto* dispatch = new PatchDispatch{};
    dispatch->notedTableOffset = kPatchDispatchNothingNoted;
    std::memset(dispatch->slotIndex, kPatchDispatchNoPatch, sizeof dispatch->slotIndex);
    return dispatch;
}

void patchDispatchFree(PatchDispatch* dispatch) { delete dispatch; }
