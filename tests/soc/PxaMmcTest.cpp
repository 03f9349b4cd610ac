// The PXA MMC controller and the SD card on the test bus, driven by the fake host driver.
#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

#include "PxaTestSupport.h"
#include "SdHostDriver.h"
#include "soc/PxaDma.h"
#include "soc/PxaGpio.h"
#include "soc/PxaMmc.h"
#include "soc/SdCard.h"

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Bits of the controller's STAT word, as Command returns it and as kStat reads it; the tests mask
// the returned value with these rather than comparing it whole, so other STAT bits may also be
// set.
constexpr uint32_t kStatResponseTimeout = 1u << 1, kStatResponseCrcError = 1u << 5, kStatDataDone = 1u << 11,
                   kStatProgramDone = 1u << 12, kStatEndCmdRes = 1u << 13;
// Error bits of the card's 32-bit R1 status; the tests AND the status with both at once, so each
// expectation also proves that the other bit stayed clear.
constexpr uint32_t kOutOfRange = 1u << 31, kIllegalCommand = 1u << 22;

// A small card of 64 sectors, sector n filled with n and the byte's offset.
constexpr uint32_t kSectors = 64;

// Byte i of the image is i / 512 * 7 + i % 251, truncated to 8 bits. The modulus runs over the
// whole image, not the sector, so byte 600 (sector 1, offset 88) holds 7 + 98 = 105. Neighbouring
// sectors therefore differ, which lets a transfer from the wrong sector fail the memcmp checks.
std::unique_ptr<uint8_t[]> PatternImage(uint32_t sectors) {
    std::unique_ptr<uint8_t[]> data(new uint8_t[uint64_t(sectors) * 512]);
    for (uint32_t i = 0; i < sectors * 512; ++i) data[i] = uint8_t(i / 512 * 7 + i % 251);
    return data;
}

// Builds one controller and card on a fresh test SoC. GPIO and DMA are set up before pxaMmcInit
// receives pointers to them, and the DMA and MMC windows are added to the bus so soc.Read/Write
// and the host driver reach them. The card image is not held by the rig: sdCardImageSet takes no
// card, and tests read it back through sdCardImage(), so each rig replaces it on construction and
// empties it on destruction.
struct MmcRig {
    PxaTestSoc soc;
    pxaGpioState gpio;
    pxaMmcState mmc;
    sdCardState card;
    pxaDmaState dma;
    SdHostDriver host{&mmc};
    explicit MmcRig(uint32_t sectors = kSectors, bool insert = true) {
        pxaGpioInit(&gpio, &soc.ic, 0);
        pxaDmaInit(&dma, &soc.ic, soc.bus, [](void*, unsigned) {}, nullptr);
        memBusAddRegion(soc.bus, kPxaDmaBase, kPxaDmaSize, pxaDmaPrvMemAccessF, &dma);
        memBusAddRegion(soc.bus, kPxaMmcBase, kPxaMmcSize, pxaMmcPrvMemAccessF, &mmc);
        pxaMmcInit(&mmc, soc.cpu, &soc.ic, &gpio, &dma);
        sdCardInit(&card, sdCardReadSector, sdCardWriteSector);
        // The image always holds kSectors sectors; the size a test asks for goes only to Insert,
        // so a rig of 0x400001 sectors presents a large card backed by 64 sectors of data.
        sdCardImageSet(kSectors, PatternImage(kSectors), "test card");
        if (insert) Insert(sectors);
    }
    // Releases the image so that it does not outlive the rig that set it.
    ~MmcRig() { sdCardImageSet(0, nullptr, ""); }
    // The card is inserted before the controller is told of it; after pxaMmcSetCard the
    // card-detect pin reads 0, as InitialisationReachesTheTransferState checks.
    void Insert(uint32_t sectors) {
        sdCardInsert(&card, sectors);
        pxaMmcSetCard(&mmc, &card);
    }
    // DCSR bit 8 of a channel: its peripheral request is pending.
    bool Requested(unsigned channel) { return soc.Read(kPxaDmaBase + 4 * channel) & kDcsrRequestPending; }
    // The pin reads 1 with no card and 0 with one, so true here means the slot is empty.
    bool CardDetect() { return (gpio.banks[0].level >> kPxaMmcCardDetectPin) & 1; }
};

// Current-state field, bits 9-12 of the R1 status: a status of 0x900 gives (0x900 >> 9) & 0xF = 4.
uint32_t CardState(uint32_t status) { return (status >> 9) & 0xF; }

