/*
 * Answers the P168 board's inputs. Port D reads the key columns and port G reads 0x3C. Two key
 * rows cover four columns, and a row counts as driven when its port J pin is an output set low.
 * The sampler answers from port G, B and K bits.
 */
#include "emulator/hardware/EmRegsSZLP168.h"

namespace {

constexpr int32_t kPBDATA = 0x409, kPGDATA = 0x431, kPJDIR = 0x438, kPJDATA = 0x439, kPKDATA = 0x441;

}  // namespace

uint8_t EmRegsSZLP168::ReadPortInput(char port) {
    if (port == 'D') return uint8_t(GetKeyBits());
    return port == 'G' ? 0x3C : 0;
}

void EmRegsSZLP168::DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                                      std::vector<bool>& rowsDriven) {
    rows = 2;
    columns = 4;
    keyMap = {0x0002, 0x0008, 0x0010, 0x0001, 0x0004, 0x0020, 0x0040, 0};
    rowsDriven.assign(2, false);
    for (int row = 0; row < 2; ++row)
        rowsDriven[size_t(row)] = (Reg8(kPJDIR) >> row & 1) && !(Reg8(kPJDATA) >> row & 1);
}

uint16_t EmRegsSZLP168::ReadAnalogSample() {
    // Port G bit 1 takes precedence over port B bit 5, which takes precedence over port K bit 1.
    if (Reg8(kPGDATA) & 0x02) return 0x2000;
    if (Reg8(kPBDATA) & 0x20) return 0;
    return (Reg8(kPKDATA) & 0x02) ? 0x1FE0 : 0;
}
