// The writer and files that others share: a replaced file keeps its extended attributes and its
// access control list, another user's link in a shared folder is not followed, and a save that
// fails behind a link names the file it failed at.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "tests/common/FileAttributes.h"
#include "tests/common/FileUtilFixture.h"
#include "tests/common/OrdinaryUser.h"
#include "tests/common/TestFiles.h"

namespace {

// While set, the system refuses to set an access control list, as a file system that holds none
// would: the case where the writer cannot keep a replaced file's list.
bool gRefuseAccessLists = false;

int SetAttribute(long call, const void* file, const char* name, const void* value, size_t size, int flags) {
    if (gRefuseAccessLists && std::strcmp(name, kAccessList) == 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return int(syscall(call, file, name, value, size, flags));
}

}  // namespace

// The writer's attribute copy (libattr) calls these through the dynamic linker, which finds the
// test program's own first.
extern "C" int lsetxattr(const char* path, const char* name, const void* value, size_t size, int flags) noexcept {
    return SetAttribute(SYS_lsetxattr, path, name, value, size, flags);
}
extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) noexcept {
    return SetAttribute(SYS_fsetxattr, reinterpret_cast<const void*>(intptr_t(fd)), name, value, size, flags);
}

namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The writer's own folder, for the files others share.
class SharedFilesTest : public FileUtilTest {};

// A replaced file keeps its extended attributes and its access control list, whoever saves it; an
// attribute the saving process may not see or set (a trusted attribute, for an ordinary user) is
// left behind and the file is saved all the same. The file's capabilities do not survive, as
// they would not survive a write into the file. The permissions stay as they were.
TEST_F(SharedFilesTest, AReplacedFileKeepsItsAttributesAndAccessList) {
    if (!RunsAsSuperuser()) GTEST_SKIP() << "only the superuser can set trusted attributes and capabilities";
    if (const std::string why = AttributesUnsupported(fDir); !why.empty()) GTEST_SKIP() << why;
    std::string capability(20, '\0');  // revision 2, CAP_NET_RAW permitted
    capability[3] = 0x02;
    capability[5] = 0x20;
    const std::string shared = SharedWith(12345, kRead, kReadWrite);  // mode 0660
    struct Case {
        std::string name;  // below "user/", the ordinary user's folder, when that user saves it
        const char* attribute;
        std::string value;
        mode_t mode;
        bool kept;
    } cases[] = {
        {"note", "user.note", "card of the week", 0644, true},
        {"user/note", "user.note", "card of the week", 0644, true},
        {"shared", kAccessList, shared, 0660, true},
        {"user/shared", kAccessList, shared, 0660, true},
        {"trusted", "trusted.note", "kept", 0644, true},
        {"user/trusted", "trusted.note", "unseen", 0644, false},
        {"capable", "security.capability", capability, 0755, false},
    };
    fs::create_directory(fDir / "user");
    for (const Case& c : cases) {
        Put(c.name, "old");
        ASSERT_EQ(chmod(Path(c.name).c_str(), c.mode), 0) << c.name;
        ASSERT_TRUE(SetAttributeOf(fDir / c.name, c.attribute, c.value)) << c.name << ": " << std::strerror(errno);
        ASSERT_EQ(ModeOf(fDir / c.name), c.mode) << c.name;
    }
    ASSERT_TRUE(GiveToOrdinaryUser(fDir / "user"));
    const std::optional<std::string> outcomes = AsOrdinaryUser([&] {
        std::string text;
        for (const Case& c : cases) {
            if (!c.name.starts_with("user/")) continue;
            std::string reason;
            text += c.name + ": " + (WriteFileAtomically(Path(c.name), "new", 3, &reason) == WriteFileResult::kOk
                                         ? "written"
                                         : reason) + "\n";
        }
        return text;
    });
    ASSERT_TRUE(outcomes) << "this process may not give up the superuser's rights";
    EXPECT_EQ(*outcomes, "user/note: written\nuser/shared: written\nuser/trusted: written\n");
    for (const Case& c : cases) {
        if (!c.name.starts_with("user/")) {
            EXPECT_EQ(WriteFileAtomically(Path(c.name), "new", 3), WriteFileResult::kOk) << c.name;
        }
        EXPECT_EQ(Get(c.name), "new") << c.name;
        EXPECT_EQ(Attribute(fDir / c.name, c.attribute), c.kept ? std::optional(c.value) : std::nullopt) << c.name;
        EXPECT_EQ(ModeOf(fDir / c.name), c.mode) << c.name;
    }
    EXPECT_EQ(Names(), (std::vector<std::string>{"capable", "note", "shared", "trusted", "user", "user/note",
                                                 "user/shared", "user/trusted"}));
}

