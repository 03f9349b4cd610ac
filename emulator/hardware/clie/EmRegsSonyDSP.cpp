/*
 * Emulates the Sony DSP that fronts the memory stick: a window of big-endian words. A few offsets
 * act as command, status and interrupt registers, and from 0x8000 up the window serves as transfer
 * buffers. A two-byte write to the command register runs the stick operation at once, fills the
 * result words and raises command-finished; interrupt-line changes go out through a line event.
 * The window lives in a vector of its own until Initialize switches it to the shared sonyDsp
 * region, whose dirty-page bitmap then records every change. Savestates keep the six saved
 * parameter words and the card-present flag beside the stick's own chunk.
 */
#include "emulator/hardware/clie/EmRegsSonyDSP.h"

#include <cstring>

#include "common/Diagnostics.h"
#include "emulator/CardImage.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/MemoryRegion.h"

namespace {

constexpr uint32_t kChunkVersion = 1;
// One version word, three words that each pack two saved parameters, and the card-present word.
constexpr uint32_t kChunkWords = 5;
constexpr int kBusError = 2;
constexpr uint32_t kBufferArea = 0x8000;
constexpr uint32_t kBootBuffer = 0x2A00;
// The highest buffer start a boot read allows: 0xD600 + 0x2A00 = 0x10000, the end of the 16-bit
// offset range.
constexpr uint32_t kBootBufferLast = 0xD600;

}  // namespace

EmRegsSonyDSP::EmRegsSonyDSP(emuptr base)
    : fBase(base), fDetachedMemory(kWindowSize), fMemory(fDetachedMemory.data()) {}

EmRegsSonyDSP::~EmRegsSonyDSP() = default;

void EmRegsSonyDSP::Initialize() {
    // Only the DSP devices lay the region out.
    EmAssert(MemoryBlock::RegionSize(MemoryRegion::sonyDsp) >= kWindowSize);
    fMemory = MemoryBlock::RegionPointer(MemoryRegion::sonyDsp);
    fDirtyPages = MemoryBlock::DirtyPages(MemoryRegion::sonyDsp);
    // Whatever the detached vector held is not carried over; from here on fMemory points into the
    // region.
    fDetachedMemory.clear();
    fDetachedMemory.shrink_to_fit();
    fStick.SetMapStorage(MemoryBlock::RegionPointer(MemoryRegion::memorystick),
                         MemoryBlock::DirtyPages(MemoryRegion::memorystick));
}

void EmRegsSonyDSP::Reset(bool hard) {
    if (!hard) return;
    // Only a hard reset clears the window and flags every page dirty. The interrupt status is then
    // seeded from the card-present flag, and the command status is left idle at 0xFC00.
    std::memset(fMemory, 0, kWindowSize);
    MarkDirty(0, kWindowSize);
    fSavedWords.fill(0);
    SetWord(kInterruptStatus, fCardPresent ? kIntCardInserted : kIntCardRemoved);
    SetWord(kCommandStatus, 0xFC00);
    fStick.Reset();
}

uint16_t EmRegsSonyDSP::Word(uint32_t offset) const {
    return uint16_t(fMemory[offset] << 8 | fMemory[offset + 1]);
}

void EmRegsSonyDSP::SetWord(uint32_t offset, uint16_t value) {
    fMemory[offset] = uint8_t(value >> 8);
    fMemory[offset + 1] = uint8_t(value);
    MarkDirty(offset, 2);
}

void EmRegsSonyDSP::MarkDirty(uint32_t offset, uint32_t length) {
    if (!fDirtyPages || length == 0) return;
    // Pages are 1 KiB, eight to a bitmap byte. For example, offset 0x8000 with length 0x600 marks
    // pages 32 and 33, which are bits 0 and 1 of byte 4.
    for (uint32_t page = offset >> 10; page <= (offset + length - 1) >> 10; ++page)
        fDirtyPages[page >> 3] |= uint8_t(1u << (page & 7));
}

