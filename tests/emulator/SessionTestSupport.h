// A fake board for the session tests: a processor block at 0xFFFFF000 that answers the
// hardware-abstraction questions, records what the session asks of it, and takes button
// events the way the Dragonball models do. The register-block factory builds it for the test
// devices, so the session runs the ROM kit's images on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/EmSession.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmRegs.h"
#include "emulator/hardware/EmRegsFactory.h"

// What happened to the board, in order, across blocks and sessions ("init 8", "reset hard",
// "button 4 down", ...).
extern std::vector<std::string> gBoardLog;

class FakeProcessorBlock : public EmRegs, public EmHALHandler {
public:
    explicit FakeProcessorBlock(int32_t deviceId);
    ~FakeProcessorBlock() override;

    // EmRegs
    void Initialize() override;
    void Reset(bool hard) override;
    void Teardown() override;
    void BuildHandlerTable() override;
    uint8_t* HostAddress(emuptr address) override { return fStore.data() + (address - StartAddress()); }
    emuptr StartAddress() override { return 0xFFFFF000; }
    uint32_t GetAddressRange() override { return uint32_t(fStore.size()); }

    // EmHALHandler
    void TickHardware(bool cpuStopped) override;
    void InjectButton(int button, bool released) override;
    int32_t PendingInterruptLevel() override { return -1; }
    int32_t InterruptVectorBase() override { return 0x40; }
    uint32_t DynamicRamSize() override { return 0x40000; }
    // A Dragonball's answers: a disabled select has no base and the 16 MiB boot window.
    uint32_t RomWindowSize() override { return fgRomSelectOff ? 0x1000000 : 0x400000; }
    uint32_t RomBaseAddress() override { return fgRomSelectOff ? 0xFFFFFFFF : 0x10C00000; }
    bool RomChipSelectEnabled() override { return !fgRomSelectOff; }
    uint32_t SystemClockHz() override { return fgClockHz; }
    bool SystemClockStopped() override { return fgClockStopped; }
    uint32_t CyclesUntilNextEvent(uint64_t) override { return 0; }
    void SetUartCycleTiming(bool on) override;

    static uint32_t fgClockHz;     // 200 kHz: a core second of 100,000 cycles keeps tests short
    static bool fgClockStopped;
    static bool fgRomSelectOff;    // the ROM chip select as a reset leaves it
    static FakeProcessorBlock* fgCurrent;

    int32_t fDeviceId;
    std::vector<uint8_t> fStore;
    EmCPU68K* fCPUAtConstruction;  // the session builds its CPU before the blocks
    std::vector<ButtonEvent> fButtonsTaken;
};

// Noon, local time, on 2026-03-<day>: a host clock reading that the session's day changes see.
int64_t Noon(int day);

// Puts the fake board in the factory rows of the test devices while it lives.
class SessionTest : public ::testing::Test {
protected:
    static constexpr int32_t kPalmV = 8;        // EZ
    static constexpr int32_t kPalmM505 = 18;    // VZ
    static constexpr int32_t kSzRedwood = 42;   // SZ, takes any ROM
    static constexpr int32_t kNoBoard = 26;     // a row whose builder the fixture takes away

    void SetUp() override;
    void TearDown() override;

    // Initialises gSession with the device and a ROM kit image from the build directory.
    bool Start(int32_t deviceId, const std::string& romName);
    // Where the code of session.S lies, and its entry points.
    static constexpr emuptr kCode = 0x10C08200;
    static constexpr emuptr kIdle = kCode + 0, kAnswer = kCode + 4, kRunaway = kCode + 8, kMemMgr = kCode + 12,
                            kResets = kCode + 16,
                            kCallback = kCode + 20;
    // Points the CPU at one entry point with a stack in RAM.
    void Enter(emuptr entry);

private:
    std::vector<std::pair<int32_t, EmRegsFactory::BoardBuilder>> fReplaced;
};