// A card shared through its access control list stays shared after its owner saves it: the user
// the list names may still write it, and a member of the owning group, which the list lets only
// read, is not given write access by a mask that would become the group's permissions.
TEST_F(SharedFilesTest, ACardSharedThroughItsAccessListStaysAsShared) {
    if (!RunsAsSuperuser()) GTEST_SKIP() << "only the superuser can make another user's file";
    if (const std::string why = AttributesUnsupported(fDir); !why.empty()) GTEST_SKIP() << why;
    constexpr uid_t kOwner = 12345, kOtherUser = 23456;
    constexpr gid_t kMemberGroup = 34567, kOtherGroup = 45678;
    struct Case {
        const char* name;
        gid_t group;
        std::string list;
        const char* access;  // what the ordinary user, a member of kMemberGroup, may do after the save
    } cases[] = {
        {"named.img", kOtherGroup, SharedWith(OrdinaryUserId(), kRead, kReadWrite), " read write"},
        {"group.img", kMemberGroup, SharedWith(kOtherUser, kRead, kReadWrite), " read"},
    };
    ASSERT_TRUE(GiveToOrdinaryUser(fDir));
    for (const Case& c : cases) {
        Put(c.name, "old");
        ASSERT_EQ(chown(Path(c.name).c_str(), kOwner, c.group), 0) << c.name;
        ASSERT_TRUE(SetAttributeOf(fDir / c.name, kAccessList, c.list)) << c.name;
        EXPECT_EQ(WriteFileAtomically(Path(c.name), "new", 3), WriteFileResult::kOk) << c.name;
    }
    const std::optional<std::string> rights = AsOrdinaryUser(
        [&] {
            std::string text;
            for (const Case& c : cases) {
                text += c.name + std::string(":");
                if (access(Path(c.name).c_str(), R_OK) == 0) text += " read";
                if (access(Path(c.name).c_str(), W_OK) == 0) text += " write";
                text += "\n";
            }
            return text;
        },
        {kMemberGroup});
    ASSERT_TRUE(rights) << "this process may not give up the superuser's rights";
    std::string expected;
    for (const Case& c : cases) expected += c.name + std::string(":") + c.access + "\n";
    EXPECT_EQ(*rights, expected);
    for (const Case& c : cases) {
        EXPECT_EQ(Get(c.name), "new") << c.name;
        EXPECT_EQ(ModeOf(fDir / c.name), 0660u) << c.name;
    }
}

// Where the access control list cannot be kept the file is saved without one, and the owning
// group gets the permissions its entry in the list gave it (as far as the mask let them through),
// never the mask's, which the mode's group bits stand for while the list is there. A list the new
// file would take from its folder's default list goes too: the replaced file had none, or had
// one that was not kept.
TEST_F(SharedFilesTest, WhereTheAccessListCannotBeKeptNoOneGainsAccess) {
    if (const std::string why = AttributesUnsupported(fDir); !why.empty()) GTEST_SKIP() << why;
    fs::create_directory(fDir / "inheriting");
    const std::string inherited = AccessList({{ACL_USER_OBJ, kAll},
                                              {ACL_USER, kAll, 12345},
                                              {ACL_GROUP_OBJ, kAll},
                                              {ACL_MASK, kAll},
                                              {ACL_OTHER, 0}});
    ASSERT_TRUE(SetAttributeOf(fDir / "inheriting", kDefaultList, inherited));
    struct Case {
        std::string name;
        std::optional<std::string> list;
        bool refused;  // the system refuses to set the list
        mode_t before, after;
    } cases[] = {
        {"read-by-group", SharedWith(12345, kRead, kReadWrite), true, 0660, 0640},
        {"masked-group", SharedWith(12345, kReadWrite, kRead), true, 0640, 0640},
        {"no-group", SharedWith(12345, 0, kAll), true, 0670, 0600},
        {"inheriting/read-by-group", SharedWith(12345, kRead, kReadWrite), true, 0660, 0640},
        {"inheriting/listless", std::nullopt, false, 0640, 0640},
    };
    for (const Case& c : cases) {
        Put(c.name, "old");
        if (c.list) {
            // Which sets the mode's group bits to its mask.
            ASSERT_TRUE(SetAttributeOf(fDir / c.name, kAccessList, *c.list)) << c.name;
        } else {
            ASSERT_EQ(lremovexattr(Path(c.name).c_str(), kAccessList), 0) << c.name;  // the folder's, taken by Put
            ASSERT_EQ(chmod(Path(c.name).c_str(), c.before), 0) << c.name;
        }
        ASSERT_EQ(ModeOf(fDir / c.name), c.before) << c.name;
        gRefuseAccessLists = c.refused;
        const WriteFileResult result = WriteFileAtomically(Path(c.name), "new", 3);
        gRefuseAccessLists = false;
        EXPECT_EQ(result, WriteFileResult::kOk) << c.name;
        EXPECT_EQ(Get(c.name), "new") << c.name;
        EXPECT_EQ(Attribute(fDir / c.name, kAccessList), std::nullopt) << c.name;
        EXPECT_EQ(ModeOf(fDir / c.name), c.after) << c.name;
    }
}

