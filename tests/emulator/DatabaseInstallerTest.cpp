// Database installation on the fake Palm OS: through ExgDBRead on Palm OS 3 and 4, by single
// data manager calls on Palm OS 2 (and on Palm OS 3 for an empty database the exchange manager
// refused), and from zip archives.
#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "DatabaseToolsTest.h"
#include "common/Diagnostics.h"
#include "tests/common/TestFiles.h"
#include "common/ZipArchiveWriter.h"
#include "emulator/DatabaseImage.h"
#include "emulator/DatabaseInstaller.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmSession.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmBankMapped.h"
#include "m68k/M68kState.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Version words given to BootDataManager; DamagedImageTest compares them with ">= kOs3", so they
// must stay in this order.
constexpr uint32_t kOs2 = 0x02003000;
constexpr uint32_t kOs3 = 0x03503000;
constexpr uint32_t kOs4 = 0x04003000;

// The image's entries as (data) in order, for comparison with what the OS holds.
std::vector<std::vector<uint8_t>> EntryData(const std::vector<uint8_t>& image) {
    // The offset field sits at a different place in a resource entry than in a record entry, so
    // the attributes decide which field is read.
    const uint16_t attributes = pdb::Get16(image.data() + pdb::kAttributes);
    const uint32_t entrySize = pdb::EntrySize(attributes);
    const uint32_t field = pdb::IsResourceDb(attributes) ? pdb::kResourceOffsetField : pdb::kRecordOffsetField;
    const uint32_t n = pdb::Get16(image.data() + pdb::kEntryCount);
    std::vector<std::vector<uint8_t>> data;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t offset = pdb::Get32(image.data() + pdb::kHeaderSize + i * entrySize + field);
        // Each entry's data runs from its own offset to the next entry's offset, and the last
        // entry's data runs to the end of the image; for example, offsets 100, 110 and 110 in a
        // 118-byte image give 10, 0 and 8 bytes.
        const uint32_t end = i + 1 < n ? pdb::Get32(image.data() + pdb::kHeaderSize + (i + 1) * entrySize + field)
                                       : uint32_t(image.size());
        // The offsets must rise and stay within the image; callers pass only fixtures or prefixes
        // that the importer has accepted.
        data.emplace_back(image.begin() + offset, image.begin() + end);
    }
    return data;
}

// Only the data of each entry is kept, so that it can be compared with EntryData; types, IDs and
// attributes are checked separately.
std::vector<std::vector<uint8_t>> DbData(const FakeDb& db) {
    std::vector<std::vector<uint8_t>> data;
    for (const FakeDbEntry& entry : db.entries) data.push_back(entry.data);
    return data;
}

}  // namespace

class DatabaseInstallerTest : public DatabaseToolsTest {};

TEST_F(DatabaseInstallerTest, Os4ExchangeManagerTakesA100KbPrcByteForByte) {
    BootDataManager(kOs4);
    const std::vector<uint8_t> image = Fixture("big.prc");
    ASSERT_EQ(image.size(), 100u * 1024);
    gLogDomains = kLogInstaller;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Install(image), "installation successful\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "installing database via exgmgr\n");

    const FakeDb db = FindDb("Big");
    ASSERT_NE(db.localId, 0u);
    EXPECT_EQ(db.localId & 1, 1u);
    // Header fields from the attributes to the seed, as the image has them.
    EXPECT_EQ(std::vector<uint8_t>(db.header.begin() + 32, db.header.end()),
              std::vector<uint8_t>(image.begin() + 32, image.begin() + 72));
    EXPECT_EQ(DbData(db), EntryData(image));
    ASSERT_EQ(db.entries.size(), 5u);
    EXPECT_EQ(db.entries[4].type, 0x64617461u);  // 'data'
    EXPECT_EQ(db.entries[4].id, 1004);
    // 25 requests of 4,096 bytes, and one more that gets nothing.
    EXPECT_EQ(EmMemHostReadLong(FAKEOS_DM_READ_CALLS), 26u);
    EXPECT_EQ(HostCallbackCount(), 0u);
    EXPECT_EQ(EmBankMapped::Blocks().size(), 0u);
    EXPECT_EQ(gSession.GetNestLevel(), 0);
}

TEST_F(DatabaseInstallerTest, ReadProcedureDeliversTheRestThenNothing) {
    BootDataManager(kOs4);
    // 4,096 + 100 bytes: a full request, the last 100 bytes, then none.
    std::vector<uint8_t> image = Fixture("resources.prc");
    // The image is padded to 4,196 bytes, so resources.prc must be shorter than that for tail to
    // be positive.
    const size_t tail = 4096 + 100 - image.size();
    // This is the offset of the second resource: the header size, plus one 10-byte resource entry,
    // plus the offset field.
    const uint32_t lastOffset = pdb::Get32(image.data() + pdb::kHeaderSize + 10 + pdb::kResourceOffsetField);
    image.insert(image.end(), tail, 0x5A);
    EXPECT_EQ(Install(image), "installation successful\n");
    // Three reads: a full 4,096 bytes, then the last 100, then an empty read that ends the
    // transfer.
    EXPECT_EQ(EmMemHostReadLong(FAKEOS_DM_READ_CALLS), 3u);
    const FakeDb db = FindDb("Resources");
    ASSERT_EQ(db.entries.size(), 2u);
    // The padding belongs to the last resource, since its data runs from its offset to the end of
    // the image.
    EXPECT_EQ(db.entries[1].data.size(), image.size() - lastOffset);
}

