// Block loads and stores (LDM, STM) in their sixteen forms each: P, U, S and W are fixed per
// handler; the base, the list and the mode are looked at when the instruction runs. Every word is
// translated on its own, so a list that crosses into an unmapped page faults at the first word
// beyond the boundary with the earlier words already transferred.
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "vexo/Decoder.h"
#include "vexo/MemoryAccess.h"

namespace {

// Without a population-count instruction in the baseline target, std::popcount is a library
// call; a list has sixteen bits, counted a byte at a time.
constexpr std::array<uint8_t, 256> kByteCounts = [] {
    std::array<uint8_t, 256> counts{};
    for (uint32_t i = 1; i < 256; ++i) counts[i] = uint8_t((i & 1) + counts[i >> 1]);
    return counts;
}();
inline uint32_t CountRegisters(uint32_t list) { return kByteCounts[list & 0xFF] + kByteCounts[(list >> 8) & 0xFF]; }

inline bool HasSpsr(uint32_t mode) { return mode != kModeUsr && mode != kModeSys; }

// Register i of the user bank, seen from a mode that has an SPSR.
inline uint32_t* UserRegister(ArmCpu* cpu, uint32_t i) {
    if (i >= 8 && i <= 12 && cpu->curMode == kModeFiq) return &cpu->fiqSwapRegs[i - 8];
    if (i == 13) return &cpu->modeBanks[kBankUsr].r13;
    if (i == 14) return &cpu->modeBanks[kBankUsr].r14;
    return &cpu->gpr[i];
}

// After a fault in the middle the listed base gets its starting value back, in the copy that
// belongs to the interrupted mode (the abort entry may have banked it away). A base that is the
// abort mode's own R14, or R15, now holds the abort's link or vector, which win.
void RestoreBase(ArmCpu* cpu, uint32_t rn, uint32_t interruptedMode, uint32_t base) {
    if (rn == 15) return;
    if (rn >= 8 && rn <= 12) {
        bool banked = (interruptedMode == kModeFiq) != (cpu->curMode == kModeFiq);
        (banked ? cpu->fiqSwapRegs[rn - 8] : cpu->gpr[rn]) = base;
        return;
    }
    if (rn == 13 || rn == 14) {
        ArmBankedRegs* bank = cpuPrvModeToBankedRegsPtr(cpu, interruptedMode);
        if (bank != cpuPrvModeToBankedRegsPtr(cpu, cpu->curMode)) {
            (rn == 13 ? bank->r13 : bank->r14) = base;
            return;
        }
        if (rn == 14) return;
    }
    cpu->gpr[rn] = base;
}

// The lowest address of the list: the k-th lowest register uses lowest + 4k.
template <bool kP, bool kU>
inline uint32_t LowestAddress(uint32_t base, uint32_t count) {
    if constexpr (kU) return kP ? base + 4 : base;
    return kP ? base - 4 * count : base - 4 * count + 4;
}

// A block that lies in one 1 KiB unit (the finest mapping of either memory model) of the main
// RAM, whose translation hits without a table walk, is transferred in place: the bytes of the
// block, or null when the words take the per-word path (misaligned, across units, a translation
// to walk or refuse, device memory, for a store any word the display watch tracks).
template <uint8_t kModel, bool kWrite>
[[gnu::always_inline]] inline bool HitsInPlace(const ArmCpu* cpu, uint32_t lowest, uint32_t count, bool privileged,
                                               uint32_t* offset) {
    uint32_t highest = lowest + 4 * count - 1;
    if ((lowest & 3) || (lowest >> 10) != (highest >> 10)) return false;
    uint32_t pa = lowest;
    if constexpr (kModel == kMemModelMmu) {
        if (!mmuTlbHitPhysical(static_cast<const ArmMmuState*>(cpu->memProt), lowest, kWrite, &pa)) return false;
    } else if (!mpuAccessAllowed(static_cast<const ArmMpuState*>(cpu->memProt), lowest, privileged, kWrite)) {
        return false;
    }
    *offset = pa - cpu->bus->directReadBase;
    return true;
}

// A block of words in one data page: its bytes there, or null.
template <bool kWrite>
[[gnu::always_inline]] inline uint8_t* PageBlock(const ArmCpu* cpu, uint32_t lowest, uint32_t count) {
    uint8_t* host;
    if (count && (lowest >> 12) == ((lowest + 4 * count - 1) >> 12) && cpuDataPageHost<4, kWrite>(cpu, lowest, &host)) {
        return host;
    }
    return nullptr;
}

template <uint8_t kModel>
[[gnu::always_inline]] inline const uint8_t* DirectBlock(const ArmCpu* cpu, uint32_t lowest, uint32_t count,
                                                         bool privileged) {
    if (const uint8_t* host = PageBlock<false>(cpu, lowest, count)) return host;
    uint32_t offset;
    if (!HitsInPlace<kModel, false>(cpu, lowest, count, privileged, &offset)) return nullptr;
    return cpu->bus->ReadsInPlace(offset, 4 * count) ? cpu->bus->directRead + offset : nullptr;
}

template <uint8_t kModel>
[[gnu::always_inline]] inline uint8_t* DirectStoreBlock(const ArmCpu* cpu, uint32_t lowest, uint32_t count,
                                                        bool privileged) {
    if (uint8_t* host = PageBlock<true>(cpu, lowest, count)) return host;
    uint32_t offset;
    if (!HitsInPlace<kModel, true>(cpu, lowest, count, privileged, &offset)) return nullptr;
    return cpu->bus->WordsInPlace(offset, count) ? cpu->bus->directWrite + offset : nullptr;
}

// One body per direction: kInPlace transfers the block at `direct`, where nothing can fault
// (the registers take or give their words from the lowest up); otherwise every word is
// translated and accessed on its own, rising forms from the lowest register, falling forms from
// the highest.
template <uint8_t kModel, bool kP, bool kU, bool kS, bool kW, bool kInPlace>
[[gnu::always_inline]] inline void LdmBody(ArmCpu* cpu, uint32_t instr, const uint8_t* direct) {
    uint32_t rn = (instr >> 16) & 15, list = instr & 0xFFFF;
    uint32_t base = cpu->gpr[rn];
    uint32_t count = CountRegisters(list);
    uint32_t lowest = LowestAddress<kP, kU>(base, count);
    uint32_t mode = cpu->curMode;
    bool privileged = cpu->privileged;
    bool withPc = list & 0x8000;
    bool exceptionReturn = kS && withPc && HasSpsr(mode);
    bool userBank = kS && !withPc && HasSpsr(mode);
    uint32_t heldPc = 0;
    auto deliver = [&](uint32_t i, uint32_t value) {
        if (i == 15) {
            if (exceptionReturn) heldPc = value;
            else cpuWritePcInterworking(cpu, value);
        } else if (userBank) {
            *UserRegister(cpu, i) = value;
        } else {
            cpu->gpr[i] = value;
        }
    };

    if constexpr (kInPlace) {
        for (uint32_t rest = list; rest; rest &= rest - 1, direct += 4) {
            uint32_t value;
            std::memcpy(&value, direct, 4);
            deliver(uint32_t(std::countr_zero(rest)), value);
        }
    } else {
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t i = kU ? uint32_t(std::countr_zero(list)) : 31 - uint32_t(std::countl_zero(list));
            list &= ~(1u << i);
            uint32_t address = kU ? lowest + 4 * k : lowest + 4 * (count - 1 - k);
            uint32_t value;
            if (!cpuPrvAccess<kModel, 4, false>(cpu, address, privileged, &value)) {
                if (instr & (1u << rn)) RestoreBase(cpu, rn, mode, base);
                return;
            }
            deliver(i, value);
        }
    }
    if constexpr (kW) cpu->gpr[rn] = kU ? base + 4 * count : base - 4 * count;
    if (exceptionReturn) {
        // An SPSR naming no mode is reported and refused as an undefined instruction; the words
        // and the writeback stand, nothing of the CPSR has changed.
        if (!cpuWriteCpsr(cpu, cpu->spsr)) {
            cpuPrvRaiseUndefined(cpu);
            return;
        }
        cpu->gpr[15] = heldPc & (cpu->flagT ? ~1u : ~3u);
    }
}

