/*
 * Emulates a board logic device as 20 stored bytes; a write to the register at 0x0C is bracketed
 * by line-driver snapshots, so only the kinds whose flag changed are applied.
 */
#include "emulator/hardware/EmRegsPLDPalmVIIEZ.h"

void EmRegsPLDPalmVIIEZ::Reset(bool hard) {
    if (hard) fStore.fill(0);
}

void EmRegsPLDPalmVIIEZ::BuildHandlerTable() {
    InstallDefaultHandlers();
    // Only these even bytes get register handlers here; 0x0C and 0x11-0x12 follow, and the other
    // bytes keep the defaults.
    for (emuptr offset : {0x00u, 0x02u, 0x04u, 0x06u, 0x08u, 0x0Au, 0x0Eu, 0x10u})
        InstallHandlers(kBase + offset, &EmRegs::ReadRegisterBytes, &EmRegs::WriteRegisterBytes, 1);
    InstallHandlers(kBase + 0x0C, &EmRegs::ReadRegisterBytes,
                    static_cast<WriteFunction>(&EmRegsPLDPalmVIIEZ::WriteLineDrivers), 1);
    InstallHandlers(kBase + 0x11, static_cast<ReadFunction>(&EmRegsPLDPalmVIIEZ::ReadForcedBit7),
                    &EmRegs::WriteRegisterBytes, 2);
}

uint32_t EmRegsPLDPalmVIIEZ::ReadForcedBit7(emuptr address, int size) {
    return ReadRegisterBytes(address, size) | 0x80;  // the lowest byte of the access
}

void EmRegsPLDPalmVIIEZ::WriteLineDrivers(emuptr address, int size, uint32_t value) {
    bool before[3], after[3];
    // The first snapshot must come before the store, so each of the three flags can be compared
    // across the write.
    EmHAL::ReadLineDriverFlags(before);
    WriteRegisterBytes(address, size, value);
    EmHAL::ReadLineDriverFlags(after);
    for (int kind = 0; kind < 3; ++kind) {
        if (before[kind] != after[kind]) EmHAL::ApplyLineDriverState(kind);
    }
}
