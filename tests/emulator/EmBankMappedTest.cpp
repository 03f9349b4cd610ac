/*
 * Tests the bank that maps host memory blocks into the emulated address space starting at
 * 0x13000000. The tests cover where blocks are placed, how guest reads and writes reach the host
 * bytes, and what happens outside a block or at odd addresses. Each test maps blocks from the
 * fixture's zero-filled buffer, then drives accesses through the generic EmMem calls. It then
 * checks the host bytes and the exception vectors that TakeVectors recorded.
 */
#include <cstring>

#include "MemoryTestSupport.h"
#include "emulator/hardware/EmBankMapped.h"

namespace {

// The 68000 address-error vector number, as TakeVectors reports it.
constexpr int32_t kAddressError = 3;
using Vectors = std::vector<int32_t>;

class MappedTest : public MemoryTest {
protected:
    void SetUp() override {
        MemoryTest::SetUp();
        // The memory map is rebuilt and every block is unmapped, so each test starts with no
        // blocks.
        Build();
        EmBankMapped::Clear();
    }
    // Host buffer with a chosen value of its two lowest address bits.
    uint8_t* At(uint32_t lowBits) {
        // fHost is 16-byte aligned, so (lowBits - base) & 3 is just lowBits & 3.
        auto base = reinterpret_cast<uintptr_t>(fHost);
        // Each call also steps 8 bytes further, a multiple of 4 that keeps the low bits, so
        // buffers from successive calls never overlap: At(0) gives fHost, and a second At(0) gives
        // fHost + 8.
        return fHost + ((lowBits - base) & 3) + 8 * fNext++;
    }
    alignas(16) uint8_t fHost[256] = {};
    int fNext = 0;
};

TEST_F(MappedTest, BlocksAreMappedAlignedLikeTheirHostPointerAndFillGaps) {
    uint8_t* first = At(0);
    // This is the offset from fHost + 64 that makes the pointer's low two bits 2.
    uint8_t* second = fHost + 64 + ((2 - reinterpret_cast<uintptr_t>(fHost + 64)) & 3);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(second) & 3, 2u);
    auto a = EmBankMapped::MapHostBlock(first, 16);
    auto b = EmBankMapped::MapHostBlock(second, 8);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->address, 0x13000000u);
    // The first block ends at 0x13000010, and the next address whose low bits match second's (2)
    // is 0x13000012.
    EXPECT_EQ(b->address, 0x13000012u);

    EmBankMapped::UnmapHostBlock(first + 5);  // any pointer inside the block
    uint8_t* third = fHost + 128;
    auto c = EmBankMapped::MapHostBlock(third, 16);
    ASSERT_TRUE(c);
    // The 16-byte block exactly fills the gap the freed block left, and Blocks() lists blocks in
    // address order.
    EXPECT_EQ(c->address, 0x13000000u);
    EXPECT_EQ(EmBankMapped::Blocks().size(), 2u);
    EXPECT_EQ(EmBankMapped::Blocks()[1].address, 0x13000012u);

    // A block that does not fit the gap goes after the last one.
    auto d = EmBankMapped::MapHostBlock(fHost + 160, 32);
    ASSERT_TRUE(d);
    // b ends at 0x1300001A, and the next address with low bits 0 like fHost + 160 is 0x1300001C.
    EXPECT_EQ(d->address, 0x1300001Cu);

    EXPECT_FALSE(EmBankMapped::MapHostBlock(nullptr, 4));
    EmBankMapped::UnmapHostBlock(fHost + 250);  // in no block: nothing
    EXPECT_EQ(EmBankMapped::Blocks().size(), 3u);
}

TEST_F(MappedTest, GuestAccessesSeeBigEndianValues) {
    uint8_t* host = fHost;
    auto block = EmBankMapped::MapHostBlock(host, 8);
    ASSERT_TRUE(block);
    const emuptr a = block->address;
    EXPECT_EQ(EmMemGetBank(a), &EmBankMapped::gBank);
    EmMemWriteLong(a, 0x11223344);
    EXPECT_EQ(host[0], 0x11);
    EXPECT_EQ(host[3], 0x44);
    EmMemWriteWord(a + 4, 0xAABB);
    EmMemWriteByte(a + 6, 0xCC);
    // Byte 7 was never written and fHost starts zeroed, hence the low 00.
    EXPECT_EQ(EmMemReadLong(a + 4), 0xAABBCC00u);
    EXPECT_EQ(EmMemReadWord(a + 2), 0x3344u);
    EXPECT_EQ(EmMemReadByte(a + 1), 0x22u);
    EXPECT_EQ(EmMemGetBank(a)->hostAddress(a + 5), host + 5);
    EXPECT_EQ(EmBankMapped::EmulatedAddressOf(host + 7), a + 7);
    EXPECT_TRUE(TakeVectors().empty());
}

TEST_F(MappedTest, AccessesOutsideABlockReadAllOnesAndWriteNothing) {
    auto block = EmBankMapped::MapHostBlock(fHost, 8);
    ASSERT_TRUE(block);
    const emuptr a = block->address;
    // At a + 6 only bytes 6 and 7 remain, so a long falls outside the block while a word still
    // fits and reads the zeroed bytes.
    EXPECT_EQ(EmMemReadLong(a + 6), 0xFFFFFFFFu);  // fewer than 4 bytes left
    EXPECT_EQ(EmMemReadWord(a + 6), 0x0000u);
    // A read outside every block returns all ones at full width, even for a word or a byte.
    EXPECT_EQ(EmMemReadWord(a + 8), 0xFFFFFFFFu);
    EXPECT_EQ(EmMemReadByte(0x14000000), 0xFFFFFFFFu);
    EmMemWriteLong(a + 6, 0x12345678);
    EXPECT_EQ(fHost[6], 0);
    EXPECT_EQ(fHost[8], 0);
    EXPECT_EQ(EmMemGetBank(a)->hostAddress(0x14000000), nullptr);
    EXPECT_TRUE(TakeVectors().empty());
}

TEST_F(MappedTest, OddAccessesFaultAndThenProceedAtTheOddAddress) {
    auto block = EmBankMapped::MapHostBlock(fHost, 8);
    ASSERT_TRUE(block);
    const emuptr a = block->address;
    // The odd write records vector 3 and is still carried out byte by byte at the odd address.
    EmMemWriteWord(a + 1, 0xBEEF);
    EXPECT_EQ(TakeVectors(), Vectors{kAddressError});
    EXPECT_EQ(fHost[1], 0xBE);
    EXPECT_EQ(fHost[2], 0xEF);
    // This reads bytes 1 to 4: BE EF from the write, then two bytes still zero.
    EXPECT_EQ(EmMemReadLong(a + 1), 0xBEEF0000u);
    EXPECT_EQ(TakeVectors(), Vectors{kAddressError});
}

using MappedDeathTest = MappedTest;

TEST_F(MappedDeathTest, TheAddressOfAnUnmappedPointerIsFatal) {
    // SetUp unmapped everything, so fHost lies in no block and the lookup asserts.
    EXPECT_EXIT(EmBankMapped::EmulatedAddressOf(fHost), ::testing::ExitedWithCode(1),
                "ASSERTION FAILED: false in emulator/hardware/EmBankMapped:");
}

}  // namespace
