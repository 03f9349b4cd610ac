// Session images built by an independent tool from the published layout, read back here; and
// images written here, inflated by Python's zlib.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "RunProgram.h"
#include "common/FileUtil.h"
#include "frontend/SessionImage.h"

namespace {

namespace fs = std::filesystem;

// Byte i is (i * mul + add) mod 256, e.g. Pattern(4, 7, 1) gives 1, 8, 15, 22.
std::vector<uint8_t> Pattern(size_t length, unsigned mul, unsigned add) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * mul + add);
    return bytes;
}

class SessionImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID in the name keeps concurrently running test processes out of each other's
        // directories.
        fDirectory = fs::temp_directory_path() / ("quarvel-session-images-" + std::to_string(getpid()));
        fs::create_directories(fDirectory);
    }
    void TearDown() override { fs::remove_all(fDirectory); }

    // Runs the image tool script under the Python interpreter, with the subcommand and its
    // arguments after the script path.
    ProgramResult Tool(const std::vector<std::string>& arguments) {
        std::vector<std::string> all = {SESSION_IMAGES_TOOL};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return RunProgram(PYTHON_EXECUTABLE, all);
    }

    fs::path fDirectory;
};

// getline yields an empty part for each pair of adjacent separators but none after a trailing
// separator.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);) parts.push_back(part);
    return parts;
}

TEST_F(SessionImageTest, ToolBuiltTable) {
    ProgramResult built = Tool({"build", fDirectory.string()});
    ASSERT_EQ(built.status, 0) << built.err;

    const std::vector<uint8_t> rom = Pattern(300, 7, 1), memory = Pattern(500, 13, 5),
                               savestate = Pattern(40, 3, 9), reserved = Pattern(8, 5, 2);
    std::ifstream listing(fDirectory / "cases.txt");
    int count = 0;
    // Each listing entry is a file name and an outcome. "no" means the reader must refuse it.
    // Otherwise the outcome holds colon fields: version, legacy flag, device ID and the four
    // section sizes, from f[1] on.
    for (std::string name, outcome; listing >> name >> outcome; ++count) {
        std::vector<uint8_t> file;
        ASSERT_TRUE(ReadFileToBuffer((fDirectory / (name + ".img")).string(), file)) << name;
        SessionImage image;
        std::string reason;
        bool read = ReadSessionImage(file, image, &reason);
        if (outcome == "no") {
            EXPECT_FALSE(read) << name;
            // A refusal must fill in the reason, not just return false.
            EXPECT_NE(reason, "") << name << ": a refusal says why";
            continue;
        }
        ASSERT_TRUE(read) << name;
        std::vector<std::string> f = Split(outcome, ':');
        EXPECT_EQ(image.version, std::stoul(f[1])) << name;
        EXPECT_EQ(image.legacy, f[2] == "1") << name;
        EXPECT_EQ(image.deviceId, f[3]) << name;
        // A failed size ASSERT returns only from the lambda, skipping the content check for that
        // section; each section must equal the start of the matching pattern above.
        auto expect = [&](std::span<const uint8_t> section, const std::string& size,
                          const std::vector<uint8_t>& content, const char* what) {
            ASSERT_EQ(section.size(), std::stoul(size)) << name << " " << what;
            EXPECT_TRUE(std::equal(section.begin(), section.end(), content.begin())) << name << " " << what;
        };
        expect(image.reserved, f[4], reserved, "reserved");
        expect(image.rom, f[5], rom, "rom");
        expect(image.memory, f[6], memory, "memory");
        expect(image.savestate, f[7], savestate, "savestate");
    }
    // A listing with too few entries, such as an empty one, fails here instead of passing
    // vacuously.
    EXPECT_GE(count, 25);
}

TEST_F(SessionImageTest, WrittenImageInflatesWithPythonZlib) {
    // A fixed seed makes the incompressible ROM the same on every run.
    std::mt19937 random(7);
    std::vector<uint8_t> rom(200000), memory = Pattern(70000, 1, 0), savestate = Pattern(1000, 5, 3);
    for (uint8_t& byte : rom) byte = static_cast<uint8_t>(random());  // incompressible: the buffer grows

    std::optional<std::vector<uint8_t>> bytes =
        EncodeSessionImage({"PalmM515", rom, memory, savestate});
    ASSERT_TRUE(bytes);
    // The first eight bytes must match this header exactly; the size check before it keeps the
    // comparison inside the buffer.
    const uint8_t start[] = {0x03, 0x01, 0x15, 0x20, 0x04, 0x00, 0x00, 0x80};
    ASSERT_GE(bytes->size(), 12u);
    EXPECT_TRUE(std::equal(start, start + 8, bytes->begin()));

    SessionImage image;
    ASSERT_TRUE(ReadSessionImage(*bytes, image));
    EXPECT_EQ(image.version, 4u);
    EXPECT_EQ(image.deviceId, "PalmM515");
    // The encoder writes no reserved section.
    EXPECT_TRUE(image.reserved.empty());
    EXPECT_TRUE(std::ranges::equal(image.rom, rom));
    EXPECT_TRUE(std::ranges::equal(image.memory, memory));
    EXPECT_TRUE(std::ranges::equal(image.savestate, savestate));

    fs::path path = fDirectory / "written.img";
    ASSERT_EQ(WriteFileAtomically(path.string(), bytes->data(), bytes->size()), WriteFileResult::kOk);
    ProgramResult checked = Tool({"check", path.string()});
    ASSERT_EQ(checked.status, 0) << checked.err;
    // Counted as in the hand-built image in CorruptedBytes: five 4-byte length words, the 8-byte
    // ID "PalmM515", then the ROM, memory and savestate sizes.
    uint32_t payload = 20 + 8 + 200000 + 70000 + 1000;
    // The tool prints the header bytes and fields, then the ID length, reserved, ROM, memory and
    // savestate sizes, and the device ID; all must agree with what was encoded.
    EXPECT_EQ(checked.out, "0301152004000080 20150103 80000004 " + std::to_string(payload) +
                               " 8 0 200000 70000 1000 PalmM515\n");
}

