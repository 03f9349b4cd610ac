/*
 * Drives the SPI SD card model one exchange at a time, as a guest SPI master would. Each test
 * mounts a card image in slot 0 of the external storage. The fixture's Command helper sends a
 * six-byte frame, expects 0xFF back during the whole frame, and then clocks out the answer bytes.
 * Initialise runs CMD0, CMD55 and ACMD41 to bring the card to ready before data commands. Read
 * data is checked against the image and a table of CRC16 values, and written data against the
 * image's contents and dirty bitmap. The savestate tests save the card mid-transfer, restore it,
 * compare the streams, then corrupt single chunk words to check each refusal.
 */
#include "emulator/hardware/EmSPISlaveSD.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "emulator/CardImage.h"
#include "emulator/ExternalStorage.h"
#include "emulator/hardware/EmHAL.h"
#include "tests/common/SavestateBytes.h"

namespace {

namespace fs = std::filesystem;

// Width codes for Exchange: 0x0007 selects 8 bits and 0x000F selects 16.
constexpr uint16_t kEightBits = 0x0007;
constexpr uint16_t kSixteenBits = 0x000F;
// The test image's block count. The CSD below encodes it as (1935 + 1) << 2 = 7744 blocks of 512
// bytes.
constexpr uint32_t kCardBlocks = 7744;

// A board whose slot 0 takes any card the CSD can describe.
class SlotBoard : public EmHALHandler {
public:
    // Only slot 0 takes a card. fAcceptAll skips the CanDescribe check, so a card the CSD cannot
    // describe can still be mounted.
    bool CardSlotQuery(int slot, uint32_t blockCount) override {
        return slot == 0 && (fAcceptAll || EmSPISlaveSD::CanDescribe(blockCount));
    }
    bool fAcceptAll = false;
};

class SDCardTest : public testing::Test {
protected:
    void SetUp() override { Mount(SD_CARD_IMAGE); }
    void TearDown() override {
        // The card and registry are cleared before the temporary image is removed.
        gExternalStorage.UnmountAllCards();
        gExternalStorage.ClearCardRegistry();
        if (!fTempCard.empty()) fs::remove(fTempCard);
    }

    void Mount(const std::string& path) {
        // Clearing first leaves exactly one mounted card. An empty key means the image did not
        // open.
        gExternalStorage.UnmountAllCards();
        gExternalStorage.ClearCardRegistry();
        std::string key = gExternalStorage.OpenCardImage(path);
        ASSERT_FALSE(key.empty());
        ASSERT_TRUE(gExternalStorage.MountCard(key));
    }
    // A zero-filled card of `blocks` blocks, written for the test.
    void MountBlank(uint32_t blocks) {
        // The process id in the name keeps parallel test runs from sharing one file.
        fTempCard = (fs::temp_directory_path() / ("sd-" + std::to_string(::getpid()) + ".img")).string();
        // The size is computed in size_t and streamsize, so blocks * 512 cannot overflow 32 bits.
        std::ofstream(fTempCard, std::ios::binary)
            .write(std::vector<char>(size_t{blocks} * 512).data(), std::streamsize{blocks} * 512);
        Mount(fTempCard);
    }
    CardImage& Card() { return *gExternalStorage.MountedImage(0); }

