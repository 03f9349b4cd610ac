// A small 68000 target for the GDB stub's tests: 1 MiB of RAM at 0 through the real banks, an
// optional ROM image in the ROM window at 0x10C00000, the real processor object and a board
// that answers what the run loop and the bank table ask.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/emulator/DragonballCpuRig.h"

class StubTarget {
public:
    static constexpr uint32_t kRamSize = kRigRamSize;
    static constexpr uint32_t kRomBase = kRigRomBase;
    static constexpr uint32_t kRomWindow = kRigRomWindow;

    // With a ROM image (a whole Palm OS ROM for the VZ), false when the ROM bank refuses it.
    bool LoadRom(const std::vector<uint8_t>& image);

    // Supervisor mode, interrupts masked, the stack below 0x8000, the PC at `pc`.
    void ResetRegisters(uint32_t pc);
    // Runs the processor for about `cycles` cycles, or until the debugger stops it.
    void Run(uint32_t cycles);

private:
    QuietCpuRig fRig;
};