TEST_F(SessionImageTest, EmptySectionsAndSmallImage) {
    // An image whose three sections are all empty still encodes and reads back.
    std::optional<std::vector<uint8_t>> bytes = EncodeSessionImage({"PalmV", {}, {}, {}});
    ASSERT_TRUE(bytes);
    SessionImage image;
    ASSERT_TRUE(ReadSessionImage(*bytes, image));
    EXPECT_EQ(image.deviceId, "PalmV");
    EXPECT_TRUE(image.rom.empty() && image.memory.empty() && image.savestate.empty());

    // A 17-character ID is refused at encode time, so no image is produced.
    EXPECT_FALSE(EncodeSessionImage({"ABCDEFGHIJKLMNOPQ", {}, {}, {}}));  // id longer than 16
}

TEST_F(SessionImageTest, EveryTruncationIsRefused) {
    std::vector<uint8_t> rom = Pattern(3000, 7, 1);
    std::optional<std::vector<uint8_t>> bytes = EncodeSessionImage({"PalmV", rom, rom, {}});
    ASSERT_TRUE(bytes);
    // Every proper prefix, from zero bytes up to one byte short, must be refused; only the full
    // image is valid.
    for (size_t length = 0; length < bytes->size(); ++length) {
        SessionImage image;
        EXPECT_FALSE(ReadSessionImage(std::span(*bytes).first(length), image)) << length;
    }
}

// Damaged headers and payloads: every answer is a clean yes or no, and a yes has sections that
// lie inside the file and add up.
TEST_F(SessionImageTest, CorruptedBytes) {
    std::vector<uint8_t> rom = Pattern(700, 7, 1), memory = Pattern(900, 3, 0);
    std::optional<std::vector<uint8_t>> packed = EncodeSessionImage({"PalmV", rom, memory, rom});
    ASSERT_TRUE(packed);
    // A hand-built uncompressed image: an 8-byte header, five length words, the ID, then the ROM
    // and memory sections.
    std::vector<uint8_t> plain = {0x03, 0x01, 0x15, 0x20, 0x00, 0x00, 0x00, 0x80};
    for (uint32_t word : {5u, 0u, 700u, 900u, 0u}) {
        // Each word is stored little-endian: byte i is word >> (8 * i). The words give ID length
        // 5, reserved 0, ROM 700, memory 900 and savestate 0.
        for (int i = 0; i < 4; ++i) plain.push_back(static_cast<uint8_t>(word >> (8 * i)));
    }
    plain.insert(plain.end(), {'P', 'a', 'l', 'm', 'V'});
    plain.insert(plain.end(), rom.begin(), rom.end());
    plain.insert(plain.end(), memory.begin(), memory.end());
    SessionImage check;
    // The reader must accept the plain layout, so each mutated copy below starts from a valid
    // image.
    ASSERT_TRUE(ReadSessionImage(plain, check));

    std::mt19937 random(11);
    // Both the plain image and the encoder's output are damaged the same way.
    for (const std::vector<uint8_t>* original : {&plain, &*packed}) {
        for (int round = 0; round < 3000; ++round) {
            std::vector<uint8_t> bytes = *original;
            // The first 400 rounds flip a bit in each of the first 40 bytes in turn; later rounds
            // pick any byte.
            size_t position = round < 400 ? round % 40 : random() % bytes.size();
            bytes[position] ^= static_cast<uint8_t>(1u << (random() % 8));
            // Every third round also overwrites one of the first 40 bytes with a random value.
            if (round % 3 == 0) bytes[random() % 40] = static_cast<uint8_t>(random());
            SessionImage image;
            // A refusal is an acceptable answer; only accepted images are checked.
            if (!ReadSessionImage(bytes, image)) continue;
            EXPECT_LE(image.deviceId.size(), kMaxSessionDeviceIdLength);
            // An accepted image's sections together may not exceed a fixed multiple of the file
            // size, so a damaged length cannot claim an unbounded amount of data.
            EXPECT_LE(image.reserved.size() + image.rom.size() + image.memory.size() + image.savestate.size(),
                      bytes.size() * 1032);
        }
    }
}

}  // namespace
