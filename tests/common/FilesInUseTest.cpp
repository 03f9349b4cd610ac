// The files a session runs from are known by the file, not only by its name: a user who tidies
// files while a session runs still cannot save something else over one.
#include "common/FilesInUse.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;

class FilesInUseTest : public testing::Test {
protected:
    void SetUp() override { fDir = MakeTestDirectory("files-in-use"); }
    void TearDown() override { fs::remove_all(fDir); }

    std::string Path(const std::string& name) const { return (fDir / name).string(); }
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(fDir / name, std::ios::binary) << bytes;
    }
    // The file as the session reads it at start-up or at a mount.
    OpenedFile Open(const std::string& name) {
        std::vector<uint8_t> bytes;
        FileIdentity identity;
        EXPECT_TRUE(ReadFileToBuffer(Path(name), bytes, nullptr, UINT64_MAX, &identity));
        return {Path(name), identity};
    }

    fs::path fDir;
};

// What the user does to the ROM a session runs from, and whether a session saved to `target`
// afterwards is refused. The name the ROM was opened under stays protected, whatever now lies
// there: a tool that replaces a file by renaming leaves the user's file at that name.
TEST_F(FilesInUseTest, AFileInUseIsKnownWhereverTheUserMovesIt) {
    const struct {
        const char* change;
        std::function<void(const fs::path&)> apply;
        const char* target;
        bool refused;
    } kCases[] = {
        {"moved into a folder",
         [](const fs::path& dir) {
             fs::create_directory(dir / "roms");
             fs::rename(dir / "my.rom", dir / "roms" / "my.rom");
         },
         "roms/my.rom", true},
        {"renamed", [](const fs::path& dir) { fs::rename(dir / "my.rom", dir / "old.rom"); }, "old.rom", true},
        {"renamed, and a link to it",
         [](const fs::path& dir) {
             fs::rename(dir / "my.rom", dir / "old.rom");
             fs::create_symlink("old.rom", dir / "link");
         },
         "link", true},
        {"given a second name", [](const fs::path& dir) { fs::create_hard_link(dir / "my.rom", dir / "also.rom"); },
         "also.rom", true},
        {"replaced at its name by another file",
         [](const fs::path& dir) {
             fs::rename(dir / "my.rom", dir / "old.rom");
             std::ofstream(dir / "my.rom") << "a newer dump";
         },
         "my.rom", true},
        {"moved away from its name", [](const fs::path& dir) { fs::rename(dir / "my.rom", dir / "old.rom"); }, "my.rom",
         true},
        {"copied", [](const fs::path& dir) { fs::copy_file(dir / "my.rom", dir / "copy.rom"); }, "copy.rom", false},
        {"left alone; another file", [](const fs::path& dir) { std::ofstream(dir / "other.img") << "other"; },
         "other.img", false},
    };
    for (const auto& c : kCases) {
        Write("my.rom", "ROM bytes");
        const FileInUse inUse[] = {StartFileInUse(Open("my.rom"), FileContents::Kind::kRom)};
        c.apply(fDir);
        const std::string target = Path(c.target);
        EXPECT_EQ(FileInUseRefusal(inUse, target, {FileContents::Kind::kSessionImage}),
                  c.refused ? target + " is the ROM this session runs from; choose another name" : "")
            << c.change;
        // What the file holds may always be saved over it.
        EXPECT_EQ(FileInUseRefusal(inUse, target, {FileContents::Kind::kRom}), "") << c.change;
        fs::remove_all(fDir);
        fs::create_directories(fDir);
    }
}

// A card saved over its own file, which the user had moved, replaces that file by a new one:
// from then on the new file is the card's, and a session saved over it is refused. A save to
// some other file changes nothing of what the card is known by.
TEST_F(FilesInUseTest, ASaveOfAFileInUseOverItselfIsFollowed) {
    Write("card.img", std::string(1024, 'c'));
    FileInUse card{Open("card.img"), {FileContents::Kind::kCardImage, 0}, "the image of the card mounted in slot 0"};
    fs::create_directory(fDir / "cards");
    fs::rename(fDir / "card.img", fDir / "cards" / "card.img");
    const std::string moved = Path("cards/card.img");
    const std::string refusal = moved + " is the image of the card mounted in slot 0; choose another name";

    const SaveOver elsewhere(Path("copy.img"));
    ASSERT_EQ(WriteFileAtomically(Path("copy.img"), "card", 4), WriteFileResult::kOk);
    elsewhere.Follow(card.file);
    EXPECT_EQ(FileInUseRefusal({&card, 1}, moved, {FileContents::Kind::kSessionImage}), refusal);

    const SaveOver over(moved);
    ASSERT_EQ(WriteFileAtomically(moved, "card", 4), WriteFileResult::kOk);
    over.Follow(card.file);
    EXPECT_EQ(FileInUseRefusal({&card, 1}, moved, {FileContents::Kind::kSessionImage}), refusal);
    EXPECT_EQ(FileInUseRefusal({&card, 1}, Path("copy.img"), {FileContents::Kind::kSessionImage}), "");
}

}  // namespace
