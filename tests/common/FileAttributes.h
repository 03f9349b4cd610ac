// Extended attributes and access control lists of the files tests make: lists built in the
// system's attribute format, read back and set, and whether a folder's file system holds them;
// and the file system's flags that lock a file or folder.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

constexpr char kAccessList[] = "system.posix_acl_access";
constexpr char kDefaultList[] = "system.posix_acl_default";

// One entry of an access control list.
struct AclEntry {
    uint16_t tag;
    uint16_t permissions;  // ACL_READ, ACL_WRITE, ACL_EXECUTE
    uint32_t id = uint32_t(ACL_UNDEFINED_ID);
};

// An access control list in the system's attribute format, its entries in the order the system
// wants them (owner, named users, group, named groups, mask, others).
inline std::string AccessList(std::initializer_list<AclEntry> entries) {
    std::string bytes;
    auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += char(value >> (8 * i));
    };
    put(POSIX_ACL_XATTR_VERSION, 4);
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return bytes;
}

constexpr uint16_t kRead = ACL_READ, kReadWrite = ACL_READ | ACL_WRITE, kAll = ACL_READ | ACL_WRITE | ACL_EXECUTE;

// A list that gives one more user, `user`, read and write access, and the owning group `group`
// through a mask of `mask`; the owner may read and write, others nothing.
inline std::string SharedWith(uint32_t user, uint16_t group, uint16_t mask) {
    return AccessList({{ACL_USER_OBJ, kReadWrite},
                       {ACL_USER, kReadWrite, user},
                       {ACL_GROUP_OBJ, group},
                       {ACL_MASK, mask},
                       {ACL_OTHER, 0}});
}

// The attribute `name` of the file (not of a link) at `path`, nullopt when it has none.
inline std::optional<std::string> Attribute(const std::filesystem::path& path, const char* name) {
    char value[4096];
    const ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
    if (size < 0) return std::nullopt;
    return std::string(value, size_t(size));
}

inline bool SetAttributeOf(const std::filesystem::path& path, const char* name, const std::string& value) {
    return lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// Who may do what with the file at `path`, as a user reads it: its mode in octal and the entries
// of its access control list ("0660 user::rw- user:1:rw- group::r-- mask::rw- other::---"), or
// "no list".
inline std::string PermissionsOf(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return "no file";
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(info.st_mode & 07777));
    std::string text = mode;
    const std::optional<std::string> list = Attribute(path, kAccessList);
    if (!list) return text + " no list";
    auto word = [&list](size_t at, size_t size) {
        uint32_t value = 0;
        for (size_t i = 0; i < size; ++i) value |= uint32_t(uint8_t((*list)[at + i])) << (8 * i);
        return value;
    };
    for (size_t at = sizeof(posix_acl_xattr_header); at + sizeof(posix_acl_xattr_entry) <= list->size();
         at += sizeof(posix_acl_xattr_entry)) {
        const uint32_t tag = word(at, 2), permissions = word(at + 2, 2), id = word(at + 4, 4);
        switch (tag) {
            case ACL_USER_OBJ: text += " user::"; break;
            case ACL_USER: text += " user:" + std::to_string(id) + ":"; break;
            case ACL_GROUP_OBJ: text += " group::"; break;
            case ACL_GROUP: text += " group:" + std::to_string(id) + ":"; break;
            case ACL_MASK: text += " mask::"; break;
            default: text += " other::"; break;
        }
        text += permissions & ACL_READ ? 'r' : '-';
        text += permissions & ACL_WRITE ? 'w' : '-';
        text += permissions & ACL_EXECUTE ? 'x' : '-';
    }
    return text;
}

// Why the file system of `folder` cannot hold user attributes and access control lists, empty
// when it can: a test of them skips there.
inline std::string AttributesUnsupported(const std::filesystem::path& folder) {
    const std::filesystem::path probe = folder / "attribute-probe";
    std::ofstream(probe).close();
    std::string why;
    if (!SetAttributeOf(probe, "user.probe", "1")) {
        why = "the file system of " + folder.string() + " holds no user attributes: " + std::strerror(errno);
    } else if (!SetAttributeOf(probe, kAccessList, SharedWith(12345, kRead, kRead))) {
        why = "the file system of " + folder.string() + " holds no access control lists: " + std::strerror(errno);
    }
    std::filesystem::remove(probe);
    return why;
}

// The flags chattr sets (FS_APPEND_FL for "a", FS_IMMUTABLE_FL for "i") on files and folders of a
// test, each taken off again when this goes, so that the test's folder can be removed. Only the
// superuser may set them, and only where the file system keeps them.
class LockedFiles {
public:
    LockedFiles() = default;
    LockedFiles(const LockedFiles&) = delete;
    LockedFiles& operator=(const LockedFiles&) = delete;
    ~LockedFiles() {
        for (auto locked = fLocked.rbegin(); locked != fLocked.rend(); ++locked) {
            ChangeFlags(*locked, FS_APPEND_FL | FS_IMMUTABLE_FL, false);
        }
    }

    // Adds `flags` to those of the file or folder at `path`: empty when done, else why not.
    std::string Lock(const std::filesystem::path& path, int flags) {
        if (const int error = ChangeFlags(path, flags, true); error != 0) {
            return "the flags of " + path.string() + " cannot be set: " + std::strerror(error);
        }
        fLocked.push_back(path);
        return {};
    }

private:
    // Sets or clears `flags` of the file or folder at `path`; 0 or the error.
    static int ChangeFlags(const std::filesystem::path& path, int flags, bool on) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno;
        int current = 0;
        int error = ioctl(fd, FS_IOC_GETFLAGS, &current) == 0 ? 0 : errno;
        if (error == 0) {
            current = on ? current | flags : current & ~flags;
            if (ioctl(fd, FS_IOC_SETFLAGS, &current) != 0) error = errno;
        }
        close(fd);
        return error;
    }

    std::vector<std::filesystem::path> fLocked;
};
