#include "emulator/EmPalmOS.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/Diagnostics.h"
#include "emulator/Debugger.h"
#include "emulator/EmInputEvents.h"
#include "emulator/EmPatchMgr.h"
#include "emulator/EmSession.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmBankMapped.h"
#include "emulator/hardware/EmBankROM.h"
#include "emulator/hardware/EmCPU68K.h"

std::set<emuptr> gPcHookSet;
bool gPatchRunning;
uint64_t gEventInjectedAt;
emuptr gRomResetEntry;
PalmOSHostCalls gPalmOSHostCalls;
PendingLaunch gPendingLaunch;
bool gHostClipboardAvailable;

namespace {

constexpr uint16_t kOpTrap15 = 0x4E4F;
constexpr uint16_t kOpJsrA1 = 0x4E91;
// The OS's dispatch through its trap table: MOVEA.L (trap table).W,A1; MOVEA.L (d16,A1),A1;
// JSR (A1), the displacement being four times the trap's index.
constexpr uint16_t kOpMoveaAbsWA1 = 0x2278;
constexpr uint16_t kOpMoveaD16A1A1 = 0x2269;

constexpr int kRegisterD2 = 3;  // the register interface counts D0 as 1

constexpr uint16_t kFirstTrapWord = 0xA000;
constexpr uint16_t kLibraryTrapBit = 0x800;
constexpr uint16_t kFirstEventTrap = 0xA251;  // the OS's event-fetching calls
constexpr uint16_t kLastEventTrap = 0xA256;

// Palm OS low-memory globals.
constexpr emuptr kMemMgrGlobalsPtr = 0x106;  // the memory manager's globals; +40 its busy word
constexpr emuptr kEvtGlobalsPtr = 0x170;     // the event manager's globals; +0 its idle flag

// Where the ROM's card headers may lie, and the signature that marks one.
constexpr uint32_t kCardHeaderStep = 0x1000;
constexpr uint32_t kCardHeaderSearchEnd = 0x40000;
constexpr uint32_t kCardSignature = 0xFEEDBEEF;

bool PatchRunning(bool running) {
    bool was = gPatchRunning;
    gPatchRunning = running;
    return was;
}

int32_t RunHeadpatch(HeadpatchProc head) {
    bool was = PatchRunning(true);
    int32_t result = head();
    gPatchRunning = was;
    return result;
}

void RunTailpatch(TailpatchProc tail) {
    bool was = PatchRunning(true);
    tail();
    gPatchRunning = was;
}

emuptr FindRomResetEntry() {
    const emuptr base = gROM.baseAddress;
    for (uint32_t offset = kCardHeaderStep; offset <= kCardHeaderSearchEnd; offset += kCardHeaderStep) {
        const emuptr header = base + offset;
        if (EmMemReadLong(header + 8) == kCardSignature && EmMemReadWord(header + 12) > 2) {
            if (emuptr entry = EmMemReadLong(header + 4)) return entry;
            break;
        }
    }
    // Older ROMs: the big ROM's header lies where the small ROM's header says, or at 0x3000.
    uint32_t offset = 0x3000;
    if (EmMemReadWord(base + 12) == 2) offset = EmMemReadLong(base + 104) & 0xFFFFF;
    return EmMemReadLong(base + offset + 4);
}

// The call at pc, or nothing when no system call is there: a guest can program an interrupt
// onto the TRAP #15 vector, and malformed code can carry a trap word outside the trap space.
std::optional<SystemCallContext> DecodeSystemCall(emuptr pc) {
    SystemCallContext context;
    context.fPC = pc;
    const uint16_t opcode = uint16_t(EmMemHostReadWord(pc));
    if (opcode == kOpTrap15) {
        context.fTrapWord = uint16_t(EmMemHostReadWord(pc + 2) | kFirstTrapWord);
        context.fNextPC = pc + 4;
        context.fViaTrap = true;
    } else if (opcode == kOpJsrA1) {
        context.fTrapWord = uint16_t((EmMemHostReadWord(pc - 2) >> 2) | kFirstTrapWord);
        context.fNextPC = pc + 2;
        context.fViaJsrA1 = true;
    } else {
        return std::nullopt;
    }
    if (!((context.fTrapWord >= 0xA000) && (context.fTrapWord < 0xA000 + 0x1000))) return std::nullopt;

    context.fTrapIndex = TrapIndexOf(context.fTrapWord);
    if (context.fTrapWord & kLibraryTrapBit) {
        // The library reference number is the call's first parameter.
        context.fExtra = EmMemHostReadWord(gCPU68K->GetSP());
    } else {
        // Selector-dispatched traps take their selector in D2.
        context.fExtra = gCPU68K->GetRegister(kRegisterD2);
    }
    return context;
}

void WakeOs() {
    gEventInjectedAt = gSession.GetSystemCycles();
    if ((gSystemState.osVersion >> 24) <= 3) {
        if (gPalmOSHostCalls.evtWakeup) gPalmOSHostCalls.evtWakeup();
        // The event manager's idle flag: set, the OS would doze instead of fetching the event.
        FullAccessScope fullAccess;
        EmMemHostWriteByte(EmMemHostReadLong(kEvtGlobalsPtr), 0);
    } else if (gPalmOSHostCalls.evtWakeupWithoutNilEvent) {
        gPalmOSHostCalls.evtWakeupWithoutNilEvent();
    }
}

// One host pen or key event for the OS's event calls, paced so it sees each one.
void InjectEvent(uint16_t trapWord) {
    if (trapWord < kFirstEventTrap || trapWord > kLastEventTrap) return;
    const emuptr memMgrGlobals = EmMemHostReadLong(kMemMgrGlobalsPtr);
    if (EmMemHostReadLong(memMgrGlobals + 40) != 0) return;
    if (gSession.GetSystemCycles() - gEventInjectedAt < EmPalmOS::kEventInjectionGap) return;
    if (!gSystemState.uiInitialized) return;

    if (gHostPenQueue.Count() > 0) {
        if (gOsPenQueue.FreeSlots() == 0) gOsPenQueue.Dequeue();
        gOsPenQueue.Enqueue(gHostPenQueue.Dequeue());
        WakeOs();
    } else if (gHostKeyQueue.Count() > 0) {
        if (gOsKeyQueue.FreeSlots() == 0) gOsKeyQueue.Dequeue();
        gOsKeyQueue.Enqueue(gHostKeyQueue.Dequeue());
        WakeOs();
    } else if (gPendingLaunch.wakeRequested) {
        if (gPalmOSHostCalls.evtWakeup) gPalmOSHostCalls.evtWakeup();
        gPendingLaunch.wakeRequested = false;
    }
}

struct HostCallback {
    std::function<void()> callback;
    std::unique_ptr<std::array<uint8_t, 4>> block;  // RTS, big-endian as mapped blocks hold it
};

std::map<emuptr, HostCallback> gHostCallbacks;

void ErasePcHooksOfTailPatches() {
    for (const TailPatchRecord& record : EmPatchMgr::TailPatches()) ErasePcHookAddress(record.context.fNextPC);
}

}  // namespace

