/*
 * Emulates an LCD controller with 32 byte registers, a 256-entry colour table reached through an
 * address port and a data port, and a 160x160 scan-out from the frame-buffer block's video memory.
 * Mode, geometry and start-address writes mark the whole screen dirty, and FillScreenFrame then
 * redraws only the dirty lines through the table. The data port keeps an index and a phase that
 * step red, green, blue and then on to the next entry.
 */
#include "emulator/hardware/EmRegsSED1375.h"

#include <cstring>

#include "common/Diagnostics.h"
#include "common/Savestate.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmRegsFrameBuffer.h"
#include "emulator/hardware/LcdPixels.h"

namespace {

constexpr uint32_t kChunkVersion = 2;
// Version, 256 table words, 32 register bytes as 8 words and the packed position: 266 words.
constexpr uint32_t kChunkWords = 1 + 256 + 32 / 4 + 1;
constexpr uint32_t kWidth = 160, kLines = 160;

}  // namespace

EmRegsSED1375::EmRegsSED1375(EmRegsFrameBuffer& frameBuffer) : fFrameBuffer(frameBuffer) { ClearLookUp(); }

EmRegsSED1375::~EmRegsSED1375() = default;

void EmRegsSED1375::ClearLookUp() {
    fLookUpIndex = 0;
    fLookUpPhase = 0;
    fLookUp.fill(LcdPixels::kOpaqueBlack);
}

void EmRegsSED1375::Initialize() { ClearLookUp(); }

void EmRegsSED1375::Reset(bool hard) {
    if (!hard) return;
    fRegs.fill(0);
    // Only a hard reset clears the registers and the table; the revision byte is then set again,
    // and its handler ignores ROM writes.
    fRegs[kRevisionCode] = 0x24;
    ClearLookUp();
}

void EmRegsSED1375::BuildHandlerTable() {
    InstallDefaultHandlers();
    InstallHandlers(kRegisterBase, &EmRegs::ReadRegisterBytes, &EmRegs::WriteRegisterBytes, 32);
    // Installed after the 32-byte range, so these per-register handlers take its place.
    InstallHandlers(kRegisterBase + kRevisionCode, &EmRegs::ReadRegisterBytes, &EmRegs::WriteIgnored, 1);
    for (uint8_t r : {kModeRegister0, kHorizontalWidth, kVerticalHeight0, kVerticalHeight1, kStartAddress0,
                      kStartAddress1, kStartAddress2})
        InstallHandlers(kRegisterBase + r, &EmRegs::ReadRegisterBytes, &EmRegsSED1375::WriteRefresh, 1);
    InstallHandlers(kRegisterBase + kRevisionShadow, &EmRegsSED1375::ReadRevisionShadow,
                    &EmRegs::WriteRegisterBytes, 1);
    InstallHandlers(kRegisterBase + kLookUpAddress, &EmRegs::ReadRegisterBytes,
                    &EmRegsSED1375::WriteLookUpAddress, 1);
    InstallHandlers(kRegisterBase + kLookUpData, &EmRegsSED1375::ReadLookUpData,
                    &EmRegsSED1375::WriteLookUpData, 1);
}

void EmRegsSED1375::WriteRefresh(emuptr address, int size, uint32_t value) {
    WriteRegisterBytes(address, size, value);
    gSystemState.MarkWholeScreenDirty();
}

uint32_t EmRegsSED1375::ReadRevisionShadow(emuptr address, int size) {
    return ReadRegisterBytes(address, size) | 0x80;
}

void EmRegsSED1375::WriteLookUpAddress(emuptr address, int size, uint32_t value) {
    WriteRegisterBytes(address, size, value);
    // Selecting an entry always restarts at red, whatever phase the last access left.
    fLookUpIndex = fRegs[kLookUpAddress];
    fLookUpPhase = 0;
}

void EmRegsSED1375::NextComponent() {
    // After blue the phase wraps to red and the index moves on; as a uint8_t it wraps from 255 to
    // 0.
    if (++fLookUpPhase == 3) {
        fLookUpPhase = 0;
        ++fLookUpIndex;
    }
}

// The data register lies at an odd address: only byte accesses reach it.
uint32_t EmRegsSED1375::ReadLookUpData(emuptr, int) {
    // Red is the low byte and phase 1 shifts by 8 for green; only the high nibble comes back, so a
    // stored 0xAA reads as 0xA0.
    const uint32_t value = (fLookUp[fLookUpIndex] >> (8 * fLookUpPhase)) & 0xF0;
    NextComponent();
    return value;
}

