// A FAT card image formatted by mkfs.vfat and filled by mcopy, read and written through the
// MB86189's TPCs as the Palm OS driver does it: every page read equals the file's bytes, and a
// rename and a changed file written through the stick are what mtools finds in the saved image.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "SonyTestSupport.h"
#include "common/FileUtil.h"

namespace {

using namespace sonytest;
using MS = MemoryStick;

constexpr emuptr kBase = EmRegsMB86189::kPegS320Base;
constexpr uint32_t kPages = 16;

std::string RunTool(const std::string& command) {
    std::string output;
    FILE* pipe = popen(("MTOOLS_SKIP_CHECK=1 " + command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
    return output;
}

uint16_t Le16(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint16_t(bytes[offset] | bytes[offset + 1] << 8);
}

class MemoryStickFatTest : public StickHostTest {
protected:
    void SetUp() override {
        Attach("PEG-S320", kBase);
        ASSERT_TRUE(ReadFileToBuffer(std::string(STICK_FAT_IMAGE), fFile));
        fCard = std::make_unique<CardImage>(fFile);
        Insert(*fCard);
    }

    // Card sector n through a single-page read of its physical block.
    std::vector<uint8_t> ReadSector(uint32_t sector) {
        return fDriver->ReadPage(PhysicalOf(sector / kPages), uint8_t(sector % kPages));
    }
    void WriteSector(uint32_t sector, const std::vector<uint8_t>& data) {
        fDriver->WritePage(PhysicalOf(sector / kPages), uint8_t(sector % kPages), uint16_t(sector / kPages), data);
    }

    std::vector<uint8_t> fFile;
    std::unique_ptr<CardImage> fCard;
};

TEST_F(MemoryStickFatTest, EveryPageReadEqualsTheFile) {
    ASSERT_EQ(fCard->BlocksTotal(), 15840u);
    // Whole blocks through block reads, as the driver reads its FAT and directories.
    for (uint32_t logical = 0; logical < 15840 / kPages; ++logical) {
        fDriver->Address(PhysicalOf(logical), 0x00, 0);
        fDriver->SetCommand(MS::kBlockRead);
        for (uint32_t page = 0; page < kPages; ++page) {
            const uint32_t sector = logical * kPages + page;
            const std::vector<uint8_t> read = fDriver->ReadTpc(MS::kReadLongData, 512);
            ASSERT_TRUE(std::equal(read.begin(), read.end(), fFile.begin() + ptrdiff_t(sector) * 512))
                << "sector " << sector;
        }
    }
}

TEST_F(MemoryStickFatTest, WritesThroughTheStickAreWhatMtoolsFinds) {
    // The boot sector's geometry, read through the stick.
    const std::vector<uint8_t> boot = ReadSector(0);
    ASSERT_EQ(Le16(boot, 11), 512);
    const uint32_t perCluster = boot[13], reserved = Le16(boot, 14), fats = boot[16];
    const uint32_t rootEntries = Le16(boot, 17), fatSize = Le16(boot, 22);
    const uint32_t root = reserved + fats * fatSize;
    const uint32_t data = root + rootEntries * 32 / 512;

    std::vector<uint8_t> directory = ReadSector(root);
    size_t entry = 0;
    while (entry < 512 && std::string(directory.begin() + ptrdiff_t(entry), directory.begin() + ptrdiff_t(entry) + 11) !=
                              "HELLO   TXT")
        entry += 32;
    ASSERT_LT(entry, 512u);
    const uint32_t cluster = Le16(directory, entry + 26);
    const uint32_t fileSector = data + (cluster - 2) * perCluster;
    const std::vector<uint8_t> contents = ReadSector(fileSector);
    EXPECT_EQ(std::string(contents.begin(), contents.begin() + 21), "hello from the stick\n");

    std::copy_n("WORLD   TXT", 11, directory.begin() + ptrdiff_t(entry));
    WriteSector(root, directory);
    std::vector<uint8_t> changed = contents;
    std::copy_n("changed on the stick\n", 21, changed.begin());
    WriteSector(fileSector, changed);
    EXPECT_TRUE(fCard->HasUnsavedWrites());

    const std::string path = testing::TempDir() + "stick_saved.img";
    ASSERT_EQ(WriteFileAtomically(path, fCard->Data(), fCard->Size()), WriteFileResult::kOk);
    EXPECT_NE(RunTool("mdir -b -i " + path + " ::").find("::/WORLD.TXT"), std::string::npos);
    EXPECT_EQ(RunTool("mtype -i " + path + " ::WORLD.TXT"), "changed on the stick\n");
    std::filesystem::remove(path);
}

}  // namespace
