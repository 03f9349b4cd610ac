// The files a running session depends on: the ROM or session image it was started from, its NAND
// image, the image files of its mounted cards. Such a file may be the user's only copy of it, so
// a save replaces one only with what the file already holds (a card saved over the file it was
// mounted from, a session over the session image it was started from), never with anything else.
//
// Each is known by its name and by the file itself: a user who tidies files while a session runs
// may move or rename one, and it is still the file the session runs from under its new name. A
// file put at its old name by a tool that replaces files by renaming (as these saves do) is taken
// as that file too.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "common/FileUtil.h"

// A file the session read and runs from.
struct OpenedFile {
    std::string path;                      // as the user gave it
    std::optional<FileIdentity> identity;  // of the file as it was read; none: known by its name

    // Whether a save to `target` would replace this file: `target` is a spelling of its name
    // (SameFile), or the file at `target` is the very file that was read, whatever its name now.
    bool Is(const std::string& target) const;
};

// A save writes a new file and renames it over the one at its target. Taken just before the save,
// this knows the file it replaces; once the save is written, Follow makes a file in use that was
// that file (its own contents saved over it) known by the new one.
class SaveOver {
public:
    explicit SaveOver(std::string target);
    void Follow(OpenedFile& file) const;

private:
    std::string fTarget;
    std::optional<FileIdentity> fReplaced;
};

// What a file holds, or what a save writes.
struct FileContents {
    enum class Kind {
        kRom,
        kSessionImage,
        kNandImage,
        kCardImage,
        kOther,  // a memory dump, a backup or an export of databases
    };
    Kind kind = Kind::kOther;
    int slot = 0;  // a card image: the slot of its card

    bool operator==(const FileContents&) const = default;
};

struct FileInUse {
    OpenedFile file;
    FileContents contents;
    std::string what;  // for the user: "the ROM this session runs from"
};

// A file the session was started from (a ROM, a session image or a NAND image), with the words
// that name it: "the ROM this session runs from", ...
FileInUse StartFileInUse(OpenedFile file, FileContents::Kind kind);

// The line that refuses a save of `saving` to `target`: "<target> is <what>; choose another
// name" when `target` is a file in use (OpenedFile::Is) that holds something else, `target` as
// EscapeForTerminal shows it. Empty when the save may go on.
std::string FileInUseRefusal(std::span<const FileInUse> inUse, const std::string& target, const FileContents& saving);

// FileInUseRefusal for a command the user gave: the refusal, if any, is told on `out` and the
// answer is true; nothing is written then.
bool RefuseFileInUse(std::span<const FileInUse> inUse, const std::string& target, const FileContents& saving,
                     FILE* out = stdout);
