/*
 * Emulates the codec's register file and touch digitiser. Init fills the listed registers with
 * their start values, and the AC97 read and write hooks accept only those registers plus a few
 * fixed ones. SetPen turns a pen position into ADC source readings and the pen-down level. On each
 * audio tick, DigitiserStep may start a conversion and hands the result either to the read-back
 * register or to the modem-in FIFO; the rest of a multi-source sequence is queued and delivered on
 * later steps. Save and Load pack the registers two to a word, in a fixed 20-word layout.
 */
#include "soc/Wm9712l.h"

#include <cstdio>

#include "soc/PxaAc97.h"
#include "soc/PxaGpio.h"

namespace {

struct RegInit {
    uint8_t reg;
    uint16_t value;
};

// The registers the codec answers for, with their start values; Listed accepts exactly these
// register numbers.
constexpr RegInit kRegisters[] = {
    {0x02, 0x8000}, {0x04, 0x8000}, {0x06, 0x8000}, {0x0A, 0xC008}, {0x0E, 0x6808}, {0x10, 0xE808},
    {0x14, 0xAD00}, {0x16, 0x8000}, {0x18, 0xE808}, {0x1A, 0x3000}, {0x1C, 0x8000}, {0x24, 0},
    {0x26, 0},      {0x2A, 0x0410}, {0x2C, 0xBB80}, {0x2E, 0xBB80}, {0x32, 0xBB80}, {0x4C, 0xF83E},
    {0x4E, 0xFFFF}, {0x50, 0},      {0x52, 0},      {0x54, 0},      {0x56, 0xF83E}, {0x58, 0x8},
    {0x5A, 0},      {0x5C, 0},      {0x76, 0},      {0x78, 0},      {0x7A, 0},
};

// The pairs of the chunk, the first in bits 16-31.
constexpr uint8_t kChunkPairs[13][2] = {
    {0x58, 0x5A}, {0x5C, 0x24}, {0x26, 0x2A}, {0x1A, 0x4C}, {0x4E, 0x50}, {0x52, 0x54}, {0x56, 0x2C},
    {0x2E, 0x32}, {0x02, 0x04}, {0x06, 0x0A}, {0x0E, 0x16}, {0x10, 0x18}, {0x1C, 0x14},
};

constexpr uint32_t kVendorId1 = 0x7C, kVendorId2 = 0x7E, kReset = 0x00, kExtendedId = 0x28, kDigitiser1 = 0x76,
                   kDigitiser2 = 0x78, kReadBack = 0x7A, kPowerDown = 0x56;
constexpr uint16_t kPenUp = 0x3FFF;

bool Listed(uint32_t reg) {
    for (const RegInit& entry : kRegisters) {
        if (entry.reg == reg) return true;
    }
    return false;
}

// Halving and masking to 63 keeps any register number inside the 64-entry array, so 0x76 lands at
// index 59.
uint16_t& Reg(wm9712lState* codec, uint32_t reg) { return codec->regs[(reg / 2) & 63]; }

void DrivePenPin(wm9712lState* codec) {
    if (codec->penPin < 0 || !codec->gpio) return;
    // The pin follows the pen unless bit 3 of the power-down register is set.
    bool level = codec->penDown && !(Reg(codec, kPowerDown) & 8);
    pxaGpioSetInput(codec->gpio, unsigned(codec->penPin), level);
}

// The source number goes in bits 12-14 and the reading's low 12 bits go below it, so source 2
// reading 0x123 gives 0x2123; source 0 yields 0.
uint16_t Conversion(const wm9712lState* codec, unsigned source) {
    if (source == 0) return 0;
    return uint16_t(source << 12 | (codec->inputs[source] & 0xFFF));
}

bool Continuous(wm9712lState* codec) { return Reg(codec, kDigitiser1) & 8; }

// Continuous mode pushes into the FIFO with pen-down in bit 15. Polled mode stores the result and
// sets dataReady instead.
void Deliver(wm9712lState* codec, uint16_t conversion) {
    if (Continuous(codec)) {
        pxaAc97FifoPush(codec->ac97, kAc97ModemIn, conversion | uint32_t(codec->penDown) << 15);
    } else {
        Reg(codec, kReadBack) = conversion;
        codec->dataReady = 1;
    }
}

}  // namespace

