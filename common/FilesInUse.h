// The files a running session depends on: the ROM or session image it was started from, its NAND
// image, the image files of its mounted cards. Such a file may be the user's only copy of it, so
// a save replaces one only with what the file already holds (a card saved over the file it was
// mounted from, a session over the session image it was started from), never with anything else.
#pragma once

#include <cstdio>
#include <span>
#include <string>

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
    std::string path;  // as the user gave it
    FileContents contents;
    std::string what;  // for the user: "the ROM this session runs from"
};

// A file the session was started from (a ROM, a session image or a NAND image), with the words
// that name it: "the ROM this session runs from", ...
FileInUse StartFileInUse(std::string path, FileContents::Kind kind);

// The line that refuses a save of `saving` to `target`: "<target> is <what>; choose another
// name" when `target` is the same file (SameFile) as a file in use that holds something else.
// Empty when the save may go on.
std::string FileInUseRefusal(std::span<const FileInUse> inUse, const std::string& target, const FileContents& saving);

// FileInUseRefusal for a command the user gave: the refusal, if any, is told on `out` and the
// answer is true; nothing is written then.
bool RefuseFileInUse(std::span<const FileInUse> inUse, const std::string& target, const FileContents& saving,
                     FILE* out = stdout);
