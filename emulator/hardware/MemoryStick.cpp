/*
 * Emulates the card side of the memory-stick protocol over a card image. ExecuteTpc handles each
 * transfer command, RunCommand the SET_CMD commands, and ReadDone advances a read once the host
 * has taken a page. The state in fState ties them together: BLOCK_READ or BLOCK_WRITE starts a
 * page or block transfer, READ_LONG_DATA and WRITE_LONG_DATA move pages through fPageBuffer, and
 * BLOCK_END or the last page returns to idle. ReadPage and ProgramPage translate the addressed
 * physical block through the block map kept in the session's memory region. Interrupt changes
 * reach the host through Signal, and Save, ReadChunk and TakeSaved carry the state through chunk
 * 0x190.
 */
#include "emulator/hardware/MemoryStick.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/Diagnostics.h"
#include "emulator/CardImage.h"

namespace {

constexpr uint32_t kChunkVersion = 2;
constexpr uint32_t kChunkWords = 141;
// Saved in place of a register offset; any value of 31 or more reads back as the page buffer.
constexpr uint8_t kChunkSourcePageBuffer = 255;

void PutBig16(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value >> 8);
    p[1] = uint8_t(value);
}

}  // namespace

// Logical flash blocks plus the two boot blocks must fill whole 496-block data areas. For example,
// 31680 image blocks at 32 pages give 990 logical blocks, and 990 + 2 = 992 = 2 × 496, so there
// are 2 segments.
bool MemoryStick::DetermineLayout(uint32_t blockCount, uint32_t pagesPerBlock, uint8_t& segments) {
    if (pagesPerBlock == 0 || blockCount % pagesPerBlock != 0) return false;
    const uint64_t logical = blockCount / pagesPerBlock;
    if ((logical + 2) % kDataBlocksPerSegment != 0) return false;
    const uint64_t count = (logical + 2) / kDataBlocksPerSegment;
    if (count != 1 && count != 2 && count != 4 && count != 8 && count != 16) return false;
    segments = uint8_t(count);
    return true;
}

bool MemoryStick::Accepts(uint32_t blockCount) {
    uint8_t segments;
    return DetermineLayout(blockCount, PagesPerBlockFor(blockCount), segments);
}

void MemoryStick::SetMapStorage(uint8_t* map, uint8_t* dirtyPages) {
    fMap = map;
    fMapDirty = dirtyPages;
}

void MemoryStick::Reset() {
    fRegisters.fill(0);
    fRegisters[kType] = fRegisters[kCategory] = fRegisters[kClass] = 0xFF;
    // The read window starts at register 0 and spans 30 bytes; the write window starts at 0x10 and
    // spans 15.
    fWindow = {0x00, 0x1E, 0x10, 0x0F};
    fSourceKind = kSourceNone;
    fSourceOffset = 0;
    fTransferSize = 0;
    fPageBufferFull = false;
    fState = kIdle;
}

void MemoryStick::Mount(CardImage& image) {
    fPagesPerBlock = PagesPerBlockFor(image.BlocksTotal());
    // Both the page count and the segment count must be valid before the map below is built from
    // fSegments.
    EmAssert(DetermineLayout(image.BlocksTotal(), fPagesPerBlock, fSegments));
    Reset();
    fImage = &image;

    // Every entry starts unmapped (0xFFFF), and every byte of the dirty bitmap over the map's 16
    // KiB is marked.
    if (fMap) std::memset(fMap, 0xFF, kMapEntries * 2);
    if (fMapDirty) std::memset(fMapDirty, 0xFF, kMapEntries * 2 / 1024 / 8);
    // Each segment's first 496 blocks carry data, the rest are spares; the first segment gives
    // its first two to the boot blocks.
    uint16_t logical = 0;
    // With one segment, physical blocks 2 to 495 get logical blocks 0 to 493, and blocks 496 to
    // 511 stay unmapped as spares.
    for (uint32_t segment = 0; segment < fSegments; ++segment) {
        for (uint32_t j = segment == 0 ? 2 : 0; j < kDataBlocksPerSegment; ++j)
            SetMapEntry(segment * kBlocksPerSegment + j, logical++);
    }
    std::printf("mounted memory stick image, %u segments, %u pages per block\n", unsigned(fSegments),
                unsigned(fPagesPerBlock));
    std::fflush(stdout);
}

