// The MB86189's registers as the driver scripts them: transactions, the FIFO, the interrupt line
// and its enable, resets, wrong access sizes, the card slot and the controller's chunk.
#include <gtest/gtest.h>

#include "SavestateFixture.h"
#include "SonyTestSupport.h"

namespace {

using namespace sonytest;
using MB = EmRegsMB86189;
using MS = MemoryStick;

constexpr emuptr kBase = MB::kPegT400Base;

class MB86189Test : public StickHostTest {
protected:
    void SetUp() override {
        Attach("PEG-T400", kBase);
        fHost->InterruptLineEvent().AddHandler([this](bool line) { fLines.push_back(line); });
        fCard = PatternCard(15840);
        fMountLine = Insert(*fCard);
    }

    uint32_t Read(uint32_t offset, int size = 2) {
        switch (size) {
            case 1: return fHost->ReadByte(kBase + offset);
            case 4: return fHost->ReadLong(kBase + offset);
            default: return fHost->ReadWord(kBase + offset);
        }
    }
    void Write(uint32_t offset, uint32_t value, int size = 2) {
        switch (size) {
            case 1: fHost->WriteByte(kBase + offset, value); return;
            case 4: fHost->WriteLong(kBase + offset, value); return;
            default: fHost->WriteWord(kBase + offset, value); return;
        }
    }
    void Enable() { Write(MB::kInterrupt, MB::kIntEnable); }

