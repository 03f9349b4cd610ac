/*
 * Register files for the USB device controller in two chip forms, plus the internal-memory
 * controller register. Each access handler takes only 32-bit accesses and turns the address into
 * an offset from its base. A write first loads the value from the buffer, then applies that
 * register's masks. A read stores the resulting register back into the buffer. An offset with no
 * register returns false. The PXA255 form also saves and loads its four registers as two words.
 */
#include "soc/PxaUdc.h"

#include <cstdio>

#include "soc/PxaAccess.h"
#include "vexo/CPU.h"

// The fields fill in declaration order: udccr 0xA0, both interrupt-mask registers all ones, reg04
// zero.
void pxa255UdcInit(pxa255UdcState* udc) { *udc = {0xA0, 0xFF, 0xFF, 0}; }

bool pxa255UdcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* udc = static_cast<pxa255UdcState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxa255UdcPrvMemAccessF", write, size, address);
    uint32_t offset = address - kPxaUdcBase;
    // Reads start from zero, and each case overwrites the value with its register, so the single
    // store at the end answers the read.
    uint32_t value = write ? pxaLoad32(buffer) : 0;
    switch (offset) {
        case 0x00:
            if (write) udc->udccr = uint8_t(value);
            value = udc->udccr;
            break;
        case 0x04:
            if (write) udc->reg04 = value;
            value = udc->reg04;
            break;
        case 0x50:
            if (write) udc->uicr0 = uint8_t(value);
            value = udc->uicr0;
            break;
        case 0x54:
            if (write) udc->uicr1 = uint8_t(value);
            value = udc->uicr1;
            break;
        case 0x10:
        case 0x58:
        case 0x5C:
        // These offsets read as zero and ignore writes.
        case 0x60: value = 0; break;
        default: return false;
    }
    if (!write) pxaStore32(buffer, value);
    return true;
}

void pxa255UdcSave(const pxa255UdcState& udc, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(udc.reg04);
    // udccr goes in bits 16-23, uicr0 in 8-15 and uicr1 in 0-7; the reset state packs to
    // 0x00A0FFFF. Load unpacks the same layout.
    chunk->Put32(uint32_t(udc.udccr) << 16 | uint32_t(udc.uicr0) << 8 | udc.uicr1);
}

bool pxa255UdcLoad(pxa255UdcState& udc, SavestateChunk* chunk) {
    // Both words are read before the single Failed check, so a short chunk leaves the state
    // untouched.
    uint32_t reg04 = chunk->Get32(), bytes = chunk->Get32();
    if (chunk->Failed()) return false;
    udc = {uint8_t(bytes >> 16), uint8_t(bytes >> 8), uint8_t(bytes), reg04};
    return true;
}

void pxa270UdcInit(pxa270UdcState* udc, ArmCpu* cpu) {
    *udc = pxa270UdcState{};
    udc->cpu = cpu;
    udc->up2ocr = 0x30000;
}

bool pxa270UdcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* udc = static_cast<pxa270UdcState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxa270UdcPrvMemAccessF", write, size, address);
    uint32_t offset = address - kPxaUdcBase;
    uint32_t value = write ? pxaLoad32(buffer) : 0;
    uint32_t* reg = nullptr;
    uint32_t result = 0;
    // Twenty-four word offsets give endpoint numbers 0-23; for example 0x308 reports EP 2.
    if (offset >= 0x300 && offset <= 0x35C) {
        char line[40];
        std::snprintf(line, sizeof line, "FIFO %c for USB EP %u", write ? 'W' : 'R', unsigned((offset - 0x300) / 4));
        // Nothing here moves USB data; a driver that gets this far cannot go on.
        cpuHalt(udc->cpu, line);
        return false;
    }
    if (offset >= 0x100 && offset <= 0x15C) {
        uint16_t& csr = udc->udccsr[(offset - 0x100) / 4];
        if (write) {
            if (offset == 0x100) {
                // In UDCCSR0, bits in 0x191 clear when written as 1 and bits in 0x20E take the
                // written value; the rest keep their value. For example, csr 0x011 written with
                // 0x001 becomes 0x010.
                csr = uint16_t((csr & ~(value & 0x191)) & ~0x20Eu) | (value & 0x20E);
            } else {
                // For the other endpoints, 0x16 holds the write-1-to-clear bits and 0x1A8 the
                // directly written ones.
                csr = uint16_t((csr & ~(value & 0x16)) & ~0x1A8u) | (value & 0x1A8);
            }
        }
        result = csr;
    } else if (offset >= 0x200 && offset <= 0x25C) {
        // Byte counts ignore writes; nothing here changes them after Init.
        result = udc->udcbcr[(offset - 0x200) / 4];
    } else if (offset >= 0x404 && offset <= 0x45C) {
        // 0x404-0x45C spans 23 words, matching udcecr; the upper five bits are dropped.
        uint32_t& config = udc->udcecr[(offset - 0x404) / 4];
        if (write) config = value & 0x7FFFFFF;
        result = config;
    } else {
        switch (offset) {
            case 0x00:
                if (write) {
                    constexpr uint32_t kKept = 0x1FFEu | 1u << 16 | 7u << 28;
                    // Bits in kKept keep their old value, and bits 0 and 31 take the written
                    // value. A 1 written to bits 2-4 then clears them. Bits 13-15 and 17-27 read
                    // zero after any write.
                    udc->udccr = ((udc->udccr & kKept) | (value & 0x80000001)) & ~(value & 0x1C);
                }
                result = udc->udccr;
                break;
            // Plain read/write registers only set reg; the shared step after the switch does their
            // access.
            case 0x04: reg = &udc->udcicr0; break;
            case 0x0C: reg = &udc->udcicr1; break;
            case 0x08:
                if (write) udc->udcisr0 = value & 0xF800FFFF;
                result = udc->udcisr0;
                break;
            case 0x10:
                if (write) udc->udcisr1 = value & 0xF800FFFF;
                result = udc->udcisr1;
                break;
            case 0x14: result = udc->udcfnr; break;
            case 0x18:
                if (write) udc->udcotgicr = value & 0x10303FF;
                result = udc->udcotgicr;
                break;
            case 0x1C:
                // OTG status bits clear when written as 1.
                if (write) udc->udcotgisr &= ~(value & 0x10303FF);
                result = udc->udcotgisr;
                break;
            case 0x20:
                if (write) udc->up2ocr = value & 0x70307FF;
                result = udc->up2ocr;
                break;
            case 0x24:
                if (write) udc->up3ocr = uint8_t(value & 3);
                result = udc->up3ocr;
                break;
            default: return false;
        }
    }
    if (reg) {
        if (write) *reg = value;
        result = *reg;
    }
    if (!write) pxaStore32(buffer, result);
    return true;
}

bool pxaImcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* imc = static_cast<pxaImcState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaImcPrvMemAccessF", write, size, address);
    uint32_t offset = address - kPxaImcBase;
    if (!write) {
        // Reads never fail: offsets 0-3 give impmcr, and any other offset reads zero.
        pxaStore32(buffer, offset < 4 ? imc->impmcr : 0);
        return true;
    }
    // Writes at offsets 4-7 are accepted and ignored; offset 8 or beyond is rejected.
    if (offset >= 8) return false;
    if (offset < 4) imc->impmcr = pxaLoad32(buffer) & 0xFF0FFF;
    return true;
}
