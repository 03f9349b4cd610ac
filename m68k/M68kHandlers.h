// One handler per instruction form: the form is decoded from its representative opcode at
// compile time and routed to its family's template. Each family lives in m68k/ops/.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <optional>
#include <span>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "m68k/InstructionDefinitions.h"
#include "m68k/OpcodeTable.h"
#include "m68k/ops/AddressRegister.h"
#include "m68k/ops/Arithmetic.h"
#include "m68k/ops/Bcd.h"
#include "m68k/ops/Bit.h"
#include "m68k/ops/Compare.h"
#include "m68k/ops/Logical.h"
#include "m68k/ops/Move.h"
#include "m68k/ops/Movem.h"
#include "m68k/ops/MulDiv.h"
#include "m68k/ops/ProgramControl.h"
#include "m68k/ops/Shift.h"
#include "m68k/ops/StatusRegister.h"

namespace m68k {

template <Mnemonic> inline constexpr bool kHasNoFamily = false;

template <class G, DecodedOpcode F>
uint32_t RunForm(uint32_t opcode) {
    constexpr Mnemonic M = F.mnemonic;
    if constexpr (M == MOVE || M == MOVEA) return OpMove<G, F>(opcode);
    else if constexpr (M == Bcc || M == BSR) return OpBranch<G, F>(opcode);
    else if constexpr (M == DBcc) return OpDbcc<G, F>(opcode);
    else if constexpr (M == Scc) return OpScc<G, F>(opcode);
    else if constexpr (M == JMP || M == JSR) return OpJump<G, F>(opcode);
    else if constexpr (M == RTS || M == RTR || M == RTE || M == RTD) return OpReturn<G, F>(opcode);
    else if constexpr (M == TRAP || M == TRAPV || M == NOP || M == STOP || M == RESET) return OpControl<G, F>(opcode);
    else if constexpr (M == MVSR2 || M == MV2SR || M == ORSR || M == ANDSR || M == EORSR ||
                       M == MVR2USP || M == MVUSP2R) return OpStatusRegister<G, F>(opcode);
    else if constexpr (M == MVMEL || M == MVMLE) return OpMovem<G, F>(opcode);
    else if constexpr (M == MVPMR || M == MVPRM) return OpMovep<G, F>(opcode);
    else if constexpr (M == LEA || M == PEA || M == LINK || M == UNLK || M == EXG || M == SWAP ||
                       M == EXT || M == CLR) return OpAddress<G, F>(opcode);
    else if constexpr (M == ADD || M == ADDA || M == SUB || M == SUBA) return OpAddSub<G, F>(opcode);
    else if constexpr (M == ADDX || M == SUBX || M == NEG || M == NEGX) return OpExtended<G, F>(opcode);
    else if constexpr (M == CMP || M == CMPA || M == CMPM || M == TST) return OpCompare<G, F>(opcode);
    else if constexpr (M == MULU || M == MULS || M == DIVU || M == DIVS) return OpMulDiv<G, F>(opcode);
    else if constexpr (M == CHK) return OpChk<G, F>(opcode);
    else if constexpr (M == AND || M == OR || M == EOR || M == NOT) return OpLogical<G, F>(opcode);
    else if constexpr ((M >= ASR && M <= ROXR) || (M >= ASRW && M <= ROXRW)) return OpShift<G, F>(opcode);
    else if constexpr (M == BTST || M == BCHG || M == BCLR || M == BSET) return OpBit<G, F>(opcode);
    else if constexpr (M == TAS) return OpTas<G, F>(opcode);
    else if constexpr (M == ABCD || M == SBCD || M == NBCD) return OpBcd<G, F>(opcode);
    else static_assert(kHasNoFamily<M>, "a 68000 form without a family");
}

// What a form may write before its last access (extension fetches count), which a fault in
// that access finds changed. Registers: the An that (An)+ and -(An) step (each handler steps its
// register before a later access of the same instruction, or before its write), A7 where the
// form pushes or pops before a later access, and every register for MOVEM to registers, which
// fills them as the words arrive. Every other register write of a handler comes after its last
// access: the destination register of an arithmetic, logical or move form, MOVEA, LEA, UNLK,
// RTS, DBcc, MOVEP, the division and the multiplication, and MOVEM's An. The condition codes:
// a form that writes its operand in memory may set them before the write; every other form
// sets them after its last access (TST, CMP and BTST after their reads; the rest never). The
// PC is not covered: handlers set it at any point.
struct EarlyWrites {
    int8_t field[2] = {-1, -1};  // lowest opcode bits of the number of an An the form writes
    bool stack = false;          // A7
    bool all = false;            // D0-D7 and A0-A7
    bool flags = false;          // X, N, Z, V and C
};

template <DecodedOpcode F>
consteval EarlyWrites EarlyWritesOf() {
    constexpr Mnemonic M = F.mnemonic;
    EarlyWrites w;
    if (M == MVMEL) {
        w.all = true;
    } else if (M == ADDX || M == SUBX || M == ABCD || M == SBCD || M == CMPM) {
        // The memory forms step both registers, the source's before the second read.
        if (F.smode != Dreg) w.field[0] = 0, w.field[1] = 9;
    } else if (M == LINK) {
        w.stack = true;  // pushed, then An := A7 before the displacement is fetched
        w.field[0] = 0;
    } else {
        if (M == PEA || M == BSR || M == JSR || M == RTR || M == RTE || M == RTD) w.stack = true;
        if (F.smode == Aipi || F.smode == Apdi) w.field[0] = F.spos;
        if (F.dmode == Aipi || F.dmode == Apdi) w.field[1] = F.dpos;
        if ((w.field[0] < 0 && (F.smode == Aipi || F.smode == Apdi)) ||
            (w.field[1] < 0 && (F.dmode == Aipi || F.dmode == Apdi))) {
            throw "a stepped operand without a register field";
        }
    }
    const Mode written = F.duse ? F.dmode : F.smode;
    const bool flagsAfterReads = M == TST || M == CMP || M == BTST;
    const bool noFlags = M == MVMLE || M == PEA || M == JMP || M == JSR || M == Scc || M == MVSR2;
    w.flags = written >= Aind && written <= absl && !flagsAfterReads && !noFlags;
    return w;
}

// A glue may declare `template <DecodedOpcode F> static void BeforeForm(uint32_t opcode)`: it is
// called before every shared handler of form F runs (for example to record what the form's
// EarlyWrites are about to change).
template <class G, DecodedOpcode F>
concept HooksForms = requires(uint32_t opcode) { G::template BeforeForm<F>(opcode); };

template <class G, uint16_t kOpcode>
uint32_t Handler(uint32_t opcode) {
    static constexpr DecodedOpcode kForm = DecodeOpcode(kOpcode);
    static_assert(kForm.decoded && kForm.cpuLevel == 0);
    if constexpr (HooksForms<G, kForm>) G::template BeforeForm<kForm>(opcode);
    return RunForm<G, kForm>(opcode);
}

// What a form's EarlyWrites name, recorded before its handler runs, for a glue whose faulting
// accesses abandon the instruction to be retried: Undo puts it back. The record is emptied
// before every instruction (an instruction may fault before its handler).
struct M68kEarlyWriteUndo {
    static constexpr uint32_t kRegisters = 0xFF;  // entries in index and value
    static constexpr uint32_t kAll = 0x100;       // the whole of `all`
    static constexpr uint32_t kFlags = 0x200;     // the flags in `flags`
    uint32_t what = 0;
    uint32_t index[3] = {};
    uint32_t value[3] = {};
    uint32_t flags[5] = {};
    uint32_t all[16] = {};

