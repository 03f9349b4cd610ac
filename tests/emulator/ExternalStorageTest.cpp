/*
 * Tests ExternalStorage, which registers card image files under the MD5 hex of their contents and
 * mounts them into two card slots. A FakeBoard stands in for the device. It answers slot queries
 * from its accepts flags and records every query and every insert, remove and notify call, so each
 * test can check what the storage told it. An image first passes OpenCardImage, which reads it,
 * checks its size and registers it, and then MountCard, which asks slot 0 before slot 1. Saving,
 * removing, rekeying, unmounting and remounting a restored session's keys all work on that
 * registry and those slots. The last tests check the savestate chunk byte for byte and how it
 * loads.
 */
#include "emulator/ExternalStorage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/Md5.h"
#include "emulator/hardware/EmHAL.h"
#include "tests/common/SavestateBytes.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;

// A board whose card slots accept what the test says, recording what it is told.
class FakeBoard : public EmHALHandler {
public:
    // Records the slot and block count, then answers from accepts, so a test decides per slot
    // whether the card fits. The tests pass only slots 0 and 1.
    bool CardSlotQuery(int slot, uint32_t blockCount) override {
        queries.push_back({slot, blockCount});
        return accepts[slot];
    }
    // Keeps a pointer to the image handed over, so tests can check that it is the very image the
    // storage reports as mounted in that slot.
    void CardInserted(int slot, CardImage& image) override {
        events.push_back("inserted " + std::to_string(slot));
        attached[slot] = &image;
    }
    void CardRemoved(int slot) override {
        events.push_back("removed " + std::to_string(slot));
        attached[slot] = nullptr;
    }
    // Restored sessions reach the board through this call instead of CardInserted, which is how
    // the remount tests tell the two paths apart.
    void CardSlotNotify(int slot, CardImage& image) override {
        events.push_back("notify " + std::to_string(slot));
        attached[slot] = &image;
    }

    // By default slot 0 takes any card and slot 1 refuses all, so a plain Mount lands in slot 0.
    bool accepts[2] = {true, false};
    std::vector<std::pair<int, uint32_t>> queries;
    std::vector<std::string> events;
    CardImage* attached[2] = {nullptr, nullptr};
};

class ExternalStorageTest : public testing::Test {
protected:
    void SetUp() override { fDir = MakeTestDirectory("cards"); }
    void TearDown() override { fs::remove_all(fDir); }

    // A card file of `size` bytes whose contents depend on `seed`.
    std::string CardFile(const char* name, size_t size, uint8_t seed = 1) {
        std::vector<char> bytes(size);
        // The byte pattern is seed + 7i + i/512, truncated to a char. The i/512 term shifts each
        // block, so blocks differ, and different seeds give different contents and therefore
        // different MD5 keys. For example, seed 1 at i = 513 gives 1 + 3591 + 1 = 3593, which
        // stores as 9.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 512);
        auto path = fDir / name;
        std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
        return path.string();
    }
    static std::string Contents(const std::string& path) { return FileContents(path); }
    // Opens and mounts, as the "mount" command does.
    std::string Mount(const std::string& path) {
        // An empty key means the open failed, and MountCard then fails too. The streamed path
        // shows which card it was.
        std::string key = fStorage.OpenCardImage(path);
        EXPECT_TRUE(fStorage.MountCard(key)) << path;
        return key;
    }

    fs::path fDir;
    FakeBoard fBoard;
    ExternalStorage fStorage;
};

TEST_F(ExternalStorageTest, OpenRegistersUnderTheMd5OfTheContents) {
    std::string a = CardFile("a.img", 64 * 512);
    std::string key = fStorage.OpenCardImage(a);
    std::string contents = Contents(a);
    // The key is the MD5 hex of the file's bytes, so two files with equal contents would get the
    // same key.
    EXPECT_EQ(key, Md5Hex(contents.data(), contents.size()));
    EXPECT_TRUE(fStorage.IsRegistered(key));
    // Opening only registers the image; no slot holds a card until MountCard.
    EXPECT_EQ(fStorage.MountedCardSlot(), std::nullopt);
}

