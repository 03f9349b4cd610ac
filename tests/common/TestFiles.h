// Files of the test programs: a directory of its own for each test, a file read back whole, and
// a full disk.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// A fresh directory for the running test, named after the process and the test so that
// programs and tests running side by side never share one; the test removes it at its end.
inline std::filesystem::path MakeTestDirectory(const std::string& prefix) {
    // A parameterised test's name holds a slash ("Name/Case"): one folder, not a folder in a
    // folder that removing the test's folder would leave behind.
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    auto dir = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(dir);
    return dir;
}

// The bytes of a file, empty when it cannot be read.
inline std::string FileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARVEL_TEST_UNDER_ADDRESS_SANITIZER
#endif
#endif
// AddressSanitizer reserves terabytes of address space for its shadow: no limit on the address
// space leaves it room.
#if defined(__SANITIZE_ADDRESS__) || defined(QUARVEL_TEST_UNDER_ADDRESS_SANITIZER)
inline constexpr bool kUnderAddressSanitizer = true;
#else
inline constexpr bool kUnderAddressSanitizer = false;
#endif

// For a process of its own (a death test's): limits the address space to what the process
// takes now and `room` bytes more, as on a machine short of memory, so that a larger allocation
// fails. False when the limit cannot be set.
inline bool LeaveAddressSpaceRoom(uint64_t room) {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    const rlim_t limit = pages * uint64_t(sysconf(_SC_PAGESIZE)) + room;
    const struct rlimit both = {limit, limit};
    return pages != 0 && setrlimit(RLIMIT_AS, &both) == 0;
}

// While set, a write that would take any file past the limit fails part-way, as on a full disk
// (with EFBIG rather than the signal that would end the program).
class FileSizeLimit {
public:
    FileSizeLimit() = default;
    ~FileSizeLimit() { Restore(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False when the process limits cannot be read or set.
    bool Set(rlim_t bytes) {
        if (getrlimit(RLIMIT_FSIZE, &fSaved) != 0) return false;
        fOldHandler = signal(SIGXFSZ, SIG_IGN);
        fSet = true;
        struct rlimit limited = fSaved;
        limited.rlim_cur = bytes;
        return setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    void Restore() {
        if (!fSet) return;
        setrlimit(RLIMIT_FSIZE, &fSaved);
        signal(SIGXFSZ, fOldHandler);
        fSet = false;
    }

private:
    struct rlimit fSaved {};
    sighandler_t fOldHandler = SIG_DFL;
    bool fSet = false;
};
