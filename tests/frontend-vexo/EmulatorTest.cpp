// The device after start-up has decided it: the SoC built from a ROM or a session, the card
// settled after a restore, and "save-session"'s side of the SoC.
#include "frontend-vexo/Emulator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "common/Md5.h"
#include "soc/SdCard.h"
#include "soc/SocPV.h"
#include "soc/SocPXA.h"
#include "tests/common/TestFiles.h"
#include "tests/frontend-vexo/CardHeader.h"
#include "tests/frontend-vexo/QuietStart.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Each test gets its own directory. The card store read through the free functions sdCardImage and
// sdCardLoaded is reset in TearDown, so a card mounted by one test is not seen by the next.
class EmulatorTest : public testing::Test {
protected:
    void SetUp() override { fDir = MakeTestDirectory("vexo-emulator"); }
    void TearDown() override {
        sdCardImageSet(0, nullptr, nullptr);
        fs::remove_all(fDir);
    }
    std::string Path(const char* name) const { return (fDir / name).string(); }

    // Writes sectors × 512 bytes of one fill byte; the default of 8 sectors gives 4096 bytes.
    void WriteCard(const char* name, char fill, size_t sectors = 8) {
        std::ofstream(fDir / name, std::ios::binary) << std::string(sectors * 512, fill);
    }

    // Start-up up to the SoC for `image` with `card`; the ROM's console lines are dropped.
    std::unique_ptr<SoC> Build(PreparedDevice& device, const std::string& image,
                               std::optional<std::string> card = std::nullopt,
                               std::optional<std::string> nand = std::nullopt) {
        // On failure the non-fatal EXPECT records it and null is returned, so the caller's
        // ASSERT_TRUE ends the test. On success the prepared state is moved into the caller's
        // PreparedDevice before BuildSoc reads it.
        std::optional<PreparedDevice> prepared = PrepareDeviceQuietly(image, std::move(card), std::move(nand));
        EXPECT_TRUE(prepared);
        if (!prepared) return nullptr;
        device = std::move(*prepared);
        return BuildSoc(device);
    }

    void Run(SoC& soc, uint64_t ms) {
        CaptureStderr();
        // ms is multiplied by 100000, so Run(*soc, 100) passes 10000000. Stderr is captured and
        // dropped so console output from the ROM does not reach the test log.
        soc.Run(ms * 100000, 100000000);
        GetCapturedStderr();
    }

    // Copies the savestate buffer out, so states from two devices can be compared by value after
    // either SoC is used again.
    std::vector<uint8_t> Save(SoC& soc) {
        EXPECT_TRUE(soc.Save());
        const Savestate& state = soc.SavestateBuffer();
        return {state.GetBuffer(), state.GetBuffer() + state.GetBufferSize()};
    }

    fs::path fDir;
};

// A session saved from a running device, restored with the same card, gives the same savestate and
// memory. Saving it again yields a byte-identical session file.
TEST_F(EmulatorTest, SessionSaveLoadSaveIsIdentical) {
    WriteCard("card.img", 'c');
    PreparedDevice device;
    std::unique_ptr<SoC> soc = Build(device, OSTREL_TEST_ROM, Path("card.img"));
    ASSERT_TRUE(soc);
    EXPECT_EQ(soc->cardInserted, 1);
    Run(*soc, 100);

    CaptureStdout();
    // With a card path, SaveSession writes both files and reports each on stdout in that order.
    ASSERT_TRUE(SaveSession(*soc, Path("one.session"), Path("saved.img")));
    EXPECT_EQ(GetCapturedStdout(), "wrote session to " + Path("one.session") + "\nwrote SD image to " +
                                       Path("saved.img") + "\n");
    // The ROM copied sector 0 to sector 1; the card file beside the session holds that.
    std::string saved = FileContents(fDir / "saved.img");
    // Every sector was filled with 'c', so copying sector 0 to sector 1 leaves all 8 × 512 bytes
    // as 'c'.
    EXPECT_EQ(saved, std::string(8 * 512, 'c'));
    std::vector<uint8_t> state = Save(*soc);
    // The memory snapshot is taken after Save, so it matches the state the session holds.
    std::vector<uint8_t> memory(soc->memoryImage.data, soc->memoryImage.data + soc->memoryImage.size);

    // A second device from the session (with the same card) is the first one.
    PreparedDevice restored;
    std::unique_ptr<SoC> again = Build(restored, Path("one.session"), Path("card.img"));
    ASSERT_TRUE(again);
    EXPECT_EQ(Save(*again), state);
    EXPECT_EQ(0, std::memcmp(again->memoryImage.data, memory.data(), memory.size()));
    EXPECT_EQ(again->cardInserted, 1);
    // 6 is the Ostrel default display from start-up, now carried by the session, since this
    // restore passes no display.
    EXPECT_EQ(again->GetDisplayType(), 6u);
    CaptureStdout();
    // Without a card path, only the session line is printed.
    ASSERT_TRUE(SaveSession(*again, Path("two.session"), std::nullopt));
    EXPECT_EQ(GetCapturedStdout(), "wrote session to " + Path("two.session") + "\n");
    EXPECT_EQ(FileContents(fDir / "one.session"), FileContents(fDir / "two.session"));
}

