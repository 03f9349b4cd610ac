// Coprocessor 15, the system control coprocessor, in its two variants: the MMU variant of the
// PXA SoC (XScale registers included) and the protection-unit variant of the paravirtual SoC.
// Caches are not modelled: cache operations act on the decoded-instruction cache or do
// nothing, and cache locking only reports what the guest asked for.
#include "vexo/Cp15.h"

#include <cstdio>

#include "vexo/CPU.h"
#include "vexo/DecodedCache.h"
#include "vexo/Handlers.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"

namespace {

// Control bits whose change the model cannot follow: 4-7 (forced), 10 and 15.
constexpr uint32_t kUnknownControlBits = 0x84F0;

// An MRC result to Rd; R15 takes the value with interworking.
void WriteResult(ArmCpu* cpu, uint8_t rd, uint32_t value) {
    if (rd == 15) cpuWritePcInterworking(cpu, value);
    else cpu->gpr[rd] = value;
}

// The c7 operations of both variants; false for a combination that is refused.
bool CacheOperation(ArmCp15State* cp15, uint8_t crm, uint8_t op2, uint32_t value) {
    // crm picks the operation group and op2 the variant. Only crm 5 and 7 reach the
    // decoded-instruction cache. The other accepted pairs do nothing: crm 0 op2 4, crm 2 op2 5,
    // crm 6 op2 0-2, crm 10 op2 0-2 or 4, and crm 14 op2 2. Any other pair is refused and becomes
    // an undefined instruction.
    switch (crm) {
        case 5:
        case 7:
            // op2 0 and 2 both move the cache to a new generation, so every decoded line, ARM or
            // Thumb, is decoded again on its next fetch.
            if (op2 == 0 || op2 == 2) {
                icacheInvalidateAll(cp15->icache);
                return true;
            }
            // op2 1 drops only the line holding the address in value. A read passes 0, so an MRC
            // of this pair targets the line at address 0.
            if (op2 == 1) {
                icacheInvalidateLine(cp15->icache, value);
                return true;
            }
            return crm == 5 && op2 == 6;
        case 0: return op2 == 4;
        case 2: return op2 == 5;
        case 6: return op2 <= 2;
        case 10: return op2 <= 2 || op2 == 4;
        case 14: return op2 == 2;
        default: return false;
    }
}

void ReportIcacheLock(uint32_t value) {
    std::fprintf(stderr, "Attempt to lock 0x%08lx+32 in icache\r\n", (unsigned long)value);
}

void ReportDcacheLockMode(uint32_t value) {
    std::fprintf(stderr, "Dcache now %s lock mode\r\n", value ? "in" : "out of");
}

// c0 of both variants: main id and cache type, read only.
bool IdRegister(const ArmCp15State* cp15, bool read, uint8_t crm, uint8_t op2, uint32_t& value) {
    // Writes, any crm other than 0 and any op2 above 1 are refused, so the guest cannot change
    // either id value.
    if (!read || crm != 0 || op2 > 1) return false;
    value = op2 == 0 ? cp15->mainId : cp15->cacheType;
    return true;
}

// The control write of the MMU variant. Bits the model cannot follow halt the emulation.
void WriteMmuControl(ArmCp15State* cp15, uint32_t value) {
    ArmCpu* cpu = cp15->cpu;
    uint32_t control = cp15->control;
    // Bit 7 of the value is dropped and bits 4-6 are forced on before the compare. Example:
    // control 0x4072 and value 0x2071 give 0x2071 ^ 0x4072 = 0x6003. No unknown bit is set, so
    // bits 13 and 0 are applied, while the change in bits 14 and 1 is not recorded.
    uint32_t changed = ((value & ~0x80u) | 0x70) ^ control;
    // The check runs before anything is applied, so a halting write leaves control and the vector
    // base as they were.
    if (changed & kUnknownControlBits) {
        std::fprintf(stderr, "cp15: unknown bits changed (0x%08lx) 0x%08lx -> 0x%08lx, halting\n",
                     (unsigned long)(changed & kUnknownControlBits), (unsigned long)control,
                     (unsigned long)value);
        cpuHalt(cpu, "CP15: unknown bits changed");
        return;
    }
    // Only bits 13, 9, 8 and 0 are toggled into control. A change in any other bit outside the
    // halting set is dropped, and reads keep showing the old value.
    if (changed & (1u << 13)) {
        cpu->excVectorBase = (value & (1u << 13)) ? 0xFFFF0000 : 0;
        control ^= 1u << 13;
    }
    if (changed & (1u << 9)) {
        cp15->mmu->rBit = (value >> 9) & 1;
        control ^= 1u << 9;
    }
    if (changed & (1u << 8)) {
        cp15->mmu->sBit = (value >> 8) & 1;
        control ^= 1u << 8;
    }
    // Bit 0 is recorded and signalled, not applied: no translator state changes in this call. The
    // countdown of 2 and kStopMmuSwitch carry the switch forward.
    if (changed & 1) {
        control ^= 1;
        cp15->mmuSwitchCountdown = 2;
        cpu->stopFlags |= kStopMmuSwitch;
    }
    cp15->control = control;
}

bool MmuRegister(ArmCp15State* cp15, bool read, uint8_t crn, uint8_t crm, uint8_t op2, uint32_t& value) {
    ArmCpu* cpu = cp15->cpu;
    ArmMmuState* mmu = cp15->mmu;
    switch (crn) {
        case 0:
            return IdRegister(cp15, read, crm, op2, value);
        case 1:
            if (crm == 0 && op2 == 0) {
                // Bit 1 is never stored, yet every read shows it set.
                if (read) value = cp15->control | 2;
                else WriteMmuControl(cp15, value);
                return true;
            }
            // Any access with crm 1 is accepted: a read yields 0 and a write is discarded.
            if (crm == 1) {
                std::fputs("sony cr1 bug?\n", stderr);
                value = 0;
                return true;
            }
            // The auxiliary control register exists only when xscale is set; otherwise op2 1 is
            // refused.
            if (op2 == 1 && cp15->xscale) {
                if (read) value = cp15->auxControl;
                else cp15->auxControl = value;
                return true;
            }
            return false;
        case 2:
            if (read) {
                value = cp15->ttb;
            } else {
                cp15->ttb = value;
                // The guest's value is always kept in ttb, but it reaches the MMU only while
                // control bit 0 is set. A new TLB generation comes first, so no translation made
                // under the old base survives.
                if (cp15->control & 1) {
                    mmuNewTlbGeneration(mmu);
                    mmu->tableBase = value;
                }
            }
            return true;
        case 3:
            if (read) value = mmu->domainAccess;
            else mmu->domainAccess = value;
            return true;
        case 5:
            if (read) value = cp15->fsr;
            else cp15->fsr = value;
            return true;
        case 6:
            if (read) value = cp15->far;
            else cp15->far = value;
            return true;
        case 7:
            // A read passes 0 as the address, and an accepted operation returns 0 to Rd on MRC.
            if (!CacheOperation(cp15, crm, op2, read ? 0 : value)) return false;
            value = 0;
            return true;
        case 8:
            // Every crm and op2 of c8, read or write, is accepted and discards the whole TLB at
            // once.
            mmuNewTlbGeneration(mmu);
            value = 0;
            return true;
        case 9:
            // Only crm 1 (instruction lock) and crm 2 (data lock mode) with op2 0 are accepted.
            // Both are only reported on stderr.
            if (op2 != 0 || (crm != 1 && crm != 2)) return false;
            if (crm == 1) ReportIcacheLock(read ? 0 : value);
            else ReportDcacheLockMode(read ? 0 : value);
            value = 0;
            return true;
        case 10:
            // Only writes with crm 0 and op2 0 or 1 are accepted, and they change nothing.
            return !read && crm == 0 && op2 <= 1;
        case 13:
            if (read) value = cpu->fcsePid;
            else cpu->fcsePid = value & 0xFE000000;
            return true;
        case 14:
            // XScale only: the listed crm values read as 0 and ignore writes.
            if (!cp15->xscale || op2 != 0) return false;
            if (crm != 0 && crm != 3 && crm != 4 && crm != 8 && crm != 9) return false;
            value = 0;
            return true;
        case 15:
            if (!cp15->xscale || crm != 1 || op2 != 0) return false;
            if (read) value = cpu->cpAccess;
            else cpu->cpAccess = uint16_t(value & 0x3FFF);
            return true;
        default:
            return false;
    }
}

bool MpuRegister(ArmCp15State* cp15, bool read, uint8_t crn, uint8_t crm, uint8_t op2, uint32_t& value) {
    ArmCpu* cpu = cp15->cpu;
    ArmMpuState* mpu = cp15->mpu;
    switch (crn) {
        case 0:
            return IdRegister(cp15, read, crm, op2, value);
        case 1:
            if (crm != 0 || op2 != 0) return false;
            if (read) {
                value = cp15->control | 2;
            } else {
                // Bit 1, bits 8-11 and bits 20-31 are dropped, and bits 4-6 are forced on. Unlike
                // the MMU variant, no change halts, and bits 13 and 0 are applied on every write,
                // whether they changed or not.
                cp15->control = (value & 0x000FF0FD) | 0x70;
                cpu->excVectorBase = (value & (1u << 13)) ? 0xFFFF0000 : 0;
                mpu->enabled = value & 1;
            }
            return true;
        case 2:
            if (read) value = mpu->cacheableBits;
            else mpuSetCacheable(mpu, uint8_t(value));
            return true;
        case 3:
            if (read) value = mpu->bufferableBits;
            else mpu->bufferableBits = uint8_t(value);
            return true;
        case 5:
            if (read) value = mpu->accessBits;
            else mpuSetAccess(mpu, uint16_t(value));
            return true;
        case 6: {
            // crm selects the region, wrapped to 0-7. A read comes from regions[7 - region], so
            // region 0 reads slot 7.
            uint32_t region = crm & 7;
            if (read) value = mpu->regions[7 - region].reg;
            else mpuSetRegion(mpu, region, value & kMpuRegionWritable);
            return true;
        }
        case 7:
            if (!CacheOperation(cp15, crm, op2, read ? 0 : value)) return false;
            value = 0;
            return true;
        case 9:
            // Here the lock reports sit at crm 0 with op2 0 and 1, not at crm 1 and 2 as in the
            // MMU variant.
            if (crm != 0 || op2 > 1) return false;
            if (op2 == 0) ReportIcacheLock(read ? 0 : value);
            else ReportDcacheLockMode(read ? 0 : value);
            value = 0;
            return true;
        default:
            return false;
    }
}

template <bool kMmu>
bool RegXfer(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1, uint8_t rd, uint8_t crn,
             uint8_t crm, uint8_t op2) {
    // The two-form of the instruction and any op1 other than 0 are refused outright.
    if (two || op1 != 0) return false;
    auto* cp15 = static_cast<ArmCp15State*>(userData);
    uint32_t value = load ? 0 : cpuReadRegById(cpu, rd);
    bool accepted = kMmu ? MmuRegister(cp15, load, crn, crm, op2, value)
                         : MpuRegister(cp15, load, crn, crm, op2, value);
    // Rd changes only on an accepted MRC; a refused one leaves it as it was.
    if (accepted && load) WriteResult(cpu, rd, value);
    return accepted;
}

}  // namespace

bool cp15MmuRegXfer(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1, uint8_t rd, uint8_t crn,
                    uint8_t crm, uint8_t op2) {
    return RegXfer<true>(cpu, userData, two, load, op1, rd, crn, crm, op2);
}

bool cp15MpuRegXfer(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1, uint8_t rd, uint8_t crn,
                    uint8_t crm, uint8_t op2) {
    return RegXfer<false>(cpu, userData, two, load, op1, rd, crn, crm, op2);
}
