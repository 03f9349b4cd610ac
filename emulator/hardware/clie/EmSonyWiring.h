// What the Sony boards have in common however their memory-stick slot is attached: the 3 x 3 key
// matrix with its row pins, the touch controller's select pin and the fixed levels of the board's
// input pins, described per model as data.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "emulator/hardware/EmRegsDragonball.h"

namespace sony {

struct Pin {
    char port;
    uint8_t bit;
};

// A fixed level a port reads; port '\0' ends a list.
struct PortLevel {
    char port = '\0';
    uint8_t value = 0;
};
using PortLevels = std::array<PortLevel, 4>;

struct Wiring {
    std::array<Pin, 3> rows;  // driven while the pin is an output at 0
    uint16_t lastKey;         // key bit of row 2, column 2
    Pin touchSelect;          // the touch controller answers while this pin is low
    PortLevels inputs;        // ReadPortInput of the ports other than D
    PortLevels external;      // ReadPortExternal of the ports other than D
};

// Port D's pins that every Sony board holds high.
inline constexpr uint8_t kPortDHigh = 0x90;

// The direction register of a port (data one above) in the EZ, VZ and SZ maps.
int32_t PortDirOffset(char port);
// The level a list gives the port; false when the list does not name it.
bool FixedLevel(const PortLevels& levels, char port, uint8_t& value);
bool PinLow(const EmRegsDragonball& block, Pin pin);
// The matrix of the Sony boards: key bits 8, 16, 32 / 2, 4, 0 / 1, 64, lastKey.
void DescribeKeyMatrix(const EmRegsDragonball& block, const Wiring& wiring, int& rows, int& columns,
                       std::vector<uint16_t>& keyMap, std::vector<bool>& rowsDriven);

}  // namespace sony
