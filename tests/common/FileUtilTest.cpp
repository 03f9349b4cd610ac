#include "common/FileUtil.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "tests/common/FileAttributes.h"
#include "tests/common/FileUtilFixture.h"
#include "tests/common/OrdinaryUser.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;

// What the writer does that leaves no trace in the files, seen through the linker's --wrap
// (tests/common/CMakeLists.txt): its renames, its flushes of folders, its changes of the umask and
// who could use each file it wrote when its first byte was written; and a rename the system
// refuses, made up.
struct CallLog {
    bool recording = false;
    fs::path root;                    // the folder the names are told relative to
    std::vector<std::string> events;  // "rename <file>", "sync <folder>"
    int umaskCalls = 0;
    std::string failingRename;        // the file whose rename fails with `renameError`
    int renameError = 0;
    std::map<std::string, std::string> firstWrites;  // file below `root` -> Access at its first write
    bool noStatx = false;                             // statx fails as where a filter forbids it
} gCalls;

std::string Relative(const fs::path& path) {
    const std::string name = path.lexically_relative(gCalls.root).string();
    return name.empty() ? "." : name;
}

// Who may do what with the file at `path`: PermissionsOf, and its owner and group.
std::string Access(const fs::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return "no file";
    return PermissionsOf(path) + " of " + std::to_string(info.st_uid) + ":" + std::to_string(info.st_gid);
}

}  // namespace

extern "C" {
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
mode_t __real_umask(mode_t mask);
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_statx(int folder, const char* path, int flags, unsigned int mask, struct statx* info);

int __wrap_statx(int folder, const char* path, int flags, unsigned int mask, struct statx* info) {
    if (gCalls.noStatx) {
        errno = ENOSYS;
        return -1;
    }
    return __real_statx(folder, path, flags, mask, info);
}

ssize_t __wrap_write(int fd, const void* data, size_t size) {
    if (gCalls.recording) {
        std::error_code error;
        const fs::path file = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        const std::string name = error ? std::string() : Relative(file);
        if (!name.empty() && !name.starts_with("..") && !gCalls.firstWrites.contains(name)) {
            gCalls.firstWrites[name] = Access(file);
        }
    }
    return __real_write(fd, data, size);
}

int __wrap_fsync(int fd) {
    struct stat info;
    if (gCalls.recording && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        std::error_code error;
        gCalls.events.push_back("sync " + Relative(fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error)));
    }
    return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
    if (!gCalls.recording) return __real_rename(from, to);
    const std::string name = Relative(fs::weakly_canonical(to));
    gCalls.events.push_back("rename " + name);
    if (name == gCalls.failingRename) {
        errno = gCalls.renameError;
        return -1;
    }
    return __real_rename(from, to);
}

mode_t __wrap_umask(mode_t mask) {
    ++gCalls.umaskCalls;
    return __real_umask(mask);
}
}

namespace {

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

// A file that fits the limit but not the memory left: both readers say memory is short, never
// that the file is too large (with more memory it reads).
TEST_F(FileUtilTest, AFileTheMemoryLeftCannotHoldIsSaidToWantMemory) {
    if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow takes any limit on the address space";
    Put("large", "");
    fs::resize_file(fDir / "large", uint64_t{64} << 20);
    const std::string expected = "not enough memory to read its 67108864 bytes";
    auto readLeavingRoom = [&](bool block) {
        if (!LeaveAddressSpaceRoom(uint64_t{16} << 20)) std::_Exit(3);
        std::vector<uint8_t> buffer;
        std::unique_ptr<uint8_t[]> bytes;
        uint64_t size = 0;
        std::string reason;
        const bool read = block ? ReadFileToBlock(Path("large"), bytes, size, &reason)
                                : ReadFileToBuffer(Path("large"), buffer, &reason);
        std::fprintf(stderr, "%s\n", reason.c_str());
        std::fflush(stderr);
        fs::remove_all(fDir);
        std::_Exit(read ? 0 : 1);
    };
    // A fresh process, whose heap holds no memory freed by the tests before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool block : {false, true}) {
        EXPECT_EXIT(readLeavingRoom(block), testing::ExitedWithCode(1), "^" + expected + "\n$") << block;
    }
}

