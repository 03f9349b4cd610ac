/*
 * Turns the argument vector into an Options record with CLI11. Every option writes into a local
 * record, and only a parse that throws nothing moves that record into the caller's, so any refusal
 * leaves `options` as it was. Numbers go through ParseNumber and --display through DisplayTypeOf;
 * their refusals are thrown as the two local exception types, which ParseOptions maps, with
 * CLI11's own help, version and parse exceptions, to an exit status.
 */
#include "frontend-vexo/Options.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>

#include "common/Decimal.h"
#include "common/TerminalText.h"

namespace {

// The position gives the display type, one more than the index: "160x160" is 1, "320x320" is 5 and
// "480x720" is 8.
constexpr std::array<const char*, 8> kResolutions = {
    "160x160", "160x220", "240x240", "240x320", "320x320", "320x480", "480x480", "480x720",
};

// Raised by the option callbacks; caught by ParseOptions, never beyond it.
struct InvalidArgument {};
struct OptionError {
    std::string message;
};

// Empty or non-decimal text throws InvalidArgument. kOutOfRange leaves the switch and reaches the
// throw after it, so "--mips" with "5000000000" prints "--mips: 5000000000 is out of range (at
// most 4294967295)".
uint32_t ParseNumber(const std::string& option, const std::string& text) {
    DecimalU32 number = ParseDecimalU32(text);
    switch (number.status) {
        case DecimalStatus::kOk:
            return number.value;
        case DecimalStatus::kNotANumber:
            throw InvalidArgument{};
        case DecimalStatus::kOutOfRange:
            break;
    }
    throw OptionError{option + ": " + text + " is out of range (at most 4294967295)"};
}

std::string DisplayHelp() {
    std::string help = "display mode (if supported):";
    for (const char* resolution : kResolutions) help += std::string(" ") + resolution;
    return help;
}

// The parser's refusals repeat the word they refuse as it came.
void PrintWithHelp(const std::string& message, const CLI::App& app) {
    // Only the message is escaped; the help text is CLI11's and printed as it is.
    std::fprintf(stderr, "%s\n\n%s", EscapeMessageForTerminal(message).c_str(), app.help().c_str());
}

}  // namespace

// Exact, case-sensitive match: "480X720" or "480x720 " give nothing.
std::optional<uint8_t> DisplayTypeOf(const std::string& resolution) {
    for (size_t i = 0; i < kResolutions.size(); ++i) {
        if (resolution == kResolutions[i]) return static_cast<uint8_t>(i + 1);
    }
    return std::nullopt;
}

std::optional<int> ParseOptions(int argc, const char* const* argv, Options& options) {
    CLI::App app{"quarvel-vexo emulates a Palm Tungsten E2", "quarvel-vexo"};
    app.set_version_flag("-v,--version", "1.0");

    Options parsed;
    // Both factories return callbacks holding references into `parsed`; they run only inside
    // app.parse, while `parsed` is alive.
    auto text = [](std::optional<std::string>& target) {
        return [&target](const std::string& value) { target = value; };
    };
    // `auto&` lets one factory serve the plain uint32_t of --mips and the optional ones of --gdb
    // and --ram-size, since ParseNumber's uint32_t assigns to either.
    auto number = [](const char* option, auto& target) {
        return [option, &target](const std::string& value) { target = ParseNumber(option, value); };
    };

    app.add_option("nor_or_session", parsed.image, "NOR rom or saved session")->required();
    app.add_option_function<std::string>("-n,--nand", text(parsed.nand), "NAND rom file")
        ->type_name("<nand file>");
    app.add_option_function<std::string>("-s,--sd", text(parsed.sd), "SD card file")
        ->type_name("<SD card file>");
    // ParseNumber is the only check made here; the value is stored as given.
    app.add_option_function<std::string>("--ram-size", number("--ram-size", parsed.ramSizeMiB),
                                         "RAM size in MB (16 or 32)")
        ->type_name("<size>");
    app.add_flag("-q,--no-sound", parsed.noSound, "start with audio off");
    app.add_option_function<std::string>("--gdb", number("--gdb", parsed.gdbPort), "listen for GDB")
        ->type_name("<port>");
    app.add_option_function<std::string>("--mips", number("--mips", parsed.mips),
                                         "target speed in MIPS")
        ->type_name("<mips>");
    app.add_flag("--small-window", parsed.smallWindow, "use small window");
    app.add_option_function<std::string>(
           "--display",
           [&](const std::string& resolution) {
               // The mode is stored before the check; on a refusal `parsed` is dropped, so
               // `options` never gets the empty value.
               parsed.displayType = DisplayTypeOf(resolution);
               if (!parsed.displayType) throw OptionError{"invalid display mode"};
           },
           DisplayHelp())
        ->type_name("<resolution>");
    app.add_option_function<std::string>("--script", text(parsed.script), "execute script on startup")
        ->type_name("<script file>");

    // CLI11's CallForHelp and CallForVersion derive from ParseError, so they must be caught ahead
    // of it, or help and version would print as errors with status 1.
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
    } catch (const InvalidArgument&) {
        PrintWithHelp("invalid argument", app);
        return 1;
    } catch (const OptionError& error) {
        PrintWithHelp(error.message, app);
        return 1;
    }
    options = std::move(parsed);
    return std::nullopt;
}
