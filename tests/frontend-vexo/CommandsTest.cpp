// quarvel-vexo's console commands as the console runs them (a line split into words, the
// table's handler with the main loop's context) on the Ostrel test ROM, which has no PACE.
#include "frontend-vexo/Commands.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "common/Md5.h"
#include "frontend-vexo/AudioOutput.h"
#include "frontend-vexo/Emulator.h"
#include "frontend-vexo/MainLoop.h"
#include "frontend-vexo/SessionImage.h"
#include "frontend-vexo/SpeedControl.h"
#include "soc/SdCard.h"
#include "tests/frontend-vexo/CommandLine.h"
#include "tests/frontend-vexo/QuietStart.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Each test gets a fresh folder and a device built from the Ostrel test ROM. The audio output is
// wired to that SoC and its queue, and the command context points at the SoC, the speed control
// and the audio. The context's remaining members start at zero, so the rotation starts upright.
// TearDown releases the audio, empties the global SD card store and deletes the folder, so no test
// sees another's card or files.
class CommandsTest : public testing::Test {
protected:
    void SetUp() override {
        fDir = MakeTestDirectory("vexo-commands");
        Options options;
        options.image = OSTREL_TEST_ROM;
        // Start-up messages go to standard error; capturing them around PrepareDevice and
        // BuildSoc, then discarding them, keeps the test log clean.
        CaptureStderr();
        std::optional<PreparedDevice> prepared = PrepareDevice(options);
        ASSERT_TRUE(prepared);
        fDevice = std::move(*prepared);
        fSoc = BuildSoc(fDevice);
        GetCapturedStderr();
        ASSERT_TRUE(fSoc);
        fAudio.soc = fSoc.get();
        fAudio.queue = &fQueue;
        fSoc->SetAudioQueue(&fQueue);
        // fAudio must point at the SoC and queue before the context copies its address, so
        // commands like "audio-on" reach a working output.
        fContext = {fSoc.get(), &fSpeed, &fAudio, 0};
    }
    void TearDown() override {
        AudioClose(fAudio);
        // The card store is global rather than part of fSoc, so a card mounted in one test would
        // otherwise still be loaded in the next.
        sdCardImageSet(0, nullptr, nullptr);
        fs::remove_all(fDir);
    }
    // Builds the same path RunCommandLine substitutes for "@name", so expected messages match the
    // printed paths exactly.
    std::string Path(const char* name) const { return (fDir / name).string(); }

    // One console line; paths named "@x" stand for the file x in the test's folder.
    CommandOutput Run(const std::string& line) { return RunCommandLine(line, fContext, fDir); }
    // Keeps only standard output; use Run where standard error matters, as for "launch".
    std::string Out(const std::string& line) { return Run(line).out; }

    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next command reads it; binary mode keeps the bytes as given.
    void WriteFile(const char* name, const std::string& bytes) { std::ofstream(fDir / name, std::ios::binary) << bytes; }

    fs::path fDir;
    PreparedDevice fDevice;
    std::unique_ptr<SoC> fSoc;
    AudioQueue fQueue;
    AudioOutput fAudio;
    SpeedControl fSpeed{0, 100};
    CommandContext fContext{};
};

// The expected list follows the table's order, so adding, removing or moving a command changes
// this test.
TEST_F(CommandsTest, TableListsTwentyCommandsInOrder) {
    std::vector<std::string> names;
    for (const cli::Command& command : VexoCommands()) names.push_back(command.name);
    EXPECT_EQ(names, (std::vector<std::string>{"set-mips", "audio-on", "audio-off", "unmount", "mount", "reset",
                                               "reset-no-ext", "reset-hard", "rotate", "save-session", "save-sd",
                                               "dump-mmu", "os-version", "set-auto-off", "install", "db-list",
                                               "db-export-all", "db-export-rom", "db-export", "launch"}));
}

