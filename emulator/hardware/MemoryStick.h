// A memory-stick storage card (512-byte pages, 16 bytes of extra data per page) behind the
// serial protocol of a memory-stick host or the memory-stick commands of the Sony DSP. The card
// image's 512-byte blocks are the card's logical sectors in order; the stick lays them out as
// the Palm OS driver expects a flash card: segments of 512 physical blocks, two boot blocks, a
// physical-to-logical block map, extra data carrying the logical addresses, and the card's
// register file. Every interrupt-register change that signals the host goes out through an
// event.
#pragma once

#include <array>
#include <cstdint>

#include "common/Savestate.h"
#include "emulator/EmEvent.h"

class CardImage;

class MemoryStick {
public:
    static constexpr SavestateChunkType kChunkType = 0x190;
    static constexpr uint32_t kPageSize = 512;
    static constexpr uint32_t kBlocksPerSegment = 512;
    static constexpr uint32_t kDataBlocksPerSegment = 496;
    static constexpr uint32_t kMapEntries = 8192;  // 16 segments
    static constexpr uint32_t kRegisterCount = 31;
    static constexpr uint16_t kUnmapped = 0xFFFF;

    // Transfer protocol commands.
    enum Tpc : uint8_t {
        kReadLongData = 0x2,
        kReadReg = 0x4,
        kGetInt = 0x7,
        kSetRwRegAdrs = 0x8,
        kWriteReg = 0xB,
        kWriteLongData = 0xD,
        kSetCmd = 0xE,
    };

    // Commands of SET_CMD.
    enum Command : uint8_t {
        kBlockEnd = 0x33,
        kReset = 0x3C,
        kBlockWrite = 0x55,
        kBlockErase = 0x99,
        kBlockRead = 0xAA,
    };

    // Card registers.
    enum Register : uint8_t {
        kInt = 0x01,              // 0x80 command end, 0x40 error, 0x20 buffer request, 0x01 refused
        kType = 0x04,
        kCategory = 0x06,
        kClass = 0x07,
        kBlockAddress = 0x11,     // 24 bits, most significant byte first
        kCommandParameter = 0x14,  // 0x00 block, 0x20 page, 0x40 extra data, 0x80 overwrite flag
        kPageAddress = 0x15,
        kOverwriteFlag = 0x16,    // extra data byte 0
        kManagementFlag = 0x17,   // extra data byte 1
        kLogicalAddress = 0x18,   // extra data bytes 2-3, big-endian
    };

    enum Interrupt : uint8_t {
        kIntCommandEnd = 0x80,
        kIntError = 0x40,
        kIntBufferRequest = 0x20,
        kIntRefused = 0x01,
    };

    enum State : uint8_t {
        kIdle = 0,
        kPageReady = 1,        // one page waits in the page buffer
        kBlockReading = 2,
        kPageWriteWaiting = 3,  // a single-page write waits for its data
        kBlockWriting = 4,
    };

    // The layout of a card of `blockCount` 512-byte blocks with `pagesPerBlock` pages per flash
    // block: false unless it fills 1, 2, 4, 8 or 16 whole segments.
    static bool DetermineLayout(uint32_t blockCount, uint32_t pagesPerBlock, uint8_t& segments);
    // 16 pages per block below 16,384 blocks, else 32.
    static uint8_t PagesPerBlockFor(uint32_t blockCount) { return blockCount < 16384 ? 16 : 32; }
    // The card-slot answer: whether an image of `blockCount` blocks can be mounted.
    static bool Accepts(uint32_t blockCount);

    // The block map's home: the memory-stick region of the session's memory block and its dirty
    // bitmap (one bit per KiB). The owner hands them over when it is initialised.
    void SetMapStorage(uint8_t* map, uint8_t* dirtyPages);

    // A fresh card: layout, register reset, the default block map and the mount line. The image
    // must pass Accepts (the card-slot query asks first).
    void Mount(CardImage& image);
    // Only replaces the image (ejection with null, re-attachment after a session restore).
    void AttachImage(CardImage* image) { fImage = image; }
    CardImage* Image() const { return fImage; }
    // The register reset, also the RESET command's and the owner's resets; no read source is
    // left.
    void Reset();

