// Thumb decoding: nearly every halfword is run as its exact ARM equivalent by the Thumb instance
// of the ARM handlers; the few without one have dedicated forms.
#pragma once

#include <cstdint>

#include "vexo/Decoder.h"

// Halfword -> ARM word; 0 for the dedicated forms. Built once per process by cpuBuildTables.
extern uint32_t thumbToArmTable[65536];
void cpuPrvBuildThumbTable();

enum class ThumbDedicated : uint8_t {
    kNone,          // translated through thumbToArmTable
    kAddHigh,       // key: Rd=PC << 1 | Rm=PC
    kMovHigh,       // key: Rd=PC << 1 | Rm=PC
    kBx,            // key: Rm=PC
    kBlx,           // key: Rm=PC
    kLdrPc,         // LDR Rd, [PC, #imm8 << 2]
    kAddPc,         // ADD Rd, PC, #imm8 << 2
    kAddSp,         // ADD Rd, SP, #imm8 << 2
    kBlxSuffix,     // second half of BLX (immediate)
    kBlPrefix,      // first half of BL or BLX
    kBlSuffix,      // second half of BL
};

struct ThumbForm {
    ThumbDedicated dedicated;
    uint8_t key;
    ArmForm arm;    // the form of the translated word when not dedicated
};

// Pure: the form of one halfword and the word its handler receives (the translated ARM word, or
// the halfword itself for a dedicated form).
ThumbForm cpuPrvClassifyThumb(uint16_t halfword, uint32_t* word);

// The dedicated handler of a form (HandlersThumb.cpp).
template <uint8_t kModel>
ArmInstrHandler cpuPrvThumbDedicatedHandler(ThumbForm form);

ArmInstrHandler cpuPrvDecodeThumbMmu(uint16_t halfword, uint32_t* word);
ArmInstrHandler cpuPrvDecodeThumbMpu(uint16_t halfword, uint32_t* word);
