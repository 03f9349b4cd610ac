/*
 * Keeps the PXA interrupt controller's pending, mask and steering words for 64 lines and turns
 * them into the core's IRQ and FIQ inputs. Devices call pxaIcSetLine, which updates a pending bit,
 * may end idle and recomputes both outputs; guest writes to mask or steering words, by memory or
 * coprocessor 6, recompute them as well. The PXA270's priority entries feed pxaIcHighestPriority,
 * which ICHP reads. The redrive pair brackets a restore and finally sets the core's levels
 * outright.
 */
#include "soc/PxaIc.h"

#include "soc/PxaAccess.h"
#include "soc/SoC.h"
#include "vexo/CPU.h"
#include "vexo/Handlers.h"

namespace {

// A pending, enabled line counts as IRQ when its ICLR bit is clear; FiqPending takes the set bits,
// so each such line lands in exactly one of the two.
uint32_t IrqPending(const pxaIcState* ic, unsigned bank) {
    return ic->icpr[bank] & ic->icmr[bank] & ~ic->iclr[bank];
}

uint32_t FiqPending(const pxaIcState* ic, unsigned bank) {
    return ic->icpr[bank] & ic->icmr[bank] & ic->iclr[bank];
}

// The core's inputs count raised sources, so they change only when a level changes.
void RecomputeOutputs(pxaIcState* ic) {
    uint8_t fiq = (FiqPending(ic, 0) | FiqPending(ic, 1)) != 0;
    uint8_t irq = (IrqPending(ic, 0) | IrqPending(ic, 1)) != 0;
    if (fiq != ic->lastFiq) cpuIrq(ic->cpu, true, fiq);
    if (irq != ic->lastIrq) cpuIrq(ic->cpu, false, irq);
    ic->lastFiq = fiq;
    ic->lastIrq = irq;
}

// Only VAL (register bit 31, entry bit 7) and the id in bits 0-5 survive; e.g. writing 0x80000015
// stores 0x95 and reads back 0x80000015.
uint32_t ReadPriority(const pxaIcState* ic, unsigned index) {
    uint8_t value = ic->ipr[index];
    return uint32_t(value >> 7) << 31 | (value & 0x3F);
}

void WritePriority(pxaIcState* ic, unsigned index, uint32_t value) {
    ic->ipr[index] = uint8_t((value >> 31) << 7 | (value & 0x3F));
}

enum class Register { kIcip, kIcmr, kIclr, kIcfp, kIcpr, kIcip2, kIcmr2, kIclr2, kIcfp2, kIcpr2, kIchp };

uint32_t ReadRegister(const pxaIcState* ic, Register reg) {
    switch (reg) {
        case Register::kIcip: return IrqPending(ic, 0);
        case Register::kIcmr: return ic->icmr[0];
        case Register::kIclr: return ic->iclr[0];
        case Register::kIcfp: return FiqPending(ic, 0);
        case Register::kIcpr: return ic->icpr[0];
        case Register::kIcip2: return IrqPending(ic, 1);
        case Register::kIcmr2: return ic->icmr[1];
        case Register::kIclr2: return ic->iclr[1];
        case Register::kIcfp2: return FiqPending(ic, 1);
        case Register::kIcpr2: return ic->icpr[1];
        case Register::kIchp: return pxaIcHighestPriority(ic);
    }
    return 0;
}

}  // namespace

void pxaIcInit(pxaIcState* ic, ArmCpu* cpu, SoC* soc, bool pxa270) {
    *ic = pxaIcState{};
    ic->cpu = cpu;
    ic->soc = soc;
    ic->pxa270 = pxa270;
}

