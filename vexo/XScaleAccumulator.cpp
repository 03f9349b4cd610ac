/*
 * Implements the XScale accumulator instructions on a 40-bit value kept split across low and high.
 * The MIA family multiplies two core registers, picking the form from crn, and adds the signed
 * product into the accumulator. MAR loads the accumulator from two core registers, and MRA copies
 * it back out. Both callbacks return false for encodings they do not accept.
 */
#include "vexo/XScaleAccumulator.h"

#include "vexo/Handlers.h"

namespace {

// Sign-extends the chosen 16-bit half so that half products stay signed.
inline int64_t Half(uint32_t value, bool top) { return int16_t(top ? value >> 16 : value); }

}  // namespace

bool xscaleAccMia(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1, uint8_t rd, uint8_t crn,
                  uint8_t crm, uint8_t op2) {
    if (two || load || op1 != 1 || op2 != 0) return false;  // only acc0 exists
    uint32_t rs = cpuReadRegById(cpu, rd), rm = cpuReadRegById(cpu, crm);
    int64_t product;
    if (crn <= 3) {
        product = int64_t(int32_t(rm)) * int32_t(rs);                                  // MIA
    } else if (crn >= 8 && crn <= 11) {
        product = Half(rm, false) * Half(rs, false) + Half(rm, true) * Half(rs, true);  // MIAPH
    } else if (crn >= 12) {
        // Bit 1 of crn picks the top half of rm and bit 0 the top half of rs, so crn 14 multiplies
        // rm's top half by rs's bottom half.
        product = Half(rm, crn & 2) * Half(rs, crn & 1);                               // MIAxy
    } else {
        return false;
    }
    auto* acc = static_cast<XScaleAccumulator*>(userData);
    // The sum wraps modulo 2^40: from zero, a product of -1 gives low 0xFFFFFFFF and high 0xFF.
    uint64_t sum = (uint64_t(acc->high & 0xFF) << 32 | acc->low) + uint64_t(product);
    acc->low = uint32_t(sum);
    acc->high = uint32_t(sum >> 32) & 0xFF;
    return true;
}

bool xscaleAccMarMra(ArmCpu* cpu, void* userData, uint8_t load, uint8_t opcode, uint8_t rd, uint8_t rn,
                     uint8_t crm) {
    if (opcode != 0 || crm != 0) return false;
    auto* acc = static_cast<XScaleAccumulator*>(userData);
    if (!load) {
        acc->low = cpuReadRegById(cpu, rd);
        acc->high = cpuReadRegById(cpu, rn) & 0xFF;
        return true;
    }
    // A destination of R15 is a jump with interworking.
    auto write = [cpu](uint8_t reg, uint32_t value) {
        if (reg == 15) cpuWritePcInterworking(cpu, value);
        else cpuWriteRegById(cpu, reg, value);
    };
    write(rd, acc->low);
    // If rd equals rn, this second write wins.
    write(rn, acc->high);
    return true;
}
