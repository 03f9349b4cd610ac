#include <cstdio>

#include "frontend/FrontendOptions.h"

int main(int argc, char** argv) {
    FrontendOptions options;
    if (std::optional<int> status = ParseFrontendOptions(argc, argv, options)) return *status;
    std::fputs("session launch is not available in this build yet\n", stderr);
    return 1;
}
