// One console line run as quarvel-vexo's console runs it: split into words, the table's handler
// called with the main loop's context, its standard output and error captured.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>

#include "frontend-vexo/Commands.h"
#include "frontend-vexo/MainLoop.h"
#include "tests/cli/PrintingEnvironment.h"

struct CommandOutput {
    std::string out, err;
    bool operator==(const CommandOutput&) const = default;
};
inline std::ostream& operator<<(std::ostream& stream, const CommandOutput& output) {
    return stream << "out \"" << output.out << "\" err \"" << output.err << "\"";
}

// Words written "@x" stand for the file x in `dir`.
inline CommandOutput RunCommandLine(const std::string& line, CommandContext& context, const std::filesystem::path& dir) {
    std::vector<std::string> words = cli::SplitLine(line).words;
    for (std::string& word : words) {
        if (word.starts_with("@")) word = (dir / word.substr(1)).string();
    }
    auto commands = VexoCommands();
    auto row = std::find_if(commands.begin(), commands.end(),
                            [&](const cli::Command& c) { return c.name == words.front(); });
    EXPECT_NE(row, commands.end()) << line;
    if (row == commands.end()) return {};
    PrintingEnvironment env(*row);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    row->handler({words.begin() + 1, words.end()}, env, &context);
    std::fflush(stdout);
    CommandOutput output{testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return output;
}
