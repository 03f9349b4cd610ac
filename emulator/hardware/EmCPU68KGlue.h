// The quarvel side of the 68000 core: memory through the bank table (with the debugger's
// watch tests), exceptions through EmCPU68K, the session's JSR and reset hooks. The opcode
// handlers of m68k/ are instantiated with QuarvelGlue.
#pragma once

#include <cstdint>

#include "common/Diagnostics.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmMemory.h"
#include "m68k/M68kGlue.h"

// Accesses of the processor object itself: exception frames, vectors, the reset vector.
struct QuarvelMemory {
    static uint32_t ReadLong(uint32_t address) { return EmMemReadLong(address); }
    static void WriteWord(uint32_t address, uint32_t value) { EmMemWriteWord(address, value); }
    static void WriteLong(uint32_t address, uint32_t value) { EmMemWriteLong(address, value); }
    // Read with full access, so an unmapped vector reads the dummy bank's value.
    static uint32_t ReadVector(uint32_t address);
    static uint32_t ResetVectorBase();  // start of the ROM bank
};

// The hardware-abstraction chain as the processor asks it.
struct QuarvelHardware {
    static int32_t PendingInterruptLevel();  // -1 when none
    static int32_t InterruptVectorBase();
    static uint32_t CyclesUntilNextEvent(uint64_t now);
    static bool SystemClockStopped();
    static void CycleConsumers(uint64_t now, bool stopped);
    static void TickHardware(bool stopped);
};

struct QuarvelGlue {
    [[gnu::always_inline]] static void CheckFault() {
        if (gM68kAccessFault) [[unlikely]] throw M68kAbort{};
    }
    // Inlined into every handler: the RAM and ROM paths of the accessors are a few instructions.
    [[gnu::always_inline]] static uint32_t ReadByte(uint32_t a) { uint32_t v = EmMemReadByte(a); CheckFault(); return v; }
    [[gnu::always_inline]] static uint32_t ReadWord(uint32_t a) { uint32_t v = EmMemReadWord(a); CheckFault(); return v; }
    [[gnu::always_inline]] static uint32_t ReadLong(uint32_t a) { uint32_t v = EmMemReadLong(a); CheckFault(); return v; }
    [[gnu::always_inline]] static void WriteByte(uint32_t a, uint32_t v) { EmMemWriteByte(a, v); CheckFault(); }
    [[gnu::always_inline]] static void WriteWord(uint32_t a, uint32_t v) { EmMemWriteWord(a, v); CheckFault(); }
    [[gnu::always_inline]] static void WriteLong(uint32_t a, uint32_t v) { EmMemWriteLong(a, v); CheckFault(); }
    [[gnu::always_inline]] static uint32_t FetchWord(uint32_t a) {
        if (EmMemInFetchWindow(a)) [[likely]] return EmMemFetchWord(a);
        uint32_t v = EmMemFetchWordSlow(a);
        CheckFault();
        return v;
    }
    [[gnu::always_inline]] static uint32_t FetchLong(uint32_t a) {
        uint32_t v = EmMemFetchLong(a);
        CheckFault();
        return v;
    }

    static void RaiseException(int32_t vector) {
        EmAssert(gCPU68K);
        gCPU68K->EnterException(vector);
    }
    static bool JsrHook(uint32_t address, uint32_t target);
    static void PackStatusRegister();
    static void UnpackStatusRegister();
    static void AfterJump() {}
    static void ResetInstruction();
    static constexpr uint32_t kTrap15Skip = 0;
};

// What a handler of quarvel's table returns: the next instruction's address and the
// instruction's count. Small enough to come back in a register, so the run loop keeps the PC
// in a host register from one instruction to the next instead of passing it through regs.pc.
struct QuarvelStep {
    uint32_t pc;
    uint32_t cycles;
};
// Handlers take the opcode and the instruction's address. regs.pc holds the address while the
// handler runs and the next instruction's (or the exception handler's) when it returns, so
// everything outside the loop sees the PC where it always did.
using QuarvelHandler = QuarvelStep (*)(uint32_t opcode, uint32_t pc);

extern QuarvelHandler OpcodeDispatchTable[65536];
// Builds OpcodeDispatchTable on the first call of the process.
void BuildQuarvelDispatchTable();

// Slices of the opcode table, one translation unit each so the handlers compile in parallel.
struct OpcodeTableEntry;
void FillQuarvelRows0(OpcodeTableEntry* rows);
void FillQuarvelRows1(OpcodeTableEntry* rows);
void FillQuarvelRows2(OpcodeTableEntry* rows);
void FillQuarvelRows3(OpcodeTableEntry* rows);
void FillQuarvelRows4(OpcodeTableEntry* rows);
void FillQuarvelRows5(OpcodeTableEntry* rows);
