/*
 * Turns the per-model wiring tables into register reads. A port letter maps to its direction
 * register in the Dragonball port block, and the data register sits one byte above it; pin levels,
 * row drive and fixed port levels are read from there or from the lists.
 */
#include "emulator/hardware/clie/EmSonyWiring.h"

#include <cstring>

namespace sony {

int32_t PortDirOffset(char port) {
    // The letter's index selects an 8-byte stride, so 'C' at index 2 gives kPortBase + 16. A
    // letter not in the list, or '\0' (which strchr would match at the terminator), gives -1.
    static constexpr char kPorts[] = "ABCDEFGJKMNPR";
    const char* found = port ? std::strchr(kPorts, port) : nullptr;
    return found ? EmRegsDragonball::kPortBase + 8 * int32_t(found - kPorts) : -1;
}

bool FixedLevel(const PortLevels& levels, char port, uint8_t& value) {
    for (const PortLevel& level : levels) {
        // Entries left at their defaults have port '\0', which ends the search early.
        if (level.port == '\0') break;
        if (level.port == port) {
            value = level.value;
            return true;
        }
    }
    return false;
}

bool PinLow(const EmRegsDragonball& block, Pin pin) {
    // Tests bit `bit` of the data register.
    return !(block.Reg8(PortDirOffset(pin.port) + 1) >> pin.bit & 1);
}

void DescribeKeyMatrix(const EmRegsDragonball& block, const Wiring& wiring, int& rows, int& columns,
                       std::vector<uint16_t>& keyMap, std::vector<bool>& rowsDriven) {
    rows = 3;
    columns = 3;
    keyMap = {8, 16, 32, 2, 4, 0, 1, 64, wiring.lastKey};
    rowsDriven.assign(3, false);
    for (size_t row = 0; row < 3; ++row) {
        const Pin pin = wiring.rows[row];
        const bool output = block.Reg8(PortDirOffset(pin.port)) >> pin.bit & 1;
        // A row counts as driven only when its pin is an output and its data bit is 0.
        rowsDriven[row] = output && PinLow(block, pin);
    }
}

}  // namespace sony