void pxaIcSetLine(pxaIcState* ic, unsigned line, bool level) {
    if (line >= 64) return;
    unsigned bank = line / 32;
    uint32_t bit = 1u << (line % 32);
    uint32_t old = ic->icpr[bank];
    // Only the pending bit changes here: no wake-up, no output update.
    if (ic->redriving) {
        ic->icpr[bank] = level ? old | bit : old & ~bit;
        return;
    }
    if (level) {
        ic->icpr[bank] |= bit;
        // With DIM clear any raised line ends idle, masked or not.
        SoC* soc = ic->soc;
        if (soc && soc->idle && (!(ic->iccr & 1) || (ic->icmr[bank] & bit))) {
            soc->idle = 0;
            ic->cpu->sleeping = 0;
            cpuPrvRecalcPendingFlags(ic->cpu);
            soc->WakeFromIdle();
        }
    } else {
        ic->icpr[bank] &= ~bit;
    }
    if (ic->icpr[bank] != old) RecomputeOutputs(ic);
}

void pxaIcBeginRedrive(pxaIcState* ic) { ic->redriving = 1; }

// The cached levels are rebuilt without cpuIrq, and the core's inputs are set outright from them
// instead of being stepped.
void pxaIcEndRedrive(pxaIcState* ic) {
    ic->redriving = 0;
    ic->lastFiq = (FiqPending(ic, 0) | FiqPending(ic, 1)) != 0;
    ic->lastIrq = (IrqPending(ic, 0) | IrqPending(ic, 1)) != 0;
    // The controller is the core's only interrupt source on this board.
    cpuSetIrqSources(ic->cpu, ic->lastIrq, ic->lastFiq);
}

uint32_t pxaIcHighestPriority(const pxaIcState* ic) {
    uint32_t result = 0x001F001F;
    for (uint8_t entry : ic->ipr) {
        if (!(entry & 0x80)) continue;
        unsigned id = entry & 0x3F, bank = id / 32;
        uint32_t bit = 1u << (id % 32);
        if (!(result & 0x80000000) && (IrqPending(ic, bank) & bit)) {
            result = (result & ~0x001F0000u) | id << 16 | 0x80000000;
        }
        if (!(result & 0x8000) && (FiqPending(ic, bank) & bit)) {
            result = (result & ~0x1Fu) | id | 0x8000;
        }
    }
    return result;
}

bool pxaIcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* ic = static_cast<pxaIcState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaIcPrvMemAccessF", write, size, address);
    uint32_t offset = (address - kPxaIcBase) & ~3u;
    uint32_t value = write ? pxaLoad32(buffer) : 0;
    // 0x1C-0x98 hold priority entries 0-31 and 0xB0-0xCC entries 32-39; both ranges are served
    // before the PXA270-only check.
    if (offset >= 0x1C && offset <= 0x98) {
        unsigned index = (offset - 0x1C) / 4;
        if (write) WritePriority(ic, index, value);
        else pxaStore32(buffer, ReadPriority(ic, index));
        return true;
    }
    if (offset >= 0xB0 && offset <= 0xCC) {
        unsigned index = 32 + (offset - 0xB0) / 4;
        if (write) WritePriority(ic, index, value);
        else pxaStore32(buffer, ReadPriority(ic, index));
        return true;
    }
    // Offsets past the last register and the PXA270's own registers elsewhere fail silently:
    // the guest gets its data abort and nothing is printed.
    bool pxa270Only = offset == 0x18 || (offset >= 0x9C && offset <= 0xAC);
    if (pxa270Only && !ic->pxa270) return false;
    Register reg;
    uint32_t* store = nullptr;  // the writable ones; the others ignore writes
    switch (offset) {
        case 0x00: reg = Register::kIcip; break;
        case 0x04: reg = Register::kIcmr; store = &ic->icmr[0]; break;
        case 0x08: reg = Register::kIclr; store = &ic->iclr[0]; break;
        case 0x0C: reg = Register::kIcfp; break;
        case 0x10: reg = Register::kIcpr; break;
        case 0x14:
            if (write) ic->iccr = value & 1;
            else pxaStore32(buffer, ic->iccr);
            return true;
        case 0x18: reg = Register::kIchp; break;
        case 0x9C: reg = Register::kIcip2; break;
        case 0xA0: reg = Register::kIcmr2; store = &ic->icmr[1]; break;
        case 0xA4: reg = Register::kIclr2; store = &ic->iclr[1]; break;
        case 0xA8: reg = Register::kIcfp2; break;
        case 0xAC: reg = Register::kIcpr2; break;
        default: return false;
    }
    if (!write) {
        pxaStore32(buffer, ReadRegister(ic, reg));
    } else if (store) {
        *store = value;
        // A new mask or steering word can change both outputs, hence the recompute; writes to
        // computed or pending registers are accepted and dropped.
        RecomputeOutputs(ic);
    }
    return true;
}

