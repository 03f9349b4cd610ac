/*
 * Keeps a four-byte register window whose address is worked out on every call, either from a fixed
 * base or from the end of the ROM window when the base is zero. The handler table sends reads to
 * the plain register bytes and sends writes through a handshake hook that may set the second byte
 * before the write is stored. A savestate holds a version word and then all four bytes packed into
 * one word; a load restores them only when the chunk is present, of a known version and undamaged.
 */
#include "emulator/hardware/clie/EmRegsUsbCLIE.h"

#include "common/Diagnostics.h"
#include "emulator/hardware/EmHAL.h"

namespace {
constexpr uint32_t kChunkVersion = 1;
}  // namespace

emuptr EmRegsUsbCLIE::StartAddress() {
    // With a fixed base, for example kPegT400Base with offset 0, the window starts at that base.
    if (fBase) return fBase + fOffset;
    // Before a root handler exists the ROM window is unknown, so only the offset is returned.
    if (!EmHAL::GetRootHandler()) return fOffset;
    return EmHAL::RomBaseAddress() + EmHAL::RomWindowSize() + fOffset;
}

void EmRegsUsbCLIE::Reset(bool hard) {
    if (hard) fRegs.fill(0);
}

void EmRegsUsbCLIE::BuildHandlerTable() {
    InstallDefaultHandlers();
    InstallHandlers(StartAddress(), &EmRegs::ReadRegisterBytes, &EmRegsUsbCLIE::WriteHandshake, 4);
}

void EmRegsUsbCLIE::WriteHandshake(emuptr address, int size, uint32_t value) {
    // The second byte is set before the write is stored; the write starts at the third byte, so it
    // cannot overwrite that byte.
    if ((value & 0xFF) == 0xFB && address == StartAddress() + 2) fRegs[1] = 0xC0;
    WriteRegisterBytes(address, size, value);
}

void EmRegsUsbCLIE::Save(SavestateProbe& probe) {
    // Two words: the version and the packed register bytes.
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += 2;
}

void EmRegsUsbCLIE::Save(Savestate& savestate) {
    SavestateChunk* chunk = savestate.GetChunk(kChunkType);
    if (!chunk) return;
    chunk->Put32(kChunkVersion);
    // Byte 0 goes in the lowest bits and byte 3 in the highest.
    chunk->Put32(uint32_t(fRegs[0]) | uint32_t(fRegs[1]) << 8 | uint32_t(fRegs[2]) << 16 | uint32_t(fRegs[3]) << 24);
}

void EmRegsUsbCLIE::Load(SavestateLoader& loader) {
    if (!loader.HasChunk(kChunkType)) return;
    SavestateChunk* chunk = loader.GetChunk(kChunkType);
    if (!chunk) {
        Log("unable to restore EmRegsUsbCLIE: missing savestate");
        loader.SetFailed();
        return;
    }
    // Versions above kChunkVersion are rejected; older ones are accepted.
    if (chunk->Get32() > kChunkVersion) {
        Log("unable to restore EmRegsUsbCLIE: unsupported savestate version");
        loader.SetFailed();
        return;
    }
    const uint32_t bytes = chunk->Get32();
    if (chunk->Failed()) {
        Log("unable to restore EmRegsUsbCLIE: damaged savestate");
        loader.SetFailed();
        return;
    }
    // Unpacks in the same order Save packed: byte i comes from bits 8i to 8i+7.
    for (size_t i = 0; i < fRegs.size(); ++i) fRegs[i] = uint8_t(bytes >> (8 * i));
}
