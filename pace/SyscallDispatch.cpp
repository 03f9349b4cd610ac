/*
 * Runs Palm OS system calls on the emulated device on the host's behalf, and installs the OS hooks
 * on the patch dispatcher. Each call opens a nest level that snapshots the CPU
 * (syscallDispatchEnterLevel), puts its arguments in registers or on the 68k stack, and enters the
 * call with the return address 0xFFFFFFFC. It then steps the CPU until the marker-return stop flag
 * appears (syscallDispatchRunUntilReturn), takes the result and closes the level, which puts the
 * CPU back as the level's kind says. Every failure goes through Fail, which halts emulation with a
 * line. The five hooks share one OsHookContext, and UiInitialized uses it to make nested native
 * calls.
 */
#include "pace/SyscallDispatch.h"

#include <cstdio>
#include <cstring>

#include "pace/NativeCore.h"
#include "pace/PatchDispatch.h"
#include "common/Savestate.h"
#include "soc/SoC.h"
#include "vexo/CpuSavestate.h"
#include "vexo/CPU.h"
#include "vexo/GuestMemory.h"
#include "vexo/Pace.h"

namespace {

// PenConvert leaves a raw coordinate of exactly this value untouched, whichever way it converts.
constexpr uint16_t kNoCoordinate = 0x3FFF;
// osHooksInstall registers the two pen patches for every family except this one.
constexpr int kFamilyParavirtual = -2;  // the Ostrel board: no digitiser to calibrate

// The device never switches itself off.
bool AutoOffOverride(void*, uint32_t, ArmCpu* cpu) {
    // Head patch: it overwrites R0, the call's first argument, before the routine runs and returns
    // true.
    std::fprintf(stderr, "overriding auto off %u -> 0\n", cpu->gpr[0]);
    cpu->gpr[0] = 0;
    return true;
}

bool SleepAbort(void*, uint32_t, ArmCpu* cpu) {
    // stdout is flushed so the line shows at once; R0 is cleared and the patch returns false,
    // unlike AutoOffOverride.
    std::printf("sys sleep aborted\n");
    std::fflush(stdout);
    cpu->gpr[0] = 0;
    return false;
}

// The digitiser's raw point at [R0] to screen coordinates and back, in place, by the fixed
// calibration of the PXA boards' touch screens.
template <bool kToScreen>
bool PenConvert(void*, uint32_t, ArmCpu* cpu) {
    // To screen: (raw - offset) / scale; back: screen * scale + offset. Raw x 1080 gives (1080 -
    // 280) / 10 = 80, and 80 gives back 1080; raw y 770 gives (770 - 210) / 7 = 80. The division
    // truncates, so raw x 1085 also gives 80 and comes back as 1080.
    constexpr int32_t kOffset[2] = {280, 210}, kScale[2] = {10, 7};
    for (uint32_t axis = 0; axis < 2; ++axis) {
        // The point is two 16-bit halves, x at R0 and y at R0 + 2, and each is converted on its
        // own.
        uint32_t address = cpu->gpr[0] + 2 * axis;
        uint16_t value;
        // An axis that cannot be read is skipped, and the other axis is still converted.
        if (!guestHostAccess(cpu, address, &value, 2, false, true)) continue;
        if (value == kNoCoordinate) continue;
        // Signed, so a raw value below the offset gives a negative coordinate: raw x 200 gives
        // (200 - 280) / 10 = -8, stored as 0xFFF8.
        int32_t v = int16_t(value);
        v = kToScreen ? (v - kOffset[axis]) / kScale[axis] : v * kScale[axis] + kOffset[axis];
        value = uint16_t(v);
        guestHostAccess(cpu, address, &value, 2, true, true);
    }
    return false;
}

// Ends the call in progress: the line, and emulation halts with the device as it is.
bool Fail(SyscallDispatch* dispatch, const char* line) {
    // Always false, so callers can write `return Fail(...)`.
    cpuHalt(dispatch->soc->cpu, line);
    return false;
}

bool Push(SyscallDispatch* dispatch, uint32_t size, uint32_t value, const char* failure) {
    uint32_t& a7 = regs.reg[15];
    // A 4-byte push lowers A7 by 4, a 2- or 1-byte push by 2, so A7 stays even.
    uint32_t address = a7 - (size == 4 ? 4 : 2);
    // Cleared first so that a fault left over from an earlier access is not charged to this push.
    m68kGuestMemory.faultCode = 0;
    if (address & 1) m68kGuestMemory.faultCode = kGuestFaultDenied;
    else if (size == 4) m68kWrite32(address, value);
    else if (size == 2) m68kWrite16(address, __builtin_bswap16(uint16_t(value)));
    else m68kWrite8(address, value);
    // A7 changes only after a write that did not fault, so a failed push leaves the stack pointer
    // as it was.
    if (m68kGuestMemory.faultCode) return Fail(dispatch, failure);
    a7 = address;
    return true;
}

// The native 68k state of a level's snapshot (its "pace" chunk).
void RestoreNativeState(const SyscallLevel& level) {
    // Returns silently when the snapshot cannot be parsed or has no pace chunk, and leaves the
    // native registers as they are.
    SavestateLoader loader;
    if (!loader.Load(level.snapshot->GetBuffer(), level.snapshot->GetBufferSize())) return;
    SavestateChunk* chunk = loader.GetChunk(kChunkPace);
    if (!chunk) return;
    uint32_t w[22] = {};
    // Layout of the words: 1-8 are D0-D7, 9-16 are A0-A7, then PC, SR (low 16 bits), state block,
    // privilege (bit 0) and opcode. A short chunk leaves the remaining words zero.
    for (uint32_t i = 0; i < 22 && chunk->RemainingWords(); ++i) w[i] = chunk->Get32();
    ArmNativeRegs native{};
    std::memcpy(native.d, &w[1], 8 * 4);
    std::memcpy(native.a, &w[9], 8 * 4);
    native.pc = w[17];
    native.sr = w[18] & 0xFFFF;
    native.stateBlock = w[19];
    native.opcode = w[21];
    cpuNativeHooks()->setRegs(&native, true);
    m68kGuestMemory.privilege = w[20] & 1;
}

// Packs four characters with the first in the top byte, so "abcd" gives 0x61626364; the trailing
// NUL is ignored.
constexpr uint32_t FourCc(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint8_t(text[3]);
}

// When the UI start-up returns: the OS version is read, and the two features that tell guest
// software it runs on this emulator are set.
void UiInitialized(PatchDispatch*, void* userData, uint32_t, PatchPending*, ArmCpu* cpu) {
    auto* context = static_cast<OsHookContext*>(userData);
    context->systemState->uiInitialized = 1;
    // Reserves a 4-byte cell on the ARM stack as the out-parameter of the first native call; it is
    // released at the end.
    cpu->gpr[13] -= 4;
    uint32_t cell = cpu->gpr[13];
    uint32_t error;
    // Each native call returns false only when emulation has been halted, and the hook then stops.
    // Otherwise a nonzero low 16 bits of the returned R0 count as an error.
    if (!syscallDispatchCallNative(context->syscalls, 0x8424, FourCc("psys"), 1, cell, &error)) return;
    if (error & 0xFFFF) {
        std::printf("failed to get OS version\n");
    } else {
        uint32_t version;
        if (guestHostAccess(cpu, cell, &version, 4, false, true)) context->systemState->osVersion = version;
        else std::printf("failed to dereference OS version pointer\n");
    }
    // The two features are set by separate calls, and a failure of the first is only printed.
    if (!syscallDispatchCallNative(context->syscalls, 0x843C, FourCc("qvel"), 0, 0x20150103, &error)) return;
    if (error & 0xFFFF) std::printf("failed to set feature qvel\n");
    if (!syscallDispatchCallNative(context->syscalls, 0x843C, FourCc("vexo"), 0, 0x19800819, &error)) return;
    if (error & 0xFFFF) std::printf("failed to set feature vexo\n");
    std::printf("UI initialized\n");
    std::fflush(stdout);
    cpu->gpr[13] += 4;
}

}  // namespace

