// The ARMv5TE extra loads and stores (LDRH, LDRSH, LDRSB, STRH, LDRD, STRD) and the swaps.
#include <array>
#include <utility>

#include "vexo/Decoder.h"
#include "vexo/MemoryAccess.h"

namespace {

// Chosen from P and W: P = 1, W = 0 is kOffset with no writeback; P = 1, W = 1 writes the address
// back; P = 0 accesses at the base and writes base ± offset back.
enum Addressing : uint32_t { kOffset, kPreIndexed, kPostIndexed };

// Template parameters fix kind, addressing, immediate or register offset, direction and whether Rn
// or Rd is the PC; only the register numbers and the offset are read when it runs.
template <bool kThumb, uint8_t kModel, uint32_t kKind, uint32_t kAddressing, bool kImmediate,
          bool kUp, bool kRnPc, bool kRdPc>
void cpuPrvExtraTransfer(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    uint32_t rn = (instr >> 16) & 15, rd = (instr >> 12) & 15;
    uint32_t base = kRnPc ? cpuPcOperand<kThumb>(cpu) : cpu->gpr[rn];
    // The split immediate joins bits 11-8 above bits 3-0: fields 0x2 and 0x4 give an offset of
    // 0x24.
    uint32_t offset = kImmediate ? ((instr >> 4) & 0xF0) | (instr & 0xF) : cpu->gpr[instr & 15];
    // Example: base 0x1000, offset 0x24, U = 0 gives updated 0xFDC.
    uint32_t updated = kUp ? base + offset : base - offset;
    // Post-indexed forms access at the unchanged base; the others at base ± offset.
    uint32_t address = kAddressing == kPostIndexed ? base : updated;
    bool privileged = cpu->privileged;

    if constexpr (kKind == kExtraStrh) {
        uint16_t half = uint16_t(kRdPc ? cpuPcOperand<kThumb>(cpu) : cpu->gpr[rd]);
        // A failed access returns before the writeback, so Rn keeps its value.
        if (!cpuPrvAccess<kModel, 2, true>(cpu, address, privileged, &half)) return;
    } else if constexpr (kKind == kExtraStrd) {
        // Rd = 14 stores R15 as the register file holds it.
        alignas(8) uint32_t pair[2] = {cpu->gpr[rd], cpu->gpr[rd + 1]};
        if (!cpuPrvAccess<kModel, 8, true>(cpu, address, privileged, pair)) return;
    } else if constexpr (kKind == kExtraLdrd) {
        alignas(8) uint32_t pair[2];
        if (!cpuPrvAccess<kModel, 8, false>(cpu, address, privileged, pair)) return;
        // Both registers change only after the whole 8-byte read has succeeded.
        cpu->gpr[rd] = pair[0];
        cpu->gpr[rd + 1] = pair[1];
    } else if constexpr (kKind == kExtraLdrsb) {
        int8_t byte;
        if (!cpuPrvAccess<kModel, 1, false>(cpu, address, privileged, &byte)) return;
        // Sign-extended: the byte 0x80 loads as 0xFFFFFF80.
        cpu->gpr[rd] = uint32_t(int32_t(byte));
    } else {
        uint16_t half;
        if (!cpuPrvAccess<kModel, 2, false>(cpu, address, privileged, &half)) return;
        // LDRSH sign-extends and LDRH zero-extends: 0x8001 loads as 0xFFFF8001 or 0x00008001.
        cpu->gpr[rd] = kKind == kExtraLdrsh ? uint32_t(int32_t(int16_t(half))) : half;
    }
    // Writeback runs after the load, so a writing-back load with Rd = Rn leaves Rn holding the
    // updated address.
    if constexpr (kAddressing != kOffset) cpu->gpr[rn] = updated;
}

// The names of the six families; each is the shared body with its kind fixed.
template <bool kThumb, uint8_t kModel, uint32_t kAddressing, bool kImmediate, bool kUp, bool kRnPc>
constexpr ArmInstrHandler cpuPrvLdrh = cpuPrvExtraTransfer<kThumb, kModel, kExtraLdrh, kAddressing, kImmediate, kUp, kRnPc, false>;
// Only STRH keeps Rd = PC as a parameter; the others fix it to false.
template <bool kThumb, uint8_t kModel, uint32_t kAddressing, bool kImmediate, bool kUp, bool kRnPc>
constexpr ArmInstrHandler cpuPrvLdrsh = cpuPrvExtraTransfer<kThumb, kModel, kExtraLdrsh, kAddressing, kImmediate, kUp, kRnPc, false>;
template <bool kThumb, uint8_t kModel, uint32_t kAddressing, bool kImmediate, bool kUp, bool kRnPc>
constexpr ArmInstrHandler cpuPrvLdrsb = cpuPrvExtraTransfer<kThumb, kModel, kExtraLdrsb, kAddressing, kImmediate, kUp, kRnPc, false>;
template <bool kThumb, uint8_t kModel, uint32_t kAddressing, bool kImmediate, bool kUp, bool kRnPc>
constexpr ArmInstrHandler cpuPrvLdrd = cpuPrvExtraTransfer<kThumb, kModel, kExtraLdrd, kAddressing, kImmediate, kUp, kRnPc, false>;
template <bool kThumb, uint8_t kModel, uint32_t kAddressing, bool kImmediate, bool kUp, bool kRnPc>
constexpr ArmInstrHandler cpuPrvStrd = cpuPrvExtraTransfer<kThumb, kModel, kExtraStrd, kAddressing, kImmediate, kUp, kRnPc, false>;
template <bool kThumb, uint8_t kModel, uint32_t kAddressing, bool kImmediate, bool kUp, bool kRnPc, bool kRdPc>
constexpr ArmInstrHandler cpuPrvStrh = cpuPrvExtraTransfer<kThumb, kModel, kExtraStrh, kAddressing, kImmediate, kUp, kRnPc, kRdPc>;

// The decoder's key: kind << 5 | Rn=PC << 4 | P << 3 | W << 2 | I << 1 | U, plus Rd=PC << 8 for
// STRH (W is 0 whenever P is).
template <bool kThumb, uint8_t kModel, uint32_t kKey>
constexpr ArmInstrHandler HandlerFor() {
    // Example: P = 1, W = 0, I = 1, U = 1 with Rn not PC gives low bits 0b1011, an immediate,
    // upward kOffset access.
    constexpr uint32_t kind = (kKey >> 5) & 7;
    constexpr bool rnPc = (kKey >> 4) & 1, imm = (kKey >> 1) & 1, up = kKey & 1, rdPc = kKey >> 8;
    constexpr uint32_t p = (kKey >> 3) & 1, w = (kKey >> 2) & 1;
    constexpr uint32_t addressing = p ? (w ? kPreIndexed : kOffset) : kPostIndexed;
    // P = 0 with W = 1, and Rd = PC on anything but STRH, get the invalid handler so every table
    // slot holds a function.
    if constexpr ((!p && w) || (rdPc && kind != kExtraStrh)) {
        return cpuPrvInvalidInstr<kThumb>;  // no word classifies here
    } else if constexpr (kind == kExtraLdrh) {
        return cpuPrvLdrh<kThumb, kModel, addressing, imm, up, rnPc>;
    } else if constexpr (kind == kExtraLdrsh) {
        return cpuPrvLdrsh<kThumb, kModel, addressing, imm, up, rnPc>;
    } else if constexpr (kind == kExtraLdrsb) {
        return cpuPrvLdrsb<kThumb, kModel, addressing, imm, up, rnPc>;
    } else if constexpr (kind == kExtraLdrd) {
        return cpuPrvLdrd<kThumb, kModel, addressing, imm, up, rnPc>;
    } else if constexpr (kind == kExtraStrd) {
        return cpuPrvStrd<kThumb, kModel, addressing, imm, up, rnPc>;
    } else if constexpr (kind == kExtraStrh) {
        return cpuPrvStrh<kThumb, kModel, addressing, imm, up, rnPc, rdPc>;
    } else {
        // Kind values naming none of the six families fall through to the invalid handler.
        return cpuPrvInvalidInstr<kThumb>;
    }
}

// 512 entries cover the nine key bits, Rd = PC at bit 8 included.
template <bool kThumb, uint8_t kModel, size_t... kKeys>
constexpr std::array<ArmInstrHandler, 512> BuildTable(std::index_sequence<kKeys...>) {
    return {HandlerFor<kThumb, kModel, kKeys>()...};
}

template <bool kThumb, uint8_t kModel>
constexpr auto kTable = BuildTable<kThumb, kModel>(std::make_index_sequence<512>{});

// SWP and SWPB: a read, then a write, at the value of Rn; the two accesses are translated apart,
// so a read-only page faults on the write after the read has happened.
template <uint8_t kModel, bool kByte>
void cpuPrvSwapBody(ArmCpu* cpu, uint32_t instr) {
    if (cpuConditionFails(cpu, instr)) return;
    uint32_t address = cpu->gpr[(instr >> 16) & 15];
    bool privileged = cpu->privileged;
    uint32_t loaded;
    if constexpr (kByte) {
        uint8_t byte;
        // A fault on the read returns before anything is stored or written to Rd.
        if (!cpuPrvAccess<kModel, 1, false>(cpu, address, privileged, &byte)) return;
        loaded = byte;
        // Only the low byte of Rm is stored.
        uint8_t stored = uint8_t(cpu->gpr[instr & 15]);
        // If the write faults, Rd keeps its old value although the read happened.
        if (!cpuPrvAccess<kModel, 1, true>(cpu, address, privileged, &stored)) return;
    } else {
        if (!cpuPrvAccess<kModel, 4, false>(cpu, address, privileged, &loaded)) return;
        uint32_t stored = cpu->gpr[instr & 15];
        if (!cpuPrvAccess<kModel, 4, true>(cpu, address, privileged, &stored)) return;
    }
    // Rd is written after both accesses, so with Rd = Rm the old Rm is stored and the loaded value
    // then replaces it.
    cpu->gpr[(instr >> 12) & 15] = loaded;
}

template <uint8_t kModel>
constexpr ArmInstrHandler cpuPrvSwp = cpuPrvSwapBody<kModel, false>;
template <uint8_t kModel>
constexpr ArmInstrHandler cpuPrvSwpb = cpuPrvSwapBody<kModel, true>;

}  // namespace

template <bool kThumb, uint8_t kModel>
ArmInstrHandler cpuPrvExtraTransferHandler(ArmForm form) {
    // For a swap the key alone chooses, nonzero SWPB and zero SWP; kThumb plays no part.
    if (form.family == ArmFamily::kSwap) return form.key ? cpuPrvSwpb<kModel> : cpuPrvSwp<kModel>;
    // Bits above the nine key bits are dropped.
    return kTable<kThumb, kModel>[form.key & 511];
}

// The four combinations of state and memory model are instantiated here, where the tables live.
template ArmInstrHandler cpuPrvExtraTransferHandler<false, kMemModelMmu>(ArmForm form);
template ArmInstrHandler cpuPrvExtraTransferHandler<false, kMemModelMpu>(ArmForm form);
template ArmInstrHandler cpuPrvExtraTransferHandler<true, kMemModelMmu>(ArmForm form);
template ArmInstrHandler cpuPrvExtraTransferHandler<true, kMemModelMpu>(ArmForm form);
