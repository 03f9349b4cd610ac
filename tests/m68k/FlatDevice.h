// A 68000 on a flat 16 MiB memory (the 68000's 24-bit bus) for the core's own tests: word and
// long accesses at odd addresses raise the address error; exceptions build their frames in
// the same memory.
#pragma once

#include <cstdint>
#include <vector>

#include "m68k/M68kGlue.h"
#include "m68k/M68kState.h"
#include "m68k/OpcodeTable.h"

// One recorded bus access. size is 1, 2 or 4 bytes, and value is what was read or written.
struct FlatAccess {
    enum Kind : uint8_t { kRead, kWrite } kind;
    uint8_t size;
    uint32_t address;
    uint32_t value;
};

// All state is static, so the core's templates call it with no instance, and a process has just
// one device.
struct FlatGlue {
    // Each access masks the address to 24 bits, so 0x1001000 reaches 0x001000.
    static inline uint8_t memory[1 << 24];
    static inline bool recordAccesses = false;
    static inline std::vector<FlatAccess> accesses;
    static inline std::vector<int32_t> exceptions;  // every vector raised, hooks included
    static inline bool inException = false;
    // Set when a fault arises while inException is set.
    static inline bool doubleFault = false;
    static inline bool resetRequested = false;
    // JsrHook returns false while this is null; a true result lets the hook take over the JSR.
    static inline bool (*jsrHook)(uint32_t, uint32_t) = nullptr;
    static inline bool (*exceptionHook)(int32_t) = nullptr;

    // The Peek and Poke functions skip the alignment check and the recording, so test setup can
    // use them without leaving accesses behind.
    static uint32_t Peek8(uint32_t a) { return memory[a & 0xFFFFFF]; }
    static inline std::vector<uint32_t> dirty;  // every address written since the last Reset
    // Tests that poke directly also log the address here, so Reset wipes their setup as well.
    static void Poke8(uint32_t a, uint32_t v) {
        dirty.push_back(a & 0xFFFFFF);
        memory[a & 0xFFFFFF] = static_cast<uint8_t>(v);
    }
    // Big-endian order: Peek16(0x1000) returns memory[0x1000] << 8 | memory[0x1001].
    static uint32_t Peek16(uint32_t a) { return Peek8(a) << 8 | Peek8(a + 1); }
    static uint32_t Peek32(uint32_t a) { return Peek16(a) << 16 | Peek16(a + 2); }
    static void Poke16(uint32_t a, uint32_t v) { Poke8(a, v >> 8); Poke8(a + 1, v); }
    static void Poke32(uint32_t a, uint32_t v) { Poke16(a, v >> 16); Poke16(a + 2, v); }

    static void Record(FlatAccess::Kind kind, uint8_t size, uint32_t a, uint32_t v) {
        if (recordAccesses) accesses.push_back({kind, size, a, v});
    }
    // Builds the frame first, then throws to abandon the rest of the instruction; Step catches the
    // throw.
    static void Fault(int32_t vector) {
        EnterException(vector);
        throw M68kAbort{};
    }

    static uint32_t ReadByte(uint32_t a) { uint32_t v = Peek8(a); Record(FlatAccess::kRead, 1, a, v); return v; }
    static uint32_t ReadWord(uint32_t a) {
        // The fault comes before the read and the record, so a faulting access leaves no entry in
        // accesses.
        if (a & 1) Fault(3);
        uint32_t v = Peek16(a);
        Record(FlatAccess::kRead, 2, a, v);
        return v;
    }
    static uint32_t ReadLong(uint32_t a) {
        if (a & 1) Fault(3);
        uint32_t v = Peek32(a);
        Record(FlatAccess::kRead, 4, a, v);
        return v;
    }
    static void WriteByte(uint32_t a, uint32_t v) { Record(FlatAccess::kWrite, 1, a, v); Poke8(a, v); }
    static void WriteWord(uint32_t a, uint32_t v) {
        if (a & 1) Fault(3);
        Record(FlatAccess::kWrite, 2, a, v);
        Poke16(a, v);
    }
    static void WriteLong(uint32_t a, uint32_t v) {
        if (a & 1) Fault(3);
        Record(FlatAccess::kWrite, 4, a, v);
        Poke32(a, v);
    }
    // Fetches use the checked reads, so opcode and extension words appear in accesses and an odd
    // PC faults.
    static uint32_t FetchWord(uint32_t a) { return ReadWord(a); }
    static uint32_t FetchLong(uint32_t a) { return ReadLong(a); }

    static void PackStatusRegister() { ::PackStatusRegister(); }
    static void UnpackStatusRegister() { ::UnpackStatusRegister(); }
    // Unlike Fault, this does not throw, so the handler goes on and returns its own count.
    static void RaiseException(int32_t vector) { EnterException(vector); }
    static bool JsrHook(uint32_t address, uint32_t target) { return jsrHook && jsrHook(address, target); }
    static void AfterJump() {}
    static void ResetInstruction() { resetRequested = true; }
    static constexpr uint32_t kTrap15Skip = 0;

    static void EnterException(int32_t vector);

    static void Reset();  // clears written memory, registers and records
    // Runs one instruction; returns its count.
    static uint32_t Step();
};

extern OpcodeHandler gFlatDispatch[65536];
DispatchTableStats BuildFlatDispatch();