TEST(PxaMmcTest, InitialisationReachesTheTransferState) {
    // Built without a card so that the first check sees the empty slot.
    MmcRig rig(kSectors, false);
    EXPECT_TRUE(rig.CardDetect());  // no card
    rig.Insert(kSectors);
    EXPECT_FALSE(rig.CardDetect());
    SdHostDriver& host = rig.host;
    EXPECT_EQ(host.Read(SdHostDriver::kStat) & 0x100, 0u);  // the clock starts stopped

    host.Command(0, 0, SdHostDriver::kNone);
    // Command48 yields the 32-bit body of a 48-bit response; CMD8 answers with its argument 0x1AA
    // unchanged.
    EXPECT_EQ(host.Command48(8, 0x1AA), 0x000001AAu);
    EXPECT_EQ(host.Initialise(), 21u);  // 20 busy answers after CMD0
    EXPECT_EQ(host.rca, 3);
    // The RCA sits in the argument's top half, so 3u << 16 addresses the card that Initialise gave
    // RCA 3.
    uint32_t status = host.Command48(13, 3u << 16);
    EXPECT_EQ(CardState(status), 4u);
    EXPECT_EQ(status & (kOutOfRange | kIllegalCommand), 0u);
    EXPECT_TRUE(status & 0x100);  // ready for data

    // The CID through RES: eight words of bytes 0-15, the CRC byte left out.
    rig.card.state = 3;
    std::vector<uint16_t> cid;
    // CMD10 is sent with the card set straight to state 3 rather than the 4 that Initialise left.
    // The R2 comes back as 16-bit words, each holding two CID bytes with the earlier byte in the
    // high half.
    host.Command(10, 3u << 16, SdHostDriver::kR2, &cid);
    EXPECT_EQ(cid, (std::vector<uint16_t>{0x0A4B, 0x7774, 0x2076, 0x5344, 0x2020, 0x0000, 0x4AEC, 0x0314}));

    // Detaching with a null card raises the card-detect pin again.
    pxaMmcSetCard(&rig.mmc, nullptr);
    EXPECT_TRUE(rig.CardDetect());
}

// Each case gives a card size and an ACMD41 argument that differ in bit 30. A 64-sector card
// becomes ready on the 21st call either way, with OCR top byte 0x80. The 0x400001-sector card
// becomes ready only with bit 30 set, and then with top byte 0xC0; without that bit it never
// becomes ready and logs its refusal.
TEST(PxaMmcTest, Acmd41ReadinessRule) {
    struct Case {
        uint32_t sectors;
        uint32_t argument;
        unsigned calls;  // 0: never ready
        uint32_t ocrHigh;
    };
    for (Case c : {Case{kSectors, 0x40FF8000, 21, 0x80}, Case{kSectors, 0x00FF8000, 21, 0x80},
                   Case{0x400001, 0x40FF8000, 21, 0xC0}, Case{0x400001, 0x00FF8000, 0, 0}}) {
        SCOPED_TRACE(c.sectors);
        SCOPED_TRACE(c.argument);
        MmcRig rig(c.sectors);
        rig.host.Command(0, 0, SdHostDriver::kNone);
        CaptureStderr();
        unsigned calls = 0;
        uint32_t ocr = 0;
        // Stops at the first OCR with bit 31 set or after 40 calls, so a card that never becomes
        // ready ends with calls still 0.
        for (unsigned i = 1; i <= 40 && !(ocr & 0x80000000u); ++i) {
            ocr = rig.host.AppCommand(41, c.argument, SdHostDriver::kR3);
            if (ocr & 0x80000000u) calls = i;
            EXPECT_EQ(ocr & 0x3FFFFFFF, 0xFF8000u);  // 2.7-3.6 V
        }
        std::string err = GetCapturedStderr();
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(ocr >> 24, c.ocrHigh);
        // A card that becomes ready is left in state 1; a refusing card stays in state 0.
        EXPECT_EQ(rig.card.state, c.calls ? 1 : 0);
        if (!c.calls) {
            EXPECT_THAT(err, HasSubstr("HC card refusing to init without host-signalled support\n"));
        }
    }
    // The R3 has no CRC: byte 0 is 0x3F and byte 5 0xFF; read as a checked type it is a CRC error.
    MmcRig rig;
    rig.host.Command48(55, 0);
    std::vector<uint16_t> words;
    uint32_t stat = rig.host.Command(41, 0x00FF8000, SdHostDriver::kR1, &words);
    EXPECT_EQ(words[0], 0x3F00);
    EXPECT_TRUE(stat & kStatResponseCrcError);
    // A later argument that differs from the first is refused; one without voltage bits only
    // reports the OCR until an argument has been remembered.
    rig.host.Command(0, 0, SdHostDriver::kNone);
    // An argument of 0 returns the OCR without bit 31, and busyCount still at 20 shows that this
    // inquiry is not counted as one of the busy answers.
    EXPECT_EQ(rig.host.AppCommand(41, 0, SdHostDriver::kR3), 0x00FF8000u);
    EXPECT_EQ(rig.card.busyCount, 20);
    // This first non-zero argument is the one remembered for later comparisons.
    rig.host.AppCommand(41, 0x00FF8000, SdHostDriver::kR3);
    CaptureStderr();
    // The differing argument is fetched as R1 so that its status can be checked for the
    // out-of-range bit.
    EXPECT_EQ(rig.host.AppCommand(41, 0x00300000, SdHostDriver::kR1) & kOutOfRange, kOutOfRange);
    EXPECT_EQ(GetCapturedStderr(), "Rejecting ACMD41(0x00300000)\n -> parameter is unacceptable\n");
}

