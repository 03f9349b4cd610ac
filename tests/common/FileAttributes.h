// Extended attributes and access control lists of the files tests make: lists built in the
// system's attribute format, read back and set, and whether a folder's file system holds them.
#pragma once

#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>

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