SyscallDispatch::~SyscallDispatch() = default;

SyscallDispatch* syscallDispatchNew(SoC* soc, uint64_t runLimit) {
    auto* dispatch = new SyscallDispatch{};
    dispatch->soc = soc;
    // Bounds each attempt of syscallDispatchRunUntilReturn in mode 0, and is passed as the limit
    // of RunUntilBreak otherwise.
    dispatch->runLimit = runLimit;
    return dispatch;
}

void syscallDispatchFree(SyscallDispatch* dispatch) { delete dispatch; }

bool syscallDispatchPrepare(SyscallDispatch* dispatch) {
    SoC* soc = dispatch->soc;
    // These two cases return false without halting; a call made inside an open nest level halts
    // emulation instead.
    if (!soc->paceHookInfo->entryAddr || soc->cpu->halted) return false;
    if (dispatch->nestLevel != 0) return Fail(dispatch, "syscallDispatchPrepare is only allowed on top level");
    return soc->RunUntilMarker(kSyscallPrepareMarker, 50000000, 50000000);
}

int syscallDispatchEnterLevel(SyscallDispatch* dispatch, SyscallKind kind) {
    ArmCpu* cpu = dispatch->soc->cpu;
    // With kSyscallMaxNest (4) levels open, a fifth call halts emulation and gets -1.
    if (dispatch->nestLevel >= kSyscallMaxNest) {
        Fail(dispatch, "unable to dispatch syscall: max nest level reached");
        return -1;
    }
    // Levels form a stack: the first call gets index 0 and nestLevel becomes 1.
    int index = dispatch->nestLevel++;
    SyscallLevel& level = dispatch->levels[index];
    level.kind = kind;
    level.snapshotFailed = false;
    // Each slot's snapshot is laid out from a probe of the CPU on first use and reused after that.
    // When the layout fails, the snapshot is dropped, the next entry probes again, and this entry
    // is marked snapshotFailed.
    if (!level.snapshot) {
        SavestateProbe probe;
        level.snapshot = std::make_unique<Savestate>();
        if (!cpuProbeSavestate(cpu, probe) || !level.snapshot->Layout(probe)) {
            std::fprintf(stderr, "failed to determine savestate layout\n");
            level.snapshot.reset();
        }
    }
    if (level.snapshot) {
        // Rewound so that the new state overwrites the previous call's. snapshotFailed makes
        // syscallDispatchLeaveLevel skip the restore.
        level.snapshot->RewindAll();
        if (!cpuSaveState(cpu, *level.snapshot)) level.snapshotFailed = true;
    } else {
        level.snapshotFailed = true;
    }
    level.savedLr = cpu->gpr[14];
    // T is packed into bit 0 of the saved PC.
    level.savedPc = cpu->gpr[15] | cpu->flagT;
    level.savedInstrAddr = cpu->instrAddr;
    // Only the marker-return bit is kept, so a return that the enclosing run had already seen
    // survives the nested call.
    level.savedMarkerStop = cpu->stopFlags & kStopMarkerReturn;
    level.savedPaceActive = cpu->paceActive;
    return index;
}

