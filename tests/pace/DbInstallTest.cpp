// Installing a database through ExgDBRead on the small Palm OS the host plays behind the fake
// PACE: the image through the read procedure, an older copy through the delete procedure, and
// the result the OS's answers give.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "HostOs.h"

using namespace fakepace;

namespace {

// Adds Install, which hands the image's size and bytes to dbInstallerInstall on the rig's syscall
// dispatcher and returns its result code.
struct DbInstallTest : HostOsTest {
    int Install(const std::vector<uint8_t>& image) {
        return dbInstallerInstall(rig->soc->syscallDispatch, uint32_t(image.size()), image.data());
    }
};

// Filler whose byte pattern also shifts every 256 bytes, so a block copied to the wrong 256-byte
// slot shows: i = 0 gives 0, while i = 256 gives 1792 + 1, stored as 1.
std::vector<uint8_t> Body(size_t size) {
    std::vector<uint8_t> body(size);
    for (size_t i = 0; i < size; ++i) body[i] = uint8_t(i * 7 + (i >> 8));
    return body;
}

}  // namespace

TEST_F(DbInstallTest, TheImageArrivesWholeAndTheDeviceCarriesOn) {
    const std::vector<uint8_t> image = DbImage("Tetris", FourCc("appl"), FourCc("TETR"), 0x0001, Body(10000));
    EXPECT_EQ(Install(image), kDbInstallOk);
    ASSERT_EQ(os->dbs.size(), 1u);
    const FakeDb& db = os->dbs[0];
    EXPECT_EQ(db.name, "Tetris");
    EXPECT_EQ(db.creator, FourCc("TETR"));
    EXPECT_EQ(db.image, image);
    // 10,078 bytes in 4,096-byte requests, then the empty one that ends the image.
    EXPECT_EQ(os->readCalls, 4);
    // The new name "Tetris" has no older copy in the OS, so the delete procedure is never called.
    EXPECT_EQ(os->deleteCalls, 0);
    EXPECT_EQ(os->readKeepDates, 1);
    // The scratch block: the new local ID at +6, freed; the stubs withdrawn.
    const uint32_t scratch = kOsHeap;
    // The word at +6 of the scratch block must equal the local ID the OS gave the new database.
    EXPECT_EQ(os->Long(scratch + 6), db.localID);
    EXPECT_EQ(os->freed, std::vector<uint32_t>{scratch});
    EXPECT_EQ(rig->Cpu()->m68kPatches->size(), 1u);  // the host OS's own stub
    // A nesting level of 0 means every nested system call the install made has unwound.
    EXPECT_EQ(rig->soc->syscallDispatch->nestLevel, 0);
    EXPECT_FALSE(rig->Cpu()->halted);
    // The PC is back where the application stood, so the install left the interrupted program
    // where it was.
    EXPECT_EQ(regs.pc, kCodeAddress + 2);
}