    std::unique_ptr<CardImage> fCard;
    std::vector<bool> fLines;
    std::string fMountLine;
};

TEST_F(MB86189Test, CardSlotTakesWholeSegmentImagesInSlot1) {
    EXPECT_EQ(fMountLine, "mounted memory stick image, 2 segments, 16 pages per block\n");
    EXPECT_TRUE(fHost->CardSlotQuery(1, 15840));
    EXPECT_FALSE(fHost->CardSlotQuery(0, 15840));
    EXPECT_FALSE(fHost->CardSlotQuery(1, 16384));
    EXPECT_FALSE(fHost->CardSlotQuery(1, 7744));
    EXPECT_EQ(fDriver->ReadPage(PhysicalOf(15000 / 16), 15000 % 16), ImageBlock(*fCard, 15000));

    fHost->CardRemoved(1);
    EXPECT_EQ(fHost->Stick().Image(), nullptr);
    EXPECT_EQ(fHost->Stick().Segments(), 2);  // ejection keeps the rest
    fHost->CardSlotNotify(1, *fCard);
    EXPECT_EQ(fHost->Stick().Image(), fCard.get());
    fHost->CardSlotNotify(0, *fCard);
    fHost->CardRemoved(0);
    EXPECT_EQ(fHost->Stick().Image(), fCard.get());
}

TEST_F(MB86189Test, LineFollowsTheEnableOnlyAtTheNextRecomputation) {
    // Enable clear: the transaction end is pending and flagged, the line stays low.
    fDriver->SetWindow(0, 30, 0x10, 0x0F);
    EXPECT_EQ(fHost->InterruptRegister() & MB::kIntTransactionEnd, MB::kIntTransactionEnd);
    EXPECT_EQ(fHost->Pending() & MB::kPendingTransactionEnd, MB::kPendingTransactionEnd);
    EXPECT_FALSE(fHost->InterruptLine());
    // A 16-bit write of 0x0080 enables and clears the status flags, without recomputing.
    Write(MB::kInterrupt, 0x0080);
    EXPECT_EQ(fHost->InterruptRegister(), 0x0080);
    EXPECT_FALSE(fHost->InterruptLine());
    EXPECT_TRUE(fLines.empty());
    // The next transaction end raises it; reading the interrupt register lowers it.
    fDriver->SetWindow(0, 30, 0x10, 0x0F);
    EXPECT_TRUE(fHost->InterruptLine());
    EXPECT_EQ(Read(MB::kControl) & 0x8000, 0x8000u);
    EXPECT_EQ(Read(MB::kInterrupt), 0x8080u);
    EXPECT_FALSE(fHost->InterruptLine());
    EXPECT_EQ(fLines, (std::vector<bool>{true, false}));
}

TEST_F(MB86189Test, CardInterruptsRaiseTheirOwnSource) {
    Enable();
    fDriver->Address(2, 0x20, 0);
    Read(MB::kInterrupt);
    fDriver->Command(MS::kSetCmd, 1);
    fDriver->Put({MS::kBlockRead});
    // The card signalled while the transaction ended: both flags, one rise of the line.
    EXPECT_EQ(fHost->InterruptRegister() & 0xFF00, MB::kIntTransactionEnd | MB::kIntCard);
    EXPECT_EQ(fHost->Pending(), MB::kPendingTransactionEnd | MB::kPendingCard);
    EXPECT_EQ(fLines.back(), true);
    // GET_INT of size 1 ends after one data read, with the card's register in the high byte.
    fDriver->Command(MS::kGetInt, 1);
    EXPECT_EQ(fHost->TransactionKind(), MB::kReading);
    EXPECT_EQ(Read(MB::kMSDATA), 0xA000u);
    EXPECT_EQ(fHost->TransactionKind(), MB::kNone);
}

TEST_F(MB86189Test, StatusBitsTrackTheTransaction) {
    // The stored 0x0A05 reads with bits 11-8 from the transaction: idle shows bit 11 only.
    EXPECT_EQ(Read(MB::kControl), 0x0805u);
    EXPECT_EQ(Read(MB::kControl, 1), 0x08u);
    EXPECT_EQ(Read(MB::kControl + 1, 1), 0x05u);
    fDriver->SetWindow(0, 8, 0x10, 0x0F);
    fDriver->Command(MS::kReadReg, 8);
    EXPECT_EQ(Read(MB::kControl) & 0x4F00, 0x4400u);  // running, more than three bytes left
    fDriver->Take(6);
    EXPECT_EQ(Read(MB::kControl) & 0x4F00, 0x4000u);  // two left
    fDriver->Take(2);
    EXPECT_EQ(Read(MB::kControl) & 0x4F00, 0x0800u);
    fDriver->Command(MS::kWriteReg, 4);
    EXPECT_EQ(Read(MB::kControl) & 0x4F00, 0x4800u);
}

TEST_F(MB86189Test, FifoHoldsFourWordsAheadOfTheCommand) {
    // SET_R_W_REG_ADRS's data written first runs as soon as MSCMD names it.
    Write(MB::kMSDATA, 0x0004);
    Write(MB::kMSDATA, 0x100F);
    EXPECT_EQ(fHost->FifoCount(), 2u);
    fDriver->Command(MS::kSetRwRegAdrs, 4);
    EXPECT_EQ(fHost->TransactionKind(), MB::kNone);
    EXPECT_EQ(fHost->FifoCount(), 0u);
    fDriver->Command(MS::kReadReg, 4);
    EXPECT_EQ(fDriver->Take(4), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x00}));

    for (uint16_t word = 1; word <= 4; ++word) Write(MB::kMSDATA, word);
    testing::internal::CaptureStderr();
    Write(MB::kMSDATA, 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "MSHCS: fifo overflow during write\n");
    EXPECT_EQ(fHost->FifoCount(), 4u);
    // A command that takes fewer words empties the FIFO at its end.
    fDriver->Command(MS::kSetCmd, 1);
    EXPECT_EQ(fHost->FifoCount(), 0u);
}

TEST_F(MB86189Test, ControlResetBitFallingResetsTheController) {
    Enable();
    Write(MB::kPort, 0x1234);
    Write(MB::kControl, 0x0000);
    Write(MB::kControl, 0x0000);
    EXPECT_EQ(Read(MB::kPort) & ~0x3000u, 0x0234u);  // two writes of 0: no reset
    Write(MB::kControl, 0x0080);
    EXPECT_EQ(Read(MB::kControl) & 0xFF, 0x80u);
    fDriver->Command(MS::kReadReg, 4);
    Write(MB::kControl + 1, 0x00, 1);
    EXPECT_EQ(fHost->TransactionKind(), MB::kNone);
    EXPECT_EQ(Read(MB::kPort), 0u);
    EXPECT_EQ(fHost->InterruptRegister(), MB::kIntTransactionEnd | MB::kIntEnable);
    EXPECT_TRUE(fHost->InterruptLine());
    EXPECT_EQ(Read(MB::kControl) & 0x80FF, 0x8005u);
    // A byte write to the high half changes nothing.
    Write(MB::kControl, 0x80, 1);
    EXPECT_EQ(Read(MB::kControl) & 0xFF, 0x05u);
}

