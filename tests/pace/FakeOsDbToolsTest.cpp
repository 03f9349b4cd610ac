// The database tools against the fake Palm OS of the fake-PACE ROM (tests/pace/rom/FakeOs.h):
// installation through its ExgDBRead with every result the install command knows, reached
// through the OS's own checks and through injected errors, and export through its ExgDBWrite.
// One archive is read back by Python's zipfile and tested by unzip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "FakeOsRig.h"
#include "RunProgram.h"
#include "pace/DbTools.h"
#include "tests/common/TestFiles.h"

using namespace fakepace;

namespace {

void PutBig(std::vector<uint8_t>& image, size_t at, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) image[at + i] = uint8_t(value >> (8 * (size - 1 - i)));
}

// A database file: the 78-byte header, an empty record list and `body`.
std::vector<uint8_t> DatabaseImage(const std::string& name, uint16_t attributes, const std::string& body = "body") {
    std::vector<uint8_t> image(80 + body.size(), 0);
    std::copy(name.begin(), name.end(), image.begin());
    std::copy(body.begin(), body.end(), image.begin() + 80);
    PutBig(image, 32, attributes, 2);
    PutBig(image, 34, 3, 2);
    PutBig(image, 36, 0xB7000000, 4);
    PutBig(image, 60, FourCc("DATA"), 4);
    PutBig(image, 64, FourCc("test"), 4);
    return image;
}

struct FakeOsDbToolsTest : testing::Test, OsRig {
    void Fresh() { static_cast<OsRig&>(*this) = OsRig(); }
    uint32_t Row(unsigned i) { return FAKEOS_DBS + FAKEOS_DB_SIZE * i; }
    std::vector<uint8_t> Blob(unsigned row) {
        std::vector<uint8_t> bytes(Peek(Row(row) + FAKEOS_DB_BLOB_SIZE));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(Peek(Peek(Row(row) + FAKEOS_DB_BLOB) + i, 1));
        return bytes;
    }
    std::vector<std::string> Names() {
        std::vector<DbMetadata> list;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(dbListGet(dispatch, list));
        testing::internal::GetCapturedStdout();
        std::vector<std::string> names;
        for (const DbMetadata& db : list) names.push_back(db.name);
        return names;
    }
    int Install(const std::vector<uint8_t>& image) {
        testing::internal::CaptureStdout();
        int result = dbInstallerInstall(dispatch, uint32_t(image.size()), image.data());
        testing::internal::GetCapturedStdout();
        return result;
    }
    // What every tool leaves behind: nothing.
    void ExpectNothingLeft() {
        EXPECT_EQ(Peek(FAKEOS_LIVE_BLOCKS), 0u);
        EXPECT_TRUE(Cpu()->m68kPatches->empty());
        EXPECT_EQ(dispatch->nestLevel, 0);
        EXPECT_FALSE(Cpu()->halted);
    }
};

}  // namespace

TEST_F(FakeOsDbToolsTest, InstallsThroughTheOsExchangeManager) {
    Boot();
    std::vector<uint8_t> image = DatabaseImage("Installed", 0x0008, std::string(3000, 'x'));
    EXPECT_EQ(Install(image), kDbInstallOk);
    ExpectNothingLeft();
    // Pulled through the read procedure in the OS's 1 KiB requests (3,080 bytes: three full, one
    // of 8 bytes), then one answered empty.
    EXPECT_EQ(Peek(FAKEOS_READ_CALLS), 5u);
    ASSERT_EQ(Peek(FAKEOS_DB_COUNT, 2), FAKEOS_INITIAL_DBS + 1u);
    EXPECT_EQ(Peek(Row(FAKEOS_INITIAL_DBS) + FAKEOS_DB_LOCAL_ID), 0x80010000u);
    EXPECT_EQ(Blob(FAKEOS_INITIAL_DBS), image);
    EXPECT_EQ(Names().back(), "Installed");
}

TEST_F(FakeOsDbToolsTest, AResetBootsTheOsAgainWithItsDatabases) {
    Boot();
    ASSERT_EQ(Install(DatabaseImage("Kept", 0)), kDbInstallOk);
    rig->soc->Reset();
    EXPECT_EQ(Boot(), "UI initialized\n");
    EXPECT_EQ(Names().back(), "Kept");
    ExpectNothingLeft();
}

