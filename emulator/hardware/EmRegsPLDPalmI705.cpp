/*
 * Emulates a board logic device as 21 two-byte registers that store what the ROM writes, with
 * fixed or bit-7 reads swapped in for three offsets when BuildHandlerTable runs.
 */
#include "emulator/hardware/EmRegsPLDPalmI705.h"

EmRegsPLDPalmI705::EmRegsPLDPalmI705(emuptr base) : fStart(base) {}

void EmRegsPLDPalmI705::Reset(bool hard) {
    if (hard) fStore.fill(0);
}

void EmRegsPLDPalmI705::BuildHandlerTable() {
    InstallDefaultHandlers();
    for (uint16_t offset = 0; offset < fStore.size(); offset += 2) {
        ReadFunction read = &EmRegs::ReadRegisterBytes;
        if (offset == kForcedBit7) read = static_cast<ReadFunction>(&EmRegsPLDPalmI705::ReadForcedBit7);
        if (offset == kAllOnesA || offset == kAllOnesB)
            read = static_cast<ReadFunction>(&EmRegsPLDPalmI705::ReadAllOnes);
        InstallHandlers(fStart + offset, read, &EmRegs::WriteRegisterBytes, 2);
    }
}

uint32_t EmRegsPLDPalmI705::ReadForcedBit7(emuptr address, int size) {
    uint32_t value = ReadRegisterBytes(address, size);
    switch (size) {
        // Big-endian: only a byte read of the odd, low byte gains bit 7, while a word read sets it
        // in its low byte.
        case 1: return (address & 1) ? value | 0x80 : value;
        case 2: return value | 0x80;
        default: return value;  // a long read shows the register as stored
    }
}

uint32_t EmRegsPLDPalmI705::ReadAllOnes(emuptr, int) { return 0xFFFFFFFF; }
