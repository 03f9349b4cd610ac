// The PXA interrupt controller: 64 request lines in two banks, masks, FIQ/IRQ steering, the
// PXA270's priority registers and its coprocessor-6 view. Every PXA block raises its interrupts
// through pxaIcSetLine.
#pragma once

#include <cstdint>

#include "common/Savestate.h"

class SoC;
struct ArmCpu;

inline constexpr uint32_t kPxaIcBase = 0x40D00000, kPxaIcSize = 0x10000;

// Interrupt lines of the PXA blocks.
enum pxaIrqLine : unsigned {
    kPxaLineSsp3 = 0,
    kPxaLineKeypad = 4,
    kPxaLinePwrI2c = 6,
    kPxaLineHwuart = 7,
    kPxaLineGpio0 = 8,
    kPxaLineGpio1 = 9,
    kPxaLineGpioX = 10,
    kPxaLineI2s = 13,
    kPxaLineAc97 = 14,
    kPxaLineAssp = 15,
    kPxaLineNssp = 16,
    kPxaLineLcd = 17,
    kPxaLineI2c = 18,
    kPxaLineStuart = 20,
    kPxaLineBtuart = 21,
    kPxaLineFfuart = 22,
    kPxaLineMmc = 23,
    kPxaLineSsp = 24,
    kPxaLineDma = 25,
    kPxaLineTimer0 = 26,  // to 29 for matches 0-3
    kPxaLineRtcHz = 30,
    kPxaLineRtcAlarm = 31,
};

inline constexpr unsigned kPxaIcPriorities = 40;

struct pxaIcState {
    ArmCpu* cpu;
    SoC* soc;                // woken from idle by a rising line; may be null
    uint32_t icmr[2];        // ICMR, ICMR2: 1 = source enabled
    uint32_t iclr[2];        // ICLR, ICLR2: 1 = FIQ, 0 = IRQ
    uint32_t icpr[2];        // ICPR, ICPR2: the lines as the devices drive them
    uint8_t iccr;            // bit 0 DIM
    uint8_t ipr[kPxaIcPriorities];  // VAL in bit 7, peripheral id in bits 0-5
    uint8_t lastIrq;
    uint8_t lastFiq;
    uint8_t pxa270;
    uint8_t redriving;       // during a restore: lines only set their pending bits
};

void pxaIcInit(pxaIcState* ic, ArmCpu* cpu, SoC* soc, bool pxa270);
bool pxaIcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
void pxaIcSetLine(pxaIcState* ic, unsigned line, bool level);
uint32_t pxaIcHighestPriority(const pxaIcState* ic);
// Coprocessor 6 of the PXA270 (ArmCoprocSlot::mcrMrcF; userData is the controller).
bool pxaIcPrvCoproc6Access(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1,
                           uint8_t rd, uint8_t crn, uint8_t crm, uint8_t op2);

// A restore rebuilds the pending words from the devices that drive the lines instead of taking
// them from the image. Between these two calls a line only sets or clears its pending bit (no
// wake-up, no change at the core); the end hands the core the IRQ and FIQ levels the registers
// give, so that the controller and the core agree.
void pxaIcBeginRedrive(pxaIcState* ic);
void pxaIcEndRedrive(pxaIcState* ic);

inline constexpr uint32_t kChunkPxaIc = 0x70;
inline constexpr uint32_t kChunkPxaIcWords = 18;  // after the version word
void pxaIcSave(const pxaIcState& ic, SavestateChunk* chunk);
bool pxaIcLoad(pxaIcState& ic, SavestateChunk* chunk);