    // Only the low byte of an 8-bit exchange is kept.
    uint8_t Byte(uint8_t out) { return static_cast<uint8_t>(fCard.Exchange(kEightBits, out)); }
    std::vector<uint8_t> Bytes(std::vector<uint8_t> out) {
        std::vector<uint8_t> in;
        for (uint8_t b : out) in.push_back(Byte(b));
        return in;
    }
    // 0xFF keeps the line idle while the card's bytes are clocked out.
    std::vector<uint8_t> Clock(size_t count) { return Bytes(std::vector<uint8_t>(count, 0xFF)); }
    // Sends a command frame (the card ignores the CRC) and returns what comes back in the
    // `answer` bytes after it.
    std::vector<uint8_t> Command(uint8_t index, uint32_t argument, size_t answer = 2) {
        // 0x40 | index is the command byte, followed by the argument high byte first. 0x95 fills
        // the CRC position.
        std::vector<uint8_t> during = Bytes({uint8_t(0x40 | index), uint8_t(argument >> 24),
                                             uint8_t(argument >> 16), uint8_t(argument >> 8),
                                             uint8_t(argument), 0x95});
        // The card sends only 0xFF while a frame is going in; its answer starts after the frame.
        EXPECT_EQ(during, std::vector<uint8_t>(6, 0xFF));
        return Clock(answer);
    }
    void Initialise() {
        fCard.Enable();
        // R1 0x01 reports idle after CMD0; 0x00 after ACMD41 reports ready.
        EXPECT_EQ(Command(0, 0), (std::vector<uint8_t>{0xFF, 0x01}));
        EXPECT_EQ(Command(55, 0), (std::vector<uint8_t>{0xFF, 0x00}));
        EXPECT_EQ(Command(41, 0), (std::vector<uint8_t>{0xFF, 0x00}));
        EXPECT_EQ(fCard.GetCardState(), EmSPISlaveSD::kReady);
    }
    std::vector<uint8_t> BlockBytes(uint32_t block) {
        const uint8_t* start = Card().Data() + size_t{block} * 512;
        return {start, start + 512};
    }
    // The table is read from the file once into a static map. at() throws for a block missing from
    // the file.
    static uint16_t PythonCrc(uint32_t block) {
        static const std::map<uint32_t, uint16_t> crcs = [] {
            std::map<uint32_t, uint16_t> table;
            std::ifstream in(SD_CARD_CRCS);
            uint32_t index, crc;
            while (in >> index >> crc) table[index] = static_cast<uint16_t>(crc);
            return table;
        }();
        return crcs.at(block);
    }
    // A data block as the card sends it: start token, payload, CRC high byte first.
    void ExpectDataBlock(const std::vector<uint8_t>& in, size_t at, uint32_t block) {
        // 515 = one start token + 512 data bytes + two CRC bytes.
        ASSERT_GE(in.size(), at + 515);
        EXPECT_EQ(in[at], 0xFE);
        EXPECT_EQ(std::vector<uint8_t>(in.begin() + at + 1, in.begin() + at + 513), BlockBytes(block));
        EXPECT_EQ(in[at + 513] << 8 | in[at + 514], PythonCrc(block)) << "block " << block;
    }