template <bool kThumb, uint8_t kModel, bool kP, bool kU, bool kS, bool kW, bool kInPlace>
[[gnu::always_inline]] inline void StmBody(ArmCpu* cpu, uint32_t instr, uint8_t* direct) {
    uint32_t rn = (instr >> 16) & 15, list = instr & 0xFFFF;
    uint32_t base = cpu->gpr[rn];
    uint32_t count = CountRegisters(list);
    uint32_t lowest = LowestAddress<kP, kU>(base, count);
    uint32_t mode = cpu->curMode;
    bool userBank = kS && HasSpsr(mode);
    auto valueOf = [&](uint32_t i) {
        return i == 15 ? cpuPcOperand<kThumb>(cpu) : userBank ? *UserRegister(cpu, i) : cpu->gpr[i];
    };

    if constexpr (kInPlace) {
        for (uint32_t rest = list; rest; rest &= rest - 1, direct += 4) {
            uint32_t value = valueOf(uint32_t(std::countr_zero(rest)));
            std::memcpy(direct, &value, 4);
        }
    } else {
        bool privileged = cpu->privileged;
        for (uint32_t k = 0; k < count; ++k) {
            uint32_t i = kU ? uint32_t(std::countr_zero(list)) : 31 - uint32_t(std::countl_zero(list));
            list &= ~(1u << i);
            uint32_t address = kU ? lowest + 4 * k : lowest + 4 * (count - 1 - k);
            uint32_t value = valueOf(i);
            if (!cpuPrvAccess<kModel, 4, true>(cpu, address, privileged, &value)) {
                if (instr & (1u << rn)) RestoreBase(cpu, rn, mode, base);
                return;
            }
        }
    }
    if constexpr (kW) cpu->gpr[rn] = kU ? base + 4 * count : base - 4 * count;
}

