// A unit board under the real 68000 and register bank: RAM at 0, every exception vector pointing
// at its own NOP in RAM (vector v at 0x40000 + 0x100 v), supervisor mode with interrupts masked
// and the PC at 0x1000, where Program puts the guest code.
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
#include "emulator/hardware/EmMemory.h"
#include "m68k/M68kState.h"

// The memory answers the bank table needs from a board.
template <class Board>
class CpuBoard : public Board {
public:
    static constexpr uint32_t kRamSize = 0x100000;
    bool RamBanksEnabled() override { return true; }
    uint32_t DynamicRamSize() override { return kRamSize; }
    uint32_t RomWindowSize() override { return 0x200000; }
    uint32_t RomBaseAddress() override { return 0x10C00000; }
    bool RomChipSelectEnabled() override { return true; }
};

template <class Board>
class DragonballCpuRig {
public:
    static constexpr uint32_t kRamSize = CpuBoard<Board>::kRamSize;

    DragonballCpuRig() : fRam(new uint8_t[kRamSize]()) {
        gDebugger.ResetForSession();
        gStorageWriteProtect = true;
        gFullAccessDepth = 0;
        ClearBankTable();
        auto owned = std::make_unique<CpuBoard<Board>>();
        board = owned.get();
        EmBankRegs::AddBlock(std::move(owned));
        EmBankSRAM::Initialize(fRam.get(), kRamSize, 0, 18);
        RebuildBankTable();
        cpu = std::make_unique<EmCPU68K>(&fSession);
        regs = {};
        flagC = flagZ = flagN = flagV = flagX = 0;
        regs.s = 1;
        regs.intmask = 7;
        regs.reg[15] = 0x8000;
        regs.pc = 0x1000;
        for (uint32_t v = 0; v < 0x60; ++v) {
            EmMemWriteLong(4 * v, VectorHandler(v));
            EmMemWriteWord(VectorHandler(v), 0x4E71);
        }
    }

    ~DragonballCpuRig() {
        cpu.reset();
        EmBankRegs::Dispose();
        EmBankSRAM::Dispose();
        EmBankROM::Dispose();
        EmBankMapped::Clear();
        ClearBankTable();
        gDebugger.ResetForSession();
        gRAM = {};
    }

    DragonballCpuRig(const DragonballCpuRig&) = delete;
    DragonballCpuRig& operator=(const DragonballCpuRig&) = delete;

    static constexpr uint32_t VectorHandler(uint32_t vector) { return 0x40000 + 0x100 * vector; }

    void Program(std::initializer_list<uint16_t> words) {
        uint32_t a = regs.pc;
        for (uint16_t w : words) {
            EmMemWriteWord(a, w);
            a += 2;
        }
    }

    CpuBoard<Board>* board = nullptr;
    std::unique_ptr<EmCPU68K> cpu;

private:
    class NoSession : public EmCPUSession {
    public:
        void Reset(ResetType) override {}
        void ScheduleReset(ResetType) override {}
        void RunPcHooks(uint32_t) override {}
    };

    std::unique_ptr<uint8_t[]> fRam;
    NoSession fSession;
};