void syscallDispatchLeaveLevel(SyscallDispatch* dispatch, int index) {
    ArmCpu* cpu = dispatch->soc->cpu;
    SyscallLevel& level = dispatch->levels[index];
    bool haveSnapshot = level.snapshot && !level.snapshotFailed;
    if (level.kind == kSyscallCpuOnly) {
        // The whole processor as it was, but interrupts raised meanwhile stay raised.
        // A halt stays: the processor's savestate does not carry it.
        uint16_t irq = cpu->irqPending, fiq = cpu->fiqPending;
        uint8_t sleeping = cpu->sleeping, halted = cpu->halted;
        if (haveSnapshot) {
            SavestateLoader loader;
            if (!loader.Load(level.snapshot->GetBuffer(), level.snapshot->GetBufferSize()) ||
                !cpuLoadState(cpu, loader)) {
                std::fprintf(stderr, "failed to restore the processor after an injected call\n");
            }
        }
        cpu->irqPending = irq;
        cpu->fiqPending = fiq;
        cpu->sleeping = sleeping;
        cpu->halted = halted;
        if (halted) cpu->stopFlags |= kStopSlice;
        // The pending sum is rebuilt from the kept IRQ and FIQ values before the flags are
        // recalculated.
        cpu->intPending = uint16_t(irq + fiq);
        cpuPrvRecalcPendingFlags(cpu);
    } else {
        // Only kSyscallWholeSoc restores the native 68k state; a native call puts back just the
        // ARM registers below.
        if (level.kind == kSyscallWholeSoc && haveSnapshot) RestoreNativeState(level);
        uint8_t oldT = cpu->flagT;
        cpu->gpr[14] = level.savedLr;
        cpu->gpr[15] = level.savedPc & ~1u;
        cpu->flagT = level.savedPc & 1;
        cpu->instrAddr = level.savedInstrAddr;
        cpu->paceActive = level.savedPaceActive;
        // Drops the marker-return bit raised by this call's own return and restores the saved one;
        // otherwise the enclosing run would stop at once on the nested call's sentinel.
        cpu->stopFlags = (cpu->stopFlags & ~uint32_t(kStopMarkerReturn)) | level.savedMarkerStop;
        // A change of instruction set needs kStopRedispatch.
        if (cpu->flagT != oldT) cpu->stopFlags |= kStopRedispatch;
    }
    // Closes this level and any level above it.
    dispatch->nestLevel = uint8_t(index);
}

