/*
 * Maps the data and command ports as plain byte registers over the four-byte store, so reads
 * return what was written; only a hard reset clears it.
 */
#include "emulator/hardware/EmRegsUSBPhilipsPDIUSBD12.h"

EmRegsUSBPhilipsPDIUSBD12::EmRegsUSBPhilipsPDIUSBD12(emuptr base) : fBase(base) {}

void EmRegsUSBPhilipsPDIUSBD12::Reset(bool hard) {
    if (hard) fStore.fill(0);
}

void EmRegsUSBPhilipsPDIUSBD12::BuildHandlerTable() {
    InstallDefaultHandlers();
    for (uint16_t port : {kDataPort, kCommandPort})
        InstallHandlers(fBase + port, &EmRegs::ReadRegisterBytes, &EmRegs::WriteRegisterBytes, 1);
}
