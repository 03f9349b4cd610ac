// Where host code meets the running Palm OS inside the instruction loop: the system-call
// dispatch behind TRAP #15 and the OS's own JSR (A1) through its trap table, the PC hook set at
// which the run loop stops to run tail patches and host callbacks, and the host callbacks that
// 68k code calls like any routine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "emulator/hardware/EmMemory.h"

class EmPalmOS {
public:
    // Host pen and key events reach the OS no closer together than this, so that it has taken
    // one before it sees the next.
    static constexpr uint64_t kEventInjectionGap = 10000;

    // Hook of exception vector 47 (TRAP #15). True: the call was served and no exception is
    // taken. Anything that is not a TRAP #15 instruction (an interrupt programmed onto this
    // vector) is left to the exception.
    static bool HandleTrap15(int32_t vector);
    // Hook of JSR (An): a system call when the JSR is the OS's trap-table dispatch; otherwise
    // watches for the OS jumping to its own reset entry. True: the JSR is skipped.
    static bool HandleJsrA1(uint32_t address, uint32_t target);
    // Decodes the call at the PC, lets the debugger break on it, hands the OS one host event at
    // its event calls, and runs the call's head patch and records its tail patch.
    static bool HandleSystemCall(bool viaTrap);
};

// The calls into the running OS that the dispatch and the session make. The Palm OS
// integration installs them (each runs 68k code nested); a missing one is skipped.
struct PalmOSHostCalls {
    std::function<void()> evtWakeup;                 // EvtWakeup, trap 0xA12F
    std::function<void()> evtWakeupWithoutNilEvent;  // trap 0xA3F2, Palm OS 4 and later
    std::function<void(int32_t dayOffset)> syncOsDateToHost;
};
extern PalmOSHostCalls gPalmOSHostCalls;

// The application the console asked to launch: the launch patch switches to it, and the wake
// request gets the OS's event loop to that patch.
struct PendingLaunch {
    uint32_t localId = 0;  // 0: none
    bool wakeRequested = false;
};
extern PendingLaunch gPendingLaunch;

// The frontend can serve the host clipboard: the clipboard patches suspend the device for it
// only while this is set.
extern bool gHostClipboardAvailable;

// Addresses at which the run loop runs host code before the instruction there.
extern std::set<emuptr> gPcHookSet;
// True while a head or tail patch runs; the memory-manager yield stops while it is set.
extern bool gPatchRunning;
// systemCycles when a host event was last handed to the OS.
extern uint64_t gEventInjectedAt;
// The ROM's reset entry as the JSR hook found it; 0 until found.
extern emuptr gRomResetEntry;

void InsertPcHookAddress(emuptr address);
void ErasePcHookAddress(emuptr address);
void ClearPcHookSet();
// Puts every installed tail patch's return address back into the set.
void RebuildPcHookSet();

// A tail patch to run when the call returns to its fNextPC.
struct SystemCallContext;
struct TailPatchRecord;
using TailpatchProc = void (*)();
void RecordTailpatch(const SystemCallContext& context, TailpatchProc tail);
// Puts back the installed tail patches as they were before an abandoned nested call, whose
// return addresses lay on a stack that is gone.
void RestoreTailPatches(const std::vector<TailPatchRecord>& records);

// Maps a 4-byte block holding RTS into the emulated address space and returns its address;
// a 68k JSR there runs `callback` and returns to its caller.
emuptr RegisterHostCallback(std::function<void()> callback);
// Unmaps and forgets the callback at the address; an unknown address is ignored.
void ReleaseHostCallback(emuptr address);
// Teardown: every callback, each exactly once.
void ReleaseAllHostCallbacks();
size_t HostCallbackCount();

// The run loop found pc in the hook set: the tail patch waiting there, then the host callback
// at the (possibly changed) PC.
void ServicePcHook(emuptr pc);
