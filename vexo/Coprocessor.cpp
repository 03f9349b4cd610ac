// The coprocessor dispatch: access rule, field split and the call of the slot's callback. A
// missing callback, a refusal or an access that is not allowed is an undefined instruction.
#include "vexo/Handlers.h"

namespace {

bool AccessAllowed(const ArmCpu* cpu, uint32_t cp) {
    return cp >= 14 ? cpu->privileged != 0 : ((cpu->cpAccess >> cp) & 1) != 0;
}

void Refuse(ArmCpu* cpu, uint32_t instr) {
    if (cpu->flagT) cpuPrvInvalidInstr<true>(cpu, instr);
    else cpuPrvInvalidInstr<false>(cpu, instr);
}

void CoprocOp(ArmCpu* cpu, uint32_t instr, bool two) {
    uint32_t cp = (instr >> 8) & 15;
    const ArmCoprocSlot& slot = cpu->coprocSlots[cp];
    uint8_t crn = (instr >> 16) & 15, rd = (instr >> 12) & 15, crm = instr & 15, op2 = (instr >> 5) & 7;
    if (AccessAllowed(cpu, cp)) {
        if (instr & (1u << 4)) {
            if (slot.mcrMrcF && slot.mcrMrcF(cpu, slot.userData, two, (instr >> 20) & 1, (instr >> 21) & 7, rd,
                                             crn, crm, op2)) {
                return;
            }
        } else if (slot.cdpF && slot.cdpF(cpu, slot.userData, two, (instr >> 20) & 15, rd, crn, crm, op2)) {
            return;
        }
    }
    Refuse(cpu, instr);
}

void CoprocMemOp(ArmCpu* cpu, uint32_t instr, bool two) {
    uint32_t cp = (instr >> 8) & 15;
    const ArmCoprocSlot& slot = cpu->coprocSlots[cp];
    bool p = (instr >> 24) & 1, u = (instr >> 23) & 1, w = (instr >> 21) & 1;
    uint8_t rd = (instr >> 12) & 15, rn = (instr >> 16) & 15;
    if (AccessAllowed(cpu, cp)) {
        if (!p && !w && !u) {
            // MCRR and MRRC; the unconditional twins look the same to the callback.
            if (slot.mcrrMrrcF &&
                slot.mcrrMrrcF(cpu, slot.userData, (instr >> 20) & 1, (instr >> 4) & 15, rd, rn, instr & 15)) {
                return;
            }
        } else {
            int32_t words = int32_t(instr & 0xFF) * (u ? 1 : -1);
            int32_t addressOffset = p ? words : 0;
            int32_t writeback = w ? words : 0;
            if (slot.ldcStcF && slot.ldcStcF(cpu, slot.userData, two, (instr >> 22) & 1, !((instr >> 20) & 1), rd,
                                             rn, addressOffset, writeback, 0)) {
                return;
            }
        }
    }
    Refuse(cpu, instr);
}

}  // namespace

// A coprocessor may have changed what the data pages derive from (a TLB flush, the domains, the
// protection regions, a memory transfer through the MMU).
void cpuPrvCoprocOp(ArmCpu* cpu, uint32_t instr) {
    CoprocOp(cpu, instr, false);
    cpuDataPagesRevalidate(cpu);
}
void cpuPrvCoproc2Op(ArmCpu* cpu, uint32_t instr) {
    CoprocOp(cpu, instr, true);
    cpuDataPagesRevalidate(cpu);
}
void cpuPrvCoprocMemOp(ArmCpu* cpu, uint32_t instr) {
    CoprocMemOp(cpu, instr, false);
    cpuDataPagesRevalidate(cpu);
}
void cpuPrvCoproc2MemOp(ArmCpu* cpu, uint32_t instr) {
    CoprocMemOp(cpu, instr, true);
    cpuDataPagesRevalidate(cpu);
}
