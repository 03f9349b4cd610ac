/*
 * Allocates a PXA PWM unit, maps its 16-byte window on the memory bus, and serves word reads and
 * writes of three registers that only hold their values. Save and load stream the same three
 * words.
 */
#include "soc/PxaPwm.h"

#include <cstdio>
#include <new>

#include "soc/MemBus.h"
#include "soc/PxaAccess.h"

pxaPwmState* pxaPwmCreate(memBus* bus, uint32_t base) {
    auto* pwm = new (std::nothrow) pxaPwmState{};
    if (!pwm) {
        std::fprintf(stderr, "cannot alloc PWM at 0x%08lx\n", static_cast<unsigned long>(base));
        return nullptr;
    }
    if (!memBusAddRegion(bus, base, kPxaPwmSize, pxaPwmPrvMemAccessF, pwm)) {
        std::fprintf(stderr, "cannot add PWM at 0x%08lx to MEM\n", static_cast<unsigned long>(base));
        delete pwm;
        return nullptr;
    }
    return pwm;
}

void pxaPwmDestroy(pxaPwmState* pwm) { delete pwm; }

bool pxaPwmPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* pwm = static_cast<pxaPwmState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaPwmPrvMemAccessF", write, size, address);
    uint32_t* reg = nullptr;
    // The offset within the 16-byte window is rounded down to a word, so 0x40B00016 selects 0x4.
    // Offset 0xC matches no register: reads return 0 and writes are dropped.
    switch (address % 16 & ~3u) {
        case 0x0: reg = &pwm->ctrl; break;
        case 0x4: reg = &pwm->pwduty; break;
        case 0x8: reg = &pwm->perval; break;
    }
    if (write) {
        if (reg) *reg = pxaLoad32(buffer);
    } else {
        pxaStore32(buffer, reg ? *reg : 0);
    }
    return true;
}

void pxaPwmSave(const pxaPwmState& pwm, SavestateChunk* chunk) {
    if (!chunk) return;
    // The chunk order is pwduty, perval, ctrl, which differs from the struct order. pxaPwmLoad
    // reads the words back in this order.
    chunk->Put32(pwm.pwduty);
    chunk->Put32(pwm.perval);
    chunk->Put32(pwm.ctrl);
}

bool pxaPwmLoad(pxaPwmState& pwm, SavestateChunk* chunk) {
    uint32_t pwduty = chunk->Get32(), perval = chunk->Get32(), ctrl = chunk->Get32();
    // The chunk is checked before anything is assigned, so a short chunk leaves the unit
    // unchanged. The aggregate below follows the struct order: ctrl, pwduty, perval.
    if (chunk->Failed()) return false;
    pwm = {ctrl, pwduty, perval};
    return true;
}
