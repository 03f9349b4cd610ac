#include "common/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fFd(fd) {}
    ~FileDescriptor() {
        if (fFd >= 0) close(fFd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fFd; }

private:
    int fFd;
};

// A path that is there but holds no bytes to read: a directory gets the system's own words.
std::string NotRegularReason(const struct stat& info) {
    return S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
}

}  // namespace

bool ReadFileToBuffer(const std::optional<std::string>& path, std::vector<uint8_t>& buffer,
                      std::string* reason) {
    auto fail = [reason](std::string why) {
        if (reason) *reason = std::move(why);
        return false;
    };
    if (!path) return fail("no file given");

    // Opening a FIFO waits for a writer and opening a device may act on it: the type is
    // checked first, and the non-blocking open covers a path that changes in between.
    struct stat info;
    if (stat(path->c_str(), &info) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return fail(NotRegularReason(info));
    FileDescriptor file(open(path->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Get() < 0) return fail(std::strerror(errno));
    if (fstat(file.Get(), &info) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return fail(NotRegularReason(info));

    const uint64_t length = static_cast<uint64_t>(info.st_size);
    std::vector<uint8_t> bytes;
    try {
        if (length > bytes.max_size()) throw std::length_error("file");
        bytes.assign(static_cast<size_t>(length), 0);
    } catch (const std::bad_alloc&) {
        return fail("too large to read into memory");
    } catch (const std::length_error&) {
        return fail("too large to read into memory");
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = read(file.Get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) return fail("the file shrank while it was read");
        done += static_cast<size_t>(n);
    }
    buffer = std::move(bytes);
    return true;
}

bool SameFile(const std::string& first, const std::string& second) {
    if (first == second) return true;
    std::error_code error;
    if (std::filesystem::equivalent(first, second, error)) return true;
    const std::filesystem::path a = std::filesystem::weakly_canonical(first, error);
    if (error) return false;
    const std::filesystem::path b = std::filesystem::weakly_canonical(second, error);
    return !error && a == b;
}

WriteFileResult WriteFileAtomically(const std::string& path, const void* data, size_t size) {
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) return WriteFileResult::kOpenFailed;
    // mkstemp creates the file 0600: a replaced file keeps its permissions, a new one gets the
    // usual ones.
    struct stat target;
    if (stat(path.c_str(), &target) == 0) {
        fchmod(fd, target.st_mode & 07777);
    } else {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }

    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t written = 0;
    bool ok = true;
    while (written < size) {
        ssize_t n = write(fd, bytes + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += static_cast<size_t>(n);
    }
    // The rename must not reach the disk before the data does, or a crash leaves an empty file.
    if (ok && fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        std::remove(temporary.c_str());
        return WriteFileResult::kWriteFailed;
    }
    return WriteFileResult::kOk;
}

bool WriteFileAtomicallyReporting(const std::string& path, const void* data, size_t size) {
    switch (WriteFileAtomically(path, data, size)) {
        case WriteFileResult::kOk:
            return true;
        case WriteFileResult::kOpenFailed:
            std::printf("failed to open %s\n", path.c_str());
            break;
        case WriteFileResult::kWriteFailed:
            std::printf("I/O error writing %s\n", path.c_str());
            break;
    }
    std::fflush(stdout);
    return false;
}
