// A test board whose session side is scripted: the clock rate the session derives from the
// reset clock (half the system clock), a host clock the test sets and a count of the bank-table
// rebuilds the block asks for.
#pragma once

#include "DragonballTestBoard.h"

template <class Block>
class DragonballUnitBoard : public DragonballTestBoard<Block> {
public:
    DragonballUnitBoard() { this->Initialize(); }

    // Sets the cycle total the way the run loop's stopped path and cycle consumer see it.
    void RunTo(uint64_t cycles) {
        this->CyclesUntilNextEvent(cycles);
        EmRegsDragonball::OnCycles(this, cycles, false);
    }

    uint32_t fClockRate = 8290304 / 2;
    uint64_t fCycleTotal = 0;  // the session's, as Initialize and a restore read it
    int64_t fHostTime = 0;
    int fBankRebuilds = 0;

protected:
    uint32_t SessionClockRate() override { return fClockRate; }
    uint64_t SessionCycleTotal() override { return fCycleTotal; }
    int64_t SessionHostTime() override { return fHostTime; }
    void SessionRequestBankRebuild() override { ++fBankRebuilds; }
};

using EZUnitBoard = DragonballUnitBoard<EmRegsEZ>;
using VZUnitBoard = DragonballUnitBoard<EmRegsVZ>;
