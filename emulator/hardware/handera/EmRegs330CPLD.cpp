/*
 * Models a CPLD register window of 16-bit words whose status and control writes are turned into
 * shared board state: driven key rows, CF power, access and byte swap, LCD, backlight, line driver
 * and SD select. Only word accesses reach the registers; other sizes read 0 and are ignored on
 * write. The top bits of the status register are rebuilt from board flags and the slot-0 card on
 * every read, while writes change only its lower bits. A mirror range forwards every access
 * kDistance bytes down through the memory map.
 */
#include "emulator/hardware/handera/EmRegs330CPLD.h"

#include "common/Diagnostics.h"
#include "emulator/ExternalStorage.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmSPISlave.h"

namespace {

constexpr uint32_t kChunkVersion = 1;
// Covers the version, register 0 and status packed together, the control word, and then the store
// as kSize / 4 words.
constexpr uint32_t kChunkWords = 3 + EmRegs330CPLD::kSize / 4;

}  // namespace

EmRegs330CPLD::EmRegs330CPLD(Model model, HandEraBoardState& board, EmSPISlave& sdCard, emuptr start)
    : fModel(model), fBoard(board), fSD(sdCard), fStart(start), fStatus(model == k330 ? 0x63E2 : 0x6BE2) {}

void EmRegs330CPLD::Reset(bool) {
    // Resets only the board state; fStatus, fControl and fRegister0 keep their values through hard
    // and soft resets.
    fBoard.rowDriven = {1, 1, 1, 1};
    fBoard.lcdOn = fBoard.backlightOn = fBoard.lineDriver1On = false;
    fBoard.cfPowered = 0;
    fBoard.cfAccessEnabled = 1;
    fBoard.cfByteSwap = 0;
    fBoard.cardChangePending = false;
    fBoard.statusFlagB = false;
    fBoard.sdSelectActive = false;
}

void EmRegs330CPLD::BuildHandlerTable() {
    InstallHandlers(fStart, &EmRegs330CPLD::Read, &EmRegs330CPLD::Write, kSize);
}

uint32_t EmRegs330CPLD::Read(emuptr address, int size) {
    // Byte and long reads return 0.
    if (size != 2) return 0;
    switch (address - fStart) {
        case kRegister0: return fRegister0;
        case kStatus: {
            uint16_t status = fStatus;
            // Each flag is active low: a set flag clears its bit, so for example a mounted card in
            // slot 0 clears 0x4000.
            status = uint16_t(fBoard.statusFlagA ? status & ~0x8000 : status | 0x8000);
            status = uint16_t(gExternalStorage.MountedImage(0) ? status & ~0x4000 : status | 0x4000);
            status = uint16_t(fBoard.statusFlagB ? status & ~0x2000 : status | 0x2000);
            if (fModel == k330c) status |= 0x0800;
            // The computed value is stored back, so later status writes and savestates keep the
            // top bits from the last read.
            return fStatus = status;
        }
        case kControl: return fControl;
        default: return 0;
    }
}

void EmRegs330CPLD::Write(emuptr address, int size, uint32_t value) {
    if (size != 2) return;
    switch (address - fStart) {
        // A word written to register 0 only clears the pending card change; fRegister0 itself
        // stays unchanged.
        case kRegister0: fBoard.cardChangePending = false; return;
        case kStatus: WriteStatus(uint16_t(value)); return;
        case kControl: WriteControl(uint16_t(value)); return;
        default: return;
    }
}

void EmRegs330CPLD::WriteStatus(uint16_t value) {
    // The 330 keeps the top four bits and the 330c the top five. For example, writing 0xFFFF on a
    // 330 whose status is 0x63E2 gives 0x6FFF.
    fStatus = fModel == k330 ? uint16_t((value & 0x0FFF) | (fStatus & 0xF000))
                             : uint16_t((value & 0x07FF) | (fStatus & 0xF800));
    // Bits 5 to 8 control rows 0 to 3: a set bit leaves its row undriven (0) and a clear bit
    // drives it (1).
    for (int row = 0; row < 4; ++row) fBoard.rowDriven[size_t(row)] = (fStatus >> (5 + row) & 1) ? 0 : 1;
    fBoard.cfPowered = fStatus & 0x8;
    // Bit 0 overrides bit 2: access is off and byte swap is on whatever bit 2 holds.
    if (fStatus & 0x1) {
        fBoard.cfAccessEnabled = 0;
        fBoard.cfByteSwap = 1;
    } else {
        fBoard.cfAccessEnabled = 1;
        fBoard.cfByteSwap = fStatus & 0x4;
    }
}

