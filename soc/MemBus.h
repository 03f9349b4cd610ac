// The physical memory bus of a quarvel-vexo SoC: 128 region slots, main RAM in slot 0 and the
// ROM in slot 1 on fast paths, devices behind callbacks in slots 2-127. Every physical access
// (ARM core after translation, native 68k core, DMA, host copies) goes through it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vexo/ArmBus.h"

// Device access: store (read) or take (write) `size` bytes in host byte order; false fails
// the access, which the ARM core turns into a data abort.
using memAccessF = bool (*)(void* context, uint32_t address, uint32_t size, bool write,
                            void* buffer);

struct memRegion {
    uint32_t start;
    uint32_t end;  // exclusive; 0 marks a free slot
    memAccessF access;
    void* context;
};

// A block of emulated memory; a sub-buffer is a window into its parent's data.
struct memBuffer {
    uint64_t size = 0;
    uint8_t* data = nullptr;
    bool owned = false;
};

bool memBufferAlloc(memBuffer* buffer, uint64_t size);
// A window of `size` bytes at a 32 KiB-aligned `offset` of `parent` (32 KiB for the small
// memories, 256 KiB for the PXA270's SRAM); false when it is misaligned or does not fit.
bool memBufferSub(const memBuffer* parent, uint64_t offset, uint64_t size, memBuffer* sub);
void memBufferFree(memBuffer* buffer);

// What a RAM region tells its owner when a write lands in the watched display memory. The SoC
// derives from it.
class memDisplayOwner {
public:
    uint32_t dirtyLowest = 0;              // 0xFFFFFFFF with dirtyHighest 0: nothing dirty
    uint32_t dirtyHighest = 0xFFFFFFFF;    // lowest 0 and highest 0xFFFFFFFF: whole display
    uint8_t framebufferNotified = 1;       // the one-shot notification has fired
    virtual void OnFramebufferDirty() = 0;

protected:
    ~memDisplayOwner() = default;
};

inline constexpr unsigned kMemWatchWidths = 7;  // 1, 2, 4, 8, 16, 32 and 64 bytes

struct memRam {
    uint32_t start;
    uint32_t size;
    uint8_t* data;
    memDisplayOwner* owner;
    uint32_t watchLower[kMemWatchWidths];  // offsets from start, per write width
    uint32_t watchEnd;
};

struct memRom {
    uint32_t start;
    uint32_t length;
    const uint8_t* image;                   // as loaded; data reads come from it
    std::unique_ptr<uint8_t[]> shadow;      // what instruction fetch sees; ROM patches go here
};

struct memBus final : ArmBus {
    static constexpr unsigned kSlots = 128;
    memRegion slots[kSlots] = {};
    std::vector<std::unique_ptr<memRam>> rams;
    std::unique_ptr<memRom> rom;

    bool Access(uint32_t address, uint32_t size, bool write, void* buffer) override;
    bool Fetch(uint32_t address, uint32_t size, void* buffer) override;
};

memRam* memBusAddRam(memBus* bus, memDisplayOwner* owner, uint32_t start, uint32_t size,
                     memBuffer* buffer, bool isMain);
memRom* memBusAddRom(memBus* bus, uint32_t start, const uint8_t* image, uint32_t length);
bool memBusAddRegion(memBus* bus, uint32_t start, uint32_t size, memAccessF callback,
                     void* context);

bool memBusRead8(memBus* bus, uint32_t address, uint8_t* out);
bool memBusRead16(memBus* bus, uint32_t address, uint16_t* out);
bool memBusRead32(memBus* bus, uint32_t address, uint32_t* out);
bool memBusRead64(memBus* bus, uint32_t address, uint64_t* out);
bool memBusWrite8(memBus* bus, uint32_t address, const uint8_t* in);
bool memBusWrite16(memBus* bus, uint32_t address, const uint16_t* in);
bool memBusWrite32(memBus* bus, uint32_t address, const uint32_t* in);
bool memBusWrite64(memBus* bus, uint32_t address, const uint64_t* in);
bool memBusFetch16(memBus* bus, uint32_t address, uint16_t* out);
bool memBusFetch32(memBus* bus, uint32_t address, uint32_t* out);
bool memBusFetchLine(memBus* bus, uint32_t address, uint8_t out[32]);
// Any size from 1 to 255; RAM and ROM take only 1, 2, 4, 8, 16, 32 and 64 bytes this way.
bool memBusAccess(memBus* bus, uint32_t address, uint32_t size, bool write, void* buffer);

// The display watch of a RAM region: writes into [address, address + size) mark the owner's
// dirty range. False (with the unset watch) when the range is empty or not in this region.
bool memRamWatchFramebuffer(memRam* ram, uint32_t address, uint32_t size);
