// The operations both boards share (reset, the run loops, savestates, the MMU dump, held keys,
// the clock) and the input delivery of scheduler event 6, written once over the concrete board.
//
// The board provides:
//   static constexpr uint8_t kMemModel;                   kMemModelMmu or kMemModelMpu
//   std::span<const socChunkSpec> DeviceChunks();         its device chunks, in writing order
//   void WriteDeviceChunks(Savestate&);
//   bool ReadDeviceChunks(SavestateLoader&);              false refuses the whole restore
//   void DeviceKey(uint32_t key, bool down);              press or release on the device
//   void DeviceTouch(bool down, int32_t x, int32_t y);    the pen state for the touch hardware
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>

#include "soc/SdCard.h"
#include "soc/SoC.h"
#include "vexo/CPU.h"
#include "vexo/Cp15.h"
#include "vexo/CpuSavestate.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"

// One savestate chunk of a SoC component: id, name in messages, the version written, the words
// after the version word, and whether a restore goes on without it.
struct socChunkSpec {
    uint32_t id;
    const char* name;
    uint32_t version;
    uint32_t words;
    bool optional;
};

inline constexpr uint32_t kChunkScheduler = 0x10000;
inline constexpr uint32_t kChunkSystemState = 0x10080;
inline constexpr uint32_t kChunkSocGeneric = 0x10;
inline constexpr socChunkSpec kSocChunks[] = {
    {kChunkScheduler, "scheduler", 0, 67, false},
    {kChunkSystemState, "system state", 0, 2, true},
    {kChunkSocGeneric, "soc_generic", 2, 10, false},
};

// The SoC-level chunks, shared by both boards (soc/SocSavestate.cpp).
void socWriteSchedulerChunk(const socScheduler& scheduler, SavestateChunk* chunk);
bool socReadSchedulerChunk(socScheduler& scheduler, SavestateChunk* chunk);
void socWriteSystemStateChunk(const socSystemState& state, SavestateChunk* chunk);
void socReadSystemStateChunk(socSystemState& state, SavestateLoader& loader);
// An optional chunk after its version word, with `version` set; null, after the line that says
// why, when it is missing or newer than `highestVersion`. Neither fails the restore.
SavestateChunk* socGetOptionalChunk(SavestateLoader& loader, uint32_t id, uint32_t highestVersion, const char* name,
                                    uint32_t& version);
void socWriteGenericChunk(SoC& soc, SavestateChunk* chunk);
void socReadGenericChunk(SoC& soc, SavestateChunk* chunk, uint32_t version);
// Parses `buffer` (an aligned copy when it is not 4-byte aligned) and rewinds its chunks; the
// copy, if any, lands in `aligned` and must outlive the loader.
bool socParseSavestate(const void* buffer, size_t length, SavestateLoader& loader,
                       std::unique_ptr<uint32_t[]>& aligned);
// The MPU dump of the paravirtual board.
void socDumpMpu(const ArmCpu* cpu);

template <typename Concrete>
class SocGeneric : public SoC {
public:
    void Reset() override {
        uint8_t wasAudioEnabled = audioEnabled;
        uint8_t wasCardInserted = cardInserted;
        uint64_t clock = scheduler.clock;
        SoC::Reset();
        lastMarker = 0;  // the reset program has not reached any marker yet
        audioBackpressure = 0;
        Apply(initialSnapshot.GetBuffer(), initialSnapshot.GetBufferSize());
        if (wasCardInserted && !cardInserted && sdCardLoaded()) {
            cardInserted = 1;
            InsertCard();
        }
        SetAudioEnabled(wasAudioEnabled);
        if (heldKey && heldKeyRelease > clock) {
            PressKey(heldKey, uint32_t((heldKeyRelease - clock) / 1000000));
        } else {
            heldKey = 0;
        }
    }

    // The wake-up: the timer receives at once every whole period that passed while it slept.
    // It is counted from the anchor even when the sleep had disarmed the timer: re-anchoring
    // first would put those periods a whole sleep's length ahead, and the guest's clock would
    // stand still that long after every wake-up.
    void WakeFromIdle() override {
        socSchedulerCatchUp(&scheduler, kEventTimer);
        cpu->stopFlags |= kStopSlice;
    }

    uint64_t Run(uint64_t cycles, uint64_t rate) override {
        lastMarker = 0;
        uint64_t done = 0;
        while (done < cycles) done += Step(cycles - done, rate, true);
        return done;
    }

