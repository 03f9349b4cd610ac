/*
 * Models the memory controller's registers as storage that reads back what was written. The access
 * handler decodes the offset. Some registers exist only on the PXA270 and SXMRS only on the other
 * model, BOOT_DEF reads as a constant, and a few registers are narrowed on write. Save and Load
 * move 24 words in one fixed order.
 */
#include "soc/PxaMemCtrlr.h"

#include "soc/PxaAccess.h"

// pxa270 decides which offsets the access handler accepts. The other assignments give each
// register its reset content.
void pxaMemCtrlrInit(pxaMemCtrlrState* s, bool pxa270) {
    *s = pxaMemCtrlrState{};
    s->pxa270 = pxa270;
    s->mdcnfg = 0x0B000B00;
    s->mdrefr = 0x23CA4FFF;
    s->msc[0] = s->msc[1] = s->msc[2] = 0x7FF07FF0;
    s->sxcnfg = 0x40044004;
    s->mdmrs = 0x00220022;
    s->arbCntl = 0x00800234;
    for (uint32_t& word : s->bscntr) word = 0x55555555;
    s->lcdbscntr = 5;
}

bool pxaMemCtrlrPrvClockMgrMemAccessF(void* context, uint32_t address, uint32_t size, bool write,
                                      void* buffer) {
    auto* s = static_cast<pxaMemCtrlrState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaMemCtrlrPrvClockMgrMemAccessF", write, size, address);
    uint32_t offset = (address - kPxaMemCtrlrBase) & ~3u;
    // Offsets past 0x64 fail at once. Offsets inside that range but not listed below, such as
    // 0x18, fail later because no register is picked.
    if (offset > 0x64) return false;
    uint32_t value = write ? pxaLoad32(buffer) : 0;
    if (write) std::fprintf(stderr, " MEM: 0x%08x -> [0x%08lx]\n", value, static_cast<unsigned long>(address & ~3u));
    bool pxa270 = s->pxa270;
    uint32_t* reg = nullptr;
    uint32_t mask = 0xFFFFFFFF;
    switch (offset) {
        case 0x00: reg = &s->mdcnfg; break;
        case 0x04: reg = &s->mdrefr; break;
        case 0x08: case 0x0C: case 0x10: reg = &s->msc[(offset - 0x08) / 4]; break;
        case 0x14: reg = &s->mecr; break;
        case 0x1C: reg = &s->sxcnfg; break;
        // SXMRS exists only when the model is not a PXA270, and 0x24 fails on a PXA270.
        case 0x24: if (!pxa270) reg = &s->sxmrs; break;
        case 0x28: reg = &s->mcmem[0]; break;
        case 0x2C: reg = &s->mcmem[1]; break;
        case 0x30: reg = &s->mcatt[0]; break;
        case 0x34: reg = &s->mcatt[1]; break;
        case 0x38: reg = &s->mcio[0]; break;
        case 0x3C: reg = &s->mcio[1]; break;
        case 0x40: reg = &s->mdmrs; break;
        case 0x44:  // BOOT_DEF: the boot ROM is 16 bits wide
            if (write) return false;
            pxaStore32(buffer, 9);
            return true;
        case 0x58: reg = &s->mdmrslp; break;
        case 0x20: if (pxa270) reg = &s->flycnfg; break;
        // Writes keep only the masked bits, so writing all ones stores 0xFF800FFF.
        case 0x48: if (pxa270) { reg = &s->arbCntl; mask = 0xFF800FFF; } break;
        // BSCNTR0-1 sit at 0x4C and 0x50, and BSCNTR2-3 at 0x5C and 0x60, with LCDBSCNTR between
        // them at 0x54.
        case 0x4C: case 0x50: if (pxa270) reg = &s->bscntr[(offset - 0x4C) / 4]; break;
        case 0x5C: case 0x60: if (pxa270) reg = &s->bscntr[2 + (offset - 0x5C) / 4]; break;
        case 0x54:
            if (!pxa270) return false;
            if (write) s->lcdbscntr = uint8_t(value & 0xF);
            else pxaStore32(buffer, s->lcdbscntr);
            return true;
        case 0x64:
            if (write) s->sa1111cr = uint16_t(value & 0x313F);
            else pxaStore32(buffer, s->sa1111cr);
            return true;
    }
    // Fails for unlisted offsets and for registers the current model lacks.
    if (!reg) return false;
    if (write) *reg = value & mask;
    else pxaStore32(buffer, *reg);
    return true;
}

// The word order must match the fields table in pxaMemCtrlrLoad. The two narrow registers come
// last, widened to words.
void pxaMemCtrlrSave(const pxaMemCtrlrState& s, SavestateChunk* chunk) {
    if (!chunk) return;
    for (uint32_t word : {s.mdcnfg, s.mdrefr, s.msc[0], s.msc[1], s.msc[2], s.mecr, s.sxcnfg, s.sxmrs,
                          s.mcmem[0], s.mcmem[1], s.mcatt[0], s.mcatt[1], s.mcio[0], s.mcio[1], s.mdmrs,
                          s.arbCntl, s.bscntr[0], s.bscntr[1], s.bscntr[2], s.bscntr[3], s.mdmrslp,
                          s.flycnfg, uint32_t(s.sa1111cr), uint32_t(s.lcdbscntr)}) {
        chunk->Put32(word);
    }
}

bool pxaMemCtrlrLoad(pxaMemCtrlrState& s, SavestateChunk* chunk) {
    uint32_t w[kChunkPxaMemCtrlrWords];
    for (uint32_t& word : w) word = chunk->Get32();
    if (chunk->Failed()) return false;
    uint32_t* fields[] = {&s.mdcnfg,   &s.mdrefr,   &s.msc[0],    &s.msc[1],    &s.msc[2],
                          &s.mecr,     &s.sxcnfg,   &s.sxmrs,     &s.mcmem[0],  &s.mcmem[1],
                          &s.mcatt[0], &s.mcatt[1], &s.mcio[0],   &s.mcio[1],   &s.mdmrs,
                          &s.arbCntl,  &s.bscntr[0], &s.bscntr[1], &s.bscntr[2], &s.bscntr[3],
                          &s.mdmrslp,  &s.flycnfg};
    for (unsigned i = 0; i < sizeof fields / sizeof fields[0]; ++i) *fields[i] = w[i];
    // The last two words are narrowed back, so only their low bits survive.
    s.sa1111cr = uint16_t(w[22]);
    s.lcdbscntr = uint8_t(w[23]);
    return true;
}