// After a byte of the mounted card changes, saving names the card by the MD5 hex of its current
// 4096 bytes, and the SoC's cardName follows that name.
TEST_F(EmulatorTest, CardIsNamedByItsContentsWhenSaved) {
    WriteCard("card.img", 0);
    PreparedDevice device;
    std::unique_ptr<SoC> soc = Build(device, OSTREL_TEST_ROM, Path("card.img"));
    ASSERT_TRUE(soc);
    // The store is changed directly, so the name can only come from the data in memory, not from
    // the file on disk.
    sdCardImage().data[100] = 0x42;
    CaptureStdout();
    ASSERT_TRUE(SaveSession(*soc, Path("s.session"), std::nullopt));
    GetCapturedStdout();
    std::vector<uint8_t> bytes(sdCardImage().data.get(), sdCardImage().data.get() + 8 * 512);
    EXPECT_EQ(std::string(sdCardImage().name), Md5Hex(bytes.data(), uint32_t(bytes.size())));
    EXPECT_EQ(std::string(soc->cardName), sdCardImage().name);
}

// The session was saved with card a. Restoring with card b, or with no card, leaves no card
// inserted, no storage present, nothing loaded in the store, and prints a remount failure.
// Restoring with a remounts it silently.
TEST_F(EmulatorTest, ASessionWithAnotherCardRunsWithout) {
    WriteCard("a.img", 'a');
    WriteCard("b.img", 'b');
    PreparedDevice device;
    std::unique_ptr<SoC> soc = Build(device, OSTREL_TEST_ROM, Path("a.img"));
    ASSERT_TRUE(soc);
    CaptureStdout();
    ASSERT_TRUE(SaveSession(*soc, Path("s.session"), std::nullopt));
    GetCapturedStdout();

    struct Case {
        std::optional<std::string> card;
        uint8_t inserted;
        bool storeLoaded;
        std::string printed;
    } cases[] = {
        {Path("b.img"), 0, false, "failed to remount SD card\n"},
        {std::nullopt, 0, false, "failed to remount SD card\n"},
        {Path("a.img"), 1, true, ""},
    };
    for (const Case& c : cases) {
        Options options;
        options.image = Path("s.session");
        options.sd = c.card;
        CaptureStderr();
        // Stderr is captured across both prepare and build and searched rather than matched whole,
        // because other console lines are printed along with the remount message.
        std::optional<PreparedDevice> prepared = PrepareDevice(options);
        ASSERT_TRUE(prepared);
        std::unique_ptr<SoC> restored = BuildSoc(*prepared);
        std::string printed = GetCapturedStderr();
        ASSERT_TRUE(restored);
        EXPECT_EQ(restored->cardInserted, c.inserted);
        // The storage's present flag must agree with cardInserted in every case.
        EXPECT_EQ(static_cast<SocPV&>(*restored).storage.present, c.inserted);
        EXPECT_EQ(sdCardLoaded(), c.storeLoaded);
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        // find of an empty string always succeeds, so the silent case separately checks that no
        // remount failure appears.
        if (c.printed.empty()) {
            EXPECT_EQ(printed.find("failed to remount"), std::string::npos) << printed;
        }
    }
}

