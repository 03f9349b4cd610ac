/*
 * Emulates the ADS784x converter one clock at a time. Exchange adds the master's bits to an input
 * shift, drops idle zero bits and builds each command byte from its start bit. It then asks
 * Convert for the chosen channel, and the result enters the output shift one clock later. Convert
 * answers a fixed value for every channel kind except the two battery kinds, which
 * BatteryConversion reads from the guest's battery record. The state kept between exchanges fits
 * six chunk words, and SaveChunk and LoadChunk share that layout with a subclass that picks the
 * chunk type and the flag bit.
 */
#include "emulator/hardware/EmSPISlaveADS784x.h"

#include "common/Diagnostics.h"
#include "emulator/hardware/EmMemory.h"

namespace {

constexpr uint32_t kChunkVersion = 1;
// The version word plus the five state words that SaveChunk writes.
constexpr uint32_t kChunkWords = 6;

// Palm OS keeps a pointer to its battery record in this low-memory global.
constexpr emuptr kBatteryRecordGlobal = 0x2C2;
constexpr uint16_t kNoMeasurement = 0xFFF0;

// Guest reads as the OS would see them, watchpoints included; a pointer the OS left odd is read
// byte by byte so that the ADC never raises an address error in the guest.
uint32_t ReadGuest(emuptr address, int size) {
    // An even address takes a single word or long read.
    if (!(address & 1)) return size == 4 ? EmMemReadLong(address) : EmMemReadWord(address);
    uint32_t value = 0;
    // Bytes are joined most significant first, matching the aligned reads: bytes 12 34 give
    // 0x1234.
    for (int i = 0; i < size; ++i) value = value << 8 | EmMemReadByte(address + i);
    return value;
}

}  // namespace

EmSPISlaveADS784x::EmSPISlaveADS784x(ChannelKind first, ChannelKind second, ChannelKind third,
                                     ChannelKind fourth)
    : fChannelKinds{first, kPositionY, second, kUnassigned, kUnassigned, kPositionX, third, fourth} {
    // Only index 2, where `second` is placed, may hold kBatteryShort; a kBatteryShort passed as
    // first, third or fourth trips the assertion.
    for (size_t ii = 0; ii < fChannelKinds.size(); ++ii) {
        if (fChannelKinds[ii] == kBatteryShort) EmAssert(ii == 2);
    }
}

uint16_t EmSPISlaveADS784x::BatteryConversion(unsigned shift) {
    // Held across every guest read below, each of which goes through ReadGuest.
    FullAccessScope fullAccess;
    emuptr record = ReadGuest(kBatteryRecordGlobal, 4);
    if (record == 0) return kNoMeasurement;
    uint32_t version = ReadGuest(record, 2);
    // Offsets of the three fields that the conversion needs, per record version.
    static constexpr uint32_t kOffsets[3][3] = {{58, 26, 28}, {62, 30, 32}, {46, 14, 16}};
    // Version 0 never shipped; it gets the no-measurement answer as newer versions do.
    if (version == 0 || version > 3) return kNoMeasurement;
    // Versions 1 to 3 pick rows 0 to 2, each giving the offsets of fields f, g and h in that
    // order.
    const uint32_t* offsets = kOffsets[version - 1];
    uint32_t f = ReadGuest(record + offsets[0], 2);
    uint32_t g = ReadGuest(record + offsets[1], 2);
    uint32_t h = ReadGuest(record + offsets[2], 2);
    // g times f over 100, rounded to nearest by the added 50, less h. With f = 100, g = 37 and h =
    // 7: (3700 + 50) / 100 = 37, and 37 - 7 = 30, which a shift of 8 turns into 0x1E00.
    uint32_t value = (g * f + 50) / 100 - h;
    return static_cast<uint16_t>(value << shift);
}

uint16_t EmSPISlaveADS784x::Convert(int channel) const {
    // The mask keeps any channel number inside the eight-entry table; Exchange passes the
    // command's A2..A0 bits.
    switch (fChannelKinds[channel & 7]) {
        case kBattery: return BatteryConversion(8);
        case kBatteryShort: return BatteryConversion(7);
        // These kinds answer the no-measurement value, while the position, unassigned and
        // zero-auxiliary kinds convert to 0.
        case kAuxiliaryFull:
        case kTemperature0:
        case kTemperature1: return kNoMeasurement;
        case kUnassigned:
        case kPositionX:
        case kPositionY:
        case kAuxiliaryZero: return 0;
    }
    // Only a ChannelKind value outside the named ones reaches here.
    return 0;
}

