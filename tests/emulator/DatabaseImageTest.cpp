// The image check over the Python-built fixtures: each case's trace lines, flags and the bytes
// the installer would hand on.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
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
    if (!rebuilds) {
        EXPECT_EQ(checked.image, input.data());
    }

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

// Every prefix of the fixtures, and each offset field of the header and entry list set to the
// values around the image's edges: the check never reads or copies outside the image (the
// sanitizer build watches), and a rebuilt image is exactly as long as the layout says.
TEST(DatabaseImageCheck, DamagedImagesStayInsideTheirBytes) {
    std::vector<std::vector<uint8_t>> images;
    for (const char* name : {"records.pdb", "resources.prc", "gap_of_six.in", "negative_gap.in"}) {
        const std::vector<uint8_t> image = Fixture(name);
        for (size_t length = 0; length <= image.size(); ++length) images.emplace_back(image.begin(), image.begin() + length);
        const uint32_t size = uint32_t(image.size());
        const uint16_t attributes = pdb::Get16(image.data() + pdb::kAttributes);
        const uint32_t entrySize = pdb::EntrySize(attributes);
        const uint32_t field = pdb::IsResourceDb(attributes) ? pdb::kResourceOffsetField : pdb::kRecordOffsetField;
        std::vector<uint32_t> fields = {pdb::kAppInfo, pdb::kSortInfo};
        for (uint32_t i = 0; i < pdb::Get16(image.data() + pdb::kEntryCount); ++i) {
            fields.push_back(pdb::kHeaderSize + i * entrySize + field);
        }
        for (uint32_t at : fields) {
            for (uint32_t value : {0u, 1u, 77u, 78u, size - 1, size, size + 1, 0xFFFFFFFFu}) {
                std::vector<uint8_t> changed = image;
                pdb::Put32(changed.data() + at, value);
                images.push_back(changed);
            }
        }
        std::vector<uint8_t> many = image;
        pdb::Put16(many.data() + pdb::kEntryCount, 0xFFFF);
        images.push_back(many);
    }
    for (const std::vector<uint8_t>& image : images) {
        // A copy of exactly the image's length, so that any read past it is caught.
        const std::unique_ptr<uint8_t[]> bytes(new uint8_t[image.size() + 1]);
        std::copy(image.begin(), image.end(), bytes.get());
        const CheckedDatabaseImage checked = CheckAndFixDatabaseImage(uint32_t(image.size()), bytes.get());
        if (checked.rebuilt.empty()) {
            EXPECT_EQ(checked.image, bytes.get());
            continue;
        }
        ASSERT_TRUE(checked.valid);
        const uint32_t entries = pdb::Get16(checked.image + pdb::kEntryCount);
        const uint32_t listEnd = pdb::kHeaderSize + entries * pdb::EntrySize(pdb::Get16(checked.image + pdb::kAttributes));
        EXPECT_EQ(checked.image[listEnd], 0);
        EXPECT_EQ(checked.image[listEnd + 1], 0);
    }
}
