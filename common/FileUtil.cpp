#include "common/FileUtil.h"

#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>

#include "common/TerminalText.h"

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

std::string TooLargeReason(uint64_t length, uint64_t maxSize) {
    char text[96];
    std::snprintf(text, sizeof text, "the file is too large (%" PRIu64 " bytes, at most %" PRIu64 ")", length, maxSize);
    return text;
}

// Symbolic links followed no deeper than the system follows them.
constexpr int kMaxLinkDepth = 40;

// Whether the process holds `capability` in its effective set (the superuser's rights come as
// capabilities). Where the set cannot be asked for, the superuser is taken to hold them all.
bool HasCapability(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
    return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

// The folder that holds `file`, as a path the system can look up.
std::filesystem::path FolderHolding(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : ".";
}

// The folder a file of `target` is made in, for a message: the working directory spelt out when
// the target names none. A folder's name is the user's or the file system's, and may hold any
// byte: it is shown as every name from a file is (EscapeForTerminal).
std::string FolderOf(const std::filesystem::path& target) {
    if (target.has_parent_path()) return EscapeForTerminal(target.parent_path().string());
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string(".") : EscapeForTerminal(current.string());
}

// What keeps the system from removing or replacing a name whatever the permissions say: the
// file system's append-only and immutable flags (chattr's "a" and "i", which even the superuser
// is held to) of the file or of its folder, and a file mounted over another (a bind mount, as
// containers put files in place), which a rename fails on with EBUSY.
struct Locks {
    bool appendOnly = false;
    bool immutable = false;
    bool mountPoint = false;
};

// The locks of the file or folder at `path`, none where they cannot be read.
Locks LocksOf(const std::filesystem::path& path) {
    struct statx info;
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE, &info) == 0) {
        return {(info.stx_attributes & STATX_ATTR_APPEND) != 0, (info.stx_attributes & STATX_ATTR_IMMUTABLE) != 0,
                (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0};
    }
    // Where statx is not let through, the flags as lsattr reads them, from the file itself.
    FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    int flags = 0;
    if (fd.Get() < 0 || ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) != 0) return {};
    return {(flags & FS_APPEND_FL) != 0, (flags & FS_IMMUTABLE_FL) != 0, false};
}

// Why the save cannot replace the existing file `target` by renaming over it, empty when the
// file's own locks allow it.
std::string FileLockRefusal(const std::filesystem::path& target) {
    const Locks locks = LocksOf(target);
    if (locks.immutable) return "the file is immutable (chattr +i), so it cannot be replaced";
    if (locks.appendOnly) return "the file is append-only (chattr +a), so it cannot be replaced";
    if (locks.mountPoint) return "the file is a mount point, so it cannot be replaced";
    return {};
}

// Why no file can be saved as `target` in its folder, empty when the folder's locks allow it: the
// save renames its temporary file there, which takes a name out of the folder, and a failed save
// could not even remove its temporary file.
std::string FolderLockRefusal(const std::filesystem::path& target) {
    const Locks locks = LocksOf(FolderHolding(target));
    if (!locks.immutable && !locks.appendOnly) return {};
    const char* lock = locks.immutable ? "immutable (chattr +i)" : "append-only (chattr +a)";
    return "the folder " + FolderOf(target) + " is " + lock + ", so no file can be saved in it";
}

// In a folder with the sticky bit (a shared folder such as /tmp) an entry may be renamed over or
// removed only by the owner of the file or of the folder, or with CAP_FOWNER, however writable the
// file is: EPERM otherwise, as the rename would fail. 0 when `file` may be replaced.
int StickyFolderRefusal(const std::filesystem::path& file, const struct stat& info) {
    struct stat folderInfo;
    if (stat(FolderHolding(file).c_str(), &folderInfo) != 0) return errno;
    if ((folderInfo.st_mode & S_ISVTX) == 0) return 0;
    const uid_t user = geteuid();
    if (info.st_uid == user || folderInfo.st_uid == user || HasCapability(CAP_FOWNER)) return 0;
    return EPERM;
}

// The system's protection against links planted in shared folders (protected_symlinks), for the
// links the writer reads and follows itself, which the system never sees followed: in a folder
// with the sticky bit that anyone may write (/tmp), only a link of the process's user or of the
// folder's owner is followed, so that another user cannot aim a save at a file of this user's
// elsewhere. As in the system, the superuser is no exception. EACCES, as the system refuses such a
// link, or 0 when `link` may be followed.
int PlantedLinkRefusal(const std::filesystem::path& link, const struct stat& info) {
    struct stat folderInfo;
    if (stat(FolderHolding(link).c_str(), &folderInfo) != 0) return errno;
    constexpr mode_t kShared = S_ISVTX | S_IWOTH;
    if ((folderInfo.st_mode & kShared) != kShared) return 0;
    if (info.st_uid == geteuid() || info.st_uid == folderInfo.st_uid) return 0;
    return EACCES;
}