struct ExchangeCase {
    const char* name;
    uint16_t failTrap;
    uint16_t failErr;
    // The value written to the fake OS's "needs reset" word before the install.
    bool needReset;
    // When set, the same image is installed first, so the install under test has to overwrite it.
    bool installTwice;
    int32_t result;
    const char* line;
};

class ExchangeResultTest : public DatabaseToolsTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(ExchangeResultTest, ResultAndLine) {
    const ExchangeCase& c = GetParam();
    BootDataManager(kOs4);
    const std::vector<uint8_t> image = Fixture("records.pdb");
    // The earlier copy is installed before the failure is armed, so that install succeeds.
    if (c.installTwice) {
        ASSERT_EQ(exmgrInstall(uint32_t(image.size()), image.data()), kInstallSuccess);
    }
    FailTrap(c.failTrap, c.failErr);
    EmMemHostWriteWord(FAKEOS_DM_CFG_NEED_RESET, c.needReset ? 1 : 0);
    EXPECT_EQ(exmgrInstall(uint32_t(image.size()), image.data()), c.result);

    // Both paths start from the same state, so the installed copy and the armed failure are set up
    // again before Install is called.
    if (c.installTwice) {
        ASSERT_EQ(exmgrInstall(uint32_t(image.size()), image.data()), kInstallSuccess);
    }
    FailTrap(c.failTrap, c.failErr);
    // Install turns the same result code into the line the user sees, so each case checks both the
    // code and its wording.
    EXPECT_EQ(Install(image), std::string(c.line) + "\n");
    EXPECT_EQ(HostCallbackCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExchangeResultTest,
    ::testing::Values(
        ExchangeCase{"Installed", 0, 0, false, false, kInstallSuccess, "installation successful"},
        ExchangeCase{"NeedsReset", 0, 0, true, false, kInstallSuccessNeedsReset,
                     "installation successful; device requires reset"},
        ExchangeCase{"OutOfMemory", 0xA342, 0x0201, false, false, kInstallOutOfMemory,
                     "installation failed: not enough memory"},
        ExchangeCase{"DatabaseOpen", 0xA342, 0x0205, false, false, kInstallDatabaseOpen,
                     "installation failed: DB is open"},
        ExchangeCase{"Corrupt", 0xA342, 0x0209, false, false, kInstallCorrupt,
                     "installation failed: database file corrupt"},
        ExchangeCase{"OtherError", 0xA342, 0x0202, false, false, kInstallFailed,
                     "installation failed for unknown reason"},
        // The existing database cannot be deleted: the delete procedure refuses, the OS fails.
        ExchangeCase{"CannotOverwrite", 0xA042, 0x0205, false, true, kInstallCannotOverwrite,
                     "installation failed: could not overwrite existing DB"},
        ExchangeCase{"Overwrites", 0, 0, false, true, kInstallSuccess, "installation successful"}),
    [](const ::testing::TestParamInfo<ExchangeCase>& info) { return info.param.name; });

TEST_F(DatabaseInstallerTest, OverwriteDeletesTheRamDatabaseButNeverARomOne) {
    BootDataManager(kOs4);
    const std::vector<uint8_t> records = Fixture("records.pdb");
    EXPECT_EQ(Install(records), "installation successful\n");
    ClearLog();
    EXPECT_EQ(Install(records), "installation successful\n");
    // A second install of the same image reads the new data and then deletes the database already
    // in RAM, in that order.
    EXPECT_THAT(DataManagerCalls(), ElementsAre(0xA342, 0xA042));
    EXPECT_THAT(DbNames(), ElementsAre("System", "Records"));

    // A database named like the ROM's: the delete procedure leaves the ROM one and says yes.
    std::vector<uint8_t> system = Fixture("memo.pdb");
    // The name field is zeroed first so that no byte of memo.pdb's own name follows "System".
    std::fill(system.begin(), system.begin() + 32, 0);
    std::memcpy(system.data(), "System", 6);
    ClearLog();
    EXPECT_EQ(Install(system), "installation successful\n");
    // Only the read call appears, and no delete call, because the same-named database that exists
    // is in ROM; both copies remain listed.
    EXPECT_THAT(DataManagerCalls(), ElementsAre(0xA342));
    EXPECT_THAT(DbNames(), ElementsAre("System", "Records", "System"));
}

// Everything the fake OS holds of a database, as bytes: its row, its info blocks and its
// entries with their chunks.
std::vector<uint8_t> DbBytes(const FakeDb& db) {
    // The row, the local ID, both info blocks and every field of every entry are joined in one
    // vector, so a single comparison shows whether anything changed.
    std::vector<uint8_t> bytes(db.header);
    auto add = [&bytes](const std::vector<uint8_t>& more) { bytes.insert(bytes.end(), more.begin(), more.end()); };
    auto add32 = [&bytes](uint32_t value) {
        // Values are appended high byte first.
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(value >> shift));
    };
    add32(db.localId);
    add(db.appInfo);
    add(db.sortInfo);
    for (const FakeDbEntry& entry : db.entries) {
        add32(entry.attributes);
        add32(entry.uniqueId);
        add32(entry.type);
        add32(entry.id);
        add32(entry.chunkId);
        add(entry.data);
    }
    return bytes;
}

struct DamagedCase {
    std::string name;
    uint32_t romVersion;
    const char* fixture;
    bool namesakeInstalled;
};

class DamagedImageTest : public DatabaseToolsTest, public ::testing::WithParamInterface<DamagedCase> {};