void wm9712lInit(wm9712lState* codec, pxaGpioState* gpio, int penPin, pxaAc97State* ac97) {
    *codec = wm9712lState{};
    codec->gpio = gpio;
    codec->penPin = penPin;
    codec->ac97 = ac97;
    for (const RegInit& entry : kRegisters) Reg(codec, entry.reg) = entry.value;
    codec->inputs[6] = 0x6C9;
}

bool wm9712lRegRead(void* context, uint32_t reg, uint16_t* value) {
    auto* codec = static_cast<wm9712lState*>(context);
    // These registers answer without the array. Reading read-back puts pen-down in bit 15 and
    // clears dataReady, and that lets a polled step with bit 9 of digitiser 2 set start the next
    // conversion.
    switch (reg) {
        case kReset: *value = 0x6174; return true;
        case kExtendedId: *value = 0x0405; return true;
        case kVendorId1: *value = 0x574D; return true;
        case kVendorId2: *value = 0x4C12; return true;
        case kReadBack:
            *value = uint16_t(codec->penDown << 15 | (Reg(codec, kReadBack) & 0x7FFF));
            codec->dataReady = 0;
            return true;
    }
    if (!Listed(reg)) {
        std::fprintf(stderr, "unknown reg read [0x%04x]\n", unsigned(reg));
        return false;
    }
    *value = Reg(codec, reg);
    return true;
}

bool wm9712lRegWrite(void* context, uint32_t reg, uint16_t value) {
    auto* codec = static_cast<wm9712lState*>(context);
    // Registers with fixed answers take no write, and neither do unlisted ones; both are logged.
    bool fixed = reg == kReset || reg == kExtendedId || reg == kReadBack || reg == kVendorId1 || reg == kVendorId2;
    if (fixed || !Listed(reg)) {
        std::fprintf(stderr, "unknown reg wri [0x%04x] -> [0x%04x]\n", unsigned(value), unsigned(reg));
        return false;
    }
    Reg(codec, reg) = value;
    // A power-down write can mask or unmask the pen pin, so the pin is driven again.
    if (reg == kPowerDown) DrivePenPin(codec);
    return false;
}

void wm9712lSetPen(wm9712lState* codec, int32_t x, int32_t y) {
    // Pixels are scaled to ADC counts: pixel (10, 20) gives X 380 and Y 350. A coordinate whose
    // count turns negative as a 16-bit value counts as pen up.
    int32_t adcX = 10 * x + 280, adcY = 7 * y + 210;
    if (x >= 0 && y >= 0 && int16_t(adcX) >= 0 && int16_t(adcY) >= 0) {
        codec->inputs[1] = uint16_t(adcX);
        codec->inputs[2] = uint16_t(adcY);
        codec->inputs[3] = 1000;
        codec->penDown = 1;
    } else {
        codec->inputs[1] = codec->inputs[2] = kPenUp;
        codec->inputs[3] = 0;
        codec->penDown = 0;
    }
    DrivePenPin(codec);
}

