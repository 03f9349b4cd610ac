// Runs a program to its end and collects its exit status and both output streams.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
    bool timedOut = false;  // killed at the time limit
};

// With a time limit (0: none) a program that has not ended by then is killed, so that a test
// of something that could hang fails instead of waiting for ever. A file-size limit is the
// program's `ulimit -f`, with SIGXFSZ as the program finds it by default. As an ordinary user,
// a program started by the superuser runs as `nobody` (OrdinaryUser.h); it ends with status 126
// when those rights cannot be given up.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory = {},
                         std::chrono::milliseconds timeLimit = std::chrono::milliseconds(0),
                         rlim_t fileSizeLimit = RLIM_INFINITY, bool asOrdinaryUser = false);
