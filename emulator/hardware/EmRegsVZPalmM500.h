// Palm m500 (ADS7846 touch controller, built-in LCD controller) and the m505 family (m505,
// m515, m520, Acer S65), whose display belongs to an external controller.
#pragma once

#include "emulator/hardware/EMPalmVZWithSD.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/ExternalDisplayBoard.h"

class EmRegsVZPalmM500 : public EMPalmVZWithSD<EmRegsVZ> {
public:
    EmRegsVZPalmM500();
    ~EmRegsVZPalmM500() override;

    bool LcdEnabled() override;
    bool BacklightEnabled() override;
    uint8_t ReadPortInput(char port) override;
    void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                           std::vector<bool>& rowsDriven) override;
    EmSPISlave* GetSPI2Slave() override;
    bool LineDriverOn(int transportKind) override;
    int UartTransportKind(int uart) override;
};

// The SED1376 or MediaQ controller created after the board answers the display questions.
class EmRegsVZPalmM505 : public ExternalDisplayBoard<EmRegsVZPalmM500> {
public:
    // Where the m505 and m515 have their SED1376: registers, then video memory.
    static constexpr emuptr kDisplayRegisters = 0x1FF80000;
    static constexpr emuptr kDisplayMemory = 0x1FFA0000;

    ~EmRegsVZPalmM505() override;

    // PFSEL bit 2 takes the display controller off the bus while it is set.
    void BuildHandlerTable() override;

private:
    void WritePFSEL(emuptr address, int size, uint32_t value);

    EmBankRegs::BlockList fParkedDisplay;  // the controller's blocks while PFSEL bit 2 is set
};