uint32_t EmRegsSonyDSP::Read(emuptr address, int size) {
    const uint32_t offset = address - fBase;
    // The sum is taken in 64 bits, so an address below fBase, whose offset wraps to a huge value,
    // still fails the bound. The access then raises a bus error and reads 0.
    if (uint64_t(offset) + uint32_t(size) > kWindowSize) {
        if (gCPU68K) gCPU68K->EnterException(kBusError);
        return 0;
    }
    uint32_t value = 0;
    for (int i = 0; i < size; ++i) value = value << 8 | fMemory[offset + uint32_t(i)];
    return value;
}

void EmRegsSonyDSP::Write(emuptr address, int size, uint32_t value) {
    const uint32_t offset = address - fBase;
    if (uint64_t(offset) + uint32_t(size) > kWindowSize) {
        if (gCPU68K) gCPU68K->EnterException(kBusError);
        return;
    }
    // Two-byte writes to these five offsets go to their handlers instead of plain memory.
    const bool special = offset == kStatusReset || offset == kInterruptStatus || offset == kInterruptEnable ||
                         offset == kCommand || offset == kCommandStatus;
    if (special && size == 2) {
        switch (offset) {
            // Any word written to the status-reset register sets the command status's high byte to
            // 0xFC and leaves its low byte as it was.
            case kStatusReset: fMemory[kCommandStatus] = 0xFC; MarkDirty(kCommandStatus, 1); return;
            case kInterruptStatus: Log("unsupported write to int status register"); return;
            case kInterruptEnable: UpdateInterrupt(kInterruptEnable, uint16_t(value)); return;
            case kCommand: RunCommand(uint16_t(value)); return;
            case kCommandStatus:
                // Writing the command status acknowledges the command: command-finished is cleared
                // from the interrupt status, which may drop the line.
                SetWord(kCommandStatus, uint16_t(value));
                UpdateInterrupt(kInterruptStatus, Word(kInterruptStatus) & ~kIntCommandFinished);
                return;
        }
    }
    // Other write sizes at these offsets are logged. A command write of the wrong size is dropped,
    // while status and enable bytes still land in memory below without touching the interrupt
    // line.
    if (offset == kCommand || offset == kCommandStatus || offset == kInterruptEnable) {
        Log("0x%08x : unsupported write size %d", address, size);
        if (offset == kCommand) return;
    }
    // Bytes are stored big-endian from the last one back; for example, size 2 and value 0x1234
    // store 0x12 then 0x34.
    for (int i = size - 1; i >= 0; --i, value >>= 8) fMemory[offset + uint32_t(i)] = uint8_t(value);
    MarkDirty(offset, uint32_t(size));
}

void EmRegsSonyDSP::UpdateInterrupt(uint32_t offset, uint16_t value) {
    // The line is sampled before and after the store. Only a change sets kSpecialIntRecheck and
    // dispatches the new level.
    const bool before = InterruptLine();
    SetWord(offset, value);
    const bool after = InterruptLine();
    if (after != before) {
        regs.specialflags |= kSpecialIntRecheck;
        fLineEvent.Dispatch(after);
    }
}

// Commands

bool EmRegsSonyDSP::BufferAt(uint16_t wordAddress, uint32_t length, uint32_t& offset) {
    // The word address doubles to a byte offset within 16 bits; for example, word 0x4800 gives
    // 0x9000. The buffer must start in the buffer area and end inside the window.
    offset = (uint32_t(wordAddress) * 2) & 0xFFFF;
    return offset >= kBufferArea && offset + uint64_t(length) <= kWindowSize;
}

void EmRegsSonyDSP::AddressBlock(uint32_t block) { fStick.AddressBlock(block); }

