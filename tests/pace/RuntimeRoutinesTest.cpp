// The ROM's runtime routines patched with host calls compute what the routines themselves
// compute: the same image runs as a Linux program under qemu-arm (the routines' own code) and
// as the paravirtual board's ROM (the first words replaced, the ARM core's host calls running).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "pace/PaceHooks.h"
#include "soc/SocPV.h"
#include "vexo/CPU.h"

#ifndef RUNTIME_ROUTINES_ELF
#error "RUNTIME_ROUTINES_ELF and RUNTIME_ROUTINES_BIN must name the built fixture"
#endif

namespace {

std::vector<uint8_t> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool RunQemu(std::vector<uint8_t>& output) {
    FILE* pipe = popen("qemu-arm -cpu pxa255 " RUNTIME_ROUTINES_ELF, "r");
    if (!pipe) return false;
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.insert(output.end(), buffer, buffer + n);
    return pclose(pipe) == 0;
}

TEST(RuntimeRoutines, HostCallsGiveTheRoutinesResults) {
    std::vector<uint8_t> expected;
    ASSERT_TRUE(RunQemu(expected)) << "qemu-arm failed";
    ASSERT_GT(expected.size(), 200u);

    std::vector<uint8_t> rom = ReadFile(RUNTIME_ROUTINES_BIN);
    ASSERT_FALSE(rom.empty());
    testing::internal::CaptureStderr();
    SocPV soc(5, 8u << 20, rom.data(), uint32_t(rom.size()));
    testing::internal::GetCapturedStderr();

    // One host-call word per routine in the fetch copy; data reads still see the routines.
    std::vector<uint32_t> hostCalls;
    for (uint32_t offset = 0; offset + 4 <= rom.size(); offset += 4) {
        uint32_t fetched, read;
        std::memcpy(&fetched, soc.rom->shadow.get() + offset, 4);
        std::memcpy(&read, rom.data() + offset, 4);
        if (fetched != read) {
            hostCalls.push_back(fetched);
            uint32_t onBus = 0;
            ASSERT_TRUE(memBusAccess(soc.bus, kPvRomBase + offset, 4, false, &onBus));
            EXPECT_EQ(onBus, read);
        }
    }
    EXPECT_EQ(hostCalls, (std::vector<uint32_t>{0xFFF9EE90, 0xFFF9EE91, 0xFFF9EE92, 0xFFF9EE93, 0xFFF9EE94}));

    soc.Run(2000000, 100000000);
    ASSERT_EQ(soc.cpu->gpr[3], 0xEEu) << "the driver did not finish; PC " << std::hex << soc.cpu->gpr[15];
    ASSERT_EQ(soc.cpu->gpr[11], expected.size());
    std::vector<uint8_t> results(expected.size());
    for (uint32_t i = 0; i < results.size(); ++i) {
        uint32_t byte = 0;
        memBusAccess(soc.bus, kPvRamBase + i, 1, false, &byte);
        results[i] = uint8_t(byte);
    }
    for (size_t i = 0; i < results.size(); i += 4) {
        uint32_t got, want;
        std::memcpy(&got, &results[i], 4);
        std::memcpy(&want, &expected[i], 4);
        EXPECT_EQ(got, want) << "result word at byte " << i;
    }
}

}  // namespace
