/*
 * Emulates an LCD controller with 180 byte registers and a 256-entry palette: three components are
 * staged and an index write then stores them, and readback works the same way in reverse. Mode,
 * start and window writes mark the whole screen dirty. The PalmGeneric FillScreenFrame redraws the
 * dirty lines of a 160x160 frame through the palette, through a grey copy rebuilt only after
 * palette changes, or from direct 16-bit pixels.
 */
#include "emulator/hardware/EmRegsSED1376.h"

#include "common/Diagnostics.h"
#include "common/Savestate.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmRegsFrameBuffer.h"
#include "emulator/hardware/LcdPixels.h"

namespace {

constexpr uint32_t kChunkVersion = 2;
// The 180 register bytes round up to 45 words, so the chunk is 1 + 256 + 45 = 302 words.
constexpr uint32_t kRegisterWords = (180 + 3) / 4;
constexpr uint32_t kChunkWords = 1 + 256 + kRegisterWords;
constexpr uint32_t kWidth = 160, kLines = 160;

// The palette keeps six bits per component; the top bits fill the low ones.
uint32_t WidenComponent(uint8_t value) { return uint32_t((value & 0xFC) | value >> 6); }

}  // namespace

EmRegsSED1376::EmRegsSED1376(EmRegsFrameBuffer& frameBuffer) : fFrameBuffer(frameBuffer) {
    fPalette.fill(LcdPixels::kOpaqueBlack);
    fGrayPalette.fill(LcdPixels::kOpaqueBlack);
}

EmRegsSED1376::~EmRegsSED1376() = default;

void EmRegsSED1376::Reset(bool hard) {
    if (!hard) return;
    fRegs.fill(0);
    // Only a hard reset restores the registers; the palette is kept, but the grey copy is marked
    // for rebuilding.
    fRegs[kProductCode] = 0x28;
    fRegs[0x01] = 0x14;
    fPaletteChanged = true;
}

void EmRegsSED1376::BuildHandlerTable() {
    InstallDefaultHandlers();
    auto install = [this](std::initializer_list<std::pair<uint8_t, uint8_t>> ranges, ReadFunction read,
                          WriteFunction write) {
        // Ranges are inclusive, so {0x74, 0x76} covers three bytes; bytes not listed keep the
        // handlers from InstallDefaultHandlers.
        for (auto [first, last] : ranges) InstallHandlers(kRegisterBase + first, read, write, last - first + 1u);
    };
    // The readback bytes 0x0C-0x0E ignore ROM writes and change only through
    // WritePaletteReadIndex.
    install({{0x00, 0x02}, {0x0C, 0x0E}}, &EmRegs::ReadRegisterBytes, &EmRegs::WriteIgnored);
    // The index ports read as zero, and writing one acts on the palette instead of storing the
    // byte.
    install({{0x0B, 0x0B}}, &EmRegs::ReadZero, static_cast<WriteFunction>(&EmRegsSED1376::WritePaletteIndex));
    install({{0x0F, 0x0F}}, &EmRegs::ReadZero, static_cast<WriteFunction>(&EmRegsSED1376::WritePaletteReadIndex));
    install({{0x14, 0x14}, {0x1C, 0x1D}, {0x70, 0x71}, {0x74, 0x76}, {0x78, 0x79}, {0x7C, 0x7E}, {0x80, 0x81},
             {0x84, 0x85}, {0x88, 0x89}, {0x8C, 0x8D}, {0x90, 0x91}},
            &EmRegs::ReadRegisterBytes, static_cast<WriteFunction>(&EmRegsSED1376::WriteRefresh));
    install({{0xA0, 0xA0}}, static_cast<ReadFunction>(&EmRegsSED1376::ReadGpioStatus), &EmRegs::WriteRegisterBytes);
    install({{0x04, 0x05}, {0x08, 0x0A}, {0x10, 0x12}, {0x16, 0x19}, {0x1E, 0x20}, {0x22, 0x24}, {0x26, 0x28},
             {0x2C, 0x2C}, {0xA2, 0xA2}, {0xA4, 0xA5}, {0xA8, 0xA9}, {0xAC, 0xAD}, {0xB0, 0xB3}},
            &EmRegs::ReadRegisterBytes, &EmRegs::WriteRegisterBytes);
}

