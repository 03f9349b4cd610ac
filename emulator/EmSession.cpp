#include "emulator/EmSession.h"

#include <algorithm>

#include "common/Diagnostics.h"
#include "emulator/Debugger.h"
#include "emulator/EmEvent.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmPatchMgr.h"
#include "emulator/ExternalStorage.h"
#include "emulator/HostClock.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmBankSRAM.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmMemoryInit.h"
#include "emulator/hardware/EmRegsFactory.h"
#include "emulator/hardware/EmTransportSerial.h"
#include "emulator/suspend/SuspendManager.h"
#include "network/NetworkProxy.h"

EmSession gSession;

namespace {

// The buttons that a reset without extensions and a hard reset hold down while the OS boots.
constexpr int32_t kNoExtensionsButton = 4;
constexpr int32_t kHardResetButton = 6;

constexpr int32_t kTrap15Vector = 47;

// On the SZ models this button is the jog dial's push, which the OS reads as a key.
constexpr int32_t kSzJogPushButton = 7;
constexpr uint16_t kSzJogPushKey = 0x0209;

bool IsSzJogDevice(const EmDevice* device) { return device && (device->GetID() == 41 || device->GetID() == 42); }

// The screen must be drawn whole, and the OS has not reached its user interface yet.
void ResetSystemStateForBoot() {
    gSystemState.screenDirtyLow = gSystemState.screenDirtyHigh = 0;
    gSystemState.uiInitialized = false;
    gSystemState.trapA0A7Seen = false;
    gSystemState.screenDirtyMode = kScreenDirtyAll;
}

// A transport whose far end follows real line timing wants the UARTs' cycle-driven timing.
bool TransportsNeedCycleTiming() {
    if (EmTransportSerial* transport = gSerialTransports.Installed(1); transport && transport->NeedsCycleTiming()) {
        return true;
    }
    EmTransportSerial* transport = gSerialTransports.Installed(0);
    return transport && transport->NeedsCycleTiming();
}

}  // namespace

EmSession::EmSession() = default;
EmSession::~EmSession() = default;

// ---------------------------------------------------------------------------------------------
// Start and end

bool EmSession::Initialize(std::shared_ptr<EmDevice> newDevice, std::unique_ptr<uint8_t[]> rom, uint32_t size) {
    if (isInitialized) Teardown();
    isInitialized = true;
    runnable = false;
    romImage = std::move(rom);
    romSize = size;
    clockChangeHandle = gSystemClockChangeEvent.AddHandler([this] { OnSystemClockChange(); });
    device = std::move(newDevice);

    if (!device || !EmRegsFactory::HasBoard(device->GetID())) {
        Log("unable to start the session: %s", EmDevice::NoBoardMessage());
        return false;
    }

    // Every model has a 68000 core.
    cpu.reset(static_cast<EmCPU68K*>(device->CreateCPU(this).release()));

    if (!EmMemory::Initialize(romImage.get(), romSize, *device)) return false;

    // Palm OS calls the system through TRAP #15 and, inside the OS, through its trap table.
    cpu->InstallHookException(kTrap15Vector, &EmPalmOS::HandleTrap15);
    cpu->InstallHookJSR(&EmPalmOS::HandleJsrA1);

    gRomResetEntry = 0;
    ClearPenAndKeyQueues();
    gEventInjectedAt = systemCycles;
    gPendingLaunch = {};

    EmPatchMgr::CreateModules();

    gPatchRunning = false;
    systemCycles = 0;
    extraCycles = 0;

    runnable = true;
    Reset(ResetType::soft);

    ResetSystemStateForBoot();
    gSystemState.osVersion = 0;
    gSystemState.hotsyncUserName.clear();

    OnSystemClockChange();

    dateCheckedAt = 0;
    dateToday = CurrentHostDate();

    gDebugger.ResetForSession();

    if (EmHAL::GetRootHandler()) EmHAL::SetUartCycleTiming(TransportsNeedCycleTiming());
    return true;
}

