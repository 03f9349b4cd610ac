/*
 * Board glue for the Acer S11 on top of the VZ registers. It feeds the MB86189 host's card-detect
 * answer and interrupt line into port D and scans three key rows from port J. It passes card
 * insertions and removals to the next handler before telling the host about the card-detect
 * change.
 */
#include "emulator/hardware/acer/EmRegsVZAcerS1x.h"

#include "emulator/ExternalStorage.h"

namespace {

using Kind = EmSPISlaveADS784x::ChannelKind;
constexpr uint16_t kPJDIR = 0x438, kPJDATA = 0x439;

}  // namespace

EmRegsVZAcerS1x::EmRegsVZAcerS1x(EmRegsMB86189& host)
    : fHost(&host),
      fADC(std::make_unique<EmSPISlaveADS784x>(Kind::kTemperature0, Kind::kBatteryShort, Kind::kAuxiliaryFull,
                                               Kind::kTemperature1)) {
    fTouchController = fADC.get();
    // The host's GPIO reads true while an image is mounted in its slot. The destructor puts back a
    // handler that always reads false and drops the line handler.
    fHost->SetGpioReadHandler([] { return gExternalStorage.MountedImage(EmRegsMB86189::kSlot) != nullptr; });
    // The pin's level before a change is the line's new level.
    fLineHandle = fHost->InterruptLineEvent().AddHandler([this](bool line) { RecomputeIrq3(line); });
}

EmRegsVZAcerS1x::~EmRegsVZAcerS1x() {
    fHost->InterruptLineEvent().RemoveHandler(fLineHandle);
    fHost->SetGpioReadHandler([] { return false; });
    fTouchController = nullptr;
}

uint8_t EmRegsVZAcerS1x::ReadPortExternal(char port) {
    if (port != 'D') return 0;
    const uint8_t keys = uint8_t(GetKeyBits() & 0x3F);
    // Bits 0-5 carry the key bits and bit 7 always reads 1. Bit 6 is set while the host's
    // interrupt line is low.
    return uint8_t(keys | 0x80 | (fHost->InterruptLine() ? 0 : kHostLinePin));
}

void EmRegsVZAcerS1x::DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                                        std::vector<bool>& rowsDriven) {
    rows = 3;
    columns = 4;
    keyMap = {0x0008, 0x0010, 0x0020, 0x0040, 0x0002, 0x0004, 0, 0, 0x0001, 0, 0, 0};
    rowsDriven.assign(3, false);
    for (int row = 0; row < 3; ++row)
        rowsDriven[size_t(row)] = (Reg8(kPJDIR) >> row & 1) && !(Reg8(kPJDATA) >> row & 1);
}

void EmRegsVZAcerS1x::CardInserted(int slot, CardImage& image) {
    Next().CardInserted(slot, image);
    if (slot == EmRegsMB86189::kSlot) fHost->NotifyCardDetect();
}

void EmRegsVZAcerS1x::CardRemoved(int slot) {
    Next().CardRemoved(slot);
    if (slot == EmRegsMB86189::kSlot) fHost->NotifyCardDetect();
}
