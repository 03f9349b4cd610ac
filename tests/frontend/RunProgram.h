// Runs a program to its end and collects its exit status and both output streams.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory = {});
