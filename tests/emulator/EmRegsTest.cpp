/*
 * Tests the register blocks and how the register bank sends guest accesses to them. Each block
 * fills a handler table that maps every address it covers to a read and a write function.
 * Addresses a block covers without a register read all ones and drop writes; addresses no block
 * covers raise a bus error, and odd word or long accesses raise an address error unless the block
 * allows them. The bank searches its blocks in the order they were added, keeps a lookup cache
 * that adding a block empties, and can move blocks out to a parked list and back. The fixture must
 * add its blocks before Build.
 */
#include <cstring>

#include "MemoryTestSupport.h"
#include "emulator/hardware/EmBankRegs.h"

namespace {

// Exception vectors that TakeVectors reports for bus and address errors.
constexpr int32_t kBusError = 2;
constexpr int32_t kAddressError = 3;
using Vectors = std::vector<int32_t>;

// A block over big-endian bytes (as the LCD controllers and logic chips) with registers in
// its first 16 bytes, a zero register at 0x20 and an odd-address policy of its own.
class FakeByteBlock : public EmRegs {
public:
    // fStore spans the whole block, one byte per guest address.
    FakeByteBlock(emuptr start, uint32_t size) : fStart(start), fStore(size) {}
    void BuildHandlerTable() override {
        // The defaults go in first, so the installs that follow replace them over their own
        // ranges. Every other address keeps the default, which reads all ones.
        InstallDefaultHandlers();
        // Big-endian byte store: a long of 0x01020304 written at the start leaves fStore[0] = 1
        // and fStore[3] = 4.
        InstallHandlers(fStart, &FakeByteBlock::ReadRegisterBytes, &FakeByteBlock::WriteRegisterBytes, 16);
        InstallHandlers(fStart + 0x20, &FakeByteBlock::ReadZero, &FakeByteBlock::WriteIgnored, 4);
        InstallHandlers(fStart + 0x30, &FakeByteBlock::ReadCount, &FakeByteBlock::WriteCount, 4);
    }
    // The result is the offset from the block start into fStore.
    uint8_t* HostAddress(emuptr address) override { return fStore.data() + (address - fStart); }
    emuptr StartAddress() override { return fStart; }
    uint32_t GetAddressRange() override { return uint32_t(fStore.size()); }

    // A handler of the derived block, installed through the base's table.
    uint32_t ReadCount(emuptr, int size) { return uint32_t(++fReads * 100 + size); }
    // The write is only recorded, so the test can check the address, size and value the bank
    // passed in.
    void WriteCount(emuptr address, int size, uint32_t value) {
        fLastWrite = {address, size, value};
    }

    emuptr fStart;
    std::vector<uint8_t> fStore;
    int fReads = 0;
    struct {
        emuptr address = 0;
        int size = 0;
        uint32_t value = 0;
    } fLastWrite;
};

class RegsTest : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        // Covers 0x1F000000..0x1F0000FF.
        auto bytes = std::make_unique<FakeByteBlock>(0x1F000000, 0x100);
        fBytes = bytes.get();
        EmBankRegs::AddBlock(std::move(bytes));
        // The true argument lets this block take odd addresses, as the 0x1F010011 case shows.
        auto odd = std::make_unique<FakeWordBlock>(0x1F010000, 0x100, std::vector<uint32_t>{0x10}, true);
        fOdd = odd.get();
        EmBankRegs::AddBlock(std::move(odd));
        // Overlaps the byte block: the block added first answers there.
        EmBankRegs::AddBlock(std::make_unique<FakeWordBlock>(0x1F000080, 0x100, std::vector<uint32_t>{0x0}));
        // Built after every block has been added.
        Build();
    }
    FakeByteBlock* fBytes = nullptr;
    FakeWordBlock* fOdd = nullptr;
};

TEST_F(RegsTest, AddressesWithoutARegisterReadAllOnesAndIgnoreWrites) {
    // 0xFFFFF400 is inside the processor block but has no register, so the write is dropped and
    // the read gives all ones.
    EmMemWriteLong(0xFFFFF400, 0x12345678);
    EXPECT_EQ(EmMemReadLong(0xFFFFF400), 0xFFFFFFFFu);
    EXPECT_EQ(EmMemReadByte(0xFFFFF401), 0xFFFFFFFFu);
    EXPECT_EQ(fProcessorBlock->fStore[0x400], 0);
    EXPECT_TRUE(TakeVectors().empty());
    // ValidAddress is false for an address without a register and true for one with a register.
    EXPECT_FALSE(fProcessorBlock->ValidAddress(0xFFFFF400, 2));
    EXPECT_TRUE(fProcessorBlock->ValidAddress(0xFFFFF100, 2));
}