void EmRegsSonyDSP::RunCommand(uint16_t command) {
    // All six result words are cleared before any command runs, unknown ones included.
    for (uint32_t i = 0; i < 6; ++i) SetWord(kResults + 2 * i, 0);
    // The top six bits name the command's class. The status echoes them, with bit 0 set while the
    // command is busy.
    const uint16_t code = command & 0xFC00;
    auto busy = [&] { SetWord(kCommandStatus, uint16_t(code | 1)); };
    auto finish = [&] {
        SetWord(kCommandStatus, code);
        RaiseStatus(kIntCommandFinished);
    };
    auto done = [&](bool ok) {
        if (ok) finish();
        else RaiseStatus(kIntCommandFinished);  // the status keeps its busy bit
    };
    auto answer = [&](uint16_t status) {
        SetWord(kCommandStatus, status);
        RaiseStatus(kIntCommandFinished);
    };

    switch (command) {
        case 0x0036: answer(0xD800); return;
        case 0x0037: answer(0xDC00); return;
        case 0x0C85: answer(0xFC00); return;
        case 0x1E01: answer(0x1C00); return;
        case 0x0800:
        case 0xC800:
            // These commands only store the six parameters for a later 0x2A01. They set no status
            // and raise no interrupt.
            for (int i = 0; i < 6; ++i) fSavedWords[size_t(i)] = Parameter(i);
            return;
        case 0x0601:
        case 0x2601:
            busy();
            done(ReadPages(code));
            return;
        case 0x1201:
        case 0x3201: {
            AddressBlock(Parameter(0));
            const bool erased = fStick.EraseBlock();
            // An erase answers with its class, plus bit 0 when the erase fails.
            answer(uint16_t(code | (erased ? 0 : 1)));
            return;
        }
        case 0x1601:
        case 0x3601: {
            busy();
            AddressBlock(Parameter(0));
            const bool ok = fStick.ReadPage(nullptr, true);
            if (ok) {
                // Result word 0 packs the overwrite flag in the high byte and the management flag
                // in the low byte.
                SetWord(kResults, uint16_t(fStick.RegisterByte(MemoryStick::kOverwriteFlag) << 8 |
                                           fStick.RegisterByte(MemoryStick::kManagementFlag)));
            }
            done(ok);
            return;
        }
        case 0x1A01:
        case 0x3A01:
            busy();
            done(ReadAllExtraData(command == 0x3A01));
            return;
        case 0x2201:
        case 0x6A01: {
            busy();
            const bool ok = ReadBootPages();
            if (ok) SetWord(kResults + 2, command == 0x6A01 ? 0x4000 : 1);
            done(ok);
            return;
        }
        case 0x0A01:
            busy();
            done(WritePages(Parameter(0), Parameter(1), Parameter(2), Parameter(3), Parameter(4), Parameter(5)));
            return;
        case 0x2A01:
            busy();
            // The new block comes from parameter 0, the old block and logical address from saved
            // words 0 and 2, and the buffer and page span from parameters 1-3.
            done(WritePages(Parameter(0), fSavedWords[0], fSavedWords[2], Parameter(1), Parameter(2), Parameter(3)));
            return;
        default:
            Log("unknown DSP command");
            // Unknown commands finish with their class and low bits 0xF.
            answer(uint16_t(code | 0xF));
            return;
    }
}

bool EmRegsSonyDSP::ReadPages(uint16_t) {
    const uint32_t first = Parameter(2), last = Parameter(3);
    uint32_t buffer;
    // Parameter 0 is the block, 1 the buffer's word address, and 2 and 3 the first and last page.
    // The buffer must hold 512 bytes for each page read.
    if (first > last || last >= fStick.PagesPerBlock() || !BufferAt(Parameter(1), (last - first + 1) * 512, buffer))
        return false;
    AddressBlock(Parameter(0));
    // The pages are packed from the buffer's start.
    for (uint32_t page = first; page <= last; ++page) {
        fStick.SetPage(uint8_t(page));
        if (!fStick.ReadPage(fMemory + buffer + (page - first) * 512, false)) {
            // Only the pages completed before the failing one are marked; when the first page
            // fails, the length is 0 and nothing is marked.
            MarkDirty(buffer, (page - first) * 512);
            return false;
        }
    }
    // Every KiB the pages reach, up to the end of the last one.
    MarkDirty(buffer, (last - first + 1) * 512);
    return true;
}