void EmRegsSED1375::WriteLookUpData(emuptr, int, uint32_t value) {
    // The table keeps four bits per component; the high nibble widens to eight.
    const uint32_t component = ((value >> 4) & 0x0F) * 17;
    const uint32_t shift = 8 * fLookUpPhase;
    // Only the current component's byte is replaced: 0xA5 written at phase 1 stores 0xAA in bits
    // 8-15.
    fLookUp[fLookUpIndex] = (fLookUp[fLookUpIndex] & ~(0xFFu << shift)) | component << shift;
    NextComponent();
    gSystemState.MarkWholeScreenDirty();
}

bool EmRegsSED1375::FillScreenFrame(ScreenFrame& frame, bool fullRefresh) {
    // Only the 160x160 geometry is drawn: 0x13 is 160/8 - 1, and 0x9F with a zero high byte is 160
    // - 1. Anything else returns false.
    if (fRegs[kVerticalHeight1] != 0 || fRegs[kVerticalHeight0] != 0x9F || fRegs[kHorizontalWidth] != 0x13)
        return false;
    if (!LcdPixels::SetFrameHead(frame, kWidth, kLines)) return false;

    const uint32_t depthCode = fRegs[kModeRegister0] >> 6;
    // Depth codes 0-3 give 1, 2, 4 or 8 bits a pixel, so a line is 20, 40, 80 or 160 bytes.
    const uint32_t lineBytes = (kWidth << depthCode) / 8;
    // The start counts 16-bit words and is doubled into a byte offset; uint64_t keeps the bound
    // check from wrapping.
    const uint64_t offset =
        2 * uint64_t(fRegs[kStartAddress2] << 16 | fRegs[kStartAddress1] << 8 | fRegs[kStartAddress0]);
    // A start that puts the frame past the video memory shows nothing.
    if (offset + uint64_t(lineBytes) * kLines > fFrameBuffer.GetAddressRange()) return false;
    const emuptr start = kVideoBase + uint32_t(offset);

    frame.ComputeDirtyLines(start, lineBytes, fullRefresh, false);
    // With no dirty lines the frame is still valid and is left as it is.
    if (!frame.hasChanges) return true;

    const uint8_t* video = fFrameBuffer.HostAddress(kVideoBase);
    for (uint32_t line = frame.firstDirtyLine; line <= frame.lastDirtyLine; ++line) {
        const uint32_t lineOffset = uint32_t(offset) + line * lineBytes;
        for (uint32_t x = 0; x < kWidth; ++x)
            LcdPixels::StorePixel(frame, line, x, fLookUp[LcdPixels::IndexedPixel(video, lineOffset, x, depthCode)]);
    }
    return true;
}

// Chunk 0xC0: version, the look-up table as stored (host words), the 32 registers, then the
// look-up index << 8 | phase.
void EmRegsSED1375::Save(SavestateProbe& probe) {
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += kChunkWords;
}

void EmRegsSED1375::Save(Savestate& savestate) {
    SavestateChunk* chunk = savestate.GetChunk(kChunkType);
    if (!chunk) return;
    chunk->Put32(kChunkVersion);
    chunk->PutBlock(fLookUp.data(), sizeof fLookUp);
    chunk->PutBlock(fRegs.data(), fRegs.size());
    chunk->Put32(uint32_t(fLookUpIndex) << 8 | fLookUpPhase);
}

void EmRegsSED1375::Load(SavestateLoader& loader) {
    SavestateChunk* chunk = loader.HasChunk(kChunkType) ? loader.GetChunk(kChunkType) : nullptr;
    if (!chunk) {
        Log("unable to restore RegsSED1375: missing savestate");
        loader.SetFailed();
        return;
    }
    const uint32_t version = chunk->Get32();
    if (version > kChunkVersion) {
        Log("unable to restore RegsSED1375: unsupported savestate version");
        loader.SetFailed();
        return;
    }
    std::array<uint32_t, 256> lookUp;
    std::array<uint8_t, 32> regs;
    chunk->GetBlock(lookUp.data(), sizeof lookUp);
    chunk->GetBlock(regs.data(), regs.size());
    const uint32_t position = chunk->Get32();
    // A phase past blue or an index past the table comes from a damaged image.
    if (chunk->Failed() || (position & 0xFF) > 2 || position >> 8 > 0xFF) {
        Log("unable to restore RegsSED1375: damaged savestate");
        loader.SetFailed();
        return;
    }
    // Multiplying by 17 widens each nibble without carrying into its neighbour, so a stored 0xA0
    // component becomes 0xAA.
    if (version < 2) {
        // Version 1 kept each component in the high nibble of its byte.
        for (uint32_t& entry : lookUp) entry = ((entry >> 4) & 0x000F0F0F) * 17 | LcdPixels::kOpaqueBlack;
    }
    // State is replaced only after every read and check has passed, so a failed load leaves the
    // controller unchanged.
    fLookUp = lookUp;
    fRegs = regs;
    fLookUpIndex = uint8_t(position >> 8);
    fLookUpPhase = uint8_t(position & 0xFF);
    gSystemState.MarkWholeScreenDirty();
}
