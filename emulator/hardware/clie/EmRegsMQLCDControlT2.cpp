/*
 * Register file of the NR70's LCD controller: a byte array mapped at the register base. Its
 * handlers store writes, and a change to the control, frame-start, stride or palette registers
 * marks the whole screen dirty. The palette flag tells the scan-out to rebuild its colour table;
 * it is set by initialization, every reset and a savestate load. A savestate holds a version word
 * followed by the raw register bytes.
 */
#include "emulator/hardware/clie/EmRegsMQLCDControlT2.h"

#include "common/Diagnostics.h"
#include "emulator/SystemState.h"

namespace {

constexpr uint32_t kChunkVersion = 1;

// Registers with the standard handlers: (first offset, byte count).
struct Range {
    uint32_t first, count;
};
// These ranges store and return bytes unchanged. Offsets between them keep the default handlers or
// get the dedicated handlers installed below.
constexpr Range kPlainRanges[] = {
    {0x000, 0x180}, {0x184, 0x2C}, {0x1B4, 4}, {0x1BC, 0x44}, {0x384, 0x1C},
    {0x600, 0xD8},  {0x1400, 0x40}, {0x1450, 0x30}, {0x1480, 0x80},
};

}  // namespace

EmRegsMQLCDControlT2::EmRegsMQLCDControlT2(EmRegsFrameBuffer& frameBuffer, emuptr registerBase,
                                           emuptr frameBufferBase, uint32_t screenLayout)
    : fFrameBuffer(frameBuffer), fBase(registerBase), fFrameBufferBase(frameBufferBase), fScreenLayout(screenLayout) {}

EmRegsMQLCDControlT2::~EmRegsMQLCDControlT2() = default;

void EmRegsMQLCDControlT2::Reset(bool hard) {
    fPaletteChanged = true;
    if (hard) fRegs.fill(0);
}

void EmRegsMQLCDControlT2::BuildHandlerTable() {
    InstallDefaultHandlers();
    for (const Range& range : kPlainRanges)
        InstallHandlers(fBase + range.first, &EmRegs::ReadRegisterBytes, &EmRegs::WriteRegisterBytes, range.count);
    for (uint32_t offset : {kGcControl, kGcFrameStart, kGcStride})
        InstallHandlers(fBase + offset, &EmRegs::ReadRegisterBytes, &EmRegsMQLCDControlT2::WriteRefresh, 4);
    InstallHandlers(fBase + kNoRegister, &EmRegs::ReadZero, &EmRegs::WriteIgnored, 4);
    InstallHandlers(fBase + kPalette, &EmRegs::ReadRegisterBytes, &EmRegsMQLCDControlT2::WritePalette,
                    kPaletteEnd - kPalette);
}

void EmRegsMQLCDControlT2::WriteRefresh(emuptr address, int size, uint32_t value) {
    WriteRegisterBytes(address, size, value);
    gSystemState.MarkWholeScreenDirty();
}

void EmRegsMQLCDControlT2::WritePalette(emuptr address, int size, uint32_t value) {
    WriteRegisterBytes(address, size, value);
    fPaletteChanged = true;
    gSystemState.MarkWholeScreenDirty();
}

void EmRegsMQLCDControlT2::Save(SavestateProbe& probe) {
    // The probe counts 32-bit words: one for the version plus 0x2000 / 4 = 2048 for the registers.
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += 1 + kRegisterFileSize / 4;
}

void EmRegsMQLCDControlT2::Save(Savestate& savestate) {
    SavestateChunk* chunk = savestate.GetChunk(kChunkType);
    if (!chunk) return;
    chunk->Put32(kChunkVersion);
    chunk->PutBlock(fRegs.data(), fRegs.size());
}

void EmRegsMQLCDControlT2::Load(SavestateLoader& loader) {
    SavestateChunk* chunk = loader.HasChunk(kChunkType) ? loader.GetChunk(kChunkType) : nullptr;
    if (!chunk) {
        Log("unable to restore RegsMQLCDControlT2: missing savestate");
        loader.SetFailed();
        return;
    }
    // Versions 0 and 1 are read alike; anything from 2 up fails the load.
    if (chunk->Get32() >= 2) {
        Log("unable to restore RegsMQLCDControlT2: unsupported savestate version");
        loader.SetFailed();
        return;
    }
    std::array<uint8_t, kRegisterFileSize> regs;
    // Reading into a local array first keeps the live registers untouched when the chunk turns out
    // short.
    chunk->GetBlock(regs.data(), regs.size());
    if (chunk->Failed()) {
        Log("unable to restore RegsMQLCDControlT2: damaged savestate");
        loader.SetFailed();
        return;
    }
    fRegs = regs;
    // The restored palette registers need the colour table rebuilt before the next scan-out.
    fPaletteChanged = true;
}