    SlotBoard fBoard;
    EmSPISlaveSD fCard;
    std::string fTempCard;
};

TEST_F(SDCardTest, AbsentCardAnswersZeroAndCannotBeSelected) {
    gExternalStorage.UnmountAllCards();
    fCard.Enable();
    EXPECT_EQ(fCard.GetByteState(), EmSPISlaveSD::kDeselected);
    // With no card mounted, Enable does not select it, and any exchange returns 0.
    EXPECT_EQ(fCard.Exchange(kEightBits, 0x40), 0);
    EXPECT_EQ(fCard.Exchange(kSixteenBits, 0x4000), 0);
    // Neither 8 nor 16 bits: all ones, nothing changes.
    Mount(SD_CARD_IMAGE);
    fCard.Enable();
    // Width 0x0003 is neither 8 nor 16 bits, so the answer is 0xFF and the state stays at awaiting
    // a command.
    EXPECT_EQ(fCard.Exchange(0x0003, 0x40), 0xFF);
    EXPECT_EQ(fCard.GetByteState(), EmSPISlaveSD::kAwaitCommand);
}

TEST_F(SDCardTest, InitialisationAndRegisters) {
    fCard.Enable();
    EXPECT_EQ(Command(0, 0), (std::vector<uint8_t>{0xFF, 0x01}));
    // Before ACMD41 the data commands only say the card is idle.
    EXPECT_EQ(Command(17, 0), (std::vector<uint8_t>{0xFF, 0x01}));
    // CMD13 answers R2: R1 0x01 and then a second status byte of 0.
    EXPECT_EQ(Command(13, 0, 3), (std::vector<uint8_t>{0xFF, 0x01, 0x00}));
    EXPECT_EQ(Command(55, 0), (std::vector<uint8_t>{0xFF, 0x00}));
    EXPECT_EQ(Command(41, 0x40000000), (std::vector<uint8_t>{0xFF, 0x00}));

    // CSD: 15 register bytes in a data block.
    std::vector<uint8_t> csd = Command(9, 0, 3 + 1 + 15 + 2);
    ASSERT_EQ(csd.size(), 21u);
    EXPECT_EQ(std::vector<uint8_t>(csd.begin(), csd.begin() + 4), (std::vector<uint8_t>{0xFF, 0x00, 0xFF, 0xFE}));
    const uint8_t* r = csd.data() + 4;
    EXPECT_EQ(r[5] & 0x0F, 9);  // READ_BL_LEN: 512 bytes
    // C_SIZE spans r[6] to r[8]: 1 << 10 | 0xE3 << 2 | 0xED >> 6 = 1024 + 908 + 3 = 1935.
    // C_SIZE_MULT is (0xD8 & 3) << 1 | 0x00 >> 7 = 0.
    unsigned cSize = (r[6] & 3) << 10 | r[7] << 2 | r[8] >> 6;
    unsigned cSizeMult = (r[9] & 3) << 1 | r[10] >> 7;
    EXPECT_EQ(cSize, 1935u);
    EXPECT_EQ(cSizeMult, 0u);
    EXPECT_EQ((cSize + 1) << (cSizeMult + 2), kCardBlocks);
    EXPECT_EQ(std::vector<uint8_t>(r, r + 15),
              (std::vector<uint8_t>{0x00, 0x0E, 0x00, 0x5A, 0x5B, 0x59, 0x81, 0xE3, 0xED, 0xD8,
                                    0x00, 0x00, 0x0A, 0x40, 0x00}));

    // CID with its CRC7 in the last byte.
    std::vector<uint8_t> cid = Command(10, 0, 3 + 1 + 16 + 2);
    EXPECT_EQ(std::string(cid.begin() + 4, cid.begin() + 12), "NqeQrvel");
    EXPECT_EQ(cid[4 + 8], 0x20);
    EXPECT_EQ(cid[4 + 15], 0xCE);  // CRC7 << 1; the same CRC7 gives CMD0 its well-known 0x95

    // A gap, R1 0x00, then the four OCR bytes.
    EXPECT_EQ(Command(58, 0, 6), (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0xFF, 0x80, 0x00}));
    EXPECT_EQ(Command(16, 512), (std::vector<uint8_t>{0xFF, 0x00}));
    // Only a 512-byte block length is accepted; 1024 gets R1 0x40, the parameter-error answer used
    // in the later tests too.
    EXPECT_EQ(Command(16, 1024), (std::vector<uint8_t>{0xFF, 0x40}));
    EXPECT_EQ(Command(13, 0, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x00}));

    EXPECT_EQ(Command(55, 0), (std::vector<uint8_t>{0xFF, 0x00}));
    // After the gap and R1 come a gap, the 0xFE token, 8 SCR bytes and a CRC; bytes 3..11 are the
    // token and the SCR.
    std::vector<uint8_t> scr = Command(51, 0, 3 + 1 + 8 + 2);
    EXPECT_EQ(std::vector<uint8_t>(scr.begin() + 3, scr.begin() + 12),
              (std::vector<uint8_t>{0xFE, 0x01, 0x25, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Command(55, 0), (std::vector<uint8_t>{0xFF, 0x00}));
    // ACMD13 gives R2 (R1 and a status byte), a gap, the token, a 64-byte status block and a CRC:
    // 4 + 1 + 64 + 2.
    std::vector<uint8_t> status = Command(13, 0, 4 + 1 + 64 + 2);
    EXPECT_EQ(std::vector<uint8_t>(status.begin(), status.begin() + 5),
              (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0xFF, 0xFE}));
}