// Every command's answers on a device without PACE, in the order a user might type them.
TEST_F(CommandsTest, ScriptOfEveryCommand) {
    // Eight whole 512-byte sectors make a valid card; 1000 bytes is not a multiple of 512, and the
    // empty file has zero sectors.
    WriteFile("card.img", std::string(8 * 512, 'c'));
    WriteFile("odd.img", std::string(1000, 'o'));
    WriteFile("empty.img", "");
    WriteFile("app.prc", "database");
    // 31 characters pass the launch name check and fail later for want of m68k syscalls; 32 is the
    // first length refused.
    const std::string name31(31, 'a'), name32(32, 'a');
    struct Case {
        std::string line, out, err;
    } cases[] = {
        {"set-mips", "usage: set-mips <mips>\n", ""},
        {"set-mips 12x", "invalid argument\n", ""},
        {"set-mips 0x10", "invalid argument\n", ""},
        {"set-mips 4294967296", "invalid argument\n", ""},
        {"set-mips 50", "", ""},
        {"unmount", "no sd card mounted\n", ""},
        {"mount", "usage: mount <image>\n", ""},
        {"mount @missing.img", "failed to read " + Path("missing.img") + ": No such file or directory\n", ""},
        {"mount @odd.img", "sd card image " + Path("odd.img") + " has bad size: 1000 bytes is not a whole number of 512-byte sectors\n", ""},
        {"mount @empty.img", "sd card image " + Path("empty.img") + " is empty\n", ""},
        {"mount @card.img", "", ""},
        {"mount", "sd card already mounted\n", ""},
        {"mount @card.img", "sd card already mounted\n", ""},
        {"save-sd", "usage: save-sd <card image>\n", ""},
        {"save-sd @copy.img", "wrote SD image to " + Path("copy.img") + "\n", ""},
        {"save-sd @nodir/copy.img", "failed to write SD image to " + Path("nodir/copy.img") + ": No such file or directory\n", ""},
        {"unmount now", "", ""},
        {"save-sd @copy2.img", "no SD card mounted\n", ""},
        {"reset", "", ""},
        {"reset-no-ext", "", ""},
        {"reset-hard", "", ""},
        {"rotate", "", ""},
        {"save-session", "usage: save-session <session file> [card image]\n", ""},
        {"save-session a b c", "usage: save-session <session file> [card image]\n", ""},
        {"dump-mmu x", "usage: dump-mmu\n", ""},
        {"os-version", "m68k syscalls not supported\n", ""},
        {"os-version x", "usage: os-version\n", ""},
        {"set-auto-off", "usage: set-auto-off\n", ""},
        {"set-auto-off x12", "invalid timeout\nusage: set-auto-off\n", ""},
        {"set-auto-off 12x", "m68k syscalls not supported\n", ""},
        {"install", "usage: install <database>\n", ""},
        {"install @missing.prc", "unable to read " + Path("missing.prc") + ": No such file or directory\n", ""},
        {"install @app.prc", "db installation not supported on this ROM\n", ""},
        {"db-list", "failed to get DB list: m68k syscalls not supported\n", ""},
        {"db-list x", "usage: db-list\n", ""},
        {"db-export-all", "usage: db-export-all <file>\n", ""},
        {"db-export-rom a b", "usage: db-export-rom <file>\n", ""},
        {"db-export @out.zip", "failed to get DB list: m68k syscalls not supported\nfailed to initialize export\n",
         ""},
        {"db-export-all @out.zip",
         "failed to get DB list: m68k syscalls not supported\nfailed to initialize export\n", ""},
        {"launch", "usage: launch <name>\n", ""},
        {"launch " + name31, "", "failed to launch app: m68k syscalls not supported\n"},
        {"launch " + name32, "", "failed to launch app: name length exceeds limit\n"},
    };
    // The cases share one device and run in order. "mount" after a successful mount reports the
    // card already mounted, and "unmount now" ignores its extra word and still unmounts, so the
    // later save-sd finds no card. Each case checks standard output and error separately; only
    // "launch" writes to error. "set-mips" rejects hex and 4294967296 (2^32). "set-auto-off 12x"
    // gets past argument checking while "x12" does not.
    for (const Case& c : cases) {
        CommandOutput output = Run(c.line);
        EXPECT_EQ(output.out, c.out) << c.line;
        EXPECT_EQ(output.err, c.err) << c.line;
    }
    // "set-mips 50" set the limit to 50 × 1,000,000.
    EXPECT_EQ(fSpeed.Limit(), 50'000'000u);
    EXPECT_EQ(FileContents(fDir / "copy.img"), std::string(8 * 512, 'c'));
    // save-sd after the unmount, and both failed db-export runs, must leave no file behind.
    EXPECT_FALSE(fs::exists(fDir / "copy2.img"));
    EXPECT_FALSE(fs::exists(fDir / "out.zip"));
    // The script runs "rotate" once, from 0.
    EXPECT_EQ(fContext.rotation, 1u);
}

// Zero is accepted without a message but gives a limit of 10, not 0.
TEST_F(CommandsTest, SetMipsZeroGivesTheLowestLimit) {
    EXPECT_EQ(Out("set-mips 0"), "");
    EXPECT_EQ(fSpeed.Limit(), 10u);
}

