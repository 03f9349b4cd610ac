// The rights of an ordinary user, for tests of what such a user may not do. The superuser passes
// every permission check (a read-only file is writable to it), so a test run as root gives its
// rights up in a child process first; run as anyone else it already has what it needs.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

// Whether a child process must give up the superuser's rights to act as an ordinary user.
inline bool RunsAsSuperuser() { return geteuid() == 0; }

// The user `nobody`, whom a test run as root becomes (65534 where the system names no such user).
inline uid_t OrdinaryUserId() {
    const passwd* entry = getpwnam("nobody");
    return entry ? entry->pw_uid : 65534;
}
inline gid_t OrdinaryGroupId() {
    const passwd* entry = getpwnam("nobody");
    return entry ? entry->pw_gid : 65534;
}

// Hands the test's folder and everything in it to that user, so that it may work there as the
// test's own user would (nothing to do when the test does not run as root). False on failure.
inline bool GiveToOrdinaryUser(const std::filesystem::path& folder) {
    if (!RunsAsSuperuser()) return true;
    const uid_t user = OrdinaryUserId();
    const gid_t group = OrdinaryGroupId();
    if (lchown(folder.c_str(), user, group) != 0) return false;
    std::error_code error;
    for (auto entry = std::filesystem::recursive_directory_iterator(folder, error);
         !error && entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
        if (lchown(entry->path().c_str(), user, group) != 0) return false;
    }
    return !error;
}

// In a child process: gives up the superuser's rights for good and becomes that user (nothing to
// do for anyone else). False when the rights cannot be given up.
inline bool BecomeOrdinaryUser() {
    if (!RunsAsSuperuser()) return true;
    const uid_t user = OrdinaryUserId();
    const gid_t group = OrdinaryGroupId();
    return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0 && geteuid() == user;
}
