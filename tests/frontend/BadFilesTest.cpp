// Files the user names that cannot be read, given to both programs at every place where one is
// read (the command line and the console commands): one line naming the path and the reason,
// never a hang; files that are no ROM either program runs, with the reason why; files larger
// than any device holds, refused from their size; and saves, which go where the user pointed
// (through a link, never over a FIFO, a device or a directory, never one file for two images)
// or nowhere, and fail like any write error under a file-size limit.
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
                            rlim_t fileSizeLimit = RLIM_INFINITY) {
        std::ofstream script(fDir / "script.txt");
        for (const std::string& line : lines) script << line << "\n";
        script.close();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        std::vector<std::string> arguments = {image, "--script", "script.txt"};
        if (program == kVexo) arguments.push_back("--no-sound");
        ProgramResult result = RunProgram(program, arguments, fDir.string(), kTimeLimit, fileSizeLimit);
        EXPECT_FALSE(result.timedOut) << program << " hung";
        setenv("SDL_VIDEODRIVER", "quarvel-test-none", 1);
        return result;
    }
    // A sparse file of 5 GiB named "huge": more than any device holds, and free to make.
    void MakeHuge() {
        std::ofstream(fDir / "huge").close();
        fs::resize_file(fDir / "huge", uint64_t{5} << 30);
    }
    const std::string kHuge = "huge: the file is too large (5368709120 bytes, at most ";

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

    // Larger than any card or image: refused from its size, before a byte is read.
    MakeHuge();
    quarvelLines.insert(quarvelLines.end(), {"mount huge", "switch-image huge"});
    quarvelErr.push_back("failed to register card huge: 10485760 blocks is more than a card holds (at most 2096640)\n");
    quarvelErr.push_back("unable to open " + kHuge + "537395200)\n");
    vexoLines.push_back("mount huge");
    vexoOut.push_back("failed to read " + kHuge + "4294966784)\n");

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
            EXPECT_EQ(result.status, 0) << program << " " << file.path;
            EXPECT_TRUE(ContainsInOrder(result.out, {script})) << program;
        }
    }
    setenv("SDL_VIDEODRIVER", "quarvel-test-none", 1);
}

// A file larger than any device holds, given on the command line: refused from its size with
// the most either program takes there, before a byte is read.
TEST_F(BadFilesTest, TooLargeIsKnownBeforeReading) {
    MakeHuge();
    const struct {
        std::string program;
        std::vector<std::string> arguments;
        std::string most;
    } cases[] = {
        {kQuarvel, {"huge"}, "537395200"},
        {kVexo, {"huge"}, "1073741824"},
        {kVexo, {OSTREL_TEST_ROM, "--sd", "huge"}, "4294966784"},
        {kVexo, {OSTREL_TEST_ROM, "--nand", "huge"}, "34603008"},
    };
    for (const auto& c : cases) {
        ProgramResult result = Run(c.program, c.arguments);
        EXPECT_EQ(result.status, 1) << c.arguments.back();
        EXPECT_TRUE(("\n" + result.err).ends_with("\nunable to open " + kHuge + c.most + ")\n")) << result.err;
    }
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
    const std::string dev = device;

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
                                              "failed to open " + dev + ": not a regular file\n",
                                              "failed to open fifo: not a regular file\n",
                                              "failed to open folder: Is a directory\n",
                                              "saving session image to 's.img'\nfailed to open fifo: not a regular file\n",
                                              "saving session image to 'fifo'\nfailed to open fifo: not a regular file\n"}));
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
                                           "failed to write SD image to " + dev + ": not a regular file\n",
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

}  // namespace