// A link in a shared folder (the sticky bit, and anyone may write it, as /tmp) is followed only
// when it is the saving user's or the folder owner's, whoever saves, the superuser too: another
// user's link is refused as the system refuses to follow it, however it is reached and whichever
// file of a save it is, and nothing is written. The same link in a folder without the sticky
// bit, or that not everyone may write, is followed.
TEST_F(SharedFilesTest, AnotherUsersLinkInASharedFolderIsNotFollowed) {
    if (!RunsAsSuperuser()) GTEST_SKIP() << "only the superuser can make another user's link";
    constexpr uid_t kStranger = 12345, kFolderOwner = 23456;
    const uid_t user = OrdinaryUserId();
    // The file every link points to: anyone may replace it, so that only the links decide.
    fs::create_directory(fDir / "victim");
    fs::permissions(fDir / "victim", fs::perms::all);
    const std::string victim = Path("victim/file");
    struct Folder {
        const char* name;
        mode_t mode;
    } folders[] = {{"shared", 01777}, {"sticky", 01755}, {"open", 0777}};
    for (const Folder& folder : folders) {
        fs::create_directory(fDir / folder.name);
        ASSERT_EQ(chown(Path(folder.name).c_str(), kFolderOwner, kFolderOwner), 0);
        ASSERT_EQ(chmod(Path(folder.name).c_str(), folder.mode), 0);
    }
    struct Link {
        const char* name;
        uid_t owner;
    } links[] = {{"shared/root", 0},      {"shared/user", user},    {"shared/stranger", kStranger},
                 {"shared/owner", kFolderOwner}, {"sticky/stranger", kStranger}, {"open/stranger", kStranger}};
    for (const Link& link : links) {
        fs::create_symlink(victim, fDir / link.name);
        ASSERT_EQ(lchown(Path(link.name).c_str(), link.owner, link.owner), 0) << link.name;
    }
    fs::create_symlink("shared/stranger", fDir / "chain");
    fs::create_symlink("../victim/file", fDir / "shared" / "relative");
    ASSERT_EQ(lchown(Path("shared/relative").c_str(), kStranger, kStranger), 0);

    const std::string denied = "Permission denied at ";
    struct Case {
        std::vector<std::string> names;
        std::string byRoot, byUser;  // "written", or the reason and the file or link refused
    } cases[] = {
        {{"shared/root"}, "written", denied + "shared/root"},
        {{"shared/user"}, denied + "shared/user", "written"},
        {{"shared/stranger"}, denied + "shared/stranger", denied + "shared/stranger"},
        {{"shared/relative"}, denied + "shared/relative", denied + "shared/relative"},
        {{"shared/owner"}, "written", "written"},
        {{"sticky/stranger"}, "written", "written"},
        {{"open/stranger"}, "written", "written"},
        {{"chain"}, denied + "shared/stranger", denied + "shared/stranger"},  // every link on the way
        {{"victim/own.img", "shared/stranger"}, denied + "shared/stranger", denied + "shared/stranger"},
    };
    std::ofstream(victim) << "old";
    ASSERT_EQ(chmod(victim.c_str(), 0666), 0);
    ASSERT_TRUE(GiveToOrdinaryUser(fDir / "victim"));
    const std::vector<std::string> before = Names();
    // Each case on a victim file of its own contents, which a refused save leaves as it was.
    auto run = [&] {
        std::string text;
        for (const Case& c : cases) {
            std::ofstream(victim) << "old";
            std::vector<FileToWrite> files;
            for (const std::string& name : c.names) files.push_back({Path(name), {reinterpret_cast<const uint8_t*>("new"), 3}});
            size_t failed = 99;
            std::string reason, reached;
            const WriteFileResult result = WriteFilesAtomically(files, &failed, &reason, &reached);
            text += result == WriteFileResult::kOk ? "written"
                                                   : reason + " at " + fs::path(reached).lexically_relative(fDir).string();
            if (result != WriteFileResult::kOk && FileContents(victim) != "old") text += " (written all the same)";
            if (result != WriteFileResult::kOk && failed != c.names.size() - 1) text += " (failed at another file)";
            text += "\n";
        }
        return text;
    };
    std::string byRoot, byUser;
    for (const Case& c : cases) {
        byRoot += c.byRoot + "\n";
        byUser += c.byUser + "\n";
    }
    EXPECT_EQ(run(), byRoot);
    const std::optional<std::string> outcomes = AsOrdinaryUser(run);
    ASSERT_TRUE(outcomes) << "this process may not give up the superuser's rights";
    EXPECT_EQ(*outcomes, byUser);
    EXPECT_FALSE(fs::exists(fDir / "victim/own.img"));
    EXPECT_EQ(Names(), before);
    for (const Link& link : links) EXPECT_TRUE(fs::is_symlink(fDir / link.name)) << link.name;
}

