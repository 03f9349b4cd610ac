// quarvel-vexo session images: every version built by an independent Python tool from the
// published layout and read here; version 4 written here and inflated by Python's zlib.
#include "frontend-vexo/SessionImage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "RunProgram.h"
#include "common/FileUtil.h"
#include "common/Md5.h"
#include "frontend-vexo/DeviceSetup.h"
#include "soc/SocPV.h"
#include "tests/common/TestFiles.h"

namespace {

namespace fs = std::filesystem;

// Splits on each separator with std::getline, so consecutive separators give empty fields and a
// separator at the very end gives no empty last field.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
    return parts;
}

// Joins the length and the MD5 in hex with a colon, in the form the Python tool writes in
// cases.tsv and prints on check. Whole regions then compare as one short string, and a region that
// differs only in length still fails.
std::string Digest(const std::vector<uint8_t>& bytes) {
    return std::to_string(bytes.size()) + ":" +
           Md5Hex(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Keeps the low eight bits of each value, so character literals and hex numbers can be mixed in
// one list.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

// With a fixed seed, the same call gives the same bytes on every run. Each byte is the low byte of
// one 32-bit output of the generator.
std::vector<uint8_t> Random(size_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

// A NOR image whose card header says Ostrel.
std::vector<uint8_t> OstrelRom() {
    std::vector<uint8_t> rom(0x400, 0x5A);
    // Stores `value` little-endian, low byte first, at offset `at`.
    auto word = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) rom[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    word(8, kCardHeaderSignature);
    // Clears three 32-byte fields so that the copied name below ends in zeros. The copy writes no
    // terminator of its own.
    for (size_t at : {16, 48, 140}) std::fill_n(rom.begin() + at, 32, 0);
    std::copy_n("Ostrel", 6, rom.begin() + 16);
    // The company and HAL words sit at offsets 128 and 132. NandOfARom and
    // ShortOfMemoryALoadSaysSo overwrite bytes 132 to 135 to give the ROM another HAL.
    word(128, kCompanyPalm);
    word(132, kHalOstrel);
    return rom;
}

// Each test gets a fresh folder from SetUp, which TearDown removes with everything written into
// it.
class SessionImageTest : public testing::Test {
protected:
    void SetUp() override { fDir = MakeTestDirectory("vexo-session"); }
    void TearDown() override { fs::remove_all(fDir); }

    // Runs the Python tool with the script path as its first argument, followed by `arguments`.
    // Its exit status and its two output streams come back in ProgramResult.
    ProgramResult Tool(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {SESSION_IMAGES_TOOL};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return RunProgram(PYTHON_EXECUTABLE, all);
    }
    std::string Path(const std::string& name) const { return (fDir / name).string(); }

    fs::path fDir;
};

// The tool writes one .img file per case and a cases.tsv row naming it. The row's second field is
// "ok", "stdout" or anything else for standard error. A failing row carries its message next. An
// "ok" row carries the RAM size, the display type and the digests of the NOR, NAND, memory and
// savestate.
TEST_F(SessionImageTest, ToolBuiltImagesOfEveryVersion) {
    ProgramResult built = Tool({"build", fDir.string()});
    ASSERT_EQ(built.status, 0) << built.err;
    std::ifstream listing(fDir / "cases.tsv");
    int count = 0;
    for (std::string line; std::getline(listing, line); ++count) {
        std::vector<std::string> f = Split(line, '\t');
        const std::string& name = f[0];
        std::vector<uint8_t> file;
        ASSERT_TRUE(ReadFileToBuffer(Path(name + ".img"), file)) << name;

        LoadedImage loaded;
        // Both streams are captured because each failing case must print on exactly one of them
        // and leave the other empty.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool ok = sessionImageParse(std::move(file), std::nullopt, loaded);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        if (f[1] != "ok") {
            EXPECT_FALSE(ok) << name;
            std::string message = f[2];
            // The tool writes a newline inside a message as the two characters backslash and n.
            // For example "a\\nb" turns back into "a", a newline, and "b".
            for (size_t at; (at = message.find("\\n")) != std::string::npos;) message.replace(at, 2, "\n");
            EXPECT_EQ(f[1] == "stdout" ? out : err, message + "\n") << name;
            EXPECT_EQ(f[1] == "stdout" ? err : out, "") << name;
            // A refused image must leave `loaded` without NOR or memory, so nothing half-parsed
            // reaches start-up.
            EXPECT_TRUE(loaded.nor.empty() && loaded.memory.empty()) << name;
            // `continue` still runs the loop's `++count`, so failing rows are counted too.
            continue;
        }
        ASSERT_TRUE(ok) << name << ": " << err << out;
        EXPECT_EQ(out + err, "") << name;
        EXPECT_EQ(loaded.ramSize, std::stoul(f[2])) << name;
        // An image without a display type is compared as 0, which is what the tool writes for it.
        EXPECT_EQ(loaded.displayType.value_or(0), std::stoul(f[3])) << name;
        EXPECT_EQ(Digest(loaded.nor), f[4]) << name;
        EXPECT_EQ(Digest(loaded.nand), f[5]) << name;
        EXPECT_EQ(Digest(loaded.memory), f[6]) << name;
        EXPECT_EQ(Digest(loaded.savestate), f[7]) << name;
        EXPECT_TRUE(loaded.romInfo.valid) << name;
    }
    // The tool builds exactly 30 cases. Adding a case there means changing this number.
    EXPECT_EQ(count, 30);
}

// v1.img exists after the build, so the refusal comes from the image being a session and not from
// a NAND file that cannot be read.
TEST_F(SessionImageTest, NandFileBesideASessionIsRefused) {
    ASSERT_EQ(Tool({"build", fDir.string()}).status, 0);
    for (const char* name : {"v0", "v4"}) {
        std::vector<uint8_t> file;
        ASSERT_TRUE(ReadFileToBuffer(Path(std::string(name) + ".img"), file));
        LoadedImage loaded;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(sessionImageParse(std::move(file), Path("v1.img"), loaded)) << name;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "separate NAND image cannot be used with session file\n");
    }
}

TEST_F(SessionImageTest, NandOfARom) {
    std::vector<uint8_t> palm = OstrelRom();
    // Read as a little-endian word, the bytes 'r', 'p', 's', 'h' spell the four-character code
    // hspr.
    palm[132] = 'r', palm[133] = 'p', palm[134] = 's', palm[135] = 'h';  // HAL hspr
    // Only four bytes are written. The load below takes the file as it is, without asking for the
    // board's NAND size.
    std::ofstream(Path("nand.bin"), std::ios::binary) << "nand";

    LoadedImage loaded;
    // Without a NAND path, a ROM of this HAL gets an erased NAND of kPalmNandSize bytes, all 0xFF.
    ASSERT_TRUE(sessionImageParse(palm, std::nullopt, loaded));
    EXPECT_EQ(loaded.nand.size(), kPalmNandSize);
    EXPECT_EQ(std::count(loaded.nand.begin(), loaded.nand.end(), 0xFF), int64_t(kPalmNandSize));
    EXPECT_EQ(loaded.nor, palm);
    // A plain ROM carries no RAM size and no display type, so these stay at zero and empty.
    EXPECT_EQ(loaded.ramSize, 0u);
    EXPECT_FALSE(loaded.displayType);

    // The same `loaded` is reused, so its NAND must be replaced and not appended to.
    ASSERT_TRUE(sessionImageParse(palm, Path("nand.bin"), loaded));
    EXPECT_EQ(loaded.nand, Bytes({'n', 'a', 'n', 'd'}));
    // An unreadable NAND file says why.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sessionImageParse(palm, Path("missing.bin"), loaded));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unable to open " + Path("missing.bin") + ": No such file or directory\n");

    // A ROM with the Ostrel HAL gets no NAND at all.
    ASSERT_TRUE(sessionImageParse(OstrelRom(), std::nullopt, loaded));
    EXPECT_TRUE(loaded.nand.empty());
}

// A zlib stream of `head` and then `zeros` zero bytes.
std::vector<uint8_t> DeflatedWithZeros(const std::vector<uint8_t>& head, uint64_t zeros) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 1), Z_OK);
    std::vector<uint8_t> out(1 << 20);
    size_t used = 0;
    const std::vector<uint8_t> block(1 << 20, 0);
    auto feed = [&](const uint8_t* bytes, size_t size, int flush) {
        z.next_in = const_cast<Bytef*>(bytes);
        z.avail_in = uInt(size);
        // deflate is called again while the output buffer came back full, since more output may be
        // pending. At Z_FINISH it is also called again while input is left.
        do {
            if (used == out.size()) out.resize(out.size() * 2);
            z.next_out = out.data() + used;
            z.avail_out = uInt(out.size() - used);
            deflate(&z, flush);
            used = out.size() - z.avail_out;
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in != 0));
    };
    feed(head.data(), head.size(), Z_NO_FLUSH);
    // The last block may be partial: for example 16 MiB takes 16 full blocks, and 16 MiB plus 10
    // bytes ends with a block of 10.
    for (uint64_t left = zeros; left > 0; left -= std::min<uint64_t>(left, block.size())) {
        const size_t size = size_t(std::min<uint64_t>(left, block.size()));
        feed(block.data(), size, Z_NO_FLUSH);
    }
    feed(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    out.resize(used);
    return out;
}

