/*
 * Binds the AtlantiC board's lines to GPIO bits: LCD enable on PG2, the touch controller selected
 * while PG5 is low, the radio device line on PG4 for UART 1 only, and the key matrix on port C.
 * Port D input comes from the external pins, port B reads a fixed value, and every other port
 * reads 0.
 */
#include "emulator/hardware/EmRegsVZAtlantiC.h"

using namespace vzport;
using Kind = EmSPISlaveADS784x::ChannelKind;

EmRegsVZAtlantiC::EmRegsVZAtlantiC() {
    SetTouchController(Kind::kTemperature0, Kind::kBatteryShort, Kind::kAuxiliaryFull,
                       Kind::kTemperature1);
}

EmRegsVZAtlantiC::~EmRegsVZAtlantiC() = default;

bool EmRegsVZAtlantiC::LcdEnabled() { return Bit(kPGDATA, 2); }

uint8_t EmRegsVZAtlantiC::ReadPortInput(char port) {
    switch (port) {
        case 'D': return ReadPortExternal('D');
        case 'B': return 0x40;
        default: return 0;
    }
}

void EmRegsVZAtlantiC::DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                                         std::vector<bool>& rowsDriven) {
    DescribeKeys(kVZKeyTableC, kPCDIR, kPCDATA, 0, rows, columns, keyMap, rowsDriven);
}

EmSPISlave* EmRegsVZAtlantiC::GetSPI2Slave() {
    // With PG5 high, SPI 2 transfers reach no slave.
    return Bit(kPGDATA, 5) ? nullptr : TouchController();
}

bool EmRegsVZAtlantiC::LineDriverOn(int transportKind) { return LineDriverOnPG3PM5(transportKind); }

int EmRegsVZAtlantiC::UartTransportKind(int uart) {
    return SingleUartTransportKind(uart, 0);
}

bool EmRegsVZAtlantiC::DeviceLineA(int uart) { return uart == 1 && Bit(kPGDATA, 4); }
