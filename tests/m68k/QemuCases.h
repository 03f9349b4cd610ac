// The generated differential programs (qemu/GenerateCases.cpp): their files, and a run of one on
// the flat test device with the two Linux system calls they make (write and exit) served by a
// TRAP #0 hook. Each case leaves a 72-byte result slot in the output; the scratch memory follows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FlatDevice.h"

#ifndef QUARVEL_QEMU_CASES
#error "QUARVEL_QEMU_CASES must name the directory of the generated programs"
#endif

struct QemuCaseProgram {
    std::vector<uint8_t> elf;
    std::vector<uint8_t> image;  // loaded at kLoadAddress
    std::vector<std::string> names;
    std::string elfPath;

    static constexpr uint32_t kLoadAddress = 0x1000;
    static constexpr size_t kSlot = 72;  // D0-D7, A0-A7, then C, V, Z, N, X a byte each

    // The program of `cpu` ("68000" or "68020"); false when a file is missing.
    bool Load(const std::string& cpu) { return LoadFiles(std::string(QUARVEL_QEMU_CASES) + "/qemu_cases_" + cpu); }
    // The program in base.elf, base.bin and base.txt.
    bool LoadFiles(const std::string& base) {
        elfPath = base + ".elf";
        elf = ReadFile(elfPath);
        image = ReadFile(base + ".bin");
        std::ifstream in(base + ".txt");
        for (std::string line; std::getline(in, line);) names.push_back(line);
        return elf.size() > 28 && !image.empty() && !names.empty();
    }
    uint32_t Entry() const {
        return uint32_t(elf[24]) << 24 | uint32_t(elf[25]) << 16 | uint32_t(elf[26]) << 8 | elf[27];
    }

    static std::vector<uint8_t> ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// The Linux system calls of a case program, with D0 the call number: write(D1, D2, D3) appends
// to `output` through `peek`, exit ends the run. Returns whether the program exited.
template <class Peek>
bool ServeCaseSyscall(std::vector<uint8_t>& output, Peek peek) {
    if (regs.reg[0] == 4) {
        for (uint32_t i = 0; i < regs.reg[3]; ++i) output.push_back(static_cast<uint8_t>(peek(regs.reg[2] + i)));
        regs.reg[0] = regs.reg[3];
        return false;
    }
    return regs.reg[0] == 1;
}

// Runs the program on the flat device in user mode; "" on a clean exit, else what went wrong.
inline std::string RunCasesOnFlatDevice(const QemuCaseProgram& program, std::vector<uint8_t>& output) {
    static std::vector<uint8_t>* sink;
    static bool exited;
    FlatGlue::Reset();
    for (size_t i = 0; i < program.image.size(); ++i) {
        FlatGlue::Poke8(QemuCaseProgram::kLoadAddress + static_cast<uint32_t>(i), program.image[i]);
    }
    regs.pc = program.Entry();
    regs.s = 0;
    regs.isp = 0xF00000;
    sink = &output;
    exited = false;
    FlatGlue::exceptionHook = [](int32_t vector) {
        if (vector != 32) return false;
        exited = ServeCaseSyscall(*sink, [](uint32_t a) { return FlatGlue::Peek8(a); });
        return true;
    };
    for (uint64_t steps = 0; !exited; ++steps) {
        if (steps > 10000000) return "did not exit";
        FlatGlue::Step();
        if (!FlatGlue::exceptions.empty() && FlatGlue::exceptions.back() != 32) {
            char text[64];
            snprintf(text, sizeof text, "exception %d at pc %06x", FlatGlue::exceptions.back(),
                     FlatGlue::Peek32(regs.reg[15] + 2));
            return text;
        }
    }
    return "";
}
