/*
 * Emulates GPIO banks of 32 pins each and a keypad built on them. A bank's level is its latch on
 * output pins and its external input elsewhere. Any change of latch, direction or input recomputes
 * the level, calls the hooks of changed pins, records enabled edges in GEDR and redrives the three
 * GPIO interrupt lines. The keypad only sets input levels: a direct key drives one pin, and matrix
 * keys are resolved from which row and column pins the guest has made outputs, again on each
 * direction write.
 */
#include "soc/PxaGpio.h"

#include <cstdio>

#include "soc/PxaAccess.h"
#include "soc/PxaIc.h"
#include "soc/SoC.h"

namespace {

void UpdateLines(pxaGpioState* gpio) {
    const pxaGpioBank* b = gpio->banks;
    // GPIO 0 and 1 have lines of their own; the shared line takes every other pin, so in bank 0
    // only bits from 2 up count, hence gedr above 3.
    pxaIcSetLine(gpio->ic, kPxaLineGpioX, (b[1].gedr | b[2].gedr | b[3].gedr) != 0 || b[0].gedr > 3);
    pxaIcSetLine(gpio->ic, kPxaLineGpio1, (b[0].gedr >> 1) & 1);
    pxaIcSetLine(gpio->ic, kPxaLineGpio0, b[0].gedr & 1);
}

void RecomputeBank(pxaGpioState* gpio, unsigned n) {
    pxaGpioBank& bank = gpio->banks[n];
    uint32_t old = bank.level;
    // Latch 0x1, input 0x2 and GPDR 0x1 give a level of 0x3.
    uint32_t now = (bank.latch & bank.gpdr) | (bank.input & ~bank.gpdr);
    // Changed pins are taken highest first; each hook gets its pin's old and new level before the
    // bank's level is stored.
    for (uint32_t changed = old ^ now; changed;) {
        unsigned bit = 31 - __builtin_clz(changed);
        changed &= ~(1u << bit);
        unsigned pin = n * 32 + bit;
        if (pin < kPxaGpioMaxPins && gpio->pinHooks[pin].function) {
            gpio->pinHooks[pin].function(gpio->pinHooks[pin].context, pin, (old >> bit) & 1,
                                         (now >> bit) & 1);
        }
    }
    bank.level = now;
    // An edge sets GEDR only where enabled, and the bit stays until written as one: a pin going 0
    // to 1 with GRER set and GFER clear sets it, but the fall back does not.
    bank.gedr |= (~old & bank.grer & now) | (old & bank.gfer & ~now);
}

// Offsets of the per-bank registers: banks 0-2 in one run of twelve bytes per register, bank 3
// from 0x100 in the same order.
enum Group { kGplr, kGpdr, kGpsr, kGpcr, kGrer, kGfer, kGedr, kGroups };

// Below 0x54 lie seven registers of three banks each, so 0x1C is bank 1's GPSR. Bank 3 has one
// word per register from 0x100, twelve bytes apart, so 0x118 is its GPSR and the words between
// decode to nothing.
bool DecodeBankRegister(uint32_t offset, Group& group, unsigned& bank) {
    if (offset < 0x54) {
        group = Group(offset / 12);
        bank = (offset % 12) / 4;
        return true;
    }
    if (offset >= 0x100 && offset < 0x100 + 12 * kGroups && (offset - 0x100) % 12 == 0) {
        group = Group((offset - 0x100) / 12);
        bank = 3;
        return true;
    }
    return false;
}

uint32_t ReadRegister(const pxaGpioState* gpio, uint32_t offset) {
    Group group;
    unsigned n;
    if (DecodeBankRegister(offset, group, n)) {
        const pxaGpioBank& bank = gpio->banks[n];
        switch (group) {
            case kGplr: return bank.level;
            case kGpdr: return bank.gpdr;
            case kGrer: return bank.grer;
            case kGfer: return bank.gfer;
            case kGedr: return bank.gedr;
            default: return 0;  // the set and clear registers read 0
        }
    }
    // The eight GAFR words follow at 0x54-0x70, each holding sixteen pins of two bits; other
    // offsets read 0.
    if (offset >= 0x54 && offset <= 0x70) return gpio->gafr[(offset - 0x54) / 4];
    return 0;
}

void WriteRegister(pxaGpioState* gpio, uint32_t offset, uint32_t value) {
    Group group;
    unsigned n;
    if (DecodeBankRegister(offset, group, n)) {
        pxaGpioBank& bank = gpio->banks[n];
        switch (group) {
            case kGplr: return;
            case kGpdr:
                bank.gpdr = value;
                RecomputeBank(gpio, n);
                // The direction hook (the keypad's resolve once hardKeysInit ran) runs after the
                // new level is set, since which keypad pins drive depends on GPDR.
                if (gpio->dirHook) gpio->dirHook(gpio->dirHookContext);
                break;
            case kGpsr:
                bank.latch |= value;
                RecomputeBank(gpio, n);
                break;
            case kGpcr:
                bank.latch &= ~value;
                RecomputeBank(gpio, n);
                break;
            // Edge enables change neither a level nor GEDR, so the lines are left as they are.
            case kGrer: bank.grer = value; return;
            case kGfer: bank.gfer = value; return;
            case kGedr: bank.gedr &= ~value; break;
            default: return;
        }
        UpdateLines(gpio);
        return;
    }
    if (offset >= 0x54 && offset <= 0x70) {
        unsigned word = (offset - 0x54) / 4;
        gpio->gafr[word] = value;
        // Two GAFR words cover one bank, so word 5 recomputes bank 2.
        RecomputeBank(gpio, word / 2);
        UpdateLines(gpio);
    }
}

}  // namespace

