/*
 * Tests logging and assertion failures: domain filtering against gLogDomains, each log call's
 * return value, logPrintf staying silent until enabled, and the exact output and exit code of a
 * failed assertion.
 */
#include "common/Diagnostics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

TEST(Diagnostics, LogDomainSkipsDisabledDomains) {
    // gLogDomains is global, so it is restored at the end for the tests that follow.
    uint32_t saved = gLogDomains;
    gLogDomains = kLogNetLib;
    testing::internal::CaptureStderr();
    EXPECT_EQ(LogDomain(kLogInstaller, "installer %d", 1), 0);
    // One enabled domain in the mask is enough, and the result is 5, the length of "net 2" without
    // its newline.
    EXPECT_EQ(LogDomain(kLogInstaller | kLogNetLib, "net %d", 2), 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "net 2\n");
    gLogDomains = saved;
}

TEST(Diagnostics, LogWritesALineEvenForEmptyText) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(Log("%s", ""), 0);
    EXPECT_EQ(Log("value %u", 42u), 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nvalue 42\n");
}

TEST(Diagnostics, LogPrintfIsSilentUntilEnabled) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(logPrintf("early %d", 1), 0);
    EnableLogPrintf();
    EXPECT_EQ(logPrintf("late %d", 2), 6);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "late 2\n");
}

TEST(DiagnosticsDeathTest, AssertionPrintsThreeLinesAndExitsWithOne) {
    // The message names the line of the EmAssert, the one below, and the file without its
    // extension.
    int line = __LINE__ + 1;
    auto fail = [] { int nestLevel = -1; EmAssert(nestLevel >= 0); };
    std::string expected = "ASSERTION FAILED: nestLevel >= 0 in tests/common/DiagnosticsTest:" +
                           std::to_string(line) + "\n<backtrace unavailable>\n\n";
    EXPECT_EXIT(fail(), testing::ExitedWithCode(1), testing::ContainsRegex("^" + expected + "$"));
}

TEST(DiagnosticsDeathTest, AssertionExitsWithOneWhileAnotherThreadRuns) {
    auto fail = [] {
        // A joinable thread still running at exit would make a plain exit() abort.
        static std::atomic<bool> stop{false};
        static std::thread worker([] {
            while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        // Called directly with its condition, file and line, it prints what EmAssert would print.
        AssertionFailed("cpu", "emulator/EmSession", 12);
    };
    EXPECT_EXIT(fail(), testing::ExitedWithCode(1),
                "ASSERTION FAILED: cpu in emulator/EmSession:12\n<backtrace unavailable>\n\n");
}

}  // namespace
