// The native 68k core that runs PACE's 68k code: the 68000 opcode handlers of m68k/ compiled
// against this glue. Memory goes through the ARM CPU's translation and bus (vexo/GuestMemory.h)
// with the privilege PACE was entered with; a failed access records the fault and abandons the
// instruction, which then runs again from its start once the guest has served the data abort.
// Exceptions are recorded, never entered through a 68k vector table: the run loop hands each
// to one of PACE's own ARM routines (the callouts).
//
// The core is process-wide (one per process, main thread only); every new ARM CPU resets it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "m68k/M68kHandlers.h"
#include "m68k/M68kState.h"
#include "vexo/GuestMemory.h"

struct ArmCpu;

// The core's state besides the 68000 registers and flags of m68k/M68kState.h.
struct PaceNativeState {
    uint32_t opcode;      // the instruction being executed
    uint32_t stateBlock;  // PACE's 68k state block: R0 at entry
    int32_t pending;      // the exception the last instruction recorded, 0 for none
    m68k::M68kEarlyWriteUndo undo;  // what the instruction changes before its last access
};
extern PaceNativeState paceNative;

// Exceptions besides the 68000's vectors.
enum : int32_t {
    kPacePrivileged = 48,
    kPaceMemoryFault = 49,
    kPaceReturn = 50,  // RTS or JMP to the return sentinel
};
inline constexpr uint32_t kPaceReturnSentinel = 0xFFFFFFF0;
inline constexpr uint32_t kPaceUnitsPerInstruction = 20;

// The core's handlers take the instruction's address and return the next instruction's, so the
// run loop keeps the PC in a host register from one instruction to the next instead of passing
// it through regs.pc. regs.pc holds it inside the shared handlers (which read and write it) and
// wherever the loop stops or leaves (an exception, a stop flag, a fault, the end of a run).
// The opcode table and its expansion hold them converted (m68k::AsTableEntry).
using PaceHandler = uint32_t (*)(uint32_t opcode, uint32_t pc);

// The glue's accesses that no cached page serves: the whole access sequence of the accessors,
// the fault check (which abandons the instruction), and the page's entry made where it qualifies.
uint32_t paceReadSlow8(uint32_t address);
uint32_t paceReadSlow16(uint32_t address);  // big-endian, as the handlers take it
uint32_t paceReadSlow32(uint32_t address);
void paceWriteSlow8(uint32_t address, uint32_t value);
void paceWriteSlow16(uint32_t address, uint32_t value);
void paceWriteSlow32(uint32_t address, uint32_t value);
// Instruction words outside the code window: a read, then the window moved to the page.
uint32_t paceFetchSlow16(uint32_t address);
uint32_t paceFetchSlow32(uint32_t address);

struct PaceGlue {
    [[noreturn]] static void Abort() { throw M68kAbort{}; }
    static void Check() {
        if (m68kGuestMemory.faultCode) [[unlikely]] Abort();
    }
    // Word and long accesses at odd addresses fail like a protection-unit denial.
    [[gnu::always_inline]] static void CheckAligned(uint32_t address, bool write) {
        if (address & 1) [[unlikely]] MisalignedFault(address, write);
    }
    [[noreturn, gnu::cold, gnu::noinline]] static void MisalignedFault(uint32_t address, bool write) {
        m68kGuestMemory.faultCode = kGuestFaultDenied;
        m68kGuestMemory.faultAddress = address;
        m68kGuestMemory.faultWrite = write;
        Abort();
    }

