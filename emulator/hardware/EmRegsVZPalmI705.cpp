/*
 * Binds the i705's board lines to GPIO bits: LCD enable on PG2, backlight on PG1, the touch
 * controller selected while PG5 is low, and the key matrix on port K with the A key table. Only
 * port D reads external pins; every other port reads 0.
 */
#include "emulator/hardware/EmRegsVZPalmI705.h"

using namespace vzport;
using Kind = EmSPISlaveADS784x::ChannelKind;

EmRegsVZPalmI705::EmRegsVZPalmI705() {
    SetTouchController(Kind::kTemperature0, Kind::kBatteryShort, Kind::kAuxiliaryFull,
                       Kind::kTemperature1);
}

EmRegsVZPalmI705::~EmRegsVZPalmI705() = default;

bool EmRegsVZPalmI705::LcdEnabled() { return Bit(kPGDATA, 2); }

bool EmRegsVZPalmI705::BacklightEnabled() { return Bit(kPGDATA, 1); }

uint8_t EmRegsVZPalmI705::ReadPortInput(char port) {
    return port == 'D' ? ReadPortExternal('D') : 0;
}

void EmRegsVZPalmI705::DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                                         std::vector<bool>& rowsDriven) {
    DescribeKeys(kVZKeyTableA, kPKDIR, kPKDATA, 5, rows, columns, keyMap, rowsDriven);
}

EmSPISlave* EmRegsVZPalmI705::GetSPI2Slave() {
    // With PG5 high, SPI 2 transfers reach no slave.
    return Bit(kPGDATA, 5) ? nullptr : TouchController();
}

bool EmRegsVZPalmI705::LineDriverOn(int transportKind) { return LineDriverOnPG3PM5(transportKind); }

int EmRegsVZPalmI705::UartTransportKind(int uart) {
    return SingleUartTransportKind(uart, 1);
}
