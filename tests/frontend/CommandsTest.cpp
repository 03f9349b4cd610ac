// quarvel's console commands as the console runs them: a line split into words, the table's
// handler with the main loop's context, and what it prints. The session tests' fake board runs
// the trace ROM and the fake Palm OS; the real m500 and m125 boards run the demo ROMs.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <filesystem>

#include "../emulator/FakePalmOSTest.h"
#include "common/FileUtil.h"
#include "common/Md5.h"
#include "common/ZipArchiveWriter.h"
#include "emulator/DatabaseInstaller.h"
#include "emulator/Debugger.h"
#include "emulator/EmDevice.h"
#include "emulator/EmPalmOS.h"
#include "emulator/ROMStubs.h"
#include "emulator/ExternalStorage.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmMemory.h"
#include "frontend/Commands.h"
#include "frontend/FrontendContext.h"
#include "frontend/Launch.h"
#include "frontend/SessionImage.h"
#include "frontend/Startup.h"
#include "m68k/M68kState.h"
#include "native/GdbStub.h"
#include "native/StackTrace.h"
#include "tests/cli/PrintingEnvironment.h"

namespace {

namespace fs = std::filesystem;

struct Output {
    std::string out, err;
};

const cli::Command& Row(std::string_view name) {
    auto commands = QuarvelCommands();
    auto row = std::find_if(commands.begin(), commands.end(), [&](const cli::Command& c) { return c.name == name; });
    EXPECT_NE(row, commands.end()) << name;
    return *row;
}

std::vector<uint8_t> ReadFixture(const std::string& path) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(ReadFileToBuffer(path, bytes)) << path;
    return bytes;
}

// What the commands tests share: a temporary folder, an idle GDB stub in the context, and
// running a console line.
class CommandTest : public FakePalmOSTest {
protected:
    void SetUp() override {
        FakePalmOSTest::SetUp();
        fDirectory = fs::temp_directory_path() / ("quarvel-commands-" + std::to_string(getpid()));
        fs::create_directories(fDirectory);
        fStub = std::make_unique<GdbStub>(0, gDebugger);
        fContext = {&gDebugger, fStub.get()};
        gDebugger.ResetForSession();
        gDebugger.fSyscallTraps.clear();
    }
    void TearDown() override {
        fStub.reset();
        gDebugger.ResetForSession();
        gDebugger.fSyscallTraps.clear();
        gExternalStorage.UnmountAllCards();
        gExternalStorage.ClearCardRegistry();
        gSystemState.hotsyncUserName.clear();
        fs::remove_all(fDirectory);
        FakePalmOSTest::TearDown();
    }

    // Runs one console line through the table, as the main loop would.
    Output Run(const std::string& line) {
        std::vector<std::string> words = cli::SplitLine(line).words;
        EXPECT_FALSE(words.empty());
        const cli::Command& row = Row(words.front());
        words.erase(words.begin());
        PrintingEnvironment env(row);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        row.handler(words, env, &fContext);
        std::fflush(stdout);
        std::fflush(stderr);
        std::string out = testing::internal::GetCapturedStdout();
        return {out, testing::internal::GetCapturedStderr()};
    }

    std::string Temp(const std::string& name) const { return (fDirectory / name).string(); }
    std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = Temp(name);
        EXPECT_EQ(WriteFileAtomically(path, bytes.data(), bytes.size()), WriteFileResult::kOk);
        return path;
    }

    // The trace ROM (or a changed copy of its image) on the fake board, run until its innermost
    // routine spins in RAM.
    void StartTraceRom(const std::vector<uint8_t>& image = {}) {
        UseFakeBoard(kPalmV);
        if (image.empty()) {
            ASSERT_TRUE(Start(kPalmV, "../frontend/rom_trace"));
        } else {
            auto rom = std::make_unique<uint8_t[]>(image.size());
            std::copy(image.begin(), image.end(), rom.get());
            ASSERT_TRUE(gSession.Initialize(std::make_shared<EmDevice>(kPalmV), std::move(rom), uint32_t(image.size())));
        }
        for (int slice = 0; slice < 50 && regs.pc != kSpinInRam; ++slice) gSession.RunEmulation(1000);
        ASSERT_EQ(regs.pc, kSpinInRam);
    }
    static constexpr uint32_t kSpinInRam = 0x2004;

    fs::path fDirectory;
    std::unique_ptr<GdbStub> fStub;
    FrontendContext fContext;
};

// ---------------------------------------------------------------------------------------------
// The table

TEST(CommandTableTest, HelpListsTheCommandsInOrder) {
    cli::AddCommands(QuarvelCommands());
    testing::internal::CaptureStdout();
    PrintingEnvironment env(Row("install"));
    cli::HelpCommand({}, env, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\navailable commands:\n\n"
              "install <file> [file...]                          Install databases.\n"
              "set-user-name <hotsync user name>                 Set PalmOS user name.\n"
              "reset-soft                                        Perform a soft reset.\n"
              "reset-hard                                        Perform a hard reset.\n"
              "reset-noext                                       Perform a reset without loading extensions.\n"
              "save-image <image_file> [card_image_file]         Save image file.\n"
              "switch-image <file>                               Switch to another ROM or image.\n"
              "save-backup <file>                                Save backup (RAM databases only).\n"
              "save-backup-with-rom <file>                       Save backup (including ROM databases).\n"
              "launch <database>                                 Launch application.\n"
              "unmount                                           Unmount card.\n"
              "mount <image>                                     Mount card image.\n"
              "save-card <image>                                 Save card image.\n"
              "trace [number of frames] [stack|nostack]          Print m68k stack trace.\n"
              "locate <file>                                     Locate file contents in RAM.\n"
              "debug-set-app <file> [db name]                    Configure debugger for app.\n"
              "debug-info                                        Show break mode.\n"
              "debug-set-break_mode <all|app-only|ram-only>      Set break mode.\n"
              "dump-memory <file>                                Dump PalmOS memory to disk\n"
              "show-syscall-traps                                Show all registered syscall traps.\n"
              "set-syscall-trap <trap>                           Set syscall trap.\n"
              "clear-syscall-trap <trap>                         Remove syscall trap.\n"
              "clear-all-syscall-traps                           Remove all registered syscall traps.\n"
              "\n");

    const struct {
        const char* name;
        const char* text;
    } kLongHelps[] = {
        {"save-image",
         "\nusage: save-image <image_file> [card_image_file]\n\n"
         "Write a image (save state) file to disk. A file for writing an image of a\n"
         "mounted card can be specified as second argument. If save state and card\n"
         "image are written simultaneously, Quarvel will be able to restore the\n"
         "mounted image on load (if the image is specified with --mount on launch).\n\n"},
        {"switch-image",
         "\nusage: switch-image <file>\n\n"
         "Switch emulator to another ROM or image file. The resolution of the new device\n"
         "must match the current device - otherwise, the image will not display.\n\n"},
        {"trace",
         "\nusage: trace [number of frames] [stack|nostack]\n\n"
         "Print m68k stack trace, using macbug function names if available.\n\n"},
        {"debug-set-app",
         "\nusage: debug-set-app <file> [db name]\n\n"
         "Load an ELF file and try to locate .text in PalmOS memory. If successful, this\n"
         "information is used to configure GDB for debugging the application built from\n"
         "this ELF when GDB connects. Specifying the application database will limit\n"
         "the search to the corresponding code resource. Break mode will be configured\n"
         "to app only.\n\n"},
        {"debug-set-break-mode", "\nusage: debug-set-break_mode <all|app-only|ram-only>\n\nSet break mode.\n\n"},
        {"unmount", "\nusage: unmount\n\nUnmount card.\n\n"},
    };
    for (const auto& help : kLongHelps) {
        testing::internal::CaptureStdout();
        cli::HelpCommand({help.name}, env, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), help.text) << help.name;
    }
}