    // A cached page serves the access in place (no fault is ever pending here: the first one
    // abandons the instruction); anything else, a word or long at an odd address included, takes
    // the accessors' whole sequence.
    template <uint32_t kSize, bool kWrite>
    [[gnu::always_inline]] static bool Cached(uint32_t a, uintptr_t& base) {
        const M68kPageEntry& entry = m68kPageEntry<kWrite>(a);
        base = entry.base;
        return entry.page == m68kPageTag<kSize>(a);
    }
    [[gnu::always_inline]] static uint32_t ReadByte(uint32_t a) {
        uintptr_t base;
        if (Cached<1, false>(a, base)) [[likely]] return *reinterpret_cast<const uint8_t*>(base + a);
        return paceReadSlow8(a);
    }
    [[gnu::always_inline]] static uint32_t ReadWord(uint32_t a) {
        uintptr_t base;
        if (Cached<2, false>(a, base)) [[likely]] return Load16(base + a);
        return paceReadSlow16(a);
    }
    [[gnu::always_inline]] static uint32_t ReadLong(uint32_t a) {
        uintptr_t base;
        if (Cached<4, false>(a, base)) [[likely]] return Load32(base + a);
        return paceReadSlow32(a);
    }
    [[gnu::always_inline]] static void WriteByte(uint32_t a, uint32_t v) {
        uintptr_t base;
        if (Cached<1, true>(a, base)) [[likely]] *reinterpret_cast<uint8_t*>(base + a) = uint8_t(v);
        else paceWriteSlow8(a, v);
    }
    [[gnu::always_inline]] static void WriteWord(uint32_t a, uint32_t v) {
        uintptr_t base;
        if (Cached<2, true>(a, base)) [[likely]] {
            uint16_t value = __builtin_bswap16(uint16_t(v));
            std::memcpy(reinterpret_cast<uint8_t*>(base + a), &value, 2);
        } else {
            paceWriteSlow16(a, v);
        }
    }
    [[gnu::always_inline]] static void WriteLong(uint32_t a, uint32_t v) {
        uintptr_t base;
        if (Cached<4, true>(a, base)) [[likely]] {
            uint32_t value = __builtin_bswap32(v);
            std::memcpy(reinterpret_cast<uint8_t*>(base + a), &value, 4);
        } else {
            paceWriteSlow32(a, v);
        }
    }
    // Instruction words come from the code window while they stay in its page.
    [[gnu::always_inline]] static uint32_t FetchWord(uint32_t a) {
        const M68kCodeWindow& window = m68kPages.code;
        if ((a & kM68kCodeMask) == window.page) [[likely]] return Load16(window.base + a);
        return paceFetchSlow16(a);
    }
    [[gnu::always_inline]] static uint32_t FetchLong(uint32_t a) {
        const M68kCodeWindow& window = m68kPages.code;
        if ((a & kM68kCodeMask) == window.page && (a & 0xFFF) <= 0xFFC) [[likely]] return Load32(window.base + a);
        return paceFetchSlow32(a);
    }
    [[gnu::always_inline]] static uint32_t Load16(uintptr_t host) {
        uint16_t value;
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(host), 2);
        return __builtin_bswap16(value);
    }
    [[gnu::always_inline]] static uint32_t Load32(uintptr_t host) {
        uint32_t value;
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(host), 4);
        return __builtin_bswap32(value);
    }

    // Only X N Z V C live outside SR; the upper byte stays as it was loaded.
    static void PackStatusRegister() {
        regs.sr = uint16_t((regs.sr & 0xFF00) | flagX << 4 | flagN << 3 | flagZ << 2 | flagV << 1 | flagC);
    }
    static void UnpackStatusRegister() {
        flagC = regs.sr & 1;
        flagV = (regs.sr >> 1) & 1;
        flagZ = (regs.sr >> 2) & 1;
        flagN = (regs.sr >> 3) & 1;
        flagX = (regs.sr >> 4) & 1;
    }
    static void RaiseException(int32_t vector) { paceNative.pending = vector; }
    static bool JsrHook(uint32_t, uint32_t) { return false; }
    static void AfterJump() {
        if (regs.pc == kPaceReturnSentinel) paceNative.pending = kPaceReturn;
    }
    static void ResetInstruction() {}
    // A faulting access abandons the instruction to be retried from its start.
    template <m68k::DecodedOpcode F>
    [[gnu::always_inline]] static void BeforeForm(uint32_t opcode) {
        paceNative.undo.Record<F>(opcode);
    }
    static constexpr uint32_t kTrap15Skip = 2;

    // A run of `bytes` accesses from `address` (even) in one cached page: its host address.
    template <bool kWrite>
    [[gnu::always_inline]] static bool CachedRun(uint32_t a, uint32_t bytes, uintptr_t& base) {
        return Cached<2, kWrite>(a, base) && (a & 0xFFF) + bytes <= 0x1000;
    }

    // True when the `length` bytes of the (even) instruction at pc all lie in the code window.
    template <uint32_t kLength>
    [[gnu::always_inline]] static bool InWindow(uint32_t pc) {
        if constexpr (kLength <= 2) return true;
        else return ((pc + 2) & kM68kCodeMask) == m68kPages.code.page && (pc & 0xFFF) <= 0x1000 - kLength;
    }

    // The glue's own handlers (PaceHandler's signature).
    template <m68k::DecodedOpcode F>
    static uint32_t Movem(uint32_t opcode, uint32_t pc);
    template <m68k::DecodedOpcode F>
    static uint32_t MovemWhole(uint32_t opcode, uint32_t pc);
    template <m68k::DecodedOpcode F>
    static uint32_t Move(uint32_t opcode, uint32_t pc);
    template <m68k::DecodedOpcode F>
    static uint32_t MoveWhole(uint32_t opcode, uint32_t pc);
    template <m68k::Size Z>
    static uint32_t MoveWrite(uint32_t address, uint32_t value, uint32_t next);
};

