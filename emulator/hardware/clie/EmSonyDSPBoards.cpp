/*
 * Joins the DSP to the processor blocks of the DSP-slot boards. Each board keeps a reference to
 * the DSP and to its model's wiring table, and owns a touch controller that it also places in the
 * block's touch pointer. Each board registers one handler on the DSP's interrupt-line event, and
 * the link removes that handler on destruction. A port D read combines the key bits with the DSP
 * line on bit 3, and other ports read the fixed levels from the wiring lists. The VZ board
 * recomputes port D on every line change, while the SZ boards latch an edge only when the line
 * rises.
 */
#include "emulator/hardware/clie/EmSonyDSPBoards.h"

namespace {

using sony::Wiring;
using Kind = EmSPISlaveADS784x::ChannelKind;

// Fields in order: the row pins, the key bit at row 2 column 2, the touch select pin, then the
// fixed input and external levels. A port that no list names reads 0.
constexpr Wiring kPegN700C = {{{{'C', 0}, {'C', 1}, {'C', 2}}}, 2048, {'M', 5},
                              {{{'E', 0x08}, {'J', 0x21}, {'K', 0x02}}}, {{{'E', 0x08}, {'K', 0x02}}}};
constexpr Wiring kNaples = {{{{'C', 0}, {'C', 1}, {'C', 2}}}, 2048, {'G', 5},
                            {{{'G', 0x02}, {'J', 0xFF}, {'P', 0x8A}}}, {}};
constexpr Wiring kRedwood = {{{{'C', 0}, {'C', 1}, {'C', 2}}}, 2048, {'P', 6},
                             {{{'C', 0xFF}, {'G', 0x02}, {'J', 0xFF}, {'P', 0x8A}}}, {}};

}  // namespace

// Channel kinds of the touch controller: the battery on the second channel and a zero auxiliary on
// the third.
EmSonyDSPLink::EmSonyDSPLink(EmRegsSonyDSP& dsp, const sony::Wiring& wiring)
    : fDSP(dsp),
      fWiring(wiring),
      fADC(std::make_unique<EmSPISlaveADS784x>(Kind::kUnassigned, Kind::kBattery, Kind::kAuxiliaryZero,
                                               Kind::kUnassigned)) {}

// Removes the handler that Subscribe registered, whose lambda captures the board, so the DSP no
// longer calls into it.
EmSonyDSPLink::~EmSonyDSPLink() { fDSP.InterruptLineEvent().RemoveHandler(fLineHandle); }

void EmSonyDSPLink::Subscribe(EmEvent<bool>::Callback handler) {
    fLineHandle = fDSP.InterruptLineEvent().AddHandler(std::move(handler));
}

// PEG-N700C

EmRegsVzPegN700C::EmRegsVzPegN700C(EmRegsSonyDSP& dsp) : EmSonyDSPLink(dsp, kPegN700C) {
    fTouchController = fADC.get();
    // A change of the line in either direction recomputes the port D interrupts.
    Subscribe([this](bool) { RecomputePortDInterrupts(); });
}

// Runs before the link base destroys fADC, so the block never holds a pointer to a destroyed
// controller.
EmRegsVzPegN700C::~EmRegsVzPegN700C() { fTouchController = nullptr; }

uint8_t EmRegsVzPegN700C::ReadPortInput(char port) {
    // Port D reads the same value as input and as external pins.
    if (port == 'D') return ReadPortExternal('D');
    uint8_t value = 0;
    sony::FixedLevel(fWiring.inputs, port, value);
    return value;
}

uint8_t EmRegsVzPegN700C::ReadPortExternal(char port) {
    // Example: key bits 0x02 with the DSP line high give 0x02 | 0x08 | 0x90 = 0x9A.
    if (port == 'D') return uint8_t(GetKeyBits() | LineBit() | sony::kPortDHigh);
    uint8_t value = 0;
    sony::FixedLevel(fWiring.external, port, value);
    return value;
}

void EmRegsVzPegN700C::DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                                         std::vector<bool>& rowsDriven) {
    sony::DescribeKeyMatrix(*this, fWiring, rows, columns, keyMap, rowsDriven);
}

EmSPISlave* EmRegsVzPegN700C::GetSPI2Slave() {
    // The controller answers on SPI 2 only while its select pin reads low.
    return sony::PinLow(*this, fWiring.touchSelect) ? fADC.get() : nullptr;
}

// YSX1230 and NR70

EmRegsSzNaples::EmRegsSzNaples(EmRegsSonyDSP& dsp) : EmRegsSzNaples(dsp, kNaples) {}

EmRegsSzNaples::EmRegsSzNaples(EmRegsSonyDSP& dsp, const sony::Wiring& wiring) : EmSonyDSPLink(dsp, wiring) {
    fTouchController = fADC.get();
    Subscribe([this](bool line) {
        // A falling line changes nothing here; a rising one latches bit 3 and then re-evaluates
        // port D.
        if (!line) return;
        LatchPortEdges('D', 0x08);
        RecomputePortInterrupts('D');
    });
}

EmRegsSzNaples::~EmRegsSzNaples() { fTouchController = nullptr; }

uint8_t EmRegsSzNaples::ReadPortInput(char port) {
    // Unlike the N700C, kPortDHigh is not added here.
    if (port == 'D') return uint8_t(GetKeyBits() | LineBit());
    uint8_t value = 0;
    sony::FixedLevel(fWiring.inputs, port, value);
    return value;
}

void EmRegsSzNaples::DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                                       std::vector<bool>& rowsDriven) {
    sony::DescribeKeyMatrix(*this, fWiring, rows, columns, keyMap, rowsDriven);
}

EmSPISlave* EmRegsSzNaples::GetSPISlave() {
    return sony::PinLow(*this, fWiring.touchSelect) ? fADC.get() : nullptr;
}

// Behaves like the YSX1230; only the wiring table differs.
EmRegsSzRedwood::EmRegsSzRedwood(EmRegsSonyDSP& dsp) : EmRegsSzNaples(dsp, kRedwood) {}