void EmSession::Teardown() {
    gNetworkProxy.Reset();
    SuspendManager::CancelPending();
    EmPatchMgr::ClearTailPatches();
    EmPatchMgr::ClearLibraryCache();
    EmPatchMgr::DestroyModules();
    ClearPenAndKeyQueues();
    gEventInjectedAt = systemCycles;
    ReleaseAllHostCallbacks();
    EmMemory::Dispose();
    ClearPcHookSet();
    cpu.reset();
    device.reset();
    gSystemClockChangeEvent.RemoveHandler(clockChangeHandle);
    ResetSystemStateForBoot();

    runnable = false;
    bankResetScheduled = false;
    resetScheduled = false;
    nestLevel = 0;
    subroutineReturn = false;
    systemCycles = 0;
    extraCycles = 0;
    bootKeyPending = false;
    dateCheckedAt = 0;
    dateToday = 0;
    romSize = 0;
    romImage.reset();
    savestate.DropLayout();
    gExternalStorage.UnmountAllCards();
}

// ---------------------------------------------------------------------------------------------
// Reset

void EmSession::Reset(ResetType type) {
    if (!runnable) {
        Log("no device is running: reset ignored");
        return;
    }
    EmAssert(cpu);
    EmAssert(nestLevel == 0);

    gNetworkProxy.Reset();
    SuspendManager::CancelPending();

    // A reset the OS made by jumping to its own reset entry keeps the hardware's state.
    const bool hard = type != ResetType::sys;
    EmBankRegs::ResetBlocks(hard);
    EmBankSRAM::ClearMetaMemory();
    RebuildBankTable();
    cpu->Reset(hard);

    EmPatchMgr::ClearTailPatches();
    EmPatchMgr::ClearLibraryCache();
    gPatchRunning = false;

    ClearPenAndKeyQueues();
    gPendingLaunch = {};
    ResetSystemStateForBoot();
    gEventInjectedAt = systemCycles;
    bankResetScheduled = false;
    resetScheduled = false;

    if (type == ResetType::sys) return;

    buttonEventQueue.Clear();
    lastButtonEventRead = 0;

    // The OS reads these buttons while it boots; they stay down until it has scanned its keys.
    if (type == ResetType::noext || type == ResetType::hard) {
        bootKeyPending = true;
        bootKeyResetType = type;
        EmHAL::InjectButton(type == ResetType::noext ? kNoExtensionsButton : kHardResetButton, false);
    }
}

void EmSession::ScheduleReset(ResetType type) {
    resetScheduled = true;
    pendingResetType = type;
    if (cpu) cpu->RequestExit();
}

void EmSession::ScheduleResetBanks() {
    bankResetScheduled = true;
    if (cpu) cpu->RequestExit();
}

void EmSession::ScheduleSubroutineReturn() {
    subroutineReturn = true;
    if (cpu) cpu->RequestExit();
}

// ---------------------------------------------------------------------------------------------
// Running

int32_t EmSession::RunEmulation(int32_t target) {
    if (!runnable) return 0;

    int64_t done = 0;
    while (done < target && !gDebugger.IsStopped()) {
        EmAssert(cpu);
        const uint32_t budget = uint32_t(target - done);
        const uint32_t extra = extraCycles;

        if (SuspendManager::IsSuspended()) {
            // The emulated clock waits until the host has served the suspension.
            done += int64_t(extra) + budget;
        } else {
            const uint64_t before = systemCycles;
            systemCycles += cpu->Execute(budget);
            // Unsigned: at most once per emulated second.
            if (systemCycles - dateCheckedAt > clockFrequency) CheckDayChange();
            done += int64_t(systemCycles - before) + extra;
        }
        extraCycles = 0;
    }
    return int32_t(std::min<int64_t>(done, INT32_MAX));
}

void EmSession::CheckDayChange() {
    const uint32_t today = CurrentHostDate();
    if (today != dateToday) {
        if (gPalmOSHostCalls.syncOsDateToHost) gPalmOSHostCalls.syncOsDateToHost(0);
        gDayChangeEvent.Dispatch();
    }
    dateToday = today;
    dateCheckedAt = systemCycles;
}