// A damaged layout is refused as corrupt before the OS is asked, whether or not a database of
// its name is installed (the OS would ask to delete that one before it reads the new data, and
// without one it fails in its own words, "not enough memory" for an offset far past the end).
TEST_P(DamagedImageTest, IsRefusedAsCorruptBeforeTheOsIsAsked) {
    const DamagedCase& c = GetParam();
    BootDataManager(c.romVersion);
    if (c.namesakeInstalled) {
        ASSERT_EQ(Install(Fixture("standard_gap.in")), "installation successful\n");
    }
    const FakeDb before = FindDb("Two");
    // When no database named "Two" is installed, FindDb returns an empty FakeDb with local ID 0,
    // and the comparisons below use that empty value.
    ASSERT_EQ(before.localId != 0, c.namesakeInstalled);
    const std::vector<std::string> names = DbNames();

    std::vector<uint8_t> damaged = Fixture(c.fixture);
    // The fixture must itself be reported as damaged; otherwise the test would not be testing a
    // refusal.
    ASSERT_FALSE(FindDatabaseImageDamage(uint32_t(damaged.size()), damaged.data()).empty());
    // The damaged image is renamed to "Two", which is the name of the database in standard_gap.in,
    // so in the namesake case the OS would have a database to delete.
    std::fill(damaged.begin(), damaged.begin() + pdb::kNameSize, 0);
    std::memcpy(damaged.data(), "Two", 3);
    ClearLog();
    EXPECT_EQ(Install(damaged), "installation failed: database file corrupt\n");
    EXPECT_THAT(DataManagerCalls(), ElementsAre());
    // The namesake's bytes are unchanged, so no delete happened before the refusal.
    EXPECT_EQ(DbBytes(FindDb("Two")), DbBytes(before));
    EXPECT_EQ(DbNames(), names);
    EXPECT_EQ(HostCallbackCount(), 0u);
    // The exchange-manager entry point is also checked directly on Palm OS 3 and later, which
    // install through it.
    if (c.romVersion >= kOs3) {
        EXPECT_EQ(exmgrInstall(uint32_t(damaged.size()), damaged.data()), kInstallCorrupt);
        EXPECT_THAT(DataManagerCalls(), ElementsAre());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedImageTest,
    ::testing::ValuesIn([] {
        std::vector<DamagedCase> cases;
        const struct {
            uint32_t version;
            const char* os;
        } systems[] = {{kOs2, "Os2"}, {kOs3, "Os3"}, {kOs4, "Os4"}};
        const char* fixtures[] = {"offsets_decrease.in",        "offset_past_size.in", "offset_far_past_size.in",
                                  "sortinfo_before_appinfo.in", "entries_past_end.in", "short.in",
                                  "negative_gap.in",            "appinfo_inside_entries.in"};
        for (const auto& system : systems) {
            for (const char* fixture : fixtures) {
                // Palm OS 3 rebuilds an image whose data begins inside its entry list (below).
                const bool inside = std::strstr(fixture, "gap") || std::strstr(fixture, "inside");
                if (inside && system.version == kOs3) continue;
                // The stem is the fixture name without its extension, giving test names such as
                // "Os2_short_alone".
                const std::string stem(fixture, std::strchr(fixture, '.'));
                // 3 systems × 8 fixtures × 2 namesake settings make 48 cases, minus the 4 skipped
                // for Palm OS 3: 44 cases.
                for (bool namesake : {true, false}) {
                    cases.push_back({std::string(system.os) + "_" + stem + (namesake ? "_over_namesake" : "_alone"),
                                     system.version, fixture, namesake});
                }
            }
        }
        return cases;
    }()),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

// On Palm OS 3 every image is rebuilt with the standard gap before the OS sees it: one whose
// records or app-info block begin inside its entry list is installed as the rebuild moves it,
// over its namesake or alone.
TEST_F(DatabaseInstallerTest, Os3RebuildsDataThatBeginsInsideTheEntryList) {
    for (const char* stem : {"negative_gap", "appinfo_inside_entries"}) {
        for (bool namesake : {true, false}) {
            SCOPED_TRACE(testing::Message() << stem << (namesake ? " over its namesake" : " alone"));
            BootDataManager(kOs3);
            if (namesake) {
                ASSERT_EQ(Install(Fixture("standard_gap.in")), "installation successful\n");
            }
            std::vector<uint8_t> image = Fixture(std::string(stem) + ".in");
            std::vector<uint8_t> rebuilt = Fixture(std::string(stem) + ".out");
            // Both images get the same name, so the installed database can be compared with the
            // entries of the rebuilt image.
            for (std::vector<uint8_t>* bytes : {&image, &rebuilt}) {
                std::fill(bytes->begin(), bytes->begin() + pdb::kNameSize, 0);
                std::memcpy(bytes->data(), "Two", 3);
            }
            EXPECT_EQ(Install(image), "installation successful\n");
            // The data is compared with the rebuilt image, because the rebuilt offsets are the
            // ones the OS received.
            EXPECT_EQ(DbData(FindDb("Two")), EntryData(rebuilt));
            // Over its namesake, the new database replaces the old one rather than adding a second
            // "Two".
            EXPECT_THAT(DbNames(), ElementsAre("System", "Two"));
        }
    }
}

// A localized name (Latin-1, Shift-JIS) is no damage: the database installs, and a second
// version replaces the first, on every OS version.
TEST_F(DatabaseInstallerTest, ALocalizedNameInstallsAndUpdates) {
    const struct {
        const char* stem;
        std::string name;
    } databases[] = {{"cafe", "Caf\xe9"}, {"memo_sjis", "\x83\x81\x83\x82"}};
    for (uint32_t version : {kOs2, kOs3, kOs4}) {
        for (const auto& db : databases) {
            SCOPED_TRACE(testing::Message() << std::hex << version << " " << db.stem);
            BootDataManager(version);
            const std::vector<uint8_t> first = Fixture(std::string(db.stem) + "_v1.pdb");
            const std::vector<uint8_t> second = Fixture(std::string(db.stem) + "_v2.pdb");
            EXPECT_EQ(Install(first), "installation successful\n");
            EXPECT_EQ(DbData(FindDb(db.name)), EntryData(first));
            EXPECT_EQ(Install(second), "installation successful\n");
            EXPECT_EQ(DbData(FindDb(db.name)), EntryData(second));
            EXPECT_THAT(DbNames(), ElementsAre("System", db.name));
            EXPECT_EQ(HostCallbackCount(), 0u);
        }
    }
}

TEST_F(DatabaseInstallerTest, RefusedWhileTheOsIsNotReady) {
    BootDataManager(kOs4);
    const std::vector<uint8_t> image = Fixture("records.pdb");
    regs.stopped = 1;
    // A stopped CPU is refused at the exchange-manager entry with its own code, before any call.
    EXPECT_EQ(exmgrInstall(uint32_t(image.size()), image.data()), kInstallCpuStopped);
    testing::internal::CaptureStderr();
    EXPECT_EQ(EmFileImport(image.data(), uint32_t(image.size())), kImportDeviceNotReady);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "WARNING: attempt to install files with stopped CPU\n");
    regs.stopped = 0;
    // A stopped processor clock is refused the same way as a stopped CPU.
    FakeProcessorBlock::fgClockStopped = true;
    EXPECT_EQ(EmFileImport(image.data(), uint32_t(image.size())), kImportDeviceNotReady);
    FakeProcessorBlock::fgClockStopped = false;

    // While the UI is not initialized, Install reports an internal error without making a single
    // data manager call.
    gSystemState.uiInitialized = false;
    EXPECT_EQ(Install(image), "installation failed: internal error in PalmOS\n");
    EXPECT_THAT(DataManagerCalls(), ElementsAre());
    EXPECT_EQ(FindDb("Records").localId, 0u);
}

TEST_F(DatabaseInstallerTest, Os4InstallsANonstandardGapUnchecked) {
    BootDataManager(kOs4);
    gLogDomains = kLogInstaller;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Install(Fixture("gap_of_six.in")), "installation successful\n");
    // Palm OS 4 installs the image without fixing it up, so only the exchange-manager line is
    // traced.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "installing database via exgmgr\n");
    EXPECT_EQ(DbData(FindDb("Two")), (std::vector<std::vector<uint8_t>>{{'a', 'b', 'c', 'd'}, {'e', 'f', 'g', 'h'}}));
}