// The words after "rotate" are ignored; each run steps the rotation by one, wrapping from 3 back
// to 0.
TEST_F(CommandsTest, RotateFourTimesReturnsToUpright) {
    for (uint32_t expected : {1u, 2u, 3u, 0u}) {
        Run("rotate with arguments");
        EXPECT_EQ(fContext.rotation, expected);
    }
}

// Filling with i * 7 makes the sectors differ, so a sector written in the wrong place would show
// in the saved file.
TEST_F(CommandsTest, MountInsertsTheCardAndUnmountRemovesIt) {
    std::string bytes(16 * 512, 0);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    WriteFile("card.img", bytes);
    ASSERT_EQ(Out("mount @card.img"), "");
    EXPECT_TRUE(fSoc->cardInserted);
    // 16 * 512 bytes gives 16 sectors; the card's name is the MD5 of its whole contents in hex.
    EXPECT_EQ(sdCardImage().sectors, 16u);
    EXPECT_EQ(std::string(sdCardImage().name), Md5Hex(bytes.data(), uint32_t(bytes.size())));

    // The guest writes to the card; save-sd writes what the store holds now.
    uint8_t sector[512];
    std::fill(std::begin(sector), std::end(sector), 0x5A);
    // sdCardWriteSector changes the mounted store as the device's own writes would, leaving the
    // file on disk as it was.
    ASSERT_TRUE(sdCardWriteSector(3, sector));
    ASSERT_EQ(Out("save-sd @saved.img"), "wrote SD image to " + Path("saved.img") + "\n");
    // The expected file is the original with bytes 1536 to 2047 (sector 3) replaced.
    bytes.replace(3 * 512, 512, std::string(512, 0x5A));
    EXPECT_EQ(FileContents(fDir / "saved.img"), bytes);

    // Unmounting clears both the SoC's inserted flag and the loaded store; a second unmount finds
    // nothing.
    EXPECT_EQ(Out("unmount"), "");
    EXPECT_FALSE(fSoc->cardInserted);
    EXPECT_FALSE(sdCardLoaded());
    EXPECT_EQ(Out("unmount"), "no sd card mounted\n");
}

// With a card path, save-session also writes the card. Loading the session back must give the
// running SoC's RAM and memory sizes and a non-empty savestate.
TEST_F(CommandsTest, SaveSessionWritesTheSessionAndTheCard) {
    WriteFile("card.img", std::string(4 * 512, 'd'));
    ASSERT_EQ(Out("mount @card.img"), "");
    CommandOutput output = Run("save-session @one.session @one.card");
    EXPECT_EQ(FileContents(fDir / "one.card"), std::string(4 * 512, 'd'));
    EXPECT_NE(output.out.find(Path("one.session")), std::string::npos) << output.out;
    Options options;
    options.image = Path("one.session");
    LoadedImage loaded;
    ASSERT_TRUE(sessionImageLoad(options, loaded));
    EXPECT_EQ(loaded.ramSize, fSoc->ramSize);
    EXPECT_EQ(loaded.memory.size(), fSoc->memoryImage.size);
    EXPECT_FALSE(loaded.savestate.empty());
}

// Where the device's changes to the card would be dropped, the user hears of it: at "unmount",
// at "save-session" without a card path and at quit. Saving the card, or a write that changes
// nothing, leaves nothing to tell.
TEST_F(CommandsTest, UnsavedCardChangesAreToldOf) {
    // The three texts share the part naming the mounted file and differ in tense and in the
    // command they suggest.
    WriteFile("card.img", std::string(8 * 512, 'c'));
    const std::string mounted = "the SD card mounted from " + Path("card.img") + " ";
    const std::string atUnmount = mounted + "held changes the device made that were never saved; they are dropped "
                                            "(\"save-sd <card image>\" saves them before unmounting)\n";
    const std::string atSession = mounted + "holds changes the device made that were never saved; the session "
                                            "just saved expects the card as it is now, which no file holds "
                                            "(\"save-session <session file> <card image>\" saves both together)\n";
    const std::string atQuit = mounted + "holds changes the device made that were never saved; they are dropped "
                                         "(\"save-sd <card image>\" saves them before quitting)\n";
    const std::string sameBytes(512, 'c'), otherBytes(512, 'x');
    // WarnOfUnsavedSdCard prints on standard output, so it is captured here as the quit step.
    auto quit = [] {
        CaptureStdout();
        WarnOfUnsavedSdCard(CardChangesAt::kQuit);
        return GetCapturedStdout();
    };
    // The device writes `bytes` to sector 3 before the line runs ("quit": the end of the program).
    struct Step {
        // Changes are judged against the card as last mounted or saved. After b.card saves sector
        // 3 as 'x', writing 'c' there is a change again, which save-sd c.card then saves, so the
        // next quit is silent. The final 'x' differs from c.card, so the last quit warns. The
        // first write of 'c' onto the freshly mounted 'c' card changes nothing, so that unmount is
        // silent.
        const std::string* bytes;
        std::string line;
        std::string out;
    } steps[] = {
        {nullptr, "mount @card.img", ""},
        {&sameBytes, "unmount", ""},
        {nullptr, "mount @card.img", ""},
        {&otherBytes, "unmount", atUnmount},
        {nullptr, "mount @card.img", ""},
        {&otherBytes, "save-session @a.session",
         "wrote session to " + Path("a.session") + "\n" + atSession},
        {nullptr, "save-session @b.session @b.card",
         "wrote session to " + Path("b.session") + "\nwrote SD image to " + Path("b.card") + "\n"},
        {nullptr, "quit", ""},
        {&sameBytes, "save-sd @c.card", "wrote SD image to " + Path("c.card") + "\n"},
        {nullptr, "quit", ""},
        {&otherBytes, "quit", atQuit},
    };
    for (const Step& step : steps) {
        if (step.bytes) {
            // Both byte strings are exactly one 512-byte sector long.
            ASSERT_TRUE(sdCardWriteSector(3, reinterpret_cast<const uint8_t*>(step.bytes->data())));
        }
        EXPECT_EQ(step.line == "quit" ? quit() : Out(step.line), step.out) << step.line;
    }
}

