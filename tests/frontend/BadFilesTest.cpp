// Files the user names that cannot be read, given to both programs at every place where one is
// read (the command line and the console commands): one line naming the path and the reason,
// never a hang; files that are no ROM either program runs, with the reason why; files larger
// than any device holds, refused from their size; and saves, which go where the user pointed
// (through a link, never over a FIFO, a device, a directory or a file the user may not write or
// replace, never one file for two images) or nowhere, write a session and its card together or neither,
// take every name the folder takes, and fail like any write error under a file-size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "tests/common/FileAttributes.h"
#include "tests/common/OrdinaryUser.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kQuarvel = QUARVEL_BINARY;
const std::string kVexo = QUARVEL_VEXO_BINARY;
// A FIFO opened for reading waits for a writer: a program that does so is killed here.
constexpr auto kTimeLimit = 60s;

struct BadFile {
    std::string path;
    std::string reason;
};

// Whether each line occurs in `text`, each after the one before.
::testing::AssertionResult ContainsInOrder(const std::string& text, const std::vector<std::string>& lines) {
    size_t position = 0;
    for (const std::string& line : lines) {
        size_t found = text.find(line, position);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure() << "no " << testing::PrintToString(line) << " after offset "
                                                 << position << " in:\n"
                                                 << text;
        }
        position = found + line.size();
    }
    return ::testing::AssertionSuccess();
}

class BadFilesTest : public testing::Test {
protected:
    void SetUp() override {
        fDir = MakeTestDirectory("bad-files");
        ASSERT_EQ(mkfifo((fDir / "fifo").c_str(), 0600), 0);
        fs::create_directory(fDir / "folder");
        std::ofstream(fDir / "unreadable") << "secret";
        fs::permissions(fDir / "unreadable", fs::perms::none);
        // No display: the programs get as far as their window and no further.
        setenv("SDL_VIDEODRIVER", "quarvel-test-none", 1);
    }
    void TearDown() override { fs::remove_all(fDir); }

    // Relative paths, run in the test's folder.
    std::vector<BadFile> Files() const {
        std::vector<BadFile> files = {
            {"missing", "No such file or directory"},
            {"folder", "Is a directory"},
            {"fifo", "not a regular file"},
            {"/dev/zero", "not a regular file"},
        };
        // The superuser reads a file whatever its permissions: the case shows nothing then.
        if (geteuid() != 0) files.push_back({"unreadable", "Permission denied"});
        return files;
    }
    ProgramResult Run(const std::string& program, const std::vector<std::string>& arguments) {
        ProgramResult result = RunProgram(program, arguments, fDir.string(), kTimeLimit);
        EXPECT_FALSE(result.timedOut) << program << " hung";
        return result;
    }
    // Runs the program on `image` with a script of console lines; the console ends at the end
    // of its input (SDL's dummy video driver stands in for a display).
    ProgramResult RunScript(const std::string& program, const std::string& image, const std::vector<std::string>& lines,
                            rlim_t fileSizeLimit = RLIM_INFINITY, bool asOrdinaryUser = false) {
        return RunScriptWith(program, {image}, lines, fileSizeLimit, asOrdinaryUser);
    }
    // RunScript with a command line of the image and the options that follow it.
    ProgramResult RunScriptWith(const std::string& program, const std::vector<std::string>& commandLine,
                                const std::vector<std::string>& lines, rlim_t fileSizeLimit = RLIM_INFINITY,
                                bool asOrdinaryUser = false) {
        std::ofstream script(fDir / "script.txt");
        for (const std::string& line : lines) script << line << "\n";
        script.close();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        const std::string& image = commandLine.at(0);
        std::vector<std::string> arguments = commandLine;
        arguments.insert(arguments.end(), {"--script", "script.txt"});
        if (asOrdinaryUser) {
            // A copy in the test's folder, which that user may read wherever the build tree lies.
            fs::copy_file(image, fDir / "image.rom", fs::copy_options::overwrite_existing);
            arguments[0] = "image.rom";
        }
        if (program == kVexo) arguments.push_back("--no-sound");
        ProgramResult result = RunProgram(program, arguments, fDir.string(), kTimeLimit, fileSizeLimit, asOrdinaryUser);
        EXPECT_FALSE(result.timedOut) << program << " hung";
        if (asOrdinaryUser) fs::remove(fDir / "image.rom");
        setenv("SDL_VIDEODRIVER", "quarvel-test-none", 1);
        return result;
    }
    // Sparse files, free to make: "huge" of 5 GiB, more than any device holds, and "huge-card"
    // of 3 GiB and 100 bytes, less than an SD card holds but no whole number of sectors.
    void MakeHuge() {
        std::ofstream(fDir / "huge").close();
        fs::resize_file(fDir / "huge", uint64_t{5} << 30);
        std::ofstream(fDir / "huge-card").close();
        fs::resize_file(fDir / "huge-card", (uint64_t{3} << 30) + 100);
    }
    const std::string kHuge = "huge: the file is too large (5368709120 bytes, at most ";
    const std::string kHugeCard =
        "sd card image huge-card has bad size: 3221225572 bytes is not a whole number of 512-byte sectors\n";