// The block reader checks as the buffer reader does and leaves the block alone on a refusal.
TEST_F(FileUtilTest, ABlockHoldsTheWholeFileOrStaysAsItWas) {
    Put("data", std::string("a\0b\r\n", 5));
    Put("empty", "");
    struct Case {
        const char* name;
        uint64_t limit;
        const char* reason;  // none: read
        std::string bytes;
    } cases[] = {
        {"data", 5, nullptr, std::string("a\0b\r\n", 5)},
        {"empty", 5, nullptr, ""},
        {"data", 4, "the file is too large (5 bytes, at most 4)", ""},
        {"missing", 5, "No such file or directory", ""},
    };
    for (const Case& c : cases) {
        std::unique_ptr<uint8_t[]> block(new uint8_t[1]{7});
        uint8_t* const old = block.get();
        uint64_t size = 1;
        std::string reason;
        EXPECT_EQ(ReadFileToBlock(Path(c.name), block, size, &reason, c.limit), c.reason == nullptr) << c.name;
        EXPECT_EQ(reason, c.reason ? c.reason : "") << c.name;
        if (c.reason) {
            EXPECT_EQ(block.get(), old) << c.name;
            EXPECT_EQ(size, 1u) << c.name;
        } else {
            ASSERT_TRUE(block) << c.name;
            EXPECT_EQ(std::string(block.get(), block.get() + size), c.bytes) << c.name;
        }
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

// Files that belong together (a session and its card) are written in full before either is
// renamed: whichever file fails, and however (no folder, no regular file, a full disk after the
// other file was written), no target changes and no temporary file is left.
TEST_F(FileUtilTest, FilesSavedTogetherAreReplacedTogetherOrNotAtAll) {
    Put("a", "old a");
    Put("b", "old b");
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    const std::string small = "new a", large(5000, 'b');
    struct Case {
        const char* first;
        const char* second;
        rlim_t sizeLimit;  // RLIM_INFINITY: none
        WriteFileResult result;
        size_t failed;
        const char* reason;
    } cases[] = {
        {"nodir/a", "b", RLIM_INFINITY, WriteFileResult::kOpenFailed, 0, "No such file or directory"},
        {"a", "nodir/b", RLIM_INFINITY, WriteFileResult::kOpenFailed, 1, "No such file or directory"},
        {"a", "fifo", RLIM_INFINITY, WriteFileResult::kOpenFailed, 1, "not a regular file"},
        {"a", "b", 1000, WriteFileResult::kWriteFailed, 1, "File too large"},  // "a" was written whole
        {"a", "b", RLIM_INFINITY, WriteFileResult::kOk, 0, ""},
    };
    const std::vector<std::string> before = Names();
    for (const Case& c : cases) {
        const FileToWrite files[] = {{Path(c.first), {reinterpret_cast<const uint8_t*>(small.data()), small.size()}},
                                     {Path(c.second), {reinterpret_cast<const uint8_t*>(large.data()), large.size()}}};
        size_t failed = 99;
        std::string reason;
        FileSizeLimit limit;
        if (c.sizeLimit != RLIM_INFINITY) {
            ASSERT_TRUE(limit.Set(c.sizeLimit));
        }
        const WriteFileResult result = WriteFilesAtomically(files, &failed, &reason);
        limit.Restore();
        const std::string row = std::string(c.first) + " and " + c.second;
        EXPECT_EQ(result, c.result) << row;
        EXPECT_EQ(reason, c.reason) << row;
        if (result != WriteFileResult::kOk) {
            EXPECT_EQ(failed, c.failed) << row;
            EXPECT_EQ(Get("a"), "old a") << row;
            EXPECT_EQ(Get("b"), "old b") << row;
        }
        EXPECT_EQ(Names(), before) << row;
    }
    EXPECT_EQ(Get("a"), small);
    EXPECT_EQ(Get("b"), large);
}

// A save renames over its target, which the folder's permissions allow whatever the file's own:
// a file the user keeps read-only, directly or through a link, is refused as an open for writing
// would refuse it, and a folder where no file may be made is named. Run as an ordinary user (the
// superuser may write any file, so a test run as root gives that up in a child process).
TEST_F(FileUtilTest, AFileTheUserMayNotWriteIsLeftAlone) {
    Put("read-only", "old");
    fs::permissions(fDir / "read-only", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_symlink("read-only", fDir / "link");
    Put("writable", "old");
    fs::create_directory(fDir / "locked");
    Put("locked/writable", "old");
    fs::permissions(fDir / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    ASSERT_TRUE(GiveToOrdinaryUser(fDir));
    const std::string locked = "cannot create a file in the folder " + Path("locked") + ": Permission denied";
    struct Case {
        const char* name;
        const char* outcome;  // the reason of a refusal, "written" when the file was replaced
    } cases[] = {
        {"read-only", "Permission denied"},
        {"link", "Permission denied"},
        {"locked/new", locked.c_str()},
        {"locked/writable", locked.c_str()},  // the rename needs the folder, not the file
        {"writable", "written"},
    };
    const std::vector<std::string> before = Names();
    const std::optional<std::string> outcomes = AsOrdinaryUser([&] {
        std::string text;
        for (const Case& c : cases) {
            std::string reason;
            const WriteFileResult result = WriteFileAtomically(Path(c.name), "new", 3, &reason);
            text += result == WriteFileResult::kOk ? "written" : result == WriteFileResult::kOpenFailed ? reason : "?" + reason;
            text += "\n";
        }
        return text;
    });
    if (!outcomes) {
        fs::permissions(fDir / "locked", fs::perms::owner_all);
        GTEST_SKIP() << "this process may not give up the superuser's rights";
    }
    std::string expected;
    for (const Case& c : cases) expected += c.outcome + std::string("\n");
    EXPECT_EQ(*outcomes, expected);
    EXPECT_EQ(Get("read-only"), "old");
    EXPECT_EQ(fs::status(fDir / "read-only").permissions(),
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_TRUE(fs::is_symlink(fDir / "link"));
    EXPECT_EQ(Get("locked/writable"), "old");
    EXPECT_EQ(Get("writable"), "new");
    EXPECT_EQ(Names(), before);
    fs::permissions(fDir / "locked", fs::perms::owner_all);
}

// Every name the folder takes can be saved to: the temporary name is the target's and seven
// characters, cut short where that would pass the folder's limit on a name (255 bytes on the
// usual file systems), never inside a UTF-8 character. A name past the limit is the system's to
// refuse.
TEST_F(FileUtilTest, EveryLegalNameSaves) {
    const long limit = pathconf(fDir.c_str(), _PC_NAME_MAX);
    if (limit < 16 || limit > 4000) GTEST_SKIP() << "no usable limit on names: " << limit;
    const size_t longest = size_t(limit);
    // Two-byte characters to the limit: the cut seven bytes before it falls inside one.
    std::string accents(longest % 2, 'x');
    while (accents.size() < longest) accents += "\xc3\xa9";
    struct Case {
        std::string name;
        const char* reason;  // empty: saved
    } cases[] = {
        {std::string(longest - 7, 'n'), ""},  // the longest name that always saved
        {std::string(longest - 6, 'n'), ""},
        {std::string(longest - 4, 'n') + ".img", ""},
        {accents, ""},
        {std::string(longest + 1, 'n'), "File name too long"},
    };
    for (const Case& c : cases) {
        std::string reason;
        const WriteFileResult result = WriteFileAtomically((fDir / c.name).string(), c.name.data(), c.name.size(), &reason);
        EXPECT_EQ(reason, c.reason) << c.name.size() << " bytes";
        EXPECT_EQ(result, *c.reason ? WriteFileResult::kOpenFailed : WriteFileResult::kOk) << c.name.size() << " bytes";
        if (*c.reason) continue;
        EXPECT_EQ(FileContents(fDir / c.name), c.name) << c.name.size() << " bytes";
        // And again, over the file it made.
        EXPECT_EQ(WriteFileAtomically((fDir / c.name).string(), "2", 1), WriteFileResult::kOk) << c.name.size() << " bytes";
        EXPECT_EQ(FileContents(fDir / c.name), "2") << c.name.size() << " bytes";
    }
    // The four files and nothing else.
    EXPECT_EQ(Names().size(), 4u);
}

// In a shared folder (the sticky bit, like /tmp) another user's file may be writable and still not
// replaceable, since only its owner, the folder's owner or the superuser may rename over it. The
// save refuses it as the rename would, before any file of the save is renamed; the user's own
// files there, the files of a folder the user owns and the files of a folder without the bit are
// saved. Another user's file needs the superuser to make it, and the save then runs as `nobody`.
TEST_F(FileUtilTest, AnotherUsersFileInASharedFolderIsRefusedBeforeAnyRename) {
    if (!RunsAsSuperuser()) GTEST_SKIP() << "only the superuser can make another user's file";
    const fs::perms shared = fs::perms::all | fs::perms::sticky_bit;
    Put("own", "old own");
    for (const char* folder : {"shared", "mine", "open"}) fs::create_directory(fDir / folder);
    fs::permissions(fDir / "mine", shared);
    ASSERT_TRUE(GiveToOrdinaryUser(fDir));
    // Made now, these are the superuser's.
    fs::permissions(fDir / "shared", shared);
    fs::permissions(fDir / "open", fs::perms::all);
    ASSERT_EQ(lchown((fDir / "shared").c_str(), 0, 0), 0);
    ASSERT_EQ(lchown((fDir / "open").c_str(), 0, 0), 0);
    for (const char* name : {"shared/other", "mine/other", "open/other"}) {
        Put(name, "old other");
        fs::permissions(fDir / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
    }
    Put("shared/own", "old own");
    ASSERT_EQ(lchown((fDir / "shared/own").c_str(), OrdinaryUserId(), OrdinaryGroupId()), 0);

    const std::string refused = "refused: Operation not permitted";
    struct Case {
        std::vector<const char*> names;
        std::string outcome;  // "written", or "refused: <reason>" and the index of the file refused
    } cases[] = {
        {{"shared/other"}, refused + " at 0"},
        {{"own", "shared/other"}, refused + " at 1"},  // the first file is not renamed either
        {{"shared/own"}, "written"},
        {{"shared/new"}, "written"},
        {{"mine/other"}, "written"},  // the folder is the user's
        {{"open/other"}, "written"},  // a folder without the sticky bit
    };
    const std::optional<std::string> outcomes = AsOrdinaryUser([&] {
        std::string text;
        for (const Case& c : cases) {
            std::vector<FileToWrite> files;
            for (const char* name : c.names) files.push_back({Path(name), {reinterpret_cast<const uint8_t*>("new"), 3}});
            size_t failed = 99;
            std::string reason;
            const WriteFileResult result = WriteFilesAtomically(files, &failed, &reason);
            text += result == WriteFileResult::kOk           ? "written"
                    : result == WriteFileResult::kOpenFailed ? "refused: " + reason + " at " + std::to_string(failed)
                                                             : "I/O error: " + reason;
            text += "\n";
        }
        return text;
    });
    ASSERT_TRUE(outcomes) << "this process may not give up the superuser's rights";
    std::string expected;
    for (const Case& c : cases) expected += c.outcome + "\n";
    EXPECT_EQ(*outcomes, expected);
    EXPECT_EQ(Get("own"), "old own");
    EXPECT_EQ(Get("shared/other"), "old other");
    EXPECT_EQ(fs::status(fDir / "shared/other").permissions(), fs::perms(0666));
    for (const char* name : {"shared/own", "shared/new", "mine/other", "open/other"}) EXPECT_EQ(Get(name), "new") << name;
    EXPECT_EQ(Names(), (std::vector<std::string>{"mine", "mine/other", "open", "open/other", "own", "shared",
                                                 "shared/new", "shared/other", "shared/own"}));
    // The superuser may replace any file there.
    EXPECT_EQ(WriteFileAtomically(Path("shared/other"), "root", 4), WriteFileResult::kOk);
    EXPECT_EQ(Get("shared/other"), "root");
}

// A replaced file keeps its owner and group as far as the process may give them: the superuser
// keeps both; an ordinary user keeps the group when it belongs to it (as `nobody`, made a member
// of one more group), and otherwise the save goes ahead with the user's own. The permissions stay
// as they were, set-group-ID bit included.
TEST_F(FileUtilTest, AReplacedFileKeepsItsOwnerAndGroup) {
    if (!RunsAsSuperuser()) GTEST_SKIP() << "only the superuser can make another user's file";
    constexpr uid_t kOtherUser = 12345;
    constexpr gid_t kMemberGroup = 23456, kOtherGroup = 34567;
    const uid_t user = OrdinaryUserId();
    const gid_t group = OrdinaryGroupId();
    fs::create_directory(fDir / "user");
    ASSERT_TRUE(GiveToOrdinaryUser(fDir / "user"));
    struct Case {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
        bool byUser;  // saved by the ordinary user, else by the superuser
        uid_t keptOwner;
        gid_t keptGroup;
    } cases[] = {
        {"theirs", kOtherUser, kOtherGroup, 0640, false, kOtherUser, kOtherGroup},
        {"setgid", kOtherUser, kOtherGroup, 02750, false, kOtherUser, kOtherGroup},
        {"user/member", 0, kMemberGroup, 0660, true, user, kMemberGroup},
        {"user/own", user, kMemberGroup, 0640, true, user, kMemberGroup},
        {"user/stranger", 0, kOtherGroup, 0666, true, user, group},
    };
    for (const Case& c : cases) {
        Put(c.name, "old");
        ASSERT_EQ(chown(Path(c.name).c_str(), c.owner, c.group), 0) << c.name;
        ASSERT_EQ(chmod(Path(c.name).c_str(), c.mode), 0) << c.name;
    }
    const std::optional<std::string> outcomes = AsOrdinaryUser(
        [&] {
            std::string text;
            for (const Case& c : cases) {
                if (!c.byUser) continue;
                const bool written = WriteFileAtomically(Path(c.name), "new", 3) == WriteFileResult::kOk;
                text += c.name + std::string(written ? " " : " failed ");
            }
            return text;
        },
        {kMemberGroup});
    ASSERT_TRUE(outcomes) << "this process may not give up the superuser's rights";
    EXPECT_EQ(*outcomes, "user/member user/own user/stranger ");
    for (const Case& c : cases) {
        if (!c.byUser) {
            EXPECT_EQ(WriteFileAtomically(Path(c.name), "new", 3), WriteFileResult::kOk) << c.name;
        }
        struct stat info {};
        ASSERT_EQ(stat(Path(c.name).c_str(), &info), 0) << c.name;
        EXPECT_EQ(Get(c.name), "new") << c.name;
        EXPECT_EQ(info.st_uid, c.keptOwner) << c.name;
        EXPECT_EQ(info.st_gid, c.keptGroup) << c.name;
        EXPECT_EQ(info.st_mode & 07777, c.mode) << c.name;
    }
}

// Once its renames are done each folder of a save is flushed, once however many of its files
// the save put there and however the paths spell it, so that a finished save survives a crash:
// the folder of the file a link leads to, not the link's.
TEST_F(FileUtilTest, EachFolderIsFlushedOnceAfterItsRenames) {
    fs::create_directory(fDir / "one");
    fs::create_directory(fDir / "two");
    Put("two/target", "old");
    fs::create_symlink("two/target", fDir / "link");
    struct Case {
        std::vector<const char*> names;
        std::vector<std::string> events;
    } cases[] = {
        {{"a"}, {"rename a", "sync ."}},
        {{"a", "b"}, {"rename a", "rename b", "sync ."}},
        {{"one/a", "two/b"}, {"rename one/a", "rename two/b", "sync one", "sync two"}},
        {{"a", "one/b", "c"}, {"rename a", "rename one/b", "rename c", "sync .", "sync one"}},
        {{"one/../d", "e"}, {"rename d", "rename e", "sync ."}},
        {{"link"}, {"rename two/target", "sync two"}},
    };
    gCalls.root = fs::canonical(fDir);
    for (const Case& c : cases) {
        std::vector<FileToWrite> files;
        for (const char* name : c.names) files.push_back({Path(name), {reinterpret_cast<const uint8_t*>("new"), 3}});
        gCalls.events.clear();
        gCalls.recording = true;
        const WriteFileResult result = WriteFilesAtomically(files);
        gCalls.recording = false;
        EXPECT_EQ(result, WriteFileResult::kOk) << c.names[0];
        EXPECT_EQ(gCalls.events, c.events) << c.names[0];
    }
}

// A rename the system refuses (a change between the check of the target and the rename) is told
// as a file that may not be replaced, never as an I/O error; a rename that fails otherwise is a
// write error. The files renamed before it are flushed, and no temporary file is left.
TEST_F(FileUtilTest, ARefusedRenameIsNoWriteError) {
    fs::create_directory(fDir / "one");
    fs::create_directory(fDir / "two");
    Put("two/b", "old b");
    struct Case {
        int error;
        WriteFileResult result;
    } cases[] = {
        {EPERM, WriteFileResult::kOpenFailed},
        {EACCES, WriteFileResult::kOpenFailed},
        {EROFS, WriteFileResult::kOpenFailed},
        {EIO, WriteFileResult::kWriteFailed},
    };
    gCalls.root = fs::canonical(fDir);
    for (const Case& c : cases) {
        const FileToWrite files[] = {{Path("one/a"), {reinterpret_cast<const uint8_t*>("new a"), 5}},
                                     {Path("two/b"), {reinterpret_cast<const uint8_t*>("new b"), 5}}};
        gCalls.events.clear();
        gCalls.failingRename = "two/b";
        gCalls.renameError = c.error;
        gCalls.recording = true;
        size_t failed = 99;
        std::string reason;
        const WriteFileResult result = WriteFilesAtomically(files, &failed, &reason);
        gCalls.recording = false;
        EXPECT_EQ(result, c.result) << reason;
        EXPECT_EQ(reason, std::strerror(c.error));
        EXPECT_EQ(failed, 1u) << reason;
        EXPECT_EQ(gCalls.events, (std::vector<std::string>{"rename one/a", "rename two/b", "sync one"})) << reason;
        EXPECT_EQ(Get("two/b"), "old b") << reason;
        EXPECT_EQ(Names(), (std::vector<std::string>{"one", "one/a", "two", "two/b"})) << reason;
    }
    gCalls.failingRename.clear();
}

// A new file in a folder without a default access control list gets the permissions the umask
// leaves, and the writer never sets the umask (which, for a moment, would give a file another
// thread makes the wrong ones).
TEST_F(FileUtilTest, TheUmaskIsReadWithoutChangingIt) {
    const mode_t original = umask(022);
    for (mode_t mask : {0022, 0077, 0027, 0002, 0000, 0777}) {
        umask(mask);
        gCalls.umaskCalls = 0;
        const std::string name = "new-" + std::to_string(mask);
        ASSERT_EQ(WriteFileAtomically(Path(name.c_str()), "x", 1), WriteFileResult::kOk) << std::oct << mask;
        EXPECT_EQ(gCalls.umaskCalls, 0) << std::oct << mask;
        struct stat info {};
        ASSERT_EQ(stat(Path(name.c_str()).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask) << std::oct << mask;
    }
    umask(original);
}

// Who could use each file a save wrote when its first byte was written, as gCalls saw it, against
// who may use the file it became: "" when each matched, else a line for each that did not.
std::string FirstWritesDiffer() {
    std::string text;
    for (const auto& [temporary, access] : gCalls.firstWrites) {
        // The temporary file's name is its target's and seven characters.
        const std::string target = temporary.substr(0, temporary.size() - 7);
        const std::string final = Access(gCalls.root / target);
        if (access != final) text += target + " was " + access + " while written\n";
    }
    return text;
}

// A umask as it is written: "022".
std::string Octal(mode_t mask) {
    char text[8];
    std::snprintf(text, sizeof text, "%03o", unsigned(mask));
    return text;
}

// A new file gets what any program's new file gets in its folder, the system's own answer: a file
// made beside it with open(2) and the permissions 0666. That is what the folder's default access
// control list gives, whatever the umask (a group's shared folder keeps out everyone else, a
// folder open to all lets everyone read), or without one what the umask leaves. A replaced file
// there keeps what it had. Each file lets no one more use it from its first byte on than it does
// when done. Whoever saves: the superuser and an ordinary user.
TEST_F(FileUtilTest, ANewFileGetsWhatAnyNewFileGetsInItsFolder) {
    if (const std::string why = AttributesUnsupported(fDir); !why.empty()) GTEST_SKIP() << why;
    struct Folder {
        std::string name;
        std::optional<std::string> defaults;
    } folders[] = {
        {"plain", std::nullopt},
        {"group", AccessList({{ACL_USER_OBJ, kAll},
                              {ACL_USER, kReadWrite, 1},
                              {ACL_GROUP_OBJ, kRead},
                              {ACL_MASK, kReadWrite},
                              {ACL_OTHER, 0}})},
        {"open", AccessList({{ACL_USER_OBJ, kReadWrite}, {ACL_GROUP_OBJ, kRead}, {ACL_OTHER, kRead}})},
    };
    for (const Folder& folder : folders) {
        fs::create_directory(fDir / folder.name);
        if (folder.defaults) {
            ASSERT_TRUE(SetAttributeOf(fDir / folder.name, kDefaultList, *folder.defaults)) << folder.name;
        }
    }
    // The owner's alone, in the folder that gives a new file more.
    Put("group/kept", "old");
    ASSERT_EQ(lremovexattr(Path("group/kept").c_str(), kAccessList), 0);
    ASSERT_EQ(chmod(Path("group/kept").c_str(), 0600), 0);
    ASSERT_TRUE(GiveToOrdinaryUser(fDir));
    gCalls.root = fs::canonical(fDir);
    const mode_t original = umask(022);
    auto run = [&](const std::string& who) {
        std::string text;
        for (const mode_t mask : {mode_t(0022), mode_t(0077)}) {
            umask(mask);
            const std::string suffix = "-" + who + "-" + Octal(mask);
            std::vector<std::string> names;
            for (const Folder& folder : folders) names.push_back(folder.name + "/new" + suffix);
            names.push_back("group/kept");
            std::vector<FileToWrite> files;
            for (const std::string& name : names) {
                files.push_back({Path(name), {reinterpret_cast<const uint8_t*>("new"), 3}});
            }
            gCalls.firstWrites.clear();
            gCalls.recording = true;
            const WriteFileResult result = WriteFilesAtomically(files);
            gCalls.recording = false;
            text += result == WriteFileResult::kOk ? "" : "not written\n";
            for (const Folder& folder : folders) {
                const std::string name = folder.name + "/new" + suffix, reference = folder.name + "/open" + suffix;
                const int fd = open(Path(reference).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (fd >= 0) close(fd);
                const std::string made = PermissionsOf(fDir / name), byOpen = PermissionsOf(fDir / reference);
                text += name + ": " + (made == byOpen ? "as open makes it" : made + " where open gives " + byOpen);
                text += "\n";
            }
            text += "group/kept: " + PermissionsOf(fDir / "group/kept") + "\n" + FirstWritesDiffer();
        }
        return text;
    };
    auto expected = [&](const std::string& who) {
        std::string text;
        for (const mode_t mask : {mode_t(0022), mode_t(0077)}) {
            for (const Folder& folder : folders) {
                text += folder.name + "/new-" + who + "-" + Octal(mask) + ": as open makes it\n";
            }
            text += "group/kept: 0600 no list\n";
        }
        return text;
    };
    EXPECT_EQ(run("root"), expected("root"));
    const std::optional<std::string> byUser = AsOrdinaryUser([&] { return run("user"); });
    umask(original);
    ASSERT_TRUE(byUser) << "this process may not give up the superuser's rights";
    EXPECT_EQ(*byUser, expected("user"));
    // In the group's shared folder its named user may write a new file and no one else may read it.
    EXPECT_EQ(PermissionsOf(fDir / "group/new-root-022"), "0660 user::rw- user:1:rw- group::r-- mask::rw- other::---");
}

// What a save of `names` in `folder` came to: "written", or the reason, the file or link that
// failed and the index of the file refused, and whether it wrote a byte of any file first.
std::string SaveOutcome(const fs::path& folder, const std::vector<std::string>& names) {
    std::vector<FileToWrite> files;
    for (const std::string& name : names) {
        files.push_back({(folder / name).string(), {reinterpret_cast<const uint8_t*>("new"), 3}});
    }
    size_t failed = 99;
    std::string reason, reached;
    gCalls.firstWrites.clear();
    gCalls.recording = true;
    const WriteFileResult result = WriteFilesAtomically(files, &failed, &reason, &reached);
    gCalls.recording = false;
    std::string text = result == WriteFileResult::kOk ? "written"
                       : result == WriteFileResult::kOpenFailed
                           ? reason + " at " + fs::path(reached).lexically_relative(folder).string() + ", file " +
                                 std::to_string(failed)
                           : "I/O error: " + reason;
    if (result != WriteFileResult::kOk && !gCalls.firstWrites.empty()) text += " after writing a file";
    return text + "\n";
}

// A file the system lets only be added to, or not be changed at all (chattr's "a" and "i"), cannot
// be replaced, and in a folder so locked no save can rename its file, nor remove its temporary
// file after a failure. The save is refused before a byte of any of its files is written, whichever
// file of a save it is, directly or through a link, whoever saves (the flags bind the superuser
// too), in words that name the lock; nothing is left behind.
TEST_F(FileUtilTest, ALockedFileOrFolderIsRefusedBeforeAByteIsWritten) {
    if (!RunsAsSuperuser()) GTEST_SKIP() << "only the superuser can lock a file";
    for (const char* folder : {"log", "sealed"}) fs::create_directory(fDir / folder);
    for (const char* name : {"own", "appended", "frozen", "log/old", "sealed/old"}) Put(name, "old");
    fs::create_symlink("appended", fDir / "link");
    ASSERT_TRUE(GiveToOrdinaryUser(fDir));
    LockedFiles locks;
    for (const auto& [name, flag] : {std::pair{"appended", FS_APPEND_FL}, std::pair{"frozen", FS_IMMUTABLE_FL},
                                     std::pair{"log", FS_APPEND_FL}, std::pair{"sealed", FS_IMMUTABLE_FL}}) {
        if (const std::string why = locks.Lock(fDir / name, flag); !why.empty()) GTEST_SKIP() << why;
    }
    gCalls.root = fs::canonical(fDir);
    const std::string appended = "the file is append-only (chattr +a), so it cannot be replaced at appended";
    const std::string log =
        "the folder " + Path("log") + " is append-only (chattr +a), so no file can be saved in it at ";
    const std::string sealed =
        "the folder " + Path("sealed") + " is immutable (chattr +i), so no file can be saved in it at ";
    struct Case {
        std::vector<std::string> names;
        std::string outcome;
    } cases[] = {
        {{"appended"}, appended + ", file 0"},
        {{"frozen"}, "the file is immutable (chattr +i), so it cannot be replaced at frozen, file 0"},
        {{"link"}, appended + ", file 0"},
        {{"log/new"}, log + "log/new, file 0"},
        {{"log/old"}, log + "log/old, file 0"},
        {{"sealed/new"}, sealed + "sealed/new, file 0"},
        {{"sealed/old"}, sealed + "sealed/old, file 0"},
        {{"own", "appended"}, appended + ", file 1"},
        {{"log/new", "own"}, log + "log/new, file 0"},
        {{"own", "sealed/old"}, sealed + "sealed/old, file 1"},
    };
    const std::vector<std::string> before = Names();
    auto run = [&] {
        std::string text;
        for (const Case& c : cases) text += SaveOutcome(fDir, c.names);
        return text;
    };
    std::string expected;
    for (const Case& c : cases) expected += c.outcome + "\n";
    EXPECT_EQ(run(), expected);
    const std::optional<std::string> byUser = AsOrdinaryUser(run);
    ASSERT_TRUE(byUser) << "this process may not give up the superuser's rights";
    EXPECT_EQ(*byUser, expected);
    // Where statx is not let through, the flags are read as lsattr reads them.
    gCalls.noStatx = true;
    EXPECT_EQ(run(), expected);
    gCalls.noStatx = false;
    EXPECT_EQ(Names(), before);
    for (const char* name : {"own", "appended", "frozen", "log/old", "sealed/old"}) EXPECT_EQ(Get(name), "old") << name;
    EXPECT_TRUE(fs::is_symlink(fDir / "link"));
}

// A file mounted over another (a bind mount, as containers put files in place) cannot be renamed
// over: the save is refused before a byte is written, whoever saves, and the other file of the
// save stays as it was. In a mount namespace of the test's own, where the superuser may mount.
TEST_F(FileUtilTest, AFileMountedOverAnotherIsRefusedBeforeAByteIsWritten) {
    if (!RunsAsSuperuser()) GTEST_SKIP() << "only the superuser can mount a file";
    Put("own", "old");
    Put("mounted", "old");
    Put("source", "old");
    ASSERT_TRUE(GiveToOrdinaryUser(fDir));
    gCalls.root = fs::canonical(fDir);
    auto mount = [this] {
        return unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount(Path("source").c_str(), Path("mounted").c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    auto run = [this] { return SaveOutcome(fDir, {"own", "mounted"}); };
    const std::optional<std::string> byRoot = InChildProcess(mount, run);
    if (!byRoot) GTEST_SKIP() << "this process may not mount a file in a namespace of its own";
    const std::string expected = "the file is a mount point, so it cannot be replaced at mounted, file 1\n";
    EXPECT_EQ(*byRoot, expected);
    EXPECT_EQ(InChildProcess([&] { return mount() && BecomeOrdinaryUser(); }, run), expected);
    EXPECT_EQ(Names(), (std::vector<std::string>{"mounted", "own", "source"}));
    for (const char* name : {"own", "mounted", "source"}) EXPECT_EQ(Get(name), "old") << name;
}

}  // namespace
