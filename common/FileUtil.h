// Whole-file reading and atomic whole-file writing for the files the user owns.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// What tells one file from every other while it exists, whatever its name or names: its device
// and inode, and its birth time where the file system keeps one (ext4 gives the inode of a
// deleted file to the next file made).
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    std::optional<std::pair<int64_t, uint32_t>> born;  // seconds and nanoseconds

    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file at `path`, links followed; nullopt when there is none.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// Reads the regular file at `path` into `buffer` (resized to the file's length). Returns false
// and leaves `buffer` untouched without a path, when the file cannot be opened, is not a regular
// file, is larger than `maxSize` (told from its size before a byte is read), cannot be read whole
// (a file that shrinks meanwhile) or the memory for it cannot be had; then `reason`, when given,
// says why in a few words for the user ("No such file or directory", "not a regular file", "not
// enough memory to read its 34816 bytes", ...). Never
// blocks on a FIFO or a device: their type is checked before they are opened, and the open itself
// does not wait. `identity`, when given, is set to that of the file read.
bool ReadFileToBuffer(const std::optional<std::string>& path, std::vector<uint8_t>& buffer,
                      std::string* reason = nullptr, uint64_t maxSize = UINT64_MAX,
                      FileIdentity* identity = nullptr);

// ReadFileToBuffer into a block of its own, for a file too large to be held twice (an SD card
// image): the block is taken at once, without first being filled, so that the file costs its
// size once; a block that cannot be had is said as ReadFileToBuffer says it. `size` is the file's
// length; `block` and `size` are untouched on failure.
bool ReadFileToBlock(const std::optional<std::string>& path, std::unique_ptr<uint8_t[]>& block, uint64_t& size,
                     std::string* reason = nullptr, uint64_t maxSize = UINT64_MAX,
                     FileIdentity* identity = nullptr);

// The file a write to `path` lands in: `path` itself, or the file at the end of its symbolic links
// (one that does not exist yet for a dangling link). Nullopt, with `reason` saying why, when that
// file exists and is not a regular file (a directory, a device, a FIFO, a socket), when the links
// loop, when the file exists and this process may not write it ("Permission denied", as an
// open for writing would say), or when it may not replace it: another user's file in a folder with
// the sticky bit, such as /tmp ("Operation not permitted", as the rename would say), a file that
// is append-only or immutable (chattr +a, +i) or a mount point, or any file of a folder that is
// append-only or immutable, where the save could neither rename nor remove its temporary file
// ("the file is append-only (chattr +a), so it cannot be replaced"). A link in a sticky folder
// that anyone may write is followed only when it is the process's user's or the folder owner's,
// as the system's protection against planted links has it, whether or not that protection is
// switched on ("Permission denied"). A save never replaces such a thing. On a refusal `reached`,
// when given, is the file or link refused: `path`, or one its links lead to.
std::optional<std::string> WriteTarget(const std::string& path, std::string* reason = nullptr,
                                       std::string* reached = nullptr);

// How a message names `path` when the save to it failed at `reached`: the path alone, or with
// the file behind its links when that is another ("link.img (-> /srv/cards/c.img)"), so that the
// user learns which file is in the way. Both names as EscapeForTerminal shows them: a path typed
// at the console or read from a link may hold any byte.
std::string NameThroughLinks(const std::string& path, const std::string& reached);

// WriteTarget for a command the user gave, checked before the command does work for the file: a
// refusal is told on `out` in the line of WriteFileAtomicallyReporting ("failed to open <path>:
// <reason>", NameThroughLinks). True when the file may be saved.
bool WriteTargetReporting(const std::string& path, FILE* out = stdout);

// Whether two paths name one file, existing or still to be written: the same file reached through
// links, or the same place once both are made absolute and their "." and ".." resolved.
bool SameFile(const std::string& first, const std::string& second);

enum class WriteFileResult {
    kOk,
    kOpenFailed,   // the target is no place for a file or may not be replaced, or no temporary file
                   // could be made beside it
    kWriteFailed,  // writing, flushing or renaming failed; the target is unchanged
};