uint32_t Crc32OfZeros(uint64_t count) {
    const std::vector<uint8_t> block(1 << 20, 0);
    // crc32 with a null buffer returns zlib's starting value, which the loop then extends one
    // block at a time.
    uLong crc = crc32(0, nullptr, 0);
    for (uint64_t left = count; left > 0; left -= std::min<uint64_t>(left, block.size())) {
        crc = crc32(crc, block.data(), uInt(std::min<uint64_t>(left, block.size())));
    }
    return uint32_t(crc);
}

// Short of memory, each load names memory in its one line, never a damaged or bad file: with
// memory the same file loads. Each row loads in a process of its own whose address space leaves
// 8 MiB; each file needs more.
TEST_F(SessionImageTest, ShortOfMemoryALoadSaysSo) {
    if (kUnderAddressSanitizer) GTEST_SKIP() << "the sanitizer's shadow takes any limit on the address space";
    // 16 MiB, twice the 8 MiB of address space that each row's process keeps free.
    constexpr uint64_t kLarge = uint64_t{16} << 20;
    auto words = [](std::initializer_list<uint32_t> values) {
        std::vector<uint8_t> bytes;
        for (uint32_t value : values) {
            for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(value >> (8 * i)));
        }
        return bytes;
    };
    const std::vector<uint8_t> rom = OstrelRom();

    // Version 1: a memory region of 16 MiB of zeros after the NOR, in one stream.
    std::vector<uint8_t> v1 = words({kSessionMagic, 1, 2, 0, uint32_t(rom.size()), 0, uint32_t(kLarge), 0});
    const std::vector<uint8_t> stream = DeflatedWithZeros(rom, kLarge);
    v1.insert(v1.end(), stream.begin(), stream.end());

    // Version 0: the NOR copied, 16 MiB of RAM in a block that leaves its bytes zero, no NAND.
    std::vector<uint8_t> norChunk = words({uint32_t(rom.size())});
    // The length continues in seven-bit groups, low group first: 0x80 gives 0 and continues, then
    // 0x08 gives 8 × 128 = 1024 = 0x400.
    norChunk.insert(norChunk.end(), {0x00, 0x80, 0x08});  // copy, 0x400 bytes
    norChunk.insert(norChunk.end(), rom.begin(), rom.end());
    std::vector<uint8_t> ramChunk = words({uint32_t(kLarge)});
    // By the same rule, 0x80 0x80 0x80 0x08 gives 8 × 2^21 = 16777216, which is 16 MiB.
    ramChunk.insert(ramChunk.end(), {0x02, 0x80, 0x80, 0x80, 0x08});  // zeros, 16 MiB
    std::vector<uint8_t> nandChunk = words({0});
    // For each chunk, its encoded length is followed by the CRC-32 of its decoded contents, not of
    // the chunk bytes. That is why the RAM CRC is taken over 16 MiB of zeros.
    std::vector<uint8_t> v0 = words({kSessionMagic, 0, 0, uint32_t(norChunk.size()),
                                     uint32_t(crc32(0, rom.data(), uInt(rom.size()))), uint32_t(ramChunk.size()),
                                     Crc32OfZeros(kLarge), uint32_t(nandChunk.size()), 0});
    for (const std::vector<uint8_t>* chunk : {&norChunk, &ramChunk, &nandChunk}) {
        v0.insert(v0.end(), chunk->begin(), chunk->end());
    }

    // A Palm board's ROM, whose NAND is made erased or read from a file of the board's size.
    std::vector<uint8_t> palm = rom;
    palm[132] = 'r', palm[133] = 'p', palm[134] = 's', palm[135] = 'h';  // HAL hspr
    // The file is made sparse at the board's NAND size, so reading it needs kPalmNandSize bytes of
    // memory without using that much disk.
    std::ofstream(Path("nand.bin"), std::ios::binary).close();
    fs::resize_file(Path("nand.bin"), kPalmNandSize);

    struct Case {
        const char* name;
        const std::vector<uint8_t>& file;
        std::optional<std::string> nand;
        std::string line;  // a pattern: the row's process has a folder of its own
    };
    const Case cases[] = {
        {"version 1", v1, std::nullopt, "not enough memory to uncompress v1 image"},
        {"version 0", v0, std::nullopt, "not enough memory to decode v0 image"},
        {"erased NAND", palm, std::nullopt, "not enough memory to make an erased NAND image"},
        {"NAND file", palm, Path("nand.bin"), "unable to open .*/nand\\.bin: not enough memory to read its 34603008 bytes"},
    };
    // Runs in the death test's child process. If the address space cannot be limited, exit code 3
    // fails the expectation instead of passing unnoticed. `_Exit` skips stdio flushing and
    // TearDown, so stderr is flushed for the pattern, and the child removes the folder its own run
    // of SetUp made. A successful load exits 0, which also fails the row.
    auto loadLeavingRoom = [this](const Case& c) {
        if (!LeaveAddressSpaceRoom(uint64_t{8} << 20)) std::_Exit(3);
        LoadedImage loaded;
        const bool ok = sessionImageParse(c.file, c.nand, loaded);
        std::fflush(stderr);
        fs::remove_all(fDir);
        std::_Exit(ok ? 0 : 1);
    };
    // A fresh process, whose heap holds no memory freed by the tests before: a forked one could
    // serve the allocation from there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases) {
        // The anchors require the message to be the only line on standard error.
        EXPECT_EXIT(loadLeavingRoom(c), testing::ExitedWithCode(1), "^" + c.line + "\n$") << c.name;
    }
    // After the rows' processes, which run this test up to their own row.
    for (const Case& c : cases) {
        LoadedImage loaded;
        EXPECT_TRUE(sessionImageParse(c.file, c.nand, loaded)) << c.name;
    }
}

