/*
 * Covers two steps of start-up. The first reads an SD card image from disk: the file must hold a
 * whole, non-zero number of 512-byte sectors, and the card is named by the MD5 of its bytes, with
 * the path and file identity kept. The second chooses what happens to a card after a restore, from
 * whether the device has a card, the name it holds, and the card image given.
 */
#include "frontend-vexo/Startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;

TEST(VexoCardTest, ReadsWholeSectorsNamedByTheirMd5) {
    fs::path dir = MakeTestDirectory("vexo-card");
    std::ofstream(dir / "card.img", std::ios::binary) << std::string(1024, 'a');
    std::ofstream(dir / "empty.img", std::ios::binary);
    std::ofstream(dir / "odd.img", std::ios::binary) << std::string(1000, 'a');

    std::optional<SdCardFile> card = ReadSdCardImage((dir / "card.img").string());
    ASSERT_TRUE(card);
    // The sector count is the file size over 512, so 1024 bytes give 2.
    EXPECT_EQ(card->sectors, 2u);
    EXPECT_EQ(std::string(card->data.get(), card->data.get() + 1024), std::string(1024, 'a'));
    // md5 of 1024 'a's, as `head -c 1024 /dev/zero | tr '\0' a | md5sum` gives it
    EXPECT_EQ(card->name, "c9a34cfc85d982698c6ac89f76071abd");
    EXPECT_EQ(card->source.path, (dir / "card.img").string());
    EXPECT_EQ(card->source.identity, IdentityOf((dir / "card.img").string()));

    // A card of no sectors is no card: nothing a device could mount.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadSdCardImage((dir / "empty.img").string()));
    EXPECT_FALSE(ReadSdCardImage((dir / "odd.img").string()));
    EXPECT_FALSE(ReadSdCardImage((dir / "missing.img").string()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "sd card image " + (dir / "empty.img").string() + " is empty\nsd card image " + (dir / "odd.img").string() +
                  " has bad size: 1000 bytes is not a whole number of 512-byte sectors\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unable to open " + (dir / "missing.img").string() + ": No such file or directory\n");
    fs::remove_all(dir);
}

TEST(VexoCardTest, CardAfterRestore) {
    // Only the 32-character name of `some` matters to the decision. Its data is null and it has no
    // sectors.
    const std::optional<SdCardFile> some = SdCardFile{nullptr, 0, "0123456789abcdef0123456789abcdef", {}}, none;
    const SdCardFile& card = *some;
    struct Case {
        bool deviceHasCard;
        std::string deviceName;
        const std::optional<SdCardFile>& store;
        CardAfterRestore expected;
    } cases[] = {
        {false, "", none, CardAfterRestore::kNothing},
        {false, "", some, CardAfterRestore::kInsert},
        {true, card.name, some, CardAfterRestore::kRemount},
        {true, card.name + "tail", some, CardAfterRestore::kRemount},  // only 32 characters count
        {true, "ffffffffffffffffffffffffffffffff", some, CardAfterRestore::kRemove},
        {true, card.name, none, CardAfterRestore::kRemove},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecideCardAfterRestore(c.deviceHasCard, c.deviceName, c.store), c.expected)
            << c.deviceHasCard << " " << c.deviceName;
    }
}

}  // namespace
