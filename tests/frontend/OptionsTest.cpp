// The quarvel binary over argument vectors: exit status and both output streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunProgram.h"
#include "frontend/FrontendOptions.h"

namespace {

// Path of the program under test; every test here except RecordFields starts it as a separate
// process through RunProgram.
const std::string kProgram = QUARVEL_BINARY;

std::string HelpText() {
    // The static runs `--help` once per test process and later calls reuse its output, so every
    // expectation built from HelpText compares against the same text.
    static const std::string help = RunProgram(kProgram, {"--help"}).out;
    return help;
}

std::string DeviceList() {
    // The exact stderr expected when a device ID is refused: this header line, then each ID from
    // CommandLineDeviceIds on its own line, indented two spaces, in the order that function
    // returns them.
    std::string text = "bad device ID; valid IDs are:\n";
    for (const char* id : CommandLineDeviceIds()) text += std::string{"  "} + id + "\n";
    return text;
}

std::string WithHelp(const std::string& message) { return message + "\n\n" + HelpText(); }

// What may drive a terminal: every control byte but the line end.
const std::string kControlBytes = [] {
    std::string bytes;
    // Bytes 1 to 0x1f minus '\n' gives 30 bytes; NUL and DEL bring the set to 32.
    for (char c = 1; c < 0x20; ++c) {
        if (c != '\n') bytes += c;
    }
    // Appending '\0' as a char keeps it inside the std::string, where a string literal would end
    // at it.
    return bytes + '\0' + '\x7f';
}();

TEST(OptionsTest, HelpListsEveryOptionInOrder) {
    ProgramResult result = RunProgram(kProgram, {"--help"});
    // A help request is a success: exit status 0 and nothing on stderr.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::string& help = result.out;
    EXPECT_NE(help.find("Quarvel is an emulator for dragonball-based PalmOS devices."), std::string::npos);
    // Each search starts where the previous description was found, so the descriptions must appear
    // in this order; a reordered help text fails here.
    size_t position = 0;
    for (const char* expected :
         {"shows help message and exits", "prints version information and exits", "specify device ID",
          "enable native network", "enable network redirection via specified proxy URI",
          "do not validate server certificate when using the network proxy",
          "root certificate for network proxy", "mount card image", "execute script on startup",
          "listen for GDB on port", "wait for debugger on launch",
          "configure debugger to debug app (elf file)", "trace gdb stub", "trace network API",
          "trace database installer", "use small window"}) {
        size_t found = help.find(expected, position);
        // ASSERT stops at the first missing description and names it, since later positions would
        // be meaningless.
        ASSERT_NE(found, std::string::npos) << expected;
        position = found;
    }
    // The placeholders are only required to appear somewhere, in any order.
    for (const char* metavar : {"<device>", "<proxy URI>", "<certificate file>", "<image file>",
                                "<script file>", "<port>", "<elf file>"}) {
        EXPECT_NE(help.find(metavar), std::string::npos) << metavar;
    }
    EXPECT_NE(help.find("image or ROM file"), std::string::npos);
}

// Pins the size of the device table; adding or removing a device must update this count.
TEST(OptionsTest, ThirtySevenDeviceIds) { EXPECT_EQ(CommandLineDeviceIds().size(), 37u); }

struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;  // "" also means empty; a leading '~' means: must contain the rest
};

