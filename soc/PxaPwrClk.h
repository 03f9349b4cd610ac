// The PXA clock manager, the power manager and the XScale power-mode coprocessor (CP14, with
// the CP7 stub) through which Palm OS enters idle and sleep.
#pragma once

#include <cstdint>

#include "common/Savestate.h"

class SoC;
struct ArmCpu;

inline constexpr uint32_t kPxaClockMgrBase = 0x41300000, kPxaClockMgrSize = 0x1000;
inline constexpr uint32_t kPxaPowerMgrBase = 0x40F00000, kPxaPowerMgrSize = 0x180;

struct pxaPwrClkState {
    ArmCpu* cpu;
    SoC* soc;
    uint32_t cccr, cken, oscc;
    uint32_t pmcr, pssr, pspr, pwer, prer, pfer, pedr, pcfr;
    uint32_t pgsr[4];
    uint32_t rcsr, pslr, pstr, pvcr, pucr, pkwr, pksr;
    uint32_t pcmd[32];
    uint8_t pxa270;
    uint8_t turbo;  // CP14 register 6 bit 0
};

void pxaPwrClkInit(pxaPwrClkState* state, ArmCpu* cpu, SoC* soc, bool pxa270);
bool pxaPwrClkPrvClockMgrMemAccessF(void* context, uint32_t address, uint32_t size, bool write,
                                    void* buffer);
bool pxaPwrClkPrvPowerMgrMemAccessF(void* context, uint32_t address, uint32_t size, bool write,
                                    void* buffer);
// Coprocessors 14 and 7 (ArmCoprocSlot::mcrMrcF; userData is the record).
bool pxaPwrClkCp14Access(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1,
                         uint8_t rd, uint8_t crn, uint8_t crm, uint8_t op2);
bool pxaCp7Access(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1, uint8_t rd,
                  uint8_t crn, uint8_t crm, uint8_t op2);

inline constexpr uint32_t kChunkPxaPwrClk = 0xE0;
inline constexpr uint32_t kChunkPxaPwrClkWords = 18;
void pxaPwrClkSave(const pxaPwrClkState& state, SavestateChunk* chunk);
bool pxaPwrClkLoad(pxaPwrClkState& state, SavestateChunk* chunk);