TEST_F(ExternalStorageTest, RefusedImages) {
    struct Case {
        std::string path;
        const char* message;
        std::string reason = "";
    };
    std::string mounted = CardFile("mounted.img", 1024);
    Mount(mounted);
    // The copy has the same contents as the mounted card and so the same MD5 key, which is why
    // registering it fails.
    fs::copy_file(mounted, fDir / "copy.img");
    const Case kCases[] = {
        {(fDir / "missing.img").string(), "unable to open card ", ": No such file or directory"},
        {fDir.string(), "unable to open card ", ": Is a directory"},
        {(fDir / "copy.img").string(), "failed to register card "},  // same contents
    };
    // Each refusal returns an empty key and writes exactly one stderr line: the message, the path,
    // then any system reason.
    for (const Case& c : kCases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(fStorage.OpenCardImage(c.path), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message + c.path + c.reason + "\n");
    }
    // 1000000 bytes is 1953.125 blocks of 512, so the size check rejects it before anything is
    // registered.
    const std::string odd = CardFile("odd.img", 1000000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(fStorage.OpenCardImage(odd), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "failed to register card " + odd + ": 1000000 bytes is not a whole number of 512-byte blocks\n");
    // Only the first, mounted card stays registered after all these failures.
    EXPECT_EQ(fStorage.RegisteredCount(), 1u);
    EXPECT_EQ(fStorage.MountedCardSlot(), 0);  // the first card stays mounted
}

// Sizes that no card has are refused from the file's size, unread: sparse files of gibibytes
// would otherwise take seconds and their size in memory.
TEST_F(ExternalStorageTest, FilesLargerThanAnyCardAreRefusedUnread) {
    // 2^31 bytes is 4194304 blocks and 2^32 bytes is 8388608, both above the limit of 2096640,
    // which is 4095 << 18 bytes divided by 512.
    for (uintmax_t size : {uintmax_t{1} << 31, uintmax_t{1} << 32}) {
        auto path = fDir / "huge.img";
        { std::ofstream(path, std::ios::binary).put(0); }
        fs::resize_file(path, size);  // sparse: nothing is written
        testing::internal::CaptureStderr();
        EXPECT_EQ(fStorage.OpenCardImage(path.string()), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "failed to register card " + path.string() + ": " + std::to_string(size / 512) +
                      " blocks is more than a card holds (at most 2096640)\n");
        // The refusal comes from the size alone: the board was never asked about any slot.
        EXPECT_TRUE(fBoard.queries.empty());
    }
}

TEST_F(ExternalStorageTest, SizeProblems) {
    struct Case {
        uintmax_t size;
        bool slotTakes;
        const char* problem;
    } cases[] = {
        {512, true, ""},
        {uintmax_t{4095} << 18, true, ""},  // the largest card
        {0, true, "the file is empty"},
        {513, true, "513 bytes is not a whole number of 512-byte blocks"},
        {(uintmax_t{4095} << 18) + 512, true, "2096641 blocks is more than a card holds (at most 2096640)"},
        {2048, false, "no card slot of this device takes a card of 4 blocks"},
    };
    // CardSizeProblem returns an empty string for an acceptable size. In the last case both slots
    // refuse, and 2048 bytes is reported as 4 blocks.
    for (const Case& c : cases) {
        fBoard.accepts[0] = fBoard.accepts[1] = c.slotTakes;
        EXPECT_EQ(ExternalStorage::CardSizeProblem(c.size), c.problem) << c.size;
    }
}

TEST_F(ExternalStorageTest, MountAsksSlotZeroThenOne) {
    // Slot 0 refuses, so the mount has to ask on and end up in slot 1.
    fBoard.accepts[0] = false;
    fBoard.accepts[1] = true;
    std::string key = fStorage.OpenCardImage(CardFile("stick.img", 3 * 512));
    // The open already asked the board about the size, so those queries are cleared to leave only
    // the mount's.
    fBoard.queries.clear();  // the open asked too, about the size
    EXPECT_TRUE(fStorage.MountCard(key));
    // 3 × 512 bytes is 3 blocks. Slot 0 is asked first and refuses, then slot 1 is asked and
    // accepts.
    EXPECT_EQ(fBoard.queries, (std::vector<std::pair<int, uint32_t>>{{0, 3}, {1, 3}}));
    EXPECT_EQ(fBoard.events, std::vector<std::string>{"inserted 1"});
    EXPECT_EQ(fStorage.MountedKey(1), key);
    EXPECT_EQ(fBoard.attached[1], fStorage.MountedImage(1));
    // Mounting the mounted key again asks nothing.
    EXPECT_TRUE(fStorage.MountCard(key));
    // Still two queries: mounting a key that is already mounted neither asks the board again nor
    // inserts the card again.
    EXPECT_EQ(fBoard.queries.size(), 2u);
}

TEST_F(ExternalStorageTest, AFailedMountUnregistersTheImage) {
    struct Case {
        bool accepts0, accepts1;
        bool occupySlot0;
    };
    const Case kCases[] = {
        {false, false, false},  // no slot takes the card
        {true, true, true},     // the chosen slot is taken; the other is not tried
    };
    for (const Case& c : kCases) {
        // Each case uses a fresh ExternalStorage but the same fBoard, so accepts is reset to true
        // before the setup mounts.
        ExternalStorage storage;
        fBoard.accepts[0] = fBoard.accepts[1] = true;
        if (c.occupySlot0) {
            // A different seed gives first.img other contents, and so a key other than
            // second.img's.
            ASSERT_TRUE(storage.MountCard(storage.OpenCardImage(CardFile("first.img", 512, 9))));
        }
        std::string key = storage.OpenCardImage(CardFile("second.img", 512, 3));
        ASSERT_FALSE(key.empty());
        // Asked again at the mount, the slots answer otherwise (the device changed its mind).
        fBoard.accepts[0] = c.accepts0;
        fBoard.accepts[1] = c.accepts1;
        testing::internal::CaptureStderr();
        // A failed mount leaves neither slot holding the card, and the card is no longer
        // registered, so it must be opened again.
        EXPECT_FALSE(storage.MountCard(key));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to mount card\n");
        EXPECT_FALSE(storage.IsRegistered(key));
        EXPECT_EQ(storage.MountedKey(1), "");
    }
    // Together the unregistered key and the empty key produce one stderr line between them.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fStorage.MountCard("not-registered"));
    EXPECT_FALSE(fStorage.MountCard(""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to mount card\n");
}

TEST_F(ExternalStorageTest, TwoMountedCardsTheCommandsActOnSlotOne) {
    fBoard.accepts[1] = true;
    // slot 0 still accepts by default, so sd.img goes there. With slot 0 closed afterwards,
    // stick.img can only land in slot 1.
    std::string sd = Mount(CardFile("sd.img", 1024, 1));
    std::string stick = fStorage.OpenCardImage(CardFile("stick.img", 2048, 2));
    fBoard.accepts[0] = false;
    ASSERT_TRUE(fStorage.MountCard(stick));
    // With two cards mounted, MountedCardSlot reports slot 1, and the commands below act on that
    // card.
    EXPECT_EQ(fStorage.MountedCardSlot(), 1);

    std::string saved = (fDir / "saved.img").string();
    ASSERT_TRUE(fStorage.SaveCardImage(saved));
    // The save wrote the slot 1 card, stick.img, not the slot 0 card.
    EXPECT_EQ(Contents(saved), Contents((fDir / "stick.img").string()));

    // Removing the slot 1 key detaches it from the board and unregisters it, so MountedCardSlot
    // falls back to slot 0 and a second remove finds nothing.
    EXPECT_TRUE(fStorage.RemoveCardImage(fStorage.MountedKey(*fStorage.MountedCardSlot())));
    EXPECT_EQ(fBoard.events, (std::vector<std::string>{"inserted 0", "inserted 1", "removed 1"}));
    EXPECT_EQ(fStorage.MountedCardSlot(), 0);
    EXPECT_FALSE(fStorage.RemoveCardImage(stick));
}

TEST_F(ExternalStorageTest, DirtyBitmapOfAn8193BlockCard) {
    CardImage image(std::vector<uint8_t>(8193 * 512, 0));
    EXPECT_EQ(image.BlocksTotal(), 8193u);
    // 8193 blocks in groups of 16 make ceil(8193 / 16) = 513 groups, and at one bit per group that
    // is ceil(513 / 8) = 65 bytes.
    ASSERT_EQ(image.DirtyBitmap().size(), 65u);  // 513 groups of 16 blocks
    uint8_t block[512];
    std::fill(std::begin(block), std::end(block), 0xC3);
    EXPECT_TRUE(image.Write(block, 8192));
    // Block 8192 is in group 512, which is byte 64, bit 0, giving 0x01.
    EXPECT_EQ(image.DirtyBitmap()[64], 0x01);
    EXPECT_EQ(image.Data()[8192 * 512], 0xC3);
    EXPECT_TRUE(image.Write(block, 17));  // group 1
    // Block 17 is in group 1, which is byte 0, bit 1, giving 0x02.
    EXPECT_EQ(image.DirtyBitmap()[0], 0x02);
    // Block 8193 is one past the last block, so the write is refused and no bit is set. Only the
    // two bytes written above are nonzero, which leaves 63 zero bytes.
    EXPECT_FALSE(image.Write(block, 8193));
    EXPECT_EQ(std::count(image.DirtyBitmap().begin(), image.DirtyBitmap().end(), 0), 63);
}

TEST_F(ExternalStorageTest, GuestWritesAreUnsavedUntilTheCardIsSaved) {
    fBoard.accepts[1] = true;
    Mount(CardFile("sd.img", 1024, 1));
    const std::string stick = fStorage.OpenCardImage(CardFile("stick.img", 2048, 2));
    fBoard.accepts[0] = false;
    ASSERT_TRUE(fStorage.MountCard(stick));
    EXPECT_EQ(fStorage.SlotWithUnsavedWrites(), std::nullopt) << "mounting writes nothing";

    const uint8_t block[CardImage::kBlockSize] = {0x42};
    // A write by the guest into the slot 0 card is enough to make that slot report unsaved writes.
    fStorage.MountedImage(0)->Write(block, 1);
    EXPECT_EQ(fStorage.SlotWithUnsavedWrites(), 0);

    // A failed save keeps the writes unsaved; save-card saves the card of slot 1 only.
    const std::string nowhere = (fDir / "no/such/dir.img").string();
    // A failed save prints its error to stdout, so stdout is captured to keep the test output
    // quiet.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fStorage.SaveCardImage(nowhere));
    testing::internal::GetCapturedStdout();
    fStorage.MountedImage(1)->Write(block, 0);
    EXPECT_TRUE(fStorage.SaveCardImage((fDir / "saved.img").string()));
    // Saving writes only the slot 1 card, so slot 0's write is still unsaved afterwards.
    EXPECT_EQ(fStorage.SlotWithUnsavedWrites(), 0);
}

TEST_F(ExternalStorageTest, UnmountAllKeepsTheImagesClearDropsThem) {
    std::string key = Mount(CardFile("a.img", 512));
    fStorage.UnmountAllCards();
    // Unmounting tells the board the card is removed but keeps the image registered under its key.
    EXPECT_EQ(fBoard.events, (std::vector<std::string>{"inserted 0", "removed 0"}));
    EXPECT_EQ(fStorage.MountedCardSlot(), std::nullopt);
    EXPECT_TRUE(fStorage.IsRegistered(key));
    fStorage.ClearCardRegistry();
    EXPECT_EQ(fStorage.RegisteredCount(), 0u);
}

TEST_F(ExternalStorageTest, AFailedSaveLeavesTheOldFileIntact) {
    Mount(CardFile("card.img", 4 * 512));
    std::string target = CardFile("target.img", 100, 7);
    std::string before = Contents(target);

    // FileSizeLimit caps file size at 1000 bytes. The 2048-byte card cannot be written within
    // that, so the write fails with "File too large". Restore lifts the cap before any assertion
    // runs.
    FileSizeLimit limit;
    ASSERT_TRUE(limit.Set(1000));
    testing::internal::CaptureStdout();
    bool ok = fStorage.SaveCardImage(target);
    std::string out = testing::internal::GetCapturedStdout();
    limit.Restore();

    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "I/O error writing " + target + ": File too large\n");
    // After the failed save, the target still holds its original 100 bytes.
    EXPECT_EQ(Contents(target), before);

    std::string nowhere = (fDir / "no/such/dir.img").string();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(fStorage.SaveCardImage(nowhere));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to open " + nowhere + ": No such file or directory\n");
}

TEST_F(ExternalStorageTest, SaveWithoutACardFails) {
    EXPECT_FALSE(fStorage.SaveCardImage((fDir / "x.img").string()));
    // With no card mounted, the save returns false and creates no file.
    EXPECT_FALSE(fs::exists(fDir / "x.img"));
}

TEST_F(ExternalStorageTest, RekeyFollowsTheChangedContents) {
    std::string key = Mount(CardFile("card.img", 2 * 512));
    CardImage* image = fStorage.MountedImage(0);
    uint8_t block[512] = {};
    // Writing a zero block changes the contents, so the MD5 of the data no longer matches the key
    // under which the image was registered.
    image->Write(block, 1);
    std::string newKey = Md5Hex(image->Data(), static_cast<uint32_t>(image->Size()));
    EXPECT_TRUE(fStorage.RekeyCardImage(key, newKey));
    EXPECT_FALSE(fStorage.IsRegistered(key));
    EXPECT_EQ(fStorage.MountedKey(0), newKey);
    // Rekeying moves the registration to the new key but keeps the same image object in the slot.
    EXPECT_EQ(fStorage.MountedImage(0), image);
    // A 33-character new key and an unknown old key are both refused, and either way the registry
    // keeps its single entry.
    EXPECT_FALSE(fStorage.RekeyCardImage(newKey, std::string(33, 'a')));
    EXPECT_FALSE(fStorage.RekeyCardImage("unknown", "other"));
    EXPECT_EQ(fStorage.RegisteredCount(), 1u);
}

TEST_F(ExternalStorageTest, RekeyOntoAnotherImagesKeyKeepsTheMountedImageAlive) {
    std::string mountedKey = Mount(CardFile("card.img", 512, 1));
    CardImage* mounted = fStorage.MountedImage(0);
    std::string otherKey = fStorage.OpenCardImage(CardFile("other.img", 512, 2));
    // The mounted card's contents became those of the other image.
    EXPECT_TRUE(fStorage.RekeyCardImage(mountedKey, otherKey));
    EXPECT_EQ(fStorage.RegisteredCount(), 1u);
    EXPECT_EQ(fStorage.MountedKey(0), otherKey);
    EXPECT_EQ(fStorage.MountedImage(0), mounted);
    // The registry owns what the slot points to: removing by key detaches it.
    EXPECT_TRUE(fStorage.RemoveCardImage(otherKey));
    // Removing the key also empties the slot that pointed at that image.
    EXPECT_EQ(fStorage.MountedImage(0), nullptr);
}

TEST_F(ExternalStorageTest, RekeyOntoAnotherMountedImageChangesNothing) {
    fBoard.accepts[1] = true;
    std::string first = Mount(CardFile("first.img", 512, 1));
    fBoard.accepts[0] = false;
    std::string second = Mount(CardFile("second.img", 512, 2));
    // When both keys are mounted, the rekey is refused and both slots and both registrations stay
    // as they were.
    EXPECT_FALSE(fStorage.RekeyCardImage(first, second));
    EXPECT_EQ(fStorage.MountedKey(0), first);
    EXPECT_EQ(fStorage.MountedKey(1), second);
    EXPECT_NE(fStorage.MountedImage(0), fStorage.MountedImage(1));
    EXPECT_EQ(fStorage.RegisteredCount(), 2u);
}

TEST_F(ExternalStorageTest, RemountAfterARestore) {
    // The session had a card in slot 0; this run opened the same file again.
    std::string key = fStorage.OpenCardImage(CardFile("card.img", 512));
    // The first key names slot 0's card and the second names slot 1's card. An empty key means the
    // slot had no card.
    fStorage.SetRestoredKeys(key, "");
    fStorage.RemountRestoredCards();
    EXPECT_FALSE(fStorage.RemountFailed());
    // A restored card reaches the board through CardSlotNotify, not CardInserted.
    EXPECT_EQ(fBoard.events, std::vector<std::string>{"notify 0"});
    EXPECT_EQ(fBoard.attached[0], fStorage.MountedImage(0));
    // The card is already in its slot, so mounting it again sends no further event.
    EXPECT_TRUE(fStorage.MountCard(key));  // already in its slot: nothing more happens
    EXPECT_EQ(fBoard.events.size(), 1u);
}

TEST_F(ExternalStorageTest, RemountOfAnUnknownCardFails) {
    // Without --mount, or with a changed file, the session's card is not registered.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // This key was never registered, so slot 1 cannot be restored. The board is told the slot is
    // empty, nothing is printed and RemountFailed reports it.
    fStorage.SetRestoredKeys("", "0123456789abcdef0123456789abcdef");
    fStorage.RemountRestoredCards();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fStorage.RemountFailed());
    EXPECT_EQ(fBoard.events, std::vector<std::string>{"removed 1"});
    EXPECT_EQ(fStorage.MountedCardSlot(), std::nullopt);
}

TEST_F(ExternalStorageTest, OneCardNamedForBothSlotsIsDetachedFromBoth) {
    std::string key = fStorage.OpenCardImage(CardFile("card.img", 512));
    fStorage.SetRestoredKeys(key, key);  // only a damaged session image says this
    // One key named for both slots attaches the same image to slot 0 and slot 1, so each is
    // notified.
    fStorage.RemountRestoredCards();
    // Removing that key detaches it from both slots, in slot order.
    EXPECT_TRUE(fStorage.RemoveCardImage(key));
    EXPECT_EQ(fStorage.MountedImage(0), nullptr);
    EXPECT_EQ(fStorage.MountedImage(1), nullptr);
    EXPECT_EQ(fBoard.events,
              (std::vector<std::string>{"notify 0", "notify 1", "removed 0", "removed 1"}));
}

TEST(ExternalStorageDeathTest, MountingNeedsADevice) {
    // No fixture and no board here, so the device's root handler is null.
    ASSERT_EQ(EmHAL::GetRootHandler(), nullptr);
    auto dir = fs::temp_directory_path() / ("cards-death-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "card.img", std::ios::binary) << std::string(512, 'x');
    ExternalStorage storage;
    std::string key = storage.OpenCardImage((dir / "card.img").string());
    // MountCard needs the root handler and ends the process with code 1 and an assertion message
    // when it is null.
    EXPECT_EXIT(storage.MountCard(key), testing::ExitedWithCode(1),
                "^ASSERTION FAILED: EmHAL::GetRootHandler\\(\\) in emulator/hardware/EmHAL:");
    // Without a device, the other operations have nobody to tell and carry on.
    storage.SetRestoredKeys(key, "");
    // Remounting and removing have nobody to tell without a device; they do their registry work
    // and return.
    storage.RemountRestoredCards();
    EXPECT_TRUE(storage.RemoveCardImage(key));
    fs::remove_all(dir);
}

}  // namespace

namespace {

// Runs ProbeState first to size the chunk, then SaveState to fill it, and returns the savestate's
// bytes.
std::vector<uint8_t> SaveSlots(const ExternalStorage& storage) {
    SavestateProbe probe;
    return SavestateBytes(
        probe, [&](SavestateProbe& p) { storage.ProbeState(p); },
        [&](Savestate& s) { storage.SaveState(s); });
}

TEST_F(ExternalStorageTest, SavestateNamesTheMountedCards) {
    fBoard.accepts[1] = true;
    fBoard.accepts[0] = false;
    std::string key = Mount(CardFile("stick.img", 512));
    std::vector<uint8_t> saved = SaveSlots(fStorage);
    // Count, (type, size) table, then version 1, an empty key and the key, each in 33 bytes
    // rounded up to 9 words.
    ASSERT_EQ(saved.size(), 4u * (1 + 2 + 19));
    std::vector<uint8_t> expected(saved.size(), 0);
    // Words are written least significant byte first.
    auto word = [&](size_t index, uint32_t value) {
        for (int b = 0; b < 4; ++b) expected[4 * index + b] = static_cast<uint8_t>(value >> 8 * b);
    };
    word(0, 1);
    // The chunk type and its size in words, 19, are given as the test expects them.
    word(1, 0x1C0);
    word(2, 19);
    word(3, 1);
    // Slot 0's key is empty, so its 9 words stay zero. Slot 1's key starts after the 4 header
    // words and those 9 words, at byte 52.
    std::copy(key.begin(), key.end(), expected.begin() + 4 * (4 + 9));
    EXPECT_EQ(saved, expected);

    ExternalStorage restored;
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(saved.data(), saved.size()));
    EXPECT_TRUE(restored.LoadState(loader));
    EXPECT_EQ(restored.RestoredKey(0), "");
    EXPECT_EQ(restored.RestoredKey(1), key);
    // The same card file opened again and remounted: the next save gives the same bytes.
    EXPECT_EQ(restored.OpenCardImage((fDir / "stick.img").string()), key);
    restored.RemountRestoredCards();
    EXPECT_EQ(SaveSlots(restored), saved);
}

TEST_F(ExternalStorageTest, SavestateOfANewerVersionIsRefused) {
    std::vector<uint8_t> saved = SaveSlots(fStorage);
    // Byte 12 is the low byte of word 3, the chunk's version word, which the layout test above
    // sets to 1.
    saved[12] = 2;  // the chunk's version word
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(saved.data(), saved.size()));
    fStorage.SetRestoredKeys("a", "b");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fStorage.LoadState(loader));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unable to restore ExternalStorage: unsupported savestate version\n");
    EXPECT_TRUE(loader.Failed());
    // A refused load marks the loader as failed and clears the restored keys set before it.
    EXPECT_EQ(fStorage.RestoredKey(0), "");
}

TEST_F(ExternalStorageTest, AMissingChunkRestoresNoCards) {
    SavestateProbe probe;
    // The probe sizes only a chunk of a different type, so the savestate has no ExternalStorage
    // chunk at all.
    uint32_t* other = probe.GetChunk(0x30);
    *other = 1;
    Savestate savestate;
    ASSERT_TRUE(savestate.Layout(probe));
    savestate.GetChunk(0x30)->Put32(0);
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(savestate.GetBuffer(), savestate.GetBufferSize()));
    fStorage.SetRestoredKeys("a", "b");
    // A missing chunk is not an error: the load succeeds and both restored keys are cleared.
    EXPECT_TRUE(fStorage.LoadState(loader));
    EXPECT_FALSE(loader.Failed());
    EXPECT_EQ(fStorage.RestoredKey(0), "");
    EXPECT_EQ(fStorage.RestoredKey(1), "");
}

}  // namespace