// The output holds 400 zero bytes. A case passes only if its expected bytes lead the output and
// every byte after them is still zero, so the decoder writes no more than the chunk's stated size.
TEST(SessionV0ChunkTest, Decodes) {
    struct Case {
        const char* label;
        std::vector<uint8_t> chunk;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"empty chunk needs no blocks", Bytes({0, 0, 0, 0}), {}},
        {"bytes after the last block are ignored", Bytes({3, 0, 0, 0, 0, 3, 1, 2, 3, 0xEE, 0xEE}),
         Bytes({1, 2, 3})},
        {"repeat", Bytes({4, 0, 0, 0, 1, 4, 0xAB}), Bytes({0xAB, 0xAB, 0xAB, 0xAB})},
        // Type 7 of length 100 leaves zeros and takes only its two bytes: the copy follows.
        {"skip block", [] {
             // The size is 102. Type 7 with length 100 advances the output by 100 bytes and leaves
             // them zero. The copy block 0, 2 then writes 9 and 8 at offsets 100 and 101.
             std::vector<uint8_t> c = Bytes({102, 0, 0, 0, 7, 100, 0, 2, 9, 8});
             return c;
         }(),
         [] {
             std::vector<uint8_t> e(102, 0);
             e[100] = 9, e[101] = 8;
             return e;
         }()},
        {"two-byte length", [] {
             // The chunk size 0x2C, 1 is 300. The repeat length 0xAC 0x02 is 0x2C + 2 × 128 = 44 +
             // 256 = 300, and 0x11 is the byte repeated.
             std::vector<uint8_t> c = Bytes({0x2C, 1, 0, 0, 1, 0xAC, 0x02, 0x11});
             return c;
         }(),
         std::vector<uint8_t>(300, 0x11)},
        {"five-byte length", Bytes({1, 0, 0, 0, 0, 0x81, 0x80, 0x80, 0x80, 0x00, 0x42}),
         Bytes({0x42})},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> output(400, 0);
        const char* reason = nullptr;
        ASSERT_TRUE(sessionV0DecodeChunk(c.chunk, output, reason)) << c.label << ": " << reason;
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), output.begin())) << c.label;
        EXPECT_TRUE(std::all_of(output.begin() + c.expected.size(), output.end(),
                                [](uint8_t b) { return b == 0; }))
            << c.label;
    }
}