void EmRegsSED1376::WriteRefresh(emuptr address, int size, uint32_t value) {
    WriteRegisterBytes(address, size, value);
    gSystemState.MarkWholeScreenDirty();
}

uint32_t EmRegsSED1376::ReadGpioStatus(emuptr address, int size) { return ReadRegisterBytes(address, size) | 0x80; }

void EmRegsSED1376::WritePaletteIndex(emuptr, int, uint32_t value) {
    // The components must be staged in 0x08-0x0A before the index is written. Each 6-bit value is
    // widened, so 0x80 becomes 0x82, and red lands in the low byte.
    fPalette[value & 0xFF] = LcdPixels::kOpaqueBlack | WidenComponent(fRegs[kBlueWrite]) << 16 |
                             WidenComponent(fRegs[kGreenWrite]) << 8 | WidenComponent(fRegs[kRedWrite]);
    fPaletteChanged = true;
    gSystemState.MarkWholeScreenDirty();
}

void EmRegsSED1376::WritePaletteReadIndex(emuptr, int, uint32_t value) {
    const uint32_t entry = fPalette[value & 0xFF];
    // Masking with 0xFC drops the widened bits, so a staged 0x83 is stored as 0x82 and reads back
    // as 0x80.
    fRegs[kRedRead] = uint8_t(entry) & 0xFC;
    fRegs[kGreenRead] = uint8_t(entry >> 8) & 0xFC;
    fRegs[kBlueRead] = uint8_t(entry >> 16) & 0xFC;
}

bool EmRegsSED1376PalmGeneric::FillScreenFrame(ScreenFrame& frame, bool fullRefresh) {
    const uint32_t depthCode = fRegs[kDisplayMode] & 7;
    const uint32_t bits = 1u << depthCode;
    const uint32_t xStart = fRegs[kHorizontalStart0] | fRegs[kHorizontalStart1] << 8;
    const uint32_t xEnd = fRegs[kHorizontalEnd0] | fRegs[kHorizontalEnd1] << 8;
    const uint32_t yStart = fRegs[kVerticalStart0] | fRegs[kVerticalStart1] << 8;
    const uint32_t yEnd = fRegs[kVerticalEnd0] | fRegs[kVerticalEnd1] << 8;
    // Start and end count 32-bit units that each hold 32/bits pixels; at 8 bits, 0 to 39 gives
    // 39*4 + 4 - 0 = 160 pixels. The window must also span 160 lines.
    if ((xEnd * 32) / bits + 32 / bits - (xStart * 32) / bits != kWidth || yEnd - yStart != kLines - 1) return false;
    if (!LcdPixels::SetFrameHead(frame, kWidth, kLines)) return false;

    // Depth codes 4-7 all show 16-bit pixels, 320 bytes a line.
    const bool direct = depthCode >= 4;
    // Depth code 2 (4 bits) gives (160 << 2) / 8 = 80 bytes a line.
    const uint32_t lineBytes = direct ? kWidth * 2 : (kWidth << depthCode) / 8;
    // The start counts 32-bit words and is multiplied by 4 into a byte offset; uint64_t keeps the
    // bound check from wrapping.
    const uint64_t offset =
        4 * uint64_t(fRegs[kStartAddress2] << 16 | fRegs[kStartAddress1] << 8 | fRegs[kStartAddress0]);
    // A start that puts the frame past the video memory shows nothing.
    if (offset + uint64_t(lineBytes) * kLines > fFrameBuffer.GetAddressRange()) return false;

    frame.ComputeDirtyLines(kVideoBase + uint32_t(offset), lineBytes, fullRefresh, false);
    if (!frame.hasChanges) return true;

    const bool gray = (fRegs[kDisplayMode] & 0x40) != 0;
    // The grey table is rebuilt only while grey is on. fPaletteChanged stays set through colour
    // frames, so edits made then still reach it later. Each entry copies its green byte to all
    // three channels, so 0x82 gives 0x828282.
    if (gray && fPaletteChanged) {
        for (size_t i = 0; i < fPalette.size(); ++i) fGrayPalette[i] = LcdPixels::kOpaqueBlack | ((fPalette[i] >> 8) & 0xFF) * 0x010101;
        fPaletteChanged = false;
    }
    const std::array<uint32_t, 256>& colours = gray ? fGrayPalette : fPalette;
    const bool evenByteHigh = (fRegs[kSpecialEffects] & 0x40) != 0;
    const uint8_t* video = fFrameBuffer.HostAddress(kVideoBase);

    for (uint32_t line = frame.firstDirtyLine; line <= frame.lastDirtyLine; ++line) {
        const uint32_t lineOffset = uint32_t(offset) + line * lineBytes;
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint32_t pixel;
            if (!direct) {
                pixel = colours[LcdPixels::IndexedPixel(video, lineOffset, x, depthCode)];
            } else {
                const uint8_t even = LcdPixels::VideoByte(video, lineOffset + 2 * x);
                const uint8_t odd = LcdPixels::VideoByte(video, lineOffset + 2 * x + 1);
                // The bytes 0x12 then 0x34 give 0x1234 when bit 6 of 0x71 is set, and 0x3412 when
                // it is clear.
                const uint16_t w = evenByteHigh ? uint16_t(even << 8 | odd) : uint16_t(odd << 8 | even);
                pixel = LcdPixels::Rgb565(w);
                // Grey direct pixels use the same middle byte as the grey palette.
                if (gray) pixel = LcdPixels::kOpaqueBlack | ((pixel >> 8) & 0xFF) * 0x010101;
            }
            LcdPixels::StorePixel(frame, line, x, pixel);
        }
    }
    return true;
}