// Extension words and immediates of an instruction found whole in the code window, read from it
// unchecked (so the handler keeps no call, and no stack frame, for them).
struct PaceWindowGlue : PaceGlue {
    [[gnu::always_inline]] static uint32_t FetchWord(uint32_t a) { return Load16(m68kPages.code.base + a); }
    [[gnu::always_inline]] static uint32_t FetchLong(uint32_t a) { return Load32(m68kPages.code.base + a); }
};

// A shared handler behind the core's signature. Inlined whole, so the PC passes from the
// argument to the handler and from the handler to the result in registers.
template <uint16_t kOpcode>
[[gnu::flatten]] uint32_t PaceShared(uint32_t opcode, uint32_t pc) {
    regs.pc = pc;
    m68k::Handler<PaceGlue, kOpcode>(opcode);
    return regs.pc;
}

// The same, out of line: the way out of a handler that keeps no call on its own path.
template <uint16_t kOpcode>
[[gnu::noinline]] uint32_t PaceSharedOutOfLine(uint32_t opcode, uint32_t pc) {
    return PaceShared<kOpcode>(opcode, pc);
}

// The forms whose only memory operand is read and written (or only written) at one address, from
// a register, a quick value or a word or long immediate: ADD, SUB, AND, OR and EOR to memory
// (ADDQ, SUBQ and the immediate forms with them), NEG, NEGX, NOT, CLR and Scc on memory. The
// immediate forms of byte size read their immediate as a data byte, which the in-place accessors
// below cannot serve; they stay with the shared handler.
template <m68k::DecodedOpcode F>
struct PaceInPlaceForm {
    static constexpr m68k::Mnemonic kMnemonic = F.mnemonic;
    static constexpr bool kSingle = kMnemonic == m68k::NEG || kMnemonic == m68k::NEGX || kMnemonic == m68k::NOT ||
                                    kMnemonic == m68k::CLR || kMnemonic == m68k::Scc;
    static constexpr bool kPair = kMnemonic == m68k::ADD || kMnemonic == m68k::SUB || kMnemonic == m68k::AND ||
                                  kMnemonic == m68k::OR || kMnemonic == m68k::EOR;
    static constexpr m68k::Size kSize = kMnemonic == m68k::Scc ? m68k::kByte : F.size;
    static constexpr m68k::Mode kMode = kSingle ? F.smode : F.dmode;
    static constexpr int8_t kPosition = kSingle ? F.spos : F.dpos;
    // The operand's extension words follow those of the source.
    static constexpr uint32_t kExtensionAt = kSingle ? 2 : 2 + m68k::kExtension<F.smode, F.size>;
    static constexpr uint32_t kLength = kExtensionAt + m68k::kExtension<kMode, kSize>;
    static constexpr bool kReads = kMnemonic != m68k::CLR && kMnemonic != m68k::Scc;
    static constexpr bool kSourceServed =
        kSingle || F.smode == m68k::Dreg || F.smode == m68k::immi || (F.smode == m68k::Immd && F.size != m68k::kByte);
    static constexpr bool kApplies = (kSingle || kPair) && kMode >= m68k::Aind && kMode <= m68k::absl && kSourceServed;
};

