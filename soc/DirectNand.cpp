/*
 * Emulates a NAND flash chip on the memory bus over an in-memory image of the whole chip. Byte
 * accesses are routed by address bits 1-2 to data, command or address cycles, and these drive a
 * state machine kept in state, addressCount and pointerMode. Reads copy a page into a page buffer
 * held outside the chip; programming ANDs that buffer into the image; erasing fills a block with
 * 0xFF. Each operation starts a busy countdown that directNandTick advances, and the ready hooks
 * hear when it starts and ends. Violations of the protocol halt the CPU, and the saved state
 * covers the state machine but not the image.
 */
#include "soc/DirectNand.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/FileUtil.h"
#include "soc/MemBus.h"
#include "soc/PxaAccess.h"
#include "soc/PxaGpio.h"
#include "vexo/CPU.h"

namespace {

// In kNandIdent, the single address byte selects the first ID byte to return, and each read
// returns the next one.
constexpr uint8_t kIdBytes[2] = {0xEC, 0x75};
constexpr uint32_t kIdLength = 2;
// Bit 0 allows commands 0x01 and 0x50, bit 1 allows 0x30; the value here has only bit 0.
constexpr uint8_t kCapabilities = 0x01;  // READ1 and READ2; no read confirm
// One column byte then two row bytes; the row is little-endian.
constexpr uint32_t kColumnBytes = 1, kRowBytes = 2, kFullAddress = kColumnBytes + kRowBytes;
constexpr uint32_t kBlockPages = 1u << kNandPagesPerBlockShift;

// The chip cannot follow the guest any further: emulation stops, the process stays.
bool ProtocolError(directNandState* chip) {
    // Without a CPU, the line is only printed.
    if (chip->cpu) {
        cpuHalt(chip->cpu, "NAND ACCESS FAILS");
    } else {
        std::fprintf(stderr, "NAND ACCESS FAILS\n");
    }
    return false;
}

void CallReadyHooks(directNandState* chip, bool ready) {
    for (auto& hook : chip->readyHooks) {
        if (hook.function) hook.function(hook.context, ready);
    }
}

uint32_t RowAddress(const directNandState* chip, unsigned first) {
    // Address bytes 0x40, 0x01 give row 0x0140 = 320.
    return chip->address[first] | uint32_t(chip->address[first + 1]) << 8;
}

// Where a page's data starts for the pointer mode; the second half lasts for one operation.
uint32_t PointerOffset(directNandState* chip) {
    // Mode 0 starts at 0, mode 1 at kNandHalfPage, mode 2 at kNandDataSize. Mode 1 falls back to 0
    // after one use, while mode 2 stays set until 0x00 or 0xFF.
    uint32_t offset = chip->pointerMode == 1 ? kNandHalfPage : chip->pointerMode == 2 ? kNandDataSize : 0;
    if (chip->pointerMode == 1) chip->pointerMode = 0;
    return offset;
}

bool LoadPage(directNandState* chip, uint32_t page) {
    if (page >= kNandPages) {
        std::fprintf(stderr, "page number ouf of bounds\n");
        return ProtocolError(chip);
    }
    chip->page = page;
    // The page is copied, so later data reads and writes work on the buffer, not the image.
    std::memcpy(chip->pageBuffer, chip->image.get() + uint64_t(page) * kNandPageSize, kNandPageSize);
    return true;
}

// The chip goes back to idle even when the busy start fails.
bool Complete(directNandState* chip, uint32_t ticks) {
    ++chip->operations;
    bool ok = directNandBusy(chip, ticks);
    chip->state = kNandIdle;
    chip->addressCount = 0;
    return ok;
}

bool Command(directNandState* chip, uint8_t command) {
    uint8_t state = chip->state;
    // Erase, program and ident setup are refused in the middle of a program or erase sequence.
    bool acceptsSetup = state == kNandIdle || state == kNandIdent || state == kNandRead || state == kNandStatus;
    auto enter = [&](uint8_t next) {
        chip->state = next;
        chip->addressCount = 0;
        return true;
    };
    switch (command) {
        case 0x00:
            chip->pointerMode = 0;
            return enter(kNandRead);
        case 0x01:
        case 0x50:
            if (!(kCapabilities & 1)) return ProtocolError(chip);
            chip->pointerMode = command == 0x01 ? 1 : 2;
            return enter(kNandRead);
        // With kCapabilities as set, 0x30 always halts. With bit 1 set, it would mark a full
        // address as confirmed so that DataRead loads the page.
        case 0x30:
            if (!(kCapabilities & 2) || chip->addressCount != kFullAddress) return ProtocolError(chip);
            chip->addressCount = kNandAddressConfirmed;
            return true;
        case 0x60: return acceptsSetup ? enter(kNandEraseSetup) : ProtocolError(chip);
        // Status is accepted in any state.
        case 0x70: return enter(kNandStatus);
        case 0x80: return acceptsSetup ? enter(kNandProgramSetup) : ProtocolError(chip);
        case 0x90: return acceptsSetup ? enter(kNandIdent) : ProtocolError(chip);
        // Programming can only clear bits: image 0xF0 with written byte 0x3C gives 0x30. Bytes
        // never written stay 0xFF in the buffer and leave the image unchanged.
        case 0x10: {
            if (chip->pointerMode == 1) chip->pointerMode = 0;
            if (state != kNandProgramData) return ProtocolError(chip);
            uint8_t* page = chip->image.get() + uint64_t(chip->page) * kNandPageSize;
            for (uint32_t i = 0; i < kNandPageSize; ++i) page[i] &= chip->pageBuffer[i];
            return Complete(chip, kNandProgramTicks);
        }
        case 0xD0: {
            if (chip->pointerMode == 1) chip->pointerMode = 0;
            // Exactly two row bytes are needed, and the row must be the first page of a block.
            if (state != kNandEraseSetup || chip->addressCount != kRowBytes) return ProtocolError(chip);
            uint32_t row = RowAddress(chip, 0);
            if (row % kBlockPages) return ProtocolError(chip);
            std::memset(chip->image.get() + uint64_t(row) * kNandPageSize, 0xFF, kBlockPages * kNandPageSize);
            return Complete(chip, kNandEraseTicks);
        }
        case 0xFF:
            chip->pointerMode = 0;
            return enter(kNandIdle);
        // An unknown command halts with its value in the line.
        default: {
            char line[40];
            std::snprintf(line, sizeof line, "unknown command 0x%02x. halt.", command);
            if (chip->cpu) {
                cpuHalt(chip->cpu, line);
            } else {
                std::fprintf(stderr, "%s\n", line);
            }
            return false;
        }
    }
}

bool Address(directNandState* chip, uint8_t byte) {
    switch (chip->state) {
        case kNandIdent:
            // Ident takes a single address byte, which also becomes the index of the first ID byte
            // read.
            if (chip->addressCount != 0) return ProtocolError(chip);
            chip->address[chip->addressCount++] = byte;
            chip->dataIndex = byte;
            return true;
        case kNandProgramSetup:
        case kNandRead:
            // Bytes past the full address are ignored. The third read address byte starts the
            // read's busy time.
            if (chip->addressCount >= kFullAddress) return true;
            chip->address[chip->addressCount++] = byte;
            if (chip->state == kNandRead && chip->addressCount == kFullAddress) {
                return directNandBusy(chip, kNandReadTicks);
            }
            return true;
        case kNandEraseSetup:
            // Erase keeps only the first two row bytes.
            if (chip->addressCount < kRowBytes) chip->address[chip->addressCount++] = byte;
            return true;
        default: return ProtocolError(chip);
    }
}

bool DataWrite(directNandState* chip, uint8_t byte) {
    // The first data byte after a full program address latches the page, fills the buffer with
    // 0xFF and starts at the pointer offset plus the column.
    if (chip->state == kNandProgramSetup) {
        if (chip->addressCount != kFullAddress) return ProtocolError(chip);
        uint32_t page = RowAddress(chip, kColumnBytes);
        if (page >= kNandPages) return ProtocolError(chip);
        chip->page = page;
        std::memset(chip->pageBuffer, 0xFF, kNandPageSize);
        chip->dataIndex = PointerOffset(chip) + chip->address[0];
        chip->state = kNandProgramData;
    }
    if (chip->state != kNandProgramData) return ProtocolError(chip);
    // Bytes past the end of the page are counted but dropped.
    if (chip->dataIndex < kNandPageSize) chip->pageBuffer[chip->dataIndex] = byte;
    ++chip->dataIndex;
    return true;
}

bool DataRead(directNandState* chip, uint8_t& byte) {
    switch (chip->state) {
        case kNandRead:
            // The first read after a full or confirmed address loads the page and switches to
            // streaming; later reads continue from dataIndex.
            if (chip->addressCount == kFullAddress || chip->addressCount == kNandAddressConfirmed) {
                if (!LoadPage(chip, RowAddress(chip, kColumnBytes))) return false;
                chip->dataIndex = PointerOffset(chip) + chip->address[0];
                chip->addressCount = kNandAddressStreaming;
            }
            if (chip->addressCount != kNandAddressStreaming) return ProtocolError(chip);
            // Reading past the end moves on to the next page, starting at 0, or at the spare area
            // in pointer mode 2; a read past the last page halts.
            if (chip->dataIndex >= kNandPageSize) {
                if (!LoadPage(chip, chip->page + 1)) return false;
                chip->dataIndex = chip->pointerMode == 2 ? kNandDataSize : 0;
            }
            byte = chip->pageBuffer[chip->dataIndex++];
            return true;
        case kNandStatus:
            // 0x40 when idle, 0x00 while busy.
            byte = chip->busyCount ? 0x00 : 0x40;
            return true;
        case kNandIdent:
            // After address byte 0, two reads give both ID bytes, and a third halts.
            if (chip->addressCount != 1 || chip->dataIndex >= kIdLength) return ProtocolError(chip);
            byte = kIdBytes[chip->dataIndex++];
            return true;
        default: return ProtocolError(chip);
    }
}

}  // namespace