// The event loop's system calls leave the return sentinel in the state block for a moment, on
// the ARM side between the dispatcher's return and the callout's restore of the caller's PC: a
// reset there boots the OS as anywhere else, and the host can call it again.
TEST_F(FakeOsDbToolsTest, AResetWhileASystemCallReturnsBootsTheOsAgain) {
    Boot();
    ASSERT_EQ(Install(DatabaseImage("Kept", 0)), kDbInstallOk);
    bool atSentinel = false;
    for (int i = 0; i < 100000 && !atSentinel; ++i) {
        rig->soc->Run(1, 100000000);
        atSentinel = !Cpu()->paceActive && rig->Saved(17) == kPaceReturnSentinel;
    }
    ASSERT_TRUE(atSentinel);
    rig->soc->Reset();
    EXPECT_EQ(Boot(), "UI initialized\n");
    EXPECT_EQ(Names().back(), "Kept");
    ExpectNothingLeft();
}

TEST_F(FakeOsDbToolsTest, EveryInstallResult) {
    struct Case {
        const char* name;
        std::function<void(FakeOsDbToolsTest&)> setUp;
        std::vector<uint8_t> image;
        int result;
        unsigned databases;  // afterwards
    };
    auto inject = [](unsigned index, uint16_t error) {
        return [=](FakeOsDbToolsTest& t) { t.InjectError(index, error); };
    };
    auto nothing = [](FakeOsDbToolsTest&) {};
    const std::vector<uint8_t> fresh = DatabaseImage("Fresh", 0);
    const Case cases[] = {
        {"new", nothing, fresh, kDbInstallOk, 6},
        {"reset after install", nothing, DatabaseImage("Fresh", 0x0020), kDbInstallNeedsReset, 6},
        // The older RAM copy is deleted through the host's delete procedure.
        {"replacing a RAM database", nothing, DatabaseImage("MemoDB", 0), kDbInstallOk, 5},
        {"cut short", nothing, std::vector<uint8_t>(fresh.begin(), fresh.begin() + 60), kDbInstallCorrupt, 5},
        {"corrupt", inject(FAKEOS_EXG_DB_READ, 0x0209), fresh, kDbInstallCorrupt, 5},
        {"out of memory", inject(FAKEOS_EXG_DB_READ, 0x0201), fresh, kDbInstallOutOfMemory, 5},
        {"older copy open", [](FakeOsDbToolsTest& t) { t.Poke16(t.Row(1) + FAKEOS_DB_OPEN, 1); },
         DatabaseImage("MemoDB", 0), kDbInstallDbOpen, 5},
        {"open, as the OS says", inject(FAKEOS_EXG_DB_READ, 0x0205), fresh, kDbInstallDbOpen, 5},
        // A ROM database cannot be deleted; nor one whose deletion the OS refuses.
        {"replacing a ROM database", nothing, DatabaseImage("Fake System", 0), kDbInstallOverwriteFailed, 5},
        {"delete refused", inject(FAKEOS_DM_DELETE_DATABASE, 0x0205), DatabaseImage("MemoDB", 0),
         kDbInstallOverwriteFailed, 5},
        {"another error", inject(FAKEOS_EXG_DB_READ, 0x0219), fresh, kDbInstallUnknownError, 5},
        {"an error above the known ones", inject(FAKEOS_EXG_DB_READ, 0x0210), fresh, kDbInstallUnknownError, 5},
        {"no scratch memory", inject(FAKEOS_MEM_PTR_NEW, 0x0102), fresh, kDbInstallUnknownError, 5},
        {"no PACE", [](FakeOsDbToolsTest& t) { t.rig->soc->paceHookInfo->entryAddr = 0; }, fresh,
         kDbInstallNotSupported, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Boot();
        c.setUp(*this);
        EXPECT_EQ(Install(c.image), c.result);
        ExpectNothingLeft();
        EXPECT_EQ(Peek(FAKEOS_DB_COUNT, 2), c.databases);
    }
}

// A localized name (Latin-1, Shift-JIS) is no damage: the database installs, and a second
// version replaces the first through the delete procedure.
TEST_F(FakeOsDbToolsTest, ALocalizedNameInstallsAndUpdates) {
    for (const std::string name : {"Caf\xe9", "\x83\x81\x83\x82"}) {
        SCOPED_TRACE(name);
        Fresh();
        Boot();
        const std::vector<uint8_t> first = DatabaseImage(name, 0, "first version");
        const std::vector<uint8_t> second = DatabaseImage(name, 0, "second version");
        EXPECT_EQ(Install(first), kDbInstallOk);
        EXPECT_EQ(Install(second), kDbInstallOk);
        ExpectNothingLeft();
        ASSERT_EQ(Peek(FAKEOS_DB_COUNT, 2), FAKEOS_INITIAL_DBS + 1u);
        EXPECT_EQ(Blob(FAKEOS_INITIAL_DBS), second);
        EXPECT_EQ(Names().back(), name);
    }
}

TEST_F(FakeOsDbToolsTest, AnOsThatNeverReachesItsEventLoopTakesNoInstallation) {
    Poke16(FAKEOS_CFG_BUSY, 1);
    testing::internal::CaptureStderr();  // the boot's auto-off line
    EXPECT_EQ(Install(DatabaseImage("Fresh", 0)), kDbInstallNotPossible);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Cpu()->m68kPatches->empty());
    EXPECT_FALSE(Cpu()->halted);
}

