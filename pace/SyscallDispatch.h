// Palm OS system calls injected by the host (database tools, launching, the OS version) and
// the Palm OS hooks of quarvel-vexo (auto-off and sleep overrides, the PXA boards' pen
// calibration, and the UI start-up hook that reads the OS version and sets the features 'qvel'
// and 'vexo').
//
// A 68k call is made the way a 68k application makes it: the arguments go onto the 68k stack of
// the application stopped at the prepare marker, and PACE's system-call callout is entered with
// the trap word but with a return address that ends the run (0xFFFFFFFC). Calls nest up to four
// deep; each level snapshots the processor and puts it back when the call ends, so the device
// carries on as if nothing had happened. A call that cannot finish (no nest level left, no
// progress within the time limit, results that cannot be read) fails, and emulation halts with
// its line so that the user can still save the session and the card.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class SoC;
class Savestate;
struct ArmCpu;
struct PatchDispatch;
struct socSystemState;

inline constexpr unsigned kSyscallMaxNest = 4;
inline constexpr uint32_t kSyscallPrepareMarker = 0xA11D;
inline constexpr uint64_t kSyscallRunLimit = 400000000;

enum SyscallKind : uint8_t {
    kSyscallCpuOnly = 0,   // 68k call from the top level; only the CPU runs
    kSyscallWholeSoc = 1,  // 68k call with the devices running, timer interrupts suspended
    kSyscallNative = 2,    // native ARM system call made by host code
};

struct SyscallLevel {
    uint8_t kind;
    uint32_t savedLr;
    uint32_t savedPc;  // with T in bit 0
    uint32_t savedInstrAddr;
    uint32_t savedMarkerStop;
    uint8_t savedPaceActive;
    std::unique_ptr<Savestate> snapshot;  // the CPU's chunks, laid out on first use
    bool snapshotFailed;
};

struct SyscallDispatch {
    SoC* soc;
    uint8_t nestLevel;  // 0: no call in progress
    uint8_t progress;   // set by stub handlers: the call in progress is still moving
    SyscallLevel levels[kSyscallMaxNest];
    uint64_t runLimit;  // units per attempt
    ~SyscallDispatch();
};

struct OsHookContext {
    ArmCpu* cpu;
    SyscallDispatch* syscalls;
    socSystemState* systemState;
};

SyscallDispatch* syscallDispatchNew(SoC* soc, uint64_t runLimit = kSyscallRunLimit);
void syscallDispatchFree(SyscallDispatch* dispatch);

// Runs the device until a 68k application reaches the prepare marker; false without a patched
// PACE or on a halted device (nothing runs then), or when the marker is not reached.
bool syscallDispatchPrepare(SyscallDispatch* dispatch);
// Opens a nest level of `kind` with its snapshot; -1 (and emulation halted) when none is left.
int syscallDispatchEnterLevel(SyscallDispatch* dispatch, SyscallKind kind);
// Puts the CPU back as the level's kind says and closes the level.
void syscallDispatchLeaveLevel(SyscallDispatch* dispatch, int level);
// Runs until the return sentinel; mode 0 runs the CPU alone.
bool syscallDispatchRunUntilReturn(SyscallDispatch* dispatch, uint8_t mode);

// Pushes onto the native 68k stack; false (emulation halted) on a fault.
bool syscallPush32(SyscallDispatch* dispatch, uint32_t value);
bool syscallPush16(SyscallDispatch* dispatch, uint16_t value);
bool syscallPush8(SyscallDispatch* dispatch, uint8_t value);

// Makes 68k system call `trap`; `result` gets D0, or A0 with `takeA0`. False when the call
// failed (emulation is then halted).
bool syscallDispatchCallM68k(SyscallDispatch* dispatch, SyscallKind kind, uint16_t trap, bool takeA0,
                             const std::function<bool()>& pushArguments, uint32_t* result);

// A native ARM system call made by host code (`cpuSyscallEnter`) on its own nest level with R0-R2
// as given; `result` gets R0 at the return. False when it could not run (emulation is then
// halted).
bool syscallDispatchCallNative(SyscallDispatch* dispatch, uint32_t id, uint32_t r0, uint32_t r1, uint32_t r2,
                               uint32_t* result);

// A host handler as a 68k routine at `address` (a TRAP #0 there): called with JSR, it gets the
// address of its first argument and a callable that marks progress, leaves its result in D0 and
// returns like RTS. False (emulation halted) when the address cannot be written.
using M68kStubHandler = std::function<void(ArmCpu* cpu, uint32_t arguments, const std::function<void()>& progress)>;
bool syscallDispatchRegisterM68kStub(SyscallDispatch* dispatch, uint32_t address, M68kStubHandler handler);
// Withdraws the stub at `address`; the TRAP #0 stays in guest memory.
void syscallDispatchWithdrawM68kStub(SyscallDispatch* dispatch, uint32_t address);

// Registers the OS hooks on `dispatch`; family -1 for the PXA boards (with the pen hooks), -2
// for the paravirtualised board.
OsHookContext* osHooksInstall(PatchDispatch* dispatch, SyscallDispatch* syscalls, ArmCpu* cpu,
                              socSystemState* systemState, int family);
void osHooksFree(OsHookContext* context);
