// Palm i705: the m500's key matrix and serial wiring with its own LCD and radio lines.
#pragma once

#include "emulator/hardware/EMPalmVZWithSD.h"

class EmRegsVZPalmI705 : public EMPalmVZWithSD<EmRegsVZ> {
public:
    EmRegsVZPalmI705();
    ~EmRegsVZPalmI705() override;

    bool LcdEnabled() override;
    bool BacklightEnabled() override;
    uint8_t ReadPortInput(char port) override;
    void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                           std::vector<bool>& rowsDriven) override;
    EmSPISlave* GetSPI2Slave() override;
    bool LineDriverOn(int transportKind) override;
    // Only UART 2 reaches a connector.
    int UartTransportKind(int uart) override;
};