TEST_F(SDCardTest, UnsupportedCommandsPrintTheirIndex) {
    Initialise();
    struct Case { bool app; uint8_t index; const char* line; };
    const Case cases[] = {{false, 8, "unsupported SD CMD8\n"}, {false, 42, "unsupported SD CMD42\n"},
                          {true, 22, "unsupported SD ACMD22\n"}};
    for (const Case& c : cases) {
        if (c.app) Command(55, 0);
        testing::internal::CaptureStderr();
        // R1 0x04 refuses the command. The index is printed, with an A prefix after CMD55, and the
        // card stays ready.
        EXPECT_EQ(Command(c.index, 0), (std::vector<uint8_t>{0xFF, 0x04}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(fCard.GetCardState(), EmSPISlaveSD::kReady);
    }
    // CMD5 is refused without a line.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Command(5, 0), (std::vector<uint8_t>{0xFF, 0x04}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(SDCardTest, SingleBlockReadCarriesTheCrc16) {
    Initialise();
    for (uint32_t block : {0u, 5u, kCardBlocks - 1}) {
        // The argument is a byte address. The extra 17 bytes are dropped, so block * 512 + 17
        // still reads the whole block.
        std::vector<uint8_t> in = Command(17, block * 512 + 17, 3 + 515);  // the offset is ignored
        EXPECT_EQ(std::vector<uint8_t>(in.begin(), in.begin() + 3), (std::vector<uint8_t>{0xFF, 0x00, 0xFF}));
        ExpectDataBlock(in, 3, block);
        EXPECT_EQ(fCard.GetByteState(), EmSPISlaveSD::kAwaitCommand);
    }
    // Block 7744 is one past the last block, so the read gets R1 0x40.
    EXPECT_EQ(Command(17, kCardBlocks * 512), (std::vector<uint8_t>{0xFF, 0x40}));
    // Sixteen-bit exchanges carry two bytes, the first in the high half.
    Bytes({0x51, 0x00, 0x00, 0x0A, 0x00, 0x95});
    // Each 16-bit exchange carries two bytes: gap and R1 0x00, then a gap and the 0xFE token, then
    // the first two bytes of block 5.
    EXPECT_EQ(fCard.Exchange(kSixteenBits, 0xFFFF), 0xFF00);
    EXPECT_EQ(fCard.Exchange(kSixteenBits, 0xFFFF), 0xFFFE);
    EXPECT_EQ(fCard.Exchange(kSixteenBits, 0xFFFF), BlockBytes(5)[0] << 8 | BlockBytes(5)[1]);
}

TEST_F(SDCardTest, SingleBlockWriteLandsInTheImage) {
    Initialise();
    std::vector<uint8_t> data(512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3 + 1);
    EXPECT_EQ(Command(24, 3 * 512), (std::vector<uint8_t>{0xFF, 0x00}));
    // A multi-block token does not start a single-block write.
    EXPECT_EQ(Bytes({0xFF, 0xFC, 0xFF}), std::vector<uint8_t>(3, 0xFF));
    Byte(0xFE);
    Bytes(data);
    Bytes({0x12, 0x34});  // the CRC is not checked
    // Each accepted block in these tests returns the data-response byte 0xE5, then 0xFF.
    EXPECT_EQ(Clock(2), (std::vector<uint8_t>{0xE5, 0xFF}));
    EXPECT_EQ(BlockBytes(3), data);
    // The image notes the write in its dirty bitmap.
    EXPECT_NE(Card().DirtyBitmap()[0] & 1, 0);
    EXPECT_EQ(fCard.GetCardState(), EmSPISlaveSD::kReady);
    EXPECT_EQ(Command(24, kCardBlocks * 512), (std::vector<uint8_t>{0xFF, 0x40}));
}

TEST_F(SDCardTest, MultiBlockReadWrapsAndStopsOnCmd12) {
    Initialise();
    // The read starts at the second-to-last block. The third block read wraps to block 0.
    EXPECT_EQ(Command(18, (kCardBlocks - 2) * 512), (std::vector<uint8_t>{0xFF, 0x00}));
    // Each frame is 516 bytes: a gap byte, the token, 512 data bytes and two CRC bytes.
    std::vector<uint8_t> in = Clock(3 * 516);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(in[i * 516], 0xFF) << "gap before block " << i;
        ExpectDataBlock(in, i * 516 + 1, (kCardBlocks - 2 + i) % kCardBlocks);
    }
    // CMD12 in the middle of the next block: data keeps flowing through its frame.
    Clock(10);
    std::vector<uint8_t> stop = Bytes({0x4C, 0x00, 0x00, 0x00, 0x00, 0x61, 0xFF, 0xFF, 0xFF});
    std::vector<uint8_t> next = BlockBytes(1);
    EXPECT_EQ(std::vector<uint8_t>(stop.begin(), stop.begin() + 6), std::vector<uint8_t>(next.begin() + 8, next.begin() + 14));
    EXPECT_EQ(stop[6], 0xFF);
    // After the stop comes one 0xFF, then R1 0x00, then idle.
    EXPECT_EQ(stop[7], 0x00);
    EXPECT_EQ(stop[8], 0xFF);
    EXPECT_EQ(fCard.GetCardState(), EmSPISlaveSD::kReady);
    EXPECT_EQ(Command(13, 0, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x00}));
    EXPECT_EQ(Command(18, kCardBlocks * 512), (std::vector<uint8_t>{0xFF, 0x40}));
}