bool EmRegsSonyDSP::ReadAllExtraData(bool marksUnmapped) {
    const uint32_t blocks = fStick.PhysicalBlocks();
    uint32_t buffer;
    // Each physical block takes four bytes of buffer; for example, 512 blocks need 2 KiB.
    if (!BufferAt(Parameter(2), blocks * 4, buffer)) return false;
    fStick.SetPage(0);
    for (uint32_t block = 0; block < blocks; ++block) {
        AddressBlock(block);
        fStick.ReadPage(nullptr, true);
        uint8_t* entry = fMemory + buffer + 4 * block;
        for (int i = 0; i < 4; ++i) entry[i] = fStick.RegisterByte(uint8_t(MemoryStick::kOverwriteFlag + i));
        // When asked, an entry whose bytes 2 and 3 both read 0xFF gets byte 3 turned into 0xFE.
        if (marksUnmapped && entry[2] == 0xFF && entry[3] == 0xFF) entry[3] = 0xFE;
    }
    MarkDirty(buffer, blocks * 4);
    return true;
}

bool EmRegsSonyDSP::ReadBootPages() {
    const uint32_t buffer = (uint32_t(Parameter(0)) * 2) & 0xFFFF;
    // Boot reads check their own bounds: a start within [0x8000, 0xD600] keeps all 0x2A00 bytes
    // below 0x10000.
    if (buffer < kBufferArea || buffer > kBootBufferLast) return false;
    std::memset(fMemory + buffer, 0, kBootBuffer);
    MarkDirty(buffer, kBootBuffer);
    AddressBlock(0);
    fStick.SetPage(0);
    // Pages 0 and 1 of block 0 land at 0x2400 and 0x2600 inside the cleared buffer, and the bytes
    // before them stay zero.
    if (!fStick.ReadPage(fMemory + buffer + 0x2400, false)) return false;
    fStick.SetPage(1);
    return fStick.ReadPage(fMemory + buffer + 0x2600, false);
}

bool EmRegsSonyDSP::WritePages(uint32_t newBlock, uint32_t oldBlock, uint16_t logical, uint16_t bufferWord,
                               uint32_t first, uint32_t last) {
    const uint32_t blocks = fStick.PhysicalBlocks();
    // kUnmapped passes as the old block even though it lies outside the block range.
    if (oldBlock >= blocks && oldBlock != MemoryStick::kUnmapped) {
        Log("old block out of bounds");
        return false;
    }
    if (newBlock >= blocks) {
        Log("new block out of bounds");
        return false;
    }
    if (last < first) {
        Log("fist page out of bounds");
        return false;
    }
    if (last >= fStick.PagesPerBlock()) {
        Log("last page out of bounds");
        return false;
    }
    uint32_t buffer;
    // The buffer is checked for a whole block even when only some pages are written.
    if (!BufferAt(bufferWord, fStick.PagesPerBlock() * 512u, buffer)) return false;
    AddressBlock(newBlock);
    // The logical address is loaded into the stick's register, high byte first, before any page is
    // programmed.
    fStick.SetRegisterByte(MemoryStick::kLogicalAddress, uint8_t(logical >> 8));
    fStick.SetRegisterByte(MemoryStick::kLogicalAddress + 1, uint8_t(logical));
    // Unlike the page reads, the buffer holds a whole block, each page at its own place.
    for (uint32_t page = first; page <= last; ++page) {
        fStick.SetPage(uint8_t(page));
        // The loop stops at the first page that fails, and pages programmed before it stay as they
        // are.
        if (!fStick.ProgramPage(fMemory + buffer + page * 512)) return false;
    }
    return true;
}