uint16_t MemoryStick::MapEntry(uint32_t block) const {
    if (!fMap || block >= kMapEntries) return kUnmapped;
    uint16_t entry;
    // Map entries are copied in host byte order; memcpy avoids an unaligned 16-bit access.
    std::memcpy(&entry, fMap + block * 2, 2);
    return entry;
}

void MemoryStick::SetMapEntry(uint32_t block, uint16_t logical) {
    if (!fMap || block >= kMapEntries) return;
    std::memcpy(fMap + block * 2, &logical, 2);
    // Marks the KiB that holds the entry. Block 5000 sits at byte offset 10000, which is KiB 9, so
    // the code sets bit 1 of byte 1.
    if (fMapDirty) fMapDirty[block >> 12] |= uint8_t(1u << ((block >> 9) & 7));
}

uint32_t MemoryStick::BlockAddress() const {
    return uint32_t(fRegisters[kBlockAddress]) << 16 | uint32_t(fRegisters[kBlockAddress + 1]) << 8 |
           fRegisters[kBlockAddress + 2];
}

void MemoryStick::AddressBlock(uint32_t block) {
    // The top byte is always written as 0, since a block number here fits in 16 bits.
    fRegisters[kBlockAddress] = 0;
    fRegisters[kBlockAddress + 1] = uint8_t(block >> 8);
    fRegisters[kBlockAddress + 2] = uint8_t(block);
}

const uint8_t* MemoryStick::ReadSource() const {
    switch (fSourceKind) {
        case kSourceRegisters: return fRegisters.data() + fSourceOffset;
        case kSourcePageBuffer: return fPageBuffer.data();
        default: return nullptr;
    }
}

void MemoryStick::Signal(uint8_t value) {
    fRegisters[kInt] = value;
    fInterruptEvent.Dispatch();
}

void MemoryStick::ExecuteTpc(uint8_t tpc, uint32_t size, const uint8_t* data) {
    // Any earlier read source's transfer size is dropped first, so a failed TPC leaves nothing for
    // the host to read.
    fTransferSize = 0;
    if (!fImage) return;
    // Write TPCs need their data; without it the card answers with an error interrupt.
    if ((tpc == kSetRwRegAdrs || tpc == kWriteReg || tpc == kWriteLongData || tpc == kSetCmd) && !data) {
        Error();
        return;
    }
    switch (tpc) {
        case kReadLongData:
            if (fState != kPageReady && fState != kBlockReading) {
                Log("TPC READ_LONG_DATA without anything to read");
                Error();
                return;
            }
            fSourceKind = kSourcePageBuffer;
            fTransferSize = kPageSize;
            // The buffer counts as drained once the read starts; ReadDone then moves the read on.
            fPageBufferFull = false;
            fRegisters[kInt] = 0;
            return;

        case kReadReg:
            // The window may end at register 0x1D: the limit is 30, not 31.
            if (fWindow[kReadAddress] + fWindow[kReadSize] > 30) {
                Error();
                return;
            }
            fSourceKind = kSourceRegisters;
            fSourceOffset = fWindow[kReadAddress];
            fTransferSize = fWindow[kReadSize];
            return;

        case kGetInt:
            fSourceKind = kSourceRegisters;
            fSourceOffset = kInt;
            fTransferSize = 1;
            return;

        case kSetRwRegAdrs:
            fRegisters[kInt] = 0;
            std::copy(data, data + 4, fWindow.begin());
            if (size != 4) Error();
            return;

        case kWriteReg: {
            const uint32_t address = fWindow[kWriteAddress], count = fWindow[kWriteSize];
            // Writes may only target registers 0x10 and up, within the 31-byte file.
            if (address < 0x10 || address + count > kRegisterCount) {
                Error();
                return;
            }
            // A short transfer still writes the bytes it carries, then reports an error.
            std::copy(data, data + std::min(size, count), fRegisters.begin() + address);
            if (size == count) fRegisters[kInt] = 0;
            else Error();
            return;
        }

        case kWriteLongData:
            if (size != kPageSize) {
                Log("not enough data for TPC_WRITE_LONG_DATA: %u", size);
                Error();
                return;
            }
            // The data goes to the page the registers address when a single-page write waits. In a
            // block write the page register then advances, and each page asks for the next until
            // the block's last page ends the command. With no write pending, the data is only
            // buffered for a later page write (BLOCK_WRITE 0x20).
            if (fState == kPageWriteWaiting) {
                ProgramPage(data);
                fState = kIdle;
                Signal(kIntCommandEnd);
            } else if (fState == kBlockWriting) {
                ProgramPage(data);
                fRegisters[kPageAddress]++;
                if (fRegisters[kPageAddress] >= fPagesPerBlock) {
                    fState = kIdle;
                    Signal(kIntCommandEnd);
                } else {
                    Signal(kIntBufferRequest);
                }
            } else {
                std::copy(data, data + kPageSize, fPageBuffer.begin());
                fPageBufferFull = true;
                Signal(kIntCommandEnd);
            }
            return;

        case kSetCmd:
            if (size != 1) {
                Error();
                return;
            }
            RunCommand(data[0]);
            return;

        default:
            Log("unsupported TPC 0x%x", unsigned(tpc));
            Error();
            return;
    }
}