    void Write(const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(fDir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    fs::path fDir;
};

// The files given on the command line. Those without which the program cannot start end it
// with status 1; quarvel's --mount and --debug-app only say so and start without them.
TEST_F(BadFilesTest, OnTheCommandLine) {
    for (const BadFile& file : Files()) {
        const std::string& f = file.path;
        const std::string line = f + ": " + file.reason + "\n";
        SCOPED_TRACE(f);

        ProgramResult image = Run(kQuarvel, {f});
        EXPECT_EQ(image.status, 1);
        EXPECT_EQ(image.err, "unable to open " + line);

        ProgramResult vexoImage = Run(kVexo, {f});
        EXPECT_EQ(vexoImage.status, 1);
        EXPECT_EQ(vexoImage.err, "unable to open " + line);

        for (const char* option : {"--sd", "--nand"}) {
            ProgramResult vexo = Run(kVexo, {OSTREL_TEST_ROM, option, f});
            EXPECT_EQ(vexo.status, 1) << option;
            // --nand is read with the image, --sd after the device's description.
            EXPECT_TRUE(("\n" + vexo.err).ends_with("\nunable to open " + line)) << option << vexo.err;
        }

        ProgramResult mount = Run(kQuarvel, {DEMO_ROM, "--mount", f});
        EXPECT_TRUE(ContainsInOrder(mount.err, {"unable to open card " + line}));
        ProgramResult debugApp = Run(kQuarvel, {DEMO_ROM, "--listen", "0", "--debug-app", f});
        EXPECT_TRUE(ContainsInOrder(debugApp.out, {"failed to read " + line}));
    }
}

// The console commands that read a file, and --script: the line, then the next command.
TEST_F(BadFilesTest, AtTheConsole) {
    std::vector<std::string> quarvelLines, vexoLines;
    std::vector<std::string> quarvelOut, quarvelErr, vexoOut;
    for (const BadFile& file : Files()) {
        const std::string& f = file.path;
        const std::string line = f + ": " + file.reason + "\n";
        for (const char* command : {"install ", "mount ", "switch-image ", "locate ", "debug-set-app "}) {
            quarvelLines.push_back(command + f);
        }
        quarvelOut.push_back("installing '" + f + "'...\nfailed to read " + line);
        quarvelErr.push_back("unable to open card " + line);
        quarvelErr.push_back("unable to open " + line);
        quarvelOut.push_back("failed to read " + line);
        quarvelOut.push_back("failed to read " + line);
        vexoLines.push_back("install " + f);
        vexoLines.push_back("mount " + f);
        vexoOut.push_back("unable to read " + line);
        vexoOut.push_back("failed to read " + line);
    }

    // Larger than any card, image, database or ELF file, or no whole number of card sectors:
    // refused from its size, before a byte is read.
    MakeHuge();
    quarvelLines.insert(quarvelLines.end(), {"mount huge", "switch-image huge", "install huge", "locate huge",
                                             "debug-set-app huge"});
    quarvelErr.push_back("failed to register card huge: 10485760 blocks is more than a card holds (at most 2096640)\n");
    quarvelErr.push_back("unable to open " + kHuge + "537395200)\n");
    quarvelOut.push_back("installing 'huge'...\nfailed to read " + kHuge + "268435456)\n");
    // locate: the longer of the demo device's RAM and its ROM window, 16 MiB.
    quarvelOut.push_back("failed to read " + kHuge + "16777216)\n");
    quarvelOut.push_back("failed to read " + kHuge + "268435456)\n");
    vexoLines.insert(vexoLines.end(), {"mount huge", "mount huge-card", "install huge"});
    vexoOut.push_back("sd card image huge has bad size: 5368709120 bytes is more than a card holds (at most 4294966784)\n");
    vexoOut.push_back(kHugeCard);
    vexoOut.push_back("unable to read " + kHuge + "268435456)\n");

    ProgramResult quarvel = RunScript(kQuarvel, DEMO_ROM, quarvelLines);
    EXPECT_EQ(quarvel.status, 0);
    EXPECT_TRUE(ContainsInOrder(quarvel.out, quarvelOut));
    EXPECT_TRUE(ContainsInOrder(quarvel.err, quarvelErr));

    ProgramResult vexo = RunScript(kVexo, OSTREL_TEST_ROM, vexoLines);
    EXPECT_EQ(vexo.status, 0);
    EXPECT_TRUE(ContainsInOrder(vexo.out, vexoOut));

    setenv("SDL_VIDEODRIVER", "dummy", 1);
    for (const BadFile& file : Files()) {
        const std::string script = "unable to read script " + file.path + ": " + file.reason + "\n";
        for (const auto& [program, image] : {std::pair{kQuarvel, DEMO_ROM}, std::pair{kVexo, OSTREL_TEST_ROM}}) {
            ProgramResult result = Run(program, {image, "--script", file.path});
            EXPECT_EQ(result.status, 0) << program << " " << file.path << "\n" << result.err;
            EXPECT_TRUE(ContainsInOrder(result.out, {script})) << program;
        }
    }
    setenv("SDL_VIDEODRIVER", "quarvel-test-none", 1);
}

// A file larger than any device holds, or a script or ELF file larger than any a user writes,
// given on the command line: refused from its size with the most either program takes there,
// before a byte is read; so is a card image of no whole number of sectors.
TEST_F(BadFilesTest, TooLargeIsKnownBeforeReading) {
    MakeHuge();
    const std::string unable = "\nunable to open " + kHuge;
    const struct {
        std::string program;
        std::vector<std::string> arguments;
        bool console;  // the file is read once the console starts, behind the window
        int status;
        std::string out, errEnd;  // the line on standard output, and how standard error ends
    } cases[] = {
        {kQuarvel, {"huge"}, false, 1, "", unable + "537395200)\n"},
        {kVexo, {"huge"}, false, 1, "", unable + "1073741824)\n"},
        {kVexo, {OSTREL_TEST_ROM, "--sd", "huge"}, false, 1,
         "sd card image huge has bad size: 5368709120 bytes is more than a card holds (at most 4294966784)\n", "\n"},
        {kVexo, {OSTREL_TEST_ROM, "--sd", "huge-card"}, false, 1, kHugeCard, "\n"},
        {kVexo, {OSTREL_TEST_ROM, "--nand", "huge"}, false, 1, "", unable + "34603008)\n"},
        {kQuarvel, {DEMO_ROM, "--listen", "0", "--debug-app", "huge"}, false, 1,
         "failed to read " + kHuge + "268435456)\n", ""},
        {kQuarvel, {DEMO_ROM, "--script", "huge"}, true, 0, "unable to read script " + kHuge + "16777216)\n", ""},
        {kVexo, {OSTREL_TEST_ROM, "--no-sound", "--script", "huge"}, true, 0,
         "unable to read script " + kHuge + "16777216)\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        setenv("SDL_VIDEODRIVER", c.console ? "dummy" : "quarvel-test-none", 1);
        const auto start = std::chrono::steady_clock::now();
        ProgramResult result = Run(c.program, c.arguments);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_EQ(result.status, c.status);
        if (!c.out.empty()) {
            EXPECT_TRUE(ContainsInOrder(result.out, {c.out}));
        }
        EXPECT_TRUE(("\n" + result.err).ends_with(c.errEnd)) << result.err;
    }
    setenv("SDL_VIDEODRIVER", "quarvel-test-none", 1);
}

// Files that are no ROM at all: each program's own line, then what is wrong.
TEST_F(BadFilesTest, NotARom) {
    Write("empty.rom", {});
    Write("tiny.rom", {0x42});
    Write("noise.rom", std::vector<uint8_t>(4096, 0x5A));
    const std::string quarvelLine = "unable to read ROM --- not a valid ROM image?\nnot a supported ROM: ";
    const std::string vexoLine = "provided file is neither a support ROM nor a session image\nnot a supported ROM: ";
    struct Case {
        const char* file;
        const char* quarvelReason;
        const char* vexoReason;
    } cases[] = {
        {"empty.rom", "the file is empty", "the file is empty"},
        {"tiny.rom", "the file is too short to hold a card header", "the file is too short to hold a card header"},
        {"noise.rom", "it has no Palm OS card header",
         "it has no card header (none at the start or any 32 KiB boundary)"},
    };
    for (const Case& c : cases) {
        ProgramResult quarvel = Run(kQuarvel, {c.file});
        EXPECT_EQ(quarvel.status, 1) << c.file;
        EXPECT_EQ(quarvel.err, quarvelLine + c.quarvelReason + "\n");
        ProgramResult vexo = Run(kVexo, {c.file});
        EXPECT_EQ(vexo.status, 1) << c.file;
        EXPECT_EQ(vexo.err, vexoLine + c.vexoReason + "\n");
    }
}

// Saves at the console of both programs, run in the test's folder with relative paths. Each
// program has a card mounted, so that its session save can write the card too.
class SavingFilesTest : public BadFilesTest {
protected:
    void SetUp() override {
        BadFilesTest::SetUp();
        Write("card.img", std::vector<uint8_t>(256 * 512, 0xC4));
        std::ofstream(fDir / "old.img") << "old";
        std::ofstream(fDir / "script.txt").close();
    }
    // Whether the file is there and starts as a session image of the program (magic word).
    bool IsSession(const char* name, uint32_t magic) {
        const std::string bytes = FileContents(fDir / name);
        return bytes.size() > 4 && bytes.compare(0, 4, std::string(reinterpret_cast<const char*>(&magic), 4)) == 0;
    }
    // The names in the test's folder: a failed save leaves no temporary file.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(fDir)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Two spellings of one file still to be made are one file; a link is written through and stays
// a link; a FIFO, a device or a directory is refused in one line and left as it was, before
// anything else of the save is written.
TEST_F(SavingFilesTest, ASaveGoesWhereTheUserPointedOrNowhere) {
    const std::string dir = fDir.filename().string(), absolute = (fDir / "n.img").string();
    fs::create_symlink("session.img", fDir / "link.img");
    fs::create_symlink(fDir / "saved-card.img", fDir / "card-link.img");
    // The node of a device (the null device's numbers) where the system lets one be made; a
    // link to /dev/null elsewhere.
    const char* device = mknod((fDir / "node").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0 ? "node" : "null-link";
    fs::create_symlink("/dev/null", fDir / "null-link");
    // A refusal at the file behind a link names both.
    const std::string dev = device, refusedDev = dev == "null-link" ? "null-link (-> /dev/null)" : dev;

    ProgramResult quarvel = RunScript(kQuarvel, DEMO_ROM,
                                      {"mount card.img", "save-image n.img ./n.img", "save-image n.img ../" + dir + "/n.img",
                                       "save-image " + absolute + " n.img", "save-image link.img", "save-card card-link.img",
                                       "dump-memory " + dev, "dump-memory fifo", "save-card folder", "save-image s.img fifo",
                                       "save-image fifo"});
    EXPECT_EQ(quarvel.status, 0);
    const std::string twice = "cannot save the session image and the card to the same file ";
    EXPECT_TRUE(ContainsInOrder(quarvel.out, {"card.img mounted successfully\n", twice + "n.img\n", twice + "n.img\n",
                                              twice + absolute + "\n", "saving session image to 'link.img'\n",
                                              "successfully saved card-link.img\n",
                                              "failed to open " + refusedDev + ": not a regular file\n",
                                              "failed to open fifo: not a regular file\n",
                                              // A refused save is not said to begin.
                                              "failed to open folder: Is a directory\n"
                                              "failed to open fifo: not a regular file\n"
                                              "failed to open fifo: not a regular file\n"}));
    EXPECT_TRUE(IsSession("session.img", 0x20150103));
    EXPECT_TRUE(FileContents(fDir / "saved-card.img") == FileContents(fDir / "card.img"));
    fs::remove(fDir / "session.img");
    fs::remove(fDir / "saved-card.img");

    ProgramResult vexo = RunScript(kVexo, OSTREL_TEST_ROM,
                                   {"mount card.img", "save-session n.img ./n.img", "save-session n.img ../" + dir + "/n.img",
                                    "save-session " + absolute + " n.img", "save-session link.img", "save-sd card-link.img",
                                    "save-sd " + dev, "save-sd fifo", "save-session folder", "save-session s.img fifo"});
    EXPECT_EQ(vexo.status, 0);
    const std::string both = "cannot save the session and the SD card to the same file ";
    EXPECT_TRUE(ContainsInOrder(vexo.out, {both + "n.img\n", both + "n.img\n", both + absolute + "\n",
                                           "wrote session to link.img\n", "wrote SD image to card-link.img\n",
                                           "failed to write SD image to " + refusedDev + ": not a regular file\n",
                                           "failed to write SD image to fifo: not a regular file\n",
                                           "failed to write session to folder: Is a directory\n",
                                           "failed to write SD image to fifo: not a regular file\n"}));
    EXPECT_TRUE(IsSession("session.img", 0x19800819));
    EXPECT_TRUE(FileContents(fDir / "saved-card.img") == FileContents(fDir / "card.img"));

    // Nothing was made but the files the links point to; what the saves refused is as it was.
    EXPECT_FALSE(fs::exists(fDir / "n.img"));
    EXPECT_FALSE(fs::exists(fDir / "s.img"));
    EXPECT_TRUE(fs::is_symlink(fDir / "link.img"));
    EXPECT_TRUE(fs::is_symlink(fDir / "card-link.img"));
    EXPECT_TRUE(fs::is_fifo(fDir / "fifo"));
    EXPECT_TRUE(fs::is_directory(fDir / "folder"));
    EXPECT_TRUE(fs::is_empty(fDir / "folder"));
    EXPECT_TRUE(fs::is_character_file(fDir / device));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Under a file-size limit smaller than what is saved, each save fails like any write error: one
// line with the path and the reason, the old file kept, no temporary file left, and the program
// goes on to its next command (instead of being ended by SIGXFSZ).
TEST_F(SavingFilesTest, AFileSizeLimitIsAWriteError) {
    constexpr rlim_t kLimit = 4096;  // less than a card, a RAM dump or a session image
    const std::vector<std::string> before = Names();

    ProgramResult quarvel = RunScript(kQuarvel, DEMO_ROM,
                                      {"mount card.img", "save-card old.img", "dump-memory old.img", "save-image old.img",
                                       "debug-info"},
                                      kLimit);
    EXPECT_EQ(quarvel.status, 0);
    const std::string tooLarge = "I/O error writing old.img: File too large\n";
    EXPECT_TRUE(ContainsInOrder(quarvel.out, {"card.img mounted successfully\n", tooLarge, tooLarge,
                                              "saving session image to 'old.img'\n" + tooLarge,
                                              "break mode: all\ndebugger disconnected\n"}));
    EXPECT_EQ(FileContents(fDir / "old.img"), "old");
    EXPECT_EQ(Names(), before);

    ProgramResult vexo = RunScript(kVexo, OSTREL_TEST_ROM,
                                   {"mount card.img", "save-sd old.img", "save-session old.img", "set-mips x"}, kLimit);
    EXPECT_EQ(vexo.status, 0);
    EXPECT_TRUE(ContainsInOrder(vexo.out, {"failed to write SD image to old.img: File too large\n",
                                           "failed to write session to old.img: File too large\n",
                                           "invalid argument\n"}));
    EXPECT_EQ(FileContents(fDir / "old.img"), "old");
    EXPECT_EQ(Names(), before);
}

// A session and its card are one save: when either file cannot be made, neither old file
// changes and one line names the file that failed; otherwise both are written.
TEST_F(SavingFilesTest, ASessionAndItsCardAreSavedTogetherOrNotAtAll) {
    std::ofstream(fDir / "old-s.img") << "old session";
    std::ofstream(fDir / "old-c.img") << "old card";
    const std::vector<std::string> before = Names();
    const std::string missing = ": No such file or directory\n";
    struct Case {
        std::string session, card;
        std::string quarvel, vexo;  // the line of each program
    } cases[] = {
        {"nodir/s.img", "old-c.img", "failed to open nodir/s.img" + missing, "failed to write session to nodir/s.img" + missing},
        {"old-s.img", "nodir/c.img", "failed to open nodir/c.img" + missing, "failed to write SD image to nodir/c.img" + missing},
        {"new-s.img", "new-c.img", "", "wrote session to new-s.img\nwrote SD image to new-c.img\n"},
    };
    std::vector<std::string> quarvelLines = {"mount card.img"}, vexoLines = {"mount card.img"};
    std::vector<std::string> quarvelSays, vexoSays;
    for (const Case& c : cases) {
        quarvelLines.push_back("save-image " + c.session + " " + c.card);
        vexoLines.push_back("save-session " + c.session + " " + c.card);
        quarvelSays.push_back("saving session image to '" + c.session + "'\n" + c.quarvel);
        vexoSays.push_back(c.vexo);
    }
    // The line after a save's own: nothing of the refused save was written.
    quarvelLines.push_back("debug-info");
    quarvelSays.push_back("break mode: all\n");

    // Both old files as they were, and the new pair written whole: the session (told by its
    // magic) and a copy of the mounted card.
    auto expectOnlyTheNewPairWritten = [&](uint32_t sessionMagic) {
        EXPECT_EQ(FileContents(fDir / "old-s.img"), "old session");
        EXPECT_EQ(FileContents(fDir / "old-c.img"), "old card");
        EXPECT_TRUE(IsSession("new-s.img", sessionMagic));
        EXPECT_TRUE(FileContents(fDir / "new-c.img") == FileContents(fDir / "card.img"));
        fs::remove(fDir / "new-s.img");
        fs::remove(fDir / "new-c.img");
        EXPECT_EQ(Names(), before);
    };

    ProgramResult quarvel = RunScript(kQuarvel, DEMO_ROM, quarvelLines);
    EXPECT_EQ(quarvel.status, 0);
    EXPECT_TRUE(ContainsInOrder(quarvel.out, quarvelSays));
    EXPECT_EQ(quarvel.out.find("successfully saved"), std::string::npos) << quarvel.out;
    expectOnlyTheNewPairWritten(0x20150103);

    ProgramResult vexo = RunScript(kVexo, OSTREL_TEST_ROM, vexoLines);
    EXPECT_EQ(vexo.status, 0);
    EXPECT_TRUE(ContainsInOrder(vexo.out, vexoSays));
    EXPECT_EQ(vexo.out.find("wrote session to old-s.img"), std::string::npos) << vexo.out;
    expectOnlyTheNewPairWritten(0x19800819);
}

// A card path given while no card is mounted is not passed over in silence: quarvel-vexo writes
// the session and says the card file was not written (quarvel refuses the save: "no mounted
// card"), whether no card was ever mounted or the card was unmounted.
TEST_F(SavingFilesTest, ACardPathWithoutACardIsNotIgnored) {
    ProgramResult vexo = RunScript(kVexo, OSTREL_TEST_ROM,
                                   {"save-session s.img c.img", "mount card.img", "unmount", "save-session t.img c.img"});
    EXPECT_EQ(vexo.status, 0);
    EXPECT_TRUE(ContainsInOrder(vexo.out, {"wrote session to s.img\nno SD card mounted; c.img was not written\n",
                                           "wrote session to t.img\nno SD card mounted; c.img was not written\n"}));
    EXPECT_TRUE(IsSession("s.img", 0x19800819));
    EXPECT_TRUE(IsSession("t.img", 0x19800819));
    EXPECT_FALSE(fs::exists(fDir / "c.img"));

    ProgramResult quarvel = RunScript(kQuarvel, DEMO_ROM, {"save-image s2.img c.img"});
    EXPECT_EQ(quarvel.status, 0);
    EXPECT_TRUE(ContainsInOrder(quarvel.out, {"no mounted card\n"}));
    EXPECT_FALSE(fs::exists(fDir / "s2.img"));
    EXPECT_FALSE(fs::exists(fDir / "c.img"));
}

// One run of a program at its console, each command followed by a marker command whose answer is
// known, so that what each command printed on standard output is cut out exactly.
struct ConsoleStep {
    std::string command;
    std::string says;     // its whole answer
    bool whole = true;    // false: the answer ends with `says`
};
struct ConsoleRun {
    std::string program;
    std::vector<std::string> commandLine;  // the image and the options after it
    std::vector<ConsoleStep> steps;
};

// Nothing a session runs from is replaced by a save of something else, under any spelling of its
// name: not the ROM or the session image it was started from, not the NAND image, not the file of
// a mounted card, and neither file of a two-file save. A save of the same thing to its own file
// goes on; switch-image, mount and unmount change which files the session runs from.
TEST_F(SavingFilesTest, NothingTheSessionRunsFromIsReplacedBySomethingElse) {
    fs::copy_file(DEMO_ROM, fDir / "m500.rom");
    fs::copy_file(OSTREL_TEST_ROM, fDir / "ostrel.rom");
    fs::create_symlink("m500.rom", fDir / "rom-link");
    fs::copy_file(fDir / "card.img", fDir / "sd.img");
    Write("other.img", std::vector<uint8_t>(128 * 512, 0x0F));
    constexpr uintmax_t kNandSize = 34603008;  // what a Tungsten E2 board takes; sparse
    std::ofstream(fDir / "n.img").close();
    fs::resize_file(fDir / "n.img", kNandSize);
    const std::string dir = fDir.filename().string();

    const std::string choose = "; choose another name\n";
    const std::string rom = " is the ROM this session runs from" + choose;
    const std::string session = " is the session image this session runs from" + choose;
    const std::string nand = " is the NAND image this session runs from" + choose;
    const std::string card = " is the image of the card mounted in slot 0" + choose;
    const std::string sd = " is the image of the mounted SD card" + choose;
    const std::string lost = "s.img no longer holds the card it was saved with in slot 0, which is missing; "
                             "\"mount <image>\" of that card's image and this save again put it back\n";
    const std::string sdLost = "vs.img no longer holds the SD card it was saved with, which is missing; "
                               "\"mount <image>\" of that card's image and this save again put it back\n";
    const ConsoleRun runs[] = {
        {kQuarvel, {"m500.rom", "--mount", "card.img"},
         {{"save-image m500.rom", "m500.rom" + rom},
          {"save-image ./rom-link", "./rom-link" + rom},
          {"save-image ../" + dir + "/card.img", "../" + dir + "/card.img" + card},
          {"save-image s.img m500.rom", "m500.rom" + rom},
          {"save-image card.img s.img", "card.img" + card},
          {"save-card rom-link", "rom-link" + rom},
          {"dump-memory card.img", "card.img" + card},
          {"save-backup m500.rom", "m500.rom" + rom},
          {"save-backup-with-rom card.img", "card.img" + card},
          {"save-card card.img", "successfully saved card.img\n"},
          {"save-image s.img card.img", "saving session image to 's.img'\n"},
          {"unmount", "card ejected successfully\n"},
          {"mount other.img", "other.img mounted successfully\n"},
          {"dump-memory other.img", "other.img" + card},
          {"save-card card.img", "successfully saved card.img\n"}}},
        // s.img was saved with card.img, which is not mounted now.
        {kQuarvel, {"s.img"},
         {{"save-image s.img", "saving session image to 's.img'\n" + lost},
          {"dump-memory s.img", "s.img" + session},
          {"save-backup ./s.img", "./s.img" + session},
          {"switch-image m500.rom", "using device: PalmM500\n", false},
          {"save-image m500.rom", "m500.rom" + rom},
          {"save-image s.img", "saving session image to 's.img'\n"}}},
        {kVexo, {"ostrel.rom", "--sd", "sd.img"},
         {{"save-session ostrel.rom", "ostrel.rom" + rom},
          {"save-session sd.img", "sd.img" + sd},
          {"save-session vs.img ostrel.rom", "ostrel.rom" + rom},
          {"save-sd ./ostrel.rom", "./ostrel.rom" + rom},
          {"db-export sd.img", "sd.img" + sd},
          {"db-export-all ostrel.rom", "ostrel.rom" + rom},
          {"save-sd sd.img", "wrote SD image to sd.img\n"},
          {"save-session vs.img sd.img", "wrote session to vs.img\nwrote SD image to sd.img\n"},
          {"unmount", "", false},
          {"mount other.img", ""},
          {"save-session other.img", "other.img" + sd},
          {"save-sd sd.img", "wrote SD image to sd.img\n"}}},
        {kVexo, {"vs.img"},
         {{"save-session vs.img", "wrote session to vs.img\n" + sdLost},
          {"db-export-rom vs.img", "vs.img" + session}}},
        {kVexo, {PXA_TEST_ROM, "--nand", "n.img"},
         {{"save-session n.img", "n.img" + nand},
          {"db-export ./n.img", "./n.img" + nand},
          {"save-session p.img", "wrote session to p.img\n"}}},
    };
    for (const ConsoleRun& run : runs) {
        // quarvel's debug-info and quarvel-vexo's set-mips with a bad number answer the same
        // whatever the session holds.
        const std::string marker = run.program == kQuarvel ? "debug-info" : "set-mips x";
        const std::string answer =
            run.program == kQuarvel ? "break mode: all\ndebugger disconnected\n" : "invalid argument\n";
        std::vector<std::string> lines = {marker};
        for (const ConsoleStep& step : run.steps) lines.insert(lines.end(), {step.command, marker});
        std::vector<std::string> commandLine = run.commandLine;
        if (run.program == kVexo) commandLine.push_back("--no-sound");
        const ProgramResult result = RunScriptWith(run.program, commandLine, lines);
        EXPECT_EQ(result.status, 0) << result.err;

        std::vector<std::string> answers;  // what came before the first marker, and after each one
        for (size_t start = 0;;) {
            const size_t end = result.out.find(answer, start);
            answers.push_back(result.out.substr(start, end == std::string::npos ? end : end - start));
            if (end == std::string::npos) break;
            start = end + answer.size();
        }
        ASSERT_EQ(answers.size(), run.steps.size() + 2) << run.commandLine[0] << ":\n" << result.out;
        for (size_t i = 0; i < run.steps.size(); ++i) {
            const ConsoleStep& step = run.steps[i];
            if (step.whole) {
                EXPECT_EQ(answers[i + 1], step.says) << run.commandLine[0] << ": " << step.command;
            } else {
                EXPECT_TRUE(answers[i + 1].ends_with(step.says)) << step.command << ":\n" << answers[i + 1];
            }
        }
    }

    // The files the sessions ran from are as they were; what was released took the saves.
    EXPECT_TRUE(FileContents(fDir / "m500.rom") == FileContents(DEMO_ROM));
    EXPECT_TRUE(FileContents(fDir / "ostrel.rom") == FileContents(OSTREL_TEST_ROM));
    EXPECT_EQ(fs::file_size(fDir / "n.img"), kNandSize);
    EXPECT_TRUE(IsSession("s.img", 0x20150103));
    EXPECT_TRUE(IsSession("vs.img", 0x19800819));
    EXPECT_TRUE(FileContents(fDir / "card.img") == FileContents(fDir / "other.img"));
    EXPECT_TRUE(FileContents(fDir / "sd.img") == FileContents(fDir / "other.img"));
    for (const std::string& name : Names()) EXPECT_EQ(name.find(".img."), std::string::npos) << name;
}

// A session restored without the card it was saved with says so, after the line of its own
// ("remount failed", "failed to remount SD card"): which card is missing and what puts it back
// (after "switch-image", the console's "mount" too), or that the card given differs from it. With
// its own card it says nothing of the kind. Saved over its session image while the card is still
// missing, the image no longer holds the card: that save says so, once; a save elsewhere, or after
// a card was mounted, has nothing to say.
TEST_F(SavingFilesTest, ASessionRestoredWithoutItsCardSaysSo) {
    Write("other.img", std::vector<uint8_t>(128 * 512, 0x0F));
    ProgramResult saved = RunScriptWith(kQuarvel, {DEMO_ROM, "--mount", "card.img"}, {"save-image s.img c.img"});
    ASSERT_TRUE(IsSession("s.img", 0x20150103)) << saved.out;
    saved = RunScriptWith(kVexo, {OSTREL_TEST_ROM, "--sd", "card.img", "--no-sound"}, {"save-session vs.img vc.img"});
    ASSERT_TRUE(IsSession("vs.img", 0x19800819)) << saved.out;
    // Copies for the saves over them.
    for (const char* copy : {"lost.img", "kept.img"}) fs::copy_file(fDir / "s.img", fDir / copy);
    fs::copy_file(fDir / "vs.img", fDir / "vlost.img");

    const std::string putBack = "start with --mount and the card image saved with the session to put it back\n";
    const std::string missing = "the session was saved with a card in slot 0, which is missing; " + putBack;
    const std::string missingAfterSwitch = "the session was saved with a card in slot 0, which is missing; \"mount "
                                           "<image>\" of the card image saved with the session puts it back, as does "
                                           "a start with --mount and that image\n";
    const std::string differs = "the card in other.img differs from the one the session was saved with in slot 0; " + putBack;
    const std::string sdPutBack = "start with --sd and the card image saved with the session to put it back\n";
    const std::string sdMissing = "the session was saved with an SD card, which is missing; " + sdPutBack;
    const std::string sdDiffers = "the card in other.img differs from the one the session was saved with; " + sdPutBack;
    const std::string sdFailed = "failed to remount SD card\n";
    const std::string again = "\"mount <image>\" of that card's image and this save again put it back\n";
    const std::string lost = "lost.img no longer holds the card it was saved with in slot 0, which is missing; " + again;
    const std::string sdLost = "vlost.img no longer holds the SD card it was saved with, which is missing; " + again;
    auto saving = [](const std::string& name) { return "saving session image to '" + name + "'\n"; };
    const struct {
        std::string program;
        std::vector<std::string> commandLine, lines;
        std::string out, err;  // the lines of standard output and of standard error
    } cases[] = {
        {kQuarvel, {"s.img"}, {}, "restoring session image\n" + missing, ""},
        {kQuarvel, {"s.img", "--mount", "other.img"}, {}, "restoring session image\nremount failed\n" + differs, ""},
        {kQuarvel, {"s.img", "--mount", "c.img"}, {}, "restoring session image\nc.img mounted successfully\n", ""},
        {kQuarvel, {DEMO_ROM}, {"switch-image s.img"}, "restoring session image\n" + missingAfterSwitch, ""},
        {kQuarvel, {"lost.img"}, {"save-image elsewhere.img", "save-image lost.img", "save-image lost.img"},
         "restoring session image\n" + missing + saving("elsewhere.img") + saving("lost.img") + lost +
             saving("lost.img"),
         ""},
        {kQuarvel, {"kept.img"}, {"mount c.img", "save-image kept.img"},
         "restoring session image\n" + missing + "c.img mounted successfully\n" + saving("kept.img"), ""},
        {kVexo, {"vs.img", "--no-sound"}, {}, "", sdFailed + sdMissing},
        {kVexo, {"vs.img", "--sd", "other.img", "--no-sound"}, {}, "", sdFailed + sdDiffers},
        {kVexo, {"vs.img", "--sd", "vc.img", "--no-sound"}, {}, "", ""},
        {kVexo, {"vlost.img", "--no-sound"}, {"save-session elsewhere.img", "save-session vlost.img", "save-session vlost.img"},
         "wrote session to elsewhere.img\nwrote session to vlost.img\n" + sdLost + "wrote session to vlost.img\n",
         sdFailed + sdMissing},
    };
    for (const auto& c : cases) {
        const ProgramResult result = RunScriptWith(c.program, c.commandLine, c.lines);
        const std::string run = c.program + " " + c.commandLine[0] + " " + c.commandLine.back();
        EXPECT_EQ(result.status, 0) << run;
        EXPECT_TRUE(ContainsInOrder(result.out, {c.out})) << run;
        EXPECT_TRUE(ContainsInOrder(result.err, {c.err})) << run;
        // No line of another case, on either stream.
        for (const std::string& line : {std::string("remount failed\n"), missing, missingAfterSwitch, differs, sdFailed,
                                        sdMissing, sdDiffers, lost, sdLost}) {
            const bool expected = (c.out + c.err).find(line) != std::string::npos;
            EXPECT_EQ((result.out + result.err).find(line) != std::string::npos, expected) << run << ": " << line;
        }
    }
}

// Every save of either program refuses a file the user keeps read-only, directly or through a
// link (named then with the file behind it), as an open for writing would, and names a folder
// where no file may be made. The programs
// run as an ordinary user: a test run as root starts them as `nobody`, since the superuser may
// write any file.
TEST_F(SavingFilesTest, AFileTheUserMayNotWriteIsLeftAlone) {
    const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    std::ofstream(fDir / "ro.img") << "read-only";
    fs::permissions(fDir / "ro.img", readOnly);
    fs::create_symlink("ro.img", fDir / "ro-link.img");
    fs::create_directory(fDir / "locked");
    fs::permissions(fDir / "locked", readOnly | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_TRUE(GiveToOrdinaryUser(fDir));
    const std::vector<std::string> before = Names();
    const std::string denied = ": Permission denied\n", locked = ": cannot create a file in the folder locked" + denied;

    ProgramResult quarvel = RunScript(kQuarvel, DEMO_ROM,
                                      {"mount card.img", "save-card ro.img", "save-card ro-link.img", "dump-memory ro.img",
                                       "save-image ro.img", "save-image s.img ro.img", "save-image locked/s.img"},
                                      RLIM_INFINITY, true);
    if (quarvel.status == 126) GTEST_SKIP() << "this process may not give up the superuser's rights";
    EXPECT_EQ(quarvel.status, 0);
    // A save refused before it writes is not said to begin; one that fails making its file is.
    EXPECT_TRUE(ContainsInOrder(quarvel.out, {"card.img mounted successfully\n", "failed to open ro.img" + denied,
                                              "failed to open ro-link.img (-> ro.img)" + denied,
                                              "failed to open ro.img" + denied + "failed to open ro.img" + denied +
                                                  "failed to open ro.img" + denied +
                                                  "saving session image to 'locked/s.img'\nfailed to open locked/s.img" +
                                                  locked}));

    ProgramResult vexo = RunScript(kVexo, OSTREL_TEST_ROM,
                                   {"mount card.img", "save-sd ro.img", "save-sd ro-link.img", "save-session ro.img",
                                    "save-session s.img ro.img", "save-sd locked/c.img"},
                                   RLIM_INFINITY, true);
    EXPECT_EQ(vexo.status, 0);
    EXPECT_TRUE(ContainsInOrder(vexo.out, {"failed to write SD image to ro.img" + denied,
                                           "failed to write SD image to ro-link.img (-> ro.img)" + denied,
                                           "failed to write session to ro.img" + denied,
                                           "failed to write SD image to ro.img" + denied,
                                           "failed to write SD image to locked/c.img" + locked}));

    EXPECT_EQ(FileContents(fDir / "ro.img"), "read-only");
    EXPECT_EQ(fs::status(fDir / "ro.img").permissions(), readOnly);
    EXPECT_TRUE(fs::is_symlink(fDir / "ro-link.img"));
    EXPECT_EQ(Names(), before);
    EXPECT_TRUE(fs::is_empty(fDir / "locked"));
}

// Every save of either program keeps the extended attributes and the access control list of the
// file it replaces: a card shared with one more user through its list stays shared.
TEST_F(SavingFilesTest, ASavedFileKeepsItsAttributesAndAccessList) {
    if (const std::string why = AttributesUnsupported(fDir); !why.empty()) GTEST_SKIP() << why;
    const std::string list = SharedWith(12345, kRead, kReadWrite);
    const std::vector<std::string> files = {"dump.bin", "card-copy.img", "s.img", "sd-copy.img", "vs.img"};
    for (const std::string& name : files) {
        std::ofstream(fDir / name) << "old";
        ASSERT_TRUE(SetAttributeOf(fDir / name, "user.note", "shared " + name)) << name;
        ASSERT_TRUE(SetAttributeOf(fDir / name, kAccessList, list)) << name;
    }
    ProgramResult quarvel = RunScript(kQuarvel, DEMO_ROM,
                                      {"mount card.img", "dump-memory dump.bin", "save-card card-copy.img", "save-image s.img"});
    EXPECT_EQ(quarvel.status, 0);
    ProgramResult vexo = RunScript(kVexo, OSTREL_TEST_ROM, {"mount card.img", "save-sd sd-copy.img", "save-session vs.img"});
    EXPECT_EQ(vexo.status, 0);
    for (const std::string& name : files) {
        EXPECT_NE(FileContents(fDir / name), "old") << name << " was not saved:\n" << quarvel.out << vexo.out;
        EXPECT_EQ(Attribute(fDir / name, "user.note"), "shared " + name) << name;
        EXPECT_EQ(Attribute(fDir / name, kAccessList), list) << name;
        EXPECT_EQ(fs::status(fDir / name).permissions(), fs::perms(0660)) << name;
    }
}

// Another user's link in a shared folder (the sticky bit, and anyone may write it, as /tmp) is
// not followed by any save of either program, even the superuser's: each is refused in one line
// in the words the system uses for such a link, and the file the link points to is left as it
// was. Reached through a link of the user's own, the line names the refused link too.
TEST_F(SavingFilesTest, AnotherUsersLinkInASharedFolderIsNotFollowed) {
    if (!RunsAsSuperuser()) GTEST_SKIP() << "only the superuser can make another user's link";
    std::ofstream(fDir / "victim.img") << "victim";
    fs::create_directory(fDir / "shared");
    fs::permissions(fDir / "shared", fs::perms::all | fs::perms::sticky_bit);
    fs::create_symlink("../victim.img", fDir / "shared" / "evil");
    ASSERT_EQ(lchown((fDir / "shared" / "evil").c_str(), OrdinaryUserId(), OrdinaryGroupId()), 0);
    fs::create_symlink("shared/evil", fDir / "link.img");
    const std::vector<std::string> before = Names();
    const std::string denied = ": Permission denied\n";

    ProgramResult quarvel = RunScript(kQuarvel, DEMO_ROM,
                                      {"mount card.img", "dump-memory shared/evil", "save-card shared/evil",
                                       "save-image s.img shared/evil", "save-backup link.img", "dump-memory link.img"});
    EXPECT_EQ(quarvel.status, 0);
    EXPECT_TRUE(ContainsInOrder(quarvel.out, {"card.img mounted successfully\n", "failed to open shared/evil" + denied,
                                              "failed to open shared/evil" + denied + "failed to open shared/evil" + denied,
                                              "failed to open link.img (-> shared/evil)" + denied,
                                              "failed to open link.img (-> shared/evil)" + denied}));

    ProgramResult vexo = RunScript(kVexo, OSTREL_TEST_ROM,
                                   {"mount card.img", "save-sd shared/evil", "save-session link.img",
                                    "save-session s.img shared/evil", "db-export link.img"});
    EXPECT_EQ(vexo.status, 0);
    EXPECT_TRUE(ContainsInOrder(vexo.out, {"failed to write SD image to shared/evil" + denied,
                                           "failed to write session to link.img (-> shared/evil)" + denied,
                                           "failed to write SD image to shared/evil" + denied,
                                           "failed to write export to link.img (-> shared/evil)" + denied}));
    EXPECT_EQ(vexo.out.find("wrote"), std::string::npos) << vexo.out;

    EXPECT_EQ(FileContents(fDir / "victim.img"), "victim");
    EXPECT_EQ(Names(), before);
    EXPECT_TRUE(fs::is_symlink(fDir / "shared" / "evil"));
}

// In a shared folder (the sticky bit, like /tmp) another user's writable card file cannot be
// replaced: both programs refuse the pair in the rename's words before either file is renamed, so
// the user's own session file stays as it was, and quarvel's backup is refused before anything
// is exported. The programs run as `nobody`; another user's file needs the superuser to make it.
TEST_F(SavingFilesTest, AnotherUsersFileInASharedFolderIsLeftAlone) {
    if (!RunsAsSuperuser()) GTEST_SKIP() << "only the superuser can make another user's file";
    std::ofstream(fDir / "s.img") << "old session";
    ASSERT_TRUE(GiveToOrdinaryUser(fDir));
    // The folder and the card file are the superuser's; the card file is anyone's to write.
    std::ofstream(fDir / "c.img") << "old card";
    fs::permissions(fDir / "c.img", fs::perms(0666));
    ASSERT_EQ(lchown(fDir.c_str(), 0, 0), 0);
    fs::permissions(fDir, fs::perms::all | fs::perms::sticky_bit);
    const std::vector<std::string> before = Names();
    const std::string refused = ": Operation not permitted\n";

    ProgramResult quarvel = RunScript(kQuarvel, DEMO_ROM, {"mount card.img", "save-image s.img c.img", "save-backup c.img"},
                                      RLIM_INFINITY, true);
    if (quarvel.status == 126) GTEST_SKIP() << "this process may not give up the superuser's rights";
    EXPECT_EQ(quarvel.status, 0);
    EXPECT_TRUE(ContainsInOrder(quarvel.out, {"card.img mounted successfully\nfailed to open c.img" + refused +
                                              "failed to open c.img" + refused}));
    EXPECT_EQ(quarvel.out.find("I/O error"), std::string::npos) << quarvel.out;
    EXPECT_EQ(quarvel.out.find("backup failed"), std::string::npos) << quarvel.out;

    ProgramResult vexo = RunScript(kVexo, OSTREL_TEST_ROM, {"mount card.img", "save-session s.img c.img"}, RLIM_INFINITY, true);
    EXPECT_EQ(vexo.status, 0);
    EXPECT_TRUE(ContainsInOrder(vexo.out, {"failed to write SD image to c.img" + refused}));
    EXPECT_EQ(vexo.out.find("wrote session"), std::string::npos) << vexo.out;

    EXPECT_TRUE(FileContents(fDir / "s.img") == "old session");
    EXPECT_EQ(FileContents(fDir / "c.img"), "old card");
    EXPECT_EQ(Names(), before);
    fs::permissions(fDir, fs::perms::owner_all);
}

// Every name the folder takes saves, up to its limit of 255 bytes on the usual file systems,
// although the temporary file's name is longer by seven characters.
TEST_F(SavingFilesTest, LongNamesSave) {
    const long limit = pathconf(fDir.c_str(), _PC_NAME_MAX);
    if (limit < 16 || limit > 4000) GTEST_SKIP() << "no usable limit on names: " << limit;
    // Names of the longest length and of the first that failed, one for each file of a save.
    auto name = [limit](char letter, long length) { return std::string(size_t(limit - length), letter) + ".img"; };
    const std::string session = name('s', 4), card = name('c', 10), memory = name('m', 4);
    const std::string vexoSession = name('t', 10), vexoCard = name('d', 4), sd = name('e', 10);

    const size_t before = Names().size();
    ProgramResult quarvel =
        RunScript(kQuarvel, DEMO_ROM, {"mount card.img", "save-image " + session + " " + card, "dump-memory " + memory});
    EXPECT_EQ(quarvel.status, 0);
    EXPECT_EQ(quarvel.out.find("failed"), std::string::npos) << quarvel.out;
    EXPECT_TRUE(IsSession(session.c_str(), 0x20150103));
    EXPECT_TRUE(FileContents(fDir / card) == FileContents(fDir / "card.img"));
    EXPECT_TRUE(fs::exists(fDir / memory));

    ProgramResult vexo = RunScript(kVexo, OSTREL_TEST_ROM,
                                   {"mount card.img", "save-session " + vexoSession + " " + vexoCard, "save-sd " + sd});
    EXPECT_EQ(vexo.status, 0);
    EXPECT_TRUE(ContainsInOrder(vexo.out, {"wrote session to " + vexoSession + "\nwrote SD image to " + vexoCard + "\n",
                                           "wrote SD image to " + sd + "\n"}));
    EXPECT_TRUE(IsSession(vexoSession.c_str(), 0x19800819));
    EXPECT_TRUE(FileContents(fDir / vexoCard) == FileContents(fDir / "card.img"));
    EXPECT_TRUE(FileContents(fDir / sd) == FileContents(fDir / "card.img"));
    // The six files saved and no temporary file.
    EXPECT_EQ(Names().size(), before + 6);
}

// A new file of every save of either program gets what any program's new file gets in its folder
// (a file made there with open(2) and the permissions 0666): in a group's shared folder, whose
// default access control list lets one more user read and write, the group read and no one else
// anything, a memory dump, a card and a session are not for everyone to read under the usual
// umask. Saved by an ordinary user, as such a folder is used.
TEST_F(SavingFilesTest, ANewFileGetsWhatItsFolderGives) {
    if (const std::string why = AttributesUnsupported(fDir); !why.empty()) GTEST_SKIP() << why;
    fs::create_directory(fDir / "shared");
    ASSERT_TRUE(SetAttributeOf(fDir / "shared", kDefaultList,
                               AccessList({{ACL_USER_OBJ, kAll},
                                           {ACL_USER, kReadWrite, 1},
                                           {ACL_GROUP_OBJ, kRead},
                                           {ACL_MASK, kReadWrite},
                                           {ACL_OTHER, 0}})));
    ASSERT_TRUE(GiveToOrdinaryUser(fDir));
    const mode_t original = umask(022);
    ProgramResult quarvel = RunScript(kQuarvel, DEMO_ROM,
                                      {"mount card.img", "dump-memory shared/m.bin", "save-card shared/c.img",
                                       "save-image shared/s.img shared/sc.img"},
                                      RLIM_INFINITY, true);
    ProgramResult vexo = RunScript(kVexo, OSTREL_TEST_ROM,
                                   {"mount card.img", "save-sd shared/sd.img", "save-session shared/vs.img shared/vc.img"},
                                   RLIM_INFINITY, true);
    const int fd = open((fDir / "shared/by-open").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    umask(original);
    if (quarvel.status == 126) GTEST_SKIP() << "this process may not give up the superuser's rights";
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(quarvel.status, 0);
    EXPECT_EQ(quarvel.out.find("failed"), std::string::npos) << quarvel.out;
    EXPECT_EQ(vexo.status, 0);
    EXPECT_EQ(vexo.out.find("failed"), std::string::npos) << vexo.out;
    const std::string byOpen = PermissionsOf(fDir / "shared/by-open");
    EXPECT_EQ(byOpen, "0660 user::rw- user:1:rw- group::r-- mask::rw- other::---");
    for (const char* name : {"m.bin", "c.img", "s.img", "sc.img", "sd.img", "vs.img", "vc.img"}) {
        EXPECT_EQ(PermissionsOf(fDir / "shared" / name), byOpen) << name;
    }
}

// A file the system lets only be added to or not be changed at all (chattr's "a" and "i"), and a
// folder so locked, where no save could rename its file or remove its temporary file, are refused
// by every save of either program in one line that names the lock, before anything is written: the
// session of a session and card save stays as it was, and nothing is left behind. As the
// superuser, whom the flags bind too and who alone may set them.
TEST_F(SavingFilesTest, ALockedFileOrFolderIsRefusedBeforeAnythingIsSaved) {
    if (!RunsAsSuperuser()) GTEST_SKIP() << "only the superuser can lock a file";
    std::ofstream(fDir / "s.img") << "old session";
    std::ofstream(fDir / "c.img") << "old card";
    std::ofstream(fDir / "frozen.img") << "frozen";
    for (const char* folder : {"log", "sealed"}) fs::create_directory(fDir / folder);
    LockedFiles locks;
    for (const auto& [name, flag] : {std::pair{"c.img", FS_APPEND_FL}, std::pair{"frozen.img", FS_IMMUTABLE_FL},
                                     std::pair{"log", FS_APPEND_FL}, std::pair{"sealed", FS_IMMUTABLE_FL}}) {
        if (const std::string why = locks.Lock(fDir / name, flag); !why.empty()) GTEST_SKIP() << why;
    }
    const std::vector<std::string> before = Names();
    const std::string appended = ": the file is append-only (chattr +a), so it cannot be replaced\n";
    const std::string frozen = ": the file is immutable (chattr +i), so it cannot be replaced\n";
    const std::string log = ": the folder log is append-only (chattr +a), so no file can be saved in it\n";
    const std::string sealed = ": the folder sealed is immutable (chattr +i), so no file can be saved in it\n";

    ProgramResult quarvel = RunScript(kQuarvel, DEMO_ROM,
                                      {"mount card.img", "save-image s.img c.img", "save-card frozen.img",
                                       "dump-memory log/m.bin", "save-backup sealed/b.zip", "save-image sealed/s.img"});
    EXPECT_EQ(quarvel.status, 0);
    EXPECT_TRUE(ContainsInOrder(quarvel.out, {"card.img mounted successfully\nfailed to open c.img" + appended +
                                              "failed to open frozen.img" + frozen + "failed to open log/m.bin" + log +
                                              "failed to open sealed/b.zip" + sealed + "failed to open sealed/s.img" +
                                              sealed}));

    ProgramResult vexo = RunScript(kVexo, OSTREL_TEST_ROM,
                                   {"mount card.img", "save-session s.img c.img", "save-sd frozen.img",
                                    "save-session log/s.img", "db-export sealed/e.zip"});
    EXPECT_EQ(vexo.status, 0);
    EXPECT_TRUE(ContainsInOrder(vexo.out, {"failed to write SD image to c.img" + appended +
                                           "failed to write SD image to frozen.img" + frozen +
                                           "failed to write session to log/s.img" + log +
                                           "failed to write export to sealed/e.zip" + sealed}));

    EXPECT_TRUE(FileContents(fDir / "s.img") == "old session");
    EXPECT_EQ(FileContents(fDir / "c.img"), "old card");
    EXPECT_EQ(FileContents(fDir / "frozen.img"), "frozen");
    EXPECT_TRUE(fs::is_empty(fDir / "log"));
    EXPECT_TRUE(fs::is_empty(fDir / "sealed"));
    EXPECT_EQ(Names(), before);
}

// A word of a console line, shown in a message, is shown as the unknown command word is: its
// control bytes as \xNN, so that a path or a name holding a terminal's escape sequences (clearing
// the screen, OSC 52 writing the clipboard) never drives the terminal. So is a folder or a link's
// target named in a reason. One script per program holds a line of each command that repeats a
// word, and neither stream may hold a control byte but the newline. The programs run as an
// ordinary user, so that a read-only folder refuses its file.
class EscapedWordsTest : public BadFilesTest {
protected:
    void SetUp() override {
        BadFilesTest::SetUp();
        Write(kCard.c_str(), std::vector<uint8_t>(256 * 512, 0xC4));
        Write(kOdd.c_str(), std::vector<uint8_t>(100, 0));
        // The magic word of quarvel's session images, and nothing of what follows it.
        Write(kDamaged.c_str(), {0x03, 0x01, 0x15, 0x20, 0xFF});
        Write(kNotAZip.c_str(), {'n', 'o'});
        fs::create_directory(fDir / kFolder);
        fs::create_directory(fDir / kLocked);
        fs::permissions(fDir / kLocked, fs::perms(0555));
        fs::create_symlink(kClear + "gone/x.img", fDir / kLink);
    }

    struct Row {
        std::string line;
        bool onError;       // the message goes to standard error
        std::string shown;  // the lines it prints, in order after those of the rows before
    };

    // Runs `rows` as one script; every row's lines appear, and no control byte but the newline.
    void RunRows(const std::string& program, const std::string& image, const std::vector<Row>& rows) {
        ASSERT_TRUE(GiveToOrdinaryUser(fDir));
        std::vector<std::string> lines, out, err;
        for (const Row& row : rows) {
            lines.push_back(row.line);
            (row.onError ? err : out).push_back(row.shown);
        }
        const ProgramResult result = RunScript(program, image, lines, RLIM_INFINITY, true);
        if (result.status == 126) GTEST_SKIP() << "this process may not give up the superuser's rights";
        EXPECT_EQ(result.status, 0);
        for (const auto& [name, text] :
             {std::pair{"standard output", &result.out}, {"standard error", &result.err}}) {
            const auto raw = std::find_if(text->begin(), text->end(), [](char c) {
                const auto byte = static_cast<unsigned char>(c);
                return (byte < 0x20 && c != '\n') || byte == 0x7F;
            });
            EXPECT_EQ(raw, text->end()) << name << " holds a control byte at " << (raw - text->begin()) << ":\n"
                                        << *text;
        }
        EXPECT_TRUE(ContainsInOrder(result.out, out));
        EXPECT_TRUE(ContainsInOrder(result.err, err));
    }

    // A word for each kind of sequence, and how the messages show it.
    const std::string kClear = "\x1b[2J", kClearShown = "\\x1b[2J";
    const std::string kClip = "\x1b]52;c;SGVsbG8=\x07", kClipShown = "\\x1b]52;c;SGVsbG8=\\x07";
    const std::string kEsc = "\x1b", kEscShown = "\\x1b";

    const std::string kCard = kClear + "card.img", kCardShown = kClearShown + "card.img";
    const std::string kOdd = kEsc + "odd.img", kDamaged = kClip + "bad.img", kNotAZip = kEsc + "db.zip";
    const std::string kFolder = kClip + "dir", kFolderShown = kClipShown + "dir";
    const std::string kLocked = kEsc + "locked", kLockedShown = kEscShown + "locked";
    // A link to a file in a missing folder.
    const std::string kLink = kEsc + "link.img";
    const std::string kLinkShown = kEscShown + "link.img (-> " + kClearShown + "gone/x.img)";
    const std::string kMissing = ": No such file or directory\n", kIsFolder = ": Is a directory\n";
    const std::string kLockedReason =
        ": cannot create a file in the folder " + kLockedShown + ": Permission denied\n";
};

TEST_F(EscapedWordsTest, Quarvel) {
    RunRows(kQuarvel, DEMO_ROM, {
        {"mount " + kClip + "gone.img", true, "unable to open card " + kClipShown + "gone.img" + kMissing},
        {"mount " + kOdd, true,
         "failed to register card " + kEscShown + "odd.img: 100 bytes is not a whole number of 512-byte blocks\n"},
        {"mount " + kCard, false, kCardShown + " mounted successfully\n"},
        {"mount " + kCard, true,
         "failed to mount card " + kCardShown + ": slot 0 holds a card (\"unmount\" ejects it)\n"},
        {"save-card " + kLink, false, "failed to open " + kLinkShown + kMissing},
        {"save-card " + kLocked + "/c.img", false, "failed to open " + kLockedShown + "/c.img" + kLockedReason},
        {"save-card " + kClip + "saved.img", false, "successfully saved " + kClipShown + "saved.img\n"},
        {"save-image " + kCard, false,
         kCardShown + " is the image of the card mounted in slot 0; choose another name\n"},
        {"save-image " + kEsc + "s.img " + kEsc + "s.img", false,
         "cannot save the session image and the card to the same file " + kEscShown + "s.img\n"},
        {"save-image " + kClear + "gone/s.img", false,
         "saving session image to '" + kClearShown + "gone/s.img'\nfailed to open " + kClearShown + "gone/s.img" +
             kMissing},
        {"save-image s.img " + kClip + "gone/c.img", false,
         "saving session image to 's.img'\nfailed to open " + kClipShown + "gone/c.img" + kMissing},
        {"switch-image " + kClear + "gone.rom", true, "unable to open " + kClearShown + "gone.rom" + kMissing},
        {"switch-image " + kDamaged, true,
         kClipShown + "bad.img is a damaged session image: the header is cut short\n"},
        {"install " + kEsc + "gone.prc", false,
         "installing '" + kEscShown + "gone.prc'...\nfailed to read " + kEscShown + "gone.prc" + kMissing},
        {"install " + kNotAZip, false,
         "installing '" + kEscShown + "db.zip'...\ninstallation failed: not a zip archive\n"},
        {"locate " + kClear + "gone.bin", false, "failed to read " + kClearShown + "gone.bin" + kMissing},
        {"debug-set-app " + kClip + "gone.elf", false, "failed to read " + kClipShown + "gone.elf" + kMissing},
        {"dump-memory " + kLocked + "/m.bin", false, "failed to open " + kLockedShown + "/m.bin" + kLockedReason},
        {"save-backup " + kFolder, false, "failed to open " + kFolderShown + kIsFolder},
        {"launch " + kClear, false, "launch failed\n"},
        {"set-syscall-trap " + kEsc, false, "invalid trap word\n"},
    });
}

TEST_F(EscapedWordsTest, Vexo) {
    RunRows(kVexo, OSTREL_TEST_ROM, {
        {"mount " + kClip + "gone.img", false, "failed to read " + kClipShown + "gone.img" + kMissing},
        {"mount " + kOdd, false,
         "sd card image " + kEscShown + "odd.img has bad size: 100 bytes is not a whole number of 512-byte sectors\n"},
        {"save-session " + kEsc + "s.img " + kEsc + "s.img", false,
         "cannot save the session and the SD card to the same file " + kEscShown + "s.img\n"},
        {"save-session " + kClip + "s.img " + kClear + "c.img", false,
         "wrote session to " + kClipShown + "s.img\nno SD card mounted; " + kClearShown + "c.img was not written\n"},
        {"mount " + kCard, false, ""},  // silent; the saves below find its card
        {"save-session " + kCard, false, kCardShown + " is the image of the mounted SD card; choose another name\n"},
        {"save-session " + kClear + "gone/s.img", false,
         "failed to write session to " + kClearShown + "gone/s.img" + kMissing},
        {"save-session s.img " + kClip + "gone/c.img", false,
         "failed to write SD image to " + kClipShown + "gone/c.img" + kMissing},
        {"save-session " + kEsc + "v.img " + kClip + "c.img", false,
         "wrote session to " + kEscShown + "v.img\nwrote SD image to " + kClipShown + "c.img\n"},
        {"save-sd " + kLocked + "/c.img", false,
         "failed to write SD image to " + kLockedShown + "/c.img" + kLockedReason},
        {"save-sd " + kLink, false, "failed to write SD image to " + kLinkShown + kMissing},
        {"save-sd " + kEsc + "sd.img", false, "wrote SD image to " + kEscShown + "sd.img\n"},
        {"install " + kClear + "gone.prc", false, "unable to read " + kClearShown + "gone.prc" + kMissing},
        {"db-export " + kFolder, false, "failed to write export to " + kFolderShown + kIsFolder},
        {"db-export-rom " + kFolder, false, "failed to write export to " + kFolderShown + kIsFolder},
        {"db-export-all " + kFolder, false, "failed to write export to " + kFolderShown + kIsFolder},
        {"launch " + kClip, true, "failed to launch app: m68k syscalls not supported\n"},
        {"set-mips " + kClear, false, "invalid argument\n"},
    });
}

}  // namespace