// Every wrong argument count, and every argument error, prints the usage line alone.
TEST_F(CommandTest, UsageLines) {
    StartTraceRom();
    const struct {
        const char* line;
        const char* usage;
    } kCases[] = {
        {"install", "install <file> [file...]"},
        {"set-user-name", "set-user-name <hotsync user name>"},
        {"reset-soft x", "reset-soft"},
        {"reset-hard x", "reset-hard"},
        {"reset-noext x y", "reset-noext"},
        {"save-image", "save-image <image_file> [card_image_file]"},
        {"save-image a b c", "save-image <image_file> [card_image_file]"},
        {"switch-image", "switch-image <file>"},
        {"switch-image a b", "switch-image <file>"},
        {"save-backup", "save-backup <file>"},
        {"save-backup-with-rom a b", "save-backup-with-rom <file>"},
        {"launch", "launch <database>"},
        {"launch Memo Pad", "launch <database>"},
        {"unmount now", "unmount"},
        {"mount", "mount <image>"},
        {"save-card a b", "save-card <image>"},
        {"trace 1 stack x", "trace [number of frames] [stack|nostack]"},
        {"trace 0", "trace [number of frames] [stack|nostack]"},
        {"trace -3", "trace [number of frames] [stack|nostack]"},
        {"trace stack", "trace [number of frames] [stack|nostack]"},
        {"trace 2 deep", "trace [number of frames] [stack|nostack]"},
        {"trace 99999999999", "trace [number of frames] [stack|nostack]"},
        {"locate", "locate <file>"},
        {"debug-set-app", "debug-set-app <file> [db name]"},
        {"debug-set-app a b c", "debug-set-app <file> [db name]"},
        {"debug-info x", "debug-info"},
        {"debug-set-break-mode", "debug-set-break_mode <all|app-only|ram-only>"},
        {"debug-set-break-mode fast", "debug-set-break_mode <all|app-only|ram-only>"},
        {"dump-memory", "dump-memory <file>"},
        {"show-syscall-traps x", "show-syscall-traps"},
        {"set-syscall-trap", "set-syscall-trap <trap>"},
        {"clear-syscall-trap a b", "clear-syscall-trap <trap>"},
        {"clear-all-syscall-traps x", "clear-all-syscall-traps"},
    };
    for (const auto& c : kCases) {
        const Output output = Run(c.line);
        EXPECT_EQ(output.out, std::string("usage: ") + c.usage + "\n") << c.line;
        EXPECT_EQ(output.err, "") << c.line;
    }
    // Nothing was reset: the routine still spins in RAM. A reset without arguments happens.
    EXPECT_EQ(regs.pc, kSpinInRam);
    EXPECT_EQ(Run("reset-soft").out, "");
    EXPECT_NE(regs.pc, kSpinInRam);
}

// ---------------------------------------------------------------------------------------------
// Stack trace

TEST_F(CommandTest, TraceWalksTheFramePointerChain) {
    StartTraceRom();
    const std::string frames =
        "ERROR: pc 0x00002004 not in ROM\n"
        "frame 1: 0x10c0[0-9a-f]{4} \\[middle\\]\n"
        "frame 2: 0x10c0[0-9a-f]{4} \\[unknown: bad char in function name\\]\n"
        "frame 3: 0x10c0[0-9a-f]{4} \\[unknown: rts not found\\]\n";
    Output three = Run("trace");
    EXPECT_EQ(three.out, "");
    EXPECT_THAT(three.err, testing::MatchesRegex(frames.substr(0, frames.find("frame 3"))));

    // The frames of middle's callee (40 bytes: saved A6, return address, middle's 32 bytes of
    // locals) and of middle (8 bytes), then outer's, whose saved A6 is 0.
    const uint32_t fp = regs.reg[14];
    char dumps[512];
    std::snprintf(dumps, sizeof dumps,
                  "0x%08x - 0x%08x\n"
                  "([0-9a-f]{2} ){16}[0-9a-f]{2}\n([0-9a-f]{2} ){16}[0-9a-f]{2}\n([0-9a-f]{2} ){6}\n",
                  fp, fp + 40);
    Output stack = Run("trace 4 stack");
    const std::string& err = stack.err;
    EXPECT_THAT(err, testing::MatchesRegex("ERROR: pc 0x00002004 not in ROM\n" + std::string(dumps) +
                                           "frame 1: .*\n0x[0-9a-f]{8} - 0x[0-9a-f]{8}\n([0-9a-f]{2} ){8}\n"
                                           "frame 2: .*\n\\[invalid stack frame\\]\n"
                                           "frame 3: .*\n.*\n"));
    // middle's first local, 0x11223344, lies right below its frame pointer: the last 4 bytes of
    // the 40-byte frame.
    EXPECT_NE(err.find("11 22 33 44 \n"), std::string::npos) << err;

    // 300 frames are as many as the count holds: 255 lines.
    Output many = Run("trace 300");
    EXPECT_EQ(std::count(many.err.begin(), many.err.end(), '\n'), 255);
    EXPECT_EQ(Run("trace 5 nostack").err.find("0x00002004 - "), std::string::npos);
}

// The trace's other options and edges, called as the command would with them.
TEST_F(CommandTest, TraceRegistersRamImageAndOddFrames) {
    StartTraceRom();
    const uint32_t ramEnd = gRAM.size;
    // A frame whose saved A6 lies 2000 bytes up, and a PC 4 bytes before the ROM window's end,
    // where the RTS search leaves the ROM.
    regs.reg[14] = 0x7000;
    EmMemHostWriteLong(0x7000, 0x7000 + 2000);
    EmMemHostWriteLong(0x7004, 0x10C00000 + 0x400000 - 4);
    EmMemHostWriteLong(0x7000 + 2000, 0x7000);  // then a frame pointing back down
    StackTraceOptions options;
    options.frameCount = 2;
    options.dumpStack = true;
    options.registers = true;
    options.ramImagePath = Temp("ram.img");
    testing::internal::CaptureStderr();
    PrintM68kStackTrace(options);
    const std::string first = testing::internal::GetCapturedStderr();
    EXPECT_THAT(first, testing::MatchesRegex("pc: 0x00002004 d0: 0x[0-9a-f]{8} ( ?d[1-7]: 0x[0-9a-f]{8}){7} \n"
                                             "a0: 0x[0-9a-f]{8} ( ?a[1-7]: 0x[0-9a-f]{8}){7} \n"
                                             "ERROR: pc 0x00002004 not in ROM\n\\[frame too large: 0x7d0\\]\n"
                                             "frame 1: 0x10fffffc \\[unknown: rts not in ROM\\]\n"
                                             "\\[invalid stack frame\\]\n"
                                             "wrote RAM image to .*ram.img\n"));
    const std::vector<uint8_t> image = ReadFixture(Temp("ram.img"));
    ASSERT_EQ(image.size(), ramEnd);
    EXPECT_EQ(image[0x2000], 0x4E);  // device byte order
    EXPECT_EQ(image[0x2001], 0x56);

    // No frames; the image is written once per process.
    options.frameCount = 0;
    options.ramImagePath = Temp("second.img");
    testing::internal::CaptureStderr();
    PrintM68kStackTrace(options);
    const std::string second = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 2) << second;
    EXPECT_FALSE(fs::exists(Temp("second.img")));
}

// Every line that prints a field a file chose prints it escaped: an escape sequence in the field
// reaches the terminal as text, never as a command to it.
TEST_F(CommandTest, FieldsOfFilesReachTheTerminalEscaped) {
    // The trace ROM with its function name "middle" made an escape sequence of as many bytes.
    std::vector<uint8_t> rom = ReadFixture(std::string(FIXTURE_DIR) + "/rom_trace.rom");
    const std::string name = "middle", hostile = "\x1b[2Jmi";
    const auto at = std::search(rom.begin(), rom.end(), name.begin(), name.end());
    ASSERT_NE(at, rom.end());
    std::copy(hostile.begin(), hostile.end(), at);
    StartTraceRom(rom);

    // A session image whose device id sets the terminal's title.
    const std::string deviceId = "\x1b]0;owned\x07";
    const std::optional<std::vector<uint8_t>> image = EncodeSessionImage({deviceId, {}, {}, {}});
    ASSERT_TRUE(image);
    const std::string session = WriteTemp("hostile.img", *image);

    const struct {
        std::string command;
        std::string line;  // on standard error
    } kLines[] = {
        {"switch-image " + session, "session device \\x1b]0;owned\\x07: unknown device\n"},
        {"trace 2", " [\\x1b[2Jmi]\n"},
    };
    for (const auto& row : kLines) {
        const Output output = Run(row.command);
        EXPECT_NE(output.err.find(row.line), std::string::npos) << row.command << "\n" << output.err;
        EXPECT_EQ((output.out + output.err).find('\x1b'), std::string::npos) << row.command;
    }
}

