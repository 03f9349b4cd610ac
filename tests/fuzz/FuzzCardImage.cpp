// Card image mount on arbitrary bytes: the file is registered and mounted in the SD slot of a
// running m500 (the demo ROM), which then runs with the card in place before it is removed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emulator/EmSession.h"
#include "emulator/ExternalStorage.h"
#include "frontend/Launch.h"

namespace {

constexpr int32_t kCyclesWithCard = 200'000;

std::string gCardPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!LaunchImage(QUARVEL_FUZZ_DEMO_ROM, "PalmM500")) std::abort();
    char path[] = "/tmp/quarvel-fuzz-card-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    gCardPath = path;
    std::atexit([] { unlink(gCardPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(gCardPath.c_str(), "wb");
    if (!file) std::abort();
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);

    const std::string key = gExternalStorage.OpenCardImage(gCardPath);
    if (key.empty()) return 0;
    if (gExternalStorage.MountCard(key)) gSession.RunEmulation(kCyclesWithCard);
    gExternalStorage.RemoveCardImage(key);
    return 0;
}
