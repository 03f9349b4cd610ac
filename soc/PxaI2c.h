// The PXA I2C bus units (the I2C unit, and the power-manager I2C on the PXA270). Nothing is
// attached on the PXA boards: every byte sent goes unacknowledged.
#pragma once

#include <cstdint>

#include "common/Savestate.h"

struct memBus;
struct pxaIcState;

inline constexpr uint32_t kPxaI2cBase = 0x40301680, kPxaPwrI2cBase = 0x40F00180, kPxaI2cSize = 36;

enum pxaI2cOp : unsigned { kI2cStart = 0, kI2cStop = 2, kI2cSend = 3, kI2cReceive = 4 };
// START (value: ISR bit 2), STOP, send a byte (non-zero answer: acknowledged), receive a byte
// (value: the acknowledge to give; answers the byte).
using pxaI2cSlaveF = uint32_t (*)(void* context, unsigned op, uint32_t value);

struct pxaI2cState {
    pxaIcState* ic;
    uint32_t base;
    unsigned line;
    uint16_t icr, isr;
    uint8_t idbr, isar;
    struct {
        pxaI2cSlaveF function;
        void* context;
    } slaves[8];
    uint8_t addressPending;  // set by a START
    uint8_t busReleased;     // set by a STOP or a master abort
};

// Constructs a bus unit and registers its region; null after printing the line when it cannot.
pxaI2cState* pxaI2cCreate(memBus* bus, pxaIcState* ic, uint32_t base, unsigned line);
void pxaI2cDestroy(pxaI2cState* i2c);
bool pxaI2cAddSlave(pxaI2cState* i2c, pxaI2cSlaveF function, void* context);
bool pxaI2cPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
// Drives the bus's line from ISR and ICR (a restore re-derives the controller's pending bits).
void pxaI2cDriveLine(pxaI2cState* i2c);

inline constexpr uint32_t kChunkPxaI2c = 0xC0, kChunkPxaPwrI2c = 0xC1;
inline constexpr uint32_t kChunkPxaI2cWords = 3;
void pxaI2cSave(const pxaI2cState& i2c, SavestateChunk* chunk);
bool pxaI2cLoad(pxaI2cState& i2c, SavestateChunk* chunk);