// ---------------------------------------------------------------------------------------------
// Searching memory, dumping it

TEST_F(CommandTest, LocateFindsRamAndRomContents) {
    StartTraceRom();
    const uint32_t ramSize = gRAM.size;
    const std::vector<uint8_t> pattern = {0x9C, 0x3B, 0x71, 0xE4, 0x05};
    EmMemHostWriteBlock(ramSize - pattern.size(), pattern.data(), pattern.size());  // at the very end
    EmMemHostWriteBlock(0x9000, pattern.data(), pattern.size());                     // back to back
    EmMemHostWriteBlock(0x9005, pattern.data(), pattern.size());
    const std::string patternFile = WriteTemp("pattern.bin", pattern);
    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "located file content in RAM at 0x00009000\nlocated file content in RAM at 0x00009005\n"
                  "located file content in RAM at 0x%08x\n",
                  ramSize - static_cast<uint32_t>(pattern.size()));
    EXPECT_EQ(Run("locate " + patternFile).out, expected);

    // Four equal bytes in a run of six: one match, at the start of the run.
    const std::vector<uint8_t> run(6, 0xA7);
    EmMemHostWriteBlock(0xA001, run.data(), run.size());
    EXPECT_EQ(Run("locate " + WriteTemp("four.bin", std::vector<uint8_t>(4, 0xA7))).out,
              "located file content in RAM at 0x0000a001\n");

    // The trace ROM's code up to the name "middle", at a known offset of the image (which the
    // ROM window repeats).
    const std::vector<uint8_t> rom = ReadFixture(std::string(FIXTURE_DIR) + "/rom_trace.rom");
    const std::string name = "middle";
    const size_t offset = std::search(rom.begin(), rom.end(), name.begin(), name.end()) - rom.begin() - 24;
    ASSERT_LT(offset, rom.size());
    const std::vector<uint8_t> blob(rom.begin() + offset, rom.begin() + offset + 30);
    const Output inRom = Run("locate " + WriteTemp("blob.bin", blob));
    char romLine[64];
    std::snprintf(romLine, sizeof romLine, "located file content in ROM at 0x%08x\n", 0x10C00000u + uint32_t(offset));
    EXPECT_TRUE(inRom.out.starts_with(romLine)) << inRom.out;
    EXPECT_EQ(inRom.out.find("in RAM"), std::string::npos) << inRom.out;

    const std::vector<uint8_t> nowhere = {0x51, 0x56, 0x4C, 0xFE, 0x02, 0x9D, 0x66, 0x13};
    EXPECT_EQ(Run("locate " + WriteTemp("nowhere.bin", nowhere)).out, "unable to locate file\n");
    EXPECT_EQ(Run("locate " + WriteTemp("empty.bin", {})).out, "unable to locate file\n");
    EXPECT_EQ(Run("locate " + Temp("missing.bin")).out, "failed to read " + Temp("missing.bin") + ": No such file or directory\n");

    // A read watchpoint on the searched bytes stays silent: the console reads as the host.
    gDebugger.fActive = true;
    gDebugger.fReadWatch.InsertRange(0x9000, 16);
    Run("locate " + patternFile);
    EXPECT_EQ(gDebugger.fBreakReason, kBreakNone);
}

// Before the guest enables the ROM's chip select the hardware names no base: the commands go by
// where the bank table maps the ROM, never by a window that wraps round to RAM.
TEST_F(CommandTest, LocateAndTraceUseTheMappedRomWhileItsSelectIsOff) {
    StartTraceRom();
    FakeProcessorBlock::fgRomSelectOff = true;
    RebuildBankTable();
    const std::vector<uint8_t> pattern = {0x9C, 0x3B, 0x71, 0xE4, 0x05};
    EmMemHostWriteBlock(0x9000, pattern.data(), pattern.size());
    EXPECT_EQ(Run("locate " + WriteTemp("pattern.bin", pattern)).out, "located file content in RAM at 0x00009000\n");

    const std::vector<uint8_t> rom = ReadFixture(std::string(FIXTURE_DIR) + "/rom_trace.rom");
    const std::string name = "middle";
    const size_t offset = std::search(rom.begin(), rom.end(), name.begin(), name.end()) - rom.begin() - 24;
    ASSERT_LT(offset, rom.size());
    const Output inRom = Run("locate " + WriteTemp("blob.bin", {rom.begin() + offset, rom.begin() + offset + 30}));
    char romLine[64];
    std::snprintf(romLine, sizeof romLine, "located file content in ROM at 0x%08x\n", 0x10C00000u + uint32_t(offset));
    EXPECT_TRUE(inRom.out.starts_with(romLine)) << inRom.out;
    EXPECT_EQ(inRom.out.find("in RAM"), std::string::npos) << inRom.out;

    EXPECT_THAT(Run("trace 2").err, testing::MatchesRegex("ERROR: pc 0x00002004 not in ROM\n"
                                                           "frame 1: 0x10c0[0-9a-f]{4} \\[middle\\]\n"));
    const uint32_t pc = regs.pc;
    regs.pc = 0xFFFFFFFF;
    EXPECT_EQ(Run("trace 1").err, "ERROR: pc 0xffffffff not in ROM\n");
    regs.pc = pc;
}

TEST_F(CommandTest, DumpMemoryWritesTheRamInDeviceOrder) {
    StartTraceRom();
    const std::vector<uint8_t> marker = {0x01, 0x02, 0x03, 0x04, 0x05};
    EmMemHostWriteBlock(0x7001, marker.data(), marker.size());
    gDebugger.fActive = true;
    gDebugger.fReadWatch.InsertRange(0x7000, 16);

    EXPECT_EQ(Run("dump-memory " + Temp("ram.bin")).out, "");
    EXPECT_EQ(gDebugger.fBreakReason, kBreakNone);
    const std::vector<uint8_t> dump = ReadFixture(Temp("ram.bin"));
    ASSERT_EQ(dump.size(), EmDevice(kPalmV).MinRAMSize());
    EXPECT_TRUE(std::equal(marker.begin(), marker.end(), dump.begin() + 0x7001));
    EXPECT_EQ(dump[0x2000], 0x4E);  // the RAM routine: link.w %a6, #-8
    EXPECT_EQ(dump[0x2001], 0x56);

    EXPECT_EQ(Run("dump-memory " + Temp("missing/ram.bin")).out, "failed to open " + Temp("missing/ram.bin") + ": No such file or directory\n");
}

// ---------------------------------------------------------------------------------------------
// Break modes and system traps

TEST_F(CommandTest, BreakModes) {
    StartTraceRom();
    EXPECT_EQ(Run("debug-info").out, "break mode: all\ndebugger disconnected\n");
    Run("debug-set-break-mode ram-only");
    EXPECT_EQ(gDebugger.fBreakMode, kBreakModeRamOnly);
    EXPECT_EQ(Run("debug-info").out, "break mode: ram-only\ndebugger disconnected\n");
    gDebugger.fAppStart = 0x8000;
    gDebugger.fAppSize = 0x1F0;
    Run("debug-set-break-mode app-only");
    EXPECT_EQ(Run("debug-info").out, "break mode: app-only: 0x00008000 - 0x000081f0\ndebugger disconnected\n");
    Run("debug-set-break-mode all");
    EXPECT_EQ(gDebugger.fBreakMode, kBreakModeAll);
    EXPECT_EQ(gDebugger.fAppStart, 0x8000u) << "the application range stays";
}