void pxaGpioDriveLines(pxaGpioState* gpio) { UpdateLines(gpio); }

void pxaGpioInit(pxaGpioState* gpio, pxaIcState* ic, uint8_t variant) {
    *gpio = pxaGpioState{};
    gpio->ic = ic;
    gpio->variant = variant;
    gpio->pins = variant == 0 ? 85 : variant == 1 ? 90 : 121;
}

bool pxaGpioPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* gpio = static_cast<pxaGpioState*>(context);
    uint32_t offset = address - kPxaGpioBase;
    if (write) {
        if (size != 4) return pxaUnexpectedAccess("pxaGpioPrvMemAccessF", true, size, offset / 4);
        WriteRegister(gpio, offset & ~3u, pxaLoad32(buffer));
        return true;
    }
    if (size != 1 && size != 2 && size != 4) {
        return pxaUnexpectedAccess("pxaGpioPrvMemAccessF", false, size, address);
    }
    // Reads may be bytes or halfwords: the register is shifted right eight bits per byte of
    // offset, so a byte at 0x02 starts at GPLR0's bit 16.
    uint32_t value = ReadRegister(gpio, offset & ~3u) >> (8 * (offset % 4));
    std::memcpy(buffer, &value, size);
    return true;
}

void pxaGpioSetInput(pxaGpioState* gpio, unsigned pin, bool level) {
    // Pins past the variant's count (85, 90 or 121, as set at init) are ignored.
    if (pin >= gpio->pins) return;
    pxaGpioBank& bank = gpio->banks[pin / 32];
    uint32_t bit = 1u << (pin % 32);
    bank.input = level ? bank.input | bit : bank.input & ~bit;
    RecomputeBank(gpio, pin / 32);
    UpdateLines(gpio);
}

uint8_t pxaGpioPinFunction(const pxaGpioState* gpio, unsigned pin) {
    if (pin >= gpio->pins) return kPxaPinNone;
    // Pin 21, for example, reads GAFR word 1, bits 10-11.
    unsigned f = (gpio->gafr[pin / 16] >> (2 * (pin % 16))) & 3;
    // The PXA26x's pins above 85 are in their GPIO function at 1.
    unsigned gpioFunction = gpio->variant == 1 && pin > 85 ? 1 : 0;
    // Any other value reports alternate function f, so a PXA26x pin above 85 set to 0 reads as
    // kPxaPinAlternate.
    if (f != gpioFunction) return uint8_t(kPxaPinAlternate + f);
    const pxaGpioBank& bank = gpio->banks[pin / 32];
    uint32_t bit = 1u << (pin % 32);
    if (!(bank.gpdr & bit)) return kPxaPinInput;
    return (bank.latch & bit) ? kPxaPinOutputHigh : kPxaPinOutputLow;
}

