#include "emulator/SystemState.h"

#include "common/Diagnostics.h"

namespace {

// Version 2 added trapA0A7Seen.
constexpr uint32_t kChunkVersion = 2;
constexpr uint32_t kChunkWords = 15;

}  // namespace

void SystemState::Save(SavestateProbe& probe) const {
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += kChunkWords;
}

void SystemState::Save(Savestate& savestate) const {
    SavestateChunk* chunk = savestate.GetChunk(kChunkType);
    if (!chunk) return;
    chunk->Put32(kChunkVersion);
    chunk->Put32(osVersion);
    chunk->Put32(uiInitialized ? 1 : 0);
    chunk->PutString(hotsyncUserName, kMaxUserNameLength);
    chunk->Put32(trapA0A7Seen ? 1 : 0);
}

bool SystemState::Load(SavestateLoader& loader) {
    if (!loader.HasChunk(kChunkType)) return true;
    SavestateChunk* chunk = loader.GetChunk(kChunkType);
    if (!chunk) return false;
    const uint32_t version = chunk->Get32();
    if (version > kChunkVersion) {
        Log("error restoring SystemState: savestate version mismatch");
        loader.SetFailed();
        return false;
    }
    // Sessions saved before the flag existed had long passed the call that sets it.
    trapA0A7Seen = true;
    osVersion = chunk->Get32();
    uiInitialized = chunk->Get32() != 0;
    // The field holds one byte more than a name may have; the next save must not fail on it.
    hotsyncUserName = chunk->GetString(kMaxUserNameLength).substr(0, kMaxUserNameLength);
    if (version >= 2) trapA0A7Seen = chunk->Get32() != 0;
    screenDirtyMode = kScreenDirtyAll;
    screenDirtyLow = screenDirtyHigh = 0;
    if (chunk->Failed()) {
        Log("unable to restore SystemState: damaged savestate");
        return false;
    }
    return true;
}