TEST_F(CommandTest, TrapWords) {
    const struct {
        const char* argument;
        int word;  // -1: invalid
    } kCases[] = {
        {"0xA045", 0xA045}, {"0xa045", 0xA045}, {"41029", 0xA045}, {"0", 0},       {"0xffff", 0xFFFF},
        {"65535", 0xFFFF},  {"+7", 7},          {"0x10000", -1},   {"65536", -1},  {"0XA045", -1},
        {"0x", -1},         {"0xg1", -1},       {"12 ", -1},       {"-1", -1},     {"A045", -1},
        {"4294967296", -1}, {"1e3", -1},
    };
    for (const auto& c : kCases) {
        Run("clear-all-syscall-traps");
        const Output output = Run(std::string("set-syscall-trap \"") + c.argument + "\"");
        if (c.word < 0) {
            EXPECT_EQ(output.out, "invalid trap word\n") << c.argument;
            EXPECT_TRUE(gDebugger.fSyscallTraps.empty()) << c.argument;
        } else {
            EXPECT_EQ(output.out, "") << c.argument;
            EXPECT_EQ(gDebugger.fSyscallTraps, std::unordered_set<uint16_t>{uint16_t(c.word)}) << c.argument;
        }
    }

    Run("clear-all-syscall-traps");
    Run("set-syscall-trap 0xA045");
    Run("set-syscall-trap 0xA045");
    EXPECT_EQ(Run("show-syscall-traps").out, "syscall traps:\n  0xa045\n");
    Run("set-syscall-trap 0");
    const std::string both = Run("show-syscall-traps").out;
    EXPECT_TRUE(both == "syscall traps:\n  0xa045\n  0x0000\n" || both == "syscall traps:\n  0x0000\n  0xa045\n")
        << both;
    EXPECT_EQ(Run("clear-syscall-trap 41029").out, "");
    EXPECT_EQ(Run("clear-syscall-trap 41029").out, "");
    EXPECT_EQ(Run("clear-syscall-trap 0x10000").out, "invalid trap word\n");
    EXPECT_EQ(Run("show-syscall-traps").out, "syscall traps:\n  0x0000\n");
    Run("clear-all-syscall-traps");
    EXPECT_EQ(Run("show-syscall-traps").out, "syscall traps:\n");
}

// 68k code in RAM, above everything the fake OS keeps there, calls DmFindDatabase through TRAP #15, as an application would.
TEST_F(CommandTest, TheFakeOsStopsOnASetTrap) {
    Boot();
    const uint8_t code[] = {
        0x48, 0x79, 0x00, 0x03, 0xA1, 0x00,  // pea     0x3A100 (the name)
        0x42, 0x67,                          // clr.w   -(%sp) (card 0)
        0x4E, 0x4F, 0xA0, 0x45,              // trap    #15 / DmFindDatabase
        0x60, 0xFE,                          // bra.s   itself
    };
    EmMemHostWriteBlock(0x3A000, code, sizeof code);
    EmMemHostWriteString(0x3A100, "Memo Pad");
    Run("set-syscall-trap 0xA045");
    gDebugger.fActive = true;
    Enter(0x3A000);
    testing::internal::CaptureStdout();
    for (int slice = 0; slice < 20 && !gDebugger.IsStopped(); ++slice) gSession.RunEmulation(1000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "trap on syscall 0xa045\n");
    EXPECT_EQ(gDebugger.fBreakReason, kBreakSyscallTrap);
    EXPECT_EQ(gDebugger.fLastStopPC, 0x3A00Au) << "the PC after the trap word";
}

// ---------------------------------------------------------------------------------------------
// The Palm OS commands on the fake OS

TEST_F(CommandTest, SetUserName) {
    Boot();
    ClearLog();
    EXPECT_EQ(Run("set-user-name John Smith").out, "");
    EXPECT_EQ(gSystemState.hotsyncUserName, "John Smith");
    const std::vector<FakeOsLogEntry> log = ReadLog();
    auto dlk = std::find_if(log.begin(), log.end(), [](const FakeOsLogEntry& e) { return e.tag == 0xA2DD; });
    ASSERT_NE(dlk, log.end());
    ASSERT_LT(dlk + 2, log.end());
    const std::vector<uint8_t>& request = (dlk + 2)->bytes;  // after the session record
    const std::string name = "John Smith";
    EXPECT_NE(std::search(request.begin(), request.end(), name.begin(), name.end() + 1), request.end());

    // 41 characters are refused whole: nothing stored, nothing sent.
    ClearLog();
    const Output refused = Run("set-user-name " + std::string(41, 'n'));
    EXPECT_EQ(refused.out, "user name of 41 characters refused: at most 40 fit\n");
    EXPECT_EQ(gSystemState.hotsyncUserName, "John Smith");
    EXPECT_TRUE(EntriesOf(0xA2DD).empty());

    // 40 fit; with the clock stopped the name is stored and nothing reaches the OS.
    FakeProcessorBlock::fgClockStopped = true;
    EXPECT_EQ(Run("set-user-name " + std::string(40, 'm')).out, "");
    FakeProcessorBlock::fgClockStopped = false;
    EXPECT_EQ(gSystemState.hotsyncUserName, std::string(40, 'm'));
    EXPECT_TRUE(EntriesOf(0xA2DD).empty());
}

// A CPU stopped in STOP runs no host call: the name is stored for the next boot, the launch fails.
TEST_F(CommandTest, NoHostCallsWhileTheCpuIsStopped) {
    Boot();
    const uint8_t stop[] = {0x4E, 0x72, 0x27, 0x00};  // stop #0x2700
    EmMemHostWriteBlock(0x3A000, stop, sizeof stop);
    Enter(0x3A000);
    gSession.RunEmulation(1000);
    ASSERT_TRUE(gSession.IsCpuStopped());
    ClearLog();

    const Output named = Run("set-user-name Ann");
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(named.err, "WARNING: attempt to set hotsync name with stopped CPU\n");
    EXPECT_EQ(gSystemState.hotsyncUserName, "Ann");
    EXPECT_EQ(Run("launch \"Memo Pad\"").out, "launch failed\n");
    EXPECT_TRUE(ReadLog().empty());
}

TEST_F(CommandTest, LaunchSwitchesToTheFoundApplication) {
    Boot();
    ClearLog();
    EXPECT_EQ(Run("launch \"Memo Pad\"").out, "app launched successfully\n");
    const std::vector<FakeOsLogEntry> find = EntriesOf(FAKEOS_TAG_DATA);
    ASSERT_FALSE(find.empty());
    EXPECT_EQ(std::string(find[0].bytes.begin(), find[0].bytes.end()), std::string("Memo Pad", 9));

    for (int slice = 0; slice < 50 && EntriesOf(0xA0A7).empty(); ++slice) gSession.RunEmulation(10000);
    const std::vector<FakeOsLogEntry> switches = EntriesOf(0xA0A7);
    ASSERT_EQ(switches.size(), 1u);
    // SysUIAppSwitch(cardNo 0, the LocalID DmFindDatabase answered, ...).
    EXPECT_EQ(switches[0].bytes, HexBytes("0000 D000A045 0000 00000000"));
    EXPECT_EQ(gPendingLaunch.localId, 0u);
}

TEST_F(CommandTest, LaunchFailsBeforeTheOsRuns) {
    UseFakeBoard(kPalmV);
    ASSERT_TRUE(Start(kPalmV, "rom_fakeos"));
    EXPECT_EQ(Run("launch Memo").out, "launch failed\n");
    EXPECT_EQ(gPendingLaunch.localId, 0u);
}