void EmRegs330CPLD::WriteControl(uint16_t value) {
    // Keeps the old levels so that only a real change repaints the screen or reapplies the line
    // driver.
    const bool lcd = fBoard.lcdOn, backlight = fBoard.backlightOn, lineDriver = fBoard.lineDriver1On;
    fControl = value;
    fBoard.lcdOn = value & 0x0400;
    fBoard.backlightOn = value & 0x0080;
    // Line driver 1 and SD select are active low in the control word.
    fBoard.lineDriver1On = !(value & 0x0004);
    fBoard.spi2SelectsCurrentSense = value & 0x0001;
    fBoard.sdSelectActive = !(value & 0x0020);
    // The SD card follows bit 5 on every control write, even when the bit has not changed.
    if (value & 0x0020) fSD.Disable();
    else fSD.Enable();
    if (lcd != fBoard.lcdOn || backlight != fBoard.backlightOn) gSystemState.MarkWholeScreenDirty();
    if (lineDriver != fBoard.lineDriver1On) EmHAL::ApplyLineDriverState(1);
}

void EmRegs330CPLD::Save(SavestateProbe& probe) {
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += kChunkWords;
}

void EmRegs330CPLD::Save(Savestate& savestate) {
    SavestateChunk* chunk = savestate.GetChunk(kChunkType);
    if (!chunk) return;
    chunk->Put32(kChunkVersion);
    // Register 0 goes in the high half and status in the low half, the layout Load unpacks.
    chunk->Put32(uint32_t(fRegister0) << 16 | fStatus);
    chunk->Put32(fControl);
    chunk->PutBlock(fStore.data(), fStore.size());
}

void EmRegs330CPLD::Load(SavestateLoader& loader) {
    // Unlike the USB window, a missing chunk makes the load fail.
    SavestateChunk* chunk = loader.HasChunk(kChunkType) ? loader.GetChunk(kChunkType) : nullptr;
    if (!chunk) {
        Log("unable to restore Regs330CPLD: missing savestate");
        loader.SetFailed();
        return;
    }
    if (chunk->Get32() > kChunkVersion) {
        Log("unable to restore Regs330CPLD: unsupported savestate version");
        loader.SetFailed();
        return;
    }
    const uint32_t registers = chunk->Get32();
    const uint32_t control = chunk->Get32();
    std::array<uint8_t, kSize> store;
    chunk->GetBlock(store.data(), store.size());
    // A control word wider than 16 bits is treated as damage, and no field is assigned until every
    // check has passed.
    if (chunk->Failed() || control >> 16) {
        Log("unable to restore Regs330CPLD: damaged savestate");
        loader.SetFailed();
        return;
    }
    fRegister0 = uint16_t(registers >> 16);
    fStatus = uint16_t(registers);
    fControl = uint16_t(control);
    fStore = store;
}

// Mirror

uint32_t EmRegs330CPLDMirror::ReadLong(emuptr address) { return EmMemReadLong(address - kDistance); }
// Each access goes through the memory map at kDistance bytes lower, so it reaches whatever handler
// serves that address.
uint32_t EmRegs330CPLDMirror::ReadWord(emuptr address) { return EmMemReadWord(address - kDistance); }
uint32_t EmRegs330CPLDMirror::ReadByte(emuptr address) { return EmMemReadByte(address - kDistance); }
void EmRegs330CPLDMirror::WriteLong(emuptr address, uint32_t value) { EmMemWriteLong(address - kDistance, value); }
void EmRegs330CPLDMirror::WriteWord(emuptr address, uint32_t value) { EmMemWriteWord(address - kDistance, value); }
void EmRegs330CPLDMirror::WriteByte(emuptr address, uint32_t value) { EmMemWriteByte(address - kDistance, value); }