TEST_F(MB86189Test, SizeCapsAndRunningTransactions) {
    testing::internal::CaptureStderr();
    fDriver->Command(MS::kWriteLongData, 0x3FF);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "capping unexpected transfer size to 512 bytes\n");
    testing::internal::CaptureStderr();
    fDriver->Command(MS::kGetInt, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ignoring MSCMD write during running transaction\n");
    fDriver->Put(std::vector<uint8_t>(510, 0));
    EXPECT_EQ(fHost->TransactionKind(), MB::kWriting);
    fDriver->Put({0, 0});
    EXPECT_EQ(fHost->TransactionKind(), MB::kNone);
    EXPECT_EQ(fHost->WriteCount(), 512u);
}

// A read TPC of size 0 never reaches its byte count through data writes: the buffer bound keeps
// the writes inside the 512 bytes (the sanitizer tree runs this).
TEST_F(MB86189Test, ReadTpcOfSizeZeroEndsAtTheFirstDataWord) {
    fDriver->Command(MS::kGetInt, 0);
    EXPECT_EQ(fHost->TransactionKind(), MB::kReading);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 600; ++i) Write(MB::kMSDATA, 0xABCD);
    testing::internal::GetCapturedStderr();  // the words after the end overflow the FIFO
    EXPECT_EQ(fHost->TransactionKind(), MB::kNone);
    EXPECT_LE(fHost->WriteCount(), 512u);
    // The same with reads: nothing to deliver ends it at the first.
    fDriver->Command(MS::kGetInt, 0);
    EXPECT_EQ(Read(MB::kMSDATA), 0u);
    EXPECT_EQ(fHost->TransactionKind(), MB::kNone);
}