// With the fake OS's data manager: databases installed from files and archives, launched by
// name, and an application's code resource for debug-set-app.
class DataManagerCommandTest : public CommandTest {
protected:
    void BootDataManager() {
        ASSERT_TRUE(Start(kPalmV, "rom_fakeos"));
        EmMemHostWriteWord(FAKEOS_DM_CFG_ON, 1);
        RunUntilBooted();
        ClearLog();
    }
    static std::string Fixture(const char* name) { return std::string(FIXTURE_DIR) + "/" + name; }
};

TEST_F(DataManagerCommandTest, InstallFilesAndArchives) {
    BootDataManager();
    const std::string app = Fixture("DebugApp.prc"), archive = Fixture("notes.ZIP");
    EXPECT_EQ(Run("install " + app + " " + archive).out,
              "installing '" + app + "'...\ninstallation successful\n"
              "installing '" + archive + "'...\n"
              "installing databases/Notes.pdb... installation successful\n");
    EXPECT_NE(RomDmFindDatabase(0, "DebugApp"), 0u);
    EXPECT_NE(RomDmFindDatabase(0, "Notes"), 0u);

    // Only ".zip" and ".ZIP" mark an archive, even a name of those four characters alone; a
    // missing file is reported and the next one still installs.
    const std::vector<uint8_t> zip = ReadFixture(archive);
    const std::string bare = WriteTemp(".zip", zip), mixed = WriteTemp("x.Zip", zip);
    const Output output = Run("install " + Temp("missing.prc") + " " + bare + " " + mixed);
    // x.Zip goes to the installer whole, which refuses a zip archive as a database.
    EXPECT_TRUE(output.out.starts_with("installing '" + Temp("missing.prc") + "'...\nfailed to read " +
                                       Temp("missing.prc") + ": No such file or directory\n"
                                       "installing '" + bare + "'...\n"
                                       "installing databases/Notes.pdb... installation successful\n"
                                       "installing '" + mixed + "'...\ninstallation failed"))
        << output.out;
    EXPECT_EQ(std::count(output.out.begin(), output.out.end(), '\n'), 6);

}

// Every archive and every archive entry that is not installed gets a line saying why; the
// next entry and the next file still install.
TEST_F(DataManagerCommandTest, InstallSaysWhyAnArchiveOrEntryIsNotInstalled) {
    BootDataManager();
    const std::vector<uint8_t> notes = ReadFixture(Fixture("notes.ZIP"));
    ZipfileWalker walker(notes.data(), notes.size());
    walker.Next();
    ASSERT_TRUE(walker.HasCurrent());
    const std::vector<uint8_t> image = walker.CurrentData();
    auto archiveOf = [&image](const std::vector<std::string>& names) {
        ZipArchiveWriter zip;
        for (const std::string& name : names) {
            zip.OpenEntry(name);
            if (!name.ends_with("/")) {
                EXPECT_TRUE(zip.Write(image.data(), image.size()));
            }
            EXPECT_TRUE(zip.CloseEntry(true));
        }
        std::vector<uint8_t> archive;
        EXPECT_TRUE(zip.Finish(archive));
        return archive;
    };
    // The first entry declares one byte more than it holds (central directory record, offset 24).
    std::vector<uint8_t> forged = archiveOf({"bad.pdb", "good.pdb"});
    const uint8_t signature[] = {'P', 'K', 1, 2};
    const auto record = std::search(forged.begin(), forged.end(), std::begin(signature), std::end(signature));
    ASSERT_NE(record, forged.end());
    const uint32_t declared = uint32_t(image.size()) + 1;
    for (int i = 0; i < 4; ++i) record[24 + i] = uint8_t(declared >> (8 * i));

    const struct {
        const char* file;
        std::vector<uint8_t> bytes;
        std::string lines;
    } kArchives[] = {
        {"cut.zip", std::vector<uint8_t>(notes.begin(), notes.begin() + ptrdiff_t(notes.size() / 2)),
         "installation failed: not a zip archive\n"},
        {"text.zip", {'h', 'e', 'l', 'l', 'o'}, "installation failed: not a zip archive\n"},
        {"empty.zip", {}, "installation failed: no files in the archive\n"},
        {"folders.zip", archiveOf({"a/", "a/b/"}), "installation failed: no files in the archive\n"},
        {"forged.zip", forged,
         "installing bad.pdb... installation failed: its data does not match the size the archive gives (" +
             std::to_string(declared) + " bytes)\n"
             "installing good.pdb... installation successful\n"},
    };
    std::string command = "install", expected;
    for (const auto& archive : kArchives) {
        const std::string path = WriteTemp(archive.file, archive.bytes);
        command += " " + path;
        expected += "installing '" + path + "'...\n" + archive.lines;
    }
    const std::string app = Fixture("DebugApp.prc");
    command += " " + app;
    expected += "installing '" + app + "'...\ninstallation successful\n";
    EXPECT_EQ(Run(command).out, expected);
}

// Archive entry names and database names reach the terminal escaped, and so does the file of
// the backup as the line named it.
TEST_F(DataManagerCommandTest, NamesFromFilesAndTheGuestAreEscaped) {
    BootDataManager();
    std::vector<uint8_t> notes = ReadFixture(Fixture("notes.ZIP"));
    ZipfileWalker walker(notes.data(), notes.size());
    walker.Next();
    ASSERT_TRUE(walker.HasCurrent());
    std::vector<uint8_t> image = walker.CurrentData();
    std::fill(image.begin(), image.begin() + 32, 0);
    std::memcpy(image.data(), "N\x1b[2Jtes", 9);
    ZipArchiveWriter zip;
    zip.OpenEntry("a\x1b]0;title\x07.pdb");
    ASSERT_TRUE(zip.Write(image.data(), image.size()));
    ASSERT_TRUE(zip.CloseEntry(true));
    std::vector<uint8_t> archive;
    ASSERT_TRUE(zip.Finish(archive));
    const std::string path = WriteTemp("odd.zip", archive);
    EXPECT_EQ(Run("install " + path).out, "installing '" + path + "'...\n"
                                          "installing a\\x1b]0;title\\x07.pdb... installation successful\n");
    EXPECT_EQ(Run("save-backup " + Temp("\x1b[2Jb.zip")).out,
              "backing up N\\x1b[2Jtes.pdb ... success\nsaving backup to " + Temp("\\x1b[2Jb.zip") + "\n");
}

// The backup commands hand their file and the ROM choice to the backup.
TEST_F(DataManagerCommandTest, SaveBackup) {
    BootDataManager();
    Run("install " + Fixture("DebugApp.prc"));
    const std::string ram = Temp("ram.zip"), all = Temp("all.zip");
    EXPECT_EQ(Run("save-backup " + ram).out, "backing up DebugApp.prc ... success\nsaving backup to " + ram + "\n");
    const Output withRom = Run("save-backup-with-rom " + all);
    EXPECT_NE(withRom.out.find("backing up System.prc ... success\n"), std::string::npos) << withRom.out;
    for (const auto& [path, count] : {std::pair{ram, 1}, std::pair{all, 2}}) {
        const std::vector<uint8_t> archive = ReadFixture(path);
        ZipfileWalker walker(archive.data(), archive.size());
        int entries = 0;
        for (walker.Next(); !walker.IsDone(); walker.Next()) entries += walker.HasCurrent();
        EXPECT_EQ(entries, count) << path;
    }
}

TEST_F(DataManagerCommandTest, LaunchByName) {
    BootDataManager();
    Run("install " + Fixture("DebugApp.prc"));
    EXPECT_EQ(Run("launch Nothing").out, "launch failed\n");
    EXPECT_EQ(gPendingLaunch.localId, 0u);

    ClearLog();
    EXPECT_EQ(Run("launch DebugApp").out, "app launched successfully\n");
    const uint32_t localId = RomDmFindDatabase(0, "DebugApp");
    for (int slice = 0; slice < 50 && EntriesOf(0xA0A7).empty(); ++slice) gSession.RunEmulation(10000);
    const std::vector<FakeOsLogEntry> switches = EntriesOf(0xA0A7);
    ASSERT_EQ(switches.size(), 1u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "0000 %08X 0000 00000000", localId);
    EXPECT_EQ(switches[0].bytes, HexBytes(expected));
}