bool pxaIcPrvCoproc6Access(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1,
                           uint8_t rd, uint8_t crn, uint8_t crm, uint8_t op2) {
    auto* ic = static_cast<pxaIcState*>(userData);
    if (two || op1 || crm || op2) return false;
    static constexpr Register kReadable[] = {
        Register::kIcip, Register::kIcmr,  Register::kIclr,  Register::kIcfp,
        Register::kIcpr, Register::kIchp,  Register::kIcip2, Register::kIcmr2,
        Register::kIclr2, Register::kIcfp2, Register::kIcpr2,
    };
    if (load) {
        // CRn indexes kReadable: 0 ICIP, 1 ICMR, 2 ICLR, 3 ICFP, 4 ICPR, 5 ICHP, 6-10 ICIP2 to
        // ICPR2; a read into r15 becomes an interworking PC write.
        if (crn >= sizeof kReadable / sizeof kReadable[0]) return false;
        uint32_t value = ReadRegister(ic, kReadable[crn]);
        if (rd == 15) cpuWritePcInterworking(cpu, value);
        else cpu->gpr[rd] = value;
        return true;
    }
    uint32_t value = cpuReadRegById(cpu, rd);
    switch (crn) {
        case 1: ic->icmr[0] = value; break;
        case 2: ic->iclr[0] = value; break;
        case 7: ic->icmr[1] = value; break;
        case 8: ic->iclr[1] = value; break;
        default: return false;
    }
    RecomputeOutputs(ic);
    return true;
}

// 18 words: ICCR, ten words of four priority entries (entry 4k in the low byte), the cached
// levels, then ICMR, ICLR and ICPR per bank.
void pxaIcSave(const pxaIcState& ic, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(ic.iccr);
    for (unsigned word = 0; word < kPxaIcPriorities / 4; ++word) {
        uint32_t packed = 0;
        for (unsigned k = 0; k < 4; ++k) packed |= uint32_t(ic.ipr[word * 4 + k]) << (8 * k);
        chunk->Put32(packed);
    }
    chunk->Put32(uint32_t(ic.lastIrq) << 1 | ic.lastFiq);
    chunk->Put32(ic.icmr[0]);
    chunk->Put32(ic.iclr[0]);
    chunk->Put32(ic.icpr[0]);
    chunk->Put32(ic.icmr[1]);
    chunk->Put32(ic.iclr[1]);
    chunk->Put32(ic.icpr[1]);
}

// Every word is read before Failed is checked, so a short chunk changes nothing; 0xBF keeps only
// VAL and the id bits of each entry.
bool pxaIcLoad(pxaIcState& ic, SavestateChunk* chunk) {
    uint32_t iccr = chunk->Get32();
    uint32_t priorities[kPxaIcPriorities / 4];
    for (uint32_t& word : priorities) word = chunk->Get32();
    // The saved IRQ and FIQ levels are not taken: the board re-derives them, and the core's,
    // from the lines and the registers once every chunk is read.
    chunk->Get32();
    uint32_t regs[6];
    for (uint32_t& word : regs) word = chunk->Get32();
    if (chunk->Failed()) return false;
    ic.iccr = iccr & 1;
    for (unsigned i = 0; i < kPxaIcPriorities; ++i) {
        ic.ipr[i] = uint8_t(priorities[i / 4] >> (8 * (i % 4))) & 0xBF;
    }
    ic.icmr[0] = regs[0];
    ic.iclr[0] = regs[1];
    ic.icpr[0] = regs[2];
    ic.icmr[1] = regs[3];
    ic.iclr[1] = regs[4];
    ic.icpr[1] = regs[5];
    return true;
}
