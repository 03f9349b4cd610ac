// Table checks that the register-map tests of the processor blocks share: registers whose
// writes change nothing, and plain registers that hold what is written.
#pragma once

#include <gtest/gtest.h>

#include <span>

#include "DragonballTestBoard.h"

// A register a guest write leaves as it was: a read-only one, or a hole in the map (not
// mapped), which also reads as all ones.
struct GuardedRegister {
    emuptr address;
    int size;
    bool mapped;
};

inline void ExpectWritesChangeNothing(EmRegs& block, std::span<const GuardedRegister> cases) {
    for (const GuardedRegister& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.address);
        const uint32_t before = ReadSized(block, c.address, c.size);
        WriteSized(block, c.address, c.size, 0x5A5A5A5A);
        const uint32_t after = ReadSized(block, c.address, c.size);
        EXPECT_EQ(after, before);
        const uint32_t ones = c.size == 4 ? 0xFFFFFFFFu : (1u << (8 * c.size)) - 1;
        if (!c.mapped) {
            EXPECT_EQ(after & ones, ones);
        }
    }
}

inline void ExpectRegistersHoldWhatIsWritten(EmRegs& block, std::span<const SizedRegister> cases) {
    for (const SizedRegister& r : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << r.address);
        WriteSized(block, r.address, r.size, r.value);
        EXPECT_EQ(ReadSized(block, r.address, r.size), r.value);
    }
}