// Each chunk passes every check before the one it is meant to trip, so a reordering of the
// decoder's checks shows up here as a wrong reason.
TEST(SessionV0ChunkTest, ReasonsInTheOrderTheyAreTested) {
    struct Case {
        std::vector<uint8_t> chunk;
        size_t space;
        const char* reason;
    } cases[] = {
        {Bytes({1, 0, 0}), 100, "bad chunk size"},
        {Bytes({1, 0, 0, 8}), 0x9000000, "chunk too large"},
        {Bytes({5, 0, 0, 0, 0, 5, 1, 2, 3, 4, 5}), 4, "not enough space for chunk"},
        {Bytes({5, 0, 0, 0, 0, 2, 1, 2}), 100, "not enough blocks"},
        {Bytes({5, 0, 0, 0, 0, 0x85}), 100, "unable to decode block size"},
        {Bytes({5, 0, 0, 0, 0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), 100, "invalid block size"},
        {Bytes({5, 0, 0, 0, 1, 6, 0xAA}), 100, "block too long"},
        {Bytes({5, 0, 0, 0, 0, 5, 1, 2}), 100, "copy block cut short"},
        {Bytes({5, 0, 0, 0, 1, 5}), 100, "repeat block cut short"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> output(c.space);
        const char* reason = nullptr;
        EXPECT_FALSE(sessionV0DecodeChunk(c.chunk, output, reason)) << c.reason;
        EXPECT_STREQ(reason, c.reason);
    }
}

// Owns the bytes that View hands to SessionSnapshot. View sets device kind 2, display type 7 and
// 0x2000000 bytes (32 MiB) of RAM.
struct SnapshotBytes {
    std::vector<uint8_t> nor = OstrelRom();
    std::vector<uint8_t> nand;
    std::vector<uint8_t> memory;
    std::vector<uint8_t> savestate;
    SessionSnapshot View() const {
        return {2, 7, 0x2000000, nor, nand, memory, savestate};
    }
};

SnapshotBytes SampleSnapshot() {
    SnapshotBytes bytes;
    bytes.nand = Random(1000, 1);
    // Incompressible memory: the writer's buffer must grow past its first guess.
    bytes.memory = Random(200000, 2);
    // The first 50000 bytes are zeroed, leaving 150000 random bytes that do not compress.
    std::fill_n(bytes.memory.begin(), 50000, 0);
    bytes.savestate = Random(77, 3);
    return bytes;
}

TEST_F(SessionImageTest, WrittenImageInflatesInPython) {
    SnapshotBytes bytes = SampleSnapshot();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(SaveSessionImage(Path("session.img"), bytes.View()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "wrote session to " + Path("session.img") + "\n");

    ProgramResult checked = Tool({"check", Path("session.img")});
    ASSERT_EQ(checked.status, 0) << checked.err;
    // The check prints the magic, version 4, device kind 2, display type 7, RAM 33554432
    // (0x2000000), a 0 word, then lengths 1024, 1000, 200000 and 77. The digest lines follow.
    std::string expected = std::to_string(kSessionMagic) + " 4 2 7 33554432 0 1024 1000 200000 77\n" +
                           "0:d41d8cd98f00b204e9800998ecf8427e\n" + Digest(bytes.nor) + "\n" +
                           Digest(bytes.nand) + "\n" + Digest(bytes.memory) + "\n" +
                           Digest(bytes.savestate) + "\n";
    EXPECT_EQ(checked.out, expected);
}

TEST_F(SessionImageTest, SaveLoadSaveIsIdentical) {
    // Saving without a NAND must round-trip as well: `loaded.nand` comes back empty and serializes
    // to the same bytes.
    for (bool withNand : {true, false}) {
        SnapshotBytes bytes = SampleSnapshot();
        if (!withNand) bytes.nand.clear();
        std::optional<std::vector<uint8_t>> first = SessionFile5::Serialize(bytes.View());
        ASSERT_TRUE(first);

        LoadedImage loaded;
        ASSERT_TRUE(sessionImageParse(*first, std::nullopt, loaded));
        EXPECT_EQ(loaded.nor, bytes.nor);
        EXPECT_EQ(loaded.nand, bytes.nand);
        EXPECT_EQ(loaded.memory, bytes.memory);
        EXPECT_EQ(loaded.savestate, bytes.savestate);
        EXPECT_EQ(loaded.ramSize, 0x2000000u);
        EXPECT_EQ(loaded.displayType, 7);

        SessionSnapshot again{2, *loaded.displayType, loaded.ramSize, loaded.nor, loaded.nand,
                              loaded.memory, loaded.savestate};
        // Serialize must be deterministic. Re-serializing the parsed pieces gives the first image
        // byte for byte.
        EXPECT_EQ(SessionFile5::Serialize(again), first) << withNand;
    }
}

TEST_F(SessionImageTest, FailedSavesKeepTheOldFile) {
    std::ofstream(Path("session.img"), std::ios::binary) << "old session";
    std::ofstream(Path("card.img"), std::ios::binary) << "old card";
    SnapshotBytes bytes = SampleSnapshot();
    {
        // The 1000-byte limit is below the session image and below the 200000-byte card. It lasts
        // only to the end of this block.
        FileSizeLimit limit;
        ASSERT_TRUE(limit.Set(1000));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(SaveSessionImage(Path("session.img"), bytes.View()));
        EXPECT_FALSE(SaveCardImage(Path("card.img"), bytes.memory));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "failed to write session to " + Path("session.img") + ": File too large\n" +
                      "failed to write SD image to " + Path("card.img") + ": File too large\n");
    }
    // On failure both old files keep their contents. Exactly two entries in the folder means no
    // temporary file was left behind.
    EXPECT_EQ(FileContents(Path("session.img")), "old session");
    EXPECT_EQ(FileContents(Path("card.img")), "old card");
    EXPECT_EQ(std::distance(fs::directory_iterator(fDir), fs::directory_iterator()), 2);

    testing::internal::CaptureStdout();
    // With the limit lifted, the same function succeeds and replaces the old card file.
    EXPECT_TRUE(SaveCardImage(Path("card.img"), bytes.savestate));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "wrote SD image to " + Path("card.img") + "\n");
    EXPECT_EQ(FileContents(Path("card.img")), std::string(bytes.savestate.begin(), bytes.savestate.end()));
}

TEST(SessionWriterTest, RefusesWhatTheLoaderWouldRefuse) {
    // Only the lengths count: the spans are never read.
    static const uint8_t kByte = 0;
    // One byte past kMaxSessionPayload must be refused from the length alone, before any of the
    // span is read.
    std::span<const uint8_t> huge(&kByte, kMaxSessionPayload + 1);
    SessionSnapshot snapshot{2, 6, 0x2000000, {}, {}, huge, {}};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(SessionFile5::Serialize(snapshot));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to serialize session\n");
}

// A version-4 header is checked against the ROM, the memory image and the savestate it carries:
// a changed word is refused with its line, and nothing is handed to start-up.
TEST(SessionHeaderTest, HeaderThatDisagreesWithItsContentsIsRefused) {
    std::vector<uint8_t> rom = OstrelRom();
    testing::internal::CaptureStderr();
    // Display type 5 and 16 MiB of RAM. Start-up and saving print on standard error, which is
    // captured and thrown away at 428.
    SocPV soc(5, 16u << 20, rom.data(), uint32_t(rom.size()));
    ASSERT_TRUE(soc.Save());
    testing::internal::GetCapturedStderr();
    const Savestate& state = soc.SavestateBuffer();
    SessionSnapshot snapshot{soc.GetDeviceKind(), soc.GetDisplayType(), soc.ramSize, rom, {},
                             {soc.memoryImage.data, size_t(soc.memoryImage.size)},
                             {state.GetBuffer(), state.GetBufferSize()}};
    std::optional<std::vector<uint8_t>> image = SessionFile5::Serialize(snapshot);
    ASSERT_TRUE(image);
    LoadedImage loaded;
    ASSERT_TRUE(sessionImageParse(*image, std::nullopt, loaded));
    EXPECT_EQ(loaded.displayType, 5);

    struct Damage {
        size_t offset;
        uint32_t value;
        std::string line;
    };
    // Header words are little-endian at offset 8 (device kind), 12 (display type) and 16 (RAM
    // size). 32u << 20 is the 33554432 named in the message.
    const Damage damages[] = {
        {8, 0, "session image: header device kind 0 does not match its contents\n"},
        {8, 1, "session image: header device kind 1 does not match its contents\n"},
        {12, 6, "session image: header display type 6 does not match its savestate\n"},
        {16, 32u << 20, "session image: header RAM size 33554432 does not match its memory image\n"},
    };
    for (const Damage& damage : damages) {
        std::vector<uint8_t> damaged = *image;
        for (int i = 0; i < 4; ++i) damaged[damage.offset + i] = static_cast<uint8_t>(damage.value >> (8 * i));
        LoadedImage refused;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(sessionImageParse(std::move(damaged), std::nullopt, refused)) << damage.line;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), damage.line);
        // A refused header must leave `refused` holding no NOR, memory or savestate.
        EXPECT_TRUE(refused.nor.empty() && refused.memory.empty() && refused.savestate.empty());
    }
}

}  // namespace
