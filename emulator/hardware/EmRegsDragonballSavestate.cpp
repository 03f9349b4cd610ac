// The savestate chunks of the EZ (0x20) and VZ (0x90) blocks, every version they ever wrote.
//
// Layout after the version word: the register store as it lies (16-bit registers as
// little-endian words), the button, timer and port D members, the timers' last updates as
// doubles (low word first), then a tail that changed between versions; the VZ's current version
// ends with SPI 1. FIFO contents of the UARTs, timer deadlines and screen marks are not saved.
#include <cstring>

#include "common/Diagnostics.h"
#include "common/Savestate.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmRegsDragonball.h"
#include "emulator/hardware/EmRegsDragonballClock.h"
#include "emulator/hardware/EmSPISlave.h"

namespace {

constexpr SavestateChunkType kEZChunk = 0x20;
constexpr SavestateChunkType kVZChunk = 0x90;
constexpr uint32_t kEZVersion = 4;
constexpr uint32_t kVZVersion = 5;
constexpr uint32_t kStoreWords = EmRegsDragonball::kSize / 4;

void Skip(SavestateChunk& chunk, int words) {
    for (int i = 0; i < words; ++i) chunk.Get32();
}

}  // namespace

void EmRegsDragonball::TakeSavedMembers(const SavedMembers& saved) {
    fIrq1Line = saved.irq1Line;
    fPressedButtons = saved.pressedButtons;
    fTimerStatusSeen[0] = saved.statusSeen[0];
    fTimerStatusSeen[1] = saved.statusSeen[1];
    fPortDEdgeLatch = saved.edgeLatch;
    fResetReleaseCountdown = saved.countdown;
    fTimerLastUpdate[0] = saved.lastUpdate[0];
    fTimerLastUpdate[1] = saved.lastUpdate[1];
    fRtcAlarmLastSecond = saved.rtcAlarmLastSecond;
    fPwmActive = saved.pwmActive;
}

void EmRegsDragonball::PutDouble(SavestateChunk& chunk, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    chunk.Put32(uint32_t(bits));
    chunk.Put32(uint32_t(bits >> 32));
}