TEST_F(FakeOsDbToolsTest, ExportsThroughTheOsExchangeManager) {
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "fake-os-export";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "export.zip").string();
    const std::string written = "export written to " + path + "\n";
    struct Case {
        const char* name;
        DbExportMode mode;
        std::function<void(FakeOsDbToolsTest&)> setUp;
        std::string out;
        bool written;
    };
    auto nothing = [](FakeOsDbToolsTest&) {};
    const Case cases[] = {
        {"RAM", DbExportMode::kRam, nothing, "OK MemoDB\nOK Clipper Page\nOK Clipper Plain\n" + written, true},
        {"all", DbExportMode::kAll, nothing,
         "OK Fake System\nOK MemoDB\nOK Clipper Page\nOK Clipper Plain\nOK PACE Cache\n" + written, true},
        {"one database the OS cannot write", DbExportMode::kRamAndRom,
         [](FakeOsDbToolsTest& t) {
             t.InjectError(FAKEOS_EXG_DB_WRITE, 0x0501);
             t.Poke32(FAKEOS_ERROR_DB, 0x80001000);
         },
         "OK Fake System\nFAILED MemoDB\nOK Clipper Page\nOK Clipper Plain\n" + written, true},
        {"no databases", DbExportMode::kAll, [](FakeOsDbToolsTest& t) { t.Poke16(FAKEOS_DB_COUNT, 0); },
         "DB backup: empty DB list\nfailed to initialize export\n", false},
        // Only the ROM database is left, which the mode skips: an archive without entries.
        {"nothing selected", DbExportMode::kRam, [](FakeOsDbToolsTest& t) { t.Poke16(FAKEOS_DB_COUNT, 1); }, written,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Boot();
        c.setUp(*this);
        std::filesystem::remove(path);
        testing::internal::CaptureStdout();
        EXPECT_EQ(dbBackupExport(dispatch, path, c.mode), c.written);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(std::filesystem::exists(path), c.written);
        ExpectNothingLeft();
    }
    // The 22-byte end record of an archive without entries.
    EXPECT_EQ(std::filesystem::file_size(path), 22u);
    std::filesystem::remove_all(dir);
}

