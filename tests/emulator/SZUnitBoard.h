// An SZ block on the unit-test board (scripted session side, a two-row key matrix) with an analog
// sample the test sets.
#pragma once

#include "DragonballUnitBoard.h"
#include "emulator/hardware/EmRegsSZ.h"

template <class Block = EmRegsSZ>
class SZUnitBoardOf : public DragonballUnitBoard<Block> {
public:
    uint16_t ReadAnalogSample() override { return fSample; }
    uint16_t fSample = 0x0ABC;
};

using SZUnitBoard = SZUnitBoardOf<>;

// Addresses of the SZ's module group.
constexpr emuptr kModules = EmRegsSZ::kBlockStart;
