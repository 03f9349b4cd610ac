// The PXA USB device controller, as a register file that never reports a connection (Palm OS 5
// probes it at start-up), in its PXA255 and PXA270 forms; and the PXA270's internal-memory
// controller register, which moves nothing either.
#pragma once

#include <cstdint>

#include "common/Savestate.h"

struct ArmCpu;

inline constexpr uint32_t kPxaUdcBase = 0x40600000, kPxaUdcSize = 0x1000;
inline constexpr uint32_t kPxaImcBase = 0x58000000, kPxaImcSize = 12;

struct pxa255UdcState {
    uint8_t udccr, uicr0, uicr1;
    uint32_t reg04;
};

struct pxa270UdcState {
    ArmCpu* cpu;  // halted by a data-FIFO access
    uint32_t udccr, udcicr0, udcicr1, udcisr0, udcisr1, udcfnr, udcotgicr, udcotgisr, up2ocr;
    uint8_t up3ocr;
    uint16_t udccsr[24];  // [0] UDCCSR0
    uint16_t udcbcr[24];
    uint32_t udcecr[23];  // endpoint configuration, 0x404-0x45C
};

struct pxaImcState {
    uint32_t impmcr;
};

void pxa255UdcInit(pxa255UdcState* udc);
bool pxa255UdcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
void pxa270UdcInit(pxa270UdcState* udc, ArmCpu* cpu);
bool pxa270UdcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
bool pxaImcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);

inline constexpr uint32_t kChunkPxa255Udc = 0x130;
inline constexpr uint32_t kChunkPxa255UdcWords = 2;
void pxa255UdcSave(const pxa255UdcState& udc, SavestateChunk* chunk);
bool pxa255UdcLoad(pxa255UdcState& udc, SavestateChunk* chunk);
