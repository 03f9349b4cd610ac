// quarvel-vexo's Palm OS commands as the console runs them, on the fake PACE with the small
// Palm OS the host plays behind it (tests/pace/HostOs.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/common/OrdinaryUser.h"
#include "tests/common/TestFiles.h"
#include "tests/frontend-vexo/CommandLine.h"
#include "tests/pace/HostOs.h"

using namespace fakepace;

namespace {

namespace fs = std::filesystem;

// The auto-off routine behind the ARM system-call tables: it keeps the R0 it was given.
constexpr uint32_t kGlobals = kPvRamBase + 0x3000;  // R9
constexpr uint32_t kTable = kPvRamBase + 0x4000;
constexpr uint32_t kAutoOffRoutine = kPvRamBase + 0x5000;
constexpr uint32_t kAutoOffValue = kPvRamBase + 0x5100;

class PaceCommandsTest : public HostOsTest {
protected:
    void SetUp() override {
        HostOsTest::SetUp();
        context = {rig->soc.get(), nullptr, nullptr, 0};
        dir = MakeTestDirectory("vexo-pace-commands");
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // One console line; "@x" stands for the file x in the test's folder.
    CommandOutput Run(const std::string& line) { return RunCommandLine(line, context, dir); }
    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    CommandContext context{};
    fs::path dir;
};

}  // namespace

// Every Palm OS command with PACE hooked, in the order a user might type them.
TEST_F(PaceCommandsTest, ScriptOfThePalmOsCommands) {
    os->dbs = {FakeDb("MemoDB", 0x80001000, FourCc("memo"), FourCc("DATA"), 0),
               FakeDb("Launcher", 0x00002000, FourCc("lnch"), FourCc("appl"), 1),
               FakeDb("Busy", 0x80003000, FourCc("busy"), FourCc("DATA"), 0)};
    os->dbs[0].image = DbImage("MemoDB", FourCc("DATA"), FourCc("memo"), 0, std::vector<uint8_t>(500, 0x5A));
    os->dbs[1].image = DbImage("Launcher", FourCc("appl"), FourCc("lnch"), 1);
    os->dbs[2].open = true;
    WriteFile("tetris.prc", DbImage("Tetris", FourCc("appl"), FourCc("TETR"), 1, std::vector<uint8_t>(9000, 1)));
    WriteFile("busy.pdb", DbImage("Busy", FourCc("DATA"), FourCc("busy"), 0));
    const std::string name31(31, 'a'), name32(32, 'a');
    struct Case {
        std::string line, out, err;
    } cases[] = {
        {"os-version", "v. 5.4.9\n", ""},
        {"db-list",
         "ID 0x80001000 cardNo 0 index 0 ram DATA memo MemoDB\n"
         "ID 0x00002000 cardNo 0 index 1 ROM appl lnch Launcher\n"
         "ID 0x80003000 cardNo 0 index 2 ram DATA busy Busy\n",
         ""},
        {"install", "usage: install <database>\n", ""},
        {"install @missing.prc", "unable to read " + Path("missing.prc") + ": No such file or directory\n", ""},
        {"install @tetris.prc", "installation successful\n", ""},
        {"install @busy.pdb", "db cannot is open and cannot be deleted\n", ""},
        {"launch Tetris", "", ""},
        {"launch Nothing", "", "failed to launch app: Nothing not found\n"},
        {"launch " + name31, "", "failed to launch app: " + name31 + " not found\n"},
        {"launch " + name32, "", "failed to launch app: name length exceeds limit\n"},
        {"db-export", "usage: db-export <file>\n", ""},
        {"db-export @ram.zip", "OK MemoDB\nOK Busy\nOK Tetris\nexport written to " + Path("ram.zip") + "\n", ""},
        {"db-export-rom @rom.zip",
         "OK MemoDB\nOK Launcher\nOK Busy\nOK Tetris\nexport written to " + Path("rom.zip") + "\n", ""},
        {"db-export-all @all.zip",
         "OK MemoDB\nOK Launcher\nOK Busy\nOK Tetris\nexport written to " + Path("all.zip") + "\n", ""},
        {"set-auto-off 12x", "", ""},
    };
    const uint32_t table = kTable, routine = kAutoOffRoutine;
    rig->Write(kGlobals - 8, &table, 4);
    rig->Write(kTable + 0x8C8, &routine, 4);
    const uint32_t keepR0[] = {
        0xE3A01202,  // MOV R1, #0x20000000
        0xE2811C51,  // ADD R1, R1, #0x5100
        0xE5810000,  // STR R0, [R1]
        0xE12FFF1E,  // BX LR
    };
    rig->Write(kAutoOffRoutine, keepR0, sizeof keepR0);
    rig->Cpu()->gpr[9] = kGlobals;
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), (CommandOutput{c.out, c.err})) << c.line;

    const FakeDb* tetris = os->FindName("Tetris");
    ASSERT_NE(tetris, nullptr);
    EXPECT_EQ(os->appSwitches, (std::vector<std::vector<uint32_t>>{{0, tetris->localID, 0, 0}}));
    EXPECT_EQ(rig->Word(kAutoOffValue), 12u);
    EXPECT_FALSE(rig->Cpu()->halted);
    EXPECT_EQ(rig->soc->syscallDispatch->nestLevel, 0);
    EXPECT_EQ(rig->Cpu()->m68kPatches->size(), 1u);
    EXPECT_EQ(regs.pc, kCodeAddress + 2);
}

