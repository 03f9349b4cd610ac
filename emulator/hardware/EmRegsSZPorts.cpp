// The SZ's thirteen ports (A to R), their interrupts and the hardware buttons. Ports D to R have
// interrupt enable, status, edge and polarity registers; the key matrix answers on port D.
#include <algorithm>
#include <vector>

#include "emulator/hardware/EmRegsSZ.h"

namespace {

constexpr char kPorts[] = "ABCDEFGJKMNPR";
constexpr int kPortCount = sizeof kPorts - 1;

enum : int32_t { kDir = 0, kData = 1, kPullUp = 2, kSel = 3, kEnable = 4, kStatus = 5, kEdge = 6, kPolarity = 7 };

int32_t PortBase(char port) {
    for (int k = 0; k < kPortCount; ++k) {
        if (kPorts[k] == port) return EmRegsDragonball::kPortBase + 8 * k;
    }
    return -1;
}

// The IPR bit of a port's interrupt; 0 for ports without one.
uint32_t PortInterruptBit(char port) {
    switch (port) {
        case 'D': return 1u << 11;
        case 'E': return 1u << 10;
        case 'F': return 1u << 9;
        case 'G': return 1u << 8;
        case 'J': return 1u << 6;
        case 'K': return 1u << 28;
        case 'M': return 1u << 27;
        case 'N': return 1u << 26;
        case 'P': return 1u << 25;
        case 'R': return 1u << 20;
        default: return 0;
    }
}

}  // namespace

void EmRegsSZ::InstallPortsAR() {
    for (int k = 0; k < kPortCount; ++k) {
        char port = kPorts[k];
        int32_t base = kPortBase + 8 * k;
        InstallStore(base + kDir, 1);
        Install(base + kData, 1, &EmRegsSZ::ReadPortDataSZ, &EmRegsSZ::WritePortData);
        if (port != 'N') InstallStore(base + kPullUp, 1);
        if (port != 'A') InstallStore(base + kSel, 1);
        if (port < 'D') continue;
        if (port == 'D') Install(base + kEnable, 1, &EmRegs::ReadRegisterWords, &EmRegsSZ::WritePortDEnable);
        else InstallStore(base + kEnable, 1);
        Install(base + kStatus, 1, &EmRegs::ReadRegisterWords, &EmRegsSZ::WritePortStatus);
        InstallStore(base + kEdge, 1);
        InstallStore(base + kPolarity, 1);
    }
}

uint32_t EmRegsSZ::ReadPortDataSZ(emuptr address, int) {
    char port = PortLetterOf(address);
    int32_t base = int32_t(address - kStart) & ~7;
    // Port A has no SEL register; its store byte stays 0, so it reads the external answer.
    uint8_t sel = Reg8(base + kSel);
    uint8_t dir = Reg8(base + kDir);
    uint8_t data = Reg8(base + kData);
    uint8_t input = EmHAL::ReadPortInput(port);
    uint8_t external = EmHAL::ReadPortExternal(port);
    if (port == 'D' && fResetReleaseCountdown != -1 && ++fResetReleaseCountdown > ResetReleaseReads() - 1) {
        // Palm OS has scanned its keys often enough since the reset: the held button is done.
        fResetReleaseCountdown = -1;
        SessionApplyResetButton();
    }
    return uint8_t((sel & ((dir & data) | (~dir & input))) | (~sel & external));
}

void EmRegsSZ::WritePortDEnable(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    RecomputePortInterrupts('D');
}

void EmRegsSZ::WritePortStatus(emuptr address, int, uint32_t value) {
    char port = PortLetterOf(address);
    // Writing 1 acknowledges a latched edge; the status byte itself follows the inputs.
    fPortEdgeLatch[size_t(port - 'D')] &= uint8_t(~value);
    RecomputePortInterrupts(port);
}

void EmRegsSZ::RecomputePortInterrupts(char port) {
    int32_t base = PortBase(port);
    uint32_t bit = PortInterruptBit(port);
    if (base < 0 || !bit) return;
    uint8_t enable = Reg8(base + kEnable);
    uint8_t dir = Reg8(base + kDir);
    uint8_t edge = Reg8(base + kEdge);
    uint8_t polarity = Reg8(base + kPolarity);
    uint8_t input = EmHAL::ReadPortInput(port);
    uint8_t latch = fPortEdgeLatch[size_t(port - 'D')];
    uint8_t status = uint8_t(enable & ~dir & ((~edge & (input ^ polarity)) | (edge & polarity & latch)));
    SetReg8(base + kStatus, status);
    SetPending(bit, status != 0);
}

uint8_t EmRegsSZ::ReadPortInput(char port) { return port == 'D' ? uint8_t(GetKeyBits()) : 0; }

uint8_t EmRegsSZ::ReadPortExternal(char) { return 0; }

void EmRegsSZ::PortWritten(char port, uint8_t, uint8_t) {
    if (port >= 'D') RecomputePortInterrupts(port);
}

uint16_t EmRegsSZ::GetKeyBits() {
    int rows = 0, columns = 0;
    std::vector<uint16_t> keyMap;
    std::vector<bool> rowsDriven;
    DescribeKeyMatrix(rows, columns, keyMap, rowsDriven);
    columns = std::min(std::max(columns, 0), 8);

    uint8_t pressed = 0;
    for (int row = 0; row < rows && size_t(row) < rowsDriven.size(); ++row) {
        if (!rowsDriven[size_t(row)]) continue;
        for (int column = 0; column < columns; ++column) {
            size_t index = size_t(row) * size_t(columns) + size_t(column);
            if (index < keyMap.size() && (fPressedButtons & keyMap[index])) pressed |= uint8_t(1u << column);
        }
    }
    return uint8_t(~pressed & (0xFF >> (8 - columns)));
}

void EmRegsSZ::InjectButton(int button, bool released) {
    uint16_t bit = ButtonToKeyBit(button);
    uint16_t before = GetKeyBits();
    fPressedButtons = released ? uint16_t(fPressedButtons & ~bit) : uint16_t(fPressedButtons | bit);
    uint16_t after = GetKeyBits();
    // A column that goes high (a key let go) is a rising edge.
    fPortEdgeLatch[0] |= uint8_t(after & ~before);
    RecomputePortInterrupts('D');
}