bool directNandInit(directNandState* chip, ArmCpu* cpu, const uint8_t* image, uint64_t imageSize,
                    memBuffer* pageBuffer) {
    *chip = directNandState{};
    chip->cpu = cpu;
    if (image && imageSize != kNandImageSize) {
        std::fprintf(stderr, "Cannot use nand. got %lu, wanted %lu\n", static_cast<unsigned long>(imageSize),
                     static_cast<unsigned long>(kNandImageSize));
        std::fprintf(stderr, "Cannot init underlying NAND\n");
        return false;
    }
    chip->image.reset(new (std::nothrow) uint8_t[kNandImageSize]);
    if (!chip->image) {
        std::fprintf(stderr, "canont allcoate NAND data buffer\n");
        return false;
    }
    // Without an image the chip starts fully erased.
    if (image) {
        std::memcpy(chip->image.get(), image, kNandImageSize);
    } else {
        std::memset(chip->image.get(), 0xFF, kNandImageSize);
    }
    if (!pageBuffer || pageBuffer->size < kNandPageSize) {
        std::fprintf(stderr, "not enough space for page buffer\n");
        chip->image.reset();
        return false;
    }
    // Only the pointer is kept, so the memBuffer must outlive the chip.
    chip->pageBuffer = pageBuffer->data;
    return true;
}

