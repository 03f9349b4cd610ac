#include "emulator/hardware/EmRegsEZ.h"

#include "emulator/EmDevice.h"

namespace {

constexpr EmRegsDragonball::ResetValue kResetImage[] = {
    {0x000, 1, 0x1C},        // SCR
    {0x004, 1, 0x45},        // IDR chip id
    {0x005, 1, 0x05},        // IDR mask id
    {0x110, 2, 0x00E0},      // CSA
    {0x118, 2, 0x0060},      // EMUCS
    {0x200, 2, 0x2430},      // PLLCR
    {0x202, 2, 0x0123},      // PLLFSR
    {0x207, 1, 0x1F},        // PCTRL
    {0x304, 4, 0x00FFFFFF},  // IMR
    {0x402, 1, 0xFF},        // PAPUEN
    {0x40A, 1, 0xFF},        // PBPUEN
    {0x40B, 1, 0xFF},        // PBSEL
    {0x412, 1, 0xFF},        // PCPDEN
    {0x413, 1, 0xFF},        // PCSEL
    {0x41A, 1, 0xFF},        // PDPUEN
    {0x41B, 1, 0xF0},        // PDSEL
    {0x422, 1, 0xFF},        // PEPUEN
    {0x423, 1, 0xFF},        // PESEL
    {0x42A, 1, 0xFF},        // PFPUEN
    {0x432, 1, 0x3D},        // PGPUEN
    {0x433, 1, 0x08},        // PGSEL
    {0x500, 2, 0x0020},      // PWMC
    {0x504, 1, 0xFE},        // PWMP
    {0x604, 2, 0xFFFF},      // TCMP
    {0x902, 2, 0x003F},      // UBAUD
    {0xA05, 1, 0xFF},        // LVPW
    {0xA08, 2, 0x03FF},      // LXMAX
    {0xA0A, 2, 0x01FF},      // LYMAX
    {0xA1C, 2, 0x0101},      // LCWCH
    {0xA1F, 1, 0x7F},        // LBLKC
    {0xA27, 1, 0x40},        // LCKCON
    {0xA29, 1, 0xFF},        // LRRA
    {0xA31, 1, 0xB9},        // LFRCM
    {0xA33, 1, 0x84},        // LGPMR
    {0xB0A, 2, 0x0001},      // WATCHDOG
};

// The EZ's own registers that only hold what the guest writes; the rest of the plain map is
// the shared block's.
constexpr EmRegsDragonball::Span kStoreRegisters[] = {
    {0x204, 2},  // reserved
    {0xA29, 1},  // LRRA
};

}  // namespace

std::span<const EmRegsDragonball::ResetValue> EmRegsEZ::ResetImage() const { return kResetImage; }

void EmRegsEZ::BuildHandlerTable() {
    InstallSharedRegisters(kStoreRegisters, {});
    InstallPorts(7);  // A-G
}

int32_t EmRegsEZ::PendingInterruptLevel() {
    // Fixed priorities; the EZ has no level register.
    uint32_t isr = Reg32(kISR);
    uint16_t high = uint16_t(isr >> 16);
    uint16_t low = uint16_t(isr);
    if (high & 0x0080) return 7;                      // IRQ7
    if ((high & 0x0008) || (low & 0x0082)) return 6;  // IRQ6; PWM, timer
    if (high & 0x0010) return 5;                      // pen
    if ((low & 0x0F5D) || (high & 0x0040)) return 4;  // SPIM, UART, WDT, RTC, keys, INT0-3; RTI
    if (high & 0x0004) return 3;                      // IRQ3
    if (high & 0x0002) return 2;                      // IRQ2
    if (high & 0x0001) return 1;                      // IRQ1
    return -1;
}

int EmRegsEZ::UartTransportKind(int) {
    // The EZ has one UART; whichever line driver the board has switched on carries it.
    if (LineDriverOn(0)) return 0;
    if (LineDriverOn(1)) return 1;
    return 2;
}

bool EmRegsEZ::PortDEdgesHeld() { return Reg16(kPLLCR) & 0x0008; }

bool EmRegsEZ::IDDetectAsserted() {
    constexpr uint8_t kBit = 0x04;
    return (Reg8(kPGDIR) & kBit) && !(Reg8(kPGDATA) & kBit) && !(Reg8(kPGPUEN) & kBit) &&
           (Reg8(kPGSEL) & kBit);
}

uint8_t EmRegsEZ::ReadPortExternal(char port) {
    if (port == 'D' && IDDetectAsserted()) return HardwareIdAnswer();
    return EmRegsDragonball::ReadPortExternal(port);
}

uint8_t EmRegsEZ::HardwareIdAnswer() {
    // The top nibble of the board's hardware id, inverted, on port D bits 0-3; the upper bits
    // read high.
    const DeviceDescriptor* row = FindDeviceDescriptor(SessionDeviceId());
    uint32_t hardwareId = row ? row->hardwareId : 0;
    return uint8_t(0xF0 | (~(hardwareId >> 12) & 0x0F));
}
