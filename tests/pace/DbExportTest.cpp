// Exporting databases through ExgDBWrite on the small Palm OS the host plays behind the fake
// PACE; the archives are read back by Python's zipfile (names, order, deflate, CRC, bytes) and
// tested by unzip.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "HostOs.h"
#include "tests/common/TestFiles.h"

using namespace fakepace;

namespace {

namespace fs = std::filesystem;

std::string RunShell(const std::string& command, int* status) {
    std::string output;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    *status = ::pclose(pipe);
    return output;
}

std::vector<uint8_t> Body(size_t size, uint8_t seed) {
    std::vector<uint8_t> body(size);
    for (size_t i = 0; i < size; ++i) body[i] = uint8_t(i * seed + (i >> 9));
    return body;
}

struct DbExportTest : HostOsTest {
    fs::path dir;

    void SetUp() override {
        HostOsTest::SetUp();
        dir = MakeTestDirectory("pace-export");
    }
    void TearDown() override { fs::remove_all(dir); }

    // A database whose image is built from its header fields and `size` bytes behind them.
    void Add(const std::string& name, uint32_t localID, const char (&creator)[5], uint16_t attributes,
             size_t size = 300) {
        FakeDb db{name, localID, FourCc(creator), FourCc("DATA"), attributes};
        db.image = DbImage(name, db.type, db.creator, attributes, Body(size, uint8_t(os->dbs.size() * 2 + 3)));
        os->dbs.push_back(db);
    }

