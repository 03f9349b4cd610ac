// The ARM decode space, written once: a word is classified into a form (a family and the fields
// the decoder fixes for it), and each instance (ARM or Thumb, MMU or protection unit) maps the
// form to its handler. The condition field takes no part, except that 1111 selects the
// unconditional space.
#pragma once

#include <cstdint>

#include "vexo/Handlers.h"

enum class ArmFamily : uint8_t {
    kUndefined,
    kPld,
    kBlxImm,          // key: H
    kCoproc2Mem,      // LDC2, STC2 and the two-register transfers of that space
    kCoproc2,         // CDP2, MCR2, MRC2
    kHypercall,       // key: low 16 bits of the word
    kExtraTransfer,   // key: kind << 5 | Rn=PC << 4 | P << 3 | W << 2 | I << 1 | U, plus Rd=PC << 8 for STRH
    kSwap,            // key: B
    kMul,             // key: S
    kMla,             // key: S
    kMull,            // key: S
    kMlal,            // key: S
    kMrs,             // key: R
    kMsrReg,          // key: R << 1 | Rm=PC
    kClz,
    kBx,
    kBlxReg,
    kQadd,            // key: op (0 QADD, 1 QSUB, 2 QDADD, 3 QDSUB)
    kBkpt,
    kSmlaxy,          // key: y << 1 | x (bits 6-5)
    kSmlawy,
    kSmlalxy,         // key: y << 1 | x
    kSmulxy,          // key: y << 1 | x
    kDataProc,        // key: opcode << 3 | S << 2 | Rn=PC << 1 | Rd=PC
    kMsrImm,          // key: R << 2 | Rn=PC << 1 | Rd=PC
    kLoadStore,       // key: see cpuPrvClassifyArm
    kBlockTransfer,   // key: bits 24-20
    kBranch,          // key: L
    kCoprocMem,       // LDC, STC, MCRR, MRRC
    kCoproc,          // CDP, MCR, MRC
    kSwi,
};

// Extra load/store kinds (L << 2 | bits 6-5).
enum : uint8_t {
    kExtraStrh = 0b001,
    kExtraLdrd = 0b010,
    kExtraStrd = 0b011,
    kExtraLdrh = 0b101,
    kExtraLdrsb = 0b110,
    kExtraLdrsh = 0b111,
};

struct ArmForm {
    ArmFamily family;
    uint16_t key;
    bool operator==(const ArmForm&) const = default;
};

// Pure: the form of one ARM word.
ArmForm cpuPrvClassifyArm(uint32_t word);

// The decoders of the four instances. The Thumb decoders receive a translated ARM word.
ArmInstrHandler cpuPrvDecodeArmMmu(uint32_t word);
ArmInstrHandler cpuPrvDecodeArmMpu(uint32_t word);
ArmInstrHandler cpuPrvDecodeArmWordThumbMmu(uint32_t word);
ArmInstrHandler cpuPrvDecodeArmWordThumbMpu(uint32_t word);

// Handler lookups of the families, per instance (HandlersDataProc.cpp, HandlersMultiply.cpp,
// HandlersStatus.cpp, and the transfers below).
// Data processing also by the shape of the word's operand 2.
template <bool kThumb>
ArmInstrHandler cpuPrvDataProcHandler(uint32_t key, uint32_t word);
ArmInstrHandler cpuPrvMultiplyHandler(ArmForm form);
template <bool kThumb>
ArmInstrHandler cpuPrvStatusHandler(ArmForm form);
// HandlersLoadStore.cpp, HandlersExtraTransfer.cpp (swaps included), HandlersBlockTransfer.cpp.
template <bool kThumb, uint8_t kModel>
ArmInstrHandler cpuPrvLoadStoreHandler(uint32_t key);
template <bool kThumb, uint8_t kModel>
ArmInstrHandler cpuPrvExtraTransferHandler(ArmForm form);
template <bool kThumb, uint8_t kModel>
ArmInstrHandler cpuPrvBlockTransferHandler(uint32_t key);
// HandlersException.cpp: SWI, BKPT and the coprocessor instructions.
template <bool kThumb, uint8_t kModel>
ArmInstrHandler cpuPrvExceptionHandler(ArmForm form);
// HandlersHypercall.cpp: the hypercall words by their low halfword (ARM instances only).
template <uint8_t kModel>
ArmInstrHandler cpuPrvHypercallHandler(uint16_t key);