    // Runs one TPC. Read TPCs run when the host starts them (`data` null) and leave a read
    // source; write TPCs run when the host has their data: `data` holds `size` bytes, and at
    // least 4 for SET_R_W_REG_ADRS.
    void ExecuteTpc(uint8_t tpc, uint32_t size, const uint8_t* data);
    // The host has taken every byte of a read TPC.
    void ReadDone();

    // Flash operations on the block and page the registers address.
    bool ReadPage(uint8_t* target, bool extraOnly);  // target null: extra data only
    bool ProgramPage(const uint8_t* data);
    bool EraseBlock();

    // What a read TPC left for the host: the bytes (null: none) and how many it may take.
    const uint8_t* ReadSource() const;
    uint32_t TransferSize() const { return fTransferSize; }
    uint8_t GetState() const { return fState; }
    bool PageBufferFull() const { return fPageBufferFull; }
    const std::array<uint8_t, kPageSize>& PageBuffer() const { return fPageBuffer; }

    uint8_t RegisterByte(uint8_t address) const { return fRegisters[address]; }
    void SetRegisterByte(uint8_t address, uint8_t value) { fRegisters[address] = value; }
    // Register 0x11-0x13 and the page register, as the DSP addresses the card.
    void AddressBlock(uint32_t block);
    void SetPage(uint8_t page) { fRegisters[kPageAddress] = page; }
    uint32_t BlockAddress() const;

    uint8_t PagesPerBlock() const { return fPagesPerBlock; }
    uint8_t Segments() const { return fSegments; }
    uint32_t PhysicalBlocks() const { return uint32_t(fSegments) * kBlocksPerSegment; }
    uint16_t MapEntry(uint32_t block) const;

    // Dispatched after every interrupt-register update that signals the host.
    EmEvent<>& InterruptEvent() { return fInterruptEvent; }

    // Chunk 0x190.
    void Save(SavestateProbe& probe);
    void Save(Savestate& savestate);

    // The chunk's state, read and checked whole before any of it is taken.
    struct Saved {
        std::array<uint8_t, kRegisterCount> registers{};
        std::array<uint8_t, 4> window{};
        uint32_t transferSize = 0;
        std::array<uint8_t, kPageSize> pageBuffer{};
        uint8_t pagesPerBlock = 0, segments = 0, state = 0, source = 0;
        bool pageBufferFull = false;
        bool hasFlag = false;  // versions 0 and 1 have no page-buffer flag
    };
    enum class LoadResult { kMissing, kRead, kRefused };
    // Reads chunk 0x190 into `saved`; a refusal logs its line and fails the loader.
    LoadResult ReadChunk(SavestateLoader& loader, Saved& saved);
    void TakeSaved(const Saved& saved);

private:
    enum : uint8_t { kSourceNone = 0, kSourceRegisters = 1, kSourcePageBuffer = 2 };
    enum : uint8_t { kReadAddress = 0, kReadSize = 1, kWriteAddress = 2, kWriteSize = 3 };

    void Signal(uint8_t value);
    void Error() { Signal(kIntError); }
    void RunCommand(uint8_t command);
    void SetMapEntry(uint32_t block, uint16_t logical);
    void FillBootPage(uint8_t* page) const;

    std::array<uint8_t, kRegisterCount> fRegisters{};
    std::array<uint8_t, 4> fWindow{};
    uint8_t fSourceKind = kSourceNone;
    uint8_t fSourceOffset = 0;  // into the register file
    uint32_t fTransferSize = 0;
    std::array<uint8_t, kPageSize> fPageBuffer{};
    bool fPageBufferFull = false;
    uint8_t fState = kIdle;
    uint8_t fPagesPerBlock = 0;
    uint8_t fSegments = 0;
    uint8_t* fMap = nullptr;  // kMapEntries host-order words
    uint8_t* fMapDirty = nullptr;
    CardImage* fImage = nullptr;
    EmEvent<> fInterruptEvent;
};