// Chunk 0xB0: version, the palette as stored (host words), the 180 registers padded to words.
void EmRegsSED1376::Save(SavestateProbe& probe) {
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += kChunkWords;
}

void EmRegsSED1376::Save(Savestate& savestate) {
    SavestateChunk* chunk = savestate.GetChunk(kChunkType);
    if (!chunk) return;
    chunk->Put32(kChunkVersion);
    chunk->PutBlock(fPalette.data(), sizeof fPalette);
    chunk->PutBlock(fRegs.data(), fRegs.size());
}

void EmRegsSED1376::Load(SavestateLoader& loader) {
    SavestateChunk* chunk = loader.HasChunk(kChunkType) ? loader.GetChunk(kChunkType) : nullptr;
    if (!chunk) {
        Log("unable to restore RegsSED1376: missing savestate");
        loader.SetFailed();
        return;
    }
    const uint32_t version = chunk->Get32();
    if (version > kChunkVersion) {
        Log("unable to restore RegsSED1376: unsupported savestate version");
        loader.SetFailed();
        return;
    }
    std::array<uint32_t, 256> palette;
    std::array<uint8_t, 180> regs;
    chunk->GetBlock(palette.data(), sizeof palette);
    chunk->GetBlock(regs.data(), regs.size());
    if (chunk->Failed()) {
        Log("unable to restore RegsSED1376: damaged savestate");
        loader.SetFailed();
        return;
    }
    if (version < 2) {
        // Version 1 kept red, green and blue in the three high bytes.
        for (uint32_t& t : palette)
            t = LcdPixels::kOpaqueBlack | ((t >> 8) & 0xFF) << 16 | ((t >> 16) & 0xFF) << 8 | t >> 24;
    }
    // Nothing is replaced until every read has succeeded, so a failed load leaves the controller
    // as it was; the grey copy and the screen are then rebuilt.
    fPalette = palette;
    fRegs = regs;
    fPaletteChanged = true;
    gSystemState.MarkWholeScreenDirty();
}