void InsertPcHookAddress(emuptr address) {
    gPcHookSet.insert(address);
    gSession.ArmPcHook(address);
}

// The run loop's filter keeps the bits of erased addresses; it only has to let every hooked
// address through, and RunPcHooks looks in the set itself.
void ErasePcHookAddress(emuptr address) {
    gPcHookSet.erase(address);
    if (gPcHookSet.empty()) gSession.ClearPcHooks();
}

void ClearPcHookSet() {
    gPcHookSet.clear();
    gSession.ClearPcHooks();
}

void RebuildPcHookSet() {
    for (const TailPatchRecord& record : EmPatchMgr::TailPatches()) InsertPcHookAddress(record.context.fNextPC);
}

emuptr RegisterHostCallback(std::function<void()> callback) {
    auto block = std::make_unique<std::array<uint8_t, 4>>(std::array<uint8_t, 4>{0x4E, 0x75, 0x4E, 0x75});
    std::optional<EmBankMapped::Block> mapped = EmBankMapped::MapHostBlock(block->data(), uint32_t(block->size()));
    EmAssert(mapped);
    InsertPcHookAddress(mapped->address);
    gHostCallbacks[mapped->address] = {std::move(callback), std::move(block)};
    return mapped->address;
}

void ReleaseHostCallback(emuptr address) {
    auto it = gHostCallbacks.find(address);
    if (it == gHostCallbacks.end()) return;
    EmBankMapped::UnmapHostBlock(it->second.block->data());
    ErasePcHookAddress(address);
    gHostCallbacks.erase(it);
}

