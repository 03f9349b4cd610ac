#include "common/FilesInUse.h"

#include "common/FileUtil.h"

FileInUse StartFileInUse(std::string path, FileContents::Kind kind) {
    const std::string what = kind == FileContents::Kind::kSessionImage ? "the session image"
                             : kind == FileContents::Kind::kNandImage  ? "the NAND image"
                                                                       : "the ROM";
    return {std::move(path), {kind}, what + " this session runs from"};
}

std::string FileInUseRefusal(std::span<const FileInUse> inUse, const std::string& target, const FileContents& saving) {
    for (const FileInUse& file : inUse) {
        if (file.contents != saving && SameFile(target, file.path)) {
            return target + " is " + file.what + "; choose another name";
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
