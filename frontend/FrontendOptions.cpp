/*
 * Turns quarvel's argument vector into a FrontendOptions record with CLI11. Each option writes
 * into a local while app.parse runs. The device-id, proxy and port callbacks check their text and
 * throw one of three private types when they refuse it. ParseFrontendOptions catches these along
 * with CLI11's own errors and turns each into a message and an exit status. The locals are copied
 * into the caller's record only when the parse throws nothing, so after help, version or any error
 * `options` is left as it was.
 */
#include "frontend/FrontendOptions.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "common/Decimal.h"
#include "common/TerminalText.h"

namespace {

// The --device-id value must match one of these exactly, case included, and a refused id prints
// this list in this order. Adding an id means raising the array size with it: if there are fewer
// initializers than the size, the remaining entries are null.
constexpr std::array<const char*, 37> kDeviceIds = {
    "PalmPilot", "Pilot",     "PalmIIIc",   "PalmV",           "PalmIII",     "PalmIIIe",
    "PalmIIIx",  "PalmIIIxe", "PalmVx",     "PalmVII",         "PalmVIIEZ",   "PalmVIIx",
    "PalmM500",  "PalmM505",  "PalmM515",   "PalmM105",        "PalmM100",    "PalmM125",
    "PalmM130",  "PalmI705",  "PalmI710",   "HandEra330",      "PEG-S300",    "PEG-S320",
    "PEG-T400",  "PEG-N600C/N610C",         "PEG-T600",        "PEG-N700C/N710C", "YSX1230",
    "NR70",      "PEG-S500C", "HandEra330c", "PalmM520",       "Acer-S65",    "Acer-S11",
    "Legend-P168", "PalmPacifiC",
};

// Raised by the option callbacks; caught by ParseFrontendOptions, never beyond it.
struct BadDeviceId {};
// A refusal whose message is always the fixed "invalid argument"; OptionError below carries its
// own message instead.
struct InvalidArgument {};
struct OptionError {
    std::string message;
};

// Reads the --listen value through ParseDecimalU32. For example, "8080" gives 8080. "70000" parses
// but exceeds 65535, so it is refused as an invalid argument, like text that is not a number. A
// number too large for the parser leaves the switch and is reported as "not representable".
uint32_t ParseListenPort(const std::string& text) {
    DecimalU32 port = ParseDecimalU32(text);
    switch (port.status) {
        case DecimalStatus::kOk:
            // A TCP port: a larger number would silently listen on its low 16 bits, another port.
            if (port.value > 65535) throw InvalidArgument{};
            return port.value;
        case DecimalStatus::kNotANumber:
            throw InvalidArgument{};
        case DecimalStatus::kOutOfRange:
            break;
    }
    throw OptionError{"not representable"};
}

// The parser's refusals repeat the word they refuse as it came.
void PrintWithHelp(const std::string& message, const CLI::App& app) {
    std::fprintf(stderr, "%s\n\n%s", EscapeMessageForTerminal(message).c_str(), app.help().c_str());
}

}  // namespace

std::span<const char* const> CommandLineDeviceIds() { return kDeviceIds; }