    // kWrites: what the handler that runs writes early, if it is not the shared one.
    template <DecodedOpcode F, EarlyWrites kWrites = EarlyWritesOf<F>()>
    [[gnu::always_inline]] void Record(uint32_t opcode) {
        uint32_t recorded = 0;
        if constexpr (kWrites.all) {
            std::copy(std::begin(regs.reg), std::end(regs.reg), all);
            recorded = kAll;
        } else {
            for (int8_t field : kWrites.field) {
                if (field < 0) continue;
                index[recorded] = 8 + ((opcode >> field) & 7);
                value[recorded] = regs.reg[index[recorded]];
                ++recorded;
            }
            if constexpr (kWrites.stack) {
                index[recorded] = 15;
                value[recorded] = regs.reg[15];
                ++recorded;
            }
        }
        if constexpr (kWrites.flags) {
            flags[0] = flagC, flags[1] = flagZ, flags[2] = flagN, flags[3] = flagV, flags[4] = flagX;
            recorded |= kFlags;
        }
        if (recorded) what = recorded;
    }
    void Undo() const {
        if (what & kAll) std::copy(std::begin(all), std::end(all), regs.reg);
        for (uint32_t i = 0; i < (what & kRegisters); ++i) regs.reg[index[i]] = value[i];
        if (what & kFlags) flagC = flags[0], flagZ = flags[1], flagN = flags[2], flagV = flags[3], flagX = flags[4];
    }
};

// The representative opcodes of the 68000's forms: the opcode table's rows. Generated from
// the instruction definitions (Level0Representatives); a test keeps the two equal.
inline constexpr uint16_t kFormOpcodes[] = {
#include "m68k/FormOpcodes.inc"
};
inline constexpr size_t kFormCount = sizeof kFormOpcodes / sizeof kFormOpcodes[0];

// A glue replaces the handlers of whole forms by declaring
//     template <DecodedOpcode F> static constexpr std::optional<OpcodeHandler> RowOverride();
// which returns the replacement for form F, or nothing to keep the shared handler. The shared
// handler of a replaced form is not instantiated for that glue.
template <class G, DecodedOpcode F>
concept OverridesRows = requires {
    { G::template RowOverride<F>() } -> std::convertible_to<std::optional<OpcodeHandler>>;
};

template <class G, uint16_t kOpcode>
consteval OpcodeHandler RowHandler() {
    constexpr DecodedOpcode kForm = DecodeOpcode(kOpcode);
    if constexpr (OverridesRows<G, kForm>) {
        if constexpr (G::template RowOverride<kForm>().has_value()) return *G::template RowOverride<kForm>();
    }
    return &Handler<G, kOpcode>;
}

// The rows [kBegin, kEnd) of the opcode table for glue G. A program instantiates its table in
// slices, one translation unit each, so the handlers compile in parallel.
template <class G, size_t kBegin, size_t kEnd>
void FillOpcodeRows(OpcodeTableEntry* rows) {
    // A constant table of the slice: the handler addresses are link-time constants.
    static constexpr auto kSlice = []<size_t... I>(std::index_sequence<I...>) {
        return std::array<OpcodeTableEntry, sizeof...(I)>{
            OpcodeTableEntry{RowHandler<G, kFormOpcodes[kBegin + I]>(), 0, kFormOpcodes[kBegin + I], 0, 0, 0}...};
    }(std::make_index_sequence<kEnd - kBegin>{});
    std::copy(kSlice.begin(), kSlice.end(), rows + kBegin);
}

// A program whose handlers have a signature of their own (one that takes and returns the PC, for
// example) keeps them in the opcode table and its expansion converted, by way of the generic
// function pointer type, and converts them back before they are called.
template <class H>
OpcodeHandler AsTableEntry(H handler) {
    return reinterpret_cast<OpcodeHandler>(reinterpret_cast<void (*)()>(handler));
}
template <class H>
H FromTableEntry(OpcodeHandler handler) {
    return reinterpret_cast<H>(reinterpret_cast<void (*)()>(handler));
}

// The rows [kBegin, kEnd) of such a program's table: `Rows::template For<kOpcode>()` is the
// handler of the form whose representative is kOpcode.
template <class Rows, size_t kBegin, size_t kEnd>
void FillOwnRows(OpcodeTableEntry* rows) {
    using Handler = decltype(Rows::template For<kFormOpcodes[kBegin]>());
    static constexpr auto kSlice = []<size_t... I>(std::index_sequence<I...>) {
        return std::array<Handler, sizeof...(I)>{Rows::template For<kFormOpcodes[kBegin + I]>()...};
    }(std::make_index_sequence<kEnd - kBegin>{});
    for (size_t i = 0; i < kSlice.size(); ++i) {
        rows[kBegin + i] = {AsTableEntry(kSlice[i]), 0, kFormOpcodes[kBegin + i], 0, 0, 0};
    }
}

// BuildDispatchTable for such a program: fills its own `table` from the rows, every opcode that
// is no form with `kDefaultFor(opcode)`.
template <class H, H (*kDefaultFor)(uint32_t opcode)>
DispatchTableStats BuildOwnDispatchTable(H* table, std::span<const OpcodeTableEntry> rows) {
    std::vector<OpcodeHandler> entries(65536);
    const DispatchTableStats stats = BuildDispatchTable(
        entries.data(), rows, [](uint32_t opcode) { return AsTableEntry(kDefaultFor(opcode)); });
    for (uint32_t opcode = 0; opcode < 65536; ++opcode) table[opcode] = FromTableEntry<H>(entries[opcode]);
    return stats;
}

// Every opcode that is no 68000 form: line 1111 and line 1010 have vectors of their own. The
// PC stays on the opcode, so the frame points at it; the fetch is still charged, so vectors
// that lead to illegal code cannot hold the host inside the run loop.
template <class G>
uint32_t IllegalOpcode(uint32_t opcode) {
    const uint32_t line = opcode >> 12;
    G::RaiseException(line == 0xF ? 11 : line == 0xA ? 10 : 4);
    return 2;
}

// For glues that record exceptions instead of entering them: the PC steps over the opcode and
// the vector is recorded, so the program around the core resumes after it.
template <class G, int32_t kVector>
uint32_t StepOverAndRaise(uint32_t) {
    regs.pc += 2;
    G::RaiseException(kVector);
    return 2;
}

// The handler of an opcode that is no 68000 form: the glue's `static OpcodeHandler
// DefaultFor(uint32_t opcode)` where it declares one, else IllegalOpcode. This is the third
// argument of BuildDispatchTable.
template <class G>
OpcodeHandler DefaultHandler(uint32_t opcode) {
    if constexpr (requires { { G::DefaultFor(opcode) } -> std::convertible_to<OpcodeHandler>; }) {
        return G::DefaultFor(opcode);
    } else {
        return &IllegalOpcode<G>;
    }
}

}  // namespace m68k
