// The i705's board logic device: registers that read back, bit 7 forced on one, two that read
// all ones.
#include <gtest/gtest.h>

#include "emulator/hardware/EmRegsPLDPalmI705.h"

namespace {

constexpr emuptr kBase = EmRegsPLDPalmI705::kBase;

// The chain needs an end for the logic device to pass its questions to.
struct EndOfChain : EmHALHandler {};

struct PLDPalmI705 : ::testing::Test {
    PLDPalmI705() { pld.BuildHandlerTable(); }
    EndOfChain end;
    EmRegsPLDPalmI705 pld;
};

TEST_F(PLDPalmI705, RegistersReadBackBigEndian) {
    for (emuptr offset : {0x00u, 0x02u, 0x1Eu, 0x26u, 0x28u}) {
        pld.WriteWord(kBase + offset, 0xA55A ^ offset);
        EXPECT_EQ(pld.ReadWord(kBase + offset), 0xA55Au ^ offset) << offset;
    }
    pld.WriteLong(kBase + 0x04, 0x01020304);
    EXPECT_EQ(pld.ReadByte(kBase + 0x04), 0x01u);
    EXPECT_EQ(pld.ReadByte(kBase + 0x07), 0x04u);
    EXPECT_EQ(pld.ReadWord(kBase + 0x06), 0x0304u);
    EXPECT_EQ(pld.GetAddressRange(), 42u);
}

TEST_F(PLDPalmI705, Register0AShowsBit7OfItsLowByte) {
    pld.WriteWord(kBase + 0x0A, 0x1234);
    EXPECT_EQ(pld.ReadWord(kBase + 0x0A), 0x12B4u);
    EXPECT_EQ(pld.ReadByte(kBase + 0x0A), 0x12u);
    EXPECT_EQ(pld.ReadByte(kBase + 0x0B), 0xB4u);
    pld.WriteWord(kBase + 0x0C, 0x5678);
    EXPECT_EQ(pld.ReadLong(kBase + 0x0A), 0x12345678u);  // a long read is not forced
}

TEST_F(PLDPalmI705, Registers20And24ReadAllOnesButKeepWhatIsWritten) {
    for (emuptr offset : {0x20u, 0x24u}) {
        pld.WriteWord(kBase + offset, 0x1234);
        EXPECT_EQ(pld.ReadWord(kBase + offset), 0xFFFFFFFFu) << offset;
        EXPECT_EQ(pld.ReadByte(kBase + offset + 1), 0xFFFFFFFFu) << offset;
        EXPECT_TRUE(pld.ValidAddress(kBase + offset, 2));
    }
    EXPECT_EQ(pld.ReadWord(kBase + 0x22), 0u);
    EXPECT_EQ(pld.ReadLong(kBase + 0x1E), 0x00001234u);  // the long read at 0x1E takes the store
}

TEST_F(PLDPalmI705, OnlyAHardResetClearsTheRegisters) {
    pld.WriteWord(kBase + 0x10, 0xBEEF);
    pld.Reset(false);
    EXPECT_EQ(pld.ReadWord(kBase + 0x10), 0xBEEFu);
    pld.Reset(true);
    EXPECT_EQ(pld.ReadWord(kBase + 0x10), 0u);
}

TEST_F(PLDPalmI705, PassesEveryQuestionOn) {
    ASSERT_EQ(EmHAL::GetRootHandler(), &pld);
    EXPECT_EQ(pld.GetNextHandler(), &end);
    EXPECT_EQ(EmHAL::UartTransportKind(0), 2);
    EXPECT_FALSE(EmHAL::CardSlotQuery(0, 7744));
}

}  // namespace
