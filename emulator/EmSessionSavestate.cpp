// The session's savestate: its own chunk 0x30, and the order in which every component saves and
// restores its chunks.
#include <cstring>
#include <vector>

#include "common/Diagnostics.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmPatchMgr.h"
#include "emulator/EmSession.h"
#include "emulator/ExternalStorage.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmMemory.h"

namespace {

// Six of the eleven words are the Put32 values that SaveSessionChunk writes, so five are left for
// the device ID string; ProbeSavestate reserves all eleven whether or not the ID fills them.
constexpr SavestateChunkType kSessionChunk = 0x30;
// Version 3 added the host date of the last day-change check.
constexpr uint32_t kSessionChunkVersion = 3;
constexpr uint32_t kSessionChunkWords = 11;
constexpr size_t kMaxDeviceIdLength = 16;

}  // namespace

// Reports the size of every chunk in the same order that SaveSavestate writes them. The session
// adds its own words only when the probe hands it a chunk; each component then adds its own sizes,
// and the layout built from this must hold everything a later save writes.
void EmSession::ProbeSavestate(SavestateProbe& probe) {
    if (uint32_t* words = probe.GetChunk(kSessionChunk)) *words += kSessionChunkWords;
    cpu->Save(probe);
    EmPatchMgr::Save(probe);
    gSystemState.Save(probe);
    for (const auto& block : EmBankRegs::Blocks()) block->Save(probe);
    gExternalStorage.ProbeState(probe);
}

// The field order here is the order LoadSessionChunk reads back. Flags: bit 2 is bank reset, bit 1
// is reset, bit 0 is boot key, so a scheduled reset with the boot key held gives 3. The pending
// reset type goes in bits 8 to 15 and the boot key type in bits 0 to 7. systemCycles is written
// low word first.
void EmSession::SaveSessionChunk() {
    SavestateChunk* chunk = savestate.GetChunk(kSessionChunk);
    if (!chunk) return;
    chunk->Put32(kSessionChunkVersion);
    chunk->PutString(DeviceIdString(device->GetID()), kMaxDeviceIdLength);
    chunk->Put32(uint32_t(bankResetScheduled) << 2 | uint32_t(resetScheduled) << 1 | uint32_t(bootKeyPending));
    chunk->Put32((uint32_t(pendingResetType) & 0xFF) << 8 | (uint32_t(bootKeyResetType) & 0xFF));
    chunk->Put32(uint32_t(systemCycles));
    chunk->Put32(uint32_t(systemCycles >> 32));
    chunk->Put32(dateToday);
}

bool EmSession::SaveSavestate() {
    EmAssert(nestLevel >= 0);
    EmAssert(!subroutineReturn);
    EmAssert(cpu && device);

    // The layout is probed once and kept with the savestate, so later saves reuse it.
    if (!savestate.HasLayout()) {
        SavestateProbe probe;
        ProbeSavestate(probe);
        if (probe.Failed() || !savestate.Layout(probe)) {
            Log("failed to determine savestate layout");
            return false;
        }
    }

    savestate.RewindAll();
    SaveSessionChunk();
    cpu->Save(savestate);
    // The patch manager reports failure through its return value, so that is kept apart from
    // savestate.Failed().
    const bool patchesSaved = EmPatchMgr::Save(savestate);
    gSystemState.Save(savestate);
    for (const auto& block : EmBankRegs::Blocks()) block->Save(savestate);
    gExternalStorage.SaveState(savestate);
    return patchesSaved && !savestate.Failed();
}

