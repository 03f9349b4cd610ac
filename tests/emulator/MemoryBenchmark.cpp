// Cost of the accessors on their hot paths: what every 68000 fetch and operand access pays.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "emulator/Debugger.h"
#include "emulator/EmDevice.h"
#include "emulator/hardware/EmBankROM.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmBankSRAM.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"

namespace {

// Reports a 1 MiB dynamic RAM and a 4 MiB ROM window at 0x10C00000 with its chip select on.
class BenchRoot : public EmHALHandler {
public:
    uint32_t DynamicRamSize() override { return 0x100000; }
    uint32_t RomWindowSize() override { return 0x400000; }
    uint32_t RomBaseAddress() override { return 0x10C00000; }
    bool RomChipSelectEnabled() override { return true; }
};

// Register block over 0xFFFFF000 to 0xFFFFFFFF. Its default handlers are installed first, then
// word handlers across the whole 0x1000 span. Host addresses index fStore by the offset, so
// 0xFFFFF010 maps to fStore[0x10].
class BenchBlock : public EmRegs {
public:
    void BuildHandlerTable() override {
        InstallDefaultHandlers();
        InstallHandlers(0xFFFFF000, &EmRegs::ReadRegisterWords, &EmRegs::WriteRegisterWords, 0x1000);
    }
    uint8_t* HostAddress(emuptr address) override { return fStore.data() + (address - 0xFFFFF000); }
    emuptr StartAddress() override { return 0xFFFFF000; }
    uint32_t GetAddressRange() override { return 0x1000; }
    std::vector<uint8_t> fStore = std::vector<uint8_t>(0x1000);
};

// A device with 8 MiB of RAM (1 MiB dynamic), a 64 KiB ROM and a register block.
struct BenchDevice {
    BenchDevice() {
        std::vector<uint8_t> rom(0x10000);
        // Only the first 16 bytes of the 64 KiB ROM are set, and the rest stays zero.
        const uint8_t header[16] = {0, 0, 0x30, 0, 0x10, 0xC0, 0, 0, 0xFE, 0xED, 0xBE, 0xEF, 0, 3, 0, 0x40};
        std::copy(std::begin(header), std::end(header), rom.begin());
        // The parentheses value-initialize the 8 MiB, so RAM reads start at zero.
        ram.reset(new uint8_t[0x800000]());
        // Banks are added between clearing and rebuilding the bank table. The table is rebuilt
        // only after all three exist.
        ClearBankTable();
        EmBankRegs::AddBlock(std::make_unique<BenchBlock>());
        EmBankSRAM::Initialize(ram.get(), 0x800000, 0, 18);
        EmBankROM::Initialize(rom.data(), uint32_t(rom.size()), EmDevice(18));
        RebuildBankTable();
        // Cleared before the StorageRAM write benchmarks run at 0x400000.
        gStorageWriteProtect = false;
    }
    ~BenchDevice() {
        EmBankRegs::Dispose();
        EmBankSRAM::Dispose();
        EmBankROM::Dispose();
    }
    BenchRoot root;
    std::unique_ptr<uint8_t[]> ram;
};

// Built on the first call and shared by every benchmark. Its destructor runs at program exit.
BenchDevice& Device() {
    static BenchDevice device;
    return device;
}

// The mask wraps the offset, so kSpan must be a power of two. For example, with kSpan 0x1000,
// offset 0xFFE + 2 wraps to 0. Summing the reads keeps them from being optimized away.
template <emuptr kBase, uint32_t kSpan>
void ReadWord(benchmark::State& state) {
    Device();
    emuptr offset = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += EmMemReadWord(kBase + offset);
        offset = (offset + 2) & (kSpan - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

template <emuptr kBase, uint32_t kSpan>
void ReadLong(benchmark::State& state) {
    Device();
    emuptr offset = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        sum += EmMemReadLong(kBase + offset);
        offset = (offset + 4) & (kSpan - 1);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}

template <emuptr kBase, uint32_t kSpan>
void WriteWord(benchmark::State& state) {
    Device();
    emuptr offset = 0;
    for (auto _ : state) {
        // The offset itself is the value written, so each iteration writes different data.
        EmMemWriteWord(kBase + offset, offset);
        offset = (offset + 2) & (kSpan - 1);
    }
    state.SetItemsProcessed(state.iterations());
}

// The single watchpoint at 0x10C0FFFF lies outside the 32 KiB scanned (0x10C00000 to 0x10C07FFE).
// The run therefore measures the cost of checking for a watchpoint, never a hit. Clearing
// afterwards keeps the debugger state out of later benchmarks.
void ReadWordWatched(benchmark::State& state) {
    Device();
    gDebugger.fActive = true;
    gDebugger.fReadWatch.Insert(0x10C0FFFF);
    ReadWord<0x10C00000, 0x8000>(state);
    gDebugger.Clear();
}

BENCHMARK(ReadWord<0x10C00000, 0x10000>)->Name("ReadWord/ROM");
BENCHMARK(ReadWord<0x00001000, 0x10000>)->Name("ReadWord/DynamicRAM");
BENCHMARK(ReadWord<0x00400000, 0x10000>)->Name("ReadWord/StorageRAM");
BENCHMARK(ReadWord<0xFFFFF000, 0x1000>)->Name("ReadWord/Registers");
BENCHMARK(ReadLong<0x10C00000, 0x10000>)->Name("ReadLong/ROM");
BENCHMARK(ReadLong<0x00001000, 0x10000>)->Name("ReadLong/DynamicRAM");
BENCHMARK(WriteWord<0x00001000, 0x10000>)->Name("WriteWord/DynamicRAM");
BENCHMARK(WriteWord<0x00400000, 0x10000>)->Name("WriteWord/StorageRAM");
BENCHMARK(ReadWordWatched)->Name("ReadWord/ROMWithWatchpoints");

}  // namespace

BENCHMARK_MAIN();