    bool RunUntilMarker(uint16_t marker, uint64_t cycles, uint64_t rate) override {
        if (marker == lastMarker) return true;
        cpu->m68kStopTrap = marker;
        for (uint64_t done = 0; done < cycles;) {
            done += Step(cycles - done, rate, true);
            if (cpu->stopFlags & kStopM68kTrap) break;
        }
        cpu->m68kStopTrap = 0;
        if (!(cpu->stopFlags & kStopM68kTrap)) return false;
        lastMarker = marker;
        return true;
    }

    bool RunUntilBreak(uint64_t cycles, uint64_t rate) override {
        for (uint64_t done = 0; done < cycles && !(cpu->stopFlags & kStopMarkerReturn);) {
            if (cpu->intPending) {
                if (cpu->fiqPending && !cpu->flagF) {
                    cpuEnterException(cpu, cpu->excVectorBase + kVectorFiq, cpu->gpr[15] + 4, kExcFiq);
                } else if (cpu->irqPending && !cpu->flagI) {
                    cpuEnterException(cpu, cpu->excVectorBase + kVectorIrq, cpu->gpr[15] + 4, kExcIrq);
                }
            }
            if constexpr (Concrete::kMemModel == kMemModelMmu) cp15MmuSwitchTick(cpu->cp15);
            if (cpu->stopFlags & kStopTailPatch) cpuPrvPatchRunTailPatches(cpu);
            cpu->stopFlags &= ~uint32_t(0xF0);
            uint32_t step = StepSize(cycles - done, rate);
            uint32_t ran;
            if (cpu->paceActive) {
                ran = cpuPrvRun68k(cpu, step);
            } else if constexpr (Concrete::kMemModel == kMemModelMmu) {
                ran = cpu->flagT ? cpuExecThumbMmu(cpu, step) : cpuExecArmMmu(cpu, step);
            } else {
                ran = cpu->flagT ? cpuExecThumbMpu(cpu, step) : cpuExecArmMpu(cpu, step);
            }
            if (!ran) ran = step;  // a halted core runs nothing; time moves on
            socSchedulerAdvance(&scheduler, ran, rate);
            done += ran;
        }
        return (cpu->stopFlags & kStopMarkerReturn) != 0;
    }

    bool Save() override {
        if (!savestate.HasLayout() && !LayOut(savestate)) return false;
        savestate.RewindAll();
        WriteChunks(savestate);
        return !savestate.Failed();
    }

    bool Load(size_t length, const void* buffer) override {
        if (length == 0 || !buffer) return true;
        Savestate previous;
        bool havePrevious = LayOut(previous);
        if (havePrevious) {
            previous.RewindAll();
            WriteChunks(previous);
        }
        if (Apply(buffer, length)) return true;
        if (!havePrevious || !Apply(previous.GetBuffer(), previous.GetBufferSize())) {
            std::fputs("failed to restore initial state after load failure\n", stderr);
        }
        return false;
    }

    void DumpMmu() override {
        if constexpr (Concrete::kMemModel == kMemModelMmu) {
            auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
            mmuDumpMappings(mmu, cpu->cp15->ttb);
        } else {
            socDumpMpu(cpu);
        }
    }

    void PressKey(uint32_t key, uint32_t milliseconds) override {
        heldKey = key;
        heldKeyRelease = scheduler.clock + uint64_t(milliseconds) * 1000000;
        Self().DeviceKey(key, true);
    }

    uint64_t GetTime() override { return scheduler.clock; }

protected:
    // Scheduler event 6: pen, held key and one key event.
    uint32_t InputTick() {
        ++inputTicks;
        if (!touchRing.Empty()) DeliverTouch();
        if (heldKey && scheduler.clock >= heldKeyRelease) {
            Self().DeviceKey(heldKey, false);
            heldKey = 0;
        }
        if (!keyRing.Empty()) {
            socKeyEvent event = keyRing.Pop();
            if (event.key != heldKey) Self().DeviceKey(event.key, event.down != 0);
        }
        return 1;
    }

    // The sleep request: event 0 pushed out to the timer's next interrupt, `periods` timer
    // periods away (0: none), or later when more periods have already passed. False while an
    // interrupt is pending: the core does not sleep.
    bool SleepTimerEvent(uint32_t periods) {
        if (cpu->intPending) return false;
        if (periods > 0) {
            uint64_t elapsed = socSchedulerPeriodsSinceAnchor(&scheduler, kEventTimer);
            if (elapsed > periods) periods = uint32_t(elapsed);
        }
        socSchedulerArm(&scheduler, kEventTimer, periods);
        cpu->stopFlags |= kStopSlice;
        return true;
    }

