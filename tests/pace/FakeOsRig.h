// The fake-PACE ROM booting its fake Palm OS (tests/pace/rom/FakeOs.h): a state block left
// empty, the OS's 68k data read and written big-endian, and its injected errors.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "FakePace.h"
#include "pace/SyscallDispatch.h"

namespace fakepace {

constexpr uint32_t FourCc(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint8_t(text[3]);
}

struct OsRig {
    std::unique_ptr<Rig> rig;
    SyscallDispatch* dispatch = nullptr;

    OsRig() {
        testing::internal::CaptureStdout();  // the PACE search's lines
        rig = std::make_unique<Rig>();
        testing::internal::GetCapturedStdout();
        dispatch = rig->soc->syscallDispatch;
    }
    std::string bootErrors;  // what the boot printed on standard error

    // Runs the boot up to the event loop's EvtGetEvent; gives what it printed on standard output.
    std::string Boot() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool prepared = syscallDispatchPrepare(dispatch);
        bootErrors = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(prepared);
        return out;
    }
    uint32_t Peek(uint32_t address, uint32_t size = 4) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < size; ++i) {
            uint32_t byte = 0;
            memBusAccess(rig->soc->bus, address + i, 1, false, &byte);
            value = value << 8 | byte;
        }
        return value;
    }
    void Poke16(uint32_t address, uint16_t value) {
        uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
        rig->Write(address, bytes, 2);
    }
    void Poke32(uint32_t address, uint32_t value) {
        Poke16(address, uint16_t(value >> 16));
        Poke16(address + 2, uint16_t(value));
    }
    void InjectError(unsigned index, uint16_t error) { Poke16(FAKEOS_ERRORS + 2 * index, error); }
    ArmCpu* Cpu() { return rig->Cpu(); }
};

}  // namespace fakepace
