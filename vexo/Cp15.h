// State of the system control coprocessor. The MMU variant (PXA) uses every field; the
// protection-unit variant (paravirtual SoC) only cpu, mpu, icache, control, mainId, cacheType.
#pragma once

#include <cstdint>

struct ArmCpu;
struct ArmMmuState;
struct ArmMpuState;
struct ArmDecodedCache;

struct ArmCp15State {
    ArmCpu* cpu;
    ArmMmuState* mmu;        // MMU variant
    ArmMpuState* mpu;        // protection-unit variant
    ArmDecodedCache* icache;
    uint32_t control;        // 0x4072 (MMU) or 0x78 (protection unit) at creation
    uint32_t ttb;            // c2 as the guest wrote it
    uint32_t fsr;
    uint32_t far;
    uint32_t reserved;
    uint32_t auxControl;
    uint32_t mmuSwitchCountdown;  // 2 after a control write that toggles bit 0
    uint32_t mainId;
    uint32_t cacheType;
    uint8_t xscale;
};

// The slot-15 MCR/MRC callbacks that cpuCreate installs: MMU variant (PXA) and protection-unit
// variant (paravirtual SoC). False refuses the instruction (undefined instruction).
bool cp15MmuRegXfer(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1, uint8_t rd, uint8_t crn,
                    uint8_t crm, uint8_t op2);
bool cp15MpuRegXfer(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1, uint8_t rd, uint8_t crn,
                    uint8_t crm, uint8_t op2);
