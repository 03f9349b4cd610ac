// quarvel-vexo: reads the command line, loads the ROM or session image and decides the device.
#include <cstdio>

#include "common/Diagnostics.h"
#include "frontend-vexo/Options.h"
#include "frontend-vexo/Startup.h"

int main(int argc, char** argv) {
    Options options;
    if (std::optional<int> status = ParseOptions(argc, argv, options)) return *status;
    EnableLogPrintf();

    std::optional<PreparedDevice> device = PrepareDevice(options);
    if (!device) return 1;
    // The ARM SoCs are not part of this program yet.
    std::fputs("this device cannot be emulated yet: no SoC is built into quarvel-vexo\n", stderr);
    return 1;
}