// Accessors for a handler whose operand has been found in cached pages (the entries of both
// directions where it reads and writes) and whose words all lie in the code window: nothing can
// fault, so nothing is checked and nothing is recorded.
struct PaceInPlaceGlue : PaceWindowGlue {
    [[gnu::always_inline]] static uint32_t ReadByte(uint32_t a) {
        return *reinterpret_cast<const uint8_t*>(m68kPageEntry<false>(a).base + a);
    }
    [[gnu::always_inline]] static uint32_t ReadWord(uint32_t a) { return Load16(m68kPageEntry<false>(a).base + a); }
    [[gnu::always_inline]] static uint32_t ReadLong(uint32_t a) { return Load32(m68kPageEntry<false>(a).base + a); }
    [[gnu::always_inline]] static void WriteByte(uint32_t a, uint32_t v) {
        *reinterpret_cast<uint8_t*>(m68kPageEntry<true>(a).base + a) = uint8_t(v);
    }
    [[gnu::always_inline]] static void WriteWord(uint32_t a, uint32_t v) {
        const uint16_t value = __builtin_bswap16(uint16_t(v));
        std::memcpy(reinterpret_cast<uint8_t*>(m68kPageEntry<true>(a).base + a), &value, 2);
    }
    [[gnu::always_inline]] static void WriteLong(uint32_t a, uint32_t v) {
        const uint32_t value = __builtin_bswap32(v);
        std::memcpy(reinterpret_cast<uint8_t*>(m68kPageEntry<true>(a).base + a), &value, 4);
    }
};

// A form of PaceInPlaceForm: the shared handler with the in-place accessors when the instruction
// lies in the code window and its operand in cached pages; otherwise, before anything has
// changed, the shared handler with the glue's own (and its retry record) out of line.
template <uint16_t kOpcode>
[[gnu::flatten]] uint32_t PaceInPlace(uint32_t opcode, uint32_t pc) {
    using namespace m68k;
    static constexpr DecodedOpcode kForm = DecodeOpcode(kOpcode);
    using Form = PaceInPlaceForm<kForm>;
    if (!PaceGlue::InWindow<Form::kLength>(pc)) [[unlikely]] return PaceSharedOutOfLine<kOpcode>(opcode, pc);
    const uint32_t address =
        Address<PaceWindowGlue, Form::kMode, Form::kSize>(Field3<Form::kPosition>(opcode), pc, Form::kExtensionAt);
    uintptr_t base;
    if ((Form::kReads && !PaceGlue::Cached<kBytes<Form::kSize>, false>(address, base)) ||
        !PaceGlue::Cached<kBytes<Form::kSize>, true>(address, base)) [[unlikely]] {
        return PaceSharedOutOfLine<kOpcode>(opcode, pc);
    }
    regs.pc = pc;
    RunForm<PaceInPlaceGlue, kForm>(opcode);
    return regs.pc;
}

// Steps over the opcode and records the exception for the run loop.
template <int32_t kVector>
uint32_t PaceStepOverAndRaise(uint32_t, uint32_t pc) {
    paceNative.pending = kVector;
    return pc + 2;
}

// The handler of a form: the privileged ones raise their exception, MOVE and MOVEM have the
// glue's own, the read-modify-write forms run in place where they can, every other runs the
// shared one.
template <uint16_t kOpcode>
consteval PaceHandler PaceRowHandler() {
    constexpr m68k::DecodedOpcode F = m68k::DecodeOpcode(kOpcode);
    if constexpr (F.privilege == 2) return &PaceStepOverAndRaise<kPacePrivileged>;
    else if constexpr (F.mnemonic == m68k::MVMEL || F.mnemonic == m68k::MVMLE) return &PaceGlue::Movem<F>;
    else if constexpr (F.mnemonic == m68k::MOVE && F.smode != m68k::immi) return &PaceGlue::Move<F>;
    else if constexpr (PaceInPlaceForm<F>::kApplies) return &PaceInPlace<kOpcode>;
    else return &PaceShared<kOpcode>;
}

// The handler of an opcode that is no 68000 form.
inline PaceHandler PaceDefaultHandler(uint32_t opcode) {
    switch (opcode >> 12) {
        case 0xA: return &PaceStepOverAndRaise<10>;
        case 0xF: return &PaceStepOverAndRaise<11>;
        default: return &PaceStepOverAndRaise<4>;
    }
}

// The rows of the core's opcode table (m68k::FillOwnRows), filled in slices of one translation
// unit each (NativeRows*.cpp) so the handlers compile in parallel.
struct PaceRows {
    template <uint16_t kOpcode>
    static consteval PaceHandler For() { return PaceRowHandler<kOpcode>(); }
};

