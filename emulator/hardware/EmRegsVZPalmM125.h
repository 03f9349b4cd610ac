// Palm m125 (ADS7843-style touch controller, built-in LCD controller) and m130, wired the same
// way but with its display on a MediaQ controller.
#pragma once

#include "emulator/hardware/EMPalmVZWithSD.h"

// The wiring the m125 and m130 share.
template <class T>
class EmRegsVZPalmM1x0 : public EMPalmVZWithSD<T> {
public:
    bool LcdEnabled() override { return this->Bit(vzport::kPKDATA, 1); }
    bool BacklightEnabled() override { return this->Bit(vzport::kPFDATA, 4); }
    uint8_t ReadPortInput(char port) override { return port == 'D' ? this->ReadPortExternal('D') : 0; }
    void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                           std::vector<bool>& rowsDriven) override {
        this->DescribeKeys(kVZKeyTableB, vzport::kPKDIR, vzport::kPKDATA, 5, rows, columns, keyMap,
                           rowsDriven);
    }
    EmSPISlave* GetSPI2Slave() override {
        return this->Bit(vzport::kPGDATA, 5) ? nullptr : this->TouchController();
    }
    bool LineDriverOn(int transportKind) override {
        switch (transportKind) {
            case 0: return this->Bit(vzport::kPEDATA, 6);
            case 1: return !this->Bit(vzport::kPKDATA, 2);
            default: return false;
        }
    }
    int UartTransportKind(int uart) override { return this->SplitUartTransportKind(uart); }
};

class EmRegsVZPalmM125 : public EmRegsVZPalmM1x0<EmRegsVZ> {
public:
    EmRegsVZPalmM125();
    ~EmRegsVZPalmM125() override;
};

class EmRegsVZPalmM130 : public EmRegsVZPalmM1x0<EmRegsVZNoScreen> {
public:
    EmRegsVZPalmM130();
    ~EmRegsVZPalmM130() override;
};
