// A Dragonball board whose display belongs to an external LCD controller created after it (the
// m505 family's SED1376 or MediaQ, the Palm IIIc's SED1375): the controller answers the display
// questions first in the chain and the board passes them on; the frame buffer is the
// controller's, so the board marks nothing in it.
#pragma once

#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/ScreenFrame.h"

template <class Board>
class ExternalDisplayBoard : public Board {
public:
    bool LcdEnabled() override { return this->Next().LcdEnabled(); }
    bool BacklightEnabled() override { return this->Next().BacklightEnabled(); }
    bool HasExternalLcd() override { return this->Next().HasExternalLcd(); }
    bool FillScreenFrame(ScreenFrame& frame, bool fullRefresh) override {
        return this->Next().FillScreenFrame(frame, fullRefresh);
    }
    uint16_t LcdGrayLevels() override { return this->Next().LcdGrayLevels(); }
    void MarkScreen() override {}
    void UnmarkScreen() override {}
    void MarkScreenDirty() override {}
};