// Set bits of a byte (the baseline instruction set has no population count).
inline constexpr auto kBitCount = [] {
    std::array<uint8_t, 256> count{};
    for (uint32_t v = 1; v < 256; ++v) count[v] = uint8_t(count[v >> 1] + (v & 1));
    return count;
}();
// A byte's bits in reverse order.
inline constexpr auto kBitReverse = [] {
    std::array<uint8_t, 256> reversed{};
    for (uint32_t v = 1; v < 256; ++v) reversed[v] = uint8_t(reversed[v >> 1] >> 1 | (v & 1) << 7);
    return reversed;
}();

// MOVEM whose instruction words lie in the code window and whose words all lie in one cached
// page moves them in place: none can fault, so nothing needs recording for a retry. Any other runs
// out of line, so the in-place path keeps nothing across a call.
template <m68k::DecodedOpcode F>
uint32_t PaceGlue::Movem(uint32_t opcode, uint32_t pc) {
    using namespace m68k;
    constexpr Size Z = F.size;
    constexpr Mode M = F.dmode;
    constexpr bool kToMemory = F.mnemonic == MVMLE;
    constexpr uint32_t kLength = 4 + kExtension<M, Z>;
    if (!InWindow<kLength>(pc)) [[unlikely]] return MovemWhole<F>(opcode, pc);
    const uint32_t mask = PaceWindowGlue::FetchWord(pc + 2);
    const uint32_t reg = Field3<F.dpos>(opcode);
    const uint32_t bytes = uint32_t(kBitCount[mask & 0xFF] + kBitCount[mask >> 8]) * kBytes<Z>;
    const uint32_t address = M == Apdi ? A(reg) - bytes : Address<PaceWindowGlue, M, Z>(reg, pc, 4);
    uintptr_t base;
    if (bytes == 0 || !CachedRun<kToMemory>(address, bytes, base)) [[unlikely]] return MovemWhole<F>(opcode, pc);
    uint8_t* host = reinterpret_cast<uint8_t*>(base + address);
    const auto store = [](uint8_t* to, uint32_t value) {
        if constexpr (Z == kLong) {
            const uint32_t swapped = __builtin_bswap32(value);
            std::memcpy(to, &swapped, 4);
        } else {
            const uint16_t swapped = __builtin_bswap16(uint16_t(value));
            std::memcpy(to, &swapped, 2);
        }
    };
    if constexpr (kToMemory) {
        // Bit r names register r (D0 to A7) at ascending addresses; -(An) lists them from bit 15.
        const uint32_t list = M == Apdi ? uint32_t(kBitReverse[mask & 0xFF] << 8 | kBitReverse[mask >> 8]) : mask;
        for (uint32_t bits = list; bits; bits &= bits - 1, host += kBytes<Z>) {
            store(host, regs.reg[__builtin_ctz(bits)]);
        }
        if constexpr (M == Apdi) A(reg) = address;
    } else {
        for (uint32_t bits = mask; bits; bits &= bits - 1, host += kBytes<Z>) {
            regs.reg[__builtin_ctz(bits)] =
                Z == kLong ? Load32(uintptr_t(host)) : SignExtend16(Load16(uintptr_t(host)));
        }
        if constexpr (M == Aipi) A(reg) = address + bytes;
    }
    return pc + kLength;
}

// MOVEM through the shared handler, after the record.
template <m68k::DecodedOpcode F>
[[gnu::noinline]] uint32_t PaceGlue::MovemWhole(uint32_t opcode, uint32_t pc) {
    paceNative.undo.Record<F>(opcode);
    regs.pc = pc;
    m68k::OpMovem<PaceGlue, F>(opcode);
    return regs.pc;
}