TEST_F(RegsTest, WordStoreHandlers) {
    // The words are copied in host order. A long read takes the word at 0x100 as its high half:
    // 0x1122 then 0x3344.
    uint16_t words[2] = {0x1122, 0x3344};
    std::memcpy(&fProcessorBlock->fStore[0x100], words, 4);
    EXPECT_EQ(EmMemReadLong(0xFFFFF100), 0x11223344u);
    EXPECT_EQ(EmMemReadWord(0xFFFFF100), 0x1122u);
    EXPECT_EQ(EmMemReadByte(0xFFFFF100), 0x11u);
    EXPECT_EQ(EmMemReadByte(0xFFFFF101), 0x22u);  // the low byte of the host word at 0x100
    EmMemWriteLong(0xFFFFF100, 0xAABBCCDD);
    std::memcpy(words, &fProcessorBlock->fStore[0x100], 4);
    EXPECT_EQ(words[0], 0xAABB);
    EXPECT_EQ(words[1], 0xCCDD);
    // A byte at an odd address replaces the low byte of the word below it: 0xCCDD becomes 0xCCEE.
    EmMemWriteByte(0xFFFFF103, 0xEE);
    EXPECT_EQ(EmMemReadWord(0xFFFFF102), 0xCCEEu);
}

TEST_F(RegsTest, ByteStoreZeroAndDerivedHandlers) {
    EmMemWriteLong(0x1F000000, 0x01020304);
    EXPECT_EQ(fBytes->fStore[0], 1);
    EXPECT_EQ(fBytes->fStore[3], 4);
    EXPECT_EQ(EmMemReadWord(0x1F000002), 0x0304u);
    EmMemWriteWord(0x1F000004, 0xA0B0);
    // Only bytes 4 and 5 are written; bytes 6 and 7 stay 0, so the long reads 0xA0B00000.
    EXPECT_EQ(EmMemReadLong(0x1F000004), 0xA0B00000u);
    EmMemWriteByte(0x1F000008, 0x7F);
    EXPECT_EQ(EmMemReadByte(0x1F000008), 0x7Fu);

    // The zero register drops the write and still reads 0.
    EmMemWriteLong(0x1F000020, 0xFFFFFFFF);
    EXPECT_EQ(EmMemReadLong(0x1F000020), 0u);

    // This is the first ReadCount call, so 1 * 100 + size 2 = 102.
    EXPECT_EQ(EmMemReadWord(0x1F000030), 102u);
    EmMemWriteByte(0x1F000031, 0x42);
    EXPECT_EQ(fBytes->fLastWrite.address, 0x1F000031u);
    EXPECT_EQ(fBytes->fLastWrite.size, 1);
    EXPECT_EQ(fBytes->fLastWrite.value, 0x42u);
    EXPECT_TRUE(TakeVectors().empty());
}