// Card slot

bool EmRegsSonyDSP::CardSlotQuery(int slot, uint32_t blockCount) {
    return slot == kSlot && MemoryStick::Accepts(blockCount);
}

void EmRegsSonyDSP::CardInserted(int slot, CardImage& image) {
    if (slot != kSlot) return;
    fStick.Mount(image);
    fCardPresent = true;
    // Mounting flips the interrupt status from removed to inserted, which may raise the line.
    UpdateInterrupt(kInterruptStatus, uint16_t((Word(kInterruptStatus) & ~kIntCardRemoved) | kIntCardInserted));
}

void EmRegsSonyDSP::CardRemoved(int slot) {
    // Removal is passed to the next handler first, whatever the slot.
    if (GetNextHandler()) GetNextHandler()->CardRemoved(slot);
    if (slot != kSlot) return;
    fCardPresent = false;
    fStick.AttachImage(nullptr);
    UpdateInterrupt(kInterruptStatus, uint16_t((Word(kInterruptStatus) & ~kIntCardInserted) | kIntCardRemoved));
}

void EmRegsSonyDSP::CardSlotNotify(int slot, CardImage& image) {
    // This only reattaches the image; the card-present flag and the interrupt status stay as they
    // are.
    if (slot == kSlot) fStick.AttachImage(&image);
}

// Savestate

void EmRegsSonyDSP::Save(SavestateProbe& probe) {
    fStick.Save(probe);
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += kChunkWords;
}

void EmRegsSonyDSP::Save(Savestate& savestate) {
    fStick.Save(savestate);
    SavestateChunk* chunk = savestate.GetChunk(kChunkType);
    if (!chunk) return;
    chunk->Put32(kChunkVersion);
    // The saved words go in pairs, the first of each pair in the high half: three words for six
    // values.
    for (size_t i = 0; i < 6; i += 2) chunk->Put32(uint32_t(fSavedWords[i]) << 16 | fSavedWords[i + 1]);
    chunk->Put32(fCardPresent ? 1 : 0);
}

void EmRegsSonyDSP::Load(SavestateLoader& loader) {
    MemoryStick::Saved stick;
    const MemoryStick::LoadResult stickResult = fStick.ReadChunk(loader, stick);
    // A refused stick chunk ends the load here and leaves this handler's state as it was.
    if (stickResult == MemoryStick::LoadResult::kRefused) return;

    SavestateChunk* chunk = loader.HasChunk(kChunkType) ? loader.GetChunk(kChunkType) : nullptr;
    if (!chunk) {
        // Without a DSP chunk, the stick state is still taken over when it was read.
        if (stickResult == MemoryStick::LoadResult::kRead) fStick.TakeSaved(stick);
        return;
    }
    if (chunk->Get32() > kChunkVersion) {
        Log("unable to restore RegsSonyDSP: unsupported savestate version");
        loader.SetFailed();
        return;
    }
    std::array<uint16_t, 6> saved;
    for (size_t i = 0; i < 6; i += 2) {
        const uint32_t pair = chunk->Get32();
        saved[i] = uint16_t(pair >> 16);
        saved[i + 1] = uint16_t(pair);
    }
    const uint32_t present = chunk->Get32();
    // The check comes after every read. A short chunk, or a present word other than 0 or 1, fails
    // the load before any state changes.
    if (chunk->Failed() || present > 1) {
        Log("unable to restore RegsSonyDSP: damaged savestate");
        loader.SetFailed();
        return;
    }
    // The stick state is taken only together with the DSP's, so a damaged DSP chunk leaves both as
    // they were.
    if (stickResult == MemoryStick::LoadResult::kRead) fStick.TakeSaved(stick);
    fSavedWords = saved;
    fCardPresent = present != 0;
}