TEST_F(DatabaseInstallerTest, Os3HandsTheRebuiltImageToTheExchangeManager) {
    BootDataManager(kOs3);
    gLogDomains = kLogInstaller;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Install(Fixture("gap_of_six.in")), "installation successful\n");
    // On Palm OS 3, the gap of 6 bytes is fixed before the exchange manager sees the image, and
    // both steps are traced.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "fixing up database with nonstandard gap of 6 bytes\n"
              "attempting to install database via exgmgr\n");
    EXPECT_EQ(DbData(FindDb("Two")), (std::vector<std::vector<uint8_t>>{{'a', 'b', 'c', 'd'}, {'e', 'f', 'g', 'h'}}));
}

TEST_F(DatabaseInstallerTest, Os3RetriesAnEmptyDatabaseManuallyOnly) {
    // The failure is armed while booting, so the very first exchange-manager read is refused as
    // corrupt.
    BootDataManager(kOs3, 0xA342, 0x0209);
    gLogDomains = kLogInstaller;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Install(Fixture("empty.pdb")), "installation successful\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "attempting to install database via exgmgr\n"
              "installation via exgmgr failed, retrying manually\n");
    EXPECT_NE(FindDb("EmptyDB").localId, 0u);
    // The manual retry creates the database itself, so the create call appears in the log.
    EXPECT_THAT(DataManagerCalls(), ::testing::Contains(0xA041));

    // A database with records is not retried.
    gLogDomains = 0;
    FailTrap(0xA342, 0x0209);
    ClearLog();
    EXPECT_EQ(Install(Fixture("records.pdb")), "installation failed: database file corrupt\n");
    // A database with records is not retried: the failed read is the only call, and no database is
    // created.
    EXPECT_THAT(DataManagerCalls(), ElementsAre(0xA342));
    EXPECT_EQ(FindDb("Records").localId, 0u);
}

