/*
 * Models the real-time clock over the host clock: the counter register is read straight from host
 * seconds since 1904, and the alarm and 1 Hz bits in RTSR drive two interrupt-controller lines.
 * AlarmCheck runs on each alarm-register write and on each scheduler tick, and compares a cached
 * clock sample with RTAR. Save and load carry RTAR, RTTR, RTSR and that sample.
 */
#include "soc/PxaRtc.h"

#include "soc/HostTime.h"
#include "soc/PxaAccess.h"
#include "soc/PxaIc.h"

namespace {

constexpr uint8_t kAl = 1, kHz = 2, kAle = 4, kHze = 8;

// Reads the host clock only while the cached sample is below RTAR. Once a sample reaches the alarm
// it stops advancing, so AL is set at most once per RTAR write, and only if ALE is on at that
// moment. The line is driven from AL either way.
void AlarmCheck(pxaRtcState* rtc) {
    uint64_t sample = rtc->lastSample;
    if (sample < rtc->rtar) {
        sample = hostTimeSeconds1904();
        if ((rtc->rtsr & kAle) && sample >= rtc->rtar) rtc->rtsr |= kAl;
    }
    rtc->lastSample = sample;
    pxaIcSetLine(rtc->ic, kPxaLineRtcAlarm, rtc->rtsr & kAl);
}

}  // namespace

void pxaRtcDriveLines(pxaRtcState* rtc) {
    pxaIcSetLine(rtc->ic, kPxaLineRtcAlarm, rtc->rtsr & kAl);
    pxaIcSetLine(rtc->ic, kPxaLineRtcHz, rtc->rtsr & kHz);
}

void pxaRtcInit(pxaRtcState* rtc, pxaIcState* ic) {
    *rtc = pxaRtcState{};
    rtc->ic = ic;
    rtc->rttr = 0x7FFF;
    rtc->lastSample = hostTimeSeconds1904();
}

bool pxaRtcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* rtc = static_cast<pxaRtcState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaRtcPrvMemAccessF", write, size, address);
    uint32_t offset = (address - kPxaRtcBase) & ~3u;
    if (!write) {
        uint32_t value = 0;
        switch (offset) {
            case 0x00: value = uint32_t(hostTimeSeconds1904()); break;
            case 0x04: value = rtc->rtar; break;
            case 0x08: value = rtc->rtsr; break;
            case 0x0C: value = rtc->rttr; break;
        }
        pxaStore32(buffer, value);
        return true;
    }
    uint32_t value = pxaLoad32(buffer);
    switch (offset) {
        case 0x04:
            rtc->rtar = value;
            // A new alarm is compared with a fresh sample of the clock.
            rtc->lastSample = hostTimeSeconds1904() - 1;
            // With RTAR equal to the current second, the sample one below it forces a fresh read
            // that reaches it, so the alarm fires at once. An RTAR already in the past leaves the
            // sample above it, and it never fires.
            AlarmCheck(rtc);
            break;
        case 0x08:
            // AL and HZ (bits 0-1) are cleared by writing ones and the other bits are stored: RTSR
            // 0x0B written with 0x05 becomes 0x06.
            rtc->rtsr = uint8_t((rtc->rtsr & ~value & 3) | (value & 0xFC));
            pxaIcSetLine(rtc->ic, kPxaLineRtcAlarm, rtc->rtsr & kAl);
            pxaIcSetLine(rtc->ic, kPxaLineRtcHz, rtc->rtsr & kHz);
            break;
        case 0x0C:
            // Once bit 31 is set, further trim writes are ignored.
            if (!(rtc->rttr & 0x80000000)) rtc->rttr = value;
            break;
    }
    return true;
}

uint32_t pxaRtcTick(pxaRtcState* rtc) {
    AlarmCheck(rtc);
    if (rtc->rtsr & kHze) rtc->rtsr |= kHz;
    pxaIcSetLine(rtc->ic, kPxaLineRtcHz, rtc->rtsr & kHz);
    return 1;
}

void pxaRtcSave(const pxaRtcState& rtc, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(rtc.rtar);
    chunk->Put32(rtc.rttr);
    chunk->Put32(rtc.rtsr);
    chunk->Put32(uint32_t(rtc.lastSample));
    chunk->Put32(uint32_t(rtc.lastSample >> 32));
}

bool pxaRtcLoad(pxaRtcState& rtc, SavestateChunk* chunk, uint32_t version) {
    // Version 0 chunks begin with two words that are skipped and hold no sample, so the sample is
    // taken from the current host time. Nothing changes unless the chunk reads whole.
    if (version == 0) {
        chunk->Get32();
        chunk->Get32();
    }
    uint32_t rtar = chunk->Get32(), rttr = chunk->Get32(), rtsr = chunk->Get32();
    uint64_t sample;
    if (version == 0) {
        sample = hostTimeSeconds1904();
    } else {
        sample = chunk->Get32();
        sample |= uint64_t(chunk->Get32()) << 32;
    }
    if (chunk->Failed()) return false;
    rtc.rtar = rtar;
    rtc.rttr = rttr;
    rtc.rtsr = uint8_t(rtsr);
    rtc.lastSample = sample;
    return true;
}
