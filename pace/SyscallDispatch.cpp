#include "pace/SyscallDispatch.h"

SyscallDispatch* syscallDispatchNew(SoC* soc) { return new SyscallDispatch{soc, 0, 0}; }

void syscallDispatchFree(SyscallDispatch* dispatch) { delete dispatch; }

OsHookContext* osHooksInstall(PatchDispatch*, SyscallDispatch* syscalls, ArmCpu* cpu,
                              socSystemState* systemState, int) {
    return new OsHookContext{cpu, syscalls, systemState};
}

void osHooksFree(OsHookContext* context) { delete context; }