TEST_F(DatabaseInstallerTest, Os2BuildsTheDatabaseCallByCall) {
    BootDataManager(kOs2);
    const std::vector<uint8_t> image = Fixture("records.pdb");
    gLogDomains = kLogInstaller;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Install(image), "installation successful\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "manually installing database\n");

    // Find, create, find, info, open; the app-info and sort-info blocks; three records (the
    // zero-length one is skipped); the modification number again; close.
    const std::vector<uint16_t> block = {0xA059, 0xA021, 0xA076, 0xA022, 0xA020, 0xA047};
    const std::vector<uint16_t> record = {0xA055, 0xA021, 0xA076, 0xA022, 0xA051, 0xA05E};
    std::vector<uint16_t> expected = {0xA045, 0xA041, 0xA045, 0xA047, 0xA049};
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), block.begin(), block.end());
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), record.begin(), record.end());
    expected.push_back(0xA047);
    expected.push_back(0xA04A);
    EXPECT_EQ(DataManagerCalls(), expected);

    const std::vector<FakeOsLogEntry> log = ReadLog();
    std::vector<std::string> created, recordInfo;
    // In the log, the entry after a call's tag holds that call's argument bytes.
    for (size_t i = 0; i + 1 < log.size(); ++i) {
        // The created name drops the last byte of its argument, the terminating NUL.
        if (log[i].tag == 0xA041) created.emplace_back(log[i + 1].bytes.begin(), log[i + 1].bytes.end() - 1);
        if (log[i].tag == 0xA051) {
            std::string hex;
            // Each argument byte becomes two uppercase hex digits, so six bytes give a
            // 12-character string.
            for (uint8_t b : log[i + 1].bytes) hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
            recordInfo.push_back(hex);
        }
    }
    EXPECT_THAT(created, ElementsAre("Records"));
    // (attributes, unique ID) of records 0, 2 and 3.
    EXPECT_THAT(recordInfo, ElementsAre("0043000A0B0C", "001000FFFFFF", "004100123456"));
    // DmCreateDatabase(card 0, name, creator, type, resDB false).
    const std::vector<FakeOsLogEntry> creates = EntriesOf(0xA041);
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_TRUE(MatchesPattern(creates[0].bytes, "0000 PPPPPPPP 74657374 44415441 00??"));

    const FakeDb db = FindDb("Records");
    ASSERT_NE(db.localId, 0u);
    // The first 20 header bytes from offset 32 must match the image; the bytes after them are not
    // compared on this path.
    EXPECT_EQ(std::vector<uint8_t>(db.header.begin() + 32, db.header.begin() + 52),
              std::vector<uint8_t>(image.begin() + 32, image.begin() + 52));
    EXPECT_EQ(db.appInfo, std::vector<uint8_t>({'A', 'P', 'P', 'I', 'N', 'F', 'O', '1'}));
    EXPECT_EQ(db.sortInfo, std::vector<uint8_t>({'S', 'R', 'T', '2'}));
    ASSERT_EQ(db.entries.size(), 3u);
    EXPECT_EQ(db.entries[0].data, std::vector<uint8_t>({'f', 'i', 'r', 's', 't', ' ', 'r', 'e', 'c', '!'}));
    // These two checks agree with the logged record info: 0xFFFFFF for record 2 and attributes
    // 0x41 for record 3.
    EXPECT_EQ(db.entries[1].uniqueId, 0xFFFFFFu);
    EXPECT_EQ(db.entries[2].attributes, 0x41);
    EXPECT_EQ(HostCallbackCount(), 0u);
    EXPECT_EQ(EmBankMapped::Blocks().size(), 0u);
}

TEST_F(DatabaseInstallerTest, Os2InstallsResourcesAndReplacesARamDatabase) {
    BootDataManager(kOs2);
    const std::vector<uint8_t> image = Fixture("resources.prc");
    EXPECT_EQ(Install(image), "installation successful\n");
    ClearLog();
    EXPECT_EQ(Install(image), "installation successful\n");
    const std::vector<uint16_t> calls = DataManagerCalls();
    ASSERT_GE(calls.size(), 3u);
    // Replacing a RAM database on Palm OS 2 starts with find, then delete, then create.
    EXPECT_EQ(std::vector<uint16_t>(calls.begin(), calls.begin() + 3), (std::vector<uint16_t>{0xA045, 0xA042, 0xA041}));
    // Each of these two calls happens once for each of the two resources in the image.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 0xA06C), 2);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 0xA061), 2);
    EXPECT_THAT(DbNames(), ElementsAre("System", "Resources"));
    const FakeDb db = FindDb("Resources");
    EXPECT_EQ(DbData(db), EntryData(image));
    ASSERT_EQ(db.entries.size(), 2u);
    EXPECT_EQ(db.entries[1].type, 0x74535452u);  // 'tSTR'
    EXPECT_EQ(db.entries[1].id, 1000);
}

struct ImportCase {
    const char* name;
    const char* fixture;
    int32_t result;
};

class ImportValidationTest : public DatabaseToolsTest, public ::testing::WithParamInterface<ImportCase> {};

TEST_P(ImportValidationTest, RefusedBeforeAnyCall) {
    BootDataManager(kOs2);
    const std::vector<uint8_t> image = Fixture(GetParam().fixture);
    // Each damaged fixture maps to its own import code, and the check runs before any OS call is
    // made.
    EXPECT_EQ(EmFileImport(image.data(), uint32_t(image.size())), GetParam().result);
    EXPECT_THAT(DataManagerCalls(), ElementsAre());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportValidationTest,
    ::testing::Values(ImportCase{"Short", "short.in", kImportBadHeader},
                      ImportCase{"EntryListPastEnd", "entries_past_end.in", kImportBadHeader},
                      ImportCase{"NameUnterminated", "name_unterminated.in", kImportNameTooLong},
                      ImportCase{"NameUnprintable", "name_unprintable.in", kImportUnprintableName},
                      ImportCase{"RecordSizeNegative", "offsets_decrease.in", kImportNegativeRecordSize},
                      ImportCase{"RecordPastEnd", "offset_past_size.in", kImportRecordOutOfBounds},
                      ImportCase{"RecordInsideEntryList", "negative_gap.in", kImportRecordOutOfBounds},
                      ImportCase{"DuplicateResource", "duplicate.prc", kImportDuplicateResource},
                      ImportCase{"EmptyResource", "zero_resource.prc", kImportEmptyResource},
                      ImportCase{"SortInfoBeforeAppInfo", "sortinfo_before_appinfo.in", kImportBadHeader}),
    [](const ::testing::TestParamInfo<ImportCase>& info) { return info.param.name; });

