// The quarvel-vexo binary over argument vectors: exit status and both output streams, through
// the start-up steps up to the window.
#include "frontend-vexo/Options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CardHeader.h"
#include "RunProgram.h"
#include "frontend-vexo/SessionImage.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;

// The path of the binary comes from the build as a macro. Every RunProgram call in this file
// launches it as a separate process, so each case sees only the exit status and the two streams.
const std::string kProgram = QUARVEL_VEXO_BINARY;
// Marks a start-up that built the SoC and then met SDL without a video driver (the tests ask
// for one that does not exist): SDL's own reason, then "failed to init SDL".
const std::string kThenSdl = "<then SDL>";
// Building the device searches its ROM for PACE; the Ostrel test ROM has none.
const std::string kNoPace = "unable to locate PACE, will not be patched\n";

// The help text is cached in a static, so `--help` runs once per test process. Every later
// comparison, including the tail that Check expects after a parse error, is made against that
// first output.
std::string HelpText() {
    static const std::string help = RunProgram(kProgram, {"--help"}).out;
    return help;
}

// This is the exact standard error of a refusal whose whole message is known: the message, a blank
// line, then the help. For example, "invalid display mode" becomes "invalid display mode\n\n"
// followed by the help.
std::string WithHelp(const std::string& message) { return message + "\n\n" + HelpText(); }

// What may drive a terminal: every control byte but the line end.
const std::string kControlBytes = [] {
    std::string bytes;
    // Bytes 1 through 0x1F, skipping the line end, give 30 bytes. Adding NUL and DEL below makes
    // 32 in all.
    for (char c = 1; c < 0x20; ++c) {
        if (c != '\n') bytes += c;
    }
    // NUL is appended as a char, so it stays inside the std::string rather than ending it, and
    // find_first_of also looks for it.
    return bytes + '\0' + '\x7f';
}();

// One run of the binary. `err` takes one of three forms, checked in this order: it ends with
// kThenSdl, it starts with '~', or it is the exact text.
struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string out;
    std::string err;  // a leading '~': a parse error whose message contains the rest
};

// An empty `directory` is handed to RunProgram unchanged. The label quotes each argument so that
// an empty argument still shows in a failure message.
void Check(const std::vector<Case>& cases, const std::string& directory = {}) {
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.arguments) label += "'" + a + "' ";
        ProgramResult result = RunProgram(kProgram, c.arguments, directory);
        EXPECT_EQ(result.status, c.status) << label;
        EXPECT_EQ(result.out, c.out) << label;
        // This holds for every case, whatever form `err` takes: no control byte but the line end
        // may reach the terminal through standard error.
        EXPECT_EQ(result.err.find_first_of(kControlBytes), std::string::npos) << label << result.err;
        // The SDL reason between the given prefix and the final line varies with the SDL build, so
        // only its two ends are checked. The prefix must be followed directly by the PACE notice.
        if (c.err.ends_with(kThenSdl)) {
            const std::string lines = c.err.substr(0, c.err.size() - kThenSdl.size());
            EXPECT_TRUE(result.err.starts_with(lines + kNoPace + "could not initialize SDL: ")) << label << result.err;
            EXPECT_TRUE(result.err.ends_with("\nfailed to init SDL\n")) << label << result.err;
        } else if (!c.err.empty() && c.err[0] == '~') {
            EXPECT_NE(result.err.find(c.err.substr(1)), std::string::npos) << label << result.err;
            EXPECT_TRUE(result.err.ends_with("\n\n" + HelpText())) << label;
            // The first line end must be the first of the two that precede the help, so the
            // message takes exactly one line. Example: with "x" as the message, the first newline
            // sits at index 1 = size − help − 2.
            EXPECT_EQ(result.err.find('\n'), result.err.size() - HelpText().size() - 2) << label;
        } else {
            EXPECT_EQ(result.err, c.err) << label;
        }
    }
}

