/*
 * Answers the pin-level questions of the EZ boards. The shared board forces port D's top bit high
 * and reads the inverted hardware sub-id on port E. It offers its ADS784x to the SPIM only while
 * the board's select pin is low, and it maps the two line drivers to pins. It describes the 3 x 4
 * key matrix by asking the virtual RowPin for each row's pins. The VIIx, m100 and IIIc boards
 * override RowPin, and the IIIc also overrides the port answers.
 */
#include "emulator/hardware/EmRegsEZPalmV.h"

#include "emulator/EmDevice.h"

using Kind = EmSPISlaveADS784x::ChannelKind;

EmRegsEZPalmBoard::EmRegsEZPalmBoard()
    : fADC(std::make_unique<EmSPISlaveADS784x>(Kind::kUnassigned, Kind::kBattery, Kind::kAuxiliaryZero,
                                               Kind::kUnassigned)) {
    // This gives the base class a non-owning pointer to the controller that fADC owns.
    fTouchController = fADC.get();
}

// The destructor body runs before fADC is destroyed, so the pointer is cleared while the
// controller still exists.
EmRegsEZPalmBoard::~EmRegsEZPalmBoard() { fTouchController = nullptr; }

uint8_t EmRegsEZPalmBoard::ReadPortInput(char port) {
    if (port == 'D') return ReadPortExternal('D');
    if (port == 'E') {
        // The board's hardware sub-id, inverted, on the port E pins.
        const DeviceDescriptor* row = FindDeviceDescriptor(SessionDeviceId());
        // The sub-id is 0 when there is no descriptor or no sub-id, so the port reads 0xFF. A
        // sub-id of 0x05 reads 0xFA.
        uint32_t subId = row && row->hardwareSubId != kNoHardwareSubId ? row->hardwareSubId : 0;
        return uint8_t(~subId);
    }
    return 0;
}

uint8_t EmRegsEZPalmBoard::ReadPortExternal(char port) {
    uint8_t value = EmRegsEZ::ReadPortExternal(port);
    return port == 'D' ? uint8_t(value | 0x80) : value;
}

EmSPISlave* EmRegsEZPalmBoard::GetSPISlave() { return TouchSelected() ? fADC.get() : nullptr; }

bool EmRegsEZPalmBoard::LineDriverOn(int transportKind) {
    switch (transportKind) {
        case 0: return LineDriver0();
        // LD1 is on while PG4 is low.
        case 1: return !Bit(ezport::kPGDATA, 4);
        default: return false;
    }
}

void EmRegsEZPalmBoard::RowPin(int row, uint16_t& dir, uint16_t& data, int& bit) const {
    dir = ezport::kPFDIR;
    data = ezport::kPFDATA;
    // Rows 0 to 2 map to PF4 to PF6.
    bit = 4 + row;
}

void EmRegsEZPalmBoard::DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                                          std::vector<bool>& rowsDriven) {
    rows = 3;
    columns = 4;
    keyMap.assign(KeyTable().begin(), KeyTable().end());
    rowsDriven.assign(3, false);
    for (int row = 0; row < 3; ++row) {
        uint16_t dir, data;
        int bit;
        RowPin(row, dir, data, bit);
        // A row counts as driven only while its pin is an output held low.
        rowsDriven[size_t(row)] = Bit(dir, bit) && !Bit(data, bit);
    }
}

void EmRegsEZPalmVIIx::RowPin(int row, uint16_t& dir, uint16_t& data, int& bit) const {
    static constexpr int kBits[] = {0, 5, 6};
    dir = ezport::kPFDIR;
    data = ezport::kPFDATA;
    // row must be 0 to 2, which is what DescribeKeyMatrix passes.
    bit = kBits[row];
}

void EmRegsEZPalmM100::RowPin(int row, uint16_t& dir, uint16_t& data, int& bit) const {
    dir = ezport::kPBDIR;
    data = ezport::kPBDATA;
    // Rows 0, 1 and 2 map to PB0, PB3 and PB6.
    bit = 3 * row;
}

uint8_t EmRegsEZPalmIIIc::ReadPortInput(char port) {
    if (port == 'D') return ReadPortExternal('D');
    return port == 'F' ? 0x81 : 0;
}

uint8_t EmRegsEZPalmIIIc::ReadPortExternal(char port) {
    uint8_t value = EmRegsEZ::ReadPortExternal(port);
    // This calls the EZ answer directly and forces bits 6 and 7 high, so 0x0A reads 0xCA.
    return port == 'D' ? uint8_t(value | 0xC0) : value;
}

void EmRegsEZPalmIIIc::RowPin(int row, uint16_t& dir, uint16_t& data, int& bit) const {
    dir = ezport::kPCDIR;
    data = ezport::kPCDATA;
    // Row n maps to PCn.
    bit = row;
}