TEST_F(DatabaseInstallerTest, ImportRefusesAChainedListAndBlocksOutsideTheImage) {
    BootDataManager(kOs2);
    std::vector<uint8_t> chained = Fixture("records.pdb");
    // Any nonzero value in the next-record-list field is refused, because the importer reads only
    // one entry list.
    pdb::Put32(chained.data() + pdb::kNextRecordList, 1);
    EXPECT_EQ(EmFileImport(chained.data(), uint32_t(chained.size())), kImportRecordListChained);
    std::vector<uint8_t> inside = Fixture("resources.prc");
    // The first resource's offset is set to 80, inside the header and entry list, where no
    // resource data can begin.
    pdb::Put32(inside.data() + pdb::kHeaderSize + pdb::kResourceOffsetField, 80);
    EXPECT_EQ(EmFileImport(inside.data(), uint32_t(inside.size())), kImportResourceOutOfBounds);
    // An app-info block that would start behind the image's end.
    std::vector<uint8_t> appInfo = Fixture("empty.pdb");
    // The app-info block is set to start 10 bytes past the end of the image.
    pdb::Put32(appInfo.data() + pdb::kAppInfo, uint32_t(appInfo.size()) + 10);
    EXPECT_EQ(EmFileImport(appInfo.data(), uint32_t(appInfo.size())), kImportBadHeader);
    EXPECT_THAT(DataManagerCalls(), ElementsAre());
}

struct RollbackCase {
    const char* name;
    uint16_t trap;
    uint16_t err;
    // Which occurrence of the trap fails: with 1, the first call fails; with 3, the third.
    uint16_t nth;
    int32_t result;
};

class ImportRollbackTest : public DatabaseToolsTest, public ::testing::WithParamInterface<RollbackCase> {};

