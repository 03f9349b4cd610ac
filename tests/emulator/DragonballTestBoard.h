// A board around an EZ or VZ block for the register-block tests: a small key matrix, a scripted
// button queue in place of the session's, extra port D pins, and a device row.
#pragma once

#include <deque>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "emulator/hardware/EmRegsEZ.h"
#include "emulator/hardware/EmRegsVZ.h"
#include "m68k/M68kState.h"

template <class Block>
class DragonballTestBoard : public Block {
public:
    DragonballTestBoard() {
        this->BuildHandlerTable();
        this->Reset(true);
        regs.specialflags = 0;
    }

    // Two rows of four columns. Row 0: power, page up, page down, app 1. Row 1: app 2-4, contrast.
    void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                           std::vector<bool>& rowsDriven) override {
        rows = 2;
        columns = 4;
        keyMap = {0x0001, 0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0200};
        rowsDriven = {fRowDriven[0], fRowDriven[1]};
    }

    uint8_t ReadPortInput(char port) override {
        if (fInputOverride.count(port)) return fInputOverride[port];
        return Block::ReadPortInput(port);
    }
    uint8_t ReadPortExternal(char port) override {
        if (fExternalOverride.count(port)) return fExternalOverride[port];
        return uint8_t(Block::ReadPortExternal(port) | (port == 'D' ? fPortDPins : 0));
    }
    void PortWritten(char port, uint8_t oldValue, uint8_t newValue) override {
        fPortWrites.push_back({port, oldValue, newValue});
        Block::PortWritten(port, oldValue, newValue);
    }

    struct PortWrite {
        char port;
        uint8_t oldValue, newValue;
    };

    bool fRowDriven[2] = {true, true};
    uint8_t fPortDPins = 0;  // extra port D inputs: IRQ2/IRQ3 pins and the like
    std::map<char, uint8_t> fInputOverride, fExternalOverride;
    std::vector<PortWrite> fPortWrites;
    std::deque<std::pair<int, bool>> fButtonEvents;
    int fResetReleases = 0;
    int32_t fDeviceId = 0;

protected:
    bool SessionTakeButtonEvent(int& button, bool& released) override {
        if (fButtonEvents.empty()) return false;
        std::tie(button, released) = fButtonEvents.front();
        fButtonEvents.pop_front();
        return true;
    }
    void SessionApplyResetButton() override { ++fResetReleases; }
    int32_t SessionDeviceId() override { return fDeviceId; }
};

using EZBoard = DragonballTestBoard<EmRegsEZ>;
using VZBoard = DragonballTestBoard<EmRegsVZ>;

constexpr emuptr kRegs = 0xFFFFF000;

// A guest access of `size` bytes (1, 2 or 4) at `address`.
inline uint32_t ReadSized(EmRegs& block, emuptr address, int size) {
    switch (size) {
        case 1: return block.ReadByte(address);
        case 2: return block.ReadWord(address);
        default: return block.ReadLong(address);
    }
}

inline void WriteSized(EmRegs& block, emuptr address, int size, uint32_t value) {
    switch (size) {
        case 1: block.WriteByte(address, value); break;
        case 2: block.WriteWord(address, value); break;
        default: block.WriteLong(address, value); break;
    }
}

// A register of a table case: address, size in bytes, value.
struct SizedRegister {
    emuptr address;
    int size;
    uint32_t value;
};