TEST_F(DbInstallTest, ResultsFollowTheOsAnswers) {
    // Each case sets what the fake OS's read procedure answers, whether it asks for a reset, and
    // whether a "Memo" already stands and how it answers deletion. "upper half ignored" shows that
    // only the low 16 bits of the answer count: 0x12340000 is success.
    struct Case {
        const char* what;
        uint32_t readAnswer;
        bool needsReset;
        bool olderCopy, olderOpen;
        uint16_t deleteError;
        int result;
        const char* line;
    } cases[] = {
        {"installed", 0, false, false, false, 0, kDbInstallOk, "installation successful"},
        {"reset asked", 0, true, false, false, 0, kDbInstallNeedsReset, "installation successful, needs reset"},
        {"older copy replaced", 0, false, true, false, 0, kDbInstallOk, "installation successful"},
        {"corrupt", 0x0209, false, false, false, 0, kDbInstallCorrupt, "database corrupt"},
        {"no memory", 0x0201, false, false, false, 0, kDbInstallOutOfMemory, "out of memory"},
        {"older copy open", 0, false, true, true, 0, kDbInstallDbOpen, "db cannot is open and cannot be deleted"},
        {"older copy kept", 0, false, true, false, 0x0205, kDbInstallOverwriteFailed, "unable to overwrite db"},
        {"other error below 517", 0x0203, false, false, false, 0, kDbInstallUnknownError,
         "unknown error during installation"},
        {"other error above 517", 0x0219, false, false, false, 0, kDbInstallUnknownError,
         "unknown error during installation"},
        {"upper half ignored", 0x12340000, false, false, false, 0, kDbInstallOk, "installation successful"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture is set up again for each case, so counters, databases and freed blocks start
        // empty.
        SetUp();
        os->readAnswer = c.readAnswer;
        os->readNeedsReset = c.needsReset;
        if (c.olderCopy) {
            os->dbs.push_back({"Memo", 0x80001000, FourCc("memo"), FourCc("DATA"), 0});
            os->dbs[0].open = c.olderOpen;
            os->dbs[0].deleteError = c.deleteError;
        }
        const int result = Install(DbImage("Memo", FourCc("DATA"), FourCc("memo"), 0, Body(100)));
        EXPECT_EQ(result, c.result);
        EXPECT_STREQ(dbInstallResultLine(result), c.line);
        // The delete procedure runs only for an older copy that is not open; an open one gives
        // kDbInstallDbOpen without a deletion attempt.
        EXPECT_EQ(os->deleteCalls, c.olderCopy && !c.olderOpen ? 1 : 0);
        const bool replaced = c.olderCopy && !c.olderOpen && !c.deleteError;
        // The older copy survives when it is open or its deletion fails. For "older copy kept",
        // deleteError 0x0205 makes replaced false, so the 0x80001000 entry must still be found.
        EXPECT_EQ(os->FindName("Memo") && os->FindName("Memo")->localID == 0x80001000, c.olderCopy && !replaced);
        // The scratch block is freed exactly once, whatever the result.
        EXPECT_EQ(os->freed.size(), 1u);
        EXPECT_EQ(rig->Cpu()->m68kPatches->size(), 1u);
        EXPECT_FALSE(rig->Cpu()->halted);
    }
}

// A record database "Memo" with two 4-byte records at 96 and 100, the standard layout.
std::vector<uint8_t> TwoRecords() {
    // The body starts at byte 78. It holds two 8-byte entries, each a 4-byte offset, attribute
    // 0x40 and a 3-byte unique ID 1 or 2, ending at 94. Two pad bytes follow, then the records at
    // 96 and 100, so the image ends at 104.
    std::vector<uint8_t> body = {0, 0, 0, 96, 0x40, 0, 0, 1, 0, 0, 0, 100, 0x40, 0, 0, 2, 0, 0,
                                 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    std::vector<uint8_t> image = DbImage("Memo", FourCc("DATA"), FourCc("memo"), 0, body);
    // Low byte of the big-endian entry count at 76.
    image[77] = 2;  // entries
    return image;
}

void SetBig32(std::vector<uint8_t>& image, size_t at, uint32_t value) {
    // Most significant byte first: value 100 at 78 writes 0, 0, 0, 100.
    for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(value >> (24 - 8 * i));
}

// An image whose layout is damaged is refused as corrupt before the OS is asked, whether or not
// a database of its name is installed; one that is installed stays.
TEST_F(DbInstallTest, ADamagedLayoutIsRefusedBeforeTheOsIsAsked) {
    // Each damage rewrites a field of TwoRecords: the entry offsets at 78 and 86, the app info and
    // sort info offsets at 52 and 56, or the count. For example, a count of 4 puts the entry list
    // at 78 + 32 = 110, past the 104-byte image.
    const struct {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
        int result;
    } cases[] = {
        {"sound image replaces it", [](std::vector<uint8_t>&) {}, kDbInstallOk},
        {"entry offsets out of order",
         [](std::vector<uint8_t>& image) { SetBig32(image, 78, 100), SetBig32(image, 86, 96); }, kDbInstallCorrupt},
        {"offset past the end", [](std::vector<uint8_t>& image) { SetBig32(image, 86, 105); }, kDbInstallCorrupt},
        {"offset 1 MiB past the end", [](std::vector<uint8_t>& image) { SetBig32(image, 86, 104 + (1u << 20)); },
         kDbInstallCorrupt},
        {"sort info before app info",
         [](std::vector<uint8_t>& image) { SetBig32(image, 52, 100), SetBig32(image, 56, 96); }, kDbInstallCorrupt},
        {"entry list past the end", [](std::vector<uint8_t>& image) { image[77] = 4; }, kDbInstallCorrupt},
        // The entry list ends at 94.
        {"first record inside the entry list", [](std::vector<uint8_t>& image) { SetBig32(image, 78, 90); },
         kDbInstallCorrupt},
        {"app info inside the entry list", [](std::vector<uint8_t>& image) { SetBig32(image, 52, 86); },
         kDbInstallCorrupt},
        {"sort info inside the entry list", [](std::vector<uint8_t>& image) { SetBig32(image, 56, 93); },
         kDbInstallCorrupt},
    };
    const std::vector<uint8_t> installed = DbImage("Memo", FourCc("DATA"), FourCc("memo"), 0, Body(300));
    for (const auto& c : cases) {
        for (bool namesake : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.what << (namesake ? ", over its namesake" : ", alone"));
            SetUp();
            if (namesake) {
                os->dbs.push_back({"Memo", 0x80001000, FourCc("memo"), FourCc("DATA"), 0});
                os->dbs[0].image = installed;
            }
            std::vector<uint8_t> image = TwoRecords();
            c.damage(image);
            const int result = Install(image);
            EXPECT_EQ(result, c.result);
            // Only a sound image reaches the OS. A damaged one causes no read, no delete and no
            // scratch allocation, and leaves any namesake as it was.
            const bool asked = c.result == kDbInstallOk;
            EXPECT_EQ(os->readCalls > 0, asked);
            EXPECT_EQ(os->deleteCalls, asked && namesake ? 1 : 0);
            ASSERT_EQ(os->dbs.size(), namesake || asked ? 1u : 0u);
            if (!os->dbs.empty()) {
                EXPECT_EQ(os->dbs[0].localID == 0x80001000, !asked);
                EXPECT_EQ(os->dbs[0].image, asked ? image : installed);
            }
            EXPECT_EQ(os->freed.size(), asked ? 1u : 0u);
            EXPECT_EQ(rig->Cpu()->m68kPatches->size(), 1u);
            EXPECT_FALSE(rig->Cpu()->halted);
        }
    }
    EXPECT_STREQ(dbInstallResultLine(kDbInstallCorrupt), "database corrupt");
}

TEST_F(DbInstallTest, RefusalsBeforeAnyTransfer) {
    const std::vector<uint8_t> image = DbImage("Memo", FourCc("DATA"), FourCc("memo"), 0);
    // With the scratch allocation failing, the install gives up before any transfer, and the
    // counted trap 0xA342 is never called.
    os->allocationFails = true;
    EXPECT_EQ(Install(image), kDbInstallUnknownError);
    EXPECT_EQ(os->calls[0xA342], 0);

    // An entry address of 0 means no PACE entry to call through, so installation is reported as
    // not supported.
    rig->soc->paceHookInfo->entryAddr = 0;
    EXPECT_EQ(Install(image), kDbInstallNotSupported);
    EXPECT_STREQ(dbInstallResultLine(kDbInstallNotSupported), "db installation not supported on this ROM");

    // An application that never reaches the marker: the device is not at a safe point.
    SetUp();
    rig->Code({0x60FE});
    EXPECT_EQ(Install(image), kDbInstallNotPossible);
    EXPECT_STREQ(dbInstallResultLine(kDbInstallNotPossible), "db installation not currently possible");
    // The fake OS records no system call at all, so nothing was attempted.
    EXPECT_EQ(os->calls.size(), 0u);
}

// A read procedure asked to copy outside guest memory halts emulation with its line; the call
// fails and the console can still save the device.
TEST_F(DbInstallTest, ACopyOutsideGuestMemoryHaltsEmulation) {
    // The read procedure's destination buffer lies outside guest memory.
    os->readBuffer = 0xF0000000;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Install(DbImage("Memo", FourCc("DATA"), FourCc("memo"), 0)), kDbInstallUnknownError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "memory error copying DB data\n");
    // Emulation halts, yet the dispatcher has unwound and the install's stubs are withdrawn,
    // leaving only the OS's own.
    EXPECT_TRUE(rig->Cpu()->halted);
    EXPECT_EQ(rig->soc->syscallDispatch->nestLevel, 0);
    EXPECT_EQ(rig->Cpu()->m68kPatches->size(), 1u);
}