TEST_P(ImportRollbackTest, DeletesWhatItCreated) {
    const RollbackCase& c = GetParam();
    BootDataManager(kOs2, c.trap, c.err, c.nth);
    const std::vector<uint8_t> image = Fixture("records.pdb");
    EXPECT_EQ(EmFileImport(image.data(), uint32_t(image.size())), c.result);
    const std::vector<uint16_t> calls = DataManagerCalls();
    ASSERT_GE(calls.size(), 2u);
    // Every rollback ends by closing the half-built database and then deleting it, so the OS is
    // left with only System.
    EXPECT_EQ(std::vector<uint16_t>(calls.end() - 2, calls.end()), (std::vector<uint16_t>{0xA04A, 0xA042}));
    EXPECT_EQ(FindDb("Records").localId, 0u);
    EXPECT_THAT(DbNames(), ElementsAre("System"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImportRollbackTest,
    ::testing::Values(RollbackCase{"RecordInfo", 0xA051, 0x0202, 2, 0x0202 - 0x40000},
                      RollbackCase{"ReleaseRecord", 0xA05E, 0x0203, 1, 0x0203 - 0x40000},
                      RollbackCase{"NewRecordOutOfMemory", 0xA055, 0x0201, 3, kImportRecordNoMemory},
                      RollbackCase{"NewRecordOther", 0xA055, 0x0214, 1, 0x0214 - 0x40000},
                      RollbackCase{"AppInfoHandle", 0xA059, 0x0201, 1, 0x0201 - 0x40000},
                      RollbackCase{"SortInfoStored", 0xA047, 0x0202, 3, 0x0202 - 0x40000}),
    [](const ::testing::TestParamInfo<RollbackCase>& info) { return info.param.name; });

TEST_F(DatabaseInstallerTest, ImportFailuresBeforeOpeningAndAfterTheRecords) {
    // The create call fails: nothing to roll back.
    BootDataManager(kOs2, 0xA041, 0x0219);
    const std::vector<uint8_t> image = Fixture("resources.prc");
    EXPECT_EQ(EmFileImport(image.data(), uint32_t(image.size())), 0x0219 - 0x40000);
    // When the create call fails, no database exists, so there is nothing to delete.
    EXPECT_THAT(DataManagerCalls(), ElementsAre(0xA045, 0xA041));

    // The open fails: the database goes again, with DmGetLastErr's error.
    FailTrap(0xA049, 0x0206);
    ClearLog();
    EXPECT_EQ(EmFileImport(image.data(), uint32_t(image.size())), 0x0206 - 0x40000);
    // After a failed open, the importer asks for the last error and deletes the database it
    // created.
    EXPECT_THAT(DataManagerCalls(), ElementsAre(0xA045, 0xA041, 0xA045, 0xA047, 0xA049, 0xA04E, 0xA042));
    EXPECT_THAT(DbNames(), ElementsAre("System"));

    // A resource without memory.
    FailTrap(0xA06C, 0x0201, 2);
    EXPECT_EQ(EmFileImport(image.data(), uint32_t(image.size())), kImportResourceNoMemory);
    EXPECT_THAT(DbNames(), ElementsAre("System"));

    // The last info call fails: the database is complete and stays.
    FailTrap(0xA047, 0x0202, 2);
    EXPECT_EQ(EmFileImport(image.data(), uint32_t(image.size())), 0x0202 - 0x40000);
    EXPECT_EQ(DbData(FindDb("Resources")), EntryData(image));
    // The word at this row offset reads 0, so the database was left closed even though the import
    // failed.
    EXPECT_EQ(EmMemHostReadWord(FindDb("Resources").localId - 1 + FAKEOS_DM_DB_OPEN), 0u);
}

TEST_F(DatabaseInstallerTest, ZipArchiveEntriesInstallInArchiveOrder) {
    BootDataManager(kOs4);
    const std::filesystem::path dir = MakeTestDirectory("zip-install");
    std::filesystem::create_directories(dir / "in" / "sub");
    for (const char* name : {"resources.prc", "memo.pdb"}) {
        const std::vector<uint8_t> bytes = Fixture(name);
        const std::filesystem::path target = dir / "in" / (std::string(name) == "memo.pdb" ? "sub" : "") / name;
        std::FILE* out = std::fopen(target.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    // "sub" is named before resources.prc, so the archive holds sub/, then sub/memo.pdb, then
    // resources.prc.
    const std::string command = "cd '" + (dir / "in").string() + "' && zip -q -r ../both.zip sub resources.prc";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string archive = FileContents(dir / "both.zip");

    ZipfileWalker walker(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
    // The directory entry is counted, but the walk below never stops on it, so only the two files
    // are installed.
    EXPECT_EQ(walker.EntryCount(), 3);  // the directory and two files
    std::vector<std::string> names;
    for (walker.Next(); walker.HasCurrent(); walker.Next()) {
        names.push_back(walker.CurrentName());
        EXPECT_EQ(Install(walker.CurrentData()), "installation successful\n");
    }
    EXPECT_TRUE(walker.IsDone());
    EXPECT_THAT(names, ElementsAre("sub/memo.pdb", "resources.prc"));
    // The databases appear in the order they were installed, which is archive order, not name
    // order.
    EXPECT_THAT(DbNames(), ElementsAre("System", "memo", "Resources"));
    EXPECT_EQ(DbData(FindDb("memo")), EntryData(Fixture("memo.pdb")));
    std::filesystem::remove_all(dir);
}

// An archive of a 58-byte entry "first.pdb" and memo.pdb, built by the project's zip writer;
// `patch` then changes the first entry's local header and central directory record.
std::vector<uint8_t> TwoEntryArchive(const std::function<void(uint8_t* local, uint8_t* central)>& patch = {}) {
    ZipArchiveWriter zip;
    // The 58 bytes of 'a' (0x61) form the first entry, which the entry tests damage.
    const std::vector<uint8_t> small(58, 0x61), second = Fixture("memo.pdb");
    zip.OpenEntry("first.pdb");
    EXPECT_TRUE(zip.Write(small.data(), small.size()));
    EXPECT_TRUE(zip.CloseEntry(true));
    zip.OpenEntry("memo.pdb");
    EXPECT_TRUE(zip.Write(second.data(), second.size()));
    EXPECT_TRUE(zip.CloseEntry(true));
    std::vector<uint8_t> archive;
    EXPECT_TRUE(zip.Finish(archive));
    // The first central-directory signature belongs to the first entry, and that entry's local
    // header starts at byte 0 of the archive.
    const uint8_t signature[] = {'P', 'K', 1, 2};
    const auto central = std::search(archive.begin(), archive.end(), std::begin(signature), std::end(signature));
    EXPECT_NE(central, archive.end());
    if (patch) patch(archive.data(), &*central);
    return archive;
}

void Put32Le(uint8_t* p, uint32_t value) {
    // Zip fields are little-endian, unlike the database images.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

// The central directory record's uncompressed size lies at offset 24.
std::vector<uint8_t> ArchiveWithForgedSize(uint32_t declared) {
    return TwoEntryArchive([declared](uint8_t*, uint8_t* central) { Put32Le(central + 24, declared); });
}

struct ArchiveCase {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* failure;  // empty: the archive reads, without a file
};

// Every archive that cannot be read says why; one that reads but holds nothing says nothing
// here (the install command tells the user that nothing was in it).
TEST(ZipfileWalker, UnreadableArchivesSayWhy) {
    const std::vector<uint8_t> good = TwoEntryArchive();
    const uint8_t endSignature[] = {'P', 'K', 5, 6};
    // The end record is found by its signature; from its start, the central directory's offset is
    // at byte 16, and the two entry counts are at bytes 8 and 10.
    const size_t end = size_t(std::search(good.begin(), good.end(), std::begin(endSignature), std::end(endSignature)) -
                              good.begin());
    ASSERT_LT(end, good.size());
    std::vector<uint8_t> directoryPastEnd = good, tooManyEntries = good, brokenRecord = good;
    Put32Le(directoryPastEnd.data() + end + 16, uint32_t(good.size()) + 100);  // where the directory starts
    // The record claims 3 entries while the directory holds only 2 records.
    tooManyEntries[end + 8] = tooManyEntries[end + 10] = 3;                      // entries on this disk, in all
    ZipArchiveWriter emptyWriter;
    std::vector<uint8_t> emptyArchive;
    ASSERT_TRUE(emptyWriter.Finish(emptyArchive));
    std::vector<uint8_t> directoryOnly(good.begin() + ptrdiff_t(end), good.end());
    const ArchiveCase cases[] = {
        {"garbage", std::vector<uint8_t>(100, 0x41), "not a zip archive"},
        {"cut before its directory", std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(good.size() / 2)),
         "not a zip archive"},
        {"directory past the end", directoryPastEnd, "damaged zip archive"},
        {"more entries than records", tooManyEntries, "damaged zip archive"},
        {"empty file", {}, ""},
        {"end record alone", emptyArchive, ""},
    };
    for (const ArchiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZipfileWalker walker(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(walker.ArchiveFailure(), c.failure);
        walker.Next();
        EXPECT_FALSE(walker.HasCurrent());
        // Every unreadable or empty archive reports itself as done after one Next, so the install
        // loop cannot spin forever.
        EXPECT_TRUE(walker.IsDone());  // the install command walks until done
    }
}

struct EntryCase {
    const char* name;
    std::function<void(uint8_t* local, uint8_t* central)> patch;
    std::string failure;
};

// An entry that cannot be read stops the walk with its name and why; the next one still reads.
// A declared size is a claim, not an allocation: the buffer never grows towards it.
TEST(ZipfileWalker, EntriesThatCannotBeReadSayWhy) {
    auto method = [](uint16_t value) {
        return [value](uint8_t* local, uint8_t* central) {
            // The compression method is at byte 8 of the local header and at byte 10 of the
            // central record; both are changed so they still agree.
            local[8] = central[10] = uint8_t(value);
            local[9] = central[11] = uint8_t(value >> 8);
        };
    };
    // 48 << 20 is 50,331,648, and 65 << 20 is 68,157,440; the second is larger than any database,
    // so it is refused before any data is read.
    const EntryCase cases[] = {
        {"declares 48 MiB", [](uint8_t*, uint8_t* central) { Put32Le(central + 24, 48u << 20); },
         "its data does not match the size the archive gives (50331648 bytes)"},
        {"declares one byte more", [](uint8_t*, uint8_t* central) { Put32Le(central + 24, 59); },
         "its data does not match the size the archive gives (59 bytes)"},
        {"declares more than any database", [](uint8_t*, uint8_t* central) { Put32Le(central + 24, 65u << 20); },
         "larger than any database (68157440 bytes)"},
        {"checksum", [](uint8_t* local, uint8_t* central) { central[16] ^= 1, local[14] ^= 1; },
         "its data fails the archive's checksum"},
        {"unknown method", method(98), "compressed with a method that cannot be read"},
        {"encrypted", [](uint8_t* local, uint8_t* central) { local[6] |= 1, central[8] |= 1; }, "encrypted"},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> archive = TwoEntryArchive(c.patch);
        ZipfileWalker walker(archive.data(), archive.size());
        ASSERT_EQ(walker.ArchiveFailure(), "");
        ASSERT_EQ(walker.EntryCount(), 2);
        walker.Next();
        // A failed entry does not end the walk; the walker stays on it with its name and reason
        // until the next call to Next.
        EXPECT_FALSE(walker.IsDone());
        EXPECT_FALSE(walker.HasCurrent());
        EXPECT_EQ(walker.CurrentName(), "first.pdb");
        EXPECT_EQ(walker.CurrentFailure(), c.failure);
        EXPECT_TRUE(walker.CurrentData().empty());
        // Staying below 1 MiB shows that the buffer was never sized from the forged 48 MiB claim.
        EXPECT_LT(walker.CurrentData().capacity(), size_t(1) << 20);
        walker.Next();
        ASSERT_TRUE(walker.HasCurrent());
        EXPECT_EQ(walker.CurrentName(), "memo.pdb");
        EXPECT_EQ(walker.CurrentFailure(), "");
        EXPECT_EQ(walker.CurrentData(), Fixture("memo.pdb"));
        walker.Next();
        EXPECT_TRUE(walker.IsDone());
    }
    // The true size still reads.
    const std::vector<uint8_t> honest = ArchiveWithForgedSize(58);
    ZipfileWalker walker(honest.data(), honest.size());
    walker.Next();
    EXPECT_EQ(walker.CurrentName(), "first.pdb");
    EXPECT_EQ(walker.CurrentData(), std::vector<uint8_t>(58, 0x61));
}

// Every prefix of two images through the manual importer: each is refused before any call or
// installs a database whose entries the prefix holds; the OS's table stays whole.
TEST_F(DatabaseInstallerTest, ImportOfEveryPrefixIsRefusedOrWhole) {
    BootDataManager(kOs2);
    for (const char* name : {"records.pdb", "resources.prc"}) {
        const std::vector<uint8_t> image = Fixture(name);
        for (size_t length = 0; length <= image.size(); ++length) {
            const std::vector<uint8_t> prefix(image.begin(), image.begin() + length);
            ClearLog();
            // Each prefix is tried after the same database from a longer or earlier prefix may
            // already be installed, so accepted prefixes also exercise replacement.
            const int32_t result = EmFileImport(prefix.data(), uint32_t(prefix.size()));
            if (result != 0) {
                EXPECT_THAT(DataManagerCalls(), ElementsAre()) << name << " cut to " << length;
                continue;
            }
            // The database name is read from the first bytes of the image, up to its terminating
            // NUL.
            const FakeDb db = FindDb(std::string(reinterpret_cast<const char*>(image.data())));
            std::vector<std::vector<uint8_t>> expected = EntryData(prefix);
            // The importer leaves out empty records.
            if (!pdb::IsResourceDb(pdb::Get16(image.data() + pdb::kAttributes))) {
                // Only a record database loses its empty entries; a resource database keeps them.
                std::erase_if(expected, [](const std::vector<uint8_t>& data) { return data.empty(); });
            }
            EXPECT_EQ(DbData(db), expected) << name << " cut to " << length;
        }
    }
    // Every accepted prefix replaced the database of the same name, so each image leaves exactly
    // one database.
    EXPECT_THAT(DbNames(), ElementsAre("System", "Records", "Resources"));
}
