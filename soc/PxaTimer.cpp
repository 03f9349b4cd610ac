/*
 * Emulates the OS timer. pxaTimrTick advances the counter by the elapsed periods and compares it
 * with the four match registers; an enabled match sets its status bit, and the watchdog match
 * halts the CPU. pxaTimrUpdateLines then drives the four interrupt lines from those bits unless a
 * suspension count holds them low. While the SoC is idle, the tick returns the distance to the
 * next enabled match so the scheduler can skip ahead.
 */
#include "soc/PxaTimer.h"

#include "soc/PxaAccess.h"
#include "soc/PxaIc.h"
#include "soc/SoC.h"
#include "vexo/CPU.h"

namespace {

// The watchdog resets a real device; here it stops emulation and keeps the console up.
void WatchdogFires(pxaTimrState* timer) {
    ArmCpu* cpu = timer->ic->cpu;
    // Halts only once, so later watchdog matches while halted do nothing more.
    if (!cpu->halted) cpuHalt(cpu, "WDT fires");
}

void MatchReached(pxaTimrState* timer, unsigned i) {
    // With OWER nonzero, match 3 halts instead of setting its status bit, whatever OIER holds.
    if (i == 3 && timer->ower) {
        WatchdogFires(timer);
        return;
    }
    // A match not enabled in OIER leaves no status bit.
    if (timer->oier & (1u << i)) timer->ossr |= uint8_t(1u << i);
}

void MatchCheck(pxaTimrState* timer) {
    for (unsigned i = 0; i < 4; ++i) {
        if (timer->osmr[i] == timer->oscr) MatchReached(timer, i);
    }
    pxaTimrUpdateLines(timer);
}

}  // namespace

void pxaTimrInit(pxaTimrState* timer, pxaIcState* ic) {
    *timer = pxaTimrState{};
    timer->ic = ic;
}

void pxaTimrUpdateLines(pxaTimrState* timer) {
    for (unsigned i = 0; i < 4; ++i) {
        // Suspension holds the lines low without touching OSSR, so pending matches rise again once
        // the count returns to zero.
        bool level = timer->suspended == 0 && (timer->ossr >> i) & 1;
        pxaIcSetLine(timer->ic, kPxaLineTimer0 + i, level);
    }
}

void pxaTimrSuspendIrqs(pxaTimrState* timer, bool suspend) {
    // Suspends nest; a resume at count zero is ignored.
    if (suspend) ++timer->suspended;
    else if (timer->suspended > 0) --timer->suspended;
    pxaTimrUpdateLines(timer);
}

bool pxaTimrPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* timer = static_cast<pxaTimrState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaTimrPrvMemAccessF", write, size, address);
    uint32_t offset = (address - kPxaTimerBase) & ~3u;
    if (!write) {
        uint32_t value = 0;
        if (offset < 0x10) value = timer->osmr[offset / 4];
        else if (offset == 0x10) value = timer->oscr;
        else if (offset == 0x14) value = timer->ossr;
        else if (offset == 0x18) value = timer->ower;
        else if (offset == 0x1C) value = timer->oier;
        pxaStore32(buffer, value);
        return true;
    }
    uint32_t value = pxaLoad32(buffer);
    if (offset < 0x10) {
        // A match written equal to the counter fires at once through MatchCheck.
        timer->osmr[offset / 4] = value;
        MatchCheck(timer);
    } else if (offset == 0x10) {
        // The counter is loaded without a match check: an equal match waits for the next tick
        // that reaches it again.
        timer->oscr = value;
    } else if (offset == 0x14) {
        // Status bits clear when written with ones. MatchCheck then sets a bit again if its match
        // still equals the counter.
        timer->ossr &= uint8_t(~value);
        MatchCheck(timer);
    } else if (offset == 0x18) {
        timer->ower = uint8_t(value);
    } else if (offset == 0x1C) {
        timer->oier = uint8_t(value);
        MatchCheck(timer);
    }
    return true;
}

uint32_t pxaTimrTick(pxaTimrState* timer, uint32_t periods) {
    if (periods <= 1) {
        timer->oscr += 1;
        MatchCheck(timer);
    } else {
        // Catching up: a match counts when the counter passed it, at distance 1..n from the old
        // value. Distance 0 was the previous tick's match and must not fire twice.
        uint32_t old = timer->oscr;
        timer->oscr = old + periods;
        for (unsigned i = 0; i < 4; ++i) {
            // The unsigned distance from the old count survives wrap: old 100 with 5 periods fires
            // matches at 101 through 105, but not at 100 or 106.
            uint32_t distance = timer->osmr[i] - old;
            if (distance == 0 || distance > periods) continue;
            MatchReached(timer, i);
            if (i == 3) break;
        }
        pxaTimrUpdateLines(timer);
    }
    SoC* soc = timer->ic->soc;
    // When idle, re-arms for the distance to the next match; otherwise re-arms every period.
    return soc && soc->idle ? pxaTimrTicksToNextMatch(timer) : 1;
}

uint32_t pxaTimrTicksToNextMatch(const pxaTimrState* timer) {
    uint32_t best = 0xFFFFFFFF;
    for (unsigned i = 0; i < 4; ++i) {
        if (!(timer->oier & (1u << i))) continue;
        if (timer->ossr & (1u << i)) return 1;
        uint32_t distance = timer->osmr[i] - timer->oscr;
        // Distance 0 is a match reached on this very count and is skipped; with counter 10 and
        // match 15 the result is 5.
        if (distance != 0 && distance < best) best = distance;
    }
    return best;
}

void pxaTimrSave(const pxaTimrState& timer, SavestateChunk* chunk) {
    if (!chunk) return;
    for (uint32_t match : timer.osmr) chunk->Put32(match);
    chunk->Put32(timer.oscr);
    // Six words: the four matches, the counter, then OIER, OWER and OSSR packed at bits 16, 8 and
    // 0. The suspension count is not saved.
    chunk->Put32(uint32_t(timer.oier) << 16 | uint32_t(timer.ower) << 8 | timer.ossr);
}

bool pxaTimrLoad(pxaTimrState& timer, SavestateChunk* chunk) {
    uint32_t osmr[4];
    for (uint32_t& match : osmr) match = chunk->Get32();
    uint32_t oscr = chunk->Get32(), flags = chunk->Get32();
    // All six words are read before the failure check, so a short chunk changes nothing. The lines
    // are not redriven here.
    if (chunk->Failed()) return false;
    for (unsigned i = 0; i < 4; ++i) timer.osmr[i] = osmr[i];
    timer.oscr = oscr;
    timer.oier = uint8_t(flags >> 16);
    timer.ower = uint8_t(flags >> 8);
    timer.ossr = uint8_t(flags);
    return true;
}