TEST_F(RegsTest, BusAndAddressErrors) {
    struct Case {
        emuptr address;
        int size;  // negative: a write
        Vectors vectors;
        uint32_t value;  // of reads
    } cases[] = {
        {0xFFFFF101, 2, {kAddressError}, 0},         // odd, handled at 0xFFFFF100
        {0xFFFFF101, -4, {kAddressError}, 0},
        {0x1F0000FE, 4, {}, 0xFFFFFFFF},             // the overlapping block answers
        {0x1F00017E, 4, {kBusError}, 0xFFFFFFFF},    // its last byte lies past every block
        {0x1F00017F, 1, {}, 0xFFFFFFFF},
        {0x1F000180, 1, {kBusError}, 0xFFFFFFFF},    // no block on a register page
        {0x1F000180, -2, {kBusError}, 0},
        {0x1F010011, 2, {}, 0},                      // the block allows odd addresses
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " size " << std::dec << c.size);
        uint32_t value = 0;
        switch (c.size) {
            case 1: value = EmMemReadByte(c.address); break;
            case 2: value = EmMemReadWord(c.address); break;
            case 4: value = EmMemReadLong(c.address); break;
            case -2: EmMemWriteWord(c.address, 0); break;
            case -4: EmMemWriteLong(c.address, 0); break;
        }
        EXPECT_EQ(TakeVectors(), c.vectors);
        // Writes and cases that expect 0 are not checked for a value.
        if (c.size > 0 && c.value != 0) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(RegsTest, OddAccessOnAnAllowingBlockIsPassedUnchanged) {
    fOdd->fStore[0x11] = 0x34;
    fOdd->fStore[0x12] = 0x56;
    // The word store reads the host word at the address as given: the block decides.
    uint16_t expected;
    // expected is built from the host bytes at 0x11 and 0x12 in host order, matching what an
    // unchanged odd word read of this store returns.
    std::memcpy(&expected, &fOdd->fStore[0x11], 2);
    EXPECT_EQ(EmMemReadWord(0x1F010011), expected);
    EXPECT_TRUE(TakeVectors().empty());
}

TEST_F(RegsTest, TheBlockAddedFirstAnswersWhereTwoOverlap) {
    // 0x1F000080 is a register of the later block but an empty address of the first.
    EmMemWriteWord(0x1F000080, 0x1234);
    // The byte block came first, and its default handler owns 0x80, so the write is dropped and
    // the read is all ones.
    EXPECT_EQ(EmMemReadWord(0x1F000080), 0xFFFFFFFFu);
    EXPECT_EQ(EmBankRegs::FindBlock(0x1F000080, 2), fBytes);
    // 0x1F000100 is past the byte block, so only the third block covers it.
    EXPECT_EQ(EmBankRegs::FindBlock(0x1F000100, 2)->StartAddress(), 0x1F000080u);
}

TEST_F(RegsTest, TheLookupCacheServesRepeatedAccessesAndIsEmptiedByAdding) {
    EmMemReadWord(0xFFFFF100);
    // The count is taken after one access has filled the cache. The ten later reads of the same
    // block must not query the block's range again.
    int queries = fProcessorBlock->fRangeQueries;
    for (int i = 0; i < 10; ++i) EmMemReadWord(0xFFFFF100 + 2 * i);
    EXPECT_EQ(fProcessorBlock->fRangeQueries, queries);
    EXPECT_EQ(EmBankRegs::FindBlock(0xFFFFF100, 2), fProcessorBlock);

    // Adding a block empties the cache, so the next read queries again.
    EmBankRegs::AddBlock(std::make_unique<FakeWordBlock>(0x1F100000, 0x10));
    EmMemReadWord(0xFFFFF100);
    EXPECT_GT(fProcessorBlock->fRangeQueries, queries);
}

TEST_F(RegsTest, HostAddressThroughTheBank) {
    EXPECT_EQ(EmMemGetBank(0x1F000010)->hostAddress(0x1F000010), fBytes->fStore.data() + 0x10);
    // An address no block covers has no host address. Register banks have no meta-address
    // translation.
    EXPECT_EQ(EmMemGetBank(0x1F000180)->hostAddress(0x1F000180), nullptr);
    EXPECT_EQ(EmMemGetBank(0x1F000010)->xlatemetaaddr, nullptr);
}

using RegsDeathTest = RegsTest;

TEST_F(RegsDeathTest, InstallingOutsideTheBlockIsFatal) {
    // 0x1EFFFFFF is one byte before the block (index -1). 0x1F000100 is one byte past its 0x100
    // bytes.
    EXPECT_EXIT(fBytes->InstallHandlers(0x1EFFFFFF, &EmRegs::ReadZero, &EmRegs::WriteIgnored, 1),
                ::testing::ExitedWithCode(1), "ASSERTION FAILED: index >= 0 in emulator/hardware/EmRegs:");
    EXPECT_EXIT(fBytes->InstallHandlers(0x1F000100, &EmRegs::ReadZero, &EmRegs::WriteIgnored, 1),
                ::testing::ExitedWithCode(1),
                "ASSERTION FAILED: index < \\(long\\)fReadFunctions.size\\(\\) in emulator/hardware/EmRegs:");
}

TEST_F(RegsDeathTest, AMissingHandlerIsFatal) {
    // BuildHandlerTable is never called, so the handler looked up is null and the assertion ends
    // the process.
    FakeWordBlock unbuilt(0x30000000, 0x10);
    EXPECT_EXIT(unbuilt.ReadWord(0x30000000), ::testing::ExitedWithCode(1),
                "ASSERTION FAILED: fn in emulator/hardware/EmRegs:");
}

TEST(EmRegs, ByteswapLong) {
    uint32_t value = 0x11223344;
    // Swaps the bytes in place.
    ByteswapLong(value);
    EXPECT_EQ(value, 0x44332211u);
}

}  // namespace

namespace {

// Moves the block that holds an address from one list to another. 0x1F0000FF is the byte block's
// last byte, so that block is parked. After that, 0x1F000010 has no block, and 0x1F000090 falls to
// the overlapping block.
TEST_F(RegsTest, ParkedBlocksLeaveTheirAddressesToTheOthers) {
    EmBankRegs::BlockList parked;
    EXPECT_EQ(EmBankRegs::FindBlock(0x1F000090, 2), fBytes);

    EmBankRegs::MoveBlockAt(EmBankRegs::ActiveBlocks(), parked, 0x1F0000FF);
    ASSERT_EQ(parked.size(), 1u);
    EXPECT_EQ(parked[0].get(), fBytes);
    EXPECT_EQ(EmBankRegs::FindBlock(0x1F000010, 1), nullptr);
    EXPECT_NE(EmBankRegs::FindBlock(0x1F000090, 2), nullptr);
    EXPECT_NE(EmBankRegs::FindBlock(0x1F000090, 2), fBytes);
    EXPECT_EQ(EmBankRegs::ActiveBlocks().front().get(), fOdd);

    // No block there: nothing moves.
    EmBankRegs::MoveBlockAt(EmBankRegs::ActiveBlocks(), parked, 0x1F000010);
    EXPECT_EQ(parked.size(), 1u);

    // Back in, behind the others: the overlapping block now answers first.
    EmBankRegs::MoveBlockAt(parked, EmBankRegs::ActiveBlocks(), 0x1F000000);
    EXPECT_TRUE(parked.empty());
    EXPECT_EQ(EmBankRegs::ActiveBlocks().back().get(), fBytes);
    EXPECT_NE(EmBankRegs::FindBlock(0x1F000090, 2), fBytes);
    EXPECT_EQ(EmBankRegs::FindBlock(0x1F000010, 1), fBytes);
}

}  // namespace
