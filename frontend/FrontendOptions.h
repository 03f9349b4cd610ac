// quarvel's command line: the options record handed to start-up and the parser that fills it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "network/ProxyUri.h"

struct FrontendOptions {
    std::string imagePath;
    std::optional<std::string> deviceId;
    bool nativeNetwork = false;
    std::optional<proxyClientWs::Config> proxyConfig;
    bool proxyInsecure = false;
    std::optional<std::string> proxyCaFile;
    std::optional<std::string> scriptFile;
    bool traceNetLib = false;
    bool traceDebugger = false;
    bool traceInstaller = false;
    std::optional<std::string> mountImage;
    std::optional<uint32_t> listenPort;  // 0 to 65535; 0 lets the system choose
    bool waitForAttach = false;          // only with listenPort
    std::optional<std::string> debugApp;
    bool smallWindow = false;
};

// The device ids the command line accepts, in the order a ROM launch tries them.
std::span<const char* const> CommandLineDeviceIds();

// Parses the argument vector into `options`. Returns the exit status when the program must end
// now (help and version: 0 after printing; any error: 1 after its message on standard error),
// or nothing when start-up should go on.
std::optional<int> ParseFrontendOptions(int argc, const char* const* argv, FrontendOptions& options);
