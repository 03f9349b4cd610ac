// A small 68000 target for the GDB stub's tests: 1 MiB of RAM at 0 through the real banks, an
// optional ROM image in the ROM window at 0x10C00000, the real processor object and a board
// that answers what the run loop and the bank table ask.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmCPUSession.h"
#include "emulator/hardware/EmHAL.h"

class StubTarget {
public:
    static constexpr uint32_t kRamSize = 0x100000;
    static constexpr uint32_t kRomBase = 0x10C00000;
    static constexpr uint32_t kRomWindow = 0x400000;

    // With a ROM image (a whole Palm OS ROM for the VZ), false when the ROM bank refuses it.
    StubTarget();
    ~StubTarget();
    bool LoadRom(const std::vector<uint8_t>& image);

    // Supervisor mode, interrupts masked, the stack below 0x8000, the PC at `pc`.
    void ResetRegisters(uint32_t pc);
    // Runs the processor for about `cycles` cycles, or until the debugger stops it.
    void Run(uint32_t cycles);

private:
    class Board : public EmHALHandler {
    public:
        bool RamBanksEnabled() override { return true; }
        uint32_t DynamicRamSize() override { return kRamSize; }
        uint32_t RomWindowSize() override { return kRomWindow; }
        uint32_t RomBaseAddress() override { return kRomBase; }
        bool RomChipSelectEnabled() override { return true; }
        int32_t PendingInterruptLevel() override { return -1; }
        int32_t InterruptVectorBase() override { return 0x18; }
        bool SystemClockStopped() override { return false; }
        uint32_t CyclesUntilNextEvent(uint64_t) override { return 0; }
        void TickHardware(bool) override {}
    };
    class Session : public EmCPUSession {
    public:
        void Reset(ResetType) override {}
        void ScheduleReset(ResetType) override {}
        void RunPcHooks(uint32_t) override {}
    };

    Session fSession;
    std::unique_ptr<Board> fBoard;
    std::unique_ptr<uint8_t[]> fRAM;
    std::unique_ptr<EmCPU68K> fCPU;
};
