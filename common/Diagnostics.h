// Diagnostic lines of quarvel's own code, all on standard error.
#pragma once

#include <cstdint>
#include <string_view>

// Trace domains switched on by the command line; set before the console thread starts.
enum : uint32_t {
    kLogNetLib = 1,
    kLogDebugger = 2,
    kLogInstaller = 4,
};
extern uint32_t gLogDomains;

// quarvel-vexo's diagnostic lines: silent until start-up has read the command line, so that
// nothing is printed while static objects are built; never switched off again.
void EnableLogPrintf();
// One line on standard error once enabled (returns the length of the text), else nothing and 0.
int logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints the three assertion lines and ends the process with status 1.
[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line);

// A device that cannot be built while the program starts (its memory refused, a region that
// does not fit the bus): `line` on standard error and exit status 1, a clean end rather than
// an abort. Nothing runs yet that could be saved.
[[noreturn]] void DeviceConstructionFailed(const char* line);

// One line on standard error; returns the length of the formatted text.
int Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// As Log, but only when one of the bits of `domain` is enabled; otherwise returns 0.
int LogDomain(uint32_t domain, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace diagnostics_detail {
// The source path as assertion lines show it: relative to the source root (the build
// maps the root away) and without its extension.
struct SourcePath {
    char text[160];
    constexpr explicit SourcePath(std::string_view path) : text{} {
        size_t end = path.rfind('.');
        size_t slash = path.rfind('/');
        if (end == std::string_view::npos || (slash != std::string_view::npos && end < slash)) {
            end = path.size();
        }
        if (end >= sizeof text) end = sizeof text - 1;
        for (size_t i = 0; i < end; ++i) text[i] = path[i];
    }
};
}  // namespace diagnostics_detail

// Checks an internal invariant; a broken one is fatal in every build type.
#define EmAssert(expr)                                                                  \
    do {                                                                                \
        if (!(expr)) [[unlikely]] {                                                     \
            static constexpr diagnostics_detail::SourcePath kAssertPath{__FILE__};      \
            AssertionFailed(#expr, kAssertPath.text, __LINE__);                         \
        }                                                                               \
    } while (0)