TEST(OptionsTest, ArgumentVectors) {
    // Port values past the parser's integer range, such as 4294967296 (2^32), report "not
    // representable". Values that parse but exceed 65535, such as 65536 and 99999, report "invalid
    // argument", as do signs, hex prefixes and the empty string.
    const std::vector<Case> cases = {
        {{"--version"}, 0, "1.0\n", ""},
        {{"-v"}, 0, "1.0\n", ""},
        {{"-h"}, 0, HelpText(), ""},
        {{}, 1, "", "~image is required"},
        {{"rom.bin", "--device-id", "palmv"}, 1, "", DeviceList()},
        {{"rom.bin", "-d", "PalmV "}, 1, "", DeviceList()},
        {{"rom.bin", "--listen", "4294967296"}, 1, "", WithHelp("not representable")},
        {{"rom.bin", "--listen", "99999999999999999999999"}, 1, "", WithHelp("not representable")},
        {{"rom.bin", "--listen", "12ab"}, 1, "", WithHelp("invalid argument")},
        {{"rom.bin", "--listen", "0x10"}, 1, "", WithHelp("invalid argument")},
        {{"rom.bin", "--listen", "+5"}, 1, "", WithHelp("invalid argument")},
        {{"rom.bin", "--listen", "65536"}, 1, "", WithHelp("invalid argument")},
        {{"rom.bin", "--listen", "99999"}, 1, "", WithHelp("invalid argument")},
        {{"rom.bin", "--listen", ""}, 1, "", WithHelp("invalid argument")},
        {{"rom.bin", "--net-proxy", "http://user@host:80/"}, 1, "", WithHelp("invalid argument")},
        {{"rom.bin", "--net-proxy", "http:nohost"}, 1, "", WithHelp("invalid argument")},
        {{"rom.bin", "--net-proxy", "HTTP://host:80/"}, 1, "",
         WithHelp("bad URI scheme - must be http or https")},
        {{"rom.bin", "--bogus"}, 1, "", "~--bogus"},
        {{"rom.bin", "--mount"}, 1, "", "~--mount"},
        // A word the parser refuses is shown as every message shows a word of the input.
        {{"rom.bin", "x\x1b]52;c;SGVsbG8=\a"}, 1, "", "~x\\x1b]52;c;SGVsbG8=\\x07"},
        {{"rom.bin", "--\x1b[2J"}, 1, "", "~--\\x1b[2J"},
        // Parsed; the launch is what fails here, before the debugger starts.
        {{"missing.rom", "--wait-for-attach"}, 1, "", "unable to open missing.rom: No such file or directory\n"},
        {{"missing.rom", "--listen", "65535"}, 1, "", "unable to open missing.rom: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        std::string label;
        // Quoting each argument keeps empty and space-bearing arguments visible in failure
        // messages, e.g. "'rom.bin' '--listen' '' ".
        for (const std::string& a : c.arguments) label += "'" + a + "' ";
        ProgramResult result = RunProgram(kProgram, c.arguments);
        EXPECT_EQ(result.status, c.status) << label;
        EXPECT_EQ(result.out, c.out) << label;
        // No case may put a raw control byte on stderr, so refused words containing escape bytes
        // must reach the user escaped, as the expected "\\x1b" forms show.
        EXPECT_EQ(result.err.find_first_of(kControlBytes), std::string::npos) << label << result.err;
        if (!c.err.empty() && c.err[0] == '~') {
            EXPECT_NE(result.err.find(c.err.substr(1)), std::string::npos) << label << result.err;
            // Every other parse error: its message, an empty line, the help text.
            EXPECT_TRUE(result.err.ends_with("\n\n" + HelpText())) << label;
            // Proves the message is a single line. With a 20-byte message and a 500-byte help
            // text, stderr is 522 bytes and its first '\n' must sit at 522 - 500 - 2 = 20.
            EXPECT_EQ(result.err.find('\n'), result.err.size() - HelpText().size() - 2) << label;
        } else {
            // Without '~' the whole stream must match, so "" here demands a silent stderr.
            EXPECT_EQ(result.err, c.err) << label;
        }
    }
}

// Without a display SDL would carry on with a driver that shows nothing: the user must hear
// why no window came, and the program must end as a failed start.
TEST(OptionsTest, NoDisplayIsAStartUpFailure) {
    // /usr/bin/env removes the three display-related variables and then runs the program on the
    // demo ROM, so no display can be found.
    ProgramResult result = RunProgram("/usr/bin/env", {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                                                       "SDL_VIDEODRIVER", kProgram, DEMO_ROM});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("unable to create SDL window: no display available"), std::string::npos) << result.err;
}

// In-process: what the record holds after a successful parse.
std::optional<int> Parse(std::vector<const char*> arguments, FrontendOptions& options) {
    // The vector is taken by value, so prepending a program name gives the argc/argv shape without
    // touching the caller's list.
    arguments.insert(arguments.begin(), "quarvel");
    return ParseFrontendOptions(static_cast<int>(arguments.size()), arguments.data(), options);
}

TEST(OptionsTest, RecordFields) {
    FrontendOptions options;
    // The tests here treat an empty result from ParseFrontendOptions as a successful parse.
    ASSERT_FALSE(Parse({"session.img", "-d", "PalmV", "--listen", "7000", "--wait-for-attach",
                        "--net-native", "--net-proxy", "https://u:p@example.org:8443/base/",
                        "--proxy-ca", "ca.pem", "--proxy-insecure", "--mount", "card.img", "-s",
                        "start.txt", "--debug-app", "app.elf", "--trace-netlib", "--trace-debugger",
                        "--trace-installer", "--small-window"},
                       options));
    EXPECT_EQ(options.imagePath, "session.img");
    EXPECT_EQ(options.deviceId, "PalmV");
    EXPECT_EQ(options.listenPort, 7000u);
    EXPECT_TRUE(options.waitForAttach);
    EXPECT_TRUE(options.nativeNetwork);
    ASSERT_TRUE(options.proxyConfig);
    EXPECT_EQ(options.proxyConfig->host, "example.org");
    EXPECT_EQ(options.proxyConfig->port, 8443u);
    // The proxy path is stored without its trailing slash: "/base/" becomes "/base".
    EXPECT_EQ(options.proxyConfig->path, "/base");
    EXPECT_TRUE(options.proxyConfig->secure);
    EXPECT_EQ(options.proxyCaFile, "ca.pem");
    EXPECT_TRUE(options.proxyInsecure);
    EXPECT_EQ(options.mountImage, "card.img");
    EXPECT_EQ(options.scriptFile, "start.txt");
    EXPECT_EQ(options.debugApp, "app.elf");
    EXPECT_TRUE(options.traceNetLib && options.traceDebugger && options.traceInstaller);
    EXPECT_TRUE(options.smallWindow);

    FrontendOptions plain;
    ASSERT_FALSE(Parse({"rom.bin", "--wait-for-attach", "--listen", "65535"}, plain));
    EXPECT_EQ(plain.listenPort, 65535u);
    ASSERT_FALSE(Parse({"rom.bin", "--wait-for-attach"}, plain));
    EXPECT_FALSE(plain.waitForAttach);  // no effect without --listen
    EXPECT_FALSE(plain.listenPort);
    // Options not given leave their optional fields empty.
    EXPECT_FALSE(plain.deviceId || plain.proxyConfig || plain.mountImage || plain.scriptFile);
    EXPECT_FALSE(plain.nativeNetwork || plain.smallWindow);
}

}  // namespace
