/*
 * Adapts the VZ board to the HandEra 330. Port inputs come from stored values and the key matrix
 * rows from the CPLD's board state. SPI 1 is tied to the SD card. SPI 2 goes to the touch ADC or
 * the current-sense ADC, or to nothing, depending on a port J bit and a board flag. A pending card
 * change raises the interrupt level to at least 2. Savestates append chunk 0x110 after the VZ's
 * chunks and the current-sense chunk, and Load reads them back in that order.
 */
#include "emulator/hardware/handera/EmRegsVZHandEra330.h"

#include "common/Diagnostics.h"

namespace {

using Kind = EmSPISlaveADS784x::ChannelKind;

constexpr uint32_t kChunkVersion = 1;
// The version word plus the 19 words that Load reads back.
constexpr uint32_t kChunkWords = 20;
constexpr uint16_t kPBDATA = 0x409, kPJDATA = 0x439;

// Ports F, G, J, K and M and where their inputs are kept.
int PortInputIndex(char port) {
    switch (port) {
        case 'F': return 1;
        case 'G': return 2;
        case 'J': return 3;
        case 'K': return 4;
        case 'M': return 5;
        default: return -1;
    }
}

// Zero entries are matrix positions with no key bit.
constexpr uint16_t kKeyMap[16] = {0x0008, 0x0010, 0x0020, 0x0040, 0x0002, 0x0004, 0, 0x1000,
                                  0x0001, 0,      0x0200, 0x4000, 0,      0,      0, 0x2000};

}  // namespace

void EmSPISlave330Current::Save(SavestateProbe& probe) {
    // Adds 6 words to the size reserved for the current-sense ADC's chunk.
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += 6;
}

EmRegsVZHandEra330::EmRegsVZHandEra330()
    : fCurrent(std::make_unique<EmSPISlave330Current>()),
      fSD(std::make_unique<EmSPISlaveSD>()),
      fADC(std::make_unique<EmSPISlaveADS784x>(Kind::kUnassigned, Kind::kBattery, Kind::kAuxiliaryZero,
                                               Kind::kUnassigned)) {
    // The destructor clears this before fADC is freed.
    fTouchController = fADC.get();
}

EmRegsVZHandEra330::~EmRegsVZHandEra330() { fTouchController = nullptr; }

void EmRegsVZHandEra330::Reset(bool hard) {
    EmRegsVZ::Reset(hard);
    fSD->Reset();
}

int32_t EmRegsVZHandEra330::PendingInterruptLevel() {
    // A pending card change lifts levels 0 and 1 to 2 and leaves 3 and above alone.
    const int32_t level = EmRegsVZ::PendingInterruptLevel();
    // The CPLD's card-change interrupt sits on level 2.
    return fState.cardChangePending && level < 2 ? 2 : level;
}

uint8_t EmRegsVZHandEra330::ReadPortExternal(char port) {
    // The key bits fill the low nibble; the high nibble always reads 1.
    if (port == 'D') return uint8_t(GetKeyBits() | 0xF0);
    const int index = PortInputIndex(port);
    return index < 0 ? 0 : uint8_t(fPortInputs[size_t(index)]);
}

void EmRegsVZHandEra330::DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                                           std::vector<bool>& rowsDriven) {
    rows = 4;
    columns = 4;
    keyMap.assign(std::begin(kKeyMap), std::end(kKeyMap));
    rowsDriven.assign(4, false);
    // Rows are driven where the CPLD's value is nonzero; the initial {1,1,1,1} drives all four
    // rows.
    for (size_t row = 0; row < 4; ++row) rowsDriven[row] = fState.rowDriven[row] != 0;
}

bool EmRegsVZHandEra330::LineDriverOn(int transportKind) {
    switch (transportKind) {
        // Transport 0's driver follows bit 6 of the port B data register; transport 1's follows
        // the CPLD flag.
        case 0: return Reg8(kPBDATA) >> 6 & 1;
        case 1: return fState.lineDriver1On;
        default: return false;
    }
}

int EmRegsVZHandEra330::UartTransportKind(int) {
    // The UART number is ignored. Port B's driver wins, then the CPLD's; 2 means neither is on.
    if (LineDriverOn(0)) return 0;
    return LineDriverOn(1) ? 1 : 2;
}

uint16_t EmRegsVZHandEra330::ButtonToKeyBit(int button) {
    switch (button) {
        case 11: return 0x2000;
        case 12: return 0x1000;
        case 13: return 0x4000;
        // Button 10 and anything outside 0–13 give no key bit.
        default: return button >= 0 && button <= 9 ? EmRegsVZ::ButtonToKeyBit(button) : 0;
    }
}