// The card would be written over the session just written: the pair is refused first.
TEST_F(CommandsTest, SaveSessionRefusesOneFileForBothImages) {
    WriteFile("card.img", std::string(4 * 512, 'd'));
    ASSERT_EQ(Out("mount @card.img"), "");
    WriteFile("old.img", "old");
    // link.img names old.img only through the symlink, so the refusal must follow links and not
    // just compare path text.
    fs::create_symlink(fDir / "old.img", fDir / "link.img");
    const struct {
        std::string session, card;
    } cases[] = {
        {"@new.img", "@new.img"},
        {"@new.img", "@./new.img"},
        {"@old.img", "@link.img"},
        {"@old.img", "@../" + fDir.filename().string() + "/old.img"},
    };
    // The four card paths are written differently but all reach the session file; the refusal
    // comes before any write. So new.img never appears and old.img keeps "old", checked after the
    // loop.
    for (const auto& c : cases) {
        std::string session = (fDir / c.session.substr(1)).string();
        EXPECT_EQ(Out("save-session " + c.session + " " + c.card),
                  "cannot save the session and the SD card to the same file " + session + "\n")
            << c.card;
    }
    EXPECT_FALSE(fs::exists(fDir / "new.img"));
    EXPECT_EQ(FileContents(fDir / "old.img"), "old");
}