// Names and texts the guest chose never reach the terminal raw, nor does the file of an export
// as the line named it.
TEST_F(PaceCommandsTest, GuestTextIsEscaped) {
    os->osVersion = "v. 5\x1b[2J";
    os->dbs = {FakeDb("Bad\x1b]0;x\x07", 0x80001000, FourCc("m\x1bmo"), FourCc("DA\nA"), 0)};
    os->dbs[0].image = DbImage("Bad", FourCc("DA\nA"), FourCc("m\x1bmo"), 0);
    EXPECT_EQ(Run("os-version"), (CommandOutput{"v. 5\\x1b[2J\n", ""}));
    EXPECT_EQ(Run("db-list"), (CommandOutput{"ID 0x80001000 cardNo 0 index 0 ram DA\\x0aA m\\x1bmo Bad\\x1b]0;x\\x07\n", ""}));
    EXPECT_EQ(Run("db-export @\x1b[2Jx.zip"),
              (CommandOutput{"OK Bad\\x1b]0;x\\x07\nexport written to " + Path("\\x1b[2Jx.zip") + "\n", ""}));
    EXPECT_EQ(Run("launch \x1b[2J"), (CommandOutput{"", "failed to launch app: \\x1b[2J not found\n"}));
}

// The OS's refusals and failures each have their line.
TEST_F(PaceCommandsTest, OsFailuresAreReported) {
    os->osVersion = "";
    EXPECT_EQ(Run("os-version"), (CommandOutput{"failed to retrieve OS version string\n", ""}));
    os->osVersion = "v. 5.4.9";
    os->failTrap[0xA012] = 0x0101;  // MemPtrFree: memErrInvalidParam
    EXPECT_EQ(Run("os-version"), (CommandOutput{"very bad: failed to release m68k pointer\n", ""}));
    os->failTrap.clear();
    EXPECT_EQ(Run("db-export @x.zip"), (CommandOutput{"DB backup: empty DB list\nfailed to initialize export\n", ""}));
    EXPECT_FALSE(fs::exists(dir / "x.zip"));
    os->allocationFails = true;
    EXPECT_EQ(Run("launch Tetris"), (CommandOutput{"", "failed to launch app: unable to allocate scratch space\n"}));
}

// An application that never reaches the prepare marker: no call can be made safely.
TEST_F(PaceCommandsTest, ADeviceThatCannotBePreparedIsLeftAlone) {
    rig->Code({0x60FE});
    WriteFile("memo.pdb", DbImage("Memo", FourCc("DATA"), FourCc("memo"), 0));
    struct Case {
        std::string line, out, err;
    } cases[] = {
        {"os-version", "unable to prepare save environment for syscalls\n", ""},
        {"set-auto-off 5", "unable to prepare save environment for syscalls\n", ""},
        {"install @memo.pdb", "db installation not currently possible\n", ""},
        {"launch Memo", "", "failed to launch app: unable to prepare syscall\n"},
        {"db-list", "failed to get DB list: unable to prepare save environment for syscalls\n", ""},
        {"db-export @x.zip",
         "failed to get DB list: unable to prepare save environment for syscalls\nfailed to initialize export\n", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line), (CommandOutput{c.out, c.err})) << c.line;
    EXPECT_EQ(os->calls.size(), 0u);
    EXPECT_FALSE(fs::exists(dir / "x.zip"));
}

// A file the export may not replace is refused first, before any database is exported and
// listed: another user's writable file in a shared folder (the sticky bit, like /tmp), which only
// its owner may rename over, and a directory. Run as `nobody`; another user's file needs the
// superuser to make it.
TEST_F(PaceCommandsTest, ARefusedExportTargetIsRefusedBeforeTheExport) {
    if (!RunsAsSuperuser()) GTEST_SKIP() << "only the superuser can make another user's file";
    os->dbs = {FakeDb("MemoDB", 0x80001000, FourCc("memo"), FourCc("DATA"), 0)};
    os->dbs[0].image = DbImage("MemoDB", FourCc("DATA"), FourCc("memo"), 0, std::vector<uint8_t>(500, 0x5A));
    fs::create_directories(dir / "shared" / "folder");
    fs::permissions(dir / "shared", fs::perms::all | fs::perms::sticky_bit);
    std::ofstream(dir / "shared" / "other.zip") << "old";
    fs::permissions(dir / "shared" / "other.zip", fs::perms(0666));
    fs::permissions(dir, fs::perms(0755));
    const struct {
        const char* line;
        std::string out;
    } cases[] = {
        {"db-export @shared/other.zip", "failed to write export to " + Path("shared/other.zip") + ": Operation not permitted\n"},
        {"db-export-all @shared/folder", "failed to write export to " + Path("shared/folder") + ": Is a directory\n"},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> output = AsOrdinaryUser([&] {
            const CommandOutput result = Run(c.line);
            return result.out + result.err + "OS calls: " + std::to_string(os->calls.size()) + "\n";
        });
        ASSERT_TRUE(output) << "this process may not give up the superuser's rights";
        EXPECT_EQ(*output, c.out + "OS calls: 0\n") << c.line;
    }
    EXPECT_EQ(FileContents(dir / "shared" / "other.zip"), "old");
}