// The identity of an open file, or of `path` (links followed) with the descriptor AT_FDCWD.
std::optional<FileIdentity> IdentityAt(int fd, const char* path) {
    const int flags = fd == AT_FDCWD ? 0 : AT_EMPTY_PATH;
    struct statx info;
    if (statx(fd, path, flags, STATX_INO | STATX_BTIME, &info) == 0) {
        FileIdentity identity{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino, std::nullopt};
        if (info.stx_mask & STATX_BTIME) identity.born = {{info.stx_btime.tv_sec, info.stx_btime.tv_nsec}};
        return identity;
    }
    // Where statx is not let through (the system call filters of some containers), the device
    // and inode alone; every identity of the process is then taken the same way.
    struct stat plain;
    if (fstatat(fd, path, &plain, flags) != 0) return std::nullopt;
    return FileIdentity{plain.st_dev, plain.st_ino, std::nullopt};
}

// Why a file of `length` bytes could not be read for lack of memory.
std::string NoMemoryToRead(uint64_t length) {
    char text[80];
    std::snprintf(text, sizeof text, "not enough memory to read its %" PRIu64 " bytes", length);
    return text;
}

// The reading both readers share: checks the file, then reads it whole into the memory `allocate`
// gives for its length (false when that much cannot be had).
template <typename Allocate>
bool ReadWholeFile(const std::optional<std::string>& path, std::string* reason, uint64_t maxSize,
                   FileIdentity* identity, Allocate allocate) {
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
    // A sparse file of gigabytes costs nothing to make and minutes to read.
    if (length > maxSize) return fail(TooLargeReason(length, maxSize));
    uint8_t* bytes = nullptr;
    if (static_cast<size_t>(length) != length) return fail("too large to read into memory");
    if (!allocate(static_cast<size_t>(length), bytes)) {
        // The process is short of memory, however small the file: the file is not to blame.
        return fail(NoMemoryToRead(length));
    }
    size_t done = 0;
    while (done < length) {
        ssize_t n = read(file.Get(), bytes + done, static_cast<size_t>(length) - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) return fail("the file shrank while it was read");
        done += static_cast<size_t>(n);
    }
    if (identity) {
        *identity = IdentityAt(file.Get(), "").value_or(FileIdentity{info.st_dev, info.st_ino, std::nullopt});
    }
    return true;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::string& path) { return IdentityAt(AT_FDCWD, path.c_str()); }

bool AddressSpaceLeft(size_t bytes) {
    void* room = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED) return false;
    munmap(room, bytes);
    return true;
}

bool RoomBesideKeptFile(uint64_t size, std::string* reason) {
    // A few hundred KiB left beside a card were seen to end the program in the history of the
    // next console line; a few MiB leave every small allocation its room.
    constexpr size_t kRoomToGoOn = size_t{4} << 20;
    if (AddressSpaceLeft(kRoomToGoOn)) return true;
    if (reason) *reason = NoMemoryToRead(size);
    return false;
}

