// The one emulated device of quarvel. The frontend initialises it from a device and a ROM
// image, resets it, runs it in slices of a cycle budget and serves its suspensions between
// slices; host code calls 68k routines through it in nested runs.
//
// Requests that arise while an instruction executes (a reset, a bank-table rebuild, the end of
// a nested call) are only recorded here; the run loop serves them at the end of the
// instruction, through the CPU's exit request.
#pragma once

#include <cstdint>
#include <memory>

#include "common/Savestate.h"
#include "emulator/EmDevice.h"
#include "emulator/EmInputEvents.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmCPUSession.h"

class EmSession final : public EmCPUSession {
public:
    // Cycles between two button events handed to the OS, so that it sees a press and its
    // release in separate key scans.
    static constexpr uint64_t kButtonEventGap = 400000;
    static constexpr uint32_t kButtonEventCapacity = 20;
    // A nested call that runs this long without returning or reporting progress is stuck.
    static constexpr uint32_t kSubroutineCycleLimit = 100000000;
    // The memory manager finishes any operation well within this.
    static constexpr uint32_t kYieldMemoryMgrCycleLimit = 10000000;

    EmSession();
    ~EmSession() override;

    // Takes the device and the ROM image and (re)builds everything: memory, register blocks,
    // CPU, patch modules; then a soft reset. False, with one line on standard error, when the
    // device has no register blocks or the ROM does not fit it; the session is then not
    // runnable until a later Initialize succeeds.
    bool Initialize(std::shared_ptr<EmDevice> device, std::unique_ptr<uint8_t[]> rom, uint32_t romSize);
    bool IsRunnable() const { return runnable; }

    // Ends the session: releases everything Initialize built. Initialize calls it first.
    void Teardown();

    // Ignored (with one line on standard error) when the session is not runnable; fatal inside
    // a nested call.
    void Reset(ResetType type) override;
    void ScheduleReset(ResetType type) override;
    void ScheduleResetBanks();
    void ScheduleSubroutineReturn();

    // One slice of at most `target` cycles (an instruction is never split, so the count may
    // exceed it); returns the cycles counted as run. 0 when the session is not runnable.
    int32_t RunEmulation(int32_t target);
    // Runs the CPU until the current nested call returns. False, with one line on standard
    // error, when it ran kSubroutineCycleLimit cycles without returning or progress: the caller
    // restores its register snapshot and reports the failed call.
    bool ExecuteSubroutine();
    // Host code serving a nested call is still getting somewhere: restarts its cycle limit.
    void ReportSubroutineProgress() { subroutineProgress = true; }
    // Lets the emulated OS finish a memory-manager operation before host code calls into it.
    // False, with one line on standard error, when it does not finish within the limit.
    bool YieldMemoryMgr();

    bool IsCpuStopped() const;
    int32_t GetNestLevel() const;
    uint32_t GetClockFrequency() const { return clockFrequency; }
    uint64_t GetSystemCycles() const { return systemCycles; }
    const std::shared_ptr<EmDevice>& GetDevice() const { return device; }
    EmCPU68K* GetCPU() const { return cpu.get(); }
    const uint8_t* GetRomImage() const;
    uint32_t GetRomSize() const { return romSize; }
    Savestate& GetSavestate() { return savestate; }

    // Hardware buttons (see EmInputEvents.h for pens and keys).
    void QueueButtonEvent(int32_t button, bool released);
    bool HasButtonEvent();
    ButtonEvent NextButtonEvent();
    // The processor register model saw the OS scan its keys often enough after a reset: the
    // button held since the reset is released.
    void ApplyResetButton();

    // Saves the session, the CPU, the patch manager, SystemState, every register block and the
    // card slots into GetSavestate()'s buffer. False, with one line per failure, when the
    // layout cannot be built or a component cannot be saved.
    bool SaveSavestate();
    // Restores what SaveSavestate wrote into the running session of the same device (its
    // memory is restored separately, before). On failure the device is soft-reset, so it never
    // runs half restored, and the answer is false.
    bool LoadSavestate(size_t length, const void* buffer);

    // The processor clock settings changed.
    void OnSystemClockChange();

    // EmCPUSession
    void RunPcHooks(uint32_t pc) override;

private:
    void CheckDayChange();
    void ProbeSavestate(SavestateProbe& probe);
    void SaveSessionChunk();
    bool LoadSessionChunk(SavestateLoader& loader, uint32_t& version);
    bool RestoreSavestate(SavestateLoader& loader);

    bool isInitialized = false;
    bool runnable = false;  // the last Initialize succeeded
    std::shared_ptr<EmDevice> device;
    std::unique_ptr<EmCPU68K> cpu;
    int32_t clockChangeHandle = 0;
    EmThreadSafeQueue<ButtonEvent> buttonEventQueue{kButtonEventCapacity};
    uint64_t lastButtonEventRead = 0;  // systemCycles when the OS last took a button event
    uint32_t extraCycles = 0;          // run at nest level 0 outside a slice; counted by the next one
    double clockFactor = 1.0;
    uint64_t dateCheckedAt = 0;
    uint32_t dateToday = 0;  // (year << 16) | (month << 8) | day
    uint32_t clockFrequency = 0;
    bool bootKeyPending = false;  // a noext or hard reset holds its button down
    ResetType bootKeyResetType = ResetType::soft;
    std::unique_ptr<uint8_t[]> romImage;
    uint32_t romSize = 0;
    Savestate savestate;  // kept from one save to the next
    bool subroutineProgress = false;
};

extern EmSession gSession;
