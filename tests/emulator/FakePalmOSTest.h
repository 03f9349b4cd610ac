// The fake Palm OS (tests/romkit/fakeos) booted on the session tests' fake board, and its log
// ring read back as entries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FakePalmOS.h"
#include "SessionTestSupport.h"

struct FakeOsLogEntry {
    uint16_t tag;  // the trap word, or FAKEOS_TAG_*
    std::vector<uint8_t> bytes;
};

class FakePalmOSTest : public SessionTest {
public:
    static constexpr emuptr kCodeStart = 0x10C08200;
    // Where the bra.w of an entry point (FAKEOS_ENTRY_*) leads.
    static emuptr EntryTarget(uint32_t entry);

protected:
    // Starts the fake OS on the device and runs it until it has printed its ready line.
    // `romVersion` 0 keeps the OS's default.
    void Boot(int32_t deviceId = kPalmV, uint32_t romVersion = 0);
    // Puts the session tests' fake board in the device's factory row for this test.
    void UseFakeBoard(int32_t deviceId);
    void TearDown() override;
    void RunUntilBooted();

    static void ClearLog();
    // The entries since the last ClearLog (or boot); empty after a wrap.
    static std::vector<FakeOsLogEntry> ReadLog();
    // The entries of one tag.
    static std::vector<FakeOsLogEntry> EntriesOf(uint16_t tag);

private:
    std::vector<std::pair<int32_t, EmRegsFactory::BoardBuilder>> fExtraBoards;
};

// Compares bytes with a pattern such as "0001 PPPPPPPP ??": hexadecimal digits; "PPPPPPPP" for
// a pointer into mapped host memory; '?' for a nibble nobody writes; blanks are ignored. The
// failure names the first differing byte.
::testing::AssertionResult MatchesPattern(const std::vector<uint8_t>& bytes, const std::string& pattern);
std::vector<uint8_t> HexBytes(const std::string& hex);