TEST_F(SDCardTest, MultiBlockWriteStopsAtTheLastBlock) {
    Initialise();
    const std::vector<uint8_t> block0 = BlockBytes(0);
    // Starts at the last block. The first block is written; the second would fall past the end of
    // the card.
    EXPECT_EQ(Command(25, (kCardBlocks - 1) * 512), (std::vector<uint8_t>{0xFF, 0x00}));
    std::vector<uint8_t> first(512, 0xA5), second(512, 0x5A);
    Byte(0xFC);
    Bytes(first);
    Bytes({0, 0});
    EXPECT_EQ(Clock(2), (std::vector<uint8_t>{0xE5, 0xFF}));
    EXPECT_EQ(fCard.GetCardState(), EmSPISlaveSD::kMultiWrite);
    // The next block would run off the card: refused, and block 0 keeps its contents.
    Byte(0xFC);
    Bytes(second);
    Bytes({0, 0});
    // The refused block answers 0x0D instead of 0xE5. The write does not wrap to block 0, and the
    // card leaves multi-write for ready.
    EXPECT_EQ(Clock(2), (std::vector<uint8_t>{0x0D, 0xFF}));
    EXPECT_EQ(BlockBytes(kCardBlocks - 1), first);
    EXPECT_EQ(BlockBytes(0), block0);
    EXPECT_EQ(fCard.GetCardState(), EmSPISlaveSD::kReady);
    // The host's stop token then goes by unnoticed and commands work again.
    Byte(0xFD);
    EXPECT_EQ(Command(13, 0, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x00}));

    // Two blocks in range, then the stop token.
    EXPECT_EQ(Command(25, 10 * 512), (std::vector<uint8_t>{0xFF, 0x00}));
    for (const auto& data : {first, second}) {
        Byte(0xFC);
        Bytes(data);
        Bytes({0, 0});
        EXPECT_EQ(Clock(2), (std::vector<uint8_t>{0xE5, 0xFF}));
    }
    Byte(0xFD);
    EXPECT_EQ(fCard.GetCardState(), EmSPISlaveSD::kReady);
    EXPECT_EQ(BlockBytes(10), first);
    EXPECT_EQ(BlockBytes(11), second);
}

TEST_F(SDCardTest, GeometryDecidesWhatTheCsdDescribes) {
    struct Case { uint32_t blocks; bool describable; };
    // Describable counts take the form (C_SIZE + 1) << (C_SIZE_MULT + 2), e.g. 16380 = 4095 << 2
    // and 8 = 2 << 2. 4097 is not a multiple of 4, so it fails, as do 0 and 4096 * 512.
    const Case cases[] = {{7744, true}, {4097, false}, {4095 * 512, true}, {4095 * 512 + 1, false},
                          {16380, true}, {8, true}, {0, false}, {4096 * 512, false}};
    for (const Case& c : cases) EXPECT_EQ(EmSPISlaveSD::CanDescribe(c.blocks), c.describable) << c.blocks;

    // A card the slot would refuse, mounted anyway: CMD9 answers a parameter error.
    fBoard.fAcceptAll = true;
    MountBlank(4097);
    Initialise();
    EXPECT_EQ(Command(9, 0), (std::vector<uint8_t>{0xFF, 0x40}));
}

