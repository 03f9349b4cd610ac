// A serial peripheral on one of the Dragonball's SPI units: the touch-screen ADC, the SD card,
// the HandEra's current-sense ADC. The processor block asks its board which slave is selected
// when the guest starts an exchange and hands it the unit's control word and the word to send.
#pragma once

#include <cstdint>

class Savestate;
class SavestateProbe;
class SavestateLoader;

class EmSPISlave {
public:
    EmSPISlave() = default;
    virtual ~EmSPISlave();
    EmSPISlave(const EmSPISlave&) = delete;
    EmSPISlave& operator=(const EmSPISlave&) = delete;

    // Each slave owns one chunk; a slave without state keeps these empty. A bad chunk fails
    // the loader.
    virtual void Save(Savestate&) {}
    virtual void Save(SavestateProbe&) {}
    virtual void Load(SavestateLoader&) {}

    // One exchange of (control & 0xF) + 1 bits. The answer holds the bits shifted out, the
    // first one in the highest of those bits; the master keeps only that many low bits.
    virtual uint16_t Exchange(uint16_t control, uint16_t data) = 0;
    // The slave's chip select went active or inactive.
    virtual void Enable() {}
    virtual void Disable() {}

    static int BitCount(uint16_t control) { return (control & 0xF) + 1; }
    // An exchange as the master's data register receives it: the answer cut to the bit count.
    uint16_t ExchangeWord(uint16_t control, uint16_t data) {
        return uint16_t(Exchange(control, data) & ((2u << (control & 0xF)) - 1));
    }
};
