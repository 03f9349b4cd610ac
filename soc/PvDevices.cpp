// The simple paravirtual devices: interrupt controller, timer, UARTs, RTC, keys, touch, system
// control and the hypercall. Display, audio and storage have their own files.
#include "soc/PvDevices.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/TerminalText.h"
#include "soc/SocPV.h"
#include "vexo/CPU.h"

namespace {

uint32_t Load32(const void* buffer) {
    uint32_t value;
    std::memcpy(&value, buffer, 4);
    return value;
}

void Store32(void* buffer, uint32_t value) { std::memcpy(buffer, &value, 4); }

// A null message fails the access without printing.
bool Refuse(const char* message) {
    if (message) std::fputs(message, stderr);
    return false;
}

// The output is high when any pending line is unmasked; the core's interrupt input is driven only
// when that level changes.
void RecomputeOutput(pvIcState* ic) {
    uint8_t output = (ic->pending & ic->mask) != 0;
    if (output != ic->output) {
        cpuIrq(ic->cpu, false, output);
        ic->output = output;
    }
}

}  // namespace

// Offset 0 is the read/write mask, and writing it re-evaluates the output at once. Offset 4 is the
// read-only pending word, which only the devices clear, through pvIcSetLine.
bool pvIcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* ic = static_cast<pvIcState*>(context);
    constexpr const char* kMessage = "invalid write to IC\n";
    if (size != 4) return Refuse(kMessage);
    switch (address - kPvIcBase) {
        case 0x0:
            if (write) {
                ic->mask = Load32(buffer);
                RecomputeOutput(ic);
            } else {
                Store32(buffer, ic->mask);
            }
            return true;
        case 0x4:
            if (write) return Refuse(kMessage);
            Store32(buffer, ic->pending);
            return true;
        default: return Refuse(kMessage);
    }
}

// Wakes an idle SoC only on a rising edge: the output was low before, an unmasked line is now
// pending, and idle is set. The core's sleep flag and pending flags are updated before
// WakeFromIdle.
void pvIcSetLine(pvIcState* ic, unsigned line, bool level) {
    bool wasLow = !ic->output;
    if (level) ic->pending |= 1u << line;
    else ic->pending &= ~(1u << line);
    RecomputeOutput(ic);
    SocPV* soc = ic->soc;
    if ((ic->pending & ic->mask) && wasLow && soc && soc->idle) {
        soc->idle = 0;
        ic->cpu->sleeping = 0;
        cpuPrvRecalcPendingFlags(ic->cpu);
        soc->WakeFromIdle();
    }
}

bool pvIcSettle(pvIcState* ic, const pvTimerState* timer) {
    constexpr uint32_t kSourced = 1u << kPvLineTouch | 1u << kPvLineRtc | 1u << kPvLineKeys | 1u << kPvLineTimer |
                                  1u << kPvLineAudioHalf | 1u << kPvLineAudioEnd | 1u << kPvLineStorage;
    // Any pending bit outside kSourced fails the load, and the message names the lowest such line.
    if (uint32_t stray = ic->pending & ~kSourced) {
        std::fprintf(stderr, "pvIc: saved line %u is pending but nothing drives it\n", unsigned(__builtin_ctz(stray)));
        return false;
    }
    // The timer's line follows its fired flag, as pvTimerSuspendIrqs drives it.
    if (timer->suspended == 0 || !timer->fired) {
        uint32_t bit = 1u << kPvLineTimer;
        ic->pending = timer->fired ? ic->pending | bit : ic->pending & ~bit;
    }
    // The core's sources are set directly, with no change test as in RecomputeOutput.
    ic->output = (ic->pending & ic->mask) != 0;
    // The controller is the core's only interrupt source on this board.
    cpuSetIrqSources(ic->cpu, ic->output, 0);
    return true;
}

// Offset 0 reads the counter's low word, and a write of any value there acknowledges the timer.
// Offset 4 reads the high word. Offset 8 is the countdown, where 0 means no firing is pending.
bool pvTimerPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* timer = static_cast<pvTimerState*>(context);
    if (size != 4) return false;
    switch (address - kPvTimerBase) {
        case 0x0:
            if (write) {
                timer->fired = 0;
                pvIcSetLine(timer->ic, kPvLineTimer, false);
            } else {
                Store32(buffer, uint32_t(timer->counter));
            }
            return true;
        case 0x4:
            if (write) return false;
            Store32(buffer, uint32_t(timer->counter >> 32));
            return true;
        case 0x8:
            if (write) timer->countdown = Load32(buffer);
            else Store32(buffer, timer->countdown);
            return true;
        default: return false;
    }
}