TEST_F(DataManagerCommandTest, DebugSetAppSearchesTheCodeResource) {
    BootDataManager();
    Run("install " + Fixture("DebugApp.prc") + " " + Fixture("Notes.pdb"));
    const std::vector<uint8_t> text = ReadFixture(DEBUG_APP_TEXT);
    const std::string elf = DEBUG_APP_ELF;

    const Output found = Run("debug-set-app " + elf + " DebugApp");
    const uint32_t start = gDebugger.fAppStart;
    EXPECT_EQ(found.out, "found .text relocated by " + std::to_string(start) + " bytes\nset break mode to app-only\n");
    EXPECT_GE(start, FAKEOS_DM_HEAP);
    EXPECT_LT(start, FAKEOS_DM_HEAP_END);
    std::vector<uint8_t> there(text.size());
    EmMemHostReadBlock(there.data(), start, there.size());
    EXPECT_EQ(there, text);
    EXPECT_EQ(fStub->GetRelocation(), start);

    // The same bytes elsewhere in RAM, ahead of the resource, are not what a name asks for.
    gDebugger.fBreakMode = kBreakModeAll;
    EmMemHostWriteBlock(0x3A000, text.data(), text.size());
    Run("debug-set-app " + elf + " DebugApp");
    EXPECT_EQ(gDebugger.fAppStart, start);

    const struct {
        const char* name;
        const char* line;
    } kRefusals[] = {
        {"Nothing", "unable to find DB Nothing\n"},
        {"Notes", "not a resource DB\n"},
        {"System", "unable to locate code resource\n"},
    };
    for (const auto& refusal : kRefusals) {
        gDebugger.fBreakMode = kBreakModeAll;
        EXPECT_EQ(Run("debug-set-app " + elf + " " + refusal.name).out, refusal.line) << refusal.name;
        EXPECT_EQ(gDebugger.fBreakMode, kBreakModeAll);
    }
}

// ---------------------------------------------------------------------------------------------
// Application debugging from an ELF file

TEST_F(CommandTest, DebugSetAppFindsTheTextInRam) {
    StartTraceRom();
    const std::vector<uint8_t> text = ReadFixture(DEBUG_APP_TEXT);
    ASSERT_GT(text.size(), 16u);

    // Not in memory yet: nothing changes.
    fStub->SetRelocation(-5);
    EXPECT_EQ(Run(std::string("debug-set-app ") + DEBUG_APP_ELF).out, "unable to locate application in memory\n");
    EXPECT_EQ(gDebugger.fBreakMode, kBreakModeAll);
    EXPECT_EQ(fStub->GetRelocation(), -5);

    // Linked at 0, found at 0x8000.
    EmMemHostWriteBlock(0x8000, text.data(), text.size());
    gDebugger.fActive = true;
    gDebugger.fReadWatch.InsertRange(0x8000, 4);
    EXPECT_EQ(Run(std::string("debug-set-app ") + DEBUG_APP_ELF).out,
              "found .text relocated by 32768 bytes\nset break mode to app-only\n");
    EXPECT_EQ(gDebugger.fBreakReason, kBreakNone) << "the search reads as the host";
    EXPECT_EQ(fStub->GetRelocation(), 32768);
    EXPECT_EQ(gDebugger.fBreakMode, kBreakModeAppOnly);
    EXPECT_EQ(gDebugger.fAppStart, 0x8000u);
    EXPECT_EQ(gDebugger.fAppSize, text.size());

    // A little-endian ELF file: its version word reads wrong the way it is read.
    gDebugger.fBreakMode = kBreakModeAll;
    EXPECT_EQ(Run(std::string("debug-set-app ") + DEBUG_APP_ARM_ELF).out, "failed to parse ELF: invalid ELF version\n");
    EXPECT_EQ(Run("debug-set-app " + Temp("missing.elf")).out, "failed to read " + Temp("missing.elf") + ": No such file or directory\n");
    EXPECT_EQ(gDebugger.fBreakMode, kBreakModeAll);
    EXPECT_EQ(fStub->GetRelocation(), 32768);

    // switch-image puts the relocation back to 0.
    Run(std::string("switch-image ") + FIXTURE_DIR + "/rom_trace.rom");
    EXPECT_EQ(fStub->GetRelocation(), 0);
}

// A database name is looked up through Palm OS: without a running one the command says so at
// once and changes nothing.
TEST_F(CommandTest, DebugSetAppWithADatabaseNeedsPalmOs) {
    StartTraceRom();
    ASSERT_FALSE(gSystemState.uiInitialized);
    fStub->SetRelocation(-5);
    const uint64_t cycles = gSession.GetSystemCycles();
    EXPECT_EQ(Run(std::string("debug-set-app ") + DEBUG_APP_ELF + " DebugApp").out,
              "unable to search for a DB: Palm OS is not running\n");
    EXPECT_EQ(gSession.GetSystemCycles(), cycles);
    EXPECT_EQ(gDebugger.fBreakMode, kBreakModeAll);
    EXPECT_EQ(fStub->GetRelocation(), -5);
}

// --debug-app at start-up, on a session image that holds the application in RAM.
TEST_F(CommandTest, DebugAppAtStartup) {
    StartTraceRom();
    const std::vector<uint8_t> text = ReadFixture(DEBUG_APP_TEXT);
    EmMemHostWriteBlock(0x12344, text.data(), text.size());
    ASSERT_EQ(Run("save-image " + Temp("app.img")).err, "");

    FrontendOptions options;
    options.imagePath = Temp("app.img");
    options.listenPort = 65536;  // port 0: the system chooses
    options.debugApp = DEBUG_APP_ELF;
    std::unique_ptr<GdbStub> stub;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(StartSession(options, stub));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.ends_with("found .text relocated by 74564 bytes\nset break mode to app-only\n")) << out;
    EXPECT_EQ(stub->GetRelocation(), 0x12344);
    EXPECT_EQ(gDebugger.fAppStart, 0x12344u);
}

// ---------------------------------------------------------------------------------------------
// Cards and switching images on the real boards

class BoardCommandTest : public CommandTest {
protected:
    static constexpr int32_t kPalmM125 = 15, kPalmM500 = 17;
    static std::string DemoRom(const char* board) { return std::string(DEMO_ROM_DIR) + "/demo-" + board + ".rom"; }

    void StartDemo() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const bool launched = LaunchImage(DemoRom("m500"), std::nullopt);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(launched);
        ASSERT_EQ(gSession.GetDevice()->GetID(), kPalmM500);
    }
    void RunSeconds(double seconds) {
        const uint64_t end = gSession.GetSystemCycles() + uint64_t(seconds * gSession.GetClockFrequency());
        while (gSession.GetSystemCycles() < end) gSession.RunEmulation(100000);
    }
    // A copy of the FAT card with a spare block 1, which the demo writes.
    std::string WriteCard() { return WriteTemp("card.img", ReadFixture(SD_CARD_SPARE)); }
};

