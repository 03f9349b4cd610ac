// quarvel-vexo: reads the command line and runs the device until the window closes or the
// console says "quit".
#include "cli/TerminalHold.h"
#include "common/Diagnostics.h"
#include "common/FileUtil.h"
#include "frontend-vexo/MainLoop.h"
#include "frontend-vexo/Options.h"

int main(int argc, char** argv) {
    if (!OpenClosedStandardStreams()) return 1;
    // Before SDL, the network and the console start their threads, which inherit the mask.
    cli::StartTerminalSignals();
    TreatFileSizeLimitAsWriteError();
    TreatHangUpAsTermination();
    Options options;
    if (std::optional<int> status = ParseOptions(argc, argv, options)) return *status;
    EnableLogPrintf();
    return emulatorMain(options) ? 0 : 1;
}
