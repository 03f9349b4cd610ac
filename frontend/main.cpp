#include "cli/TerminalHold.h"
#include "common/FileUtil.h"
#include "frontend/FrontendOptions.h"
#include "frontend/Startup.h"

int main(int argc, char** argv) {
    if (!OpenClosedStandardStreams()) return 1;
    // Before SDL, the network and the console start their threads, which inherit the mask.
    cli::StartTerminalSignals();
    TreatFileSizeLimitAsWriteError();
    TreatHangUpAsTermination();
    FrontendOptions options;
    if (std::optional<int> status = ParseFrontendOptions(argc, argv, options)) return *status;
    return RunFrontend(options);
}
