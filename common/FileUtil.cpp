#include "common/FileUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool ReadFileToBuffer(const std::optional<std::string>& path, std::vector<uint8_t>& buffer) {
    if (!path) return false;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path->c_str(), "rb"));
    if (!file) return false;

    // A directory or a device opens fine but has no meaningful length to read.
    struct stat info;
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) return false;

    if (std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    long length = std::ftell(file.get());
    if (length < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;

    try {
        buffer.assign(static_cast<size_t>(length), 0);
    } catch (const std::bad_alloc&) {
        buffer.clear();
        return false;
    } catch (const std::length_error&) {
        buffer.clear();
        return false;
    }
    return std::fread(buffer.data(), 1, buffer.size(), file.get()) == buffer.size();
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
