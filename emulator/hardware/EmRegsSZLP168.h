// The Legend P168 board on the SZ: keys on port D bits 4-7 with rows driven from port J, the
// display always on, port G inputs strapped to 0x3C and the analog sampler reading the battery
// and pen lines.
#pragma once

#include "emulator/hardware/EmRegsSZ.h"

class EmRegsSZLP168 : public EmRegsSZ {
public:
    EmRegsSZLP168() { fBoardDramFlag = true; }

    bool LcdEnabled() override { return true; }
    bool BacklightEnabled() override { return true; }
    uint8_t ReadPortInput(char port) override;
    void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                           std::vector<bool>& rowsDriven) override;
    uint16_t GetKeyBits() override { return uint16_t(EmRegsSZ::GetKeyBits() << 4); }
    uint16_t ReadAnalogSample() override;
};