void wm9712lDigitiserStep(void* context) {
    auto* codec = static_cast<wm9712lState*>(context);
    uint16_t& control = Reg(codec, kDigitiser1);
    uint16_t control2 = Reg(codec, kDigitiser2);
    // Continuous mode waits while any of bits 0-2 of digitiser 1 is set. Polled mode waits while
    // an unread result stands and bit 9 of digitiser 2 is set.
    if (Continuous(codec)) {
        if (control & 7) return;
    } else if (codec->dataReady && (control2 & 0x200)) {
        return;
    }
    // Queued results go out one per step, before any new conversion starts.
    if (codec->queuedCount) {
        Deliver(codec, codec->queued[--codec->queuedCount]);
        return;
    }
    // Bit 15 starts one conversion and is cleared below. Bit 10 starts one when the pen is down,
    // or when bit 11 of digitiser 2 is clear.
    bool start = (control & 0x8000) || ((control & 0x400) && (codec->penDown || !(control2 & 0x800)));
    if (!start) return;
    control &= 0x7FFF;
    unsigned source = (control >> 12) & 7;
    // Bit 11 runs a sequence: X now, then Y from queued[1], then the selected source. With source
    // 3, three steps deliver X, Y and source 3.
    if (control & 0x800) {
        Deliver(codec, Conversion(codec, 1));
        if (source) {
            codec->queued[1] = Conversion(codec, 2);
            codec->queued[0] = Conversion(codec, source);
            codec->queuedCount = 2;
        } else {
            codec->queued[0] = Conversion(codec, 2);
            codec->queuedCount = 1;
        }
    } else {
        Deliver(codec, Conversion(codec, source));
    }
}

// The layout is digitiser 2 and 1, read-back, the 13 pairs, inputs 4-7, dataReady, reserved with
// the queue count, and the queue: 20 words. Pen readings 1-3 are not written.
void wm9712lSave(const wm9712lState& codec, SavestateChunk* chunk) {
    if (!chunk) return;
    auto reg = [&codec](uint32_t r) { return uint32_t(codec.regs[r / 2]); };
    chunk->Put32(reg(kDigitiser2) << 16 | reg(kDigitiser1));
    chunk->Put32(reg(kReadBack));
    for (const auto& pair : kChunkPairs) chunk->Put32(reg(pair[0]) << 16 | reg(pair[1]));
    chunk->Put32(uint32_t(codec.inputs[5]) << 16 | codec.inputs[4]);
    chunk->Put32(uint32_t(codec.inputs[7]) << 16 | codec.inputs[6]);
    chunk->Put32(codec.dataReady);
    chunk->Put32(uint32_t(codec.reserved) << 8 | codec.queuedCount);
    chunk->Put32(uint32_t(codec.queued[1]) << 16 | codec.queued[0]);
}

// Every word is read before anything is set, so a short chunk leaves the codec untouched. A count
// above 2 is refused because the queue holds two and is indexed by count - 1.
bool wm9712lLoad(wm9712lState& codec, SavestateChunk* chunk) {
    uint32_t words[kChunkWm9712lWords];
    for (uint32_t& word : words) word = chunk->Get32();
    if (chunk->Failed()) return false;
    uint32_t queuedCount = words[18] & 0xFF;
    if (queuedCount > 2) {
        std::fputs("wm9712L: saved state refused\n", stderr);
        return false;
    }
    auto set = [&codec](uint32_t r, uint32_t value) { codec.regs[r / 2] = uint16_t(value); };
    set(kDigitiser2, words[0] >> 16);
    set(kDigitiser1, words[0]);
    set(kReadBack, words[1]);
    for (unsigned i = 0; i < 13; ++i) {
        set(kChunkPairs[i][0], words[2 + i] >> 16);
        set(kChunkPairs[i][1], words[2 + i]);
    }
    codec.inputs[4] = uint16_t(words[15]);
    codec.inputs[5] = uint16_t(words[15] >> 16);
    codec.inputs[6] = uint16_t(words[16]);
    codec.inputs[7] = uint16_t(words[16] >> 16);
    codec.dataReady = words[17] != 0;
    codec.reserved = uint8_t(words[18] >> 8);
    codec.queuedCount = uint8_t(queuedCount);
    codec.queued[0] = uint16_t(words[19]);
    codec.queued[1] = uint16_t(words[19] >> 16);
    // The pen is up after a restore; the input tick brings the next state.
    codec.inputs[1] = codec.inputs[2] = kPenUp;
    codec.inputs[3] = 0;
    codec.penDown = 0;
    // The pin is driven low to match the pen-up state set just above.
    if (codec.penPin >= 0 && codec.gpio) pxaGpioSetInput(codec.gpio, unsigned(codec.penPin), false);
    return true;
}