TEST_F(BoardCommandTest, MountSaveAndUnmountACard) {
    StartDemo();
    EXPECT_EQ(Run("unmount").out, "no mounted card\n");
    EXPECT_EQ(Run("save-card " + Temp("saved.img")).out, "no mounted card\n");

    const std::string card = WriteCard();
    const std::vector<uint8_t> original = ReadFixture(card);
    EXPECT_EQ(Run("mount " + card).out, card + " mounted successfully\n");
    ASSERT_EQ(gExternalStorage.MountedCardSlot(), 0);
    EXPECT_EQ(gExternalStorage.MountedKey(0), Md5Hex(original.data(), uint32_t(original.size())));

    // Another card for the occupied slot, or the same one again, is refused before it is read.
    const std::string other = WriteTemp("other.img", std::vector<uint8_t>(original.size(), 0x5A));
    for (const std::string& again : {card, other}) {
        const Output refused = Run("mount " + again);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err, "failed to mount card " + again + ": slot 0 holds a card (\"unmount\" ejects it)\n");
    }
    EXPECT_EQ(gExternalStorage.MountedKey(0), Md5Hex(original.data(), uint32_t(original.size())));

    RunSeconds(0.25);  // the demo writes block 1 of the card
    EXPECT_TRUE(gExternalStorage.MountedImage(0)->HasUnsavedWrites());
    ASSERT_TRUE(Run("save-image " + Temp("s.img")).err.empty());  // re-keys the card by its contents
    EXPECT_EQ(Run("save-card " + Temp("saved.img")).out, "successfully saved " + Temp("saved.img") + "\n");
    const std::vector<uint8_t> saved = ReadFixture(Temp("saved.img"));
    EXPECT_NE(saved, original);
    EXPECT_EQ(Md5Hex(saved.data(), uint32_t(saved.size())), gExternalStorage.MountedKey(0));

    EXPECT_EQ(Run("unmount").out, "card ejected successfully\n");
    EXPECT_FALSE(gExternalStorage.MountedCardSlot());
    EXPECT_EQ(gExternalStorage.RegisteredCount(), 0u);
    EXPECT_EQ(Run("unmount").out, "no mounted card\n");
}

// A card the device wrote to and the user never saved is not dropped in silence by "unmount" or
// "switch-image": a line says so and names save-card, before unmount's own line and once the
// switch has given the card up. A saved card gives no such line.
TEST_F(BoardCommandTest, UnmountAndSwitchImageTellOfCardChangesTheyDrop) {
    const std::string dropped = "the card in slot 0 held changes the device made that were never saved; they are "
                                "dropped (\"save-card <image>\" saves them before ";
    const struct {
        std::string command;
        bool saveFirst;
        std::string ends;  // what the answer ends with
    } kCases[] = {
        {"unmount", false, dropped + "unmounting)\ncard ejected successfully\n"},
        {"unmount", true, "card ejected successfully\n"},
        {"switch-image " + DemoRom("m500"), false, "using device: PalmM500\n" + dropped + "switching)\n"},
        {"switch-image " + DemoRom("m500"), true, "using device: PalmM500\n"},
    };
    for (const auto& c : kCases) {
        StartDemo();
        Run("mount " + WriteCard());
        ASSERT_EQ(gExternalStorage.MountedCardSlot(), 0);
        RunSeconds(0.25);  // the demo writes block 1 of the card
        ASSERT_TRUE(gExternalStorage.MountedImage(0)->HasUnsavedWrites());
        if (c.saveFirst) {
            ASSERT_EQ(Run("save-card " + Temp("saved.img")).err, "");
        }
        const Output output = Run(c.command);
        if (c.command == "unmount") {
            EXPECT_EQ(output.out, c.ends) << (c.saveFirst ? "after save-card" : "");
        } else {
            EXPECT_TRUE(output.out.ends_with(c.ends)) << (c.saveFirst ? "after save-card" : "") << ":\n" << output.out;
            EXPECT_EQ(output.out.find(dropped), output.out.rfind(dropped)) << "one line";
        }
        EXPECT_FALSE(gExternalStorage.MountedCardSlot());
    }
}

// A session saved alone while its card holds changes the device made says that no file holds the
// card the session expects, and names the two-file save; once the card is saved, with the session
// or by itself, there is nothing to tell.
TEST_F(BoardCommandTest, ASessionSavedWithoutItsChangedCardSaysSo) {
    const std::string inNoFile = "the card in slot 0 holds changes the device made that were never saved; the "
                                 "session just saved expects the card as it is now, which no file holds "
                                 "(\"save-image <image_file> <card_image_file>\" saves both together)\n";
    auto saving = [&](const char* name) { return "saving session image to '" + Temp(name) + "'\n"; };
    const struct {
        std::string line, out;
        bool deviceWritesFirst;
    } kSteps[] = {
        {"save-image " + Temp("a.img"), saving("a.img"), false},
        {"save-image " + Temp("b.img"), saving("b.img") + inNoFile, true},
        {"save-image " + Temp("b.img"), saving("b.img") + inNoFile, false},
        {"save-image " + Temp("c.img") + " " + Temp("c-card.img"), saving("c.img"), false},
        {"save-image " + Temp("d.img"), saving("d.img"), false},
        {"save-image " + Temp("e.img"), saving("e.img") + inNoFile, true},
        {"save-card " + Temp("e-card.img"), "successfully saved " + Temp("e-card.img") + "\n", false},
        {"save-image " + Temp("e.img"), saving("e.img"), false},
    };
    StartDemo();
    Run("mount " + WriteCard());
    ASSERT_EQ(gExternalStorage.MountedCardSlot(), 0);
    const std::vector<uint8_t> block(CardImage::kBlockSize, 0xA5);
    for (const auto& step : kSteps) {
        // As the card model writes a block the guest sent.
        if (step.deviceWritesFirst) {
            ASSERT_TRUE(gExternalStorage.MountedImage(0)->Write(block.data(), 1));
        }
        const Output output = Run(step.line);
        EXPECT_EQ(output.out, step.out) << step.line;
        EXPECT_EQ(output.err, "") << step.line;
    }
}

TEST_F(BoardCommandTest, SwitchImage) {
    StartDemo();
    const std::string card = WriteCard();
    Run("mount " + card);
    ASSERT_EQ(gExternalStorage.MountedCardSlot(), 0);
    fStub->SetRelocation(1234);

    // A bad path, a file that is no ROM, a ROM that no device with a board takes: the session
    // and its card stay.
    const std::string text = WriteTemp("notes.txt", std::vector<uint8_t>(300, 'x'));
    const struct {
        std::string path;
        std::string err;
    } kRefusals[] = {
        {Temp("missing.rom"), "unable to open " + Temp("missing.rom") + ": No such file or directory\n"},
        {text, "unable to read ROM --- not a valid ROM image?\nnot a supported ROM: it has no Palm OS card header\n"},
        {std::string(FIXTURE_DIR) + "/rom_launch_alien.rom", "unsupported ROM\n"},
    };
    for (const auto& refusal : kRefusals) {
        const Output output = Run("switch-image " + refusal.path);
        EXPECT_EQ(output.err, refusal.err) << refusal.path;
        EXPECT_EQ(gSession.GetDevice()->GetID(), kPalmM500);
        EXPECT_EQ(gExternalStorage.MountedCardSlot(), 0);
        EXPECT_EQ(fStub->GetRelocation(), 1234);
    }
    EXPECT_TRUE(gSession.IsRunnable());

    const Output switched = Run("switch-image " + DemoRom("m125"));
    EXPECT_NE(switched.out.find("using device: PalmM125\n"), std::string::npos) << switched.out;
    EXPECT_EQ(gSession.GetDevice()->GetID(), kPalmM125);
    EXPECT_FALSE(gExternalStorage.MountedCardSlot());
    EXPECT_EQ(gExternalStorage.RegisteredCount(), 0u);
    EXPECT_EQ(fStub->GetRelocation(), 0);
    RunSeconds(0.1);
    EXPECT_EQ(EmMemHostReadLong(0x400), 0x51444D4Fu) << "the demo runs on the new device";

    // Back to the m500 through a session image saved there.
    ASSERT_TRUE(Run("save-image " + Temp("m125.img")).err.empty());
    Run("switch-image " + DemoRom("m500"));
    EmMemHostWriteLong(0x3000, 0x5A5A1234);
    ASSERT_TRUE(Run("save-image " + Temp("m500.img")).err.empty());
    Run("switch-image " + Temp("m125.img"));
    ASSERT_EQ(gSession.GetDevice()->GetID(), kPalmM125);
    // A damaged session image is refused before anything is given up.
    std::vector<uint8_t> damaged = ReadFixture(Temp("m500.img"));
    damaged.resize(damaged.size() / 2);
    const Output refused = Run("switch-image " + WriteTemp("damaged.img", damaged));
    EXPECT_NE(refused.err.find("damaged.img is a damaged session image: "), std::string::npos) << refused.err;
    EXPECT_EQ(gSession.GetDevice()->GetID(), kPalmM125);

    const Output restored = Run("switch-image " + Temp("m500.img"));
    EXPECT_EQ(restored.out, "restoring session image\n") << restored.err;
    EXPECT_EQ(gSession.GetDevice()->GetID(), kPalmM500);
    EXPECT_EQ(EmMemHostReadLong(0x3000), 0x5A5A1234u);
}