uint16_t EmSPISlaveADS784x::Exchange(uint16_t control, uint16_t data) {
    const int count = BitCount(control);
    // Only the low `count` bits of data were clocked, so the higher bits are masked off before
    // they join the input shift.
    const uint32_t newBits = data & ((1u << count) - 1);
    // Appends the new bits below the unconsumed ones, with the newest bit in bit 0.
    fInputShift = static_cast<uint32_t>(uint64_t{fInputShift} << count) | newBits;
    fNumBitsIn += count;
    EmAssert(fNumBitsIn - fCommandBitsSeen - 1 >= 0);

    // The index in fInputShift of the oldest bit not yet examined; with nothing pending and 8 bits
    // in, this is bit 7.
    int bitUnderTest = fNumBitsIn - fCommandBitsSeen - 1;
    uint16_t sent = 0;
    for (int step = 0; step < count; ++step, --bitUnderTest) {
        // On each clock the output shift's top bit goes out, and one received bit is examined.
        sent = static_cast<uint16_t>(sent << 1 | fOutputShift >> 15);
        fOutputShift = static_cast<uint16_t>(fOutputShift << 1);

        if (fCommandBitsSeen > 0) {
            // The eighth bit completes the command, whose byte sits just above the bits still to
            // be examined. For example, an idle 8-bit exchange of 0x94 finds the start bit at bit
            // 7 and completes on the last step with fNumBitsIn back at 0. It then converts channel
            // (0x94 >> 4) & 7 = 1, which is kPositionY and gives 0.
            if (++fCommandBitsSeen == 8) {
                fNumBitsIn -= 8;
                uint8_t command = static_cast<uint8_t>(fInputShift >> fNumBitsIn);
                fCommandBitsSeen = 0;
                fPendingResult = Convert(command >> 4 & 7);
                fResultPending = true;
            }
        } else {
            // While idle, a one starts a command and counts as its first bit, and a zero is
            // dropped from the count so that idle bits never pile up.
            if (fInputShift >> bitUnderTest & 1) {
                fCommandBitsSeen = 1;
            } else {
                fNumBitsIn -= 1;
            }
            // The conversion lands in the shift register one clock after its command ends.
            if (fResultPending) {
                fOutputShift = fPendingResult;
                fResultPending = false;
            }
        }
    }
    // The first bit sent ends up highest, which is the form EmSPISlave::ExchangeWord expects.
    return sent;
}

void EmSPISlaveADS784x::Save(SavestateProbe& probe) {
    // Adds this converter's six words to the probe's total for the chunk type.
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += kChunkWords;
}

// The plain converter keeps its pending flag in bit 0 of the last word and sets no other bits
// there.
void EmSPISlaveADS784x::Save(Savestate& savestate) { SaveChunk(savestate, kChunkType, 0, 0); }

// The name only labels the log messages of a failed restore.
void EmSPISlaveADS784x::Load(SavestateLoader& loader) { LoadChunk(loader, kChunkType, "PISlaveADS784x", 0); }

void EmSPISlaveADS784x::SaveChunk(Savestate& savestate, SavestateChunkType type, int pendingBit,
                                  uint32_t otherBits) const {
    SavestateChunk* chunk = savestate.GetChunk(type);
    if (!chunk) return;
    chunk->Put32(kChunkVersion);
    chunk->Put32(fInputShift);
    chunk->Put32(static_cast<uint32_t>(fNumBitsIn));
    chunk->Put32(static_cast<uint32_t>(fCommandBitsSeen));
    // Both 16-bit values share one word, with the output shift in the high half and the pending
    // result in the low half.
    chunk->Put32(uint32_t{fOutputShift} << 16 | fPendingResult);
    chunk->Put32(uint32_t(fResultPending ? 1 : 0) << pendingBit | otherBits);
}

void EmSPISlaveADS784x::LoadChunk(SavestateLoader& loader, SavestateChunkType type, const char* name,
                                  int pendingBit) {
    // A savestate without this chunk leaves the converter as it is.
    if (!loader.HasChunk(type)) return;
    SavestateChunk* chunk = loader.GetChunk(type);
    if (!chunk) return;
    // Only versions up to 1 are read, and they all use the same layout.
    if (chunk->Get32() > kChunkVersion) {
        Log("unable to restore %s: unsupported savestate version", name);
        loader.SetFailed();
        return;
    }
    uint32_t inputShift = chunk->Get32();
    auto numBitsIn = static_cast<int32_t>(chunk->Get32());
    auto commandBitsSeen = static_cast<int32_t>(chunk->Get32());
    uint32_t shifts = chunk->Get32();
    uint32_t flags = chunk->Get32();
    // A single check after all five reads catches a truncated chunk.
    if (chunk->Failed()) {
        Log("unable to restore %s: damaged savestate", name);
        loader.SetFailed();
        return;
    }
    // Between exchanges every received bit is consumed except those of a command in progress;
    // other counters would index outside the input shift.
    if (commandBitsSeen < 0 || commandBitsSeen > 7 || numBitsIn != commandBitsSeen) {
        Log("unable to restore %s: invalid bit counters", name);
        loader.SetFailed();
        return;
    }
    // Nothing is assigned until every check has passed, so a failed restore keeps the live state.
    fInputShift = inputShift;
    fNumBitsIn = numBitsIn;
    fCommandBitsSeen = commandBitsSeen;
    fOutputShift = static_cast<uint16_t>(shifts >> 16);
    fPendingResult = static_cast<uint16_t>(shifts);
    fResultPending = (flags >> pendingBit & 1) != 0;
}
