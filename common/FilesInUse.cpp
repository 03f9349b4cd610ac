/*
 * Decides whether a save would overwrite a file the session runs from. A file in use is matched by
 * a spelling of its name or by its identity (device, inode, birth time), and a match refuses the
 * save unless it writes the same contents, kind and slot, that the file holds.
 */
#include "common/FilesInUse.h"

#include "common/TerminalText.h"

bool OpenedFile::Is(const std::string& target) const {
    if (SameFile(target, path)) return true;
    // A file recorded without identity is known by its name alone, and a target with no file
    // yields nullopt, which never equals a recorded identity.
    return identity && IdentityOf(target) == identity;
}

SaveOver::SaveOver(std::string target) : fTarget(std::move(target)), fReplaced(IdentityOf(fTarget)) {}

void SaveOver::Follow(OpenedFile& file) const {
    // The rename gives the target a new identity; a file in use that was the replaced one takes
    // it, so it still matches afterwards. Nothing happens when no file stood at the target.
    if (fReplaced && file.identity == fReplaced) file.identity = IdentityOf(fTarget);
}

FileInUse StartFileInUse(OpenedFile file, FileContents::Kind kind) {
    const std::string what = kind == FileContents::Kind::kSessionImage ? "the session image"
                             : kind == FileContents::Kind::kNandImage  ? "the NAND image"
                                                                       : "the ROM";
    return {std::move(file), {kind}, what + " this session runs from"};
}

std::string FileInUseRefusal(std::span<const FileInUse> inUse, const std::string& target, const FileContents& saving) {
    for (const FileInUse& inUseFile : inUse) {
        // Equal contents pass: a card saved over its own image, or a session image over itself.
        if (inUseFile.contents != saving && inUseFile.file.Is(target)) {
            return EscapeForTerminal(target) + " is " + inUseFile.what + "; choose another name";
        }
    }
    return {};
}

bool RefuseFileInUse(std::span<const FileInUse> inUse, const std::string& target, const FileContents& saving,
                     FILE* out) {
    const std::string refusal = FileInUseRefusal(inUse, target, saving);
    if (refusal.empty()) return false;
    std::fprintf(out, "%s\n", refusal.c_str());
    std::fflush(out);
    return true;
}
