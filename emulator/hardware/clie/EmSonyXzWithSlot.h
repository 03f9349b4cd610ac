// The Sony PEG boards whose memory-stick slot sits on an MB86189 host: the processor block (EZ,
// VZ or a VZ without its own screen) with the host's interrupt line on port D bit 6 (IRQ3), the
// card-present line on port D bit 3, the 3 x 3 key matrix and the touch controller on the SPI
// master. The host is built before the board and sits after it in the chain, so a card insertion
// reaches the board first, which lets the host mount the card before it recomputes port D.
#pragma once

#include <memory>
#include <type_traits>

#include "emulator/ExternalStorage.h"
#include "emulator/hardware/EmRegsEZ.h"
#include "emulator/hardware/EmRegsMB86189.h"
#include "emulator/hardware/EmRegsVZ.h"
#include "emulator/hardware/EmSPISlaveADS784x.h"
#include "emulator/hardware/clie/EmSonyWiring.h"

template <class T>
class EmSonyXzWithSlot : public T {
public:
    static constexpr uint8_t kCardPresentPin = 0x08;
    static constexpr uint8_t kHostLinePin = 0x40;  // low while the host's line is high

    EmSonyXzWithSlot(EmRegsMB86189& host, const sony::Wiring& wiring)
        : fHost(host),
          fWiring(wiring),
          fADC(std::make_unique<EmSPISlaveADS784x>(EmSPISlaveADS784x::ChannelKind::kUnassigned,
                                                   EmSPISlaveADS784x::ChannelKind::kBattery,
                                                   EmSPISlaveADS784x::ChannelKind::kAuxiliaryZero,
                                                   EmSPISlaveADS784x::ChannelKind::kUnassigned)) {
        this->fTouchController = fADC.get();
        fLineHandle = fHost.InterruptLineEvent().AddHandler([this](bool line) { HostLineChanged(line); });
    }

    ~EmSonyXzWithSlot() override {
        fHost.InterruptLineEvent().RemoveHandler(fLineHandle);
        this->fTouchController = nullptr;
    }

    uint8_t ReadPortInput(char port) override {
        if (port == 'D') return ReadPortExternal('D');
        uint8_t value = 0;
        sony::FixedLevel(fWiring.inputs, port, value);
        return value;
    }

    uint8_t ReadPortExternal(char port) override {
        uint8_t value = T::ReadPortExternal(port);
        if (port == 'D') {
            value &= uint8_t(~(kCardPresentPin | kHostLinePin));
            if (gExternalStorage.MountedImage(EmRegsMB86189::kSlot)) value |= kCardPresentPin;
            if (!fHost.InterruptLine()) value |= kHostLinePin;
            return uint8_t(value | sony::kPortDHigh);
        }
        sony::FixedLevel(fWiring.external, port, value);
        return value;
    }

    void CardInserted(int slot, CardImage& image) override {
        this->Next().CardInserted(slot, image);
        if (slot == EmRegsMB86189::kSlot) this->RecomputePortDInterrupts();
    }

    void CardRemoved(int slot) override {
        this->Next().CardRemoved(slot);
        if (slot == EmRegsMB86189::kSlot) this->RecomputePortDInterrupts();
    }

    // The display controller, where a model has one, answers before the board.
    bool LcdEnabled() override { return true; }
    bool BacklightEnabled() override { return true; }

    void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                           std::vector<bool>& rowsDriven) override {
        sony::DescribeKeyMatrix(*this, fWiring, rows, columns, keyMap, rowsDriven);
    }

    // The slave on the SPI master: the touch controller while its select pin is low.
    EmSPISlave* TouchSlave() { return sony::PinLow(*this, fWiring.touchSelect) ? fADC.get() : nullptr; }
    EmSPISlaveADS784x* TouchController() const { return fADC.get(); }
    EmRegsMB86189& Host() const { return fHost; }

protected:
    // IRQ3 follows the host's line on port D bit 6; the pin's level before the change is the
    // line's new level.
    void HostLineChanged(bool line) {
        if constexpr (std::is_base_of_v<EmRegsVZ, T>) {
            this->RecomputeIrq3(line);
        } else {
            bool pending = false;
            if (!(this->Reg8(EmRegsDragonball::kPDSEL) & kHostLinePin)) {
                const bool pin = this->ReadPortInput('D') & kHostLinePin;
                const uint16_t icr = this->Reg16(EmRegsDragonball::kICR);
                const bool activeHigh = icr & (1u << 13), edge = icr & (1u << 9);
                pending = !edge ? pin == activeHigh : (activeHigh ? (!line && pin) : (line && !pin));
            }
            this->SetPending(EmRegsDragonball::kIntIRQ3, pending);
        }
    }

private:
    EmRegsMB86189& fHost;
    const sony::Wiring& fWiring;
    std::unique_ptr<EmSPISlaveADS784x> fADC;
    int32_t fLineHandle = 0;
};

// PEG-S300: EZ, built-in LCD.
class EmRegsEzPegS300 : public EmSonyXzWithSlot<EmRegsEZ> {
public:
    explicit EmRegsEzPegS300(EmRegsMB86189& host);
    // The hardware-ID straps are never read: port D always shows the keys.
    bool IDDetectAsserted() override { return false; }
    EmSPISlave* GetSPISlave() override { return TouchSlave(); }
};

// PEG-S500C: as the S300, with the display on an SED1375 later in the chain.
class EmRegsEzPegS500C : public EmRegsEzPegS300 {
public:
    using EmRegsEzPegS300::EmRegsEzPegS300;
    void MarkScreen() override {}
    void UnmarkScreen() override {}
    void MarkScreenDirty() override {}
};

// The VZ boards: the touch controller sits on SPI 2.
template <class T>
class EmSonyVzWithSlot : public EmSonyXzWithSlot<T> {
public:
    using EmSonyXzWithSlot<T>::EmSonyXzWithSlot;
    EmSPISlave* GetSPI2Slave() override { return this->TouchSlave(); }
};

// PEG-S320: VZ, built-in LCD.
class EmRegsVzPegNasca : public EmSonyVzWithSlot<EmRegsVZ> {
public:
    explicit EmRegsVzPegNasca(EmRegsMB86189& host);
};

// PEG-T400: VZ, its 160 x 160 built-in LCD shown on a 320 x 320 screen.
class EmRegsVzPegVenice : public EmSonyVzWithSlot<EmRegsVZ> {
public:
    explicit EmRegsVzPegVenice(EmRegsMB86189& host);
    bool FillScreenFrame(ScreenFrame& frame, bool fullRefresh) override;
};

// PEG-N600C/N610C: display on a MediaQ later in the chain.
class EmRegsVzPegYellowStone : public EmSonyVzWithSlot<EmRegsVZNoScreen> {
public:
    explicit EmRegsVzPegYellowStone(EmRegsMB86189& host);
};

// PEG-T600: as the N600C, other wiring.
class EmRegsVzPegModena : public EmSonyVzWithSlot<EmRegsVZNoScreen> {
public:
    explicit EmRegsVzPegModena(EmRegsMB86189& host);
};
