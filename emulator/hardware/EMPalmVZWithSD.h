// VZ boards with an SD card on SPI 1 (Palm m125, m130, m500/m505 family, i705, i710/PacifiC).
// The template adds what those boards share: the card itself, its chip select (PJ3, either in
// its SPI function following SPI 1's transfers or as a GPIO the OS drives), the slot answers and
// the card-detect line on port D bit 5, which is also IRQ2.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "common/Diagnostics.h"
#include "emulator/ExternalStorage.h"
#include "emulator/hardware/EmRegsVZ.h"
#include "emulator/hardware/EmSPISlaveADS784x.h"
#include "emulator/hardware/EmSPISlaveSD.h"

// Port register offsets of the VZ map that the boards read their wiring from.
namespace vzport {
constexpr uint16_t kPBDATA = 0x409, kPCDIR = 0x410, kPCDATA = 0x411, kPEDATA = 0x421,
                   kPFDATA = 0x429, kPFSEL = 0x42B, kPGDATA = 0x431, kPJDATA = 0x439,
                   kPJSEL = 0x43B, kPKDIR = 0x440, kPKDATA = 0x441, kPMDATA = 0x449;
}  // namespace vzport

// The boards' 3 x 4 key matrices: key bits of the pressed-buttons word, row-major.
using VZKeyTable = std::array<uint16_t, 12>;
// m500 family and i705; 0x0010 sits in two places on the real boards.
inline constexpr VZKeyTable kVZKeyTableA = {0x0008, 0x0010, 0x0020, 0x0040, 0x0002, 0x0004, 0, 0,
                                            0x0001, 0x0200, 0x0010, 0};
// m125 and m130.
inline constexpr VZKeyTable kVZKeyTableB = {0x0008, 0x0010, 0x0020, 0x0040, 0, 0x0004, 0, 0,
                                            0x0001, 0x0002, 0, 0};
// i710 and PacifiC.
inline constexpr VZKeyTable kVZKeyTableC = {0x0008, 0x0010, 0x0020, 0x0040, 0x0002, 0x0004, 0, 0,
                                            0x0001, 0x0200, 0, 0};

template <class T>
class EMPalmVZWithSD : public T {
public:
    static constexpr uint16_t kPJSEL = vzport::kPJSEL;
    static constexpr uint8_t kCardSelectPin = 0x08;  // PJ3
    static constexpr uint8_t kCardDetectPin = 0x20;  // PD5, low while a card is in

    void Reset(bool hard) override {
        T::Reset(hard);
        fSD.Reset();
    }

    // Port D carries the key columns and the card detect; the pins above it read high.
    uint8_t ReadPortExternal(char port) override {
        if (port != 'D') return 0;
        uint8_t bits = static_cast<uint8_t>(this->GetKeyBits() & 0x5F);
        if (!CardPresent()) bits |= kCardDetectPin;
        return static_cast<uint8_t>(bits | 0x80);
    }

    void PortWritten(char port, uint8_t oldValue, uint8_t newValue) override {
        T::PortWritten(port, oldValue, newValue);
        if (port != 'J' || !PJ3IsGPIO() || ((oldValue ^ newValue) & kCardSelectPin) == 0) return;
        if (newValue & kCardSelectPin) {
            fSD.Disable();
        } else {
            fSD.Enable();
        }
    }

    EmSPISlave* GetSPI1Slave() override { return &fSD; }
    // With PJ3 in its SPI function, the card's select follows SPI 1's transfers.
    void SPI1TransferBegin() override {
        if (!PJ3IsGPIO()) fSD.Enable();
    }
    void SPI1TransferEnd() override {
        if (!PJ3IsGPIO()) fSD.Disable();
    }

    bool CardSlotQuery(int slot, uint32_t blockCount) override {
        return slot == 0 && EmSPISlaveSD::CanDescribe(blockCount);
    }
    // The slot does not matter: slot 0 is the only one the query accepts.
    void CardInserted(int, CardImage&) override { this->RecomputeIrq2(true); }
    void CardRemoved(int) override { this->RecomputeIrq2(false); }

    EmSPISlaveSD& SDCard() { return fSD; }

protected:
    bool PJ3IsGPIO() const { return this->Reg8(kPJSEL) & kCardSelectPin; }
    static bool CardPresent() { return gExternalStorage.MountedImage(0) != nullptr; }
    bool Bit(uint16_t offset, int bit) const { return this->Reg8(offset) >> bit & 1; }

    // Row r is driven while its direction bit is set and its data bit is low.
    void DescribeKeys(const VZKeyTable& table, uint16_t dirOffset, uint16_t dataOffset, int firstRowBit,
                      int& rows, int& columns, std::vector<uint16_t>& keyMap,
                      std::vector<bool>& rowsDriven) const {
        rows = 3;
        columns = 4;
        keyMap.assign(table.begin(), table.end());
        rowsDriven.assign(3, false);
        for (int row = 0; row < 3; ++row)
            rowsDriven[row] = Bit(dirOffset, firstRowBit + row) && !Bit(dataOffset, firstRowBit + row);
    }
    // The serial wiring of the m500 family, the i705 and the i710: PG3 switches the cradle's
    // RS-232 driver on (transport kind 0), PM5 low the IR transceiver (kind 1).
    bool LineDriverOnPG3PM5(int transportKind) const {
        switch (transportKind) {
            case 0: return Bit(vzport::kPGDATA, 3);
            case 1: return !Bit(vzport::kPMDATA, 5);
            default: return false;
        }
    }
    // Boards with UART 1 on the IR transceiver and UART 2 on the cradle, each while its driver
    // is on.
    int SplitUartTransportKind(int uart) {
        if (uart == 0) return this->LineDriverOn(1) ? 1 : 2;
        if (uart == 1) return this->LineDriverOn(0) ? 0 : 2;
        return 2;
    }
    // Boards where UART `uart` is the only one that reaches a connector, through whichever
    // line driver is on.
    int SingleUartTransportKind(int uart, int connected) {
        if (uart != connected) return 2;
        if (this->LineDriverOn(0)) return 0;
        return this->LineDriverOn(1) ? 1 : 2;
    }

    // The touch ADC, which the VZ block saves with its own chunk; deleted with the board.
    void SetTouchController(EmSPISlaveADS784x::ChannelKind first, EmSPISlaveADS784x::ChannelKind second,
                            EmSPISlaveADS784x::ChannelKind third, EmSPISlaveADS784x::ChannelKind fourth) {
        fADC = std::make_unique<EmSPISlaveADS784x>(first, second, third, fourth);
        this->fTouchController = fADC.get();
    }
    EmSPISlaveADS784x* TouchController() const { return fADC.get(); }

private:
    std::unique_ptr<EmSPISlaveADS784x> fADC;
    EmSPISlaveSD fSD;
};