void directNandSetReadyHook(directNandState* chip, unsigned index, directNandReadyF function, void* context) {
    // Only indexes 0 and 1 exist; any other index is ignored.
    if (index >= 2) return;
    chip->readyHooks[index].function = function;
    chip->readyHooks[index].context = context;
}

void directNandSetStartHook(directNandState* chip, directNandStartF function, void* context) {
    chip->start = function;
    chip->startContext = context;
}

// Meant as a ready hook with a pxaGpioState as its context; it mirrors ready on kNandReadyPin.
void directNandReadyToGpio(void* gpio, bool ready) {
    pxaGpioSetInput(static_cast<pxaGpioState*>(gpio), kNandReadyPin, ready);
}

bool directNandPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* chip = static_cast<directNandState*>(context);
    if (size != 1) return pxaUnexpectedAccess("directNandPrvMemAccessF", write, size, address);
    uint8_t* byte = static_cast<uint8_t*>(buffer);
    // Bit 1 selects a command, bit 2 an address, neither a data access. Both set returns false
    // without halting.
    switch (address & 6) {
        case 0: return write ? DataWrite(chip, *byte) : DataRead(chip, *byte);
        case 2: return write ? Command(chip, *byte) : ProtocolError(chip);
        case 4: return write ? Address(chip, *byte) : ProtocolError(chip);
        default: return false;
    }
}