double EmRegsDragonball::GetDouble(SavestateChunk& chunk) {
    uint64_t bits = chunk.Get32();
    bits |= uint64_t(chunk.Get32()) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool EmRegsDragonball::TimerLastUpdateRestorable(double lastUpdate) {
    return lastUpdate >= 0 && lastUpdate <= double(SessionCycleTotal()) + 1;
}

void EmRegsDragonball::Save(SavestateProbe& probe) {
    if (fTouchController) fTouchController->Save(probe);
    if (EmSPISlave* slave = SavedSPI1Slave()) slave->Save(probe);
    uint32_t* words = probe.GetChunk(IsVZ() ? kVZChunk : kEZChunk);
    if (!words) return;
    // Version, store, IRQ1, buttons, seen timer bits, edge latch, countdown, last updates, RTC
    // alarm second, PWM active.
    *words += 1 + kStoreWords + 4 + uint32_t(TimerCount()) * 3 + 2 + UnitStateWords();
}

void EmRegsDragonball::Save(Savestate& savestate) {
    if (fTouchController) fTouchController->Save(savestate);
    if (EmSPISlave* slave = SavedSPI1Slave()) slave->Save(savestate);
    SavestateChunk* chunk = savestate.GetChunk(IsVZ() ? kVZChunk : kEZChunk);
    if (!chunk) return;

    chunk->Put32(IsVZ() ? kVZVersion : kEZVersion);
    uint8_t store[kSize];
    for (uint32_t offset = 0; offset < kSize; offset += 2) {
        uint16_t word = Reg16(uint16_t(offset));
        store[offset] = uint8_t(word);
        store[offset + 1] = uint8_t(word >> 8);
    }
    chunk->PutBlock(store, sizeof store);
    chunk->Put32(fIrq1Line ? 1 : 0);
    chunk->Put32(fPressedButtons);
    for (int t = 0; t < TimerCount(); ++t) chunk->Put32(fTimerStatusSeen[t]);
    chunk->Put32(fPortDEdgeLatch);
    chunk->Put32(uint32_t(fResetReleaseCountdown));
    for (int t = 0; t < TimerCount(); ++t) PutDouble(*chunk, fTimerLastUpdate[t]);
    chunk->Put32(uint32_t(fRtcAlarmLastSecond));
    chunk->Put32(fPwmActive ? 1 : 0);
    SaveUnitState(*chunk);
}

void EmRegsDragonball::Load(SavestateLoader& loader) {
    if (fTouchController) fTouchController->Load(loader);
    if (EmSPISlave* slave = SavedSPI1Slave()) slave->Load(loader);

    const char* name = IsVZ() ? "RegsVZ" : "RegsEZ";
    SavestateChunkType type = IsVZ() ? kVZChunk : kEZChunk;
    SavestateChunk* chunk = loader.HasChunk(type) ? loader.GetChunk(type) : nullptr;
    if (!chunk) {
        Log("unable to restore %s: missing savestate", name);
        loader.SetFailed();
        return;
    }
    uint32_t version = chunk->Get32();
    if (version > (IsVZ() ? kVZVersion : kEZVersion)) {
        Log("unable to restore %s: unsupported savestate version", name);
        loader.SetFailed();
        return;
    }

    // Everything is read before anything is taken, so that a damaged chunk leaves the block as
    // it was.
    uint8_t store[kSize];
    chunk->GetBlock(store, sizeof store);
    SavedMembers saved;
    saved.irq1Line = chunk->Get32() != 0;
    saved.pressedButtons = uint16_t(chunk->Get32());
    saved.statusSeen[0] = fTimerStatusSeen[0];
    saved.statusSeen[1] = fTimerStatusSeen[1];
    for (int t = 0; t < TimerCount(); ++t) saved.statusSeen[t] = uint16_t(chunk->Get32());
    saved.edgeLatch = uint8_t(chunk->Get32());
    saved.countdown = int32_t(chunk->Get32());
    saved.lastUpdate[0] = fTimerLastUpdate[0];
    saved.lastUpdate[1] = fTimerLastUpdate[1];
    for (int t = 0; t < TimerCount(); ++t) saved.lastUpdate[t] = GetDouble(*chunk);

    // What follows the timers: ignored words of long-gone members, the RTC alarm second and,
    // from the version that added it, PWM active.
    int ignored;
    bool hasPwm = true;
    if (IsVZ()) {
        ignored = version >= 4 ? 0 : version == 3 ? 1 : 5;
        hasPwm = version >= 2;
    } else {
        ignored = version >= 4 ? 0 : version == 3 ? 1 : 3;
        hasPwm = version >= 2;
    }
    Skip(*chunk, ignored);
    saved.rtcAlarmLastSecond = int32_t(chunk->Get32());
    saved.pwmActive = hasPwm && chunk->Get32() != 0;
    if (chunk->Failed()) {
        Log("unable to restore %s: damaged savestate", name);
        loader.SetFailed();
        return;
    }

    bool sound = true;
    for (int t = 0; t < TimerCount(); ++t) sound &= TimerLastUpdateRestorable(saved.lastUpdate[t]);
    if (sound && IsVZ() && version >= 5) sound = LoadUnitState(*chunk);
    if (chunk->Failed()) {
        Log("unable to restore %s: damaged savestate", name);
        loader.SetFailed();
        return;
    }
    if (!sound) {
        Log("unable to restore %s: corrupt savestate", name);
        loader.SetFailed();
        return;
    }

    for (uint32_t offset = 0; offset < kSize; offset += 2) {
        SetReg16(uint16_t(offset), uint16_t(store[offset] | store[offset + 1] << 8));
    }
    TakeSavedMembers(saved);
    ReapplyUartRegisters();
    gStorageWriteProtect = Reg16(DragonballClock::kCSD) & DragonballClock::kCsdReadOnly;
    UpdateRamMask();
    fScreenMarkPending = true;
    fScreenMarked = false;
    fPwmDirty = true;
    fCurrentCycles = SessionCycleTotal();
    RescheduleTimers();
    fClockStopped = SystemClockStopped();
}
