// The rights of an ordinary user, for tests of what such a user may not do. The superuser passes
// every permission check (a read-only file is writable to it), so a test run as root gives its
// rights up in a child process first; run as anyone else it already has what it needs.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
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

// In a child process: gives up the superuser's rights for good and becomes that user, a member of
// `groups` besides its own (nothing to do for anyone else). False when the rights cannot be given
// up.
inline bool BecomeOrdinaryUser(std::initializer_list<gid_t> groups = {}) {
    if (!RunsAsSuperuser()) return true;
    const uid_t user = OrdinaryUserId();
    const gid_t group = OrdinaryGroupId();
    return setgroups(groups.size(), groups.begin()) == 0 && setgid(group) == 0 && setuid(user) == 0 &&
           geteuid() == user;
}

// What `work` answers in a child process that runs `prepare` first (which may change what the
// child is: its user, its mounts), the answer coming back through a pipe. Nullopt when `prepare`
// fails or the child cannot be had.
inline std::optional<std::string> InChildProcess(const std::function<bool()>& prepare,
                                                 const std::function<std::string()>& work) {
    int channel[2];
    if (pipe(channel) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        if (!prepare()) _exit(1);
        const std::string answer = work();
        const bool sent = write(channel[1], answer.data(), answer.size()) == ssize_t(answer.size());
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(n));
    close(channel[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return answer;
}

// What `work` answers when run as an ordinary user (BecomeOrdinaryUser with `groups`): in this
// process when the test runs as one, else in a child process that gives up the superuser's rights
// first. Nullopt when those rights cannot be given up.
inline std::optional<std::string> AsOrdinaryUser(const std::function<std::string()>& work,
                                                 std::initializer_list<gid_t> groups = {}) {
    if (!RunsAsSuperuser()) return work();
    return InChildProcess([groups] { return BecomeOrdinaryUser(groups); }, work);
}
