/*
 * Answers accesses to pages no other bank claims: reads give all ones and writes are dropped, each
 * raising a 68000 bus error, except the first address past the RAM, which reads as 0 without a
 * fault.
 */
#include "emulator/hardware/EmBankDummy.h"

#include "common/Diagnostics.h"
#include "emulator/hardware/EmBankSRAM.h"
#include "emulator/hardware/EmCPU68K.h"

namespace {

constexpr int kBusError = 2;

enum class Answer { zero, allOnes };

// A RAM-size probe reads the first address past the RAM: it answers 0 and faults nothing.
Answer Fault(emuptr address) {
    if (address == gRAM.start + gRAM.size) return Answer::zero;
    // Only guest accesses fault; inside a full-access scope or during debugger host access the
    // caller just gets the answer.
    if (gFullAccessDepth < 1 && !gDebugger.fHostAccess) {
        EmAssert(gCPU68K);
        gCPU68K->EnterException(kBusError);
    }
    return Answer::allOnes;
}

uint32_t Read(emuptr address) { return Fault(address) == Answer::zero ? 0 : 0xFFFFFFFF; }
void Write(emuptr address, uint32_t) { Fault(address); }
uint8_t* NoHostAddress(emuptr) { return nullptr; }

}  // namespace

namespace EmBankDummy {
EmMemoryBank gBank = {Read, Read, Read, Write, Write, Write, NoHostAddress, nullptr};
}
