// A real 68000 on a small board, for the tests and benchmarks that run guest code: 1 MiB of RAM
// at 0 through the real banks, the ROM window at 0x10C00000, supervisor mode with interrupts
// masked, the stack below 0x8000 and the PC at 0x1000. The pieces serve the rigs that bring
// their own board or session (the processor tests, the GDB stub's target, the benchmark);
// DragonballCpuRig puts them around a Dragonball unit board, with every exception vector
// pointing at its own NOP in RAM (vector v at 0x40000 + 0x100 v).
#pragma once

#include <initializer_list>
#include <memory>
#include <utility>

#include "emulator/Debugger.h"
#include "emulator/hardware/EmBankMapped.h"
#include "emulator/hardware/EmBankROM.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmBankSRAM.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmCPUSession.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"
#include "m68k/M68kState.h"

inline constexpr uint32_t kRigRamSize = 0x100000;
inline constexpr uint32_t kRigRomBase = 0x10C00000;
inline constexpr uint32_t kRigRomWindow = 0x400000;
inline constexpr int32_t kRigDevice = 18;  // the m505: a VZ

// The debugger and access globals of a freshly started device.
inline void ResetDeviceGlobals() {
    gDebugger.ResetForSession();
    gStorageWriteProtect = true;
    gFullAccessDepth = 0;
}

// What a device leaves behind at its end: no bank, register block, RAM or debugger state.
inline void DisposeDeviceBanks() {
    EmBankRegs::Dispose();
    EmBankSRAM::Dispose();
    EmBankROM::Dispose();
    EmBankMapped::Clear();
    ClearBankTable();
    gDebugger.ResetForSession();
    gRAM = {};
}

// Supervisor mode, interrupts masked, the flags clear, the stacks below 0x8000 (supervisor) and
// 0x6000 (user), the PC at `pc`.
inline void ResetRigRegisters(uint32_t pc) {
    regs = {};
    flagC = flagZ = flagN = flagV = flagX = 0;
    regs.s = 1;
    regs.intmask = 7;
    regs.reg[15] = 0x8000;
    regs.usp = 0x6000;
    regs.pc = pc;
}

constexpr uint32_t VectorHandler(uint32_t vector) { return 0x40000 + 0x100 * vector; }

// Points the first `count` exception vectors at their handlers, each a NOP.
inline void InstallNopVectors(uint32_t count) {
    for (uint32_t v = 0; v < count; ++v) {
        EmMemWriteLong(4 * v, VectorHandler(v));
        EmMemWriteWord(VectorHandler(v), 0x4E71);
    }
}

// Guest code at the current PC.
inline void ProgramAtPc(std::initializer_list<uint16_t> words) {
    uint32_t a = regs.pc;
    for (uint16_t w : words) {
        EmMemWriteWord(a, w);
        a += 2;
    }
}

// The memory answers the bank table needs from a board.
template <class Board>
class CpuBoard : public Board {
public:
    bool RamBanksEnabled() override { return true; }
    uint32_t DynamicRamSize() override { return kRigRamSize; }
    uint32_t RomWindowSize() override { return kRigRomWindow; }
    uint32_t RomBaseAddress() override { return kRigRomBase; }
    bool RomChipSelectEnabled() override { return true; }
};

// A board with nothing on it but memory: no interrupt, a running clock, no event to wait for.
class QuietBoard : public CpuBoard<EmHALHandler> {
public:
    int32_t PendingInterruptLevel() override { return -1; }
    int32_t InterruptVectorBase() override { return 0x18; }
    bool SystemClockStopped() override { return false; }
    uint32_t CyclesUntilNextEvent(uint64_t) override { return 0; }
    void TickHardware(bool) override {}
};

// A session with nothing to reset and no PC hook.
class NoSession : public EmCPUSession {
public:
    void Reset(ResetType) override {}
    void ScheduleReset(ResetType) override {}
    void RunPcHooks(uint32_t) override {}
};

// The rig's RAM through the real banks, with a fresh device's globals, around the register block
// given (if any); at its end every bank goes. The board's handler must exist first (the bank
// table asks it about RAM), and the processor must go before the banks do.
class RigMemory {
public:
    explicit RigMemory(std::unique_ptr<EmRegs> block = nullptr, int32_t deviceId = kRigDevice)
        : fRam(new uint8_t[kRigRamSize]()) {
        ResetDeviceGlobals();
        ClearBankTable();
        if (block) EmBankRegs::AddBlock(std::move(block));
        EmBankSRAM::Initialize(fRam.get(), kRigRamSize, 0, deviceId);
        RebuildBankTable();
    }
    ~RigMemory() { DisposeDeviceBanks(); }
    RigMemory(const RigMemory&) = delete;
    RigMemory& operator=(const RigMemory&) = delete;

private:
    std::unique_ptr<uint8_t[]> fRam;
};

// The 68000 on the rig's RAM under a board with nothing else on it.
class QuietCpuRig {
public:
    explicit QuietCpuRig(uint32_t pc = 0x1000) { ResetRigRegisters(pc); }

    // Declared in the order they are built: the board before the banks, the processor last.
    QuietBoard board;
    RigMemory memory;
    NoSession session;
    EmCPU68K cpu{&session};
};

// A Dragonball unit board under the real 68000 and register bank, the board being the register
// block at 0xFFFFF000.
template <class Board>
class DragonballCpuRig {
public:
    DragonballCpuRig() : fMemory(TakeBoard()), cpu(std::make_unique<EmCPU68K>(&fSession)) {
        ResetRigRegisters(0x1000);
        InstallNopVectors(0x60);
    }

    DragonballCpuRig(const DragonballCpuRig&) = delete;
    DragonballCpuRig& operator=(const DragonballCpuRig&) = delete;

    static constexpr uint32_t VectorHandler(uint32_t vector) { return ::VectorHandler(vector); }
    void Program(std::initializer_list<uint16_t> words) { ProgramAtPc(words); }

    // Declared in the order they are built: the board before the banks, the processor last.
    CpuBoard<Board>* board = nullptr;

private:
    std::unique_ptr<EmRegs> TakeBoard() {
        auto owned = std::make_unique<CpuBoard<Board>>();
        board = owned.get();
        return owned;
    }

    NoSession fSession;
    RigMemory fMemory;

public:
    std::unique_ptr<EmCPU68K> cpu;
};
