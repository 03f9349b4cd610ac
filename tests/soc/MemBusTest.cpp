/*
 * Exercises the memory bus with RAM, a ROM and callback devices, and checks that each access must
 * fit inside one region, which sizes RAM and ROM take, and how overlaps and slots are limited. It
 * also covers sub-buffers and the framebuffer watch, which records a dirty range and tells the
 * owner once until the owner is re-armed. The WritesInPlace and WordsInPlace checks must agree
 * with that tracking, because the core writes in place exactly where the bus would not track the
 * write. Each test gets a fresh fixture: RAM at 0xA0000000, ROM at 0, a 0x100-byte device, and a
 * device at the top of the address space.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "soc/MemBus.h"

namespace {

constexpr uint32_t kRamStart = 0xA0000000;
constexpr uint32_t kRamSize = 0x10000;
constexpr uint32_t kRomStart = 0x00000000;
constexpr uint32_t kDevice = 0x40000000;
constexpr uint32_t kTopDevice = 0xFFFF0000;  // up to 0xFFFFFFFE, the highest expressible end

// The dirty range and the framebufferNotified flag are inherited fields, and tests reset them by
// hand between writes.
struct RecordingOwner final : memDisplayOwner {
    int notifications = 0;
    void OnFramebufferDirty() override { ++notifications; }
};

struct DeviceLog {
    struct Call { uint32_t address, size; bool write; };
    std::vector<Call> calls;
    // Offsets are masked to 16 bits, so both devices, even the nearly 64 KiB one at the top, index
    // inside this array.
    uint8_t registers[0x10000] = {};
    bool refuse = false;
};

bool DeviceAccess(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* log = static_cast<DeviceLog*>(context);
    // The call is logged before the refuse check, so refused calls still appear in calls.
    log->calls.push_back({address, size, write});
    if (log->refuse) return false;
    uint8_t* reg = log->registers + (address & 0xFFFF);
    if (write) std::memcpy(reg, buffer, size); else std::memcpy(buffer, reg, size);
    return true;
}

class MemBusTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memBufferAlloc(&memory, kRamSize));
        ram = memBusAddRam(&bus, &owner, kRamStart, kRamSize, &memory, true);
        // Setting framebufferNotified to zero arms the owner, so the next tracked write calls
        // OnFramebufferDirty; NotificationFiresOnceUntilCleared re-arms it the same way.
        owner.framebufferNotified = 0;
        // Each ROM byte is its offset times 7, so data reads can be told apart from the patched
        // shadow.
        for (uint32_t i = 0; i < rom.size(); ++i) rom[i] = uint8_t(i * 7);
        memBusAddRom(&bus, kRomStart, rom.data(), uint32_t(rom.size()));
        ASSERT_TRUE(memBusAddRegion(&bus, kDevice, 0x100, DeviceAccess, &device));
        // The region's size is 0xFFFF, so it ends at 0xFFFFFFFE, and its start plus its size does
        // not wrap.
        ASSERT_TRUE(memBusAddRegion(&bus, kTopDevice, 0xFFFF, DeviceAccess, &top));
    }
    void TearDown() override { memBufferFree(&memory); }

    memBus bus;
    memBuffer memory;
    memRam* ram = nullptr;
    RecordingOwner owner;
    std::vector<uint8_t> rom = std::vector<uint8_t>(0x1000);
    DeviceLog device, top;
};

TEST_F(MemBusTest, RamFastPathReadsBackWhatWasWritten) {
    uint32_t value = 0x11223344, back = 0;
    ASSERT_TRUE(memBusWrite32(&bus, kRamStart + 8, &value));
    ASSERT_TRUE(memBusRead32(&bus, kRamStart + 8, &back));
    EXPECT_EQ(back, 0x11223344u);
    EXPECT_EQ(memory.data[8], 0x44);  // little-endian in the memory image
    uint64_t wide = 0x0102030405060708ull, wideBack = 0;
    // The last eight bytes of RAM are the edge case: the access ends exactly at the region's end.
    ASSERT_TRUE(memBusWrite64(&bus, kRamStart + kRamSize - 8, &wide));
    ASSERT_TRUE(memBusRead64(&bus, kRamStart + kRamSize - 8, &wideBack));
    EXPECT_EQ(wideBack, wide);
}

TEST_F(MemBusTest, AccessesThatNoSingleRegionCoversFail) {
    uint32_t value = 0;
    struct Case { uint32_t address; const char* what; } cases[] = {
        {kRamStart + kRamSize - 2, "across the end of RAM"},
        {kRamStart - 2, "across the start of RAM"},
        {0x1000 - 2, "across the end of ROM"},
        {kDevice + 0xFE, "across the end of a device"},
        {0x80000000, "unmapped"},
        {0xFFFFFFFC, "past the highest region end (the 32-bit sum would wrap to 0)"},
        {0xFFFFFFFE, "across the end of the address space"},
    };
    // Read, write, fetch and the generic access all need the whole access inside one region. For
    // 0xFFFFFFFC, 0xFFFFFFFC + 4 wraps to 0.
    for (const Case& c : cases) {
        EXPECT_FALSE(memBusRead32(&bus, c.address, &value)) << c.what;
        EXPECT_FALSE(memBusWrite32(&bus, c.address, &value)) << c.what;
        EXPECT_FALSE(memBusFetch32(&bus, c.address, &value)) << c.what;
        EXPECT_FALSE(memBusAccess(&bus, c.address, 4, false, &value)) << c.what;
    }
    // None of the failures reached the top device, yet it still serves a word at 0xFFFFFFF8 and
    // its last byte.
    EXPECT_TRUE(top.calls.empty());
    EXPECT_TRUE(memBusRead32(&bus, 0xFFFFFFF8, &value));
    EXPECT_TRUE(memBusRead8(&bus, 0xFFFFFFFE, reinterpret_cast<uint8_t*>(&value)));
}

TEST_F(MemBusTest, RomIsReadOnlyAndOnlyFetchesSeeTheShadow) {
    uint32_t word = 0, patched = 0xFFF9EE90;
    // ROM refuses writes through both the typed and the generic path. The shadow is patched
    // directly because the bus will not write it.
    EXPECT_FALSE(memBusWrite32(&bus, 0x100, &word));
    EXPECT_FALSE(memBusAccess(&bus, 0x100, 4, true, &word));
    std::memcpy(bus.rom->shadow.get() + 0x100, &patched, 4);

    uint32_t data = 0, fetched = 0;
    ASSERT_TRUE(memBusRead32(&bus, 0x100, &data));
    ASSERT_TRUE(memBusFetch32(&bus, 0x100, &fetched));
    uint32_t loaded;
    std::memcpy(&loaded, rom.data() + 0x100, 4);
    EXPECT_EQ(data, loaded);
    EXPECT_EQ(fetched, patched);
    // The core's fetches in place read the same copy.
    ASSERT_NE(bus.directFetchRom, nullptr);
    EXPECT_EQ(std::memcmp(bus.directFetchRom + 0x100, &patched, 4), 0);

    uint8_t line[32];
    ASSERT_TRUE(memBusFetchLine(&bus, 0x100, line));
    EXPECT_EQ(std::memcmp(line, &patched, 4), 0);
    uint16_t half = 0;
    // A half-word fetch at 0x102 gets the upper half of the patched little-endian word.
    ASSERT_TRUE(memBusFetch16(&bus, 0x102, &half));
    EXPECT_EQ(half, 0xFFF9);
}

TEST_F(MemBusTest, DevicesSeeAddressSizeAndDirection) {
    uint16_t value = 0xBEEF, back = 0;
    ASSERT_TRUE(memBusWrite16(&bus, kDevice + 4, &value));
    ASSERT_TRUE(memBusRead16(&bus, kDevice + 4, &back));
    uint8_t line[32];
    ASSERT_TRUE(memBusFetchLine(&bus, kDevice + 0x20, line));
    EXPECT_EQ(back, 0xBEEF);
    // The device sees the write, the read back, and the line fetch as one 32-byte read.
    ASSERT_EQ(device.calls.size(), 3u);
    EXPECT_TRUE(device.calls[0].write);
    EXPECT_FALSE(device.calls[1].write);
    EXPECT_EQ(device.calls[2].size, 32u);
    EXPECT_FALSE(device.calls[2].write);

    device.refuse = true;
    // With refuse set, the device's false comes back to the caller.
    EXPECT_FALSE(memBusRead16(&bus, kDevice + 4, &back));
    EXPECT_FALSE(memBusAccess(&bus, kDevice, 3, false, line));
}

TEST_F(MemBusTest, GenericAccessTakesOnlyBlockSizesOnRamAndRom) {
    uint8_t buffer[64] = {};
    // RAM and ROM take only the power-of-two sizes from 1 to 64; 0, 3, 12, 48 and 256 are refused.
    for (uint32_t size : {1u, 2u, 4u, 8u, 16u, 32u, 64u}) {
        EXPECT_TRUE(memBusAccess(&bus, kRamStart, size, true, buffer)) << size;
        EXPECT_TRUE(memBusAccess(&bus, 0x40, size, false, buffer)) << size;
    }
    for (uint32_t size : {0u, 3u, 12u, 48u, 256u}) {
        EXPECT_FALSE(memBusAccess(&bus, kRamStart, size, false, buffer)) << size;
        EXPECT_FALSE(memBusAccess(&bus, 0x40, size, false, buffer)) << size;
    }
}

TEST_F(MemBusTest, RegionsMayTouchButNotOverlap) {
    DeviceLog other;
    // Overlaps with a device, with RAM or with the top device are refused, and so is a zero size.
    // A region that ends exactly where the device starts, or starts where it ends, is accepted.
    EXPECT_FALSE(memBusAddRegion(&bus, kDevice + 0xFE, 4, DeviceAccess, &other));
    EXPECT_FALSE(memBusAddRegion(&bus, kDevice - 2, 4, DeviceAccess, &other));
    EXPECT_FALSE(memBusAddRegion(&bus, kRamStart + 0x100, 4, DeviceAccess, &other));
    EXPECT_FALSE(memBusAddRegion(&bus, 0xFFFFFFF0, 0x20, DeviceAccess, &other));
    EXPECT_FALSE(memBusAddRegion(&bus, 0x50000000, 0, DeviceAccess, &other));
    EXPECT_TRUE(memBusAddRegion(&bus, kDevice + 0x100, 4, DeviceAccess, &other));
    EXPECT_TRUE(memBusAddRegion(&bus, kDevice - 4, 4, DeviceAccess, &other));
}

TEST_F(MemBusTest, SlotsRunOut) {
    DeviceLog other;
    unsigned added = 0;
    while (memBusAddRegion(&bus, 0x50000000 + added * 0x100, 0x100, DeviceAccess, &other)) ++added;
    // Adding stops at the first refusal, once all the slots are used.
    EXPECT_EQ(added, memBus::kSlots - 4);  // RAM, ROM and the two devices of the fixture
}

TEST_F(MemBusTest, ExtraRamRegionsWorkThroughTheirHandler) {
    memBuffer extra;
    ASSERT_TRUE(memBufferAlloc(&extra, 0x8000));
    // A RAM added with false as its last argument still reads and writes through the bus, and
    // still refuses a 3-byte access.
    memRam* second = memBusAddRam(&bus, &owner, 0x5C000000, 0x8000, &extra, false);
    ASSERT_NE(second, nullptr);
    uint32_t value = 0xCAFEF00D, back = 0;
    EXPECT_TRUE(memBusWrite32(&bus, 0x5C000010, &value));
    EXPECT_TRUE(memBusRead32(&bus, 0x5C000010, &back));
    EXPECT_EQ(back, value);
    uint8_t odd[3];
    EXPECT_FALSE(memBusAccess(&bus, 0x5C000010, 3, false, odd));
    memBufferFree(&extra);
}

TEST_F(MemBusTest, SubBuffersAreAlignedWindowsOfTheParent) {
    memBuffer image, window;
    ASSERT_TRUE(memBufferAlloc(&image, 0x20000));
    // 0x18000 is a multiple of the 0x8000 window size and 0x1000 is not. The window's data points
    // into the parent's memory, at the window's offset.
    EXPECT_TRUE(memBufferSub(&image, 0x18000, 0x8000, &window));
    EXPECT_EQ(window.data, image.data + 0x18000);
    EXPECT_FALSE(memBufferSub(&image, 0x1000, 0x8000, &window));   // misaligned
    EXPECT_FALSE(memBufferSub(&image, 0x20000, 0x8000, &window));  // past the end
    memBufferFree(&window);
    memBufferFree(&image);
}

// Watch at offset 0x1000, size 0x100.
TEST_F(MemBusTest, DisplayWatchCountsWritesByWidth) {
    ASSERT_TRUE(memRamWatchFramebuffer(ram, kRamStart + 0x1000, 0x100));
    // The watch covers 0x1000-0x10FF. Byte writes count only inside it. A 4-byte write at 0xFFC
    // and an 8-byte write at 0xFF8, which end just below it, still count, while one byte lower
    // does not; writes at 0x1100 never count.
    struct Case { uint32_t offset; unsigned width; bool counts; } cases[] = {
        {0xFFC, 4, true}, {0xFFB, 4, false}, {0xFFF, 1, false}, {0x1000, 1, true},
        {0x10FF, 1, true}, {0x1100, 1, false}, {0x10FC, 4, true}, {0x1100, 4, false},
        {0xFF8, 8, true}, {0xFF7, 8, false},
    };
    for (const Case& c : cases) {
        owner.dirtyLowest = 0xFFFFFFFF;
        owner.dirtyHighest = 0;
        uint64_t value = 0;
        uint32_t address = kRamStart + c.offset;
        bool ok = c.width == 1 ? memBusWrite8(&bus, address, reinterpret_cast<uint8_t*>(&value))
                : c.width == 4 ? memBusWrite32(&bus, address, reinterpret_cast<uint32_t*>(&value))
                               : memBusWrite64(&bus, address, &value);
        ASSERT_TRUE(ok);
        EXPECT_EQ(owner.dirtyLowest != 0xFFFFFFFF, c.counts) << std::hex << c.offset << " " << c.width;
        // The core writes in place exactly where the bus would not track the write.
        EXPECT_EQ(bus.WritesInPlace(c.offset, c.width), !c.counts) << std::hex << c.offset << " " << c.width;
        if (c.counts) {
            // A counted write records its own range. An 8-byte write at 0xFF8, for example,
            // records 0xFF8 to 0xFFF, past the watch's start.
            EXPECT_EQ(owner.dirtyLowest, address);
            EXPECT_EQ(owner.dirtyHighest, address + c.width - 1);
        }
    }
}

// A block of word writes goes in place exactly when each of its words would.
TEST_F(MemBusTest, WordBlocksAreInPlaceWhenEveryWordIs) {
    ASSERT_TRUE(memRamWatchFramebuffer(ram, kRamStart + 0x1000, 0x100));
    auto everyWord = [&](uint32_t offset, uint32_t count) {
        for (uint32_t j = 0; j < count; ++j) {
            if (!bus.WritesInPlace(offset + 4 * j, 4)) return false;
        }
        return true;
    };
    // The offsets sit around the watch's edges and the end of RAM, so that blocks of up to 16
    // words cross each edge.
    for (uint32_t offset : {0xF00u, 0xFC0u, 0xFECu, 0xFF0u, 0x10F0u, 0x10FCu, 0x1100u, kRamSize - 0x40}) {
        for (uint32_t count = 1; count <= 16; ++count) {
            EXPECT_EQ(bus.WordsInPlace(offset, count), everyWord(offset, count)) << std::hex << offset << " " << count;
        }
    }
    EXPECT_FALSE(bus.WordsInPlace(kRamSize - 4, 2));  // past the end of the main RAM
    // A block of zero words is never in place.
    EXPECT_FALSE(bus.WordsInPlace(0xF00, 0));
}

TEST_F(MemBusTest, NotificationFiresOnceUntilCleared) {
    ASSERT_TRUE(memRamWatchFramebuffer(ram, kRamStart + 0x1000, 0x100));
    owner.dirtyLowest = 0xFFFFFFFF;
    owner.dirtyHighest = 0;
    uint16_t value = 1;
    ASSERT_TRUE(memBusWrite16(&bus, kRamStart + 0x1010, &value));
    ASSERT_TRUE(memBusWrite16(&bus, kRamStart + 0x1080, &value));
    // The second write only widens the range: 0x1010 to 0x1080 + 2 - 1 = 0x1081. There is one
    // call, because the owner is not re-armed between the writes.
    EXPECT_EQ(owner.notifications, 1);
    EXPECT_EQ(owner.dirtyLowest, kRamStart + 0x1010);
    EXPECT_EQ(owner.dirtyHighest, kRamStart + 0x1081);
    owner.framebufferNotified = 0;
    ASSERT_TRUE(memBusWrite16(&bus, kRamStart + 0x1020, &value));
    EXPECT_EQ(owner.notifications, 2);
}

TEST_F(MemBusTest, UnsetWatchCountsWideWritesEverywhere) {
    // With no watch, byte writes inside RAM go in place and wider writes are tracked; an offset of
    // kRamSize is past the end of RAM.
    EXPECT_TRUE(bus.WritesInPlace(0x20, 1));
    EXPECT_FALSE(bus.WritesInPlace(0x20, 2));
    EXPECT_TRUE(bus.WritesInPlace(kRamSize - 1, 1));
    EXPECT_FALSE(bus.WritesInPlace(kRamSize, 1));  // past the end of the main RAM
    EXPECT_EQ(bus.directWrite, memory.data);
    uint8_t byte = 1;
    uint16_t half = 1;
    ASSERT_TRUE(memBusWrite8(&bus, kRamStart + 0x20, &byte));
    EXPECT_EQ(owner.notifications, 0);
    ASSERT_TRUE(memBusWrite16(&bus, kRamStart + 0x20, &half));
    EXPECT_EQ(owner.notifications, 1);

    testing::internal::CaptureStderr();
    // The watch runs 0x10 bytes past the end of RAM and is refused with a message; a zero-size
    // watch is refused without one.
    EXPECT_FALSE(memRamWatchFramebuffer(ram, kRamStart + kRamSize - 0x10, 0x20));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "framebuffer not in RAM\n");
    EXPECT_FALSE(memRamWatchFramebuffer(ram, kRamStart + 0x40, 0));
    owner.framebufferNotified = 0;
    ASSERT_TRUE(memBusWrite8(&bus, kRamStart + 0x40, &byte));  // the given address counts
    EXPECT_EQ(owner.notifications, 2);
}

}  // namespace
