/*
 * Constructs the m125 and m130; each only assigns its touch controller's four channel kinds, and
 * the m125 leaves two of them unassigned.
 */
#include "emulator/hardware/EmRegsVZPalmM125.h"

using Kind = EmSPISlaveADS784x::ChannelKind;

EmRegsVZPalmM125::EmRegsVZPalmM125() {
    SetTouchController(Kind::kUnassigned, Kind::kBattery, Kind::kAuxiliaryFull, Kind::kUnassigned);
}

EmRegsVZPalmM125::~EmRegsVZPalmM125() = default;

EmRegsVZPalmM130::EmRegsVZPalmM130() {
    SetTouchController(Kind::kTemperature0, Kind::kBatteryShort, Kind::kAuxiliaryFull,
                       Kind::kTemperature1);
}

EmRegsVZPalmM130::~EmRegsVZPalmM130() = default;
