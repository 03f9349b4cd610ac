/*
 * Models the PXA clock and power managers and their coprocessor controls, all sharing one
 * pxaPwrClkState that pxaPwrClkInit fills with reset values. Two bus handlers serve the register
 * windows. The power manager handler applies per-chip write masks, write-one-to-clear status bits
 * and PXA270-only registers. The CP14 handler turns PWRMODE writes into idle or a sleep that
 * resets the core, and keeps the turbo bit from CCLKCFG. Save and load move 17 registers plus
 * turbo.
 */
#include "soc/PxaPwrClk.h"

#include "soc/PxaAccess.h"
#include "soc/SoC.h"
#include "vexo/CPU.h"
#include "vexo/Handlers.h"

void pxaPwrClkInit(pxaPwrClkState* state, ArmCpu* cpu, SoC* soc, bool pxa270) {
    *state = pxaPwrClkState{};
    state->cpu = cpu;
    state->soc = soc;
    state->pxa270 = pxa270;
    state->cccr = 0x122;
    state->cken = 0x179EF;
    state->oscc = 3;
    state->pssr = 0x20;
    state->pwer = state->prer = state->pfer = 3;
    state->rcsr = 1;
    state->pslr = pxa270 ? 0xCC000000 : 0;
}

bool pxaPwrClkPrvClockMgrMemAccessF(void* context, uint32_t address, uint32_t size, bool write,
                                    void* buffer) {
    auto* state = static_cast<pxaPwrClkState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaPwrClkPrvClockMgrMemAccessF", write, size, address);
    // Only offsets 0, 4 and 8 map to registers. Any other offset reads 0 and ignores writes.
    uint32_t offset = (address - kPxaClockMgrBase) & ~3u;
    uint32_t* reg = offset == 0 ? &state->cccr : offset == 4 ? &state->cken : offset == 8 ? &state->oscc : nullptr;
    // Writes to OSCC (offset 8) are ignored, so it keeps its reset value of 3.
    if (!write) {
        pxaStore32(buffer, reg ? *reg : 0);
    } else if (reg && offset != 8) {
        *reg = pxaLoad32(buffer);
    }
    return true;
}

bool pxaPwrClkPrvPowerMgrMemAccessF(void* context, uint32_t address, uint32_t size, bool write,
                                    void* buffer) {
    auto* s = static_cast<pxaPwrClkState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaPwrClkPrvPowerMgrMemAccessF", write, size, address);
    uint32_t offset = (address - kPxaPowerMgrBase) & ~3u;
    bool pxa270 = s->pxa270;
    uint32_t* reg = nullptr;
    // Plain writes are ANDed with the mask. For example, writing 0xFF to PMCR keeps 1 on a PXA255
    // and 0x3F on a PXA270.
    uint32_t mask = 0xFFFFFFFF;  // written bits kept
    bool clearOnOne = false;
    bool only270 = false;
    switch (offset) {
        case 0x00: reg = &s->pmcr; mask = pxa270 ? 0x3F : 1; break;
        // Clear-on-one registers drop each bit written as 1. For example, RCSR at 1, written with
        // 1, becomes 0.
        case 0x04: reg = &s->pssr; clearOnOne = true; break;
        case 0x08: reg = &s->pspr; break;
        case 0x0C: reg = &s->pwer; mask = pxa270 ? 0xDF9FFE1B : 0xF000FFFF; break;
        case 0x10: reg = &s->prer; mask = pxa270 ? 0x0100FE1B : 0xFFFF; break;
        case 0x14: reg = &s->pfer; mask = pxa270 ? 0x0100FE1B : 0xFFFF; break;
        case 0x18: reg = &s->pedr; clearOnOne = true; break;
        case 0x1C: reg = &s->pcfr; mask = pxa270 ? 0xDCD7 : 7; break;
        case 0x20: case 0x24: case 0x28: reg = &s->pgsr[(offset - 0x20) / 4]; break;
        case 0x2C: reg = &s->pgsr[3]; mask = 0x1FFFFFF; only270 = true; break;
        case 0x30: reg = &s->rcsr; clearOnOne = true; break;
        case 0x34: reg = &s->pslr; mask = pxa270 ? 0xFFD00F0C : 2; break;
        case 0x38: reg = &s->pstr; mask = 0xF0C; only270 = true; break;
        case 0x40: reg = &s->pvcr; mask = 0x1F04FFF; only270 = true; break;
        case 0x4C: reg = &s->pucr; mask = 0x2D; only270 = true; break;
        case 0x50: reg = &s->pkwr; mask = 0xFFFFF; only270 = true; break;
        case 0x54: reg = &s->pksr; clearOnOne = true; only270 = true; break;
        default:
            // Offsets 0x80 to 0xFC give PCMD indexes 0 to 31.
            if (offset >= 0x80 && offset <= 0xFC) {
                reg = &s->pcmd[(offset - 0x80) / 4];
                mask = 0x1FFF;
                only270 = true;
            }
            break;
    }
    // Unmapped offsets, and PXA270-only registers on other chips, fail the access. The clock
    // handler reads 0 instead.
    if (!reg || (only270 && !pxa270)) return false;
    if (!write) {
        pxaStore32(buffer, *reg);
    } else if (clearOnOne) {
        *reg &= ~pxaLoad32(buffer);
    } else {
        *reg = pxaLoad32(buffer) & mask;
    }
    return true;
}