EmSPISlave* EmRegsVZHandEra330::GetSPI2Slave() {
    // With port J bit 3 set, SPI 2 has no slave.
    if (Reg8(kPJDATA) & 0x08) return nullptr;
    if (fState.spi2SelectsCurrentSense) return fCurrent.get();
    return fADC.get();
}

// Savestate

void EmRegsVZHandEra330::Save(SavestateProbe& probe) {
    EmRegsVZ::Save(probe);
    fCurrent->Save(probe);
    // The order VZ, current sense, then 0x110 must match Save(Savestate&) and Load.
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += kChunkWords;
}

void EmRegsVZHandEra330::Save(Savestate& savestate) {
    EmRegsVZ::Save(savestate);
    fCurrent->Save(savestate);
    SavestateChunk* chunk = savestate.GetChunk(kChunkType);
    if (!chunk) return;
    const HandEraBoardState& s = fState;
    chunk->Put32(kChunkVersion);
    // Each word holds two 16-bit values, the first in the high half.
    chunk->Put32(uint32_t(fPortInputs[0]) << 16 | fPortInputs[1]);
    chunk->Put32(uint32_t(fPortInputs[2]) << 16 | fPortInputs[3]);
    chunk->Put32(uint32_t(fPortInputs[4]) << 16 | fPortInputs[5]);
    chunk->Put32(uint32_t(s.rowDriven[0]) << 16 | s.rowDriven[1]);
    chunk->Put32(uint32_t(s.rowDriven[2]) << 16 | s.rowDriven[3]);
    // Load reads these bits back from the same positions.
    chunk->Put32(uint32_t(s.lcdOn) << 8 | uint32_t(s.backlightOn) << 7 | uint32_t(s.lineDriver1On) << 6 |
                 uint32_t(s.spi2SelectsCurrentSense) << 5 | uint32_t(s.cardChangePending) << 4 |
                 uint32_t(s.statusFlagA) << 3 | uint32_t(s.statusFlagC) << 2 | uint32_t(s.statusFlagB) << 1 |
                 uint32_t(s.sdSelectActive));
    for (int32_t word : fReservedWords) chunk->Put32(uint32_t(word));
    chunk->Put32(uint32_t(fReservedFlagA) << 1 | uint32_t(fReservedFlagB));
    for (size_t k = 0; k < 8; ++k) chunk->Put32(uint32_t(fReservedA[k]) << 16 | fReservedB[k]);
}

void EmRegsVZHandEra330::Load(SavestateLoader& loader) {
    EmRegsVZ::Load(loader);
    // Stops at the first failure, so later chunks are never read from a broken loader.
    if (loader.Failed()) return;
    fCurrent->Load(loader);
    if (loader.Failed()) return;
    SavestateChunk* chunk = loader.HasChunk(kChunkType) ? loader.GetChunk(kChunkType) : nullptr;
    if (!chunk) {
        Log("unable to restore RegsVZHandEra330: missing savestate");
        loader.SetFailed();
        return;
    }
    // Versions up to kChunkVersion load; newer ones fail.
    if (chunk->Get32() > kChunkVersion) {
        Log("unable to restore RegsVZHandEra330: unsupported savestate version");
        loader.SetFailed();
        return;
    }
    uint32_t words[19];
    for (uint32_t& word : words) word = chunk->Get32();
    // Checked once after all 19 reads, before any state is changed.
    if (chunk->Failed()) {
        Log("unable to restore RegsVZHandEra330: damaged savestate");
        loader.SetFailed();
        return;
    }
    for (size_t k = 0; k < 3; ++k) {
        fPortInputs[2 * k] = uint16_t(words[k] >> 16);
        fPortInputs[2 * k + 1] = uint16_t(words[k]);
    }
    HandEraBoardState& s = fState;
    s.rowDriven = {uint16_t(words[3] >> 16), uint16_t(words[3]), uint16_t(words[4] >> 16), uint16_t(words[4])};
    const uint32_t flags = words[5];
    s.lcdOn = flags >> 8 & 1;
    s.backlightOn = flags >> 7 & 1;
    s.lineDriver1On = flags >> 6 & 1;
    s.spi2SelectsCurrentSense = flags >> 5 & 1;
    s.cardChangePending = flags >> 4 & 1;
    s.statusFlagA = flags >> 3 & 1;
    s.statusFlagC = flags >> 2 & 1;
    s.statusFlagB = flags >> 1 & 1;
    s.sdSelectActive = flags & 1;
    for (size_t k = 0; k < 4; ++k) fReservedWords[k] = int32_t(words[6 + k]);
    fReservedFlagA = words[10] >> 1 & 1;
    fReservedFlagB = words[10] & 1;
    for (size_t k = 0; k < 8; ++k) {
        fReservedA[k] = uint16_t(words[11 + k] >> 16);
        fReservedB[k] = uint16_t(words[11 + k]);
    }
}