// Writes `size` bytes to a temporary file beside the write target of `path` (WriteTarget) and
// renames it over that target, so that a failed write never destroys the previous contents of the
// file and a symbolic link stays a link. A new file gets what any program's new file gets in its
// folder: the permissions its default access control list gives, or without one those the umask
// leaves of read and write for everyone. A replaced file keeps its permissions, its extended
// attributes and access control list, and, as far as the process may set them, its group and
// owner; an attribute the process may not set is left behind without stopping the save, and where
// the access control list cannot be kept the group's permissions are those of its entry for the
// owning group, so that no one gains access. Its folder is flushed after the rename, so that the
// save survives a crash. On failure the temporary file is gone, `reason`, when given, says why
// ("File too large", "not a regular file", ...) and `reached` is the file or link that failed (as
// WriteTarget's). The temporary name is the target's name and seven characters, the name cut
// short where the folder's limit on the length of a name needs it; a folder where no file may be
// made is named in the reason, as EscapeForTerminal shows it.
WriteFileResult WriteFileAtomically(const std::string& path, const void* data, size_t size,
                                    std::string* reason = nullptr, std::string* reached = nullptr);
// WriteFileAtomically for a command the user gave: a failure is told on `out` (stdout unless
// given) in one line ("failed to open <path>: <reason>" or "I/O error writing <path>: <reason>",
// the path named with NameThroughLinks). True when the file was written.
bool WriteFileAtomicallyReporting(const std::string& path, const void* data, size_t size, FILE* out = stdout);

// One file of a save that writes several files that belong together (a session and its card).
struct FileToWrite {
    std::string path;
    std::span<const uint8_t> bytes;
};

// WriteFileAtomically of several files at once: every target is checked (WriteTarget) before any
// file is written, and every temporary file is written in full and flushed before any is renamed,
// so that a refused target, a missing folder, a full disk or a file-size limit leaves every target
// as it was; each folder is flushed once after the renames. On failure no temporary file is left,
// `failed`, when given, is the index of the file that failed, `reason` says why and `reached` is
// the file or link that failed. The files must have different write targets.
WriteFileResult WriteFilesAtomically(std::span<const FileToWrite> files, size_t* failed = nullptr,
                                     std::string* reason = nullptr, std::string* reached = nullptr);
// WriteFilesAtomically for a command the user gave, telling a failure on `out` in the one line of
// WriteFileAtomicallyReporting for the file that failed. True when every file was written.
bool WriteFilesAtomicallyReporting(std::span<const FileToWrite> files, FILE* out = stdout);

// Whether `bytes` of address space can still be had, under a limit on it (ulimit -v) or not.
bool AddressSpaceLeft(size_t bytes);

// For a file the program keeps for the whole session once read (a card image): true when the room
// the program needs to go on beside it can still be had, under an address-space limit: the
// console's lines and history, SDL's events, the commands' answers. Else false, with `reason` as
// a read without room for the file says it ("not enough memory to read its N bytes"): a file that
// took the last of that room would end the program at its next small allocation.
bool RoomBesideKeptFile(uint64_t size, std::string* reason);

// For a signal that ends the program at once (Ctrl-\): removes the temporary files of the saves
// under way, whose targets stay as they were; a save renames or removes none from then on. Called
// on the way to the end.
void RemoveTemporariesForAnEnd();

// A standard stream the program was started without (descriptor 0, 1 or 2 closed, as some
// launchers leave them) is given /dev/null: otherwise the next file or socket opened takes its
// number, the console reads from it and console lines land in it. A closed input so reads as
// ended. Both programs call this before anything else, before any file is opened; false, with a
// line on standard error where that is open, when /dev/null cannot be opened.
bool OpenClosedStandardStreams();

// A write past the process's file-size limit (ulimit -f) fails with EFBIG, like a full disk,
// instead of ending the program with SIGXFSZ. Both programs call this first thing.
void TreatFileSizeLimitAsWriteError();

// A hang-up (the terminal window closed) ends the program as SIGTERM does, so that a save under
// way finishes or cleans up instead of leaving its temporary file; a hang-up the program was
// started to ignore stays ignored. Both programs call this first thing.
void TreatHangUpAsTermination();
