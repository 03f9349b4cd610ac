// The memory block: every byte of emulated memory that a session image carries (RAM, external
// video memory, the Sony memory-stick and DSP buffers, the SZ's embedded SRAM), one region
// after the other, ending with a 1 KiB trailer that lists the regions. Written out raw, it is
// the memory image of a session image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

using uint8 = uint8_t;

enum class MemoryRegion : uint8_t {
    metadata = 0,     // the trailer, always 1 KiB, last in the block
    ram = 1,
    framebuffer = 2,  // video memory of an external LCD controller
    memorystick = 3,  // buffer of the memory-stick host and the DSP
    sonyDsp = 4,
    esram = 5,        // embedded SRAM of the SZ processor
};

inline constexpr size_t kMemoryRegionCount = 6;
inline constexpr uint32_t kMemoryMetadataSize = 1024;

// The region sizes of one device.
class MemoryRegionMap {
public:
    // The first row of the device table that lists the string (letter case ignored).
    explicit MemoryRegionMap(std::string_view deviceIdString);

    int32_t GetDeviceId() const { return fDeviceId; }
    uint32_t GetRegionSize(MemoryRegion region) const;
    // A region is set once, in whole 8 KiB (the trailer in whole 1 KiB).
    void SetRegionSize(MemoryRegion region, uint32_t size);
    uint64_t GetTotalSize() const;

private:
    void AssignDeviceRegions();

    int32_t fDeviceId;
    std::array<uint32_t, kMemoryRegionCount> regionMap{};
};

// The block of the running session. Regions lie in the order 1 to 5, then the trailer; a
// region of size 0 takes no space and has no pointer.
namespace MemoryBlock {
// Replaces the block with a zero-filled one laid out for the map, trailer written.
void Layout(const MemoryRegionMap& map);
uint8_t* RegionPointer(MemoryRegion region);
uint32_t RegionSize(MemoryRegion region);
// One bit per KiB of a region that the guest wrote (page p: bit p % 8 of byte p / 8); not part
// of the memory image. Null for a region of size 0.
uint8_t* DirtyPages(MemoryRegion region);
uint8_t* Data();
size_t Size();
}  // namespace MemoryBlock

// Restores the regions of the current block from a memory image, region by region as its
// trailer lists them. A region of another size than this device's is skipped (with a line on
// standard error) and the next one read after it; false, with "invalid memory image", when the
// image is malformed or lacks a region's bytes.
bool RestoreMemoryImage(const uint8_t* image, size_t length);
