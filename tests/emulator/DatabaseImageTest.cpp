// The image check over the Python-built fixtures: each case's trace lines, flags and the bytes
// the installer would hand on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "DatabaseToolsTest.h"
#include "common/Diagnostics.h"
#include "emulator/DatabaseImage.h"

namespace {

struct CheckCase {
    std::string name;
    bool valid;
    bool empty;
    std::string trace;  // the expected lines, each ending in a newline
};

std::vector<CheckCase> ReadCases() {
    std::vector<CheckCase> cases;
    std::ifstream in(std::string(DB_FIXTURE_DIR) + "/checks.txt");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        CheckCase c;
        std::string valid, empty, trace;
        std::getline(fields, c.name, '\t');
        std::getline(fields, valid, '\t');
        std::getline(fields, empty, '\t');
        std::getline(fields, trace);
        c.valid = valid == "1";
        c.empty = empty == "1";
        std::istringstream lines(trace);
        for (std::string one; std::getline(lines, one, '|');) c.trace += one + "\n";
        cases.push_back(c);
    }
    return cases;
}

}  // namespace

class DatabaseImageCheckTest : public ::testing::TestWithParam<CheckCase> {
protected:
    void TearDown() override { gLogDomains = 0; }
};

TEST_P(DatabaseImageCheckTest, TracesFlagsAndBytes) {
    const CheckCase& c = GetParam();
    const std::vector<uint8_t> input = Fixture(c.name + ".in");
    std::ifstream rebuiltFile(std::string(DB_FIXTURE_DIR) + "/" + c.name + ".out", std::ios::binary);
    const bool rebuilds = rebuiltFile.good();
    const std::vector<uint8_t> expected = rebuilds ? Fixture(c.name + ".out") : input;

    gLogDomains = kLogInstaller;
    testing::internal::CaptureStderr();
    const CheckedDatabaseImage checked = CheckAndFixDatabaseImage(uint32_t(input.size()), input.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.trace);
    EXPECT_EQ(checked.valid, c.valid);
    EXPECT_EQ(checked.empty, c.empty);
    EXPECT_EQ(std::vector<uint8_t>(checked.image, checked.image + checked.size), expected);
    // An image that needs no rebuild is handed on as it came.
    if (!rebuilds) EXPECT_EQ(checked.image, input.data());

    // Without the trace domain nothing is printed.
    gLogDomains = 0;
    testing::internal::CaptureStderr();
    CheckAndFixDatabaseImage(uint32_t(input.size()), input.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DatabaseImageCheckTest, ::testing::ValuesIn(ReadCases()),
                         [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST(DatabaseImageCheck, MovedResultKeepsTheRebuiltBytes) {
    const std::vector<uint8_t> input = Fixture("gap_of_six.in");
    CheckedDatabaseImage checked = CheckAndFixDatabaseImage(uint32_t(input.size()), input.data());
    CheckedDatabaseImage moved = std::move(checked);
    EXPECT_EQ(std::vector<uint8_t>(moved.image, moved.image + moved.size), Fixture("gap_of_six.out"));
}