bool EmSession::ExecuteSubroutine() {
    EmAssert(cpu);
    EmAssert(nestLevel >= 0);
    const bool savedReturn = subroutineReturn;
    const bool savedProgress = subroutineProgress;
    subroutineReturn = false;
    subroutineProgress = false;
    ++nestLevel;

    // Cycles run here are not added to systemCycles: the register blocks see no time while a
    // nested call runs.
    bool returned = true;
    uint64_t cycles = 0;
    for (;;) {
        const uint32_t ran = cpu->Execute(kSubroutineCycleLimit);
        if (subroutineProgress) {
            cycles = 0;
            if (subroutineReturn) break;
            subroutineProgress = false;
            continue;
        }
        cycles += ran;
        if (subroutineReturn) break;
        if (cycles >= kSubroutineCycleLimit) {
            Log("68k call from the host did not return within %u cycles", kSubroutineCycleLimit);
            returned = false;
            break;
        }
    }

    --nestLevel;
    subroutineProgress = savedProgress;
    subroutineReturn = savedReturn;
    return returned;
}

bool EmSession::YieldMemoryMgr() {
    EmAssert(gCPU);
    FullAccessScope fullAccess;

    // The memory manager's globals, found through the low-memory global at 0x106; the word at
    // +40 is non-zero while it is inside an operation.
    const emuptr memMgrGlobals = EmMemHostReadLong(0x106);
    const emuptr busyWord = memMgrGlobals + 40;

    bool finished = true;
    uint64_t cycles = 0;
    uint32_t steps = 0;
    while (EmMemHostReadLong(busyWord) != 0 && !gPatchRunning && !SuspendManager::IsSuspended() &&
           !gDebugger.IsStopped()) {
        cycles += cpu->Execute(0);
        // Steps count too: a step that reports no cycles must not hold the host here.
        if (cycles >= kYieldMemoryMgrCycleLimit || ++steps >= kYieldMemoryMgrCycleLimit) {
            Log("memory manager still busy after %u cycles", kYieldMemoryMgrCycleLimit);
            finished = false;
            break;
        }
    }

    if (nestLevel == 0) {
        systemCycles += cycles;
        extraCycles += uint32_t(cycles);
    }
    return finished;
}

void EmSession::RunPcHooks(uint32_t pc) {
    if (gPcHookSet.count(pc)) ServicePcHook(pc);
}

// ---------------------------------------------------------------------------------------------
// State

bool EmSession::IsCpuStopped() const { return cpu && cpu->IsStopped(); }

int32_t EmSession::GetNestLevel() const {
    EmAssert(nestLevel >= 0);
    return nestLevel;
}

const uint8_t* EmSession::GetRomImage() const {
    EmAssert(romImage);
    return romImage.get();
}

void EmSession::OnSystemClockChange() {
    EmAssert(EmHAL::GetRootHandler());
    // The core runs at half the system clock: one core cycle is two processor clocks.
    clockFrequency = uint32_t(double(EmHAL::SystemClockHz()) * 0.5 * clockFactor);
}

// ---------------------------------------------------------------------------------------------
// Hardware buttons

void EmSession::QueueButtonEvent(int32_t button, bool released) {
    if (IsSzJogDevice(device.get()) && button == kSzJogPushButton) {
        if (!released) QueueKeyEvent(kSzJogPushKey);
        return;
    }
    // Unlike pens and keys, buttons queue while the processor clock is stopped: a button is
    // what wakes the device.
    buttonEventQueue.EnqueueDroppingOldest({button, released ? 1 : 0});
}

bool EmSession::HasButtonEvent() {
    if (bootKeyPending) return false;
    if (systemCycles - lastButtonEventRead < kButtonEventGap) return false;
    return buttonEventQueue.Count() > 0;
}

ButtonEvent EmSession::NextButtonEvent() {
    lastButtonEventRead = systemCycles;
    if (buttonEventQueue.Count() == 0) return {kButtonNone, 0};
    return buttonEventQueue.Dequeue();
}

void EmSession::ApplyResetButton() {
    if (!bootKeyPending) return;
    if (bootKeyResetType == ResetType::noext || bootKeyResetType == ResetType::hard) {
        EmAssert(EmHAL::GetRootHandler());
        EmHAL::InjectButton(bootKeyResetType == ResetType::noext ? kNoExtensionsButton : kHardResetButton, true);
    }
    bootKeyPending = false;
}
