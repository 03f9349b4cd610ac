// The install path's archive walker on arbitrary bytes, each entry then through the check that
// installation runs on it.
#include <cstdint>

#include "emulator/DatabaseImage.h"
#include "emulator/DatabaseInstaller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZipfileWalker walker(data, size);
    for (walker.Next(); !walker.IsDone(); walker.Next()) {
        if (!walker.HasCurrent()) continue;
        const std::vector<uint8_t>& entry = walker.CurrentData();
        if (entry.size() > UINT32_MAX) continue;
        CheckAndFixDatabaseImage(uint32_t(entry.size()), entry.data());
    }
    return 0;
}