std::optional<int> ParseFrontendOptions(int argc, const char* const* argv, FrontendOptions& options) {
    CLI::App app{"Quarvel is an emulator for dragonball-based PalmOS devices.", "quarvel"};
    app.set_help_flag("-h,--help", "shows help message and exits");
    app.set_version_flag("-v,--version", "1.0", "prints version information and exits");

    // These are locals rather than fields of `options`, so a refused parse writes nothing into the
    // caller's record. An optional stays empty when its option is absent, which keeps an absent
    // option apart from one given an empty value.
    std::string imagePath;
    std::optional<std::string> deviceId, proxyCaFile, mountImage, scriptFile, debugApp;
    std::optional<proxyClientWs::Config> proxyConfig;
    std::optional<uint32_t> listenPort;
    bool nativeNetwork = false, proxyInsecure = false, waitForAttach = false;
    bool traceDebugger = false, traceNetLib = false, traceInstaller = false, smallWindow = false;

    // Builds a callback that stores the option's text in `target`. It captures `target` by
    // reference, which holds because these locals outlive app.parse in this function.
    auto value = [](std::optional<std::string>& target) {
        return [&target](const std::string& text) { target = text; };
    };

    // The single positional argument. It is required(), so a command line without it ends in a
    // CLI::ParseError; the empty type_name keeps a placeholder out of the usage line.
    app.add_option("image", imagePath, "image or ROM file")->required()->type_name("");
    app.add_option_function<std::string>(
           "-d,--device-id",
           [&](const std::string& id) {
               // Runs during app.parse. A match stores the id; no match throws BadDeviceId, so the
               // catch below lists every accepted id rather than printing the help text.
               for (const char* known : kDeviceIds) {
                   if (id == known) {
                       deviceId = id;
                       return;
                   }
               }
               throw BadDeviceId{};
           },
           "specify device ID")
        ->type_name("<device>");
    app.add_flag("--net-native", nativeNetwork, "enable native network");
    app.add_option_function<std::string>(
           "--net-proxy",
           [&](const std::string& uri) {
               proxyClientWs::Config config;
               // Only kOk stores a config. kBadScheme reports its fixed message, and kInvalid
               // reports the generic one.
               switch (ParseProxyUri(uri, config)) {
                   case ProxyUriStatus::kOk:
                       proxyConfig = config;
                       return;
                   case ProxyUriStatus::kInvalid:
                       throw InvalidArgument{};
                   case ProxyUriStatus::kBadScheme:
                       throw OptionError{kProxyUriBadSchemeMessage};
               }
           },
           "enable network redirection via specified proxy URI")
        ->type_name("<proxy URI>");
    app.add_flag("--proxy-insecure", proxyInsecure,
                 "do not validate server certificate when using the network proxy");
    app.add_option_function<std::string>("--proxy-ca", value(proxyCaFile),
                                         "root certificate for network proxy")
        ->type_name("<certificate file>");
    app.add_option_function<std::string>("--mount", value(mountImage), "mount card image")
        ->type_name("<image file>");
    app.add_option_function<std::string>("-s,--script", value(scriptFile), "execute script on startup")
        ->type_name("<script file>");
    app.add_option_function<std::string>(
           "-l,--listen", [&](const std::string& text) { listenPort = ParseListenPort(text); },
           "listen for GDB on port")
        ->type_name("<port>");
    app.add_flag("--wait-for-attach", waitForAttach, "wait for debugger on launch");
    app.add_option_function<std::string>("--debug-app", value(debugApp),
                                         "configure debugger to debug app (elf file)")
        ->type_name("<elf file>");
    app.add_flag("--trace-debugger", traceDebugger, "trace gdb stub");
    app.add_flag("--trace-netlib", traceNetLib, "trace network API");
    app.add_flag("--trace-installer", traceInstaller, "trace database installer");
    app.add_flag("--small-window", smallWindow, "use small window");

    // CLI11 signals help and version by throwing subclasses of CLI::ParseError. Those two catches
    // must therefore stay ahead of the ParseError one, or --help would print as an error and
    // return 1.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        return 0;
    } catch (const CLI::ParseError& error) {
        PrintWithHelp(error.what(), app);
        return 1;
    } catch (const BadDeviceId&) {
        // Prints the accepted ids instead of the help text, which names none of them.
        std::fputs("bad device ID; valid IDs are:\n", stderr);
        for (const char* known : kDeviceIds) std::fprintf(stderr, "  %s\n", known);
        return 1;
    } catch (const InvalidArgument&) {
        PrintWithHelp("invalid argument", app);
        return 1;
    } catch (const OptionError& error) {
        PrintWithHelp(error.message, app);
        return 1;
    }

    options.imagePath = imagePath;
    options.deviceId = deviceId;
    options.nativeNetwork = nativeNetwork;
    options.proxyConfig = proxyConfig;
    options.proxyInsecure = proxyInsecure;
    options.proxyCaFile = proxyCaFile;
    options.scriptFile = scriptFile;
    options.traceNetLib = traceNetLib;
    options.traceDebugger = traceDebugger;
    options.traceInstaller = traceInstaller;
    options.mountImage = mountImage;
    options.listenPort = listenPort;
    // --wait-for-attach without --listen is dropped here, with no message.
    options.waitForAttach = listenPort.has_value() && waitForAttach;
    options.debugApp = debugApp;
    options.smallWindow = smallWindow;
    // Nothing to return: start-up goes on with the filled record.
    return std::nullopt;
}