// Each case puts the card straight into a state, sets its RCA and whether the next command is an
// application command, then sends one command. It checks the exact log lines and that the state
// did not move. For responding cases it also checks the command index and the error bits of the
// R1.
TEST(PxaMmcTest, Rejections) {
    struct Case {
        uint8_t state;
        bool acmd;
        uint8_t command;
        uint32_t argument;
        uint32_t type;
        uint32_t errors;  // of the R1; 0 with no response
        const char* message;
    };
    const Case cases[] = {
        {0, false, 2, 0, SdHostDriver::kR1, kIllegalCommand,
         "Rejecting CMD2(0x00000000)\n -> invalid in current state 0\n"},
        {0, false, 8, 0x2AA, SdHostDriver::kR1, kOutOfRange,
         "Rejecting CMD8(0x000002aa)\n -> parameter is unacceptable\n"},
        {4, false, 16, 1024, SdHostDriver::kR1, kOutOfRange,
         "WE ONLY SUPPORT 512-byte xfers for vSD\nRejecting CMD16(0x00000400)\n -> parameter is unacceptable\n"},
        {4, false, 17, 100, SdHostDriver::kR1, kOutOfRange,
         "Rejecting CMD17(0x00000064)\n -> parameter is unacceptable\n"},
        {3, false, 17, 0, SdHostDriver::kR1, kIllegalCommand,
         "Rejecting CMD17(0x00000000)\n -> invalid in current state 3\n"},
        {4, true, 17, 0, SdHostDriver::kNone, 0, "Rejecting ACMD17(0x00000000)\n -> unknown command\n"},
        {0, false, 41, 0x00FF8000, SdHostDriver::kNone, 0, "Rejecting CMD41(0x00ff8000)\n -> unknown command\n"},
        {4, false, 51, 0, SdHostDriver::kNone, 0, "Rejecting CMD51(0x00000000)\n -> unknown command\n"},
        {4, false, 5, 0, SdHostDriver::kNone, 0, "Rejecting CMD5(0x00000000)\n -> unknown command\n"},
        {3, false, 55, 7u << 16, SdHostDriver::kR1, kOutOfRange,
         "Rejecting CMD55(0x00070000)\n -> parameter is unacceptable\n"},
        {1, false, 55, 0, SdHostDriver::kR1, kIllegalCommand,
         "Rejecting CMD55(0x00000000)\n -> invalid in current state 1\n"},
        {4, false, 12, 0, SdHostDriver::kR1, kIllegalCommand,
         "Rejecting CMD12(0x00000000)\n -> invalid in current state 4\n"},
        {4, false, 7, 3u << 16, SdHostDriver::kR1, kIllegalCommand,
         "Rejecting CMD7(0x00030000)\n -> invalid in current state 4\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        MmcRig rig;
        rig.card.state = c.state;
        // Only states 3 and up get RCA 3, matching a card that has been through RCA assignment;
        // below that the RCA is 0.
        rig.card.rca = c.state >= 3 ? 3 : 0;
        rig.card.nextIsAcmd = c.acmd;
        CaptureStderr();
        std::vector<uint16_t> words;
        uint32_t stat = rig.host.Command(c.command, c.argument, c.type, &words);
        EXPECT_EQ(GetCapturedStderr(), c.message);
        EXPECT_EQ(rig.card.state, c.state);
        // No case times out: the commands refused as unknown are sent as kNone and get no reply,
        // which is what the controller was told to expect.
        EXPECT_EQ(stat & kStatResponseTimeout, 0u);
        if (c.type != SdHostDriver::kNone) {
            // Rebuilds the 32-bit status from three 16-bit words whose first high byte is the
            // command index. For example, CMD17 with status 0x80000800 gives words starting 0x1180
            // and 0x0008, and the third word's high byte holds the status's low byte, 0x00.
            uint32_t status = uint32_t(words[0] & 0xFF) << 24 | uint32_t(words[1]) << 8 | (words[2] >> 8);
            EXPECT_EQ(words[0] >> 8, c.command);
            EXPECT_EQ(status & (kOutOfRange | kIllegalCommand), c.errors);
            EXPECT_EQ(CardState(status), c.state);
        }
    }
}

// In each case the host expects a response length that the card does not give. The controller logs
// it, sets the timeout, program-done and end-of-command bits, and raises the MMC line because
// END_CMD_RES is left unmasked.
TEST(PxaMmcTest, ResponseTypeMismatches) {
    struct Case {
        uint8_t state;
        uint8_t command;
        uint32_t type;
        const char* message;
    };
    const Case cases[] = {
        {0, 0, SdHostDriver::kR1, "Got no reply, when 48 bits were expected\n"},
        {4, 13, SdHostDriver::kR2, "Got a 48-bit reply with, when 136 bits were expected\n"},
        {4, 13, SdHostDriver::kNone, "Got a 48-bit reply with, when 0 bits were expected\n"},
        {3, 9, SdHostDriver::kR3, "Got a 136-bit reply reply, when 48 bits were expected\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        MmcRig rig;
        rig.card.state = c.state;
        rig.card.rca = 3;
        rig.host.Write(SdHostDriver::kIMask, 0x7F & ~0x04);  // END_CMD_RES unmasked
        CaptureStderr();
        uint32_t stat = rig.host.Command(c.command, 3u << 16, c.type);
        EXPECT_EQ(GetCapturedStderr(), c.message);
        EXPECT_EQ(stat & (kStatResponseTimeout | kStatProgramDone | kStatEndCmdRes),
                  kStatResponseTimeout | kStatProgramDone | kStatEndCmdRes);
        // The low three bits of I_REG read 6: bits 1 and 2 are set and bit 0 is clear.
        EXPECT_EQ(rig.host.Read(SdHostDriver::kIReg) & 7, 6u);
        EXPECT_TRUE(rig.soc.Line(kPxaLineMmc));
    }
    // A card removed during a transfer leaves the controller without answers.
    MmcRig rig;
    rig.card.state = 4;
    rig.host.Write(SdHostDriver::kBlklen, 512);
    rig.host.Write(SdHostDriver::kNob, 2);
    // A two-block read is started and never drained, so the card is removed with the transfer
    // still open.
    rig.host.Command(18, 0, SdHostDriver::kR1 | SdHostDriver::kData);
    sdCardRemove(&rig.card);
    pxaMmcSetCard(&rig.mmc, nullptr);
    CaptureStderr();
    // The status command after the removal gets no reply, although a 48-bit response is expected.
    uint32_t stat = rig.host.Command(13, 0, SdHostDriver::kR1);
    EXPECT_EQ(GetCapturedStderr(), "Got no reply, when 48 bits were expected\n");
    EXPECT_TRUE(stat & kStatResponseTimeout);
}

TEST(PxaMmcTest, ResponseFifoRepeatsItsLastWord) {
    MmcRig rig;
    uint32_t stat = rig.host.Command(8, 0x1AA, SdHostDriver::kR1);
    EXPECT_EQ(stat & (kStatEndCmdRes | kStatProgramDone | kStatResponseCrcError), kStatEndCmdRes | kStatProgramDone);
    std::vector<uint32_t> words;
    // Six reads, three past the three 16-bit words that a 48-bit response fills; the extra reads
    // return the last word again rather than failing.
    for (int i = 0; i < 6; ++i) words.push_back(rig.host.Read(SdHostDriver::kRes));
    // Bytes 08 00 00 01 AA, the CRC byte replaced by 0.
    EXPECT_EQ(words, (std::vector<uint32_t>{0x0800, 0x0001, 0xAA00, 0xAA00, 0xAA00, 0xAA00}));
}

TEST(PxaMmcTest, BlockTransfersByHandAndByDma) {
    MmcRig rig;
    ASSERT_EQ(rig.host.Initialise(), 21u);
    std::vector<uint8_t> data;
    // The argument is a byte address: 5 * 512 = 2560 selects sector 5 of the small card, so the
    // three blocks compared are sectors 5-7.
    ASSERT_TRUE(rig.host.ReadBlocks(18, 5 * 512, 3, data));
    EXPECT_EQ(std::memcmp(data.data(), sdCardImage().data.get() + 5 * 512, 3 * 512), 0);
    EXPECT_EQ(rig.card.state, 4);

    // CMD23 ends a multi-block write by itself after its count.
    std::vector<uint8_t> block(2 * 512);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 3);
    // CMD23 sets a block count of 2 ahead of the CMD25 write.
    rig.host.Command48(23, 2);
    ASSERT_TRUE(rig.host.WriteBlocks(25, 10 * 512, block, false));
    EXPECT_EQ(std::memcmp(sdCardImage().data.get() + 10 * 512, block.data(), block.size()), 0);
    EXPECT_EQ(rig.card.state, 4);
    // The write uses up the count and the flag is cleared, so a later counted multi-block command
    // needs CMD23 again.
    EXPECT_FALSE(rig.card.blockCountSet);

    // In DMA mode the FIFO requests go to the DMA controller (requests 21 and 22 mapped to
    // channels 2 and 3) and stay out of line 23. Channel 2 moves two blocks from RXFIFO into
    // RAM, a word per byte (the controller takes only word accesses), 32 bytes per request.
    constexpr uint32_t kTarget = kPxaTestRamBase + 0x4000;
    rig.soc.Write(kPxaDmaBase + 0x100 + 4 * 21, 0x80 | 2);
    rig.soc.Write(kPxaDmaBase + 0x100 + 4 * 22, 0x80 | 3);
    rig.soc.Write(kPxaDmaBase + 4 * 2, kDcsrRun | kDcsrNoDescFetch);  // starts with the third write below
    // A channel's descriptor registers sit at 0x200 + 16 * channel, with the source at +4, the
    // target at +8 and the command at +12; the source here is the controller's RX FIFO address.
    rig.soc.Write(kPxaDmaBase + 0x200 + 16 * 2 + 4, kPxaMmcBase + SdHostDriver::kRxFifo);
    rig.soc.Write(kPxaDmaBase + 0x200 + 16 * 2 + 8, kTarget);
    // The length field is 2 blocks * 512 bytes * 4 = 4096, because each FIFO byte lands in its own
    // 4-byte RAM word.
    rig.soc.Write(kPxaDmaBase + 0x200 + 16 * 2 + 12,
                  kDcmdIncTrgAddr | kDcmdFlowSrc | 3u << 16 | 3u << 14 | 2 * 512 * 4);
    rig.host.Write(SdHostDriver::kIMask, 0x1F);
    rig.host.Write(SdHostDriver::kBlklen, 512);
    rig.host.Write(SdHostDriver::kNob, 2);
    // Reads two 512-byte blocks from sector 20 with the DMA flag set.
    rig.host.Command(18, 20 * 512, SdHostDriver::kR1 | SdHostDriver::kData | SdHostDriver::kDma);
    EXPECT_TRUE(rig.Requested(2));
    EXPECT_FALSE(rig.Requested(3));  // the write before left no transmit request behind
    EXPECT_FALSE(rig.soc.Line(kPxaLineMmc));
    // Ticks until the DMA controller reports nothing more to do, capped at 1000 ticks so that a
    // stalled channel cannot hang the test.
    for (int i = 0; i < 1000 && pxaDmaServiceTick(&rig.dma); ++i) {}
    EXPECT_TRUE(rig.soc.Read(kPxaDmaBase + 4 * 2) & kDcsrStopState);
    // RAM word i must equal image byte 20 * 512 + i, with its upper bits zero.
    for (uint32_t i = 0; i < 2 * 512; ++i) {
        ASSERT_EQ(rig.soc.Read(kTarget + 4 * i), sdCardImage().data[20 * 512 + i]) << i;
    }
    EXPECT_TRUE(rig.host.Read(SdHostDriver::kStat) & kStatDataDone);
    EXPECT_EQ(rig.host.Read(SdHostDriver::kIReg) & 0x60, 0x20u);  // held until I_REG is read
    // After this read the receive request on channel 2 is no longer pending.
    rig.host.Read(SdHostDriver::kIReg);
    EXPECT_FALSE(rig.Requested(2));
    // CMD12 ends the multi-block read, which had no CMD23 count.
    rig.host.Command48(12, 0);

    // Reads past the data fail.
    CaptureStderr();
    uint32_t byte;
    // The DMA took every byte, so a further read finds the FIFO empty.
    EXPECT_FALSE(rig.host.Read(SdHostDriver::kRxFifo, byte));
    EXPECT_EQ(GetCapturedStderr(), "MMC unit fifo empty at read\n");
}

// Each case initialises the card, programs one 512-byte block and lets setUp spoil one
// precondition. It then starts a transfer and checks the log line and a STAT bit. Write cases also
// push a full block into TXFIFO so that the controller tries to hand it to the card.
TEST(PxaMmcTest, TransferErrors) {
    struct Case {
        const char* name;
        void (*setUp)(MmcRig&);
        bool write;
        const char* message;
        uint32_t statBit;
    };
    const Case cases[] = {
        {"sector past the image", [](MmcRig& rig) { rig.host.Command48(17, 100 * 512); }, false,
         "failed to read SD backing store sec 100\n", 1u << 0},
        {"not in the data stage", [](MmcRig& rig) { rig.card.state = 4; }, false,
         "transfer from card impossible not in data stage\n", 1u << 0},
        {"wrong block size", [](MmcRig& rig) { rig.host.Command48(17, 0); rig.host.Write(SdHostDriver::kBlklen, 256); },
         false, "transfer from card impossible with wrong block size\n", 1u << 3},
        {"write past the image", [](MmcRig& rig) { rig.host.Command48(24, 200 * 512); }, true,
         "failed to write SD backing store sec 200\n", 1u << 2},
        {"write not receiving", [](MmcRig& rig) { rig.card.state = 4; }, true,
         "transfer to card impossible not in rcv stage\n", 1u << 2},
        {"write of the SCR buffer",
         [](MmcRig& rig) {
             rig.host.Command48(24, 0);
             // CMD24 puts the card into receiving; clearing useImage then steers the block away
             // from the image to the card's register buffer, which refuses the write.
             rig.card.useImage = 0;
         },
         true, "unexpected data write\n", 1u << 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MmcRig rig;
        ASSERT_EQ(rig.host.Initialise(), 21u);
        rig.host.Write(SdHostDriver::kBlklen, 512);
        rig.host.Write(SdHostDriver::kNob, 1);
        c.setUp(rig);
        // BLKLEN is read back after setUp because the wrong-block-size case changes it to 256, and
        // the write loop must feed the length the controller holds.
        uint32_t blklen = rig.host.Read(SdHostDriver::kBlklen);
        CaptureStderr();
        // The data command itself is the card status command: only the controller moves data.
        rig.host.Command(13, 3u << 16, SdHostDriver::kR1 | SdHostDriver::kData | (c.write ? SdHostDriver::kWrite : 0));
        for (uint32_t i = 0; c.write && i < blklen; ++i) rig.host.Write(SdHostDriver::kTxFifo, 0);
        EXPECT_THAT(GetCapturedStderr(), HasSubstr(c.message));
        EXPECT_TRUE(rig.host.Read(SdHostDriver::kStat) & c.statBit);
    }
    // Zero lengths do not start a transfer; a full FIFO refuses more bytes.
    MmcRig rig;
    // The card is placed straight into state 6 with a 512-byte block length and the image
    // selected, so that only the zero block count stops the write.
    rig.card.state = 6;
    rig.card.blockLength = 512;
    rig.card.useImage = 1;
    CaptureStderr();
    rig.host.Write(SdHostDriver::kBlklen, 512);
    rig.host.Write(SdHostDriver::kNob, 0);
    rig.host.Command(13, 0, SdHostDriver::kR1 | SdHostDriver::kData | SdHostDriver::kWrite);
    EXPECT_EQ(GetCapturedStderr(), "MMC xfer cannot start with zero length (512 B x 0)\n");
    CaptureStderr();
    // 511 bytes go in without complaint. The 512th completes a block while no transfer is running
    // and fails, and the write after it meets a FIFO that is already full.
    for (int i = 0; i < 511; ++i) rig.host.Write(SdHostDriver::kTxFifo, 0);
    EXPECT_FALSE(rig.host.Write(SdHostDriver::kTxFifo, 0));
    EXPECT_FALSE(rig.host.Write(SdHostDriver::kTxFifo, 0));
    EXPECT_EQ(GetCapturedStderr(), "Cannot write block if no xfer ongoing\nCannot write over-full fifo\n");
}

TEST(PxaMmcTest, ScrThroughTheRegisterBuffer) {
    // Runs for a small and a large card; the only SCR byte that differs between them is the first,
    // 1 against 2.
    for (uint32_t sectors : {kSectors, 0x400001u}) {
        MmcRig rig(sectors);
        ASSERT_EQ(rig.host.Initialise(), 21u);
        // The SCR is 8 bytes, so a single 8-byte block is set up before ACMD51.
        rig.host.Write(SdHostDriver::kBlklen, 8);
        rig.host.Write(SdHostDriver::kNob, 1);
        rig.host.Command48(55, 3u << 16);
        rig.host.Command(51, 0, SdHostDriver::kR1 | SdHostDriver::kData);
        std::vector<uint32_t> scr;
        // RXFIFO gives one byte per read.
        for (int i = 0; i < 8; ++i) scr.push_back(rig.host.Read(SdHostDriver::kRxFifo));
        EXPECT_EQ(scr, (std::vector<uint32_t>{sectors > 0x400000 ? 2u : 1u, 5, 0, 3, 0, 0, 0, 0}));
        // After the SCR transfer the card is back in state 4.
        EXPECT_EQ(rig.card.state, 4);
    }
}

TEST(PxaMmcTest, ClockStoppedCommandWaitsForTheClock) {
    MmcRig rig;
    // With the clock stopped, the command registers are written but the CMDAT write does not run
    // the command.
    rig.host.Write(SdHostDriver::kStrpcl, 1);
    rig.host.Write(SdHostDriver::kCmd, 8);
    rig.host.Write(SdHostDriver::kArgl, 0x1AA);
    rig.host.Write(SdHostDriver::kCmdat, SdHostDriver::kR1);
    EXPECT_EQ(rig.host.Read(SdHostDriver::kStat) & kStatEndCmdRes, 0u);
    EXPECT_EQ(rig.host.Read(SdHostDriver::kIReg) & 0x10, 0x10u);  // clock off
    // Starting the clock runs the pending command; the first RES word then holds CMD8's index in
    // its high byte.
    rig.host.Write(SdHostDriver::kStrpcl, 2);
    EXPECT_TRUE(rig.host.Read(SdHostDriver::kStat) & kStatEndCmdRes);
    EXPECT_EQ(rig.host.Read(SdHostDriver::kRes), 0x0800u);
    // Register widths and the failing offsets.
    EXPECT_FALSE(rig.host.Write(SdHostDriver::kStrpcl, 3));
    EXPECT_FALSE(rig.host.Write(SdHostDriver::kClkrt, 7));
    EXPECT_TRUE(rig.host.Write(SdHostDriver::kClkrt, 0xE));
    // CLKRT refuses 7 yet takes 0xE and keeps its low three bits: 0xE & 7 = 6.
    EXPECT_EQ(rig.host.Read(SdHostDriver::kClkrt), 6u);
    rig.host.Write(SdHostDriver::kCmd, 0xFF);
    // CMD keeps seven bits, so 0xFF reads back as 0x7F.
    EXPECT_EQ(rig.host.Read(SdHostDriver::kCmd), 0x7Fu);
    uint32_t value;
    // Reads of STRPCL and PRTBUF fail, as does a read at offset 0x48.
    EXPECT_FALSE(rig.host.Read(SdHostDriver::kStrpcl, value));
    EXPECT_FALSE(rig.host.Read(SdHostDriver::kPrtbuf, value));
    EXPECT_FALSE(rig.host.Read(0x48, value));
    CaptureStderr();
    uint16_t half = 0;
    // The bus handler takes only 4-byte accesses; a 2-byte read fails and logs its size and
    // address.
    EXPECT_FALSE(pxaMmcPrvMemAccessF(&rig.mmc, kPxaMmcBase + 4, 2, false, &half));
    EXPECT_EQ(GetCapturedStderr(), "pxaMmcPrvMemAccessF: Unexpected read of 2 bytes to 0x41100004\n");
}

TEST(PxaMmcTest, Cmd6HaltsTheDevice) {
    MmcRig rig;
    ASSERT_EQ(rig.host.Initialise(), 21u);
    CaptureStderr();
    rig.host.Command(6, 0x00FFFFF1, SdHostDriver::kR1);
    EXPECT_EQ(GetCapturedStderr(), "CMD6 not implemented\n");
    // CMD6 is not carried out: the access logs and halts the CPU.
    EXPECT_TRUE(rig.soc.cpu->halted);
    // ACMD6 (bus width) is accepted.
    MmcRig other;
    ASSERT_EQ(other.host.Initialise(), 21u);
    // ACMD6 with argument 2 leaves the card in state 4.
    EXPECT_EQ(CardState(other.host.AppCommand(6, 2)), 4u);
    EXPECT_FALSE(other.soc.cpu->halted);
}

// Stops partway through a two-block read that CMD23 counted, starting at sector 1 with 100 bytes
// taken. The saved state therefore holds a half-read buffer and a card in the middle of a
// transfer.
TEST(PxaMmcTest, ChunksRoundTrip) {
    MmcRig rig;
    ASSERT_EQ(rig.host.Initialise(), 21u);
    rig.host.Write(SdHostDriver::kBlklen, 512);
    rig.host.Write(SdHostDriver::kNob, 2);
    rig.host.Command48(23, 2);
    rig.host.Command(18, 512, SdHostDriver::kR1 | SdHostDriver::kData);
    for (int i = 0; i < 100; ++i) rig.host.Read(SdHostDriver::kRxFifo);

    pxaMmcState freshMmc;
    // The fresh controller is initialised with null pointers because it serves only as the load
    // target.
    pxaMmcInit(&freshMmc, nullptr, nullptr, nullptr, nullptr);
    ExpectChunkRoundTrip(rig.mmc, freshMmc, kChunkPxaMmc, 0, kChunkPxaMmcWords, pxaMmcSave,
                         [](pxaMmcState& m, SavestateChunk* c) { EXPECT_TRUE(pxaMmcLoad(m, c)); });
    // The read position and the buffer contents survive the round trip.
    EXPECT_EQ(freshMmc.readIndex, 100);
    EXPECT_EQ(std::memcmp(freshMmc.buffer, rig.mmc.buffer, sizeof freshMmc.buffer), 0);
    sdCardState freshCard;
    sdCardInit(&freshCard, nullptr, nullptr);
    ExpectChunkRoundTrip(rig.card, freshCard, kChunkSdCard, 0, kChunkSdCardWords, sdCardSave,
                         [](sdCardState& c, SavestateChunk* chunk) { EXPECT_TRUE(sdCardLoad(c, chunk)); });
    // The card's sector has already moved past the block in the buffer: the read started at sector
    // 1, so it is now 2.
    EXPECT_EQ(freshCard.sector, 2u);
    EXPECT_TRUE(freshCard.blockCountSet);

    // The words in their documented places.
    std::vector<uint32_t> words = SaveChunkWords(kChunkSdCard, 0, kChunkSdCardWords,
                                                 [&](SavestateChunk* c) { sdCardSave(rig.card, c); });
    // Word 0 is the card's sector count. Word 2 packs RCA 3 in its high half and the 512-byte
    // block length in its low half. Word 1 holds 5 in its high half during this read.
    EXPECT_EQ(words[0], kSectors);
    EXPECT_EQ(words[1], 5u << 16);
    EXPECT_EQ(words[2], 3u << 16 | 512);
    EXPECT_EQ(words[3], 0x07u);  // card image, multi-block, CMD23 count

    // Damaged chunks are refused and change nothing.
    struct Damage {
        uint32_t id;
        unsigned word;
        uint32_t value;
    };
    // Each damage writes one out-of-range value into an otherwise good save: 1025 and 600 go into
    // controller words 10 and 11, and the others go into card words.
    for (Damage d : {Damage{kChunkPxaMmc, 10, 1025}, Damage{kChunkPxaMmc, 11, 600}, Damage{kChunkSdCard, 1, 9u << 16},
                     Damage{kChunkSdCard, 2, 3u << 16 | 1024}, Damage{kChunkSdCard, 4, 1}}) {
        SCOPED_TRACE(d.id);
        SCOPED_TRACE(d.word);
        bool mmc = d.id == kChunkPxaMmc;
        std::vector<uint32_t> saved =
            mmc ? SaveChunkWords(d.id, 0, kChunkPxaMmcWords, [&](SavestateChunk* c) { pxaMmcSave(rig.mmc, c); })
                : SaveChunkWords(d.id, 0, kChunkSdCardWords, [&](SavestateChunk* c) { sdCardSave(rig.card, c); });
        saved[d.word] = d.value;
        ChunkOf chunk(d.id, 0, saved);
        // Copies of the fresh states are the load targets, so a refused load can be compared byte
        // for byte with what it started from; both copies are compared, whichever load ran.
        pxaMmcState m = freshMmc;
        sdCardState card = freshCard;
        CaptureStderr();
        EXPECT_FALSE(mmc ? pxaMmcLoad(m, chunk.chunk) : sdCardLoad(card, chunk.chunk));
        EXPECT_THAT(GetCapturedStderr(), HasSubstr("out of range"));
        EXPECT_EQ(std::memcmp(&m, &freshMmc, sizeof m), 0);
        EXPECT_EQ(std::memcmp(&card, &freshCard, sizeof card), 0);
    }
}

}  // namespace
