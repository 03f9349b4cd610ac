#include "common/FileUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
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

TEST_F(FileUtilTest, FailuresSayWhyAndLeaveTheBufferAlone) {
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    Put("unreadable", "secret");
    fs::permissions(fDir / "unreadable", fs::perms::none);
    struct Case {
        std::optional<std::string> path;
        const char* reason;
    } cases[] = {
        {std::nullopt, "no file given"},
        {Path("missing"), "No such file or directory"},
        {Path("missing/below"), "No such file or directory"},
        {fDir.string(), "Is a directory"},
        {Path("fifo"), "not a regular file"},  // opening it would wait for a writer
        {"/dev/zero", "not a regular file"},   // endless, and no length to read
        {"/dev/null", "not a regular file"},
        {Path("unreadable"), "Permission denied"},
    };
    // A read that blocks ends the test here instead of hanging it.
    alarm(20);
    for (const Case& c : cases) {
        // The superuser reads a file without permissions: that case says nothing then.
        if (c.path == Path("unreadable") && geteuid() == 0) continue;
        std::vector<uint8_t> buffer = {1, 2, 3};
        std::string reason;
        EXPECT_FALSE(ReadFileToBuffer(c.path, buffer, &reason)) << c.path.value_or("(none)");
        EXPECT_EQ(reason, c.reason) << c.path.value_or("(none)");
        EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3}));
    }
    alarm(0);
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