    // The initial snapshot, written once at the end of the board's constructor.
    void WriteInitialSnapshot() {
        if (!LayOut(initialSnapshot)) return;
        initialSnapshot.RewindAll();
        WriteChunks(initialSnapshot);
    }

private:
    Concrete& Self() { return static_cast<Concrete&>(*this); }

    // Instructions up to just past the next scheduler event, within the budget.
    uint32_t StepSize(uint64_t remaining, uint64_t rate) const {
        uint64_t step = (scheduler.nextWakeup - scheduler.clock) * rate / 1000000000 + 1;
        if (step > remaining) step = remaining;
        return step > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(step);
    }

    uint64_t Step(uint64_t remaining, uint64_t rate, bool honourIdle) {
        uint32_t step = StepSize(remaining, rate);
        if (!(honourIdle && idle)) {
            uint32_t ran = Concrete::kMemModel == kMemModelMmu ? cpuRunMmu(cpu, step) : cpuRunMpu(cpu, step);
            // A halted core runs nothing; time moves on as if it slept.
            if (ran) step = ran;
        }
        socSchedulerAdvance(&scheduler, step, rate);
        return step;
    }

    void DeliverTouch() {
        socTouchEvent event;
        if (!penDown) {
            event = touchRing.Pop();
            if (!event.down) return;
        } else {
            const socTouchEvent& oldest = touchRing.Oldest();
            if (!oldest.down && inputTicks - penDownTick <= 1) return;
            event = touchRing.Pop();
            if (!event.down) {
                penDown = 0;
                Self().DeviceTouch(false, -1, -1);
                return;
            }
        }
        // Moves queued since the last tick are delivered as their last position.
        while (!touchRing.Empty() && touchRing.Oldest().down) event = touchRing.Pop();
        if (!penDown) penDownTick = inputTicks;
        penDown = 1;
        Self().DeviceTouch(true, event.x, event.y);
    }

    bool LayOut(Savestate& state) {
        SavestateProbe probe;
        cpuProbeSavestate(cpu, probe);
        auto declare = [&probe](const socChunkSpec& chunk) {
            if (uint32_t* words = probe.GetVersionedChunk(chunk.id)) *words += chunk.words;
        };
        for (const socChunkSpec& chunk : kSocChunks) declare(chunk);
        for (const socChunkSpec& chunk : Self().DeviceChunks()) declare(chunk);
        if (probe.Failed() || !state.Layout(probe)) {
            std::fputs("failed to determine savestate layout\n", stderr);
            state.SetFailed();
            return false;
        }
        return true;
    }

    void WriteChunks(Savestate& state) {
        if (!cpuSaveState(cpu, state)) state.SetFailed();
        socWriteSchedulerChunk(scheduler, state.GetChunk(kChunkScheduler, 0));
        socWriteSystemStateChunk(systemState, state.GetChunk(kChunkSystemState, 0));
        socWriteGenericChunk(*this, state.GetChunk(kChunkSocGeneric, 2));
        Self().WriteDeviceChunks(state);
    }

    // Every required chunk is looked up and its version checked before any state is taken.
    bool CheckChunks(SavestateLoader& loader) {
        uint32_t version;
        auto check = [&](const socChunkSpec& chunk) {
            if (!chunk.optional) loader.GetVersionedChunk(chunk.id, chunk.version, chunk.name, version);
        };
        for (const socChunkSpec& chunk : kSocChunks) check(chunk);
        for (const socChunkSpec& chunk : Self().DeviceChunks()) check(chunk);
        return !loader.Failed();
    }

    bool Apply(const void* buffer, size_t length) {
        SavestateLoader loader;
        std::unique_ptr<uint32_t[]> aligned;
        if (!socParseSavestate(buffer, length, loader, aligned) || !CheckChunks(loader)) return false;
        loader.RewindAll();
        if (!cpuLoadState(cpu, loader)) return false;
        uint32_t version;
        SavestateChunk* chunk = loader.GetVersionedChunk(kChunkScheduler, 0, "scheduler", version);
        if (!chunk || !socReadSchedulerChunk(scheduler, chunk)) return false;
        socReadSystemStateChunk(systemState, loader);
        chunk = loader.GetVersionedChunk(kChunkSocGeneric, 2, "soc_generic", version);
        if (!chunk) return false;
        socReadGenericChunk(*this, chunk, version);
        if (!Self().ReadDeviceChunks(loader)) return false;
        return !loader.Failed();
    }
};