// The ROM, the session image and the NAND image a session was started from, and its SD card, are
// known by the file after the user moved them: a save of anything else to the new name is refused
// with the line for that file; the card saved over its own moved file is its file from then on.
TEST_F(CommandsTest, FilesTheSessionRunsFromAreKnownAfterTheUserMovesThem) {
    // A copy of the ROM, so the test can move it without touching the shared test ROM.
    fs::copy_file(OSTREL_TEST_ROM, fDir / "start.rom");
    WriteFile("card.img", std::string(8 * 512, 'c'));
    std::ofstream(fDir / "n.img").close();
    fs::resize_file(fDir / "n.img", 34603008);  // what a Tungsten E2 board takes; sparse
    fs::create_directory(fDir / "tidy");
    // Start-up as the program does it, from the options.
    auto start = [&](const char* image, std::optional<std::string> sd, std::optional<std::string> nand) {
        std::optional<PreparedDevice> prepared = PrepareDeviceQuietly(Path(image), sd, nand);
        ASSERT_TRUE(prepared);
        RecordStartFiles(prepared->image);
        if (!nand) {
            // The old SoC is destroyed before the new one is built, and the audio and context
            // pointers are then moved to the new SoC so commands reach it.
            fSoc.reset();
            fDevice = std::move(*prepared);
            fSoc = BuildSoc(fDevice);
            ASSERT_TRUE(fSoc);
            fAudio.soc = fSoc.get();
            fSoc->SetAudioQueue(&fQueue);
            fContext.soc = fSoc.get();
        }
    };
    auto move = [&](const char* from, const char* to) { fs::rename(fDir / from, fDir / to); };
    const std::string choose = "; choose another name\n";
    const std::string isRom = " is the ROM this session runs from" + choose;
    const std::string isSd = " is the image of the mounted SD card" + choose;
    const std::string isSession = " is the session image this session runs from" + choose;
    const std::string isNand = " is the NAND image this session runs from" + choose;

    // The ROM and the card are moved after start-up, so the refusals below must track the files
    // under their new names.
    start("start.rom", Path("card.img"), std::nullopt);
    move("start.rom", "tidy/ostrel.rom");
    move("card.img", "tidy/sd.img");
    const struct {
        std::string line, out;
    } kMovedRomAndCard[] = {
        {"save-session @tidy/ostrel.rom", Path("tidy/ostrel.rom") + isRom},
        {"save-sd @tidy/ostrel.rom", Path("tidy/ostrel.rom") + isRom},
        {"db-export-all @tidy/ostrel.rom", Path("tidy/ostrel.rom") + isRom},
        {"save-session @tidy/sd.img", Path("tidy/sd.img") + isSd},
        {"save-session @s.img @tidy/ostrel.rom", Path("tidy/ostrel.rom") + isRom},
        {"save-sd @tidy/sd.img", "wrote SD image to " + Path("tidy/sd.img") + "\n"},
        {"db-export @tidy/sd.img", Path("tidy/sd.img") + isSd},
        {"save-session @s.img @tidy/sd.img",
         "wrote session to " + Path("s.img") + "\nwrote SD image to " + Path("tidy/sd.img") + "\n"},
        {"save-session @tidy/sd.img", Path("tidy/sd.img") + isSd},
    };
    // Only the card may be saved over its own moved file, by save-sd or as save-session's card
    // path. Any other write to the ROM's or card's file is refused, including a session saved over
    // the card.
    for (const auto& step : kMovedRomAndCard) EXPECT_EQ(Out(step.line), step.out) << step.line;
    // None of the refused commands wrote to the moved ROM.
    EXPECT_TRUE(FileContents(fDir / "tidy/ostrel.rom") == FileContents(OSTREL_TEST_ROM));

    // Starting from the saved session makes s.img the session image. After the move, save-session
    // may write over it, while exporting the ROM or saving the card there is refused.
    start("s.img", Path("tidy/sd.img"), std::nullopt);
    move("s.img", "tidy/s.img");
    EXPECT_EQ(Out("db-export-rom @tidy/s.img"), Path("tidy/s.img") + isSession);
    EXPECT_EQ(Out("save-session @tidy/s.img"), "wrote session to " + Path("tidy/s.img") + "\n");
    EXPECT_EQ(Out("save-sd @tidy/s.img"), Path("tidy/s.img") + isSession);

    // The NAND image must keep its size after the refused export.
    start(PXA_TEST_ROM, std::nullopt, Path("n.img"));
    move("n.img", "tidy/n.img");
    EXPECT_EQ(Out("db-export @tidy/n.img"), Path("tidy/n.img") + isNand);
    EXPECT_EQ(fs::file_size(fDir / "tidy/n.img"), 34603008u);
    RecordStartFiles(LoadedImage{});  // no later test runs from this folder's files
}

TEST_F(CommandsTest, ResetsHoldTheirKeyIntoTheNewBoot) {
    // Each reset leaves its own key value in the SoC's heldKey: 10 after reset-hard, 5 after
    // reset-no-ext.
    Run("reset-hard");
    EXPECT_EQ(fSoc->heldKey, 10u);
    Run("reset-no-ext");
    EXPECT_EQ(fSoc->heldKey, 5u);
}

TEST_F(CommandsTest, AudioOnRetriesAfterAFailedOpen) {
    // A driver name SDL does not know makes the open fail. The command reports it and leaves the
    // output closed, and the later "audio-on" with the dummy driver shows that a failed open can
    // be retried.
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    EXPECT_EQ(Out("audio-on"), "failed to open audio device\n");
    EXPECT_FALSE(fAudio.open);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // rfind from position 0 checks only that the text starts with this prefix, since the period
    // size it goes on to print can vary.
    EXPECT_EQ(Out("audio-on").rfind("audio running, period size ", 0), 0u);
    EXPECT_TRUE(fAudio.open);
    EXPECT_TRUE(fSoc->audioEnabled);
    // Off and on again only toggle the SoC's audio flag; the already open device needs no message.
    EXPECT_EQ(Out("audio-off"), "");
    EXPECT_FALSE(fSoc->audioEnabled);
    EXPECT_EQ(Out("audio-on"), "");
    EXPECT_TRUE(fSoc->audioEnabled);
    // Closing the output, shutting down SDL audio and clearing the variable keep later tests on
    // SDL's default driver.
    AudioClose(fAudio);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