// The counter advances by periods. A countdown that runs out within them fires and drops the
// overshoot: countdown 5 with 8 periods fires and leaves 0, while countdown 20 leaves 12.
uint32_t pvTimerTick(pvTimerState* timer, uint32_t periods) {
    timer->counter += periods;
    if (timer->countdown) {
        if (timer->countdown <= periods) {
            timer->countdown = 0;
            timer->fired = 1;
            // While suspended, fired is kept but the line is not raised; pvTimerSuspendIrqs raises
            // it on resume.
            if (timer->suspended == 0) pvIcSetLine(timer->ic, kPvLineTimer, true);
        } else {
            timer->countdown -= periods;
        }
    }
    // The interrupt may have woken the SoC; asleep, the next firing is the next interrupt.
    return timer->ic->soc->idle ? timer->countdown : 1;
}

// Suspensions nest and never go below 0. The line follows fired, except while suspended with fired
// set, when it stays as it was.
void pvTimerSuspendIrqs(pvTimerState* timer, bool suspend) {
    if (suspend) ++timer->suspended;
    else if (timer->suspended > 0) --timer->suspended;
    if (timer->suspended == 0 || !timer->fired) pvIcSetLine(timer->ic, kPvLineTimer, timer->fired);
}

// Reads return zeros. Each write passes the byte at the buffer's first address to the output hook,
// so a 4-byte write sends one byte.
bool pvUartPrvMemAccessF(void* context, uint32_t, uint32_t size, bool write, void* buffer) {
    auto* uart = static_cast<pvUartState*>(context);
    if (size != 1 && size != 4) return Refuse("invalid UART access\n");
    if (!write) {
        std::memset(buffer, 0, size);
        return true;
    }
    if (uart->output) uart->output(*static_cast<const uint8_t*>(buffer), uart->context);
    return true;
}

// The guest's bytes, made safe for the terminal; its line ends stay.
void pvUartPrintToStderr(uint8_t character, void*) {
    std::fputs(EscapeConsoleOutput(std::string(1, char(character))).c_str(), stderr);
}

// Offset 0 is the seconds count and ignores writes. A write to offset 4 acknowledges the RTC line,
// and a read of it returns 0.
bool pvRtcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* rtc = static_cast<pvRtcState*>(context);
    if (size != 4) return Refuse("invalid RTC access\n");
    switch (address - kPvRtcBase) {
        case 0x0:
            if (!write) Store32(buffer, rtc->seconds);
            return true;
        case 0x4:
            if (write) pvIcSetLine(rtc->ic, kPvLineRtc, false);
            else Store32(buffer, 0);
            return true;
        default: return Refuse("invalid RTC access\n");
    }
}

// Refreshes the count from the host clock, truncated to 32 bits, and raises the line on every
// call.
uint32_t pvRtcTick(pvRtcState* rtc) {
    rtc->seconds = uint32_t(hostTimeSeconds1904());
    pvIcSetLine(rtc->ic, kPvLineRtc, true);
    return 1;
}

// A write of any size or offset acknowledges the keys line; reads take 32-bit words indexed by
// offset / 4.
bool pvKeysPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* keys = static_cast<pvKeysState*>(context);
    if (write) {
        pvIcSetLine(keys->ic, kPvLineKeys, false);
        return true;
    }
    if (size != 4) return Refuse("invalid access to keys\n");
    Store32(buffer, keys->words[(address - kPvKeysBase) / 4]);
    return true;
}

// Key codes past the table give no bit, and so does code 0.
uint32_t pvKeyBit(uint32_t key) {
    static constexpr uint32_t kBits[] = {0,    0x8,  0x10,      0x20,      0x40,     0x2,
                                         0x4,  0x1000000, 0x2000000, 0x8000000, 0x1};
    return key < sizeof kBits / sizeof kBits[0] ? kBits[key] : 0;
}

void pvKeysPress(pvKeysState* keys, uint32_t key) {
    uint32_t bit = pvKeyBit(key);
    // Pressing a key that is already held raises no interrupt.
    if (bit && (keys->words[0] & bit)) return;
    keys->words[0] |= bit;
    pvIcSetLine(keys->ic, kPvLineKeys, true);
}

void pvKeysRelease(pvKeysState* keys, uint32_t key) {
    uint32_t bit = pvKeyBit(key);
    // Releasing an unknown or unheld key changes nothing; a real release raises the line, as a
    // press does.
    if (!bit || !(keys->words[0] & bit)) return;
    keys->words[0] &= ~bit;
    pvIcSetLine(keys->ic, kPvLineKeys, true);
}

// Reading the word also acknowledges the touch line, in the same access.
bool pvTouchPrvMemAccessF(void* context, uint32_t, uint32_t size, bool write, void* buffer) {
    auto* touch = static_cast<pvTouchState*>(context);
    if (write || size != 4) return Refuse("invalid access to touch interface\n");
    Store32(buffer, touch->word);
    pvIcSetLine(touch->ic, kPvLineTouch, false);
    return true;
}

