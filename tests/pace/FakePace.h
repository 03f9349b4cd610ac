// A ROM with a fake PACE for the paravirtual board, built word by word:
// - at 0 the boot code sets SP to RAM + 1 MiB, R0 to the state block (RAM + 0x1000), calls
//   PACE's entry and, when PACE returns, sets R3 = 0xEE and loops;
// - PACE's 104-byte entry code at kPaceOffset, the nine callout branches at their distances
//   (syscall B, divu BL, trap 0 BLX with H = 0, trap 8 BLX with H = 1, the rest B);
// - the callout stubs from kStubOffset, 16 bytes each: stub i sets R3 = i + 1 and loops (ARM,
//   or Thumb for the two BLX targets); the syscall stub instead stores R1 (the trap word) into
//   the block's D0 and returns through LR, so the 68k program carries on after its trap.
// The 68k program lives in RAM at kCodeAddress with its stack below kStackTop.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "pace/NativeCore.h"
#include "pace/PaceHooks.h"
#include "soc/SocPV.h"
#include "vexo/CPU.h"

namespace fakepace {

inline constexpr uint32_t kPaceOffset = 0x1000;
inline constexpr uint32_t kStubOffset = 0x8000;
inline constexpr uint32_t kRomSize = 0x9000;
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

inline std::vector<uint8_t> BuildRom() {
    std::vector<uint8_t> rom(kRomSize, 0);
    const uint32_t boot[] = {0xE3A0D202, 0xE28DD601, 0xE3A00202, 0xE2800A01,
                             Branch(0xEB, 0x10, kPaceOffset), 0xE3A030EE, 0xEAFFFFFE};
    for (uint32_t i = 0; i < std::size(boot); ++i) Put32(rom, 4 * i, boot[i]);
    PutEntryCode(rom, kPaceOffset);
    for (unsigned i = 0; i < 9; ++i) {
        uint32_t at = kPaceOffset + kDistance[i];
        uint32_t stub = kStubOffset + 16 * i;
        uint32_t top = i == kDivu ? 0xEB : i == kTrap0 ? 0xFA : i == kTrap8 ? 0xFB : 0xEA;
        Put32(rom, at, Branch(top, at, stub));
        if (i == kTrap0 || i == kTrap8) {
            uint32_t thumb = i == kTrap8 ? stub + 2 : stub;
            Put16(rom, thumb, uint16_t(0x2300 | (i + 1)));  // MOVS R3, #i+1
            Put16(rom, thumb + 2, 0xE7FE);                  // B .
        } else if (i == kSyscall) {
            Put32(rom, stub, 0xE3A03000 | (i + 1));  // MOV R3, #1
            Put32(rom, stub + 4, 0xE5801004);         // STR R1, [R0, #4]
            Put32(rom, stub + 8, 0xE12FFF1E);         // BX LR
        } else {
            Put32(rom, stub, 0xE3A03000 | (i + 1));
            Put32(rom, stub + 4, 0xEAFFFFFE);
        }
    }
    return rom;
}

// The SoC on the fake PACE ROM with a 68k program and its state block in RAM.
struct Rig {
    std::vector<uint8_t> rom = BuildRom();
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
