// Savestate fixtures that scripts write at build time, and loading one into a register block.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "common/Savestate.h"
#include "emulator/hardware/EmRegs.h"
#include "tests/common/SavestateBytes.h"

// The Dragonball fixtures' timers were last updated at cycle 1234567.5 (timer 1) and 7654321.25
// (timer 2): the session restored before the block is further on.
constexpr uint64_t kFixtureCycleTotal = 8000000;

inline std::vector<uint8_t> ReadSavestateFixture(const std::string& directory, const std::string& name) {
    std::ifstream in(directory + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

// Loads `bytes` into the block; the lines it logged go to `log`. False when the restore failed.
inline bool LoadBlock(EmRegs& block, const std::vector<uint8_t>& bytes, std::string* log = nullptr) {
    SavestateLoader loader;
    if (!loader.Load(bytes.data(), bytes.size())) return false;
    testing::internal::CaptureStderr();
    block.Load(loader);
    std::string lines = testing::internal::GetCapturedStderr();
    if (log) *log = lines;
    return !loader.Failed();
}

// A restored timer's last update must lie between 0 and the session's cycle total: each case
// writes its value over one timer's in the fixture and loads that into a fresh Board whose
// session stands at kFixtureCycleTotal. A refused chunk logs `message` and leaves the block as it
// was.
template <class Board>
void ExpectTimerLastUpdatesChecked(const std::vector<uint8_t>& fixture, const std::string& message) {
    auto offsetOf = [&](double value) {
        uint8_t bytes[sizeof value];
        std::memcpy(bytes, &value, sizeof value);  // a chunk keeps the low word first, as the host
        return size_t(std::search(fixture.begin(), fixture.end(), std::begin(bytes), std::end(bytes)) -
                      fixture.begin());
    };
    const size_t offsets[2] = {offsetOf(1234567.5), offsetOf(7654321.25)};
    ASSERT_LT(offsets[0], fixture.size());
    ASSERT_LT(offsets[1], fixture.size());
    const double total = double(kFixtureCycleTotal);
    struct Case {
        int timer;
        double lastUpdate;
        bool taken;
    } cases[] = {
        {0, 0, true},
        {0, total, true},
        {1, total, true},
        {0, -1, false},
        {0, total + 4096, false},
        {0, 1e19, false},
        {0, 1e200, false},
        {0, std::numeric_limits<double>::infinity(), false},
        {0, std::numeric_limits<double>::quiet_NaN(), false},
        {1, -0.5, false},
        {1, 1e19, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "timer " << c.timer + 1 << " last update " << c.lastUpdate);
        std::vector<uint8_t> bytes = fixture;
        std::memcpy(bytes.data() + offsets[c.timer], &c.lastUpdate, sizeof c.lastUpdate);
        Board board;
        board.fCycleTotal = kFixtureCycleTotal;
        SavestateProbe probe;
        const std::vector<uint8_t> before = SavestateBytes(board, probe);
        std::string log;
        EXPECT_EQ(LoadBlock(board, bytes, &log), c.taken);
        if (c.taken) {
            EXPECT_EQ(board.TimerLastUpdate(c.timer), c.lastUpdate);
        } else {
            EXPECT_EQ(log, message);
            SavestateProbe after;
            EXPECT_EQ(SavestateBytes(board, after), before);
        }
    }
}