bool directNandBusy(directNandState* chip, uint32_t ticks) {
    // A new operation while busy halts the CPU.
    if (chip->busyCount) {
        std::fprintf(stderr, "NAND was already busy\n");
        return ProtocolError(chip);
    }
    chip->busyCount = ticks;
    CallReadyHooks(chip, false);
    // The ready hooks hear false before the start hook is called with 0.
    if (chip->start) chip->start(chip->startContext, 0);
    return true;
}

bool directNandTick(void* context) {
    auto* chip = static_cast<directNandState*>(context);
    if (!chip->busyCount) return false;
    // True while still busy after this tick: with 3 ticks, it returns true, true, then false, and
    // the third tick tells the hooks ready.
    if (--chip->busyCount == 0) CallReadyHooks(chip, true);
    return chip->busyCount != 0;
}

bool directNandSaveImage(const directNandState& chip, const std::string& path) {
    if (!chip.image) return false;
    return WriteFileAtomicallyReporting(path, chip.image.get(), kNandImageSize);
}

void directNandSave(const directNandState& chip, SavestateChunk* chunk) {
    if (!chunk) return;
    // One word holds state, pointer mode and address count, in bits 16-23, 8-15 and 0-7.
    chunk->Put32(uint32_t(chip.state) << 16 | uint32_t(chip.pointerMode) << 8 | chip.addressCount);
    chunk->PutBlock(chip.address, sizeof chip.address);
    chunk->Put32(chip.page);
    chunk->Put32(chip.dataIndex);
    chunk->Put32(chip.busyCount);
}

bool directNandLoad(directNandState& chip, SavestateChunk* chunk) {
    uint32_t modes = chunk->Get32();
    uint8_t address[sizeof chip.address];
    chunk->GetBlock(address, sizeof address);
    uint32_t page = chunk->Get32(), dataIndex = chunk->Get32(), busyCount = chunk->Get32();
    // Everything is read and checked before the chip changes, so a failed load leaves the chip as
    // it was.
    if (chunk->Failed()) return false;
    uint32_t state = (modes >> 16) & 0xFF, pointerMode = (modes >> 8) & 0xFF, addressCount = modes & 0xFF;
    // The count is either a plain number of address bytes or one of the two markers, confirmed or
    // streaming.
    bool countOk = addressCount <= sizeof chip.address || addressCount == kNandAddressConfirmed ||
                   addressCount == kNandAddressStreaming;
    if (modes >> 24 || state > kNandStatus || pointerMode > 2 || !countOk || page >= kNandPages) {
        std::fprintf(stderr, "nand: saved chip state out of range\n");
        return false;
    }
    chip.state = uint8_t(state);
    chip.pointerMode = uint8_t(pointerMode);
    chip.addressCount = uint8_t(addressCount);
    std::memcpy(chip.address, address, sizeof address);
    chip.page = page;
    chip.dataIndex = dataIndex;
    chip.busyCount = busyCount;
    return true;
}