void MemoryStick::RunCommand(uint8_t command) {
    const uint8_t parameter = fRegisters[kCommandParameter];
    switch (command) {
        case kBlockEnd:
            if (fState == kBlockReading) fState = kPageReady;
            else if (fState == kBlockWriting) fState = kPageWriteWaiting;
            Signal(kIntCommandEnd);
            return;

        case kReset:
            Reset();
            Log("memory stick reset");
            return;

        case kBlockWrite:
            switch (parameter) {
                case 0x00:
                    fState = kBlockWriting;
                    Signal(kIntBufferRequest);
                    return;
                case 0x20:
                    if (fPageBufferFull) {
                        fState = kIdle;
                        fPageBufferFull = false;
                        ProgramPage(fPageBuffer.data());
                    } else {
                        fState = kPageWriteWaiting;
                    }
                    Signal(kIntCommandEnd);
                    return;
                // Extra-data and overwrite-flag writes finish at once and change nothing on the
                // card.
                case 0x40:
                case 0x80:
                    Signal(kIntCommandEnd);
                    return;
                // An unknown access type raises no interrupt.
                default:
                    Log("unhandled access type 0x%x", unsigned(parameter));
                    return;
            }

        case kBlockErase:
            Signal(EraseBlock() ? kIntCommandEnd : kIntError);
            return;

        case kBlockRead:
            // Cleared first, so a refused or failed read leaves the card idle.
            fState = kIdle;
            if (parameter != 0x00 && parameter != 0x20 && parameter != 0x40) {
                Log("unhandled access type 0x%x", unsigned(parameter));
                return;
            }
            // Access type 0x40 fetches only the extra data, but the page buffer still counts as
            // full afterwards.
            if (!ReadPage(fPageBuffer.data(), parameter == 0x40)) {
                Log("invalid parameters for read");
                Error();
                return;
            }
            if (parameter == 0x00) {
                fState = kBlockReading;
                Signal(kIntBufferRequest);
            } else if (parameter == 0x20) {
                fState = kPageReady;
                Signal(kIntCommandEnd | kIntBufferRequest);
            } else {
                Signal(kIntCommandEnd);
            }
            return;

        default:
            Log("invalid command 0x%x", unsigned(command));
            Signal(kIntRefused);
            return;
    }
}

void MemoryStick::ReadDone() {
    const uint8_t source = fSourceKind;
    fSourceKind = kSourceNone;
    fTransferSize = 0;
    // Only a page-buffer read moves the state on; register and interrupt reads just end.
    if (source != kSourcePageBuffer) return;
    if (fState == kPageReady) {
        fState = kIdle;
        Signal(kIntCommandEnd);
    } else if (fState == kBlockReading) {
        fRegisters[kPageAddress]++;
        // ReadPage fails once the page register reaches PagesPerBlock, which is how the block's
        // end is found.
        if (ReadPage(fPageBuffer.data(), false)) {
            Signal(kIntBufferRequest);
        } else {
            // The block is exhausted.
            fState = kIdle;
            Signal(kIntCommandEnd);
        }
    }
}

