// The 68000 core under a second glue with quarvel-vexo's conventions, on a memory shaped like
// the ARM side's, so the native 68k core of PACE has only its memory to supply:
// - memory is bytes in address order (a 68k word is its high byte, then its low byte), in 4 KiB
//   pages that a test maps and unmaps as an MMU would; a misaligned word or an unmapped page
//   fills a fault record instead of raising a 68000 bus or address error;
// - exceptions are recorded, not entered: TRAP #n records 32 + n, and TRAP #15 steps over the
//   system-call word after it; RTS and JMP to 0xFFFFFFF0 record the return sentinel 50;
// - the privileged forms record 48, and line 1010, line 1111 and illegal opcodes 10, 11 and 4,
//   each with the PC past the opcode;
// - a fault abandons the instruction with the registers it found, so that it restarts once the
//   ARM side has served the fault (see ArmSideGlue::Fault).
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <vector>

#include "m68k/M68kHandlers.h"
#include "m68k/M68kState.h"

struct ArmSideFault {
    static constexpr int8_t kNone = 0;
    static constexpr int8_t kMisaligned = 1;
    static constexpr int8_t kTranslation = -5;  // an MMU's fault status for an unmapped page
    int8_t code = kNone;
    uint32_t address = 0;
    bool write = false;
};

struct ArmSideGlue {
    static constexpr uint32_t kMemorySize = 1 << 24;
    static constexpr uint32_t kPageBits = 12;
    static inline std::vector<uint8_t> memory = std::vector<uint8_t>(kMemorySize);
    static inline std::bitset<(kMemorySize >> kPageBits)> unmapped;
    static inline ArmSideFault fault;
    static inline int32_t pending = 0;  // the exception the last instruction recorded, 0 for none

    static uint8_t* Translate(uint32_t address, bool write) {
        if (address >= kMemorySize || unmapped[address >> kPageBits]) Fault(ArmSideFault::kTranslation, address, write);
        return &memory[address];
    }
    static void CheckAligned(uint32_t address, bool write) {
        if (address & 1) Fault(ArmSideFault::kMisaligned, address, write);
    }

    // A fault is an ARM data abort: the ARM side maps the page, or kills the program, and
    // returns into the 68k instruction, which must then run again from its start. So the
    // access is not finished (a write to an unmapped page has nowhere to go) and the run loop
    // puts back the registers the instruction found. quarvel's banks instead finish the access
    // and then abandon the instruction, because there the fault is the 68000's own bus or
    // address error, whose handler never resumes the instruction.
    [[noreturn]] static void Fault(int8_t code, uint32_t address, bool write) {
        fault = {code, address, write};
        throw M68kAbort{};
    }

    static uint32_t ReadByte(uint32_t a) { return *Translate(a, false); }
    static uint32_t ReadWord(uint32_t a) {
        CheckAligned(a, false);
        const uint8_t* p = Translate(a, false);
        return uint32_t(p[0]) << 8 | p[1];
    }
    static uint32_t ReadLong(uint32_t a) { return ReadWord(a) << 16 | ReadWord(a + 2); }
    static void WriteByte(uint32_t a, uint32_t v) { *Translate(a, true) = static_cast<uint8_t>(v); }
    static void WriteWord(uint32_t a, uint32_t v) {
        CheckAligned(a, true);
        uint8_t* p = Translate(a, true);
        p[0] = static_cast<uint8_t>(v >> 8);
        p[1] = static_cast<uint8_t>(v);
    }
    static void WriteLong(uint32_t a, uint32_t v) {
        // Both halves are checked before either is stored, so a retried write stores once.
        CheckAligned(a, true);
        Translate(a + 2, true);
        WriteWord(a, v >> 16);
        WriteWord(a + 2, v);
    }
    static uint32_t FetchWord(uint32_t a) { return ReadWord(a); }
    static uint32_t FetchLong(uint32_t a) { return ReadLong(a); }

    static void PackStatusRegister() { ::PackStatusRegister(); }
    static void UnpackStatusRegister() { ::UnpackStatusRegister(); }
    static void RaiseException(int32_t vector) { pending = vector; }
    static bool JsrHook(uint32_t, uint32_t) { return false; }
    static void AfterJump() {
        if (regs.pc == kReturnSentinel) pending = 50;
    }
    static void ResetInstruction() {}
    static constexpr uint32_t kTrap15Skip = 2;
    static constexpr uint32_t kReturnSentinel = 0xFFFFFFF0;

    template <m68k::DecodedOpcode F>
    static constexpr std::optional<OpcodeHandler> RowOverride() {
        if constexpr (F.privilege == 2) return &m68k::StepOverAndRaise<ArmSideGlue, 48>;
        else return std::nullopt;
    }
    static OpcodeHandler DefaultFor(uint32_t opcode) {
        switch (opcode >> 12) {
            case 0xA: return &m68k::StepOverAndRaise<ArmSideGlue, 10>;
            case 0xF: return &m68k::StepOverAndRaise<ArmSideGlue, 11>;
            default: return &m68k::StepOverAndRaise<ArmSideGlue, 4>;
        }
    }

    static void Reset();  // every page mapped and zero, registers and records clear
    // Runs one instruction; on a fault the registers are as the instruction found them.
    static void Step();
};

extern OpcodeHandler gArmSideDispatch[65536];
DispatchTableStats BuildArmSideDispatch();
