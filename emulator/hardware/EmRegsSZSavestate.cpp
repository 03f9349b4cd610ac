// The SZ block's savestate chunk 0x170. Version 2 (written): the registers of 0xFFFE0000 to
// 0xFFFE082B and of 0xFFFFF000 to 0xFFFFFD0F, the colour table, then the block's members.
// Version 1 has no colour table and no sampler phase. Registers are packed two to a word: the
// one at the lower address in the low half. The on-chip SRAM travels with the session's memory;
// its mapping is derived from the restored registers.
#include <array>
#include <vector>

#include "common/Diagnostics.h"
#include "common/Savestate.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmRegsESRAM.h"
#include "emulator/hardware/EmRegsSZ.h"
#include "emulator/hardware/EmSPISlave.h"

namespace {

constexpr SavestateChunkType kChunk = 0x170;
constexpr uint32_t kVersion = 2;

// Register ranges of the chunk as (offset from 0xFFFE0000, bytes).
struct Range {
    uint32_t offset, bytes;
};
constexpr Range kModuleRange{0x0000, 0x82C};
constexpr Range kSystemRange{0x1F000, 0xD10};
constexpr Range kColourTable{0x0A00, 0x200};

constexpr uint32_t Words(Range range) { return range.bytes / 4; }
constexpr uint32_t kVersion2Words = 1 + Words(kModuleRange) + Words(kSystemRange) + Words(kColourTable) + 15;

}  // namespace

void EmRegsSZ::Save(SavestateProbe& probe) {
    if (fTouchController) fTouchController->Save(probe);
    if (uint32_t* words = probe.GetChunk(kChunk)) *words += kVersion2Words;
}

void EmRegsSZ::Save(Savestate& savestate) {
    if (fTouchController) fTouchController->Save(savestate);
    SavestateChunk* chunk = savestate.GetChunk(kChunk);
    if (!chunk) return;
    chunk->Put32(kVersion);
    for (Range range : {kModuleRange, kSystemRange, kColourTable}) {
        for (uint32_t offset = range.offset; offset < range.offset + range.bytes; offset += 4) {
            chunk->Put32(uint32_t(ModuleReg16(offset)) | uint32_t(ModuleReg16(offset + 2)) << 16);
        }
    }
    chunk->Put32(fIrq1Line ? 1 : 0);
    chunk->Put32(fPressedButtons);
    chunk->Put32(uint32_t(fTimerStatusSeen[0]) << 16 | fTimerStatusSeen[1]);
    // Latches of D-G, H-K, L-O and P-R, the first letter of each group in the highest byte.
    for (int group = 0; group < 4; ++group) {
        uint32_t word = 0;
        for (int i = 0; i < 4 && group * 4 + i < 15; ++i) word = word << 8 | fPortEdgeLatch[size_t(group * 4 + i)];
        chunk->Put32(word);
    }
    chunk->Put32(uint32_t(fResetReleaseCountdown));
    PutDouble(*chunk, fTimerLastUpdate[0]);
    PutDouble(*chunk, fTimerLastUpdate[1]);
    chunk->Put32(uint32_t(fRtcAlarmLastSecond));
    chunk->Put32(fPwmActive ? 1 : 0);
    chunk->Put32(fSamplerPhase);
}

void EmRegsSZ::Load(SavestateLoader& loader) {
    if (fTouchController) fTouchController->Load(loader);

    SavestateChunk* chunk = loader.HasChunk(kChunk) ? loader.GetChunk(kChunk) : nullptr;
    if (!chunk) {
        Log("unable to restore RegsSZ: missing savestate");
        loader.SetFailed();
        return;
    }
    uint32_t version = chunk->Get32();
    if (version > kVersion) {
        Log("unable to restore RegsSZ: unsupported savestate version");
        loader.SetFailed();
        return;
    }

    // Everything is read before anything is taken, so that a damaged chunk leaves the block as
    // it was.
    std::vector<uint32_t> registerWords;
    for (Range range : {kModuleRange, kSystemRange}) {
        for (uint32_t i = 0; i < Words(range); ++i) registerWords.push_back(chunk->Get32());
    }
    std::vector<uint32_t> colourWords;
    if (version >= 2) {
        for (uint32_t i = 0; i < Words(kColourTable); ++i) colourWords.push_back(chunk->Get32());
    }
    bool irq1Line = chunk->Get32() != 0;
    uint16_t pressedButtons = uint16_t(chunk->Get32());
    uint32_t statusSeen = chunk->Get32();
    std::array<uint8_t, 15> latches{};
    for (int group = 0; group < 4; ++group) {
        uint32_t word = chunk->Get32();
        int count = group < 3 ? 4 : 3;
        for (int i = count - 1; i >= 0; --i, word >>= 8) latches[size_t(group * 4 + i)] = uint8_t(word);
    }
    int32_t countdown = int32_t(chunk->Get32());
    double lastUpdate[2];
    lastUpdate[0] = GetDouble(*chunk);
    lastUpdate[1] = GetDouble(*chunk);
    int32_t rtcAlarmLastSecond = int32_t(chunk->Get32());
    bool pwmActive = chunk->Get32() != 0;
    uint8_t samplerPhase = version >= 2 ? uint8_t(chunk->Get32()) : 0;
    if (chunk->Failed()) {
        Log("unable to restore RegsSZ: damaged savestate");
        loader.SetFailed();
        return;
    }
    if (!TimerLastUpdateRestorable(lastUpdate[0]) || !TimerLastUpdateRestorable(lastUpdate[1])) {
        Log("unable to restore RegsSZ: corrupt savestate");
        loader.SetFailed();
        return;
    }

    size_t word = 0;
    for (Range range : {kModuleRange, kSystemRange}) {
        for (uint32_t offset = range.offset; offset < range.offset + range.bytes; offset += 4, ++word) {
            SetReg16(Module(offset), uint16_t(registerWords[word]));
            SetReg16(Module(offset + 2), uint16_t(registerWords[word] >> 16));
        }
    }
    for (size_t i = 0; i < colourWords.size(); ++i) {
        SetReg16(Module(kColourTable.offset + 4 * uint32_t(i)), uint16_t(colourWords[i]));
        SetReg16(Module(kColourTable.offset + 4 * uint32_t(i) + 2), uint16_t(colourWords[i] >> 16));
    }
    fIrq1Line = irq1Line;
    fPressedButtons = pressedButtons;
    fTimerStatusSeen[0] = uint16_t(statusSeen >> 16);
    fTimerStatusSeen[1] = uint16_t(statusSeen);
    fPortEdgeLatch = latches;
    fResetReleaseCountdown = countdown;
    fTimerLastUpdate[0] = lastUpdate[0];
    fTimerLastUpdate[1] = lastUpdate[1];
    fRtcAlarmLastSecond = rtcAlarmLastSecond;
    fPwmActive = pwmActive;
    fSamplerPhase = samplerPhase;

    ReapplyUartRegisters();
    fPaletteDirty = true;
    fCurrentCycles = SessionCycleTotal();
    gStorageWriteProtect = Reg16(kDramChipSelect) & 0x2000;
    fScreenMarkPending = true;
    fScreenMarked = false;
    RescheduleTimers();
    fClockStopped = SystemClockStopped();
    ApplyESRAMMapping();
    fESRAM->SetScreenAddress(ModuleReg32(kLcdStart));
}