bool syscallDispatchRunUntilReturn(SyscallDispatch* dispatch, uint8_t mode) {
    SoC* soc = dispatch->soc;
    ArmCpu* cpu = soc->cpu;
    // syscallDispatchCallM68k passes its kind as the mode: kSyscallCpuOnly (0) steps the CPU
    // alone, kSyscallWholeSoc (1) runs the whole SoC through RunUntilBreak.
    if (mode != 0) return soc->RunUntilBreak(dispatch->runLimit, 100000000);
    for (uint64_t total = 0; total < dispatch->runLimit;) {
        if (cpu->halted) return false;
        cpu->stopFlags &= ~uint32_t(0xF0);
        // Tail patches that are due run before the next step, so the step sees the state they
        // leave.
        if (cpu->stopFlags & kStopTailPatch) cpuPrvPatchRunTailPatches(cpu);
        uint32_t ran;
        if (cpu->paceActive) ran = cpuPrvRun68k(cpu, 1);
        else if (cpu->memModel == kMemModelMmu) ran = cpu->flagT ? cpuExecThumbMmu(cpu, 1) : cpuExecArmMmu(cpu, 1);
        else ran = cpu->flagT ? cpuExecThumbMpu(cpu, 1) : cpuExecArmMpu(cpu, 1);
        // A step that reports 0 units still counts as 1, so the loop always ends within runLimit
        // steps.
        total += ran ? ran : 1;
        if (cpu->stopFlags & kStopMarkerReturn) return true;
    }
    return false;
}

// Each width halts emulation with its own line when its write faults.
bool syscallPush32(SyscallDispatch* dispatch, uint32_t value) { return Push(dispatch, 4, value, "m68k push32 failed"); }
bool syscallPush16(SyscallDispatch* dispatch, uint16_t value) { return Push(dispatch, 2, value, "m68k push16 failed"); }
// A byte push lowers A7 by two and writes the byte at the new, even, address.
bool syscallPush8(SyscallDispatch* dispatch, uint8_t value) { return Push(dispatch, 1, value, "m68k push8 failed"); }

bool syscallDispatchCallM68k(SyscallDispatch* dispatch, SyscallKind kind, uint16_t trap, bool takeA0,
                             const std::function<bool()>& pushArguments, uint32_t* result) {
    SoC* soc = dispatch->soc;
    ArmCpu* cpu = soc->cpu;
    // Returns false without halting when the CPU is halted or PACE has no entry address.
    if (cpu->halted || !cpu->pace->entryAddr) return false;
    int index = syscallDispatchEnterLevel(dispatch, kind);
    if (index < 0) return false;
    // Timer interrupts stay suspended for the whole call; both abandon and the success path resume
    // them.
    if (kind == kSyscallWholeSoc) soc->SuspendTimerIrqs(true);
    // A call that cannot finish is closed with the processor put back, then emulation halts.
    auto abandon = [&](const char* line) {
        if (kind == kSyscallWholeSoc) soc->SuspendTimerIrqs(false);
        syscallDispatchLeaveLevel(dispatch, index);
        return line ? Fail(dispatch, line) : false;
    };
    // When pushArguments returns false, the call is abandoned without a line of its own.
    if (pushArguments && !pushArguments()) return abandon(nullptr);
    cpu->gpr[1] = trap;
    // The trap word goes in R1 before the CPU leaves 68k mode for PACE's system-call entry.
    if (!paceLeave68k(cpu, cpu->pace->syscall)) return abandon("failed to enter PACE for an injected call");
    cpu->gpr[14] = 0xFFFFFFFC;

    // The flag is shared with nested calls, so the enclosing call's value is kept and restored.
    // Each attempt clears it, and another attempt of runLimit units runs only when a stub marked
    // progress. With runLimit 400000000, a call that needs 900000000 units finishes on its third
    // attempt if stubs marked progress in the first two.
    uint8_t enclosingProgress = dispatch->progress;
    for (;;) {
        dispatch->progress = 0;
        if (syscallDispatchRunUntilReturn(dispatch, kind)) break;
        // Only the stubs' progress marks show that a long call still moves on.
        if (!dispatch->progress || cpu->halted) {
            dispatch->progress = enclosingProgress;
            // A stub that halted emulation has told why already.
            return abandon(cpu->halted ? nullptr : "failed to execute injected call within time limit");
        }
    }
    dispatch->progress = enclosingProgress;
    uint32_t stateBlock;
    // At the sentinel, the word at the ARM SP is the 68k state block. It goes back into R0, and
    // load68kState reloads the 68k registers from it, so D0 is reg[0] and A0 is reg[8].
    if (!guestHostAccess(cpu, cpu->gpr[13], &stateBlock, 4, false, cpu->privileged)) {
        std::fprintf(stderr, "%c of %u bytes to 0x%08lx failed!\n", 'R', 4u, (unsigned long)cpu->gpr[13]);
        return abandon("failed to restore r0 after injected PACE trap");
    }
    cpu->gpr[0] = stateBlock;
    if (!load68kState(cpu, stateBlock)) return abandon("failed to reload m68k state after injected PACE trap");
    *result = takeA0 ? regs.reg[8] : regs.reg[0];
    if (kind == kSyscallWholeSoc) soc->SuspendTimerIrqs(false);
    // The nest check comes after the result has been taken.
    if (dispatch->nestLevel != index + 1) return Fail(dispatch, "bad nest level");
    syscallDispatchLeaveLevel(dispatch, index);
    return true;
}

