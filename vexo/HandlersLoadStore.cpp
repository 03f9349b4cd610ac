// Word and byte loads and stores (LDR, LDRB, LDRT, LDRBT, STR, STRB, STRT, STRBT), with the two
// register patterns of the Palm OS system-call sequence as load forms of their own.
#include <array>
#include <cstring>
#include <utility>

#include "vexo/Decoder.h"
#include "vexo/MemoryAccess.h"

namespace {

enum Addressing : uint32_t {
    kOffset,     // [Rn, #off]
    kPreIndexed, // [Rn, #off]!
    kPostIndexed,// [Rn], #off
    kPostUser,   // LDRT/STRT: post-indexed with user privilege
};

// Register roles of a form. Word loads use all six; byte loads and stores only the first four.
enum RegisterClass : uint32_t {
    kClassPlain,
    kClassRdPc,
    kClassRnPc,
    kClassRnRdPc,
    kClassTableLoad,  // LDR R12, [R9, ...]
    kClassTableCall,  // LDR PC, [R12, ...]
};

// The register offset: Rm as the register file holds it, shifted by an immediate, flags untouched.
inline uint32_t ScaledRegister(const ArmCpu* cpu, uint32_t instr) {
    uint32_t value = cpu->gpr[instr & 15];
    uint32_t amount = (instr >> 7) & 31;
    switch ((instr >> 5) & 3) {
        case 0: return value << amount;
        case 1: return amount ? value >> amount : 0;
        case 2: return uint32_t(int32_t(value) >> (amount ? amount : 31));
        default:
            if (amount) return value >> amount | value << (32 - amount);
            return ((cpu->flagsNZCV >> 29) & 1) << 31 | value >> 1;
    }
}

template <bool kThumb, uint32_t kAddressing, bool kRegOffset, bool kUp, bool kRnPc>
struct Address {
    uint32_t base, offset, updated, access;

