/*
 * Maps physical addresses to 128 region slots: main RAM in slot 0 and the ROM in slot 1 are copied
 * with memcpy, and slots 2 onward call device handlers, searched in order. Sized reads, writes and
 * fetches try slot 0, then slot 1, then the devices. RAM writes first check the region's display
 * watch and widen the owner's dirty range. Data reads of ROM use the loaded image, fetches use its
 * shadow copy, and ROM writes fail.
 */
#include "soc/MemBus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/Diagnostics.h"

namespace {

enum : unsigned { kSlotRam = 0, kSlotRom = 1, kFirstDeviceSlot = 2 };

// Coverage in 64 bits: an access near 0xFFFFFFFF must not wrap back into a region.
inline bool Covers(const memRegion& region, uint32_t address, uint32_t size) {
    // A free slot (end 0) never matches; region [0x1000, 0x2000) covers a 4-byte access at 0x1FFC
    // but not one at 0x1FFE.
    return region.end != 0 && address >= region.start &&
           uint64_t(address) + size <= region.end;
}

// Index of a RAM or ROM block size in the watch table, or -1 for a size they refuse.
inline int WidthIndex(uint32_t size) {
    switch (size) {
        case 1: return 0;
        case 2: return 1;
        case 4: return 2;
        case 8: return 3;
        case 16: return 4;
        case 32: return 5;
        case 64: return 6;
        default: return -1;
    }
}

// Stores the unset display watch: byteLower as the byte-width bound, 0 for every wider width and
// 0xFFFFFFFF as the end.
void SetUnsetWatch(memRam* ram, uint32_t byteLower) {
    ram->watchLower[0] = byteLower;
    for (unsigned i = 1; i < kMemWatchWidths; ++i) ram->watchLower[i] = 0;
    ram->watchEnd = 0xFFFFFFFF;
}

// Widens the owner's dirty range, in bus addresses, when the write's offset falls in the watch for
// its width, then always copies the bytes; the caller has already checked that the write fits the
// region.
void TrackedRamWrite(memRam* ram, uint32_t address, unsigned widthIndex, uint32_t size,
                     const void* in) {
    uint32_t offset = address - ram->start;
    if (offset >= ram->watchLower[widthIndex] && offset < ram->watchEnd && ram->owner) {
        memDisplayOwner* owner = ram->owner;
        uint32_t last = address + size - 1;
        if (address < owner->dirtyLowest) owner->dirtyLowest = address;
        if (last > owner->dirtyHighest) owner->dirtyHighest = last;
        // One-shot: the flag is set before the call, so later writes do not notify again until it
        // is cleared.
        if (!owner->framebufferNotified) {
            owner->framebufferNotified = 1;
            owner->OnFramebufferDirty();
        }
    }
    std::memcpy(ram->data + offset, in, size);
}

// The access handler of RAM regions outside slot 0, and the slot 0 path of memBusAccess.
bool RamAccess(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* ram = static_cast<memRam*>(context);
    int width = WidthIndex(size);
    // Sizes outside the watch table, such as 3, fail the access instead of copying.
    if (width < 0) return false;
    if (write) {
        TrackedRamWrite(ram, address, unsigned(width), size, buffer);
    } else {
        std::memcpy(buffer, ram->data + (address - ram->start), size);
    }
    return true;
}

// The ROM's data path: the image as loaded, never writable.
bool RomRead(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* rom = static_cast<memRom*>(context);
    // Writes and unsupported widths fail, and reads never see patches made to the shadow.
    if (write || WidthIndex(size) < 0) return false;
    std::memcpy(buffer, rom->image + (address - rom->start), size);
    return true;
}

// Returns the first device slot that covers the whole access; memBusAddRegion keeps device slots
// from overlapping each other, so at most one can match.
inline const memRegion* FindDevice(const memBus* bus, uint32_t address, uint32_t size) {
    for (unsigned i = kFirstDeviceSlot; i < memBus::kSlots; ++i) {
        if (Covers(bus->slots[i], address, size)) return &bus->slots[i];
    }
    return nullptr;
}

// The sized accessors: RAM and ROM copy directly, whatever the size.
template <typename T>
inline bool SizedRead(memBus* bus, uint32_t address, T* out) {
    // Slot 0 reads rams[0] directly, and memBusAddRam keeps the main RAM record there by inserting
    // it first.
    const memRegion& ram = bus->slots[kSlotRam];
    if (Covers(ram, address, sizeof(T))) {
        std::memcpy(out, bus->rams[0]->data + (address - ram.start), sizeof(T));
        return true;
    }
    const memRegion& rom = bus->slots[kSlotRom];
    if (Covers(rom, address, sizeof(T))) {
        std::memcpy(out, bus->rom->image + (address - rom.start), sizeof(T));
        return true;
    }
    const memRegion* device = FindDevice(bus, address, sizeof(T));
    return device && device->access(device->context, address, sizeof(T), false, out);
}

template <typename T>
inline bool SizedWrite(memBus* bus, uint32_t address, const T* in) {
    // Maps the 1, 2, 4 and 8 byte sizes to their watch table index, so a 2-byte write is checked
    // against watchLower[1].
    static constexpr unsigned kWidth = sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3;
    const memRegion& ram = bus->slots[kSlotRam];
    if (Covers(ram, address, sizeof(T))) {
        TrackedRamWrite(bus->rams[0].get(), address, kWidth, sizeof(T), in);
        return true;
    }
    if (Covers(bus->slots[kSlotRom], address, sizeof(T))) return false;
    const memRegion* device = FindDevice(bus, address, sizeof(T));
    return device && device->access(device->context, address, sizeof(T), true,
                                    const_cast<T*>(in));
}

// Like SizedRead but for any size, and ROM bytes come from the shadow, so patches applied there
// change what executes without changing data reads.
inline bool FetchBytes(memBus* bus, uint32_t address, uint32_t size, void* out) {
    const memRegion& ram = bus->slots[kSlotRam];
    if (Covers(ram, address, size)) {
        std::memcpy(out, bus->rams[0]->data + (address - ram.start), size);
        return true;
    }
    const memRegion& rom = bus->slots[kSlotRom];
    if (Covers(rom, address, size)) {
        std::memcpy(out, bus->rom->shadow.get() + (address - rom.start), size);
        return true;
    }
    const memRegion* device = FindDevice(bus, address, size);
    return device && device->access(device->context, address, size, false, out);
}

// Checks a range against every used slot, RAM and ROM included: with a slot at [0x1000, 0x2000),
// 0x900 bytes at 0x800 end at 0x1100 and overlap.
bool Overlaps(const memBus* bus, uint32_t start, uint32_t size) {
    uint64_t end = uint64_t(start) + size;
    for (const memRegion& slot : bus->slots) {
        if (slot.end == 0) continue;
        if ((start >= slot.start && start < slot.end) || (start < slot.start && slot.start < end)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Allocates zero-filled memory first and frees the old buffer only after that, so a failure leaves
// the buffer unchanged; size 0 succeeds with null data.
bool memBufferAlloc(memBuffer* buffer, uint64_t size) {
    void* data = size ? std::calloc(size, 1) : nullptr;
    if (size && !data) return false;
    memBufferFree(buffer);
    buffer->size = size;
    buffer->data = static_cast<uint8_t*>(data);
    buffer->owned = true;
    return true;
}

bool memBufferSub(const memBuffer* parent, uint64_t offset, uint64_t size, memBuffer* sub) {
    // Checking offset before subtracting keeps parent->size - offset from wrapping; with parent
    // size 0x40000 and offset 0x38000, at most 0x8000 bytes fit.
    if (offset % 0x8000 != 0 || offset > parent->size || size > parent->size - offset) {
        return false;
    }
    memBufferFree(sub);
    sub->size = size;
    sub->data = parent->data + offset;
    // The window borrows the parent's data, so the parent must outlive it, and freeing the window
    // leaves the parent's memory alone.
    sub->owned = false;
    return true;
}

void memBufferFree(memBuffer* buffer) {
    if (buffer->owned) std::free(buffer->data);
    *buffer = memBuffer{};
}

memRam* memBusAddRam(memBus* bus, memDisplayOwner* owner, uint32_t start, uint32_t size,
                     memBuffer* buffer, bool isMain) {
    auto ram = std::make_unique<memRam>();
    ram->start = start;
    ram->size = size;
    ram->data = buffer->data;
    ram->owner = owner;
    SetUnsetWatch(ram.get(), 0u - start);
    memRam* result = ram.get();
    // The main RAM replaces slot 0 without the overlap and size checks of memBusAddRegion.
    if (isMain) {
        // Slot 0 is the main RAM by position; the accessors find its record first in `rams`.
        bus->slots[kSlotRam] = {start, start + size, RamAccess, result};
        // The watch pointers point into the memRam itself, which keeps one address because rams
        // holds it by unique_ptr even when the vector grows.
        bus->directRead = result->data;
        bus->directReadBase = start;
        bus->directReadSize = size;
        bus->directWrite = result->data;
        bus->directWriteWatchLower = result->watchLower;
        bus->directWriteWatchEnd = &result->watchEnd;
        bus->rams.insert(bus->rams.begin(), std::move(ram));
        return result;
    }
    // Other RAM takes a device slot and is reached through RamAccess, so only the table's widths
    // work on it.
    if (!memBusAddRegion(bus, start, size, RamAccess, result)) {
        char line[64];
        std::snprintf(line, sizeof line, "cannot add RAM at 0x%08x to MEM", start);
        DeviceConstructionFailed(line);
    }
    bus->rams.push_back(std::move(ram));
    return result;
}

memRom* memBusAddRom(memBus* bus, uint32_t start, const uint8_t* image, uint32_t length) {
    auto rom = std::make_unique<memRom>();
    rom->start = start;
    rom->length = length;
    rom->image = image;
    rom->shadow.reset(new (std::nothrow) uint8_t[length ? length : 1]);
    if (!rom->shadow) DeviceConstructionFailed("failed to allocate shadow buffer for peephole optimizations");
    std::memcpy(rom->shadow.get(), image, length);
    // Slot 1 is replaced directly, with no overlap check; data reads use the borrowed image, so it
    // must outlive the bus.
    bus->slots[kSlotRom] = {start, start + length, RomRead, rom.get()};
    bus->directRom = image;
    bus->directFetchRom = rom->shadow.get();
    bus->directRomBase = start;
    bus->directRomSize = length;
    bus->rom = std::move(rom);
    return bus->rom.get();
}

// Takes the first free device slot. It fails on a zero size, on an end past 0xFFFFFFFF (0x1000
// bytes at 0xFFFFF000 would end at 0x100000000), on an overlap with any used slot, or when all 126
// device slots are taken.
bool memBusAddRegion(memBus* bus, uint32_t start, uint32_t size, memAccessF callback,
                     void* context) {
    // A region must be expressible with an exclusive 32-bit end.
    if (size == 0 || uint64_t(start) + size > 0xFFFFFFFFull) return false;
    if (Overlaps(bus, start, size)) return false;
    for (unsigned i = kFirstDeviceSlot; i < memBus::kSlots; ++i) {
        if (bus->slots[i].end == 0) {
            bus->slots[i] = {start, start + size, callback, context};
            return true;
        }
    }
    return false;
}

// None of the fixed-size entry points checks alignment; RAM and ROM accept each of these sizes at
// any address they cover.
bool memBusRead8(memBus* bus, uint32_t address, uint8_t* out) { return SizedRead(bus, address, out); }
bool memBusRead16(memBus* bus, uint32_t address, uint16_t* out) { return SizedRead(bus, address, out); }
bool memBusRead32(memBus* bus, uint32_t address, uint32_t* out) { return SizedRead(bus, address, out); }
bool memBusRead64(memBus* bus, uint32_t address, uint64_t* out) { return SizedRead(bus, address, out); }
bool memBusWrite8(memBus* bus, uint32_t address, const uint8_t* in) { return SizedWrite(bus, address, in); }
bool memBusWrite16(memBus* bus, uint32_t address, const uint16_t* in) { return SizedWrite(bus, address, in); }
bool memBusWrite32(memBus* bus, uint32_t address, const uint32_t* in) { return SizedWrite(bus, address, in); }
bool memBusWrite64(memBus* bus, uint32_t address, const uint64_t* in) { return SizedWrite(bus, address, in); }
bool memBusFetch16(memBus* bus, uint32_t address, uint16_t* out) { return FetchBytes(bus, address, 2, out); }
bool memBusFetch32(memBus* bus, uint32_t address, uint32_t* out) { return FetchBytes(bus, address, 4, out); }
bool memBusFetchLine(memBus* bus, uint32_t address, uint8_t out[32]) { return FetchBytes(bus, address, 32, out); }

bool memBusAccess(memBus* bus, uint32_t address, uint32_t size, bool write, void* buffer) {
    if (size == 0 || size > 255) return false;
    const memRegion* region = nullptr;
    // Unlike the sized paths, this goes through the slot handlers, so RAM applies RamAccess's
    // width limits and ROM writes are refused by RomRead.
    for (unsigned i = kSlotRam; i < kFirstDeviceSlot && !region; ++i) {
        if (Covers(bus->slots[i], address, size)) region = &bus->slots[i];
    }
    if (!region) region = FindDevice(bus, address, size);
    return region && region->access(region->context, address, size, write, buffer);
}

// Sizes 1, 2, 4 and 8 take the sized paths; any other size, such as 16 or 32, goes through
// memBusAccess.
bool memBus::Access(uint32_t address, uint32_t size, bool write, void* buffer) {
    switch (size) {
        case 1: return write ? memBusWrite8(this, address, static_cast<uint8_t*>(buffer))
                             : memBusRead8(this, address, static_cast<uint8_t*>(buffer));
        case 2: return write ? memBusWrite16(this, address, static_cast<uint16_t*>(buffer))
                             : memBusRead16(this, address, static_cast<uint16_t*>(buffer));
        case 4: return write ? memBusWrite32(this, address, static_cast<uint32_t*>(buffer))
                             : memBusRead32(this, address, static_cast<uint32_t*>(buffer));
        case 8: return write ? memBusWrite64(this, address, static_cast<uint64_t*>(buffer))
                             : memBusRead64(this, address, static_cast<uint64_t*>(buffer));
        default: return memBusAccess(this, address, size, write, buffer);
    }
}

bool memBus::Fetch(uint32_t address, uint32_t size, void* buffer) {
    return FetchBytes(this, address, size, buffer);
}

// A write of width 2^i counts from offset - 2^i, which catches writes that start before the
// display and reach into it: with offset 0x1000, a 4-byte write at offset 0xFFE is at or above
// 0xFFC and counts.
bool memRamWatchFramebuffer(memRam* ram, uint32_t address, uint32_t size) {
    uint32_t offset = address - ram->start;
    bool inside = address >= ram->start && uint64_t(offset) + size <= ram->size;
    if (!inside) {
        std::fputs("framebuffer not in RAM\n", stderr);
        SetUnsetWatch(ram, offset);
        return false;
    }
    if (size == 0) {
        SetUnsetWatch(ram, offset);
        return false;
    }
    ram->watchLower[0] = offset;
    for (unsigned i = 1; i < kMemWatchWidths; ++i) ram->watchLower[i] = offset - (1u << i);
    // The end is exclusive: with offset 0x1000 and size 0x800, a write starting at 0x17FF counts
    // and one at 0x1800 does not.
    ram->watchEnd = offset + size;
    return true;
}