// A missing chunk marks the whole loader failed. A newer version or a different device ID only
// returns false. The nesting and queue state is cleared before the rest is read, so even a chunk
// that turns out damaged leaves it cleared.
bool EmSession::LoadSessionChunk(SavestateLoader& loader, uint32_t& version) {
    SavestateChunk* chunk = loader.GetChunk(kSessionChunk);
    if (!chunk) {
        loader.SetFailed();
        return false;
    }
    version = chunk->Get32();
    if (version > kSessionChunkVersion) {
        Log("unable to restore session: savestate version mismatch");
        return false;
    }
    const std::string savedDeviceId = chunk->GetString(kMaxDeviceIdLength);
    if (chunk->Failed()) {
        Log("unable to restore session: damaged savestate");
        return false;
    }
    if (savedDeviceId != DeviceIdString(device->GetID())) {
        Log("unable to restore session: device ID does not match savestate");
        return false;
    }

    nestLevel = 0;
    extraCycles = 0;
    subroutineReturn = false;
    buttonEventQueue.Clear();

    const uint32_t flags = chunk->Get32();
    bankResetScheduled = (flags & 4) != 0;
    resetScheduled = (flags & 2) != 0;
    bootKeyPending = (flags & 1) != 0;
    const uint32_t resetTypes = chunk->Get32();
    pendingResetType = ResetType((resetTypes >> 8) & 0xFF);
    bootKeyResetType = ResetType(resetTypes & 0xFF);
    const uint64_t low = chunk->Get32();
    systemCycles = uint64_t{chunk->Get32()} << 32 | low;
    if (version >= 3) dateToday = chunk->Get32();
    // Button-event spacing counts from the restored cycle count.
    lastButtonEventRead = systemCycles;
    if (chunk->Failed()) {
        Log("unable to restore session: damaged savestate");
        return false;
    }
    return true;
}

// Every component in turn; the first failure ends the restore.
bool EmSession::RestoreSavestate(SavestateLoader& loader) {
    uint32_t sessionVersion = 0;
    if (!LoadSessionChunk(loader, sessionVersion)) return false;
    // SystemState is restored before the CPU and patch manager, and each failure ends the restore
    // at once.
    if (!gSystemState.Load(loader) || loader.Failed()) return false;
    cpu->Load(loader);
    if (loader.Failed()) return false;
    if (!EmPatchMgr::Load(loader) || loader.Failed()) return false;
    for (const auto& block : EmBankRegs::Blocks()) {
        block->Load(loader);
        if (loader.Failed()) return false;
    }
    // After the register blocks are loaded, their cached lookups are dropped and the bank table is
    // rebuilt, so the memory map follows the restored registers before external storage loads.
    EmBankRegs::ForgetCache();
    RebuildBankTable();
    if (!gExternalStorage.LoadState(loader) || loader.Failed()) return false;

    if (gPalmOSHostCalls.syncOsDateToHost) gPalmOSHostCalls.syncOsDateToHost(0);
    // The next day-change check counts from the restored cycles and not from the cycles before the
    // load.
    dateCheckedAt = systemCycles;
    // Older sessions did not keep the date: the next check finds a new day.
    if (sessionVersion < 3) dateToday = 0;
    // Recomputes the clock-derived values from the restored registers.
    OnSystemClockChange();
    return !loader.Failed();
}

bool EmSession::LoadSavestate(size_t length, const void* buffer) {
    // The container reads whole words; a caller's buffer may start anywhere.
    std::vector<uint32_t> aligned;
    // Example: a buffer at an address ending in 2 with length 10 is copied into 3 zeroed words (12
    // bytes); the loader still gets a length of 10.
    if (reinterpret_cast<uintptr_t>(buffer) % 4 != 0) {
        aligned.assign((length + 3) / 4, 0);
        if (length) std::memcpy(aligned.data(), buffer, length);
        buffer = aligned.data();
    }

    SavestateLoader loader;
    if (!loader.Load(buffer, length)) {
        // A soft reset on every failure path, so the device never runs half restored.
        Reset(ResetType::soft);
        return false;
    }
    EmAssert(device);
    EmAssert(cpu);

    if (!RestoreSavestate(loader)) {
        Reset(ResetType::soft);
        return false;
    }
    RebuildBankTable();
    return true;
}
