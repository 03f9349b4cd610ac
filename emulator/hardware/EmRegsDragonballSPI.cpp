// The simple SPI master of the EZ (SPIM) and the VZ (SPI 2): an exchange completes at once, in
// the control-register write that starts it.
#include "emulator/hardware/EmRegsDragonball.h"
#include "emulator/hardware/EmSPISlave.h"

namespace {

enum : uint16_t {
    kIrqEnable = 0x0040,
    kIrq = 0x0080,
    kExchange = 0x0100,
    kEnable = 0x0200,
};

}  // namespace

void EmRegsDragonball::InstallSPIMaster() {
    InstallStore(kSPIMDATA, 2);
    Install(kSPIMCONT, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteSPIMasterControl);
}

void EmRegsDragonball::WriteSPIMasterControl(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    uint16_t control = Reg16(kSPIMCONT);
    if ((control & (kEnable | kExchange)) != (kEnable | kExchange)) {
        // Writing the interrupt flag (or its enable) to 0 is how the guest acknowledges a
        // finished exchange; IPR has no other way back to 0 for this source.
        if ((control & (kIrq | kIrqEnable)) != (kIrq | kIrqEnable)) SetPending(kIntSPIM, false);
        return;
    }

    if (EmSPISlave* slave = SPIMasterSlave()) SetReg16(kSPIMDATA, slave->ExchangeWord(control, Reg16(kSPIMDATA)));
    SetReg16(kSPIMCONT, uint16_t((control & ~kExchange) | kIrq));
    // An exchange started with the enable clear must not leave an older exchange's request.
    SetPending(kIntSPIM, (control & kIrqEnable) != 0);
}
