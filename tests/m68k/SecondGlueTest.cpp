// The handlers behind a glue with quarvel-vexo's conventions: exceptions recorded instead of
// entered, TRAP #15 stepping over its system-call word, RTS and JMP reporting the return
// sentinel, and a faulting access abandoning the instruction. Only the handlers named here are
// instantiated.
#include <gtest/gtest.h>

#include <cstring>

#include "m68k/M68kHandlers.h"

namespace {

struct RecordingGlue {
    static inline uint8_t memory[0x10000];
    static inline int32_t pending = 0;
    static inline bool faulted = false;

    static uint32_t ReadByte(uint32_t a) { return memory[a & 0xFFFF]; }
    static uint32_t ReadWord(uint32_t a) {
        if (a & 1) Fault();
        return ReadByte(a) << 8 | ReadByte(a + 1);
    }
    static uint32_t ReadLong(uint32_t a) { return ReadWord(a) << 16 | ReadWord(a + 2); }
    static void WriteByte(uint32_t a, uint32_t v) { memory[a & 0xFFFF] = static_cast<uint8_t>(v); }
    static void WriteWord(uint32_t a, uint32_t v) {
        if (a & 1) Fault();
        WriteByte(a, v >> 8);
        WriteByte(a + 1, v);
    }
    static void WriteLong(uint32_t a, uint32_t v) {
        WriteWord(a, v >> 16);
        WriteWord(a + 2, v);
    }
    static uint32_t FetchWord(uint32_t a) { return ReadWord(a); }
    static uint32_t FetchLong(uint32_t a) { return ReadLong(a); }
    [[noreturn]] static void Fault() {
        faulted = true;
        throw M68kAbort{};
    }

    static void PackStatusRegister() { ::PackStatusRegister(); }
    static void UnpackStatusRegister() { ::UnpackStatusRegister(); }
    static void RaiseException(int32_t vector) { pending = vector; }
    static bool JsrHook(uint32_t, uint32_t) { return false; }
    static void AfterJump() {
        if (regs.pc == 0xFFFFFFF0) pending = 50;
    }
    static void ResetInstruction() {}
    static constexpr uint32_t kTrap15Skip = 2;
};

template <uint16_t kOpcode>
uint32_t RunForm(uint16_t opcode) {
    RecordingGlue::pending = 0;
    RecordingGlue::faulted = false;
    try {
        return m68k::Handler<RecordingGlue, kOpcode>(opcode);
    } catch (const M68kAbort&) {
        return 0;
    }
}

class SecondGlueTest : public ::testing::Test {
protected:
    void SetUp() override {
        memset(RecordingGlue::memory, 0, sizeof RecordingGlue::memory);
        regs = {};
        regs.pc = 0x1000;
        regs.reg[15] = 0x8000;
    }
};

TEST_F(SecondGlueTest, TrapsAreRecordedAndTrap15SkipsItsWord) {
    RunForm<0x4E40>(0x4E4F);  // TRAP #15
    EXPECT_EQ(RecordingGlue::pending, 47);
    EXPECT_EQ(regs.pc, 0x1004u);
    EXPECT_EQ(regs.reg[15], 0x8000u) << "no frame";
    regs.pc = 0x1000;
    RunForm<0x4E40>(0x4E40);  // TRAP #0
    EXPECT_EQ(RecordingGlue::pending, 32);
    EXPECT_EQ(regs.pc, 0x1002u);
}

TEST_F(SecondGlueTest, ReturnToTheSentinelIsReported) {
    RecordingGlue::WriteLong(0x8000, 0xFFFFFFF0);
    RunForm<0x4E75>(0x4E75);  // RTS
    EXPECT_EQ(RecordingGlue::pending, 50);
    regs.pc = 0x1000;
    regs.reg[8] = 0x2000;
    RunForm<0x4ED0>(0x4ED0);  // JMP (A0)
    EXPECT_EQ(RecordingGlue::pending, 0);
    EXPECT_EQ(regs.pc, 0x2000u);
}

TEST_F(SecondGlueTest, FaultAbandonsTheInstruction) {
    regs.reg[8] = 0x2001;
    regs.reg[0] = 0x55;
    RunForm<0x3018>(0x3018);  // MOVE.W (A0)+,D0
    EXPECT_TRUE(RecordingGlue::faulted);
    EXPECT_EQ(regs.reg[0], 0x55u);
    EXPECT_EQ(regs.reg[8], 0x2001u);
    EXPECT_EQ(regs.pc, 0x1000u);
}

}  // namespace