void MemoryStick::FillBootPage(uint8_t* page) const {
    const uint8_t head[] = {0x00, 0x01, 0x01, 0x01};
    std::copy(std::begin(head), std::end(head), page);
    page[0x0BC] = 0x01;
    page[0x178] = 0x01;
    page[0x1A0] = 0x01;
    page[0x1A1] = 0x02;
    // With 16 pages of 512 bytes this writes 8. With 2 segments, the next fields are 1024 total
    // blocks and 992 data blocks.
    PutBig16(page + 0x1A2, fPagesPerBlock / 2u);  // block size in KiB
    PutBig16(page + 0x1A4, uint32_t(fSegments) * kBlocksPerSegment);
    PutBig16(page + 0x1A6, uint32_t(fSegments) * kDataBlocksPerSegment);
    PutBig16(page + 0x1A8, kPageSize);
    page[0x1AA] = 0x10;  // extra data size
    const uint8_t format[] = {0x14, 0x16, 0x09, 0x1A};
    std::copy(std::begin(format), std::end(format), page + 0x1AD);
    page[0x1B8] = 0x01;
    page[0x1D6] = 0x01;
}

bool MemoryStick::ReadPage(uint8_t* target, bool extraOnly) {
    const uint32_t block = BlockAddress(), page = fRegisters[kPageAddress];
    if (!fImage || page >= fPagesPerBlock || block >= PhysicalBlocks()) return false;
    const bool withData = target && !extraOnly;
    // Physical blocks 0 and 1 are synthesised boot blocks and never touch the image.
    if (block < 2) {
        const uint8_t extra[] = {0xFF, 0xFB, 0x00, 0x00};
        std::copy(std::begin(extra), std::end(extra), fRegisters.begin() + kOverwriteFlag);
        if (withData) {
            std::memset(target, 0, kPageSize);
            if (page == 0) FillBootPage(target);
            if (page == 1) target[0] = target[1] = 0xFF;  // no bad blocks
        }
    } else if (const uint16_t logical = MapEntry(block); logical == kUnmapped) {
        // An unmapped block reads as erased: all extra-data registers and every data byte are
        // 0xFF.
        std::fill(fRegisters.begin() + kOverwriteFlag, fRegisters.end(), uint8_t(0xFF));
        if (withData) std::memset(target, 0xFF, kPageSize);
    } else {
        fRegisters[kOverwriteFlag] = fRegisters[kManagementFlag] = 0xFF;
        PutBig16(&fRegisters[kLogicalAddress], logical);
        // Logical block 3, 16 pages per block and page 5 give image block 53, at byte offset 53 ×
        // 512.
        const uint64_t imageBlock = uint64_t(logical) * fPagesPerBlock + page;
        if (withData && imageBlock < fImage->BlocksTotal())
            std::memcpy(target, fImage->Data() + imageBlock * kPageSize, kPageSize);
    }
    // Any read into the page buffer marks it full, even an extra-data-only read.
    if (target == fPageBuffer.data()) fPageBufferFull = true;
    return true;
}

bool MemoryStick::ProgramPage(const uint8_t* data) {
    if (!fImage) return false;
    const uint32_t block = BlockAddress(), page = fRegisters[kPageAddress];
    if (block >= PhysicalBlocks()) {
        Log("attempt to program invalid block 0x%x", block);
        return false;
    }
    if (page >= fPagesPerBlock) {
        Log("attempt to program invalid page 0x%x", page);
        return false;
    }
    // The logical address comes from the extra-data registers the host wrote, not from the map.
    const uint16_t logical = uint16_t(fRegisters[kLogicalAddress] << 8 | fRegisters[kLogicalAddress + 1]);
    const uint64_t imageBlock = uint64_t(logical) * fPagesPerBlock + page;
    if (imageBlock >= fImage->BlocksTotal()) {
        Log("attempt to write beyond card bounds: block 0x%llx", static_cast<unsigned long long>(imageBlock));
        return false;
    }
    fImage->Write(data, uint32_t(imageBlock));
    // Only the first page of a block binds it in the map, so later pages follow that first write.
    if (page == 0) SetMapEntry(block, logical);
    return true;
}

bool MemoryStick::EraseBlock() {
    const uint32_t block = BlockAddress();
    if (block >= PhysicalBlocks()) return false;
    // Only the map changes; the image's sectors keep their bytes.
    SetMapEntry(block, kUnmapped);
    return true;
}

// Savestate

void MemoryStick::Save(SavestateProbe& probe) {
    // Adds this chunk's fixed length in 32-bit words to the probe's total.
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += kChunkWords;
}