// A save that fails at the file behind a link names both, the path given and the file that is in
// the way; a save that fails at the path itself names it alone, as before.
TEST_F(SharedFilesTest, AFailedSaveThroughALinkNamesTheFileBehindIt) {
    fs::create_directory(fDir / "sub");
    Put("sub/target", "old");
    ASSERT_EQ(mkfifo(Path("sub/fifo").c_str(), 0600), 0);
    fs::create_symlink("sub/target", fDir / "link");
    fs::create_symlink("sub/fifo", fDir / "fifo-link");
    fs::create_symlink("fifo-link", fDir / "chain");
    fs::create_symlink("nodir/new", fDir / "dangling");
    const fs::path previous = fs::current_path();
    fs::current_path(fDir);
    const std::string notRegular = ": not a regular file\n";
    struct Case {
        std::string name;
        rlim_t sizeLimit;  // RLIM_INFINITY: none
        std::string line;
        bool checked;  // refused by the check made before a command does its work too, in the same line
    } cases[] = {
        {"fifo-link", RLIM_INFINITY, "failed to open fifo-link (-> sub/fifo)" + notRegular, true},
        {"chain", RLIM_INFINITY, "failed to open chain (-> sub/fifo)" + notRegular, true},
        {"dangling", RLIM_INFINITY, "failed to open dangling (-> nodir/new): No such file or directory\n", false},
        {"link", 2, "I/O error writing link (-> sub/target): File too large\n", false},
        {"sub/fifo", RLIM_INFINITY, "failed to open sub/fifo" + notRegular, true},
        {"sub/target", 2, "I/O error writing sub/target: File too large\n", false},
    };
    for (const Case& c : cases) {
        char* text = nullptr;
        size_t length = 0;
        FILE* out = open_memstream(&text, &length);
        ASSERT_NE(out, nullptr);
        FileSizeLimit limit;
        if (c.sizeLimit != RLIM_INFINITY) {
            ASSERT_TRUE(limit.Set(c.sizeLimit));
        }
        EXPECT_FALSE(WriteFileAtomicallyReporting(c.name, "new contents", 12, out)) << c.name;
        limit.Restore();
        EXPECT_EQ(WriteTargetReporting(c.name, out), !c.checked) << c.name;
        std::fclose(out);
        const std::string said(text, length);
        std::free(text);
        EXPECT_EQ(said, c.checked ? c.line + c.line : c.line) << c.name;
    }
    fs::current_path(previous);
    EXPECT_EQ(Get("sub/target"), "old");
}

}  // namespace
