// A small fake device for the bank tests: a recording processor, a hardware-abstraction root
// that answers the bank-table questions, register blocks over word and byte stores, and RAM
// allocated at exactly its size so that the sanitizers see any access past it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmRegs.h"

// Records the exceptions the banks raise instead of entering them.
class RecordingCPU : public EmCPU68K {
public:
    RecordingCPU() : EmCPU68K(nullptr) {}
    void EnterException(int32_t vector) override { fVectors.push_back(vector); }
    std::vector<int32_t> fVectors;
};

// Answers what the bank-table rebuild asks.
class FakeRoot : public EmHALHandler {
public:
    bool RamBanksEnabled() override { return fRamBanksEnabled; }
    uint32_t DynamicRamSize() override { return fDynamicRamSize; }
    uint32_t RomWindowSize() override { return fRomWindowSize; }
    uint32_t RomBaseAddress() override { return fRomBaseAddress; }
    bool RomChipSelectEnabled() override { return fRomChipSelectEnabled; }

    bool fRamBanksEnabled = true;
    uint32_t fDynamicRamSize = 0;
    uint32_t fRomWindowSize = 0x400000;
    uint32_t fRomBaseAddress = 0x10C00000;
    bool fRomChipSelectEnabled = true;
};

// A block over a store of host-order 16-bit words (as the Dragonball processor blocks), with
// four-byte registers at the offsets given and the default handlers everywhere else.
class FakeWordBlock : public EmRegs {
public:
    FakeWordBlock(emuptr start, uint32_t size, std::vector<uint32_t> registerOffsets = {},
                  bool allowsOdd = false)
        : fStart(start), fStore(size), fRegisters(std::move(registerOffsets)), fAllowsOdd(allowsOdd) {}

    void BuildHandlerTable() override {
        ++fBuilds;
        InstallDefaultHandlers();
        for (uint32_t offset : fRegisters)
            InstallHandlers(fStart + offset, &EmRegs::ReadRegisterWords, &EmRegs::WriteRegisterWords, 4);
    }
    uint8_t* HostAddress(emuptr address) override { return fStore.data() + (address - fStart); }
    emuptr StartAddress() override { return fStart; }
    uint32_t GetAddressRange() override {
        ++fRangeQueries;
        return uint32_t(fStore.size());
    }
    bool AllowsOddAddress(emuptr, uint32_t) override { return fAllowsOdd; }

    emuptr fStart;
    std::vector<uint8_t> fStore;
    std::vector<uint32_t> fRegisters;
    bool fAllowsOdd;
    int fBuilds = 0;
    int fRangeQueries = 0;
};

// A device with RAM, a processor register block at 0xFFFFF000 and a ROM window; no ROM image
// unless a test loads one.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Lays the RAM out and rebuilds the table; the tests call it again after changing the root.
    void Build(uint32_t ramSize = 0x800000, emuptr ramStart = 0, int deviceId = 18);
    void Rebuild() { RebuildBankTable(); }
    std::vector<int32_t> TakeVectors();

    std::unique_ptr<RecordingCPU> fCPU;
    std::unique_ptr<FakeRoot> fRoot;
    std::unique_ptr<uint8_t[]> fRAM;
    FakeWordBlock* fProcessorBlock = nullptr;
};