TEST_F(SDCardTest, DeselectKeepsTheCardStateAndResetClearsIt) {
    Initialise();
    // Five bytes of a CMD17 frame, then deselect. While deselected, the card returns 0xFF. After
    // Enable a whole CMD13 is answered, and R2 0x00 shows the card is still ready.
    Bytes({0x51, 0, 0, 0, 0});
    fCard.Disable();
    EXPECT_EQ(Clock(4), std::vector<uint8_t>(4, 0xFF));
    fCard.Enable();
    EXPECT_EQ(Command(13, 0, 3), (std::vector<uint8_t>{0xFF, 0x00, 0x00}));
    // Reset goes further than deselect: both the byte state and the card state return to their
    // start values.
    fCard.Reset();
    EXPECT_EQ(fCard.GetByteState(), EmSPISlaveSD::kDeselected);
    EXPECT_EQ(fCard.GetCardState(), EmSPISlaveSD::kIdle);
}

std::vector<uint8_t> SaveCard(EmSPISlaveSD& card) {
    SavestateProbe probe;
    std::vector<uint8_t> bytes = SavestateBytes(card, probe);
    // The card's chunk is 144 bytes long.
    EXPECT_EQ(probe.Chunks().at(EmSPISlaveSD::kChunkType), 144u);
    return bytes;
}

TEST_F(SDCardTest, SavestateRoundTripInTheMiddleOfARead) {
    Initialise();
    // Stops 100 answer bytes into block 7's read, leaving a transfer in progress for the save.
    Command(17, 7 * 512, 3 + 100);
    std::vector<uint8_t> first = SaveCard(fCard);

    EmSPISlaveSD restored;
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(first.data(), first.size()));
    restored.Load(loader);
    ASSERT_FALSE(loader.Failed());
    EXPECT_EQ(SaveCard(restored), first);
    // Both cards must clock out the same rest of the block and the same idle bytes after it.
    for (int i = 0; i < 420; ++i) ASSERT_EQ(restored.Exchange(kEightBits, 0xFF), fCard.Exchange(kEightBits, 0xFF));

    // Values that would index outside the buffer or name no state fail the restore.
    struct Bad { int word; uint32_t value; const char* line; };
    // Word 1 packs four fields into its bytes, from the high byte down: byte state, card state,
    // command index and stop countdown. Each case puts one of them out of range; words 2 and 3
    // hold the buffer length and position.
    const Bad bads[] = {
        {1, 0x07010000, "invalid buffer or state"},          // byte state 7
        {1, 0x03050000, "invalid buffer or state"},          // card state 5
        {1, 0x03014000, "invalid buffer or state"},          // command index 64
        {1, 0x03010007, "invalid buffer or state"},          // stop countdown 7
        {2, 551, "invalid buffer or state"},                 // length past the buffer
        {2, 0xFFFFFFFF, "invalid buffer or state"},          // negative length
        {3, 600, "invalid buffer or state"},                 // position past the length
        {3, 518, "invalid buffer or state"},                 // sending with nothing left
        {0, 2, "unsupported savestate version"},
    };
    for (const Bad& bad : bads) {
        std::vector<uint8_t> bytes = first;
        // Skips the chunk count, type and size words to reach chunk word bad.word.
        uint8_t* word = bytes.data() + 12 + 4 * bad.word;
        // The value is written little-endian, matching the chunk's word order.
        for (int i = 0; i < 4; ++i) word[i] = static_cast<uint8_t>(bad.value >> 8 * i);
        ASSERT_TRUE(loader.Load(bytes.data(), bytes.size()));
        testing::internal::CaptureStderr();
        restored.Load(loader);
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(loader.Failed()) << bad.word << " " << bad.value;
        EXPECT_NE(printed.find(std::string("unable to restore SPISlaveSD: ") + bad.line), std::string::npos)
            << printed;
    }
    // The app-command word takes any nonzero value as set.
    std::vector<uint8_t> bytes = first;
    // The low byte of word 5, the app-command flag. 7 is taken as set and loads without failure.
    bytes[12 + 4 * 5] = 7;
    ASSERT_TRUE(loader.Load(bytes.data(), bytes.size()));
    restored.Load(loader);
    EXPECT_FALSE(loader.Failed());
}

}  // namespace