bool ReadFileToBuffer(const std::optional<std::string>& path, std::vector<uint8_t>& buffer,
                      std::string* reason, uint64_t maxSize, FileIdentity* identity) {
    std::vector<uint8_t> bytes;
    auto allocate = [&bytes](size_t length, uint8_t*& start) {
        try {
            bytes.assign(length, 0);
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        start = bytes.data();
        return true;
    };
    if (!ReadWholeFile(path, reason, maxSize, identity, allocate)) return false;
    buffer = std::move(bytes);
    return true;
}

bool ReadFileToBlock(const std::optional<std::string>& path, std::unique_ptr<uint8_t[]>& block, uint64_t& size,
                     std::string* reason, uint64_t maxSize, FileIdentity* identity) {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t length = 0;
    auto allocate = [&](size_t wanted, uint8_t*& start) {
        // Not filled first: every byte is read, and filling would touch the whole block twice.
        bytes.reset(new (std::nothrow) uint8_t[std::max<size_t>(wanted, 1)]);
        length = wanted;
        start = bytes.get();
        return start != nullptr;
    };
    if (!ReadWholeFile(path, reason, maxSize, identity, allocate)) return false;
    block = std::move(bytes);
    size = length;
    return true;
}

std::optional<std::string> WriteTarget(const std::string& path, std::string* reason, std::string* reached) {
    std::filesystem::path target = path;
    auto fail = [&](std::string why) -> std::optional<std::string> {
        if (reason) *reason = std::move(why);
        if (reached) *reached = target.string();
        return std::nullopt;
    };
    if (path.empty()) return fail("no file given");
    for (int depth = 0;; ++depth) {
        struct stat info;
        if (lstat(target.c_str(), &info) != 0) {
            if (errno != ENOENT) return fail(std::strerror(errno));
            // A file still to be made; a missing directory shows when the temporary file is.
            if (std::string refusal = FolderLockRefusal(target); !refusal.empty()) return fail(std::move(refusal));
            return target.string();
        }
        if (S_ISREG(info.st_mode)) {
            if (std::string refusal = FileLockRefusal(target); !refusal.empty()) return fail(std::move(refusal));
            // The save renames over the file, which its folder allows whatever the file's own
            // permissions: a file the user keeps read-only is refused as an open would refuse it.
            if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return fail(std::strerror(errno));
            if (const int refusal = StickyFolderRefusal(target, info); refusal != 0) {
                return fail(std::strerror(refusal));
            }
            if (std::string refusal = FolderLockRefusal(target); !refusal.empty()) return fail(std::move(refusal));
            return target.string();
        }
        if (!S_ISLNK(info.st_mode)) return fail(NotRegularReason(info));
        if (const int refusal = PlantedLinkRefusal(target, info); refusal != 0) return fail(std::strerror(refusal));
        if (depth == kMaxLinkDepth) return fail(std::strerror(ELOOP));
        std::error_code error;
        const std::filesystem::path link = std::filesystem::read_symlink(target, error);
        if (error) return fail(error.message());
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
}

std::string NameThroughLinks(const std::string& path, const std::string& reached) {
    if (reached.empty() || reached == path) return EscapeForTerminal(path);
    return EscapeForTerminal(path) + " (-> " + EscapeForTerminal(reached) + ")";
}

bool SameFile(const std::string& first, const std::string& second) {
    if (first == second) return true;
    std::error_code error;
    if (std::filesystem::equivalent(first, second, error)) return true;
    // Files still to be written: where each write would make its file. weakly_canonical leaves
    // a relative path whose first part does not exist relative, so both are made absolute first.
    auto place = [](const std::string& path) -> std::optional<std::filesystem::path> {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(WriteTarget(path).value_or(path), error);
        if (error) return std::nullopt;
        std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
        if (error) return std::nullopt;
        return canonical;
    };
    const std::optional<std::filesystem::path> a = place(first), b = place(second);
    return a && b && *a == *b;
}

namespace {

// A file of a save written in full under its temporary name, waiting to be renamed.
struct WrittenTemporary {
    std::string target;
    std::string temporary;
};

// The name of the temporary file of `target`, its last six characters to be filled in: beside it,
// its name and ".XXXXXX". A name near the folder's limit on the length of a name is cut short
// (never inside a UTF-8 character), so that every name the folder takes can be saved to.
std::string TemporaryTemplate(const std::filesystem::path& target) {
    constexpr std::string_view kSuffix = ".XXXXXX";
    const std::filesystem::path folder = target.parent_path();
    std::string name = target.filename().string();
    errno = 0;
    long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (limit < 0 && errno != 0) limit = NAME_MAX;  // -1 without an error: no limit
    if (limit > long(kSuffix.size()) && name.size() + kSuffix.size() > size_t(limit)) {
        size_t keep = size_t(limit) - kSuffix.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name.resize(keep);
    }
    name += kSuffix;
    return (folder / name).string();
}

// The temporary files of the saves under way, so that a signal that ends the program at once
// (Ctrl-\) leaves none behind. Each is made, renamed or removed under the lock, so that a name
// listed is always a file of this process's own. Never destroyed: a thread may end the program
// while exit's destructors run.
struct Temporaries {
    std::mutex mutex;
    std::vector<std::string> names;
};

Temporaries& TemporariesUnderWay() {
    static auto* temporaries = new Temporaries;
    return *temporaries;
}

// open(2) of a new temporary file, listed when made; -1 with errno set, ENOMEM when it could not
// be listed.
int OpenListed(const std::string& name, int flags, mode_t mode) {
    Temporaries& temporaries = TemporariesUnderWay();
    std::lock_guard lock(temporaries.mutex);
    const int fd = open(name.c_str(), flags, mode);
    if (fd < 0) return fd;
    try {
        temporaries.names.push_back(name);
    } catch (const std::bad_alloc&) {
        close(fd);
        unlink(name.c_str());
        errno = ENOMEM;
        return -1;
    }
    return fd;
}

void Unlist(Temporaries& temporaries, const std::string& name) {
    std::erase(temporaries.names, name);
}

void RemoveTemporary(const std::string& name) {
    Temporaries& temporaries = TemporariesUnderWay();
    std::lock_guard lock(temporaries.mutex);
    unlink(name.c_str());
    Unlist(temporaries, name);
}

// rename(2) of a temporary file over its target; unlisted once renamed.
int RenameTemporary(const std::string& name, const std::string& target) {
    Temporaries& temporaries = TemporariesUnderWay();
    std::lock_guard lock(temporaries.mutex);
    const int result = std::rename(name.c_str(), target.c_str());
    if (result == 0) Unlist(temporaries, name);
    return result;
}

// Makes the file `name` (TemporaryTemplate's) with its last six characters chosen at random, as
// mkostemp does, but with the permissions `mode` asks for at its creation: the system gives a new
// file what the folder's default access control list allows of them or, without one, what the
// umask does, exactly as any program's new file there. A name already taken is tried again. The
// descriptor, open for writing, or -1 with errno set.
int CreateTemporary(std::string& name, mode_t mode) {
    constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t kRandom = 6;
    static std::atomic<uint64_t> fallback{0};
    const size_t start = name.size() - kRandom;
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t random = 0;
        if (getrandom(&random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
            // No randomness to be had yet: the names need only differ, and O_EXCL keeps a name
            // someone else made from being taken over.
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            random = (uint64_t(now.tv_sec) << 30 ^ uint64_t(now.tv_nsec) ^ uint64_t(getpid()) << 40) +
                     fallback.fetch_add(0x9E3779B97F4A7C15, std::memory_order_relaxed);
            random *= 0xBF58476D1CE4E5B9;
            random ^= random >> 31;
        }
        for (size_t i = 0; i < kRandom; ++i, random /= kLetters.size()) {
            name[start + i] = kLetters[random % kLetters.size()];
        }
        const int fd = OpenListed(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

constexpr char kAccessAcl[] = "system.posix_acl_access";

// The attributes a replaced file keeps: every one the system's list (/etc/xattr.conf) does not
// mark as never to be copied, the access control lists included, except the file's capabilities,
// which the system drops from a file whenever it is written.
int IsKeptAttribute(const char* name, struct error_context* context) {
    return attr_copy_action(name, context) != ATTR_ACTION_SKIP && std::strcmp(name, "security.capability") != 0;
}

// The value `get` (a getxattr of one attribute) reads, empty when there is none or it cannot be
// read.
template <typename Get>
std::vector<uint8_t> AttributeValue(Get get) {
    for (;;) {
        const ssize_t size = get(nullptr, 0);
        if (size <= 0) return {};
        std::vector<uint8_t> value(static_cast<size_t>(size));
        const ssize_t got = get(value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<size_t>(got));
            return value;
        }
        if (errno != ERANGE) return {};  // ERANGE: it grew in between
    }
}

// The permissions an access control list, in the system's attribute format (little-endian), gives
// the file's owning group: its entry for that group as far as the list's mask lets it through.
// None for a list that cannot be read.
mode_t OwningGroupPermissions(std::span<const uint8_t> acl) {
    auto word = [&acl](size_t at, size_t bytes) {
        uint32_t value = 0;
        for (size_t i = 0; i < bytes; ++i) value |= uint32_t(acl[at + i]) << (8 * i);
        return value;
    };
    constexpr size_t kHeader = sizeof(posix_acl_xattr_header), kEntry = sizeof(posix_acl_xattr_entry);
    if (acl.size() < kHeader || (acl.size() - kHeader) % kEntry != 0 || word(0, 4) != POSIX_ACL_XATTR_VERSION) {
        return 0;
    }
    uint32_t group = 0, mask = ACL_READ | ACL_WRITE | ACL_EXECUTE;
    for (size_t at = kHeader; at < acl.size(); at += kEntry) {
        const uint32_t tag = word(at, 2), permissions = word(at + 2, 2);
        if (tag == ACL_GROUP_OBJ) group = permissions;
        if (tag == ACL_MASK) mask = permissions;
    }
    return mode_t(group & mask & 07);
}

// Gives the new file `fd`, made at `temporary`, the extended attributes of the file `target` it
// replaces, its access control list included, as careful copy tools do; an attribute the process
// may not set is left behind and the save goes on. Then `mode`: last, since setting a list sets
// the group's permissions to its mask. Where the list cannot be kept the new file has none (not
// even one it took from its folder's default list) and the group's permissions are what the list
// gave the owning group, never its mask: without the list the mask would open the file to the
// whole group.
void KeepAttributes(const std::string& target, const std::string& temporary, int fd, mode_t mode) {
    attr_copy_file(target.c_str(), temporary.c_str(), IsKeptAttribute, nullptr);
    const std::vector<uint8_t> old =
        AttributeValue([&](void* value, size_t size) { return lgetxattr(target.c_str(), kAccessAcl, value, size); });
    const std::vector<uint8_t> kept =
        AttributeValue([&](void* value, size_t size) { return fgetxattr(fd, kAccessAcl, value, size); });
    if (kept != old) {
        if (!kept.empty()) fremovexattr(fd, kAccessAcl);
        if (!old.empty()) mode = (mode & ~mode_t(S_IRWXG)) | (OwningGroupPermissions(old) << 3);
    }
    fchmod(fd, mode);
}

// Writes `bytes` to a new temporary file beside `target` (a write target, WriteTarget) and flushes
// it to the disk. On failure nothing is left and `reason` says why.
WriteFileResult WriteTemporary(const std::string& target, std::span<const uint8_t> bytes, WrittenTemporary& written,
                               std::string& reason) {
    // A replaced file keeps its permissions and attributes, and its owner and group as far as the
    // process may give them (the owner only with the superuser's rights, the group when the
    // process belongs to it): the temporary file is the process's own and no one else's until
    // they are given, and its bytes are written only then. A new file is made with the
    // permissions any program asks for (0666) and gets what the system gives them in its folder.
    struct stat existing;
    const bool replacing = stat(target.c_str(), &existing) == 0;
    std::string temporary = TemporaryTemplate(target);
    int fd = CreateTemporary(temporary, replacing ? 0600 : 0666);
    if (fd < 0) {
        const int error = errno;
        reason = std::strerror(error);
        // The target may be writable while its folder is not, and then the folder is what to mend.
        if (error == EACCES || error == EPERM || error == EROFS) {
            reason = "cannot create a file in the folder " + FolderOf(target) + ": " + reason;
        }
        return WriteFileResult::kOpenFailed;
    }
    // The mode is set last, since a change of owner clears the set-ID bits.
    if (replacing) {
        if (fchown(fd, existing.st_uid, existing.st_gid) != 0) fchown(fd, uid_t(-1), existing.st_gid);
        KeepAttributes(target, temporary, fd, existing.st_mode & 07777);
    }

    size_t done = 0;
    int error = 0;
    while (done < bytes.size() && error == 0) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    // The rename must not reach the disk before the data does, or a crash leaves an empty file.
    if (error == 0 && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        RemoveTemporary(temporary);
        reason = std::strerror(error);
        return WriteFileResult::kWriteFailed;
    }
    written = {target, std::move(temporary)};
    return WriteFileResult::kOk;
}

// A rename the system refused rather than one that failed: the target may not be replaced.
bool IsRefusal(int error) { return error == EPERM || error == EACCES || error == EROFS; }

// Flushes each folder of `files` once, so that their renames survive a crash. A folder that cannot
// be flushed (one the process may write but not read) changes nothing: the files are in place.
void SyncFolders(std::span<const WrittenTemporary> files) {
    std::vector<std::pair<dev_t, ino_t>> synced;
    for (const WrittenTemporary& file : files) {
        FileDescriptor fd(open(FolderHolding(file.target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info;
        if (fd.Get() < 0 || fstat(fd.Get(), &info) != 0) continue;
        const std::pair<dev_t, ino_t> id = {info.st_dev, info.st_ino};
        if (std::find(synced.begin(), synced.end(), id) != synced.end()) continue;
        fsync(fd.Get());
        synced.push_back(id);
    }
}

// The line of a failed save of `path`, which failed at `reached`.
void ReportWriteFailure(WriteFileResult result, const std::string& path, const std::string& reached,
                        const std::string& reason, FILE* out) {
    const std::string name = NameThroughLinks(path, reached);
    if (result == WriteFileResult::kOpenFailed) {
        std::fprintf(out, "failed to open %s: %s\n", name.c_str(), reason.c_str());
    } else {
        std::fprintf(out, "I/O error writing %s: %s\n", name.c_str(), reason.c_str());
    }
    std::fflush(out);
}

}  // namespace

WriteFileResult WriteFilesAtomically(std::span<const FileToWrite> files, size_t* failed, std::string* reason,
                                     std::string* reached) {
    std::vector<WrittenTemporary> written;
    auto fail = [&](size_t index, WriteFileResult result, std::string why, std::string where) {
        for (const WrittenTemporary& file : written) RemoveTemporary(file.temporary);
        if (failed) *failed = index;
        if (reason) *reason = std::move(why);
        if (reached) *reached = std::move(where);
        return result;
    };
    // Every target is checked before a byte of any is written: a file or folder that cannot take
    // its file refuses the whole save, with nothing to undo and nothing left behind.
    std::vector<std::string> targets;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string why, where;
        std::optional<std::string> target = WriteTarget(files[i].path, &why, &where);
        if (!target) return fail(i, WriteFileResult::kOpenFailed, std::move(why), std::move(where));
        targets.push_back(std::move(*target));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        WrittenTemporary file;
        std::string why;
        const WriteFileResult result = WriteTemporary(targets[i], files[i].bytes, file, why);
        if (result != WriteFileResult::kOk) return fail(i, result, std::move(why), targets[i]);
        written.push_back(std::move(file));
    }
    // Every file is on the disk: only renames in one folder each are left, which do not run out
    // of space.
    for (size_t i = 0; i < written.size(); ++i) {
        if (RenameTemporary(written[i].temporary, written[i].target) != 0) {
            const int error = errno;
            std::string target = written[i].target;
            SyncFolders(std::span(written).first(i));
            written.erase(written.begin(), written.begin() + ptrdiff_t(i));
            return fail(i, IsRefusal(error) ? WriteFileResult::kOpenFailed : WriteFileResult::kWriteFailed,
                        std::strerror(error), std::move(target));
        }
    }
    SyncFolders(written);
    return WriteFileResult::kOk;
}

bool WriteTargetReporting(const std::string& path, FILE* out) {
    std::string reason, reached;
    if (WriteTarget(path, &reason, &reached)) return true;
    ReportWriteFailure(WriteFileResult::kOpenFailed, path, reached, reason, out);
    return false;
}

bool WriteFilesAtomicallyReporting(std::span<const FileToWrite> files, FILE* out) {
    size_t failed = 0;
    std::string reason, reached;
    const WriteFileResult result = WriteFilesAtomically(files, &failed, &reason, &reached);
    if (result == WriteFileResult::kOk) return true;
    ReportWriteFailure(result, files[failed].path, reached, reason, out);
    return false;
}

WriteFileResult WriteFileAtomically(const std::string& path, const void* data, size_t size, std::string* reason,
                                    std::string* reached) {
    const FileToWrite file = {path, {static_cast<const uint8_t*>(data), size}};
    return WriteFilesAtomically({&file, 1}, nullptr, reason, reached);
}

bool WriteFileAtomicallyReporting(const std::string& path, const void* data, size_t size, FILE* out) {
    const FileToWrite file = {path, {static_cast<const uint8_t*>(data), size}};
    return WriteFilesAtomicallyReporting({&file, 1}, out);
}

bool OpenClosedStandardStreams() {
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", O_RDWR);
        if (null < 0) {
            const char line[] = "cannot open /dev/null for a closed standard stream\n";
            [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
            return false;
        }
        // The lowest free number is this one, since those below it are open by now.
        if (null != stream) {
            dup2(null, stream);
            close(null);
        }
    }
    return true;
}

void RemoveTemporariesForAnEnd() {
    Temporaries& temporaries = TemporariesUnderWay();
    // Kept locked: from now on no save makes, renames or removes a temporary file.
    temporaries.mutex.lock();
    for (const std::string& name : temporaries.names) unlink(name.c_str());
}

void TreatFileSizeLimitAsWriteError() { std::signal(SIGXFSZ, SIG_IGN); }

namespace {

// Whatever the program does with SIGTERM at this moment it does with the hang-up: while the
// console runs, it ends the main loop after the command under way (a save) is done.
void TerminateOnHangUp(int) { raise(SIGTERM); }

}  // namespace

void TreatHangUpAsTermination() {
    struct sigaction old {};
    // A program started with the hang-up ignored (nohup) keeps running after it.
    if (sigaction(SIGHUP, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = TerminateOnHangUp;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
}
