/*
 * Binds the m500 family's lines to GPIO bits and lets the m505 guest move its display blocks
 * between the active bank list and a parked list. The m500 takes LCD enable from PK1 and backlight
 * from PG1, and selects the touch controller while PG2 is low. The m505 adds a PFSEL write handler
 * that watches bit 2.
 */
#include "emulator/hardware/EmRegsVZPalmM500.h"

using namespace vzport;
using Kind = EmSPISlaveADS784x::ChannelKind;

EmRegsVZPalmM500::EmRegsVZPalmM500() {
    SetTouchController(Kind::kTemperature0, Kind::kBatteryShort, Kind::kAuxiliaryFull,
                       Kind::kTemperature1);
}

EmRegsVZPalmM500::~EmRegsVZPalmM500() = default;

bool EmRegsVZPalmM500::LcdEnabled() { return Bit(kPKDATA, 1); }

bool EmRegsVZPalmM500::BacklightEnabled() { return Bit(kPGDATA, 1); }

uint8_t EmRegsVZPalmM500::ReadPortInput(char port) {
    switch (port) {
        case 'D': return ReadPortExternal('D');
        case 'K': return 0x04;
        default: return 0;
    }
}

void EmRegsVZPalmM500::DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                                         std::vector<bool>& rowsDriven) {
    DescribeKeys(kVZKeyTableA, kPKDIR, kPKDATA, 5, rows, columns, keyMap, rowsDriven);
}

EmSPISlave* EmRegsVZPalmM500::GetSPI2Slave() {
    return Bit(kPGDATA, 2) ? nullptr : TouchController();
}

bool EmRegsVZPalmM500::LineDriverOn(int transportKind) { return LineDriverOnPG3PM5(transportKind); }

int EmRegsVZPalmM500::UartTransportKind(int uart) {
    return SplitUartTransportKind(uart);
}

EmRegsVZPalmM505::~EmRegsVZPalmM505() = default;

void EmRegsVZPalmM505::BuildHandlerTable() {
    EmRegsVZPalmM500::BuildHandlerTable();
    Install(kPFSEL, 1, &EmRegs::ReadRegisterWords, &EmRegsVZPalmM505::WritePFSEL);
}

void EmRegsVZPalmM505::WritePFSEL(emuptr address, int size, uint32_t value) {
    const uint8_t old = Reg8(kPFSEL);
    WriteRegisterWords(address, size, value);
    const uint8_t now = Reg8(kPFSEL);
    // Only a change in bit 2 moves blocks, so rewriting the same value leaves both lists as they
    // were.
    if (((old ^ now) & 0x04) == 0) return;
    EmBankRegs::BlockList& active = EmBankRegs::ActiveBlocks();
    for (emuptr base : {kDisplayRegisters, kDisplayMemory}) {
        // Set and clear pass the two lists in opposite order, so toggling bit 2 moves both blocks
        // one way and then back.
        if (now & 0x04) {
            EmBankRegs::MoveBlockAt(active, fParkedDisplay, base);
        } else {
            EmBankRegs::MoveBlockAt(fParkedDisplay, active, base);
        }
    }
}
