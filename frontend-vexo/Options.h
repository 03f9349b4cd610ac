// quarvel-vexo's command line: the options record start-up reads and the parser that fills it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

inline constexpr uint32_t kDefaultMips = 100;

struct Options {
    std::string image;  // NOR ROM or session image
    std::optional<std::string> nand;
    std::optional<std::string> sd;
    std::optional<uint32_t> gdbPort;  // stored only: nothing listens on it
    uint32_t mips = kDefaultMips;
    bool noSound = false;
    std::optional<std::string> script;
    std::optional<uint32_t> ramSizeMiB;
    bool smallWindow = false;
    std::optional<uint8_t> displayType;  // 1-8, see DisplayTypeOf
};

// The display type of a "<width>x<height>" mode the command line accepts, 1 to 8; nothing for
// any other text.
std::optional<uint8_t> DisplayTypeOf(const std::string& resolution);

// Parses the argument vector into `options`. Returns the exit status when the program must end
// now (help and version: 0 after printing on standard output; an error: 1 after its message and
// the help on standard error), or nothing when start-up should go on.
std::optional<int> ParseOptions(int argc, const char* const* argv, Options& options);