// The ROM a session was started from, a session image it switched to and the card it mounted are
// known by the file after the user moved them: a save of anything else to the new name is refused
// with the line for that file; the card saved over its own moved file is its file from then on.
TEST_F(BoardCommandTest, FilesTheSessionRunsFromAreKnownAfterTheUserMovesThem) {
    const std::string rom = WriteTemp("start.rom", ReadFixture(DemoRom("m500")));
    testing::internal::CaptureStdout();
    const bool launched = LaunchImage(rom, std::nullopt);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(launched);
    const std::string card = WriteCard();
    ASSERT_EQ(Run("mount " + card).out, card + " mounted successfully\n");
    fs::create_directory(fDirectory / "tidy");
    const std::string movedRom = Temp("tidy/m500.rom"), movedCard = Temp("tidy/sd.img");
    fs::rename(rom, movedRom);
    fs::rename(card, movedCard);

    const std::string choose = "; choose another name\n";
    const std::string isRom = " is the ROM this session runs from" + choose;
    const std::string isCard = " is the image of the card mounted in slot 0" + choose;
    const std::string isSession = " is the session image this session runs from" + choose;
    const std::string session = Temp("s.img"), movedSession = Temp("tidy/s.img");
    struct Step {
        std::string line, out;
    };
    const Step kMovedRomAndCard[] = {
        {"save-image " + movedRom, movedRom + isRom},
        {"save-card " + movedRom, movedRom + isRom},
        {"save-backup " + movedRom, movedRom + isRom},
        {"save-image " + Temp("x.img") + " " + movedRom, movedRom + isRom},
        {"save-image " + movedCard, movedCard + isCard},
        {"dump-memory " + movedCard, movedCard + isCard},
        {"save-card " + movedCard, "successfully saved " + movedCard + "\n"},
        {"save-image " + movedCard, movedCard + isCard},
        {"unmount", "card ejected successfully\n"},
        {"save-image " + session, "saving session image to '" + session + "'\n"},
        {"switch-image " + session, "restoring session image\n"},
    };
    for (const Step& step : kMovedRomAndCard) EXPECT_EQ(Run(step.line).out, step.out) << step.line;
    fs::rename(session, movedSession);
    const Step kMovedSession[] = {
        {"dump-memory " + movedSession, movedSession + isSession},
        {"save-image " + movedSession, "saving session image to '" + movedSession + "'\n"},
        {"save-backup-with-rom " + movedSession, movedSession + isSession},
    };
    for (const Step& step : kMovedSession) EXPECT_EQ(Run(step.line).out, step.out) << step.line;
    EXPECT_EQ(ReadFixture(movedRom), ReadFixture(DemoRom("m500")));
    EXPECT_EQ(ReadFixture(movedCard).size(), ReadFixture(SD_CARD_SPARE).size());
    StartDemo();  // no later test runs from this folder's files
}

uint32_t ReadLE32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void WriteLE32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> 8 * i);
}

// A session image that reads but whose savestate the restore refuses is found out only after
// the running session was given up: the switch returns to that session, card and all.
TEST_F(BoardCommandTest, SwitchImageRefusedDuringTheRestoreKeepsTheRunningSession) {
    StartDemo();
    ASSERT_TRUE(Run("save-image " + Temp("good.img")).err.empty());
    const std::vector<uint8_t> good = ReadFixture(Temp("good.img"));
    SessionImage image;
    ASSERT_TRUE(ReadSessionImage(good, image));
    const std::vector<uint8_t> savestate(image.savestate.begin(), image.savestate.end());

    // The savestate's version word of one chunk made newer than any this build writes: the
    // session's own chunk, restored first, and the cards' chunk, restored last.
    auto withNewerChunk = [&](uint32_t type) {
        std::vector<uint8_t> state = savestate;
        const uint32_t count = ReadLE32(state.data());
        uint64_t body = 1 + 2 * uint64_t{count};
        for (uint32_t i = 0; i < count; ++i) {
            if (ReadLE32(state.data() + 4 + 8 * i) == type) {
                WriteLE32(state.data() + 4 * body, 0xFFFF);
                std::optional<std::vector<uint8_t>> bytes = EncodeSessionImage(
                    {image.deviceId, image.rom, image.memory, {state.data(), state.size()}});
                return bytes.value_or(std::vector<uint8_t>{});
            }
            body += ReadLE32(state.data() + 8 + 8 * i);
        }
        ADD_FAILURE() << "no chunk " << type;
        return std::vector<uint8_t>{};
    };
    const struct {
        uint32_t chunk;
        std::string line;
    } kRefusals[] = {
        {0x30, "unable to restore session: savestate version mismatch"},
        {ExternalStorage::kChunkType, "unable to restore ExternalStorage: unsupported savestate version"},
    };

    const std::string card = WriteCard();
    Run("mount " + card);
    ASSERT_EQ(gExternalStorage.MountedCardSlot(), 0);
    fStub->SetRelocation(1234);
    RunSeconds(0.25);  // the demo writes block 1 of the card
    ASSERT_TRUE(gExternalStorage.MountedImage(0)->HasUnsavedWrites());
    const std::string key = gExternalStorage.MountedKey(0);
    const std::optional<std::vector<uint8_t>> before = EncodeRunningSession();
    ASSERT_TRUE(before);

    for (const auto& refusal : kRefusals) {
        const std::string path = WriteTemp("newer.img", withNewerChunk(refusal.chunk));
        const Output output = Run("switch-image " + path);
        EXPECT_EQ(output.out, "restoring session image\n");
        EXPECT_NE(output.err.find(refusal.line), std::string::npos) << output.err;
        EXPECT_THAT(output.err, testing::EndsWith("failed to restore image\nunable to switch to " + path +
                                                  ": the running session continues\n"));
        EXPECT_TRUE(EncodeRunningSession() == before) << "the save differs after chunk " << std::hex << refusal.chunk;
        EXPECT_EQ(gExternalStorage.MountedKey(0), key);
        EXPECT_TRUE(gExternalStorage.MountedImage(0)->HasUnsavedWrites());
        EXPECT_EQ(fStub->GetRelocation(), 1234);
    }
    RunSeconds(0.1);
    EXPECT_EQ(EmMemHostReadLong(0x400), 0x51444D4Fu) << "the demo runs on";

    // The same image with its chunks intact still switches, and only now are the card's changes
    // dropped.
    const Output switched = Run("switch-image " + Temp("good.img"));
    EXPECT_EQ(switched.out, "restoring session image\nthe card in slot 0 held changes the device made that were never "
                            "saved; they are dropped (\"save-card <image>\" saves them before switching)\n")
        << switched.err;
    EXPECT_FALSE(gExternalStorage.MountedCardSlot());
    EXPECT_EQ(fStub->GetRelocation(), 0);
}

// While a client is attached the command refuses and changes nothing.
TEST_F(BoardCommandTest, SwitchImageIsRefusedWhileADebuggerIsConnected) {
    StartDemo();
    fStub = std::make_unique<GdbStub>(0, gDebugger);
    fContext.gdbStub = fStub.get();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(fStub->Listen());
    testing::internal::GetCapturedStdout();

    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(fStub->BoundPort());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 20 && !fStub->IsConnected(); ++i) fStub->Poll(50);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(fStub->IsConnected());

    EXPECT_EQ(Run("switch-image " + DemoRom("m125")).out,
              "this command is not available while a debugger is connected\n");
    EXPECT_EQ(gSession.GetDevice()->GetID(), kPalmM500);
    EXPECT_EQ(Run("debug-info").out, "break mode: all\ndebugger connected\n");
    close(client);
}

}  // namespace
