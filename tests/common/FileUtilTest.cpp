#include "common/FileUtil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;

class FileUtilTest : public testing::Test {
protected:
    void SetUp() override { fDir = MakeTestDirectory("fileutil"); }
    void TearDown() override { fs::remove_all(fDir); }

    std::string Path(const char* name) const { return (fDir / name).string(); }
    void Put(const char* name, const std::string& contents) const {
        std::ofstream(fDir / name, std::ios::binary) << contents;
    }
    std::string Get(const char* name) const { return FileContents(fDir / name); }

    fs::path fDir;
};

TEST_F(FileUtilTest, ReadsAWholeFile) {
    Put("data", std::string("a\0b\r\n", 5));
    std::vector<uint8_t> buffer = {9, 9, 9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(ReadFileToBuffer(Path("data"), buffer));
    EXPECT_EQ(buffer, (std::vector<uint8_t>{'a', 0, 'b', '\r', '\n'}));
}

TEST_F(FileUtilTest, AnEmptyFileReadsAsNoBytes) {
    Put("empty", "");
    std::vector<uint8_t> buffer = {1, 2};
    EXPECT_TRUE(ReadFileToBuffer(Path("empty"), buffer));
    EXPECT_TRUE(buffer.empty());
}

TEST_F(FileUtilTest, FailuresLeaveTheBufferAlone) {
    std::vector<uint8_t> buffer = {1, 2, 3};
    EXPECT_FALSE(ReadFileToBuffer(std::nullopt, buffer));
    EXPECT_FALSE(ReadFileToBuffer(Path("missing"), buffer));
    EXPECT_FALSE(ReadFileToBuffer(fDir.string(), buffer));  // a directory
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(FileUtilTest, AtomicWriteCreatesAndReplaces) {
    EXPECT_EQ(WriteFileAtomically(Path("out"), "first", 5), WriteFileResult::kOk);
    EXPECT_EQ(Get("out"), "first");
    fs::permissions(fDir / "out", fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read);
    EXPECT_EQ(WriteFileAtomically(Path("out"), "second!", 7), WriteFileResult::kOk);
    EXPECT_EQ(Get("out"), "second!");
    EXPECT_EQ(fs::status(fDir / "out").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(std::distance(fs::directory_iterator(fDir), fs::directory_iterator()), 1);
}

TEST_F(FileUtilTest, AtomicWriteIntoAMissingDirectoryFailsToOpen) {
    EXPECT_EQ(WriteFileAtomically(Path("no/such/file"), "x", 1), WriteFileResult::kOpenFailed);
}

TEST_F(FileUtilTest, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
    Put("keep", "old contents");
    // A file-size limit makes write() fail part-way, as a full disk would.
    FileSizeLimit limit;
    ASSERT_TRUE(limit.Set(1000));
    std::vector<uint8_t> big(5000, 0xAA);
    WriteFileResult result = WriteFileAtomically(Path("keep"), big.data(), big.size());
    limit.Restore();

    EXPECT_EQ(result, WriteFileResult::kWriteFailed);
    EXPECT_EQ(Get("keep"), "old contents");
    EXPECT_EQ(std::distance(fs::directory_iterator(fDir), fs::directory_iterator()), 1);
}

}  // namespace
