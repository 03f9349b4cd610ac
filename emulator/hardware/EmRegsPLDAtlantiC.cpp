/*
 * Emulates a board logic device as 42 two-byte registers that keep whatever the ROM writes.
 * BuildHandlerTable gives every register stored reads and writes, then swaps in fixed or bit-7
 * reads at a few offsets; the PacifiC reuses that table and replaces one more. Load commits the
 * saved bytes only after every read has succeeded, so a failed restore leaves the registers
 * untouched.
 */
#include "emulator/hardware/EmRegsPLDAtlantiC.h"

#include "common/Diagnostics.h"
#include "common/Savestate.h"

namespace {

constexpr SavestateChunkType kChunk = 0xE0;
constexpr uint32_t kVersion = 1;

}  // namespace

void EmRegsPLDAtlantiC::Reset(bool hard) {
    if (hard) fStore.fill(0);
}

void EmRegsPLDAtlantiC::BuildHandlerTable() {
    InstallDefaultHandlers();
    // kSize 84 gives 42 two-byte steps, offsets 0x00 to 0x52; writes always go to the plain store,
    // even where reads are fixed.
    for (emuptr offset = 0; offset < kSize; offset += 2) {
        ReadFunction read = &EmRegs::ReadRegisterBytes;
        if (offset == 0x06 || offset == 0x50) read = static_cast<ReadFunction>(&EmRegsPLDAtlantiC::ReadAllOnes);
        if (offset == 0x4E) read = static_cast<ReadFunction>(&EmRegsPLDAtlantiC::ReadZero);
        if (offset == 0x2E) read = static_cast<ReadFunction>(&EmRegsPLDAtlantiC::ReadLowByteBit7);
        InstallHandlers(fStart + offset, read, &EmRegs::WriteRegisterBytes, 2);
    }
}

void EmRegsPLDPacifiC::BuildHandlerTable() {
    EmRegsPLDAtlantiC::BuildHandlerTable();
    // Installed after the base table, so it takes the place of the plain handlers the loop put on
    // 0x34.
    InstallHandlers(StartAddress() + 0x34, static_cast<ReadFunction>(&EmRegsPLDPacifiC::ReadForcedBit7),
                    &EmRegs::WriteRegisterBytes, 2);
}

uint32_t EmRegsPLDAtlantiC::ReadForcedBit7(emuptr address, int size) {
    return ReadRegisterBytes(address, size) | 0x80;
}

uint32_t EmRegsPLDAtlantiC::ReadAllOnes(emuptr, int) { return 0xFFFFFFFF; }

uint32_t EmRegsPLDAtlantiC::ReadZero(emuptr, int) { return 0; }

uint32_t EmRegsPLDAtlantiC::ReadLowByteBit7(emuptr address, int size) {
    switch (size) {
        case 1: {
            uint32_t byte = ReadRegisterBytes(address, 1);
            // Registers are big-endian, so the odd byte is the low one: a byte read at 0x2F gains
            // bit 7, one at 0x2E comes back as stored.
            return (address & 1) ? byte | 0x80 : byte;
        }
        // A word read returns only the low byte with bit 7 set, so the high byte reads as zero.
        case 2: return ReadRegisterBytes(address + 1, 1) | 0x80;
        default: return ReadRegisterBytes(address + 3, 1);
    }
}

void EmRegsPLDAtlantiC::Save(SavestateProbe& probe) {
    // One version word plus the 84 bytes as 21 words: 22 in all.
    if (uint32_t* words = probe.GetChunk(kChunk)) *words += 1 + kSize / 4;
}

void EmRegsPLDAtlantiC::Save(Savestate& savestate) {
    SavestateChunk* chunk = savestate.GetChunk(kChunk);
    if (!chunk) return;
    chunk->Put32(kVersion);
    chunk->PutBlock(fStore.data(), fStore.size());
}

void EmRegsPLDAtlantiC::Load(SavestateLoader& loader) {
    SavestateChunk* chunk = loader.HasChunk(kChunk) ? loader.GetChunk(kChunk) : nullptr;
    if (!chunk) {
        Log("unable to restore RegsPLDAtlantiC: missing savestate");
        loader.SetFailed();
        return;
    }
    // Any version up to kVersion, 0 included, is read with the same layout.
    if (chunk->Get32() > kVersion) {
        Log("unable to restore RegsPLDAtlantiC: unsupported savestate version");
        loader.SetFailed();
        return;
    }
    std::array<uint8_t, kSize> store{};
    chunk->GetBlock(store.data(), store.size());
    if (chunk->Failed()) {
        Log("unable to restore RegsPLDAtlantiC: damaged savestate");
        loader.SetFailed();
        return;
    }
    fStore = store;
}
