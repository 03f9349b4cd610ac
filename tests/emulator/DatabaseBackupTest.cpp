// Export and backup on the fake Palm OS: the archive read back by Python's zipfile and unzip,
// entries compared with the images the Python writer built.
#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "DatabaseToolsTest.h"
#include "emulator/DatabaseBackup.h"
#include "emulator/DatabaseImage.h"
#include "emulator/DatabaseInstaller.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmSession.h"
#include "emulator/ROMStubs.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmBankMapped.h"
#include "m68k/M68kState.h"
#include "tests/common/OrdinaryUser.h"
#include "tests/common/TestFiles.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

constexpr uint32_t kOs4 = 0x04003000;

// Fixture files live under DB_FIXTURE_DIR, and the Python checker reads these paths as the
// reference images to compare each archive entry against.
std::string FixturePath(const std::string& name) { return std::string(DB_FIXTURE_DIR) + "/" + name; }

// The output of a shell command, and its status.
std::string RunShell(const std::string& command, int* status = nullptr) {
    // RunShell collects only the command's standard output, so callers that need error text append
    // "2>&1" themselves.
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // If popen fails, the output is empty and status keeps the caller's initial value (-1 in every
    // caller), so the caller's status check fails.
    if (pipe == nullptr) return output;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // pclose gives the command's wait status, which is zero only when the command exited with 0.
    const int result = ::pclose(pipe);
    if (status) *status = result;
    return output;
}

// Runs the Python checker on the archive with (entry name, fixture) pairs.
void ExpectArchive(const std::filesystem::path& archive,
                   const std::vector<std::pair<std::string, std::string>>& entries) {
    // The archive and each "name=fixture" pair are wrapped in single quotes so that paths with
    // spaces reach the script as one argument each.
    std::string command = std::string(PYTHON_EXECUTABLE) + " " + DB_TEST_SCRIPTS + "/backup_check.py '" +
                          archive.string() + "'";
    for (const auto& [name, path] : entries) command += " '" + name + "=" + path + "'";
    int status = -1;
    // Standard error is merged so that a failing check prints the script's reason next to the
    // failed expectation.
    const std::string output = RunShell(command + " 2>&1", &status);
    EXPECT_EQ(status, 0) << output;
}

// The names `unzip -l` lists, in order.
std::vector<std::string> UnzipNames(const std::filesystem::path& archive) {
    std::vector<std::string> names;
    // "-Z1" puts unzip in its zipinfo mode, which prints one entry name per line; errors are
    // discarded, so an unreadable archive gives an empty list.
    const std::string listing = RunShell("unzip -Z1 '" + archive.string() + "' 2>/dev/null");
    size_t start = 0;
    // Each name is the text before a newline; text after the last newline is dropped, which is
    // empty for unzip's listing.
    for (size_t end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
        names.push_back(listing.substr(start, end - start));
    }
    return names;
}

}  // namespace

class DatabaseBackupTest : public DatabaseToolsTest {
protected:
    void SetUp() override {
        DatabaseToolsTest::SetUp();
        // Each test writes its archives into its own directory, which TearDown removes before the
        // base class tears down the fake OS.
        fDir = MakeTestDirectory("backup");
    }
    void TearDown() override {
        std::filesystem::remove_all(fDir);
        DatabaseToolsTest::TearDown();
    }

    // Boots the OS and installs the fixtures through the exchange manager.
    void BootWith(const std::vector<std::string>& fixtures) {
        // An ASSERT inside this helper only leaves BootWith, not the test, so the test keeps
        // running after a failed install.
        BootDataManager(kOs4);
        for (const std::string& name : fixtures) ASSERT_EQ(Install(Fixture(name)), "installation successful\n") << name;
        // The log is cleared so that later DataManagerCalls checks see only the calls made by the
        // backup.
        ClearLog();
    }