void pxaGpioSetPinHook(pxaGpioState* gpio, unsigned pin, pxaGpioPinHookF function, void* context) {
    if (pin >= kPxaGpioMaxPins) return;
    gpio->pinHooks[pin].function = function;
    gpio->pinHooks[pin].context = context;
}

void pxaGpioSave(const pxaGpioState& gpio, SavestateChunk* chunk) {
    if (!chunk) return;
    uint32_t pxaGpioBank::*fields[] = {&pxaGpioBank::latch, &pxaGpioBank::input, &pxaGpioBank::level,
                                      &pxaGpioBank::gpdr,  &pxaGpioBank::grer,  &pxaGpioBank::gfer,
                                      &pxaGpioBank::gedr};
    for (auto field : fields) {
        for (const pxaGpioBank& bank : gpio.banks) chunk->Put32(bank.*field);
    }
    for (uint32_t word : gpio.gafr) chunk->Put32(word);
}

bool pxaGpioLoad(pxaGpioState& gpio, SavestateChunk* chunk) {
    uint32_t words[kChunkPxaGpioWords];
    for (uint32_t& word : words) word = chunk->Get32();
    // All words are read and checked before any field is set, so a short chunk changes nothing; no
    // hook runs and no line is driven.
    if (chunk->Failed()) return false;
    uint32_t pxaGpioBank::*fields[] = {&pxaGpioBank::latch, &pxaGpioBank::input, &pxaGpioBank::level,
                                      &pxaGpioBank::gpdr,  &pxaGpioBank::grer,  &pxaGpioBank::gfer,
                                      &pxaGpioBank::gedr};
    const uint32_t* word = words;
    for (auto field : fields) {
        for (pxaGpioBank& bank : gpio.banks) bank.*field = *word++;
    }
    for (uint32_t& gafr : gpio.gafr) gafr = *word++;
    // GPLR mirrors the latch, the inputs and the directions; the saved one is not taken.
    for (pxaGpioBank& bank : gpio.banks) bank.level = (bank.latch & bank.gpdr) | (bank.input & ~bank.gpdr);
    return true;
}

namespace {

void ResolveHook(void* context) { hardKeysResolve(static_cast<hardKeysState*>(context)); }

bool IsOutput(uint8_t function) { return function == kPxaPinOutputLow || function == kPxaPinOutputHigh; }

}  // namespace

void hardKeysInit(hardKeysState* keys, pxaGpioState* gpio) {
    *keys = hardKeysState{};
    keys->gpio = gpio;
    for (int8_t& pin : keys->rowPins) pin = -1;
    for (int8_t& pin : keys->colPins) pin = -1;
    keys->idleLevel = 1;
    gpio->dirHook = ResolveHook;
    gpio->dirHookContext = keys;
}

bool hardKeysAddDirect(hardKeysState* keys, uint32_t key, int8_t pin, bool activeHigh) {
    for (auto& slot : keys->direct) {
        // A slot is free while its key is 0, so the first free one is taken, and adding key 0
        // leaves the slot free for the next call.
        if (slot.key != 0) continue;
        slot = {key, pin, uint8_t(activeHigh)};
        // The pin starts at its released level; a negative pin keeps the slot but drives nothing.
        if (pin >= 0) pxaGpioSetInput(keys->gpio, unsigned(pin), !activeHigh);
        return true;
    }
    return false;
}

void hardKeysSet(hardKeysState* keys, uint32_t key, bool pressed) {
    if (key == 0) return;
    for (const auto& slot : keys->direct) {
        if (slot.key == key && slot.pin >= 0) {
            // Pressed drives the active level, so an active-low key pulls its pin to 0; every slot
            // holding the key is driven.
            pxaGpioSetInput(keys->gpio, unsigned(slot.pin), pressed == (slot.activeHigh != 0));
        }
    }
    for (unsigned row = 0; row < kHardKeysRows; ++row) {
        for (unsigned col = 0; col < kHardKeysCols; ++col) {
            // Only entries whose row and column pins are both assigned record presses.
            if (keys->rowPins[row] >= 0 && keys->colPins[col] >= 0 && keys->matrix[row][col].key == key) {
                keys->matrix[row][col].pressed = pressed;
            }
        }
    }
    hardKeysResolve(keys);
}