TEST_F(MB86189Test, WrongAccessesPrintTheirLineAndChangeNothing) {
    struct Case {
        uint32_t offset;
        int size;
        bool write;
        uint32_t value;
        const char* line;
    };
    const uint32_t a = kBase;
    char lines[8][96];
    std::snprintf(lines[0], 96, "invalid 32 bit read from MB86189 0x%08x\n", a + 2);
    std::snprintf(lines[1], 96, "invalid 32 bit read from MB86189 0x%08x <- 0x12345678\n", a + 2);
    std::snprintf(lines[2], 96, "invalid 32 bit read from MB86189 0x%08x <- 0x78\n", a + 6);
    std::snprintf(lines[3], 96, "unimplemented MSHC read of size 2 from 0x%08x\n", a + 0xA);
    std::snprintf(lines[4], 96, "unimplemented MSHC write of size 1 to 0x%08x (0x5)\n", a + 0x13);
    std::snprintf(lines[5], 96, "invalid 32 bit read from MB86189 0x%08x\n", a + 8);
    const Case cases[] = {
        {0, 1, false, 0, "illegal read of size 1 from MSCMD (byte 1)\n"},
        {0, 4, false, 0, "illegal read of size 4 from MSCMD (byte 0)\n"},
        {0, 1, true, 0x7F, "illegal write of size 1 (byte 0) to MSCMD (0x7f)\n"},
        {4, 1, false, 0, "illegal read of size 1 from MSDATA\n"},
        {4, 4, true, 0x1234, "illegal write of size 4 (0x1234) to MSDATA\n"},
        {2, 4, false, 0, lines[0]},
        {2, 4, true, 0x12345678, lines[1]},
        {6, 4, true, 0x12345678, lines[2]},
        {0xA, 2, false, 0, lines[3]},
        {0x13, 1, true, 5, lines[4]},
        {8, 4, false, 0, lines[5]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<uint8_t> before = SaveBlock(*fHost);
        testing::internal::CaptureStderr();
        uint32_t value = 0;
        uint32_t offset = c.offset;
        if (c.size == 1 && !c.write && offset == 0) offset = 1;
        if (c.write) Write(offset, c.value, c.size);
        else value = Read(offset, c.size);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(SaveBlock(*fHost), before);
    }
}

TEST_F(MB86189Test, PortAnswersTheBoardsCardDetect) {
    bool present = false;
    fHost->SetGpioReadHandler([&] { return present; });
    Write(MB::kPort, 0xFFFF);
    EXPECT_EQ(Read(MB::kPort), 0xCFFFu);
    present = true;
    EXPECT_EQ(Read(MB::kPort), 0xDFFFu);
    Write(MB::kPort, 0x12, 1);
    Write(MB::kPort + 1, 0x34, 1);
    EXPECT_EQ(Read(MB::kPort), 0x1234u);
    // A card-detect change is a source of its own; a port read clears its flag.
    Enable();
    fHost->NotifyCardDetect();
    EXPECT_TRUE(fHost->InterruptLine());
    EXPECT_EQ(fHost->InterruptRegister() & MB::kIntCardDetect, MB::kIntCardDetect);
    Read(MB::kPort + 1, 1);
    EXPECT_EQ(fHost->InterruptRegister() & MB::kIntCardDetect, 0);
    EXPECT_EQ(Read(MB::kInterrupt, 1), 0x00u);
    EXPECT_FALSE(fHost->InterruptLine());
}

TEST_F(MB86189Test, ChunkRoundTripAfterTheCardsChunk) {
    Enable();
    Write(MB::kMSDATA, 0x0102);
    fDriver->Command(MS::kWriteReg, 15);
    fDriver->Put({1, 2, 3, 4});
    const std::vector<uint8_t> saved = SaveBlock(*fHost);
    EXPECT_LT(ChunkWordOffset(saved, MS::kChunkType, 0), ChunkWordOffset(saved, MB::kChunkType, 0));
    EXPECT_EQ(ChunkWord(saved, MB::kChunkType, 0), 1u);
    EXPECT_EQ(ChunkWord(saved, MB::kChunkType, 3), uint32_t(MB::kWriting));
    EXPECT_EQ(ChunkWord(saved, MB::kChunkType, 4), 6u);

    fHost->Reset(true);
    ASSERT_TRUE(LoadBlock(*fHost, saved));
    EXPECT_EQ(SaveBlock(*fHost), saved);
    fDriver->Put({5, 6, 7, 8, 9, 10, 11, 12, 13});
    EXPECT_EQ(fHost->TransactionKind(), MB::kNone);

    // Without its chunk the controller stays as it is; the card's chunk is still taken.
    const std::vector<uint8_t> now = SaveBlock(*fHost);
    ASSERT_TRUE(LoadBlock(*fHost, WithoutChunk(saved, MB::kChunkType)));
    EXPECT_EQ(fHost->TransactionKind(), MB::kNone);
    EXPECT_EQ(ChunkWord(SaveBlock(*fHost), MB::kChunkType, 4), ChunkWord(now, MB::kChunkType, 4));
}

TEST_F(MB86189Test, CraftedChunksAreRefused) {
    const std::vector<uint8_t> good = SaveBlock(*fHost);
    Write(MB::kPort, 0x4321);
    ExpectFaultsRefused(*fHost, good, MB::kChunkType,
                        {
                            {0, 2, "unable to restore RegsMB86189: unsupported savestate version\n"},
                            {3, 3, "unable to restore RegsMB86189: damaged savestate\n"},
                            {4, 513, "unable to restore RegsMB86189: damaged savestate\n"},
                            {5, 0x10000, "unable to restore RegsMB86189: damaged savestate\n"},
                            {134, 4, "unable to restore RegsMB86189: damaged savestate\n"},
                            {135, 5, "unable to restore RegsMB86189: damaged savestate\n"},
                        });
    // A refused card chunk stops the controller's too.
    ExpectFaultsRefused(*fHost, good, MS::kChunkType,
                        {{0, 3, "unable to restore MemoryStick: unsupported savestate version\n"}});
}

}  // namespace
