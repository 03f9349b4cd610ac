#include "common/FileUtil.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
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

// A sparse file of gigabytes is refused from its size, before it is read: at once, and
// without the memory it would take.
TEST_F(FileUtilTest, AFileLargerThanTheLimitIsRefusedUnread) {
    Put("huge", "");
    fs::resize_file(fDir / "huge", uint64_t{3} << 30);
    Put("fits", "12345678");
    struct Case {
        const char* name;
        uint64_t limit;
        const char* reason;  // none: read
    } cases[] = {
        {"huge", uint64_t{1} << 30, "the file is too large (3221225472 bytes, at most 1073741824)"},
        {"fits", 8, nullptr},
        {"fits", 7, "the file is too large (8 bytes, at most 7)"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer = {1};
        std::string reason;
        EXPECT_EQ(ReadFileToBuffer(Path(c.name), buffer, &reason, c.limit), c.reason == nullptr) << c.name;
        EXPECT_EQ(reason, c.reason ? c.reason : "") << c.name;
        EXPECT_EQ(buffer.size(), c.reason ? 1u : 8u) << c.name;
    }
}

// Spellings of one file that does not exist yet, relative to the working directory and not,
// through a link that points at it; and files that differ.
TEST_F(FileUtilTest, SameFileKnowsEverySpellingOfOneNewFile) {
    fs::create_directory(fDir / "sub");
    fs::create_symlink("n.img", fDir / "dangling");
    fs::create_symlink(fDir / "sub", fDir / "sublink");
    const fs::path previous = fs::current_path();
    fs::current_path(fDir);
    const std::string dir = fDir.filename().string();
    struct Case {
        std::string first, second;
        bool same;
    } cases[] = {
        {"n.img", "./n.img", true},
        {"n.img", "../" + dir + "/n.img", true},
        {Path("n.img"), "n.img", true},
        {"sub/../n.img", "n.img", true},
        {"sublink/n.img", "sub/n.img", true},
        {"dangling", "n.img", true},
        {"dangling", Path("n.img"), true},
        {"n.img", "m.img", false},
        {"n.img", "sub/n.img", false},
        {"dangling", "sub/n.img", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SameFile(c.first, c.second), c.same) << c.first << " and " << c.second;
        EXPECT_EQ(SameFile(c.second, c.first), c.same) << c.second << " and " << c.first;
    }
    fs::current_path(previous);
    EXPECT_FALSE(fs::exists(fDir / "n.img"));
}

// A save onto a symbolic link writes the file the link points to, beside it, and the link stays
// a link: to an existing file, through a chain of relative links, and to a file still to be made.
TEST_F(FileUtilTest, AtomicWriteGoesThroughLinks) {
    fs::create_directory(fDir / "sub");
    Put("sub/target", "old");
    fs::create_symlink(fDir / "sub" / "target", fDir / "link");
    fs::create_symlink("target", fDir / "sub" / "near");
    fs::create_symlink("sub/near", fDir / "chain");
    fs::create_symlink("sub/new", fDir / "dangling");
    struct Case {
        const char* link;
        const char* target;
        const char* contents;
    } cases[] = {
        {"link", "sub/target", "through an absolute link"},
        {"chain", "sub/target", "through two relative links"},
        {"dangling", "sub/new", "made through a dangling link"},
    };
    for (const Case& c : cases) {
        std::string reason;
        EXPECT_EQ(WriteFileAtomically(Path(c.link), c.contents, std::strlen(c.contents), &reason), WriteFileResult::kOk)
            << c.link << ": " << reason;
        EXPECT_TRUE(fs::is_symlink(fDir / c.link)) << c.link;
        EXPECT_EQ(Get(c.target), c.contents) << c.link;
    }
    EXPECT_EQ(WriteTarget(Path("chain")), (fDir / "sub" / "near").parent_path() / "target");
    // Only the files and links made above: no temporary file is left anywhere.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(fDir), fs::recursive_directory_iterator()), 7);
}

// A place that is not a regular file is never replaced, wherever the path leads to it.
TEST_F(FileUtilTest, AtomicWriteRefusesPlacesThatAreNoFile) {
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_directory(fDir / "folder");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(Path("socket").size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, Path("socket").c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_symlink("/dev/null", fDir / "null-link");
    fs::create_symlink("fifo", fDir / "fifo-link");
    fs::create_symlink("loop-b", fDir / "loop-a");
    fs::create_symlink("loop-a", fDir / "loop-b");
    struct Case {
        std::string name;
        fs::file_type type;
        const char* reason;
    } cases[] = {
        {"fifo", fs::file_type::fifo, "not a regular file"},
        {"fifo-link", fs::file_type::symlink, "not a regular file"},
        {"folder", fs::file_type::directory, "Is a directory"},
        {"socket", fs::file_type::socket, "not a regular file"},
        {"null-link", fs::file_type::symlink, "not a regular file"},
        {"loop-a", fs::file_type::symlink, "Too many levels of symbolic links"},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // A device node of its own (the null device's numbers) where the system lets one be made.
    if (mknod(Path("node").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
        all.push_back({"node", fs::file_type::character, "not a regular file"});
    }
    const auto entries = std::distance(fs::directory_iterator(fDir), fs::directory_iterator());
    for (const Case& c : all) {
        std::string reason;
        EXPECT_EQ(WriteFileAtomically(Path(c.name.c_str()), "data", 4, &reason), WriteFileResult::kOpenFailed) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        EXPECT_EQ(fs::symlink_status(fDir / c.name).type(), c.type) << c.name;
    }
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_EQ(std::distance(fs::directory_iterator(fDir), fs::directory_iterator()), entries);
    close(listener);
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
    std::string reason;
    WriteFileResult result = WriteFileAtomically(Path("keep"), big.data(), big.size(), &reason);
    limit.Restore();

    EXPECT_EQ(result, WriteFileResult::kWriteFailed);
    EXPECT_EQ(reason, "File too large");
    EXPECT_EQ(Get("keep"), "old contents");
    EXPECT_EQ(std::distance(fs::directory_iterator(fDir), fs::directory_iterator()), 1);
}

}  // namespace