void pvTouchSet(pvTouchState* touch, bool down, int32_t x, int32_t y) {
    // A touch packs y into the high 16 bits and x into the low 16 bits, so x = 100, y = 200 gives
    // 0x00C80064. No touch reads 0xFFFFFFFF, and an unchanged word raises no interrupt.
    uint32_t word = down ? uint32_t(y) << 16 | (uint32_t(x) & 0xFFFF) : 0xFFFFFFFF;
    if (word == touch->word) return;
    touch->word = word;
    pvIcSetLine(touch->ic, kPvLineTouch, true);
}

// Offset 0 reads the RAM size; any write to offset 4 asks the SoC to go idle, ignoring the value.
bool pvSysctlPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* sysctl = static_cast<pvSysctlState*>(context);
    constexpr const char* kMessage = "invalid access to sysctl interface\n";
    if (size != 4) return Refuse(kMessage);
    switch (address - kPvSysctlBase) {
        case 0x0:
            if (write) return Refuse(kMessage);
            Store32(buffer, sysctl->ramSize);
            return true;
        case 0x4:
            if (!write) return Refuse(kMessage);
            sysctl->soc->RequestIdle();
            return true;
        default: return Refuse(kMessage);
    }
}

bool pvHypercallCdp(ArmCpu* cpu, void* userData, bool two, uint8_t op1, uint8_t crd, uint8_t crn,
                    uint8_t crm, uint8_t op2) {
    // Takes only a CDP with every field zero, switches on r0 and returns the result in r0. Call 0
    // gives the RAM size and call 1 gives 0; the sector calls 2 and 3 answer 1. Any other value
    // fails with r0 unchanged.
    if (two || op1 || crd || crn || crm || op2) return false;
    auto* hypercall = static_cast<pvHypercallState*>(userData);
    switch (cpu->gpr[0]) {
        case 0: cpu->gpr[0] = hypercall->ramSize; return true;
        case 1: cpu->gpr[0] = 0; return true;
        case 2:
            std::fputs("hypercall: attempt to read sector\n", stderr);
            cpu->gpr[0] = 1;
            return true;
        case 3:
            std::fputs("hypercall: attempt to write sector\n", stderr);
            cpu->gpr[0] = 1;
            return true;
        default: return false;
    }
}

void pvIcSave(const pvIcState& ic, SavestateChunk* chunk) {
    // Nothing is written without a chunk.
    if (!chunk) return;
    chunk->Put32(ic.mask);
    chunk->Put32(ic.pending);
    chunk->Put32(ic.output);
}

bool pvIcLoad(pvIcState& ic, SavestateChunk* chunk) {
    uint32_t mask = chunk->Get32(), pending = chunk->Get32();
    // The saved output level is not taken: pvIcSettle derives it, and the core's, from the words.
    chunk->Get32();
    if (chunk->Failed()) return false;
    ic.mask = mask;
    ic.pending = pending;
    return true;
}

void pvTimerSave(const pvTimerState& timer, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(uint32_t(timer.counter));
    chunk->Put32(uint32_t(timer.counter >> 32));
    chunk->Put32(timer.countdown);
    chunk->Put32(timer.fired);
    chunk->Put32(timer.suspended);
}

// Reads all five words before checking the chunk; fired becomes 0 or 1.
bool pvTimerLoad(pvTimerState& timer, SavestateChunk* chunk) {
    uint64_t counter = chunk->Get32();
    counter |= uint64_t(chunk->Get32()) << 32;
    uint32_t countdown = chunk->Get32(), fired = chunk->Get32(), suspended = chunk->Get32();
    if (chunk->Failed()) return false;
    timer.counter = counter;
    timer.countdown = countdown;
    timer.fired = fired != 0;
    timer.suspended = suspended;
    return true;
}

void pvKeysSave(const pvKeysState& keys, SavestateChunk* chunk) {
    if (!chunk) return;
    for (uint32_t word : keys.words) chunk->Put32(word);
}

// Returns true even when the chunk failed, leaving the words as they were; pvTouchLoad does the
// same.
bool pvKeysLoad(pvKeysState& keys, SavestateChunk* chunk) {
    uint32_t words[5];
    for (uint32_t& word : words) word = chunk->Get32();
    if (!chunk->Failed()) std::memcpy(keys.words, words, sizeof words);
    return true;
}

void pvTouchSave(const pvTouchState& touch, SavestateChunk* chunk) {
    if (chunk) chunk->Put32(touch.word);
}

bool pvTouchLoad(pvTouchState& touch, SavestateChunk* chunk) {
    uint32_t word = chunk->Get32();
    if (!chunk->Failed()) touch.word = word;
    return true;
}