    Address(const ArmCpu* cpu, uint32_t instr) {
        base = kRnPc ? cpuPcOperand<kThumb>(cpu) : cpu->gpr[(instr >> 16) & 15];
        offset = kRegOffset ? ScaledRegister(cpu, instr) : instr & 0xFFF;
        updated = kUp ? base + offset : base - offset;
        access = kAddressing <= kPreIndexed ? updated : base;
    }
    bool Privileged(const ArmCpu* cpu) const { return kAddressing == kPostUser ? false : cpu->privileged; }
    // How far the access lies from the base; what the system-call reports carry.
    int32_t AccessOffset() const { return int32_t(access - base); }
    void WriteBack(ArmCpu* cpu, uint32_t instr) const {
        if constexpr (kAddressing != kOffset) cpu->gpr[(instr >> 16) & 15] = updated;
    }
};

// kWhole: the whole access sequence, then the data page of the address where it qualifies. The
// handlers the decoder hands out try the data pages and otherwise start over as their kWhole
// twin (a tail call, kept out of line, so that the common path needs no stack frame); the try
// changes nothing before it gives up.
template <bool kThumb, uint8_t kModel, bool kByte, uint32_t kAddressing, bool kRegOffset, bool kUp,
          uint32_t kClass, bool kWhole = false>
[[gnu::noinline]] void cpuPrvLoad(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    constexpr bool kRnPc = kClass == kClassRnPc || kClass == kClassRnRdPc;
    constexpr bool kToPc = !kByte && (kClass == kClassRdPc || kClass == kClassRnRdPc || kClass == kClassTableCall);
    constexpr uint32_t kSize = kByte ? 1 : 4;
    Address<kThumb, kAddressing, kRegOffset, kUp, kRnPc> a(cpu, instr);
    uint32_t value;
    if constexpr (kWhole) {
        if constexpr (kByte) {
            uint8_t byte;
            if (!cpuPrvAccess<kModel, 1, false>(cpu, a.access, a.Privileged(cpu), &byte)) return;
            value = byte;
        } else {
            if (!cpuPrvAccess<kModel, 4, false>(cpu, a.access, a.Privileged(cpu), &value)) return;
        }
        cpuDataPagesFill(cpu, a.access, false);
    } else {
        uint8_t* host;
        if (!cpuDataPageHost<kSize, false>(cpu, a.access, &host)) [[unlikely]] {
            return cpuPrvLoad<kThumb, kModel, kByte, kAddressing, kRegOffset, kUp, kClass, true>(cpu, instr);
        }
        if constexpr (kByte) value = *host;
        else std::memcpy(&value, host, 4);
    }
    if constexpr (kToPc) {
        cpuWritePcInterworking(cpu, value);
    } else {
        cpu->gpr[(instr >> 12) & 15] = value;
    }
    if constexpr (kClass == kClassTableLoad) cpuPrvPatchNoteTableLoad(cpu, a.AccessOffset());
    if constexpr (kClass == kClassTableCall) cpuPrvPatchOnCall(cpu, a.AccessOffset());
    a.WriteBack(cpu, instr);
}

template <bool kThumb, uint8_t kModel, bool kByte, uint32_t kAddressing, bool kRegOffset, bool kUp,
          uint32_t kClass, bool kWhole = false>
[[gnu::noinline]] void cpuPrvStore(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    constexpr bool kRnPc = kClass == kClassRnPc || kClass == kClassRnRdPc;
    constexpr bool kRdPc = kClass == kClassRdPc || kClass == kClassRnRdPc;
    constexpr uint32_t kSize = kByte ? 1 : 4;
    uint32_t value = kRdPc ? cpuPcOperand<kThumb>(cpu) : cpu->gpr[(instr >> 12) & 15];
    Address<kThumb, kAddressing, kRegOffset, kUp, kRnPc> a(cpu, instr);
    if constexpr (kWhole) {
        if constexpr (kByte) {
            uint8_t byte = uint8_t(value);
            if (!cpuPrvAccess<kModel, 1, true>(cpu, a.access, a.Privileged(cpu), &byte)) return;
        } else {
            if (!cpuPrvAccess<kModel, 4, true>(cpu, a.access, a.Privileged(cpu), &value)) return;
        }
        cpuDataPagesFill(cpu, a.access, true);
    } else {
        uint8_t* host;
        if (!cpuDataPageHost<kSize, true>(cpu, a.access, &host)) [[unlikely]] {
            return cpuPrvStore<kThumb, kModel, kByte, kAddressing, kRegOffset, kUp, kClass, true>(cpu, instr);
        }
        if constexpr (kByte) *host = uint8_t(value);
        else std::memcpy(host, &value, 4);
    }
    a.WriteBack(cpu, instr);
}

// Dense handler index: L << 8 | B << 7 | addressing << 5 | I << 4 | U << 3 | register class.
template <bool kThumb, uint8_t kModel, uint32_t kIndex>
constexpr ArmInstrHandler HandlerFor() {
    constexpr bool load = kIndex >> 8, byte = (kIndex >> 7) & 1, reg = (kIndex >> 4) & 1, up = (kIndex >> 3) & 1;
    constexpr uint32_t addressing = (kIndex >> 5) & 3, cls = kIndex & 7;
    if constexpr (cls > kClassTableCall || (cls >= kClassTableLoad && (!load || byte))) {
        return cpuPrvInvalidInstr<kThumb>;  // no word classifies here
    } else if constexpr (load) {
        // A byte load into PC is an ordinary register write: one body serves both destinations.
        constexpr uint32_t loadClass = byte ? (cls & kClassRnPc) : cls;
        return cpuPrvLoad<kThumb, kModel, byte, addressing, reg, up, loadClass>;
    } else {
        return cpuPrvStore<kThumb, kModel, byte, addressing, reg, up, cls>;
    }
}

template <bool kThumb, uint8_t kModel, size_t... kIndices>
constexpr std::array<ArmInstrHandler, 512> BuildTable(std::index_sequence<kIndices...>) {
    return {HandlerFor<kThumb, kModel, kIndices>()...};
}

template <bool kThumb, uint8_t kModel>
constexpr auto kTable = BuildTable<kThumb, kModel>(std::make_index_sequence<512>{});

}  // namespace

template <bool kThumb, uint8_t kModel>
ArmInstrHandler cpuPrvLoadStoreHandler(uint32_t key) {
    uint32_t l = key >> 11 & 1, b = key >> 10 & 1, t = key >> 9 & 1, p = key >> 8 & 1, w = key >> 7 & 1;
    uint32_t addressing = p ? (w ? kPreIndexed : kOffset) : (t ? kPostUser : kPostIndexed);
    uint32_t cls;
    switch (key & 3) {
        case 1: cls = kClassTableLoad; break;
        case 2: cls = kClassTableCall; break;
        default: cls = (key >> 4 & 1) << 1 | (key >> 3 & 1); break;  // plain, Rd = PC, Rn = PC, both
    }
    uint32_t index = l << 8 | b << 7 | addressing << 5 | (key >> 6 & 1) << 4 | (key >> 5 & 1) << 3 | cls;
    return kTable<kThumb, kModel>[index];
}

template ArmInstrHandler cpuPrvLoadStoreHandler<false, kMemModelMmu>(uint32_t key);
template ArmInstrHandler cpuPrvLoadStoreHandler<false, kMemModelMpu>(uint32_t key);
template ArmInstrHandler cpuPrvLoadStoreHandler<true, kMemModelMmu>(uint32_t key);
template ArmInstrHandler cpuPrvLoadStoreHandler<true, kMemModelMpu>(uint32_t key);
