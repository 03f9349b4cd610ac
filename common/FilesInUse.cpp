#include "common/FilesInUse.h"

#include "common/FileUtil.h"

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