    std::string Export(const std::string& file, DbExportMode mode, bool* written = nullptr) {
        testing::internal::CaptureStdout();
        const bool result = dbBackupExport(rig->soc->syscallDispatch, (dir / file).string(), mode);
        if (written) *written = result;
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    // The archive holds exactly these entries in this order, deflated, each equal to the image
    // of the named database, and unzip finds every CRC right.
    void ExpectArchive(const std::string& file, const std::vector<std::pair<std::string, std::string>>& entries) {
        const fs::path archive = dir / file;
        std::string command = std::string(PYTHON_EXECUTABLE) + " " + DB_TEST_SCRIPTS + "/backup_check.py '" +
                              archive.string() + "'";
        for (const auto& [entry, database] : entries) {
            const fs::path expected = dir / ("expected-" + std::to_string(&entry - &entries[0].first));
            const FakeDb* db = os->FindName(database);
            ASSERT_NE(db, nullptr) << database;
            std::ofstream(expected, std::ios::binary)
                .write(reinterpret_cast<const char*>(db->image.data()), std::streamsize(db->image.size()));
            command += " '" + entry + "=" + expected.string() + "'";
        }
        int status = -1;
        std::string output = RunShell(command + " 2>&1", &status);
        EXPECT_EQ(status, 0) << output;
        output = RunShell("unzip -t '" + archive.string() + "' 2>&1", &status);
        // unzip warns about an archive without entries and answers 1; zipfile above read it.
        const bool emptyWarning = entries.empty() && WEXITSTATUS(status) == 1 &&
                                  output.find("zipfile is empty") != std::string::npos;
        EXPECT_TRUE(status == 0 || emptyWarning) << output;
    }
};

}  // namespace

TEST_F(DbExportTest, ModesChooseTheDatabasesAndNameTheirEntries) {
    Add("MemoDB", 0x80001000, "memo", 0x0000, 150000);  // more than one 64 KiB piece per write
    Add("Launcher", 0x00002000, "lnch", 0x0001);         // in ROM
    Add("Clip", 0x80003000, "clpr", 0x0201);             // launchable clipper database
    Add("NoLaunch", 0x80004000, "clpr", 0x0001);
    Add("Cache", 0x80005000, "a68k", 0x0000);            // PACE's cache
    Add("RomCache", 0x00006000, "a68k", 0x0001);
    os->writePiece = 70000;
    struct Case {
        DbExportMode mode;
        std::vector<std::pair<std::string, std::string>> entries;
    } cases[] = {
        {DbExportMode::kRam, {{"MemoDB.pdb", "MemoDB"}, {"Clip.pqa", "Clip"}, {"NoLaunch.prc", "NoLaunch"}}},
        {DbExportMode::kRamAndRom,
         {{"MemoDB.pdb", "MemoDB"}, {"rom/Launcher.prc", "Launcher"}, {"Clip.pqa", "Clip"},
          {"NoLaunch.prc", "NoLaunch"}}},
        {DbExportMode::kAll,
         {{"MemoDB.pdb", "MemoDB"}, {"rom/Launcher.prc", "Launcher"}, {"Clip.pqa", "Clip"},
          {"NoLaunch.prc", "NoLaunch"}, {"cache/Cache.pdb", "Cache"}, {"rom/RomCache.prc", "RomCache"}}},
    };
    for (const Case& c : cases) {
        const std::string file = "mode" + std::to_string(int(c.mode)) + ".zip";
        SCOPED_TRACE(file);
        os->writeSizes.clear();
        os->freed.clear();
        std::string expected;
        for (const auto& [entry, database] : c.entries) expected += "OK " + database + "\n";
        expected += "export written to " + (dir / file).string() + "\n";
        bool written = false;
        EXPECT_EQ(Export(file, c.mode, &written), expected);
        EXPECT_TRUE(written);
        ExpectArchive(file, c.entries);
        // The write procedure leaves the size it was given where it was.
        EXPECT_EQ(os->writeSizes.front(), 70000u);
        EXPECT_EQ(os->freed.size(), 1 + c.entries.size());  // the list's scratch, one stub block per database
        EXPECT_EQ(rig->Cpu()->m68kPatches->size(), 1u);
        EXPECT_EQ(rig->soc->syscallDispatch->nestLevel, 0);
        EXPECT_EQ(regs.pc, kCodeAddress + 2);
    }
}

TEST_F(DbExportTest, ADatabaseTheOsFailsToWriteIsReportedAndLeftOut) {
    Add("First", 0x80001000, "memo", 0);
    Add("Bad", 0x80002000, "memo", 0);
    os->dbs.back().writeError = 0x1502;
    Add("", 0x80003000, "memo", 0);  // no name: nothing printed, a placeholder entry
    Add("Last", 0x80004000, "memo", 0);
    EXPECT_EQ(Export("some.zip", DbExportMode::kRam),
              "OK First\nFAILED Bad\nOK Last\nexport written to " + (dir / "some.zip").string() + "\n");
    ExpectArchive("some.zip", {{"First.pdb", "First"}, {"_.pdb", ""}, {"Last.pdb", "Last"}});
}

TEST_F(DbExportTest, EmptyListWritesNothingAndEmptySelectionAnEmptyArchive) {
    bool written = true;
    EXPECT_EQ(Export("none.zip", DbExportMode::kAll, &written),
              "DB backup: empty DB list\nfailed to initialize export\n");
    EXPECT_FALSE(written);
    EXPECT_FALSE(fs::exists(dir / "none.zip"));

    Add("Launcher", 0x00002000, "lnch", 0x0001);
    EXPECT_EQ(Export("empty.zip", DbExportMode::kRam, &written),
              "export written to " + (dir / "empty.zip").string() + "\n");
    EXPECT_EQ(fs::file_size(dir / "empty.zip"), 22u);
    ExpectArchive("empty.zip", {});
    EXPECT_EQ(os->calls[0xA343], 0);
}

TEST_F(DbExportTest, HostileNamesStayInsideTheArchivesFolder) {
    Add("../x", 0x80001000, "memo", 0);
    Add("a/b", 0x80002000, "memo", 0);
    Add("a\\b", 0x80003000, "memo", 0);
    Add(".profile", 0x80004000, "memo", 0);
    Export("hostile.zip", DbExportMode::kRam);
    ExpectArchive("hostile.zip", {{"___x.pdb", "../x"}, {"a_b.pdb", "a/b"}, {"a_b-2.pdb", "a\\b"},
                                  {"_profile.pdb", ".profile"}});
    const fs::path out = dir / "out" / "deep";
    fs::create_directories(out);
    int status = -1;
    RunShell("cd '" + out.string() + "' && unzip -q '" + (dir / "hostile.zip").string() + "' 2>&1", &status);
    EXPECT_EQ(status, 0);
    std::vector<std::string> extracted;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) {
        if (entry.is_regular_file()) extracted.push_back(fs::relative(entry.path(), dir / "out").string());
    }
    std::sort(extracted.begin(), extracted.end());
    EXPECT_EQ(extracted, (std::vector<std::string>{"deep/___x.pdb", "deep/_profile.pdb", "deep/a_b-2.pdb",
                                                   "deep/a_b.pdb"}));
}

// A write procedure whose size cannot be read halts emulation; the next database cannot be
// prepared, so the export stops and the file that was there stays as it was.
TEST_F(DbExportTest, AnExportThatStopsLeavesTheOldFile) {
    Add("First", 0x80001000, "memo", 0);
    Add("Second", 0x80002000, "memo", 0);
    std::ofstream(dir / "keep.zip") << "old";
    os->writeSizeCell = 0xF0000000;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Export("keep.zip", DbExportMode::kRam), "FAILED First\nFAILED Second\nexport FAILED\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "m68k read32 failed\nDB backup: failed to prepare safe environment for syscalls\n");
    EXPECT_TRUE(rig->Cpu()->halted);
    EXPECT_EQ(FileContents(dir / "keep.zip"), "old");
}

TEST_F(DbExportTest, AnUnwritableTargetIsReported) {
    Add("First", 0x80001000, "memo", 0);
    const std::string target = (dir / "missing" / "x.zip").string();
    EXPECT_EQ(Export("missing/x.zip", DbExportMode::kRam), "OK First\nfailed to write export to " + target + ": No such file or directory\n");
}