void MemoryStick::Save(Savestate& savestate) {
    SavestateChunk* chunk = savestate.GetChunk(kChunkType);
    if (!chunk) return;
    uint8_t source = 0;
    if (fSourceKind == kSourcePageBuffer) source = kChunkSourcePageBuffer;
    else if (fSourceKind == kSourceRegisters && fSourceOffset <= 30) source = fSourceOffset;
    chunk->Put32(kChunkVersion);
    chunk->PutBlock(fRegisters.data(), fRegisters.size());
    chunk->Put32(uint32_t(fWindow[0]) << 24 | uint32_t(fWindow[1]) << 16 | uint32_t(fWindow[2]) << 8 | fWindow[3]);
    chunk->Put32(fTransferSize);
    chunk->PutBlock(fPageBuffer.data(), fPageBuffer.size());
    // Geometry, state and source share one word, most significant byte first, matching ReadChunk's
    // unpacking.
    chunk->Put32(uint32_t(fPagesPerBlock) << 24 | uint32_t(fSegments) << 16 | uint32_t(fState) << 8 | source);
    chunk->Put32(fPageBufferFull ? 1 : 0);
}

MemoryStick::LoadResult MemoryStick::ReadChunk(SavestateLoader& loader, Saved& saved) {
    if (!loader.HasChunk(kChunkType)) return LoadResult::kMissing;
    SavestateChunk* chunk = loader.GetChunk(kChunkType);
    // An absent chunk or a version above 2 refuses the whole restore; older versions are read
    // without the trailing flag.
    const uint32_t version = chunk ? chunk->Get32() : 0;
    if (!chunk || version > kChunkVersion) {
        Log("unable to restore MemoryStick: unsupported savestate version");
        loader.SetFailed();
        return LoadResult::kRefused;
    }
    chunk->GetBlock(saved.registers.data(), saved.registers.size());
    const uint32_t window = chunk->Get32();
    saved.window = {uint8_t(window >> 24), uint8_t(window >> 16), uint8_t(window >> 8), uint8_t(window)};
    saved.transferSize = chunk->Get32();
    chunk->GetBlock(saved.pageBuffer.data(), saved.pageBuffer.size());
    const uint32_t geometry = chunk->Get32();
    saved.pagesPerBlock = uint8_t(geometry >> 24);
    saved.segments = uint8_t(geometry >> 16);
    saved.state = uint8_t(geometry >> 8);
    saved.source = uint8_t(geometry);
    saved.hasFlag = version >= 2;
    const uint32_t flag = saved.hasFlag ? chunk->Get32() : 0;
    saved.pageBufferFull = flag != 0;

    // A card never mounted has no geometry; a mounted one has one of the accepted layouts.
    const bool noCard = saved.pagesPerBlock == 0 && saved.segments == 0;
    const bool layout = (saved.pagesPerBlock == 16 || saved.pagesPerBlock == 32) &&
                        (saved.segments == 1 || saved.segments == 2 || saved.segments == 4 ||
                         saved.segments == 8 || saved.segments == 16);
    bool sound = !chunk->Failed() && (noCard || layout) && saved.state <= kBlockWriting && flag <= 1;
    // Source 31 or more means the page buffer. It is valid only mid-read, and a register source
    // must fit within the 31 registers.
    if (saved.source >= 31) {
        sound = sound && saved.transferSize <= kPageSize &&
                (saved.state == kPageReady || saved.state == kBlockReading);
    } else if (saved.source >= 1) {
        sound = sound && saved.source + uint64_t(saved.transferSize) <= kRegisterCount;
    } else {
        sound = sound && saved.transferSize <= kPageSize;
    }
    if (!sound) {
        Log("unable to restore MemoryStick: damaged savestate");
        loader.SetFailed();
        return LoadResult::kRefused;
    }
    return LoadResult::kRead;
}

void MemoryStick::TakeSaved(const Saved& saved) {
    fRegisters = saved.registers;
    fWindow = saved.window;
    fTransferSize = saved.transferSize;
    fPageBuffer = saved.pageBuffer;
    fPagesPerBlock = saved.pagesPerBlock;
    fSegments = saved.segments;
    fState = saved.state;
    // Mirrors Save's source encoding: 0 means none, 1 to 30 a register offset, and anything else
    // the page buffer.
    if (saved.source == 0) {
        fSourceKind = kSourceNone;
        fSourceOffset = 0;
    } else if (saved.source <= 30) {
        fSourceKind = kSourceRegisters;
        fSourceOffset = saved.source;
    } else {
        fSourceKind = kSourcePageBuffer;
        fSourceOffset = 0;
    }
    // Chunks of versions 0 and 1 leave the current page-buffer flag unchanged.
    if (saved.hasFlag) fPageBufferFull = saved.pageBufferFull;
}
