// qemu-m68k as the oracle of the generated differential programs (QemuCases.h): running one,
// and comparing the result slots and the scratch memory that a core's run wrote with qemu's.
// The cores that run the programs are the flat test device and the native core inside PACE.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "QemuCases.h"

inline bool RunQemu(const std::string& cpu, const std::string& elf, std::vector<uint8_t>& output) {
    const std::string command = "qemu-m68k -cpu " + cpu + " " + elf;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.insert(output.end(), buffer, buffer + n);
    return pclose(pipe) == 0;
}

// Condition codes (bits: C, V, Z, N, X) where this core's rows deliberately part from qemu.
inline uint32_t IgnoredFlags(const std::string& name, const uint8_t* got) {
    // CHK in bounds changes no flag here; qemu sets N and C from its comparisons.
    if (name.find(" CHK ") != std::string::npos) return 1 | 8;
    // A quotient overflow sets N here and keeps Z; qemu keeps N and clears Z.
    const bool divide = name.find(" DIVU ") != std::string::npos || name.find(" DIVS ") != std::string::npos;
    if (divide && got[65]) return 4 | 8;
    for (const char* decimal : {" ABCD ", " SBCD ", " NBCD "}) {
        if (name.find(decimal) != std::string::npos) return 2 | 8;
    }
    return 0;
}

// One line per case whose registers or flags differ, then one per differing scratch byte.
inline std::vector<std::string> QemuDifferences(const std::vector<std::string>& names,
                                                const std::vector<uint8_t>& output,
                                                const std::vector<uint8_t>& expected) {
    std::vector<std::string> differences;
    if (output.size() != expected.size()) {
        differences.push_back("output of " + std::to_string(output.size()) + " bytes, qemu's " +
                              std::to_string(expected.size()));
        return differences;
    }
    constexpr size_t kSlot = QemuCaseProgram::kSlot;
    const size_t results = names.size() * kSlot;
    static const char* kNames[] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7",
                                   "a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"};
    static const char* kFlags[] = {"C", "V", "Z", "N", "X"};
    for (size_t c = 0; c < names.size(); ++c) {
        std::string diff;
        const uint8_t* got = &output[c * kSlot];
        const uint8_t* want = &expected[c * kSlot];
        for (int r = 0; r < 16; ++r) {
            const uint32_t g = uint32_t(got[4 * r]) << 24 | got[4 * r + 1] << 16 | got[4 * r + 2] << 8 | got[4 * r + 3];
            const uint32_t w = uint32_t(want[4 * r]) << 24 | want[4 * r + 1] << 16 | want[4 * r + 2] << 8 | want[4 * r + 3];
            if (g != w) {
                char text[64];
                snprintf(text, sizeof text, " %s=%08x(qemu %08x)", kNames[r], g, w);
                diff += text;
            }
        }
        const uint32_t ignored = IgnoredFlags(names[c], got);
        for (int f = 0; f < 5; ++f) {
            if (ignored & (1u << f)) continue;
            if ((got[64 + f] != 0) != (want[64 + f] != 0)) diff += std::string(" ") + kFlags[f];
        }
        if (!diff.empty()) differences.push_back(names[c] + ":" + diff);
    }
    for (size_t i = results; i < expected.size(); ++i) {
        if (output[i] != expected[i]) {
            char text[96];
            snprintf(text, sizeof text, "scratch memory at %zx: %x (qemu %x)", 0x2000 + (i - results),
                     unsigned(output[i]), unsigned(expected[i]));
            differences.push_back(text);
        }
    }
    return differences;
}
