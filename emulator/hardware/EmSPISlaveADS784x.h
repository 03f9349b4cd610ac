// The touch-screen and battery ADC of the ADS7843/ADS7846 family. Pen positions reach Palm OS
// through the session's pen queue, so the position channels convert to 0; the battery channel
// converts a value the OS keeps in its battery record.
//
// The bit protocol: idle zero bits are dropped, a one starts a command byte (start bit, channel
// A2..A0, mode bits); the clock after the command's last bit loads the conversion into the
// output shift, which the next 16 clocks send most significant bit first.
#pragma once

#include <array>

#include "common/Savestate.h"
#include "emulator/hardware/EmSPISlave.h"

class EmSPISlaveADS784x : public EmSPISlave {
public:
    // What a channel converts.
    enum ChannelKind : uint32_t {
        kUnassigned = 0,
        kPositionX = 1,
        kPositionY = 2,
        kBattery = 3,          // battery value << 8
        kBatteryShort = 4,     // battery value << 7 (ADS7846 boards)
        kAuxiliaryZero = 5,
        kAuxiliaryFull = 6,
        kTemperature0 = 7,
        kTemperature1 = 8,
    };

    // Channels 0..7 get (first, Y, second, unassigned, unassigned, X, third, fourth); only the
    // second, the battery channel, may be kBatteryShort.
    EmSPISlaveADS784x(ChannelKind first, ChannelKind second, ChannelKind third,
                      ChannelKind fourth);

    uint16_t Exchange(uint16_t control, uint16_t data) override;

    static constexpr SavestateChunkType kChunkType = 0x140;
    void Save(Savestate& savestate) override;
    void Save(SavestateProbe& probe) override;
    void Load(SavestateLoader& loader) override;

    // The conversion result of one channel, as loaded into the output shift.
    virtual uint16_t Convert(int channel) const;
    // The battery channel: the OS's battery value from the record that the low-memory global
    // at 0x2C2 points to, shifted left; 0xFFF0 when there is no record it can read.
    static uint16_t BatteryConversion(unsigned shift);

protected:
    // The chunk this converter and the HandEra's current-sense ADC (the same protocol) write:
    // version 1, the shifts and counters, and the result-pending flag at `pendingBit` of the last
    // word, whose other bits are `otherBits`. A missing chunk restores nothing.
    void SaveChunk(Savestate& savestate, SavestateChunkType type, int pendingBit, uint32_t otherBits) const;
    void LoadChunk(SavestateLoader& loader, SavestateChunkType type, const char* name, int pendingBit);

private:
    std::array<ChannelKind, 8> fChannelKinds;
    uint32_t fInputShift = 0;       // newest bit in bit 0
    uint16_t fOutputShift = 0;      // next bit to send in bit 15
    int32_t fNumBitsIn = 0;         // received and not consumed, a command in progress included
    uint16_t fPendingResult = 0;
    bool fResultPending = false;
    int32_t fCommandBitsSeen = 0;   // of the command byte in progress; 0 when idle
};
