/*
 * Checks Md5Hex, which takes a pointer and a byte count and returns the digest as 32 lowercase hex
 * characters. It is checked three ways: against the RFC 1321 test messages, for a change after one
 * flipped bit, and against Python's hashlib for lengths around the 64-byte block padding and for
 * random data. The last test runs python3 through the shell, so python3 must be on the path.
 */
#include "common/Md5.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

struct Rfc1321Vector {
    const char* message;
    const char* digest;
};

TEST(Md5Hex, MatchesTheRfc1321TestSuite) {
    static constexpr Rfc1321Vector kVectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& vector : kVectors) {
        std::string message = vector.message;
        // The message is quoted in the failure output so that it shows which vector differed, the
        // empty one included.
        EXPECT_EQ(Md5Hex(message.data(), message.size()), vector.digest) << '"' << message << '"';
    }
}

TEST(Md5Hex, SameBytesSameKeyAndOneByteChangesIt) {
    std::vector<uint8_t> a(4096, 0x5A);
    std::vector<uint8_t> b = a;
    EXPECT_EQ(Md5Hex(a.data(), a.size()), Md5Hex(b.data(), b.size()));
    // One bit flipped in the middle of 4096 equal bytes must change the digest.
    b[2048] ^= 1;
    EXPECT_NE(Md5Hex(a.data(), a.size()), Md5Hex(b.data(), b.size()));
}

// Lengths around the padding boundary (55 fits the length in the last block, 56 and 63 need
// one more) and random contents, checked against Python's hashlib.
TEST(Md5Hex, AgreesWithPythonHashlib) {
    std::vector<size_t> lengths = {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000};
    // A fixed seed gives the same lengths and contents on every run, so a failure can be
    // reproduced.
    std::mt19937 random(1321);
    for (int i = 0; i < 8; ++i) lengths.push_back(random() % 300000);

    // The folder name includes the process id, so parallel runs of the test program do not share
    // files.
    auto dir = std::filesystem::temp_directory_path() /
               ("md5test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // One python3 process hashes every file path appended below and prints one digest per line in
    // argument order. The reading loop matches those lines to ours by index.
    std::string command = "python3 -c 'import hashlib,sys\n"
                          "for p in sys.argv[1:]: print(hashlib.md5(open(p,\"rb\").read())"
                          ".hexdigest())'";
    std::vector<std::string> ours;
    for (size_t n = 0; n < lengths.size(); ++n) {
        std::vector<uint8_t> bytes(lengths[n]);
        for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
        // Every length is below 300000, so the cast to 32 bits loses nothing.
        ours.push_back(Md5Hex(bytes.data(), static_cast<uint32_t>(bytes.size())));
        auto path = dir / std::to_string(n);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        command += " " + path.string();
    }

    FILE* python = popen(command.c_str(), "r");
    ASSERT_NE(python, nullptr);
    // The 64 bytes hold a 32-character digest, its newline and the terminator.
    char line[64];
    for (size_t n = 0; n < lengths.size(); ++n) {
        ASSERT_NE(fgets(line, sizeof line, python), nullptr);
        // fgets keeps the newline, so it is added to our digest before comparing.
        EXPECT_EQ(ours[n] + "\n", line) << "length " << lengths[n];
        EXPECT_EQ(ours[n].size(), 32u);
    }
    EXPECT_EQ(pclose(python), 0);
    std::filesystem::remove_all(dir);
}

}  // namespace