TEST_F(EmulatorTest, SessionPiecesThatDoNotFit) {
    PreparedDevice device;
    std::unique_ptr<SoC> soc = Build(device, OSTREL_TEST_ROM);
    ASSERT_TRUE(soc);
    // Each call prepares a fresh device from the ROM with its stderr dropped, so each block below
    // damages its own copy.
    auto prepare = [] {
        Options options;
        options.image = OSTREL_TEST_ROM;
        CaptureStderr();
        std::optional<PreparedDevice> prepared = PrepareDevice(options);
        GetCapturedStderr();
        return prepared;
    };
    {
        // A memory image larger than the device's is refused.
        std::optional<PreparedDevice> prepared = prepare();
        ASSERT_TRUE(prepared);
        // One byte more memory than the built device has.
        prepared->image.memory.assign(soc->memoryImage.size + 1, 0);
        CaptureStderr();
        EXPECT_FALSE(BuildSoc(*prepared));
        // The device is built (its ROM searched for PACE, which the Ostrel test ROM lacks) first.
        EXPECT_EQ(GetCapturedStderr(), "unable to locate PACE, will not be patched\nRAM size mismatch\n");
    }
    {
        // A savestate that does not restore leaves the device as built.
        std::optional<PreparedDevice> prepared = prepare();
        ASSERT_TRUE(prepared);
        // Twelve 0xFF bytes, which the expected message shows are refused on restore.
        prepared->image.savestate.assign(12, 0xFF);
        CaptureStderr();
        std::unique_ptr<SoC> built = BuildSoc(*prepared);
        std::string printed = GetCapturedStderr();
        ASSERT_TRUE(built);
        EXPECT_NE(printed.find("failed to restore savestate\n"), std::string::npos) << printed;
        // soc was built from the same ROM and never run, so equal savestates mean the refused
        // restore changed nothing.
        EXPECT_EQ(Save(*built), Save(*soc));
    }
}

// The PXA board's session carries its NAND: a device from the session has the NAND, memory and
// savestate of the saved one, and its card back on the MMC controller.
TEST_F(EmulatorTest, PxaSessionKeepsTheNandAndTheCard) {
    // A "PalmCard" ROM with the E2 HAL, which the start-up rules give 16 MiB, as checked below.
    std::vector<uint8_t> rom = RomImage(0x1000, {.name = "PalmCard", .hal = kHalTungstenE2});
    // 0xEA00003E branches by 0x3E words: 0x3E × 4 + 8 = 0x100. At 0x100, 0xEAFFFFFE branches by −2
    // words: −8 + 8 = 0, so it loops on itself while Run executes.
    PutWord(rom, 0, 0xEA00003E);      // b 0x100
    PutWord(rom, 0x100, 0xEAFFFFFE);  // b .
    std::ofstream(fDir / "e2.rom", std::ios::binary).write(reinterpret_cast<const char*>(rom.data()), 0x1000);
    // An all-0xFF NAND image with one marked byte, so both the load and the restore can be checked
    // at offset 12345.
    std::string nand(kNandImageSize, char(0xFF));
    nand[12345] = 0x42;
    std::ofstream(fDir / "e2.nand", std::ios::binary) << nand;
    WriteCard("card.img", 'c');

    PreparedDevice device;
    std::unique_ptr<SoC> soc = Build(device, Path("e2.rom"), Path("card.img"), Path("e2.nand"));
    ASSERT_TRUE(soc);
    auto& pxa = dynamic_cast<SocPXA&>(*soc);
    EXPECT_EQ(pxa.ramSize, 16u << 20);
    EXPECT_EQ(pxa.nand.image[12345], 0x42);
    // The MMC controller points at this SoC's own sdCard member.
    EXPECT_EQ(pxa.mmc.card, &pxa.sdCard);
    Run(*soc, 20);
    // Memory is changed after running, so the restored device must take its memory from the
    // session rather than from the ROM.
    pxa.memoryImage.data[100] = 0x77;
    CaptureStdout();
    ASSERT_TRUE(SaveSession(*soc, Path("one.session"), std::nullopt));
    GetCapturedStdout();
    std::vector<uint8_t> state = Save(*soc);

    PreparedDevice restored;
    std::unique_ptr<SoC> again = Build(restored, Path("one.session"), Path("card.img"));
    ASSERT_TRUE(again);
    auto& pxaAgain = dynamic_cast<SocPXA&>(*again);
    EXPECT_EQ(Save(*again), state);
    EXPECT_EQ(0, std::memcmp(pxaAgain.memoryImage.data, pxa.memoryImage.data, pxa.memoryImage.size));
    EXPECT_EQ(0, std::memcmp(pxaAgain.nand.image.get(), nand.data(), kNandImageSize));
    // After the restore the controller points at the new SoC's own card, not at the first SoC's
    // card.
    EXPECT_EQ(pxaAgain.mmc.card, &pxaAgain.sdCard);
    EXPECT_EQ(again->GetDeviceKind(), 0u);
    CaptureStdout();
    ASSERT_TRUE(SaveSession(*again, Path("two.session"), std::nullopt));
    GetCapturedStdout();
    EXPECT_EQ(FileContents(fDir / "one.session"), FileContents(fDir / "two.session"));
}

}  // namespace
