#include "pace/SyscallDispatch.h"

#include <cstdio>

#include "pace/PatchDispatch.h"
#include "vexo/CPU.h"
#include "vexo/GuestMemory.h"

namespace {

constexpr uint16_t kNoCoordinate = 0x3FFF;
constexpr int kFamilyParavirtual = -2;  // the Ostrel board: no digitiser to calibrate

// A 16-bit guest access by the host with full privilege; false when it fails.
bool GuestHalf(ArmCpu* cpu, uint32_t address, uint16_t* value, bool write) {
    GuestAccessResult result;
    if (cpu->memModel == kMemModelMmu) {
        auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
        if (write) memVirtWriteMmu(value, address, 2, true, cpu->bus, mmu, &result);
        else memVirtReadMmu(value, address, 2, true, cpu->bus, mmu, &result);
    } else {
        auto* mpu = static_cast<ArmMpuState*>(cpu->memProt);
        if (write) memVirtWriteMpu(value, address, 2, true, cpu->bus, mpu, &result);
        else memVirtReadMpu(value, address, 2, true, cpu->bus, mpu, &result);
    }
    return result.ok;
}

// The device never switches itself off.
bool AutoOffOverride(void*, uint32_t, ArmCpu* cpu) {
    std::fprintf(stderr, "overriding auto off %u -> 0\n", cpu->gpr[0]);
    cpu->gpr[0] = 0;
    return true;
}

bool SleepAbort(void*, uint32_t, ArmCpu* cpu) {
    std::printf("sys sleep aborted\n");
    std::fflush(stdout);
    cpu->gpr[0] = 0;
    return false;
}

// The digitiser's raw point at [R0] to screen coordinates and back, in place, by the fixed
// calibration of the PXA boards' touch screens.
template <bool kToScreen>
bool PenConvert(void*, uint32_t, ArmCpu* cpu) {
    constexpr int32_t kOffset[2] = {280, 210}, kScale[2] = {10, 7};
    for (uint32_t axis = 0; axis < 2; ++axis) {
        uint32_t address = cpu->gpr[0] + 2 * axis;
        uint16_t value;
        if (!GuestHalf(cpu, address, &value, false)) continue;
        if (value == kNoCoordinate) continue;
        int32_t v = int16_t(value);
        v = kToScreen ? (v - kOffset[axis]) / kScale[axis] : v * kScale[axis] + kOffset[axis];
        value = uint16_t(v);
        GuestHalf(cpu, address, &value, true);
    }
    return false;
}

}  // namespace

SyscallDispatch* syscallDispatchNew(SoC* soc) { return new SyscallDispatch{soc, 0, 0}; }

void syscallDispatchFree(SyscallDispatch* dispatch) { delete dispatch; }

OsHookContext* osHooksInstall(PatchDispatch* dispatch, SyscallDispatch* syscalls, ArmCpu* cpu,
                              socSystemState* systemState, int family) {
    auto* context = new OsHookContext{cpu, syscalls, systemState};
    patchDispatchAddPatch(dispatch, 0x88C8, AutoOffOverride, nullptr, context);
    patchDispatchAddPatch(dispatch, 0x88D8, SleepAbort, nullptr, context);
    if (family != kFamilyParavirtual) {
        patchDispatchAddPatch(dispatch, 0x415C, PenConvert<true>, nullptr, context);
        patchDispatchAddPatch(dispatch, 0x4168, PenConvert<false>, nullptr, context);
    }
    return context;
}

void osHooksFree(OsHookContext* context) { delete context; }