void hardKeysResolve(hardKeysState* keys) {
    // A call made during a resolve, such as from a pin hook that pxaGpioSetInput runs, returns at
    // once.
    if (keys->busy) return;
    keys->busy = 1;
    pxaGpioState* gpio = keys->gpio;
    // One side of the matrix reads what the pressed keys connect it to on the other side; an
    // undriven line floats at the idle level.
    auto resolve = [&](const int8_t* lines, unsigned lineCount, const int8_t* drivers,
                       unsigned driverCount, bool rows) {
        for (unsigned i = 0; i < lineCount; ++i) {
            // Only lines in their GPIO input function are read; a line the guest drives or gives
            // to another function is left alone.
            if (lines[i] < 0 || pxaGpioPinFunction(gpio, unsigned(lines[i])) != kPxaPinInput) continue;
            bool level = keys->idleLevel;
            bool driven = false;
            for (unsigned j = 0; j < driverCount; ++j) {
                if (drivers[j] < 0) continue;
                bool pressed = rows ? keys->matrix[i][j].pressed : keys->matrix[j][i].pressed;
                uint8_t function = pxaGpioPinFunction(gpio, unsigned(drivers[j]));
                // A key links the line to its driver only while it is pressed and that pin is a
                // GPIO output.
                if (!pressed || !IsOutput(function)) continue;
                bool driverLevel = function == kPxaPinOutputHigh;
                if (driven && driverLevel != level) {
                    std::fprintf(stderr, "%s %u (%u) being pulled in different directions\n",
                                 rows ? "row" : "col", i, unsigned(lines[i]));
                }
                // Levels combine by AND, so a low driver wins: with idle 1, a pressed key to an
                // output-low column pulls its row to 0, whatever else is pressed on it.
                level = level && driverLevel;
                driven = true;
            }
            pxaGpioSetInput(gpio, unsigned(lines[i]), level);
        }
    };
    resolve(keys->rowPins, kHardKeysRows, keys->colPins, kHardKeysCols, true);
    resolve(keys->colPins, kHardKeysCols, keys->rowPins, kHardKeysRows, false);
    keys->busy = 0;
}

void hardKeysReleaseAll(hardKeysState* keys) {
    // Direct pins return to their released level, and every matrix press is dropped before one
    // resolve.
    for (const auto& slot : keys->direct) {
        if (slot.key != 0 && slot.pin >= 0) pxaGpioSetInput(keys->gpio, unsigned(slot.pin), slot.activeHigh == 0);
    }
    for (auto& row : keys->matrix) {
        for (auto& entry : row) entry.pressed = 0;
    }
    hardKeysResolve(keys);
}

bool pxaBoardKeysInstall(hardKeysState* keys) {
    static constexpr struct {
        uint32_t key;
        int8_t pin;
        const char* failure;
    } kKeys[] = {
        {kKeyApp1, 11, "Cannot init hardkey1 (datebook)\n"},
        {kKeyApp2, 13, "Cannot init hardkey2 (address)\n"},
        {kKeyApp3, 7, "Cannot init hardkey3 (ToDo)\n"},
        {kKeyApp4, 5, "Cannot init hardkey4 (Memos)\n"},
        {kKeyUp, 22, "Cannot init up key\n"},
        {kKeyDown, 21, "Cannot init down key\n"},
        {kKeyLeft, 19, "Cannot init left key\n"},
        {kKeyRight, 20, "Cannot init right key\n"},
        {kKeySelect, 14, "Cannot init select key\n"},
        {kKeyPower, 2, "Cannot init power key\n"},
    };
    for (const auto& entry : kKeys) {
        // Every key is active-low, so its pin idles high; the first failure returns false, leaving
        // the keys added before it in place.
        if (!hardKeysAddDirect(keys, entry.key, entry.pin, false)) {
            std::fputs(entry.failure, stderr);
            return false;
        }
    }
    pxaGpioState* gpio = keys->gpio;
    for (unsigned pin : {1u, 4u, 40u, 52u}) pxaGpioSetInput(gpio, pin, true);
    pxaGpioSetInput(gpio, 12, false);
    pxaGpioSetInput(gpio, 10, true);  // no SD card; the card's insertion pulls it low
    return true;
}