// An export that could not list the databases is a failure: no archive, and the file the user
// had at that path stays as it was.
TEST_F(FakeOsDbToolsTest, AnExportThatCannotListLeavesTheFileAlone) {
    const std::filesystem::path dir = MakeTestDirectory("fake-os-unlisted");
    const std::filesystem::path path = dir / "old.zip";
    struct Case {
        const char* name;
        std::function<void(FakeOsDbToolsTest&)> setUp;
        std::string out;
    } cases[] = {
        {"Palm OS not running", [](FakeOsDbToolsTest& t) { t.Poke16(FAKEOS_CFG_BUSY, 1); },
         "failed to get DB list: unable to prepare save environment for syscalls\nfailed to initialize export\n"},
        {"no PACE", [](FakeOsDbToolsTest& t) { t.rig->soc->paceHookInfo->entryAddr = 0; },
         "failed to get DB list: m68k syscalls not supported\nfailed to initialize export\n"},
        {"no databases", [](FakeOsDbToolsTest& t) { t.Poke16(FAKEOS_DB_COUNT, 0); },
         "DB backup: empty DB list\nfailed to initialize export\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // An OS that never reaches its event loop is not booted.
        if (std::string(c.name) != "Palm OS not running") Boot();
        c.setUp(*this);
        std::ofstream(path) << "an earlier export";
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(dbBackupExport(dispatch, path.string(), DbExportMode::kAll));
        // (An OS that boots without reaching its event loop has said "UI initialized" first.)
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(out.ends_with(c.out)) << out;
        testing::internal::GetCapturedStderr();
        std::ifstream in(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "an earlier export");
    }
    std::filesystem::remove_all(dir);
}

TEST_F(FakeOsDbToolsTest, AnExportHoldsTheOsImagesWithAHostileNameKeptInside) {
    Boot();
    const std::vector<uint8_t> good = DatabaseImage("Good", 0x0001, std::string(5000, 'g'));
    const std::vector<uint8_t> hostile = DatabaseImage("../x", 0, "stays inside");
    ASSERT_EQ(Install(good), kDbInstallOk);
    ASSERT_EQ(Install(hostile), kDbInstallOk);
    const std::filesystem::path dir = MakeTestDirectory("fake-os-archive");
    const std::string archive = (dir / "all.zip").string();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(dbBackupExport(dispatch, archive, DbExportMode::kAll));
    testing::internal::GetCapturedStdout();

    // Each entry holds the image the OS keeps for its database, in list order.
    const char* entries[] = {"rom/Fake System.prc", "MemoDB.pdb",           "Clipper Page.pqa", "Clipper Plain.prc",
                             "cache/PACE Cache.pdb", "Good.prc", "___x.pdb"};
    std::vector<std::string> check = {DB_TEST_SCRIPTS "/backup_check.py", archive};
    for (unsigned row = 0; row < std::size(entries); ++row) {
        const std::filesystem::path expected = dir / ("expected-" + std::to_string(row));
        const std::vector<uint8_t> blob = Blob(row);
        std::ofstream(expected, std::ios::binary).write(reinterpret_cast<const char*>(blob.data()), blob.size());
        check.push_back(std::string(entries[row]) + "=" + expected.string());
    }
    EXPECT_EQ(Blob(5), good);
    EXPECT_EQ(Blob(6), hostile);
    ProgramResult zipfile = RunProgram(PYTHON_EXECUTABLE, check);
    EXPECT_EQ(zipfile.status, 0) << zipfile.out << zipfile.err;
    ProgramResult unzip = RunProgram("/usr/bin/unzip", {"-t", archive});
    EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
    std::filesystem::remove_all(dir);
}

TEST_F(FakeOsDbToolsTest, LongTransfersOutlastTheTimeLimitByTheirProgress) {
    Boot();
    dispatch->runLimit = 20000;  // 1,000 instructions an attempt
    const std::vector<uint8_t> image = DatabaseImage("Long", 0, std::string(100000, 'l'));
    EXPECT_EQ(Install(image), kDbInstallOk);
    EXPECT_EQ(Peek(FAKEOS_READ_CALLS), 99u);  // 98 requests with data, one answered empty
    EXPECT_EQ(Blob(FAKEOS_INITIAL_DBS), image);
    const std::filesystem::path dir = MakeTestDirectory("fake-os-long");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(dbBackupExport(dispatch, (dir / "long.zip").string(), DbExportMode::kRam));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "OK MemoDB\nOK Clipper Page\nOK Clipper Plain\nOK Long\n"
                                                      "export written to " + (dir / "long.zip").string() + "\n");
    EXPECT_GT(Peek(FAKEOS_WRITE_CALLS), 100000u / FAKEOS_WRITE_CHUNK);
    ExpectNothingLeft();
    std::filesystem::remove_all(dir);
}