template <uint8_t kModel, bool kP, bool kU, bool kS, bool kW>
[[gnu::noinline]] void LdmWordByWord(ArmCpu* cpu, uint32_t instr) {
    LdmBody<kModel, kP, kU, kS, kW, false>(cpu, instr, nullptr);
}

template <bool kThumb, uint8_t kModel, bool kP, bool kU, bool kS, bool kW>
[[gnu::noinline]] void StmWordByWord(ArmCpu* cpu, uint32_t instr) {
    StmBody<kThumb, kModel, kP, kU, kS, kW, false>(cpu, instr, nullptr);
}

// Identical in both instruction sets: a block load reads no PC operand.
template <uint8_t kModel, bool kP, bool kU, bool kS, bool kW>
void cpuPrvLdm(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    uint32_t list = instr & 0xFFFF;
    if (list == 0) return;  // nothing read or tested; the writeback would store the base unchanged
    uint32_t count = CountRegisters(list);
    uint32_t lowest = LowestAddress<kP, kU>(cpu->gpr[(instr >> 16) & 15], count);
    const uint8_t* direct = DirectBlock<kModel>(cpu, lowest, count, cpu->privileged);
    if (!direct) [[unlikely]] return LdmWordByWord<kModel, kP, kU, kS, kW>(cpu, instr);
    LdmBody<kModel, kP, kU, kS, kW, true>(cpu, instr, direct);
}

template <bool kThumb, uint8_t kModel, bool kP, bool kU, bool kS, bool kW>
void cpuPrvStm(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    uint32_t list = instr & 0xFFFF;
    if (list == 0) return;
    uint32_t count = CountRegisters(list);
    uint32_t lowest = LowestAddress<kP, kU>(cpu->gpr[(instr >> 16) & 15], count);
    uint8_t* direct = DirectStoreBlock<kModel>(cpu, lowest, count, cpu->privileged);
    if (!direct) [[unlikely]] return StmWordByWord<kThumb, kModel, kP, kU, kS, kW>(cpu, instr);
    StmBody<kThumb, kModel, kP, kU, kS, kW, true>(cpu, instr, direct);
}

// Key: bits 24-20 of the word, P U S W L.
template <bool kThumb, uint8_t kModel, uint32_t kKey>
constexpr ArmInstrHandler HandlerFor() {
    constexpr bool p = kKey >> 4, u = (kKey >> 3) & 1, s = (kKey >> 2) & 1, w = (kKey >> 1) & 1;
    if constexpr (kKey & 1) return cpuPrvLdm<kModel, p, u, s, w>;
    else return cpuPrvStm<kThumb, kModel, p, u, s, w>;
}

template <bool kThumb, uint8_t kModel, size_t... kKeys>
constexpr std::array<ArmInstrHandler, 32> BuildTable(std::index_sequence<kKeys...>) {
    return {HandlerFor<kThumb, kModel, kKeys>()...};
}

template <bool kThumb, uint8_t kModel>
constexpr auto kTable = BuildTable<kThumb, kModel>(std::make_index_sequence<32>{});

}  // namespace

template <bool kThumb, uint8_t kModel>
ArmInstrHandler cpuPrvBlockTransferHandler(uint32_t key) {
    return kTable<kThumb, kModel>[key & 31];
}

template ArmInstrHandler cpuPrvBlockTransferHandler<false, kMemModelMmu>(uint32_t key);
template ArmInstrHandler cpuPrvBlockTransferHandler<false, kMemModelMpu>(uint32_t key);
template ArmInstrHandler cpuPrvBlockTransferHandler<true, kMemModelMmu>(uint32_t key);
template ArmInstrHandler cpuPrvBlockTransferHandler<true, kMemModelMpu>(uint32_t key);