// MOVE as the shared handler does it, but with the condition codes set after a write to memory:
// a write that faults then leaves them as they were, and the retry record need not save them.
// Its accesses that no cached page serves are left to out-of-line code that finishes the
// instruction (a tail call), so the in-place path keeps nothing across a call.
template <m68k::DecodedOpcode F>
uint32_t PaceGlue::Move(uint32_t opcode, uint32_t pc) {
    using namespace m68k;
    constexpr EarlyWrites kWrites = [] {
        EarlyWrites writes = EarlyWritesOf<F>();
        writes.flags = false;
        return writes;
    }();
    paceNative.undo.Record<F, kWrites>(opcode);
    constexpr Size Z = F.size;
    constexpr Mode S = F.smode;
    constexpr Mode T = F.dmode;
    constexpr uint32_t kDestinationExtension = 2 + kExtension<S, Z>;
    constexpr uint32_t kLength = kDestinationExtension + kExtension<T, Z>;
    // Until the source is read nothing has changed: what leaves the fast path here runs whole.
    if (!InWindow<kLength>(pc)) [[unlikely]] return MoveWhole<F>(opcode, pc);
    const uint32_t sreg = Field3<F.spos>(opcode);
    const uint32_t dreg = Field3<F.dpos>(opcode);
    uint32_t value;
    if constexpr (kIsMemory<S>) {
        const uint32_t source = Address<PaceWindowGlue, S, Z>(sreg, pc, 2);
        uintptr_t base;
        if (!Cached<kBytes<Z>, false>(source, base)) [[unlikely]] return MoveWhole<F>(opcode, pc);
        if constexpr (Z == kByte) value = *reinterpret_cast<const uint8_t*>(base + source);
        else if constexpr (Z == kWord) value = Load16(base + source);
        else value = Load32(base + source);
    } else if constexpr (S == Immd && Z == kByte) {
        value = PaceWindowGlue::FetchWord(pc + 2) & 0xFF;
    } else {
        value = ReadOperand<PaceWindowGlue, S, Z>(sreg, pc, 2);
    }
    Update<S, Z>(sreg);
    if constexpr (T == Dreg) {
        SetLogicFlags<Z>(value);
        SetD<Z>(dreg, value);
    } else {
        const uint32_t address = Address<PaceWindowGlue, T, Z>(dreg, pc, kDestinationExtension);
        Update<T, Z>(dreg);
        uintptr_t base;
        if (!Cached<kBytes<Z>, true>(address, base)) [[unlikely]] return MoveWrite<Z>(address, value, pc + kLength);
        if constexpr (Z == kByte) {
            *reinterpret_cast<uint8_t*>(base + address) = uint8_t(value);
        } else if constexpr (Z == kWord) {
            const uint16_t swapped = __builtin_bswap16(uint16_t(value));
            std::memcpy(reinterpret_cast<uint8_t*>(base + address), &swapped, 2);
        } else {
            const uint32_t swapped = __builtin_bswap32(value);
            std::memcpy(reinterpret_cast<uint8_t*>(base + address), &swapped, 4);
        }
        SetLogicFlags<Z>(value);
    }
    return pc + kLength;
}

// The write of MOVE through the whole access sequence, and the rest of the instruction.
template <m68k::Size Z>
[[gnu::noinline]] uint32_t PaceGlue::MoveWrite(uint32_t address, uint32_t value, uint32_t next) {
    m68k::Write<PaceGlue, Z>(address, value);
    m68k::SetLogicFlags<Z>(value);
    return next;
}

// The whole of MOVE from its start through the shared handler, which sets the condition codes
// before its write: the record then holds them too.
template <m68k::DecodedOpcode F>
[[gnu::noinline]] uint32_t PaceGlue::MoveWhole(uint32_t opcode, uint32_t pc) {
    paceNative.undo.Record<F>(opcode);
    regs.pc = pc;
    m68k::OpMove<PaceGlue, F>(opcode);
    return regs.pc;
}

extern PaceHandler m68kDispatch[65536];
// Builds the dispatch table; once per process.
DispatchTableStats m68kInitTables();
// SR from the separate flags, keeping its upper byte.
uint16_t m68kMakeSR();

// Native 68k instructions at 20 units each until `budget` is used or a stop flag of the CPU is
// set; returns the units used.
uint32_t m68kRun(ArmCpu* cpu, uint32_t budget);
// Saves the state and branches to the callout (relocated by the running copy's offset); false
// after a data abort when the save faulted.
bool paceLeave68k(ArmCpu* cpu, uint32_t callout);
// PACE's state block to and from the core; false on a guest memory fault (recorded in
// m68kGuestMemory), the core's registers unchanged.
bool load68kState(ArmCpu* cpu, uint32_t stateBlock);
bool save68kState(ArmCpu* cpu);
// Host code reading or writing guest virtual memory as the ARM CPU translates it, with the
// given privilege; false when a byte failed (those before it are moved).
bool guestHostAccess(ArmCpu* cpu, uint32_t address, void* buffer, uint32_t length, bool write, bool privileged,
                     GuestAccessResult* result = nullptr);
// Clears the registers, flags and records: a new device starts from nothing.
void paceNativeReset();
// Hands the core to the ARM CPU (its entry, run, state and savestate hooks).
void paceInstallNativeCore();
