// The fake-PACE ROM for the paravirtual board, assembled at build time from
// tests/pace/rom/fake_pace.S (its layout is described at the top of that file), and the rig
// that runs a 68k program inside it. The constants below name the places in that image; the
// helpers build variants of it for the search tests (no, two or three copies of the entry
// code, changed callout words), which a single assembled image cannot show.
// The 68k program lives in RAM at kCodeAddress with its stack below kStackTop.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/Savestate.h"
#include "pace/NativeCore.h"
#include "pace/PaceHooks.h"
#include "rom/FakeOs.h"
#include "soc/SocPV.h"
#include "tests/common/SavestateBytes.h"
#include "vexo/CPU.h"
#include "vexo/CpuSavestate.h"

namespace fakepace {

inline constexpr uint32_t kPaceOffset = 0x1000;
inline constexpr uint32_t kStubOffset = 0x8000;
inline constexpr uint32_t kRomSize = FAKEOS_ROM_SIZE;
inline constexpr uint32_t kStateBlock = kPvRamBase + 0x1000;
inline constexpr uint32_t kCodeAddress = kPvRamBase + 0x2000;
inline constexpr uint32_t kStackTop = kPvRamBase + 0x8000;

inline constexpr uint32_t kEntryCode[26] = {
    0xE92D4FF1, 0xE59D0000, 0xE590A044, 0xE5904048, 0xE2805004, 0xE2806024, 0xE0DA70B2, 0xE28FB044,
    0xEA000001, 0xE3140CC0, 0x1A001747, 0xE1A08407, 0xE1888427, 0xE2080CF0, 0xE79B0520, 0xE0DA70B2,
    0xE08BF000, 0xE59D0000, 0xE24AA002, 0xE580A044, 0xE5804048, 0xE5808000, 0xE59D9018, 0xE3A00000,
    0xE8BD4FF2, 0xE12FFF1E,
};

// The callouts in the order the search resolves them, with their distances from the entry.
enum Callout { kSyscall, kDivu, kDivs, kIllegal, kLine1010, kLine1111, kTrap0, kTrap8, kUnimplemented };
inline constexpr uint32_t kDistance[9] = {0x5B6C, 0x2D88, 0x2D34, 0x5DE8, 0x5CF0, 0x5D2C, 0x5AE0, 0x5B1C, 0x5E08};

inline void Put32(std::vector<uint8_t>& image, uint32_t offset, uint32_t word) {
    std::memcpy(&image[offset], &word, 4);
}
inline void Put16(std::vector<uint8_t>& image, uint32_t offset, uint16_t half) {
    std::memcpy(&image[offset], &half, 2);
}
// A branch word of the given top byte at `from` whose offset field reaches `to`.
inline uint32_t Branch(uint32_t top, uint32_t from, uint32_t to) {
    return top << 24 | (((to - from - 8) >> 2) & 0xFFFFFF);
}
inline void PutEntryCode(std::vector<uint8_t>& image, uint32_t offset) {
    for (uint32_t i = 0; i < 26; ++i) Put32(image, offset + 4 * i, kEntryCode[i]);
}

// The stub address of callout i (Thumb stubs of the two BLX callouts with bit 0 set).
inline uint32_t StubOffset(unsigned i) {
    if (i == kTrap0) return kStubOffset + 16 * i + 1;
    if (i == kTrap8) return kStubOffset + 16 * i + 2 + 1;
    return kStubOffset + 16 * i;
}

// The assembled image (its size checked against the layout above).
inline std::vector<uint8_t> LoadRom() {
    std::vector<uint8_t> rom;
    if (std::FILE* file = std::fopen(FAKE_PACE_ROM, "rb")) {
        rom.resize(kRomSize + 1);
        rom.resize(std::fread(rom.data(), 1, rom.size(), file));
        std::fclose(file);
    }
    if (rom.size() != kRomSize) {
        std::fprintf(stderr, "fake-PACE ROM %s: %zu bytes, expected %u\n", FAKE_PACE_ROM, rom.size(), kRomSize);
        std::abort();
    }
    return rom;
}

// The processor's savestate chunks.
inline std::vector<uint8_t> CpuBytes(ArmCpu* cpu) {
    SavestateProbe probe;
    return SavestateBytes(
        probe, [&](SavestateProbe& p) { EXPECT_TRUE(cpuProbeSavestate(cpu, p)); },
        [&](Savestate& s) { EXPECT_TRUE(cpuSaveState(cpu, s)); });
}

// The SoC on the fake PACE ROM with a 68k program and its state block in RAM.
struct Rig {
    std::vector<uint8_t> rom = LoadRom();
    std::unique_ptr<SocPV> soc;

    Rig() { soc = std::make_unique<SocPV>(5, 8u << 20, rom.data(), uint32_t(rom.size())); }

    void Write(uint32_t address, const void* data, uint32_t length) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        for (uint32_t i = 0; i < length; ++i) {
            uint32_t byte = bytes[i];
            memBusAccess(soc->bus, address + i, 1, true, &byte);
        }
    }
    uint32_t Word(uint32_t address) {
        uint32_t value = 0;
        memBusAccess(soc->bus, address, 4, false, &value);
        return value;
    }
    void WriteWord(uint32_t address, uint32_t value) { memBusAccess(soc->bus, address, 4, true, &value); }
    // 68k words, big-endian in memory.
    void Code(const std::vector<uint16_t>& words, uint32_t at = kCodeAddress) {
        for (uint16_t word : words) {
            uint8_t bytes[2] = {uint8_t(word >> 8), uint8_t(word)};
            Write(at, bytes, 2);
            at += 2;
        }
    }
    // The state block: D0-D7, A0-A6 as given (A7 = kStackTop), PC, SR.
    void Block(uint32_t pc = kCodeAddress, uint16_t sr = 0, std::vector<uint32_t> regs = {}) {
        regs.resize(15, 0);
        WriteWord(kStateBlock, 0);
        for (uint32_t i = 0; i < 15; ++i) WriteWord(kStateBlock + 4 + 4 * i, regs[i]);
        WriteWord(kStateBlock + 64, kStackTop);
        WriteWord(kStateBlock + 68, pc);
        WriteWord(kStateBlock + 72, sr);
    }
    // Block word: 0 opcode, 1-8 D0-D7, 9-16 A0-A7, 17 PC, 18 SR.
    uint32_t Saved(unsigned word) { return Word(kStateBlock + 4 * word); }
    ArmCpu* Cpu() { return soc->cpu; }
    void Run(uint64_t cycles = 20000) { soc->Run(cycles, 100000000); }
};

}  // namespace fakepace