void ReleaseAllHostCallbacks() {
    while (!gHostCallbacks.empty()) ReleaseHostCallback(gHostCallbacks.begin()->first);
}

size_t HostCallbackCount() { return gHostCallbacks.size(); }

void ServicePcHook(emuptr pc) {
    auto& records = EmPatchMgr::TailPatches();
    auto it = std::find_if(records.begin(), records.end(),
                           [pc](const TailPatchRecord& record) { return record.context.fNextPC == pc; });
    if (it != records.end()) {
        TailpatchProc tail = it->tail;
        if (it->count-- == 1) {
            ErasePcHooksOfTailPatches();
            records.erase(it);
            RebuildPcHookSet();
        }
        if (tail) RunTailpatch(tail);
    }

    EmAssert(gCPU68K);
    auto callback = gHostCallbacks.find(gCPU68K->GetPC());
    if (callback != gHostCallbacks.end()) {
        // A copy: the callback may release itself.
        std::function<void()> run = callback->second.callback;
        run();
    }
}

// ---------------------------------------------------------------------------------------------
// System calls

bool EmPalmOS::HandleTrap15(int32_t) { return HandleSystemCall(true); }

bool EmPalmOS::HandleJsrA1(uint32_t address, uint32_t target) {
    FullAccessScope fullAccess;
    if (EmMemReadWord(address) == kOpJsrA1 && EmMemReadWord(address - 4) == kOpMoveaD16A1A1 &&
        EmMemReadWord(address - 8) == kOpMoveaAbsWA1) {
        return HandleSystemCall(false);
    }
    if (gRomResetEntry == 0) gRomResetEntry = FindRomResetEntry();
    // The OS resets itself by jumping to its reset entry; the JSR still runs, and the reset
    // follows at the end of the instruction.
    if (target == gRomResetEntry) gSession.ScheduleReset(ResetType::sys);
    return false;
}

bool EmPalmOS::HandleSystemCall(bool viaTrap) {
    EmAssert(gCPU68K);
    const emuptr pc = viaTrap ? gCPU68K->GetPC() - 2 : gCPU68K->GetPC();

    FullAccessScope fullAccess;
    const std::optional<SystemCallContext> decoded = DecodeSystemCall(pc);
    if (!decoded || decoded->fViaTrap != viaTrap) return false;
    const SystemCallContext& context = *decoded;

    // The break takes effect at the run loop's next check; the call itself goes on.
    gDebugger.CheckSyscallTrap(context.fTrapWord, gCPU68K->GetPC());

    if (gSession.GetNestLevel() == 0) InjectEvent(context.fTrapWord);

    HeadpatchProc head = nullptr;
    TailpatchProc tail = nullptr;
    EmPatchMgr::GetPatchesForTrap(context, head, tail);

    if (head) {
        const int32_t result = RunHeadpatch(head);
        if (tail) {
            if (result == 0) {
                RecordTailpatch(context, tail);
                return false;
            }
            RunTailpatch(tail);
        }
        if (result == 1) {
            gCPU68K->SetPC(context.fNextPC);
            return true;
        }
        return false;
    }
    if (tail) RecordTailpatch(context, tail);
    return false;
}

void RestoreTailPatches(const std::vector<TailPatchRecord>& records) {
    ErasePcHooksOfTailPatches();
    EmPatchMgr::TailPatches() = records;
    RebuildPcHookSet();
}

void RecordTailpatch(const SystemCallContext& context, TailpatchProc tail) {
    auto& records = EmPatchMgr::TailPatches();
    for (TailPatchRecord& record : records) {
        // The ROM routine called itself: one more return through the same address.
        if (record.context.fNextPC == context.fNextPC) {
            ++record.count;
            return;
        }
    }
    ErasePcHooksOfTailPatches();
    records.push_back({context, 1, tail});
    RebuildPcHookSet();
}
