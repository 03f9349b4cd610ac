/*
 * Writes diagnostic lines to standard error through one shared formatter, gated by the domain mask
 * or by an atomic flag. It ends the process on a failed assertion or on a device that cannot be
 * built.
 */
#include "common/Diagnostics.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

uint32_t gLogDomains = 0;

namespace {
// Atomic, so a thread logging while start-up sets the flag reads a whole value.
std::atomic<bool> gLogPrintfEnabled{false};
}

void AssertionFailed(const char* expression, const char* file, int line) {
    std::fprintf(stderr, "ASSERTION FAILED: %s in %s:%d\n", expression, file, line);
    std::fflush(stderr);
    std::fputs("<backtrace unavailable>\n\n", stderr);
    std::fflush(stderr);
    std::fflush(stdout);
    // _Exit rather than exit: a joinable std::thread still running (the console, a proxy
    // worker) would turn exit's static destruction into std::terminate and an abort.
    std::_Exit(1);
}

void DeviceConstructionFailed(const char* line) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    // std::exit, unlike AssertionFailed's _Exit, runs atexit handlers and static destructors.
    std::exit(1);
}

static int VLog(const char* format, va_list args) {
    int length = std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    // A vfprintf error counts as 0; the added newline is not part of the returned length.
    return length < 0 ? 0 : length;
}

int Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = VLog(format, args);
    va_end(args);
    return length;
}

int LogDomain(uint32_t domain, const char* format, ...) {
    // Any shared bit suffices: kLogNetLib | kLogInstaller prints when either is enabled.
    if ((domain & gLogDomains) == 0) return 0;
    va_list args;
    va_start(args, format);
    int length = VLog(format, args);
    va_end(args);
    return length;
}

void EnableLogPrintf() { gLogPrintfEnabled = true; }

int logPrintf(const char* format, ...) {
    if (!gLogPrintfEnabled) return 0;
    va_list args;
    va_start(args, format);
    int length = VLog(format, args);
    va_end(args);
    return length;
}
