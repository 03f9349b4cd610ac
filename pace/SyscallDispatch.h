// Palm OS system calls injected by the host (database tools, launching, the OS version) and
// the Palm OS hooks of quarvel-vexo. The dispatcher's nest levels are not built yet, so nothing
// is injected; the hooks are the auto-off and sleep overrides and, on PXA boards, the pen
// calibration pair.
#pragma once

#include <cstdint>

class SoC;
struct ArmCpu;
struct PatchDispatch;
struct socSystemState;

struct SyscallDispatch {
    SoC* soc;
    uint8_t nestLevel;  // 0: no call in progress
    uint8_t progress;
};

struct OsHookContext {
    ArmCpu* cpu;
    SyscallDispatch* syscalls;
    socSystemState* systemState;
};

SyscallDispatch* syscallDispatchNew(SoC* soc);
void syscallDispatchFree(SyscallDispatch* dispatch);

// Registers the OS hooks on `dispatch`; family -1 for the PXA boards (with the pen hooks), -2
// for the paravirtualised board.
OsHookContext* osHooksInstall(PatchDispatch* dispatch, SyscallDispatch* syscalls, ArmCpu* cpu,
                              socSystemState* systemState, int family);
void osHooksFree(OsHookContext* context);
