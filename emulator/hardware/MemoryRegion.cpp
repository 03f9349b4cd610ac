/*
 * Sizes the regions of emulated memory for one device and lays them out in a single zero-filled
 * allocation, with a trailer of region ids and sizes at its end. MemoryRegionMap fixes each
 * region's size from the device id. MemoryBlock::Layout turns that map into the one process-wide
 * block, its region pointers and its per-region dirty bitmaps. RestoreMemoryImage later copies a
 * saved image back region by region, using the trailer to find where each region's bytes lie.
 * Layout must run for the current device before RestoreMemoryImage, because both the expected
 * sizes and the target pointers come from the live block.
 */
#include "emulator/hardware/MemoryRegion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "common/Diagnostics.h"
#include "emulator/EmDevice.h"

namespace {

constexpr uint32_t kKiB = 1024;
// Written after the last id/size pair; RestoreMemoryImage stops reading pairs when it meets this
// id.
constexpr uint32_t kTrailerEnd = 0xFFFFFFFF;
// Order of the regions in the block and of the pairs in its trailer.
constexpr MemoryRegion kLayoutOrder[] = {MemoryRegion::ram,     MemoryRegion::framebuffer,
                                         MemoryRegion::memorystick, MemoryRegion::sonyDsp,
                                         MemoryRegion::esram,   MemoryRegion::metadata};

bool IdIn(int32_t id, std::initializer_list<int32_t> ids) {
    for (int32_t candidate : ids)
        if (id == candidate) return true;
    return false;
}

// Byte order is fixed to little-endian whatever the host's, so a trailer reads back the same on
// any machine.
void Put32LE(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
}

uint32_t Get32LE(const uint8_t* p) { return uint32_t(p[0]) | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

struct FreeBytes {
    void operator()(uint8_t* bytes) const { std::free(bytes); }
};

// One allocation holding every region back to back. gBlock is the only live instance and every
// MemoryBlock function reads it.
struct Block {
    // From calloc: a new block of megabytes comes zeroed from the system, with no page touched
    // until the device uses it.
    std::unique_ptr<uint8_t[], FreeBytes> data;
    size_t size = 0;
    std::array<uint8_t*, kMemoryRegionCount> region{};
    std::array<uint32_t, kMemoryRegionCount> regionSize{};
    // One byte per 8 KiB of a region, one bit per KiB; left empty for the trailer and for regions
    // of size 0.
    std::array<std::vector<uint8_t>, kMemoryRegionCount> dirtyPages;
} gBlock;

}  // namespace

// The trailer size is set first, so an unknown device still yields a map with a 1 KiB total.
MemoryRegionMap::MemoryRegionMap(std::string_view deviceIdString) : fDeviceId(DeviceIdFromString(deviceIdString)) {
    SetRegionSize(MemoryRegion::metadata, kMemoryMetadataSize);
    AssignDeviceRegions();
}

uint32_t MemoryRegionMap::GetRegionSize(MemoryRegion region) const {
    EmAssert(static_cast<uint8>(region) < regionMap.size());
    return regionMap[static_cast<uint8>(region)];
}

void MemoryRegionMap::SetRegionSize(MemoryRegion region, uint32_t size) {
    EmAssert(static_cast<uint8>(region) < regionMap.size());
    // Each region may be set only once; a second call for the same region trips this assertion.
    EmAssert(regionMap[static_cast<uint8>(region)] == 0);
    // With 8 KiB multiples, the dirty bitmap (one byte per 8 KiB) covers a region with no partial
    // byte.
    EmAssert(size % (region == MemoryRegion::metadata ? 1024 : 8192) == 0);
    regionMap[static_cast<uint8>(region)] = size;
}

// Summed in 64 bits so that six 32-bit sizes cannot wrap.
uint64_t MemoryRegionMap::GetTotalSize() const {
    uint64_t total = 0;
    for (uint32_t size : regionMap) total += size;
    return total;
}

// The framebuffer lists are tried in order, so at most one size applies. Device 42 gets 320 KiB of
// framebuffer, 0x4000 bytes for the memory-stick map (8192 two-byte entries) and 64 KiB for the
// DSP, plus eSRAM only if its descriptor has the SZ flag.
void MemoryRegionMap::AssignDeviceRegions() {
    const DeviceDescriptor* device = FindDeviceDescriptor(fDeviceId);
    // An id with no descriptor keeps every region but the trailer at 0.
    if (!device) return;
    const int32_t id = fDeviceId;

    SetRegionSize(MemoryRegion::ram, device->minRamKiB * kKiB);

    if (IdIn(id, {16, 20, 22, 23, 30, 38, 39, 40, 41, 45}))
        SetRegionSize(MemoryRegion::framebuffer, 256 * kKiB);
    else if (IdIn(id, {4, 18, 19, 43}))
        SetRegionSize(MemoryRegion::framebuffer, 80 * kKiB);
    else if (id == 42)
        SetRegionSize(MemoryRegion::framebuffer, 320 * kKiB);

    if (id >= 35 && id <= 45) SetRegionSize(MemoryRegion::memorystick, 0x4000);
    if (IdIn(id, {40, 41, 42})) SetRegionSize(MemoryRegion::sonyDsp, 0x10000);
    if (device->flags & kDeviceFlagSZ) SetRegionSize(MemoryRegion::esram, 0x1A000);
}

// ---------------------------------------------------------------------------------------------

void MemoryBlock::Layout(const MemoryRegionMap& map) {
    // Built in a local and moved into gBlock only at the end; if calloc fails, gBlock has already
    // been emptied.
    Block block;
    block.size = size_t(map.GetTotalSize());
    // Reuse depends only on the total size, because the offsets are recomputed below in any case.
    if (gBlock.data && gBlock.size == block.size) {
        // A session restarted or restored on a device of the same regions: the bytes are zeroed
        // in place rather than the megabytes handed back and taken again.
        block.data = std::move(gBlock.data);
        std::memset(block.data.get(), 0, block.size);
    } else {
        // The old allocation is released before calloc, so the two are never held at once.
        gBlock = {};
        block.data.reset(static_cast<uint8_t*>(std::calloc(block.size, 1)));
        if (!block.data) throw std::bad_alloc();
    }

    size_t next = 0;
    for (MemoryRegion region : kLayoutOrder) {
        auto index = static_cast<uint8>(region);
        block.regionSize[index] = map.GetRegionSize(region);
        // Offsets advance only by nonzero sizes. For example, with 8 MiB of RAM and a 256 KiB
        // framebuffer, the framebuffer starts at 0x800000 and the next region at 0x840000.
        block.region[index] = block.regionSize[index] ? block.data.get() + next : nullptr;
        if (block.regionSize[index] && region != MemoryRegion::metadata)
            block.dirtyPages[index].assign((block.regionSize[index] + 8191) / 8192, 0);
        next += block.regionSize[index];
    }

    // The trailer is always last and 1 KiB. Six pairs plus the end marker fill its first 52 bytes,
    // and the rest stays zero.
    uint8_t* trailer = block.region[static_cast<uint8>(MemoryRegion::metadata)];
    for (MemoryRegion region : kLayoutOrder) {
        Put32LE(trailer, static_cast<uint8>(region));
        Put32LE(trailer + 4, map.GetRegionSize(region));
        trailer += 8;
    }
    Put32LE(trailer, kTrailerEnd);

    gBlock = std::move(block);
}

uint8_t* MemoryBlock::RegionPointer(MemoryRegion region) {
    EmAssert(static_cast<uint8>(region) < gBlock.region.size());
    return gBlock.region[static_cast<uint8>(region)];
}

uint32_t MemoryBlock::RegionSize(MemoryRegion region) {
    EmAssert(static_cast<uint8>(region) < gBlock.regionSize.size());
    return gBlock.regionSize[static_cast<uint8>(region)];
}

uint8_t* MemoryBlock::DirtyPages(MemoryRegion region) {
    EmAssert(static_cast<uint8>(region) < gBlock.dirtyPages.size());
    std::vector<uint8_t>& pages = gBlock.dirtyPages[static_cast<uint8>(region)];
    // Null for the trailer and for unsized regions, since their vectors stay empty.
    return pages.empty() ? nullptr : pages.data();
}

uint8_t* MemoryBlock::Data() { return gBlock.data.get(); }
size_t MemoryBlock::Size() { return gBlock.size; }

// ---------------------------------------------------------------------------------------------

bool RestoreMemoryImage(const uint8_t* image, size_t length) {
    // The image must at least hold a trailer, and the pairs are read as 4-byte words.
    if (length < kMemoryMetadataSize || length % 4 != 0) {
        Log("invalid memory image");
        return false;
    }
    // Region bytes lie before the trailer.
    const size_t dataEnd = length - kMemoryMetadataSize;
    size_t position = 0;

    // Pairs are read from the trailer's start. The `pair + 4` bound lets a final end marker be
    // read even where no full pair fits.
    for (size_t pair = dataEnd; pair + 4 <= length; pair += 8) {
        uint32_t id = Get32LE(image + pair);
        if (id == kTrailerEnd || pair + 8 > length) break;
        uint32_t size = Get32LE(image + pair + 4);

        // The trailer's own pair is skipped; its bytes lie after dataEnd and never advance
        // position.
        if ((id & 0xFF) == 0) continue;
        if (id > static_cast<uint8>(MemoryRegion::esram)) {
            Log("ignoring unknown memory region %u", id);
            continue;
        }

        auto region = static_cast<MemoryRegion>(id);
        // Size and pointer come from the current block, so the image must match the device laid
        // out by Layout.
        uint32_t expected = MemoryBlock::RegionSize(region);
        if (size != expected) {
            Log("region %u has size %u , expected %u -> ignoring", id, size, expected);
            // Its bytes are in the image all the same: the next region starts after them.
            position += std::min<size_t>(size, dataEnd - position);
            continue;
        }
        if (dataEnd - position < size) {
            Log("invalid memory image");
            return false;
        }
        // A region of size 0 has a null pointer, so the copy is skipped for it.
        if (size > 0) std::memcpy(MemoryBlock::RegionPointer(region), image + position, size);
        position += size;
    }
    return true;
}
