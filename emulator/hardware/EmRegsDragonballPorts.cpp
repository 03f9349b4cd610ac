// GPIO ports, the port D key matrix and the hardware buttons of the EZ and VZ.
//
// A port read is composed from the port's own registers and two answers of the chain: the
// input pins (what the board drives into pins configured as inputs) and the external answer
// (what a dedicated function shows on pins not selected as I/O). Boards attach their signals by
// answering those questions and by watching PortWritten, never by touching the port logic.
#include <iterator>
#include <vector>

#include "emulator/EmSession.h"
#include "emulator/hardware/EmRegsDragonball.h"

uint32_t EmRegsDragonball::ReadPortData(emuptr address, int) {
    char port = PortLetterOf(address);
    uint16_t dirOffset = uint16_t((address - kStart) & ~7u);
    uint8_t sel = PortHasSelect(port) ? Reg8(dirOffset + 3) : 0;
    uint8_t dir = Reg8(dirOffset);
    uint8_t data = Reg8(dirOffset + 1);
    uint8_t input = EmHAL::ReadPortInput(port);
    uint8_t external = EmHAL::ReadPortExternal(port);

    if (port == 'D') {
        // The key columns are always read as I/O, whatever PDSEL says.
        sel |= 0x0F;
        // Palm OS scans its keys a fixed number of times while booting; after that many scans
        // the button held through a reset has done its work.
        if (fResetReleaseCountdown != -1 && ++fResetReleaseCountdown >= ResetReleaseReads()) {
            fResetReleaseCountdown = -1;
            SessionApplyResetButton();
        }
    }
    return uint8_t((((input & ~dir) | (data & dir)) & sel) | (external & ~sel));
}

void EmRegsDragonball::WritePortData(emuptr address, int size, uint32_t value) {
    char port = PortLetterOf(address);
    uint8_t oldValue = Reg8(uint16_t(address - kStart));
    bool driversBefore[3];
    EmHAL::ReadLineDriverFlags(driversBefore);
    BeforePortWrite();

    WriteRegisterWords(address, size, value);
    EmHAL::PortWritten(port, oldValue, Reg8(uint16_t(address - kStart)));

    bool driversAfter[3];
    EmHAL::ReadLineDriverFlags(driversAfter);
    for (int kind = 0; kind < 3; ++kind) {
        if (driversBefore[kind] != driversAfter[kind]) EmHAL::ApplyLineDriverState(kind);
    }
    AfterPortWrite();
}

uint8_t EmRegsDragonball::ReadPortInput(char port) {
    return port == 'D' ? ReadPortExternal('D') : 0;
}

uint8_t EmRegsDragonball::ReadPortExternal(char port) {
    return port == 'D' ? uint8_t(GetKeyBits()) : 0;
}

void EmRegsDragonball::PortWritten(char port, uint8_t, uint8_t newValue) {
    if (port != 'D') return;
    // Writing 1 to an edge-sensitive PDDATA bit acknowledges its latched edge.
    fPortDEdgeLatch &= uint8_t(~(newValue & Reg8(kPDIQEG)));
    RecomputePortDInterrupts();
}

uint16_t EmRegsDragonball::ButtonToKeyBit(int button) {
    static constexpr uint16_t kKeyBits[] = {
        0x0008,  // 0 application button 1
        0x0010,  // 1 application button 2
        0x0020,  // 2 application button 3
        0x0040,  // 3 application button 4
        0x0002,  // 4 page up
        0x0004,  // 5 page down
        0x0001,  // 6 power
        0x0080,  // 7 cradle (HotSync)
        0x0200,  // 8 contrast
        0x0100,  // 9 antenna
    };
    if (button < 0 || button >= int(std::size(kKeyBits))) return 0;
    return kKeyBits[button];
}

uint16_t EmRegsDragonball::GetKeyBits() {
    int rows = 0, columns = 0;
    std::vector<uint16_t> keyMap;
    std::vector<bool> rowsDriven;
    DescribeKeyMatrix(rows, columns, keyMap, rowsDriven);

    uint16_t result = 0;
    for (int row = 0; row < rows && size_t(row) < rowsDriven.size(); ++row) {
        if (!rowsDriven[size_t(row)]) continue;
        for (int column = 0; column < columns && column < 16; ++column) {
            size_t index = size_t(row) * size_t(columns) + size_t(column);
            if (index < keyMap.size() && (fPressedButtons & keyMap[index])) result |= uint16_t(1u << column);
        }
    }
    return result;
}

void EmRegsDragonball::InjectButton(int button, bool released) {
    uint16_t bit = ButtonToKeyBit(button);
    uint16_t before = GetKeyBits();
    fPressedButtons = released ? uint16_t(fPressedButtons & ~bit) : uint16_t(fPressedButtons | bit);
    uint16_t after = GetKeyBits();
    // A key column that goes high is a rising edge for the edge-sensitive port D interrupts.
    fPortDEdgeLatch |= uint8_t(after & ~before);
    RecomputePortDInterrupts();
}

void EmRegsDragonball::TickHardware(bool) {
    TickButtons();
    RefreshUarts();
    CheckRtcAlarm();
}

void EmRegsDragonball::TickButtons() {
    int button;
    bool released;
    if (!SessionTakeButtonEvent(button, released)) return;
    if (button == kCradleButton) {
        // The cradle's HotSync button is wired to IRQ1, not to the key matrix.
        fIrq1Line = !released;
        SetPending(kIntIRQ1, fIrq1Line);
    } else {
        InjectButton(button, released);
    }
}

bool EmRegsDragonball::SessionTakeButtonEvent(int& button, bool& released) {
    if (!gSession.HasButtonEvent()) return false;
    ButtonEvent event = gSession.NextButtonEvent();
    button = event.button;
    released = event.released != 0;
    return true;
}

void EmRegsDragonball::SessionApplyResetButton() { gSession.ApplyResetButton(); }

int32_t EmRegsDragonball::SessionDeviceId() {
    const auto& device = gSession.GetDevice();
    return device ? device->GetID() : 0;
}
