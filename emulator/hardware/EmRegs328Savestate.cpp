// The 328 block's savestate chunk 0xF0. Version 3 (written): the registers of 0xFFFFF000 to
// 0xFFFFFB13 packed two to a word (the one at the lower address in the low half), then the
// block's members. Versions 1 and 2 kept two unused doubles and no timer 1 status word in its
// place; version 1 has no timer 2 status either.
#include <vector>

#include "common/Diagnostics.h"
#include "common/Savestate.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmRegs328.h"

namespace {

constexpr SavestateChunkType kChunk = 0xF0;
constexpr uint32_t kVersion = 3;
constexpr uint32_t kRegisterWords = EmRegs328::kBlockSize / 4;  // 709
constexpr uint32_t kVersion3Words = 1 + kRegisterWords + 12;  // 722

}  // namespace

void EmRegs328::Save(SavestateProbe& probe) {
    if (uint32_t* words = probe.GetChunk(kChunk)) *words += kVersion3Words;
}

void EmRegs328::Save(Savestate& savestate) {
    SavestateChunk* chunk = savestate.GetChunk(kChunk);
    if (!chunk) return;
    chunk->Put32(kVersion);
    for (uint32_t offset = 0; offset < kBlockSize; offset += 4) {
        chunk->Put32(uint32_t(Reg16(int32_t(offset))) | uint32_t(Reg16(int32_t(offset + 2))) << 16);
    }
    chunk->Put32(fIrq1Line ? 1 : 0);
    chunk->Put32(fPressedButtons);
    chunk->Put32(fTimerStatusSeen[0]);
    chunk->Put32(fPortDEdgeLatch);
    chunk->Put32(uint32_t(fResetReleaseCountdown));
    PutDouble(*chunk, fTimerLastUpdate[0]);
    PutDouble(*chunk, fTimerLastUpdate[1]);
    chunk->Put32(uint32_t(fRtcAlarmLastSecond));
    chunk->Put32(fPwmActive ? 1 : 0);
    chunk->Put32(fTimerStatusSeen[1]);
}

void EmRegs328::Load(SavestateLoader& loader) {
    SavestateChunk* chunk = loader.HasChunk(kChunk) ? loader.GetChunk(kChunk) : nullptr;
    if (!chunk) {
        Log("unable to restore Regs328: missing savestate");
        loader.SetFailed();
        return;
    }
    uint32_t version = chunk->Get32();
    if (version > kVersion) {
        Log("unable to restore Regs328: unsupported savestate version");
        loader.SetFailed();
        return;
    }

    // Everything is read before anything is taken, so that a damaged chunk leaves the block as
    // it was.
    std::vector<uint32_t> registerWords(kRegisterWords);
    for (uint32_t& word : registerWords) word = chunk->Get32();
    SavedMembers saved;
    saved.irq1Line = chunk->Get32() != 0;
    saved.pressedButtons = uint16_t(chunk->Get32());
    saved.statusSeen[0] = uint16_t(chunk->Get32());
    saved.edgeLatch = uint8_t(chunk->Get32());
    saved.countdown = int32_t(chunk->Get32());
    saved.lastUpdate[0] = GetDouble(*chunk);
    if (version < 3) GetDouble(*chunk);  // unused
    saved.lastUpdate[1] = GetDouble(*chunk);
    if (version < 3) GetDouble(*chunk);  // unused
    saved.rtcAlarmLastSecond = int32_t(chunk->Get32());
    saved.pwmActive = chunk->Get32() != 0;
    if (version >= 2) saved.statusSeen[1] = uint16_t(chunk->Get32());
    if (chunk->Failed()) {
        Log("unable to restore Regs328: damaged savestate");
        loader.SetFailed();
        return;
    }
    if (!TimerLastUpdateRestorable(saved.lastUpdate[0]) || !TimerLastUpdateRestorable(saved.lastUpdate[1])) {
        Log("unable to restore Regs328: corrupt savestate");
        loader.SetFailed();
        return;
    }

    for (uint32_t i = 0; i < kRegisterWords; ++i) {
        SetReg16(int32_t(4 * i), uint16_t(registerWords[i]));
        SetReg16(int32_t(4 * i + 2), uint16_t(registerWords[i] >> 16));
    }
    TakeSavedMembers(saved);
    ReapplyUartRegisters();
    fCurrentCycles = SessionCycleTotal();
    ApplyWriteProtection();
    fScreenMarkPending = true;
    fScreenMarked = false;
    RescheduleTimers();
    fClockStopped = SystemClockStopped();
    fPwmDirty = true;
}