bool syscallDispatchCallNative(SyscallDispatch* dispatch, uint32_t id, uint32_t r0, uint32_t r1, uint32_t r2,
                               uint32_t* result) {
    ArmCpu* cpu = dispatch->soc->cpu;
    int index = syscallDispatchEnterLevel(dispatch, kSyscallNative);
    if (index < 0) return false;
    // Set after the level is entered, so the snapshot holds the caller's R0-R2.
    cpu->gpr[0] = r0;
    cpu->gpr[1] = r1;
    cpu->gpr[2] = r2;
    bool entered = cpuSyscallEnter(cpu, id);
    bool returned = entered && syscallDispatchRunUntilReturn(dispatch, 0);
    *result = cpu->gpr[0];
    if (dispatch->nestLevel != index + 1) return Fail(dispatch, "bad nest level");
    // The level closes before the time-limit halt, so the CPU is put back either way.
    syscallDispatchLeaveLevel(dispatch, index);
    if (entered && !returned && !cpu->halted) return Fail(dispatch, "failed to execute injected call within time limit");
    return returned;
}

bool syscallDispatchRegisterM68kStub(SyscallDispatch* dispatch, uint32_t address, M68kStubHandler handler) {
    ArmCpu* cpu = dispatch->soc->cpu;
    m68kGuestMemory.faultCode = 0;
    if (address & 1) m68kGuestMemory.faultCode = kGuestFaultDenied;
    else m68kWrite16(address, __builtin_bswap16(uint16_t(0x4E40)));
    if (m68kGuestMemory.faultCode) return Fail(dispatch, "m68k write16 failed");
    (*cpu->m68kPatches)[address] = [dispatch, handler = std::move(handler)](ArmCpu* cpu, uint32_t) {
        uint32_t a7 = regs.reg[15];
        m68kGuestMemory.faultCode = 0;
        // At the trap, A7 points at the return address pushed by JSR, and the arguments start just
        // above it, at A7 + 4.
        uint32_t returnAddress = m68kRead32(a7);
        if (m68kGuestMemory.faultCode) {
            Fail(dispatch, "m68k read32 failed");
            return true;
        }
        handler(cpu, a7 + 4, [dispatch] { dispatch->progress = 1; });
        // Pops the return address and jumps to it, as RTS would; D0 is whatever the handler left
        // there.
        regs.reg[15] = a7 + 4;
        regs.pc = returnAddress;
        return true;
    };
    return true;
}

void syscallDispatchWithdrawM68kStub(SyscallDispatch* dispatch, uint32_t address) {
    dispatch->soc->cpu->m68kPatches->erase(address);
}

OsHookContext* osHooksInstall(PatchDispatch* dispatch, SyscallDispatch* syscalls, ArmCpu* cpu,
                              socSystemState* systemState, int family) {
    // One heap context is shared by all the patches and must outlive them; osHooksFree deletes it.
    auto* context = new OsHookContext{cpu, syscalls, systemState};
    patchDispatchAddPatch(dispatch, 0x88C8, AutoOffOverride, nullptr, context);
    patchDispatchAddPatch(dispatch, 0x88D8, SleepAbort, nullptr, context);
    if (family != kFamilyParavirtual) {
        patchDispatchAddPatch(dispatch, 0x415C, PenConvert<true>, nullptr, context);
        patchDispatchAddPatch(dispatch, 0x4168, PenConvert<false>, nullptr, context);
    }
    // Tail patch only: it runs after the UI start-up call has returned.
    patchDispatchAddPatch(dispatch, 0xC55C, nullptr, UiInitialized, context);
    return context;
}

void osHooksFree(OsHookContext* context) { delete context; }