namespace {

void WriteResult(ArmCpu* cpu, uint8_t rd, uint32_t value) {
    if (rd == 15) cpuWritePcInterworking(cpu, value);
    else cpu->gpr[rd] = value;
}

void EnterIdle(pxaPwrClkState* s) {
    SoC* soc = s->soc;
    // Nothing happens without a SoC, while it is already idle, or when EnterIdle refuses.
    // Otherwise the core is marked sleeping and its pending flags are recalculated.
    if (!soc || soc->idle || !soc->EnterIdle()) return;
    soc->idle = 1;
    ArmCpu* cpu = s->cpu;
    cpu->sleeping = 1;
    cpuPrvRecalcPendingFlags(cpu);
}

}  // namespace

bool pxaPwrClkCp14Access(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1,
                         uint8_t rd, uint8_t crn, uint8_t crm, uint8_t op2) {
    auto* s = static_cast<pxaPwrClkState*>(userData);
    // Only the single-register form with op1 0 and CRm 0 is handled; anything else returns false.
    if (two || op1 || crm) return false;
    if (load) {
        // Reads of CRn 6 or 10 with op2 0, and of CRn 7 with any op2, return 0.
        if (((crn == 6 || crn == 10) && op2 == 0) || crn == 7) {
            WriteResult(cpu, rd, 0);
            return true;
        }
        return false;
    }
    uint32_t value = cpuReadRegById(cpu, rd);
    switch (crn) {
        case 7:  // PWRMODE
            // A nonzero op2 is accepted but changes nothing.
            if (op2 != 0) return true;
            if (value == 1) {
                EnterIdle(s);
            } else if (value == 3) {
                // Sleep ends in a reset; RCSR tells the OS that it woke from sleep.
                s->rcsr |= 4;
                cpuReset(cpu, 0);
                cpu->stopFlags |= kStopRedispatch | kStopSlice;
            } else {
                std::fprintf(stderr, "Someone tried to set processor power mode (cp14 reg7) to 0x%08lx\n",
                             static_cast<unsigned long>(value));
            }
            return true;
        case 6:  // CCLKCFG
            if (op2 != 0) return true;
            // Only bit 0 is kept. Bit 1 is only reported, together with CCCR.
            s->turbo = value & 1;
            if (value & 2) {
                std::fprintf(stderr, "Set speed mode (CCCR + cp14 reg6) to 0x%08lx 0x%08lx\n",
                             static_cast<unsigned long>(s->cccr), static_cast<unsigned long>(value));
            }
            return true;
        // Writes to CRn 10 are accepted and discarded.
        case 10: return true;
        default: return false;
    }
}

bool pxaCp7Access(ArmCpu* cpu, void*, bool two, uint8_t load, uint8_t op1, uint8_t rd, uint8_t crn,
                  uint8_t, uint8_t op2) {
    // Only MRC from CRn 4 with op1 and op2 zero is served, always yielding 0.
    if (two || !load || op1 || op2 || crn != 4) return false;
    WriteResult(cpu, rd, 0);
    return true;
}

void pxaPwrClkSave(const pxaPwrClkState& s, SavestateChunk* chunk) {
    if (!chunk) return;
    // The order here must match the field list in pxaPwrClkLoad. PSTR, PVCR, PUCR, PKWR, PKSR and
    // PCMD are not saved.
    for (uint32_t word : {s.cccr, s.cken, s.oscc, s.pmcr, s.pssr, s.pspr, s.pwer, s.prer, s.pfer,
                          s.pedr, s.pcfr, s.pgsr[0], s.pgsr[1], s.pgsr[2], s.pgsr[3], s.rcsr, s.pslr,
                          uint32_t(s.turbo)}) {
        chunk->Put32(word);
    }
}

bool pxaPwrClkLoad(pxaPwrClkState& s, SavestateChunk* chunk) {
    uint32_t w[kChunkPxaPwrClkWords];
    // All 18 words are read and checked before any field is written, so a failed chunk leaves the
    // state unchanged.
    for (uint32_t& word : w) word = chunk->Get32();
    if (chunk->Failed()) return false;
    uint32_t* fields[] = {&s.cccr, &s.cken, &s.oscc, &s.pmcr, &s.pssr, &s.pspr,
                          &s.pwer, &s.prer, &s.pfer, &s.pedr, &s.pcfr, &s.pgsr[0],
                          &s.pgsr[1], &s.pgsr[2], &s.pgsr[3], &s.rcsr, &s.pslr};
    for (unsigned i = 0; i < sizeof fields / sizeof fields[0]; ++i) *fields[i] = w[i];
    // Word 17 is turbo, reduced to bit 0 as CCLKCFG writes keep it.
    s.turbo = w[17] & 1;
    return true;
}
