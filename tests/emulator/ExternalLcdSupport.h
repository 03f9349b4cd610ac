// A device for the external LCD controllers' tests: the bank tests' fake device with the memory
// block of a real device id laid out, and a frame-buffer block plus one controller on the
// register bank, reachable through the checked memory accessors as the guest reaches them.
#pragma once

#include <cstring>
#include <memory>
#include <string>

#include "MemoryTestSupport.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmRegsFrameBuffer.h"
#include "emulator/hardware/MemoryRegion.h"
#include "emulator/hardware/ScreenFrame.h"

class ExternalLcdTest : public MemoryTest {
protected:
    // Lays out the memory of `deviceIdString`, then adds the controller that `make` builds over
    // a frame buffer at `videoBase`; the controller is hard-reset.
    template <class Controller, class Make>
    Controller& Attach(const char* deviceIdString, emuptr videoBase, Make&& make) {
        Build(0x100000, 0, 18);
        MemoryBlock::Layout(MemoryRegionMap(deviceIdString));
        auto frameBuffer = std::make_unique<EmRegsFrameBuffer>(videoBase);
        fFrameBuffer = frameBuffer.get();
        std::unique_ptr<Controller> controller = make(*frameBuffer);
        Controller& result = *controller;
        EmBankRegs::AddBlock(std::move(controller));
        EmBankRegs::AddBlock(std::move(frameBuffer));
        fFrameBuffer->Initialize();
        result.Initialize();
        EmBankRegs::InstallPages();
        RebuildBankTable();
        result.Reset(true);
        gSystemState.screenDirtyMode = kScreenDirtyNone;
        return result;
    }

    // A frame buffer for the largest screen, poisoned so that untouched pixels show.
    static ScreenFrame NewFrame() {
        ScreenFrame frame;
        frame.buffer.assign(320 * 480 * 4, 0xEE);
        frame.hasChanges = true;
        return frame;
    }

    static uint32_t Pixel(const ScreenFrame& frame, uint32_t row, uint32_t column) {
        uint32_t pixel;
        std::memcpy(&pixel, frame.buffer.data() + (size_t(row) * frame.lineWidth + column) * 4, 4);
        return pixel;
    }

    EmRegsFrameBuffer* fFrameBuffer = nullptr;
};
