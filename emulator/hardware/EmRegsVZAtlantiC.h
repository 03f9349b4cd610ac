// Palm i710 and PacifiC: key rows on port C, the display on a MediaQ controller, the backlight
// always on, and the radio's device line on PG4.
#pragma once

#include "emulator/hardware/EMPalmVZWithSD.h"

class EmRegsVZAtlantiC : public EMPalmVZWithSD<EmRegsVZNoScreen> {
public:
    EmRegsVZAtlantiC();
    ~EmRegsVZAtlantiC() override;

    bool LcdEnabled() override;
    bool BacklightEnabled() override { return true; }
    uint8_t ReadPortInput(char port) override;
    void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                           std::vector<bool>& rowsDriven) override;
    EmSPISlave* GetSPI2Slave() override;
    bool LineDriverOn(int transportKind) override;
    // Only UART 1 reaches a connector.
    int UartTransportKind(int uart) override;
    bool DeviceLineA(int uart) override;
};