// Each search starts at the previous match rather than past it. So each entry must begin at or
// after the one before, which fixes their order in the help.
TEST(VexoOptionsTest, HelpListsEveryOptionInOrder) {
    ProgramResult result = RunProgram(kProgram, {"--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    const std::string& help = result.out;
    EXPECT_TRUE(help.starts_with("quarvel-vexo emulates a Palm Tungsten E2\n"));
    size_t position = 0;
    for (const char* expected :
         // The option library lists the positional argument before the options.
         {"NOR rom or saved session", "-h,--help", "-v,--version", "-n,--nand <nand file>",
          "NAND rom file", "-s,--sd <SD card file>", "SD card file", "--ram-size <size>",
          "RAM size in MB (16 or 32)", "-q,--no-sound", "start with audio off", "--gdb <port>",
          "listen for GDB", "--mips <mips>", "target speed in MIPS", "--small-window",
          "use small window", "--display <resolution>",
          "160x160 160x220 240x240 240x320 320x320 320x480 480x480 480x720",
          "--script <script file>", "execute script on startup"}) {
        size_t found = help.find(expected, position);
        ASSERT_NE(found, std::string::npos) << expected;
        position = found;
    }
}

TEST(VexoOptionsTest, ParseErrors) {
    // Version and help exit 0, with output on standard output only. Each refusal exits 1 with
    // nothing on standard output. "12x" and "0x10" are refused as whole words. 4294967296 is 2^32,
    // one past the maximum that the message names. The last two cases show control bytes written
    // as \xNN escapes.
    Check({
        {{"--version"}, 0, "1.0\n", ""},
        {{"-v"}, 0, "1.0\n", ""},
        {{"-h"}, 0, HelpText(), ""},
        {{}, 1, "", "~nor_or_session is required"},
        {{"rom", "--display", "160x240"}, 1, "", WithHelp("invalid display mode")},
        {{"rom", "--display", "320X320"}, 1, "", WithHelp("invalid display mode")},
        {{"rom", "--mips", "12x"}, 1, "", WithHelp("invalid argument")},
        {{"rom", "--mips", "0x10"}, 1, "", WithHelp("invalid argument")},
        {{"rom", "--gdb", "-1"}, 1, "", WithHelp("invalid argument")},
        {{"rom", "--ram-size", ""}, 1, "", WithHelp("invalid argument")},
        {{"rom", "--ram-size", "4294967296"}, 1, "",
         WithHelp("--ram-size: 4294967296 is out of range (at most 4294967295)")},
        {{"rom", "--bogus"}, 1, "", "~--bogus"},
        {{"rom", "--nand"}, 1, "", "~--nand"},
        {{"rom", "other"}, 1, "", "~other"},
        // A word the parser refuses is shown as every message shows a word of the input.
        {{"rom", "x\x1b]52;c;SGVsbG8=\a"}, 1, "", "~x\\x1b]52;c;SGVsbG8=\\x07"},
        {{"rom", "--\x1b[2J"}, 1, "", "~--\\x1b[2J"},
    });
}

// The argument vector is taken by value, so prepending the program name as argv[0] leaves the
// caller's list alone. The pointer from data() stays valid for the whole call. Every accepted
// vector below yields an empty optional.
std::optional<int> Parse(std::vector<const char*> arguments, Options& options) {
    arguments.insert(arguments.begin(), "quarvel-vexo");
    return ParseOptions(static_cast<int>(arguments.size()), arguments.data(), options);
}

// "480x720" gives display type 8, its place in the list that the loop below checks.
TEST(VexoOptionsTest, RecordFields) {
    Options options;
    ASSERT_FALSE(Parse({"session.img", "-n", "nand.bin", "-s", "card.img", "--gdb", "1234",
                        "--mips", "4295", "-q", "--script", "start.txt", "--ram-size", "16",
                        "--small-window", "--display", "480x720"},
                       options));
    EXPECT_EQ(options.image, "session.img");
    EXPECT_EQ(options.nand, "nand.bin");
    EXPECT_EQ(options.sd, "card.img");
    EXPECT_EQ(options.gdbPort, 1234u);
    EXPECT_EQ(options.mips, 4295u);
    EXPECT_TRUE(options.noSound);
    EXPECT_EQ(options.script, "start.txt");
    EXPECT_EQ(options.ramSizeMiB, 16u);
    EXPECT_TRUE(options.smallWindow);
    EXPECT_EQ(options.displayType, 8);

    Options plain;
    ASSERT_FALSE(Parse({"rom.bin"}, plain));
    EXPECT_EQ(plain.mips, 100u);
    // With only the image given, mips defaults to 100, and each other field tests false here.
    EXPECT_FALSE(plain.nand || plain.sd || plain.gdbPort || plain.script || plain.ramSizeMiB ||
                 plain.displayType);
    EXPECT_FALSE(plain.noSound || plain.smallWindow);

    for (const char* mode : {"160x160", "160x220", "240x240", "240x320", "320x320", "320x480",
                             "480x480", "480x720"}) {
        // The static counter starts at 0 and is incremented before each comparison, so the eight
        // modes map to 1 through 8 in their listed order. That leaves 0 for no `--display` option.
        static uint8_t expected = 0;
        EXPECT_EQ(DisplayTypeOf(mode), ++expected) << mode;
    }
}

// Each test gets a fresh directory holding the files below, and it is removed afterwards. Check
// runs the binary in that directory, so the bare file names in the cases resolve there.
class VexoStartupTest : public testing::Test {
protected:
    void SetUp() override {
        // The binary gets as far as SDL and no further.
        setenv("SDL_VIDEODRIVER", "quarvel-test-none", 1);
        fDir = MakeTestDirectory("vexo-startup");
        Write("ostrel.rom", RomImage(0x1000, {.hal = kHalOstrel}));
        Write("e2.rom", RomImage(0x1000, {.hal = kHalTungstenE2}));
        Write("unknown.rom", RomImage(0x1000, {.hal = FourCC("Zzzz")}));
        // 1000 bytes is 512 + 488, not a whole number of sectors. The 2048-byte card holds exactly
        // 4.
        Write("card-1000.img", std::vector<uint8_t>(1000, 0));
        Write("card.img", std::vector<uint8_t>(2048, 0));
        Write("empty.img", {});
        std::vector<uint8_t> nor = RomImage(0x1000, {.hal = kHalOstrel});
        // 16 << 20 is 16777216 bytes, the RAM size that the session case reports in
        // StepsUpToTheWindow.
        std::vector<uint8_t> memory(16 << 20, 0);
        // Standard output is captured and discarded, so anything that saving prints stays out of
        // the test log.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(SaveSessionImage(Path("ostrel.session"),
                                     {2, 3, 16 << 20, nor, {}, memory, {}}));
        testing::internal::GetCapturedStdout();
    }
    void TearDown() override { fs::remove_all(fDir); }

    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // any binary is run.
    void Write(const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(fDir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::string Path(const char* name) const { return (fDir / name).string(); }

    fs::path fDir;
};

// The other header fields are the ones RomImage gives a card by default, as the expectations show.
// The company is fixed as Palm.
std::string Description(const char* device, const char* hal) {
    return std::string("device: ") + device +
           "\ncard name: Test card\nROM version: 5.4.9\nmanufacturer: Quarvel\nHAL ID: " + hal +
           "\ncompany ID: Palm\n";
}

// The cases show the order of the steps. The MIPS check comes before any file is read, and a
// missing NAND file or a session given with `--nand` is refused before the description. RAM size,
// display mode, NAND size and SD card follow the description. SD-card complaints appear on
// standard output, while their preceding lines appear on standard error.
TEST_F(VexoStartupTest, StepsUpToTheWindow) {
    const std::string ostrel = Description("Ostrel paravirtualized", "PvPv");
    const std::string e2 = Description("Tungsten E2", "hspr");
    // 32 MiB, or 33554432 bytes, is reported when `--ram-size` is absent or 0. 24 MiB, which is
    // 25165824 bytes, is refused, and 8 MiB is accepted.
    const std::string using32 = "using RAM size: 33554432 bytes\n\n";
    Check(
        {
            {{"ostrel.rom", "--mips", "0"}, 1, "", "MIPS must be finite\n"},
            {{"missing.rom"}, 1, "", "unable to open missing.rom: No such file or directory\n"},
            {{"card.img"}, 1, "",
             "provided file is neither a support ROM nor a session image\nnot a supported ROM: it has no card "
             "header (none at the start or any 32 KiB boundary)\n"},
            {{"unknown.rom"}, 1, "",
             Description("unknown", "Zzzz") +
                 "not a supported ROM: no board here runs company Palm with HAL Zzzz (only HAL PvPv, or company "
                 "Palm with HAL hspr or Wzqt)\n"},
            {{"ostrel.rom", "--ram-size", "24"}, 1, "",
             ostrel + "unsupported RAM size: 25165824 bytes\n"},
            {{"ostrel.rom", "--ram-size", "8"}, 1, "",
             ostrel + "using RAM size: 8388608 bytes\n\n" + kThenSdl},
            {{"ostrel.rom", "--ram-size", "0", "--gdb", "1234"}, 1, "", ostrel + using32 + kThenSdl},
            {{"e2.rom", "--display", "320x480"}, 1, "",
             e2 + using32 + "unsupported display mode for device\n"},
            {{"e2.rom", "--display", "320x320", "--mips", "5000"}, 1, "", e2 + using32 + kThenSdl},
            {{"ostrel.rom", "--nand", "e2.rom"}, 1, "",
             ostrel + using32 + "invalid NAND size; expected 0 bytes\n"},
            {{"ostrel.rom", "--sd", "card-1000.img"}, 1,
             "sd card image card-1000.img has bad size: 1000 bytes is not a whole number of 512-byte sectors\n",
             ostrel + using32},
            {{"ostrel.rom", "--sd", "missing.img"}, 1, "",
             ostrel + using32 + "unable to open missing.img: No such file or directory\n"},
            {{"ostrel.rom", "--sd", "empty.img"}, 1, "sd card image empty.img is empty\n", ostrel + using32},
            {{"ostrel.rom", "--nand", "missing.img"}, 1, "", "unable to open missing.img: No such file or directory\n"},
            {{"ostrel.rom", "--sd", "card.img"}, 1, "", ostrel + using32 + kThenSdl},
            {{"ostrel.session", "--ram-size", "16"}, 1, "",
             ostrel + "cannot specify RAM size for an existing session\n"},
            {{"ostrel.session", "--nand", "e2.rom"}, 1, "",
             "separate NAND image cannot be used with session file\n"},
            {{"ostrel.session", "--display", "480x720"}, 1, "",
             ostrel + "using RAM size: 16777216 bytes\n\n" + kThenSdl},
        },
        fDir.string());
}

}  // namespace