    std::string Backup(const std::string& file, bool includeRom) {
        // SaveBackup reports its progress on stdout; the stream is flushed before the capture ends
        // so no buffered line is lost.
        testing::internal::CaptureStdout();
        SaveBackup((fDir / file).string(), includeRom);
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    std::filesystem::path fDir;
};

TEST_F(DatabaseBackupTest, FourDatabasesInNameOrderWithoutAndWithTheRom) {
    BootWith({"memo.pdb", "tools.prc", "address.pdb", "clip.pqa"});
    const std::filesystem::path archive = fDir / "ram.zip";
    // The order shows that names are sorted without regard to case: by byte value 'T' (0x54) comes
    // before 'm' (0x6D), yet memo.pdb comes before Tools.prc.
    EXPECT_EQ(Backup("ram.zip", false),
              "backing up Address.pdb ... success\n"
              "backing up Clip.pqa ... success\n"
              "backing up memo.pdb ... success\n"
              "backing up Tools.prc ... success\n"
              "saving backup to " + archive.string() + "\n");
    EXPECT_THAT(UnzipNames(archive), ElementsAre("Address.pdb", "Clip.pqa", "memo.pdb", "Tools.prc"));
    ExpectArchive(archive, {{"Address.pdb", FixturePath("address.pdb")},
                            {"Clip.pqa", FixturePath("clip.pqa")},
                            {"memo.pdb", FixturePath("memo.pdb")},
                            {"Tools.prc", FixturePath("tools.prc")}});

    const std::string output = Backup("all.zip", true);
    // With the ROM included, System.prc takes its place in the same ordering, between memo.pdb and
    // Tools.prc.
    EXPECT_THAT(output, HasSubstr("backing up memo.pdb ... success\nbacking up System.prc ... success\n"));
    EXPECT_THAT(UnzipNames(fDir / "all.zip"),
                ElementsAre("Address.pdb", "Clip.pqa", "memo.pdb", "System.prc", "Tools.prc"));
    // After a backup, no host callbacks and no bank-mapped blocks remain, so everything set up for
    // the export was released.
    EXPECT_EQ(HostCallbackCount(), 0u);
    EXPECT_EQ(EmBankMapped::Blocks().size(), 0u);
    // Every database was closed again.
    for (const std::string& name : DbNames()) EXPECT_EQ(FindDb(name).header[32] & 0x80, 0) << name;
}

TEST_F(DatabaseBackupTest, ExportGivesBackTheInstalledImages) {
    BootWith({"records.pdb", "big.prc"});
    // A database left open by an application: the open bit is not exported.
    const uint32_t records = FindDb("Records").localId;
    // The database is opened here, outside the backup, so its open bit is set while it is exported
    // and must not reach the archive.
    const emuptr ref = RomDmOpenDatabase(0, records, 1);
    ASSERT_NE(ref, 0u);
    ASSERT_EQ(FindDb("Records").header[32] & 0x80, 0x80);
    EXPECT_EQ(Backup("round.zip", false),
              "backing up Big.prc ... success\n"
              "backing up Records.pdb ... success\n"
              "saving backup to " + (fDir / "round.zip").string() + "\n");
    // Records of 10, 0, 5 and 3 bytes: the empty one has no chunk and no bytes.
    ExpectArchive(fDir / "round.zip", {{"Big.prc", FixturePath("big.prc")}, {"Records.pdb", FixturePath("records.pdb")}});
    // Closed at the end so that the fake OS holds no open database when the fixture tears down.
    RomDmCloseDatabase(ref);
}

TEST_F(DatabaseBackupTest, OnlyRomDatabasesGiveAnEmptyArchive) {
    BootWith({});
    EXPECT_EQ(Backup("empty.zip", false), "saving backup to " + (fDir / "empty.zip").string() + "\n");
    // An archive with no entries is just the 22-byte end-of-central-directory record: its
    // four-byte signature followed by 18 zero bytes.
    EXPECT_EQ(FileContents(fDir / "empty.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    ExpectArchive(fDir / "empty.zip", {});
}

TEST_F(DatabaseBackupTest, FailedDatabaseIsLeftOutAndTheBackupGoesOn) {
    BootWith({"memo.pdb", "address.pdb", "tools.prc"});
    // The first record info call belongs to Address.
    FailTrap(0xA050, 0x0202);
    EXPECT_EQ(Backup("partial.zip", false),
              "backing up Address.pdb ... failed\n"
              "backing up memo.pdb ... success\n"
              "backing up Tools.prc ... success\n"
              "saving backup to " + (fDir / "partial.zip").string() + "\n");
    ExpectArchive(fDir / "partial.zip",
                  {{"memo.pdb", FixturePath("memo.pdb")}, {"Tools.prc", FixturePath("tools.prc")}});
    // Even the failed export leaves Address closed.
    EXPECT_EQ(FindDb("Address").header[32] & 0x80, 0);
}

TEST_F(DatabaseBackupTest, ListingErrorOrStoppedCpuWritesNothing) {
    BootWith({"memo.pdb"});
    // When the listing call fails, no archive is written at all, not even an empty one.
    FailTrap(0xA046, 0x0207);
    EXPECT_EQ(Backup("none.zip", false), "backup failed\n");
    EXPECT_FALSE(std::filesystem::exists(fDir / "none.zip"));

    // With the CPU stopped, the backup fails before it makes any data manager call, which the
    // empty call list below confirms.
    regs.stopped = 1;
    ClearLog();
    EXPECT_EQ(Backup("none.zip", false), "backup failed\n");
    EXPECT_FALSE(std::filesystem::exists(fDir / "none.zip"));
    EXPECT_THAT(DataManagerCalls(), ElementsAre());

    // A stopped CPU during the walk: the export fails without calling the OS.
    ZipArchiveWriter zip;
    DbExporter exporter(zip);
    zip.OpenEntry("memo.pdb");
    // A default DatabaseInfo is enough here, because the stopped CPU ends the export before any of
    // its fields are used.
    EXPECT_FALSE(exporter.Export(DatabaseInfo{}));
    EXPECT_THAT(DataManagerCalls(), ElementsAre());
    regs.stopped = 0;
}

struct UnlistedCase {
    const char* name;
    std::function<void()> arrange;
};

class BackupWithoutListTest : public DatabaseBackupTest, public ::testing::WithParamInterface<UnlistedCase> {};

// No list means no backup: never an empty archive in place of the user's file.
TEST_P(BackupWithoutListTest, FailsAndLeavesTheFileAlone) {
    BootWith({"memo.pdb"});
    const std::filesystem::path target = fDir / "old.zip";
    {
        // A file is already at the target so the test can show that a failed backup leaves its
        // bytes unchanged.
        std::FILE* out = std::fopen(target.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fputs("an earlier backup", out);
        std::fclose(out);
    }
    GetParam().arrange();
    // Whatever the failing listing prints on stderr is captured and discarded to keep the test
    // output quiet.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Backup("old.zip", false), "backup failed\n");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(FileContents(target), "an earlier backup");
    EXPECT_EQ(HostCallbackCount(), 0u);
    // A nest level of 0 shows that no session call was left unfinished when the listing was
    // abandoned.
    EXPECT_EQ(gSession.GetNestLevel(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupWithoutListTest,
    ::testing::Values(UnlistedCase{"PalmOsNotRunning", [] { gSystemState.uiInitialized = false; }},
                      // Every call of the listing is abandoned at the memory manager's limit.
                      UnlistedCase{"ListingAbandoned",
                                   [] {
                                       // Marking the memory manager busy and placing the PC at the
                                       // idle entry makes every listing call give up.
                                       EmMemHostWriteLong(FAKEOS_MEMMGR_BUSY, 1);
                                       regs.pc = FakePalmOSTest::EntryTarget(FAKEOS_ENTRY_IDLE);
                                   }}),
    [](const ::testing::TestParamInfo<UnlistedCase>& info) { return std::string(info.param.name); });

TEST_F(DatabaseBackupTest, HostileNameStaysInsideTheFolder) {
    BootWith({"hostile.pdb", "memo.pdb"});
    const std::filesystem::path archive = fDir / "hostile.zip";
    EXPECT_THAT(Backup("hostile.zip", false), HasSubstr("backing up ___.__evil_x.pdb ... success\n"));
    // The archive is extracted two levels below fDir, so a name that climbs out with "../" would
    // land in fDir or a/ and appear in the walk below.
    const std::filesystem::path out = fDir / "a" / "b";
    std::filesystem::create_directories(out);
    int status = -1;
    RunShell("cd '" + out.string() + "' && unzip -q '" + archive.string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> extracted;
    // The walk covers all of fDir, not only a/b, so that a file extracted anywhere else is caught.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(fDir)) {
        if (entry.is_regular_file()) extracted.push_back(std::filesystem::relative(entry.path(), fDir).string());
    }
    std::sort(extracted.begin(), extracted.end());
    // Only the archive itself and the two entries inside a/b may exist; the hostile name was
    // turned into a plain file name.
    EXPECT_THAT(extracted, ElementsAre("a/b/___.__evil_x.pdb", "a/b/memo.pdb", "hostile.zip"));
}

TEST_F(DatabaseBackupTest, UnwritableTargetIsReported) {
    BootWith({"memo.pdb"});
    // The "missing" folder does not exist, so opening the target fails only after every database
    // has been exported.
    const std::string target = (fDir / "missing" / "b.zip").string();
    testing::internal::CaptureStdout();
    SaveBackup(target, false);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "backing up memo.pdb ... success\n"
                                                      "saving backup to " + target + "\nfailed to open " + target + ": No such file or directory\n");
}

// A file the backup may not replace is refused first, in the writer's words, before any database
// is exported and listed: another user's writable file in a shared folder (the sticky bit, like
// /tmp), which only its owner may rename over, and a directory. Run as `nobody`; another user's
// file needs the superuser to make it.
TEST_F(DatabaseBackupTest, ARefusedTargetIsRefusedBeforeTheExport) {
    // Making a file that belongs to another user needs the superuser, so the test is skipped for
    // other users.
    if (!RunsAsSuperuser()) GTEST_SKIP() << "only the superuser can make another user's file";
    BootWith({"memo.pdb"});
    const std::filesystem::path shared = fDir / "shared";
    std::filesystem::create_directories(shared / "folder");
    // The sticky bit lets anyone create files in the shared folder but lets only a file's owner
    // rename over it.
    std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    std::ofstream(shared / "other.zip") << "old";
    std::filesystem::permissions(shared / "other.zip", std::filesystem::perms(0666));
    // fDir is opened to others (0755) so that the ordinary user can reach the shared folder.
    std::filesystem::permissions(fDir, std::filesystem::perms(0755));
    const struct {
        std::filesystem::path target;
        const char* reason;
    } cases[] = {{shared / "other.zip", "Operation not permitted"}, {shared / "folder", "Is a directory"}};
    for (const auto& c : cases) {
        // AsOrdinaryUser returns nothing when the process cannot give up its rights; otherwise it
        // returns what the lambda captured.
        const std::optional<std::string> output = AsOrdinaryUser([&] {
            testing::internal::CaptureStdout();
            SaveBackup(c.target.string(), false);
            std::fflush(stdout);
            return testing::internal::GetCapturedStdout();
        });
        ASSERT_TRUE(output) << "this process may not give up the superuser's rights";
        // The output is only the failure line, with no "backing up" lines, which proves the target
        // was refused before any export.
        EXPECT_EQ(*output, "failed to open " + c.target.string() + ": " + c.reason + "\n");
    }
    // The other user's file is left with its old contents.
    EXPECT_EQ(FileContents(shared / "other.zip"), "old");
}
