// The boards of the MC68EZ328 devices: the Palm V family (Palm IIIe, IIIx, IIIxe, V, Vx), the
// Palm VII (EZ), the Palm VIIx and the m100/m105 with the built-in LCD controller, and the Palm
// IIIc with an SED1375. Each says where its key rows, LCD and backlight enables, serial line
// drivers and touch-controller select are; the touch controller (an ADS784x with channels (0, 3,
// 5, 0)) sits on the SPIM while its select pin (PG5, on the IIIc PB1) is low.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "emulator/hardware/EmRegsEZ.h"
#include "emulator/hardware/EmSPISlaveADS784x.h"
#include "emulator/hardware/ExternalDisplayBoard.h"

// Port register offsets of the EZ map that the boards read their wiring from.
namespace ezport {
constexpr uint16_t kPBDIR = 0x408, kPBDATA = 0x409, kPCDIR = 0x410, kPCDATA = 0x411, kPDDATA = 0x419, kPFDIR = 0x428,
                   kPFDATA = 0x429, kPGDATA = 0x431;
}  // namespace ezport

// The boards' 3 x 4 key matrices: key bits of the pressed-buttons word, row-major.
using EZKeyTable = std::array<uint16_t, 12>;
inline constexpr EZKeyTable kEZKeyTableA = {0x0008, 0x0010, 0x0020, 0x0040, 0x0002, 0x0004, 0, 0,
                                            0x0001, 0x0200, 0x0010, 0};
inline constexpr EZKeyTable kEZKeyTableD = {0x0008, 0x0010, 0x0020, 0x0040, 0, 0x0004, 0, 0,
                                            0x0001, 0x0002, 0x0010, 0};

// What the EZ boards share: the touch controller, port D with its top bit high, the hardware
// sub-id on port E, LD1 on PG4 (low: on) and key rows driven while their direction bit is set and
// their data bit low.
class EmRegsEZPalmBoard : public EmRegsEZ {
public:
    EmRegsEZPalmBoard();
    ~EmRegsEZPalmBoard() override;

    uint8_t ReadPortInput(char port) override;
    uint8_t ReadPortExternal(char port) override;
    EmSPISlave* GetSPISlave() override;
    bool LineDriverOn(int transportKind) override;
    void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                           std::vector<bool>& rowsDriven) override;

    EmSPISlaveADS784x* TouchController() const { return fADC.get(); }

protected:
    bool Bit(uint16_t offset, int bit) const { return Reg8(offset) >> bit & 1; }
    // The key table and the pins (direction and data register, bit) of the three rows.
    virtual const EZKeyTable& KeyTable() const { return kEZKeyTableA; }
    virtual void RowPin(int row, uint16_t& dir, uint16_t& data, int& bit) const;
    // LD0, the cradle's RS-232 driver.
    virtual bool LineDriver0() { return Bit(ezport::kPDDATA, 5); }
    // The touch controller's select, low while the SPIM talks to it.
    virtual bool TouchSelected() const { return !Bit(ezport::kPGDATA, 5); }

private:
    std::unique_ptr<EmSPISlaveADS784x> fADC;
};

// Palm IIIe, IIIx, IIIxe, V and Vx: LCD on PC7, backlight on PF7, key rows on PF4-PF6.
class EmRegsEZPalmV : public EmRegsEZPalmBoard {
public:
    bool LcdEnabled() override { return Bit(ezport::kPCDATA, 7); }
    bool BacklightEnabled() override { return Bit(ezport::kPFDATA, 7); }
};

// Palm VII (EZ): the radio's logic device answers LD0.
class EmRegsEZPalmVII : public EmRegsEZPalmV {
protected:
    bool LineDriver0() override { return GetNextHandler() && GetNextHandler()->LineDriverOn(0); }
};

// Palm VIIx: as the Palm V, but the key rows are on PF0, PF5 and PF6.
class EmRegsEZPalmVIIx : public EmRegsEZPalmV {
protected:
    void RowPin(int row, uint16_t& dir, uint16_t& data, int& bit) const override;
};

// Palm m100 and m105: LCD on PF6, backlight on PF5, key rows on PB0, PB3 and PB6.
class EmRegsEZPalmM100 : public EmRegsEZPalmBoard {
public:
    bool LcdEnabled() override { return Bit(ezport::kPFDATA, 6); }
    bool BacklightEnabled() override { return Bit(ezport::kPFDATA, 5); }

protected:
    const EZKeyTable& KeyTable() const override { return kEZKeyTableD; }
    void RowPin(int row, uint16_t& dir, uint16_t& data, int& bit) const override;
};

// Palm IIIc: the SED1375 created after the board answers for the display; key rows on PC0-PC2,
// touch select on PB1, LD0 on PB6, port D bits 6 and 7 high and port F inputs 0x81.
class EmRegsEZPalmIIIc : public ExternalDisplayBoard<EmRegsEZPalmBoard> {
public:
    uint8_t ReadPortInput(char port) override;
    uint8_t ReadPortExternal(char port) override;

protected:
    void RowPin(int row, uint16_t& dir, uint16_t& data, int& bit) const override;
    bool LineDriver0() override { return Bit(ezport::kPBDATA, 6); }
    bool TouchSelected() const override { return !Bit(ezport::kPBDATA, 1); }
};
