#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "vexo/Mpu.h"

namespace {

// Region register: base | size code << 1 | enable.
constexpr uint32_t Region(uint32_t base, uint32_t sizeCode, bool enabled = true) {
    return base | sizeCode << 1 | (enabled ? 1 : 0);
}

class MpuTest : public testing::Test {
protected:
    void SetUp() override {
        mpu = std::make_unique<ArmMpuState>();
        mpuReset(mpu.get());
    }
    uint32_t Check(uint32_t address, bool privileged, bool write) {
        return mpuCheckAccess(mpu.get(), address, privileged, write);
    }
    std::unique_ptr<ArmMpuState> mpu;
};

TEST_F(MpuTest, DisabledUnitAllowsEverythingAndCachesNothing) {
    mpuSetRegion(mpu.get(), 0, Region(0, 31));
    EXPECT_EQ(Check(0x1000, false, true), kMpuAllowed);
    EXPECT_EQ(Check(0x1000, false, false), kMpuAllowed);
    EXPECT_TRUE(mpuAccessAllowed(mpu.get(), 0x1000, false, true));
    // The host-side copies consult the regions even so.
    EXPECT_EQ(mpuCheckRegions(mpu.get(), 0x1000, false, true), 0u);  // AP 0
}

TEST_F(MpuTest, ReadsAlwaysPassWritesFollowTheAccessBits) {
    mpu->enabled = 1;
    EXPECT_EQ(Check(0x5000, false, false), kMpuAllowed | kMpuCacheable);  // outside every region
    EXPECT_EQ(Check(0x5000, true, true), 0u);
    EXPECT_FALSE(mpuAccessAllowed(mpu.get(), 0x5000, true, true));
    mpuSetRegion(mpu.get(), 2, Region(0x10000000, 19));  // 1 MiB
    struct Case { uint16_t ap; bool privileged; uint32_t result; } cases[] = {
        {0, true, 0}, {0, false, 0},
        {1, true, kMpuAllowed | kMpuCacheable}, {1, false, kMpuCacheable},
        {2, true, kMpuAllowed | kMpuCacheable}, {2, false, kMpuCacheable},
        {3, true, kMpuAllowed | kMpuCacheable}, {3, false, kMpuAllowed | kMpuCacheable},
    };
    for (const Case& c : cases) {
        mpuSetAccess(mpu.get(), uint16_t(c.ap << 4));
        EXPECT_EQ(Check(0x100FF000, c.privileged, true), c.result) << c.ap << c.privileged;
        EXPECT_EQ(Check(0x100FF000, c.privileged, false), kMpuAllowed | kMpuCacheable);
        // The handlers' inline test agrees with the allowed bit.
        EXPECT_EQ(mpuAccessAllowed(mpu.get(), 0x100FF000, c.privileged, true), (c.result & kMpuAllowed) != 0);
        EXPECT_TRUE(mpuAccessAllowed(mpu.get(), 0x100FF000, c.privileged, false));
    }
    EXPECT_EQ(Check(0x10100000, true, true), 0u);
}

TEST_F(MpuTest, HighestRegionWinsWhateverTheOrderOfWrites) {
    mpu->enabled = 1;
    mpuSetAccess(mpu.get(), 0x3 << 6 | 0x0 << 2);  // region 3 AP 3, region 1 AP 0
    for (bool highFirst : {false, true}) {
        mpuReset(mpu.get());
        mpu->enabled = 1;
        mpuSetAccess(mpu.get(), 0x3 << 6);
        if (highFirst) mpuSetRegion(mpu.get(), 3, Region(0x20004000, 13));  // 16 KiB
        mpuSetRegion(mpu.get(), 1, Region(0x20000000, 16));                  // 128 KiB
        if (!highFirst) mpuSetRegion(mpu.get(), 3, Region(0x20004000, 13));
        EXPECT_EQ(Check(0x20005000, false, true), kMpuAllowed | kMpuCacheable);
        EXPECT_EQ(Check(0x20001000, false, true), 0u);
        EXPECT_EQ(mpuPageRegion(mpu.get(), 0x20005), 7 - 3);
        EXPECT_EQ(mpuPageRegion(mpu.get(), 0x20001), 7 - 1);
    }
    // Disabling the higher region hands its pages back to the lower one.
    mpuSetRegion(mpu.get(), 3, Region(0x20004000, 13, false));
    EXPECT_EQ(mpuPageRegion(mpu.get(), 0x20005), 7 - 1);
    mpuSetRegion(mpu.get(), 1, Region(0x20000000, 16, false));
    EXPECT_EQ(mpuPageRegion(mpu.get(), 0x20005), kMpuNoRegion);
}

TEST_F(MpuTest, SizeCodeThirtyOneCoversEverything) {
    mpuSetRegion(mpu.get(), 0, Region(0, 31));
    EXPECT_EQ(mpu->regions[7].base, 0u);
    EXPECT_EQ(mpu->regions[7].mask, 0u);
    for (uint32_t page : {0u, 0x12345u, 0xFFFFFu}) EXPECT_EQ(mpuPageRegion(mpu.get(), page), 7);
}

TEST_F(MpuTest, MovingAnEnabledRegionReleasesItsOldRange) {
    mpuSetRegion(mpu.get(), 5, Region(0x00100000, 15));  // 64 KiB
    mpuSetRegion(mpu.get(), 5, Region(0x00800000, 12));  // moved and shrunk, still enabled
    EXPECT_EQ(mpuPageRegion(mpu.get(), 0x00100), kMpuNoRegion);
    EXPECT_EQ(mpuPageRegion(mpu.get(), 0x0010F), kMpuNoRegion);
    EXPECT_EQ(mpuPageRegion(mpu.get(), 0x00800), 7 - 5);
    EXPECT_EQ(mpuPageRegion(mpu.get(), 0x00801), 7 - 5);
    EXPECT_EQ(mpuPageRegion(mpu.get(), 0x00802), kMpuNoRegion);
}

TEST_F(MpuTest, RegionsSmallerThanAPageMarkThePageOfTheirBase) {
    mpuSetRegion(mpu.get(), 4, Region(0xFFFFFFC0, 5));  // 64 bytes at the top of the space
    EXPECT_EQ(mpuPageRegion(mpu.get(), 0xFFFFF), 7 - 4);
    EXPECT_EQ(mpuPageRegion(mpu.get(), 0xFFFFE), kMpuNoRegion);
    mpuSetRegion(mpu.get(), 4, Region(0x00000800, 10, false));
    EXPECT_EQ(mpuPageRegion(mpu.get(), 0xFFFFF), kMpuNoRegion);
}

TEST_F(MpuTest, EveryPageOfAMixedBlockHasItsOwnEntry) {
    // Eight 4 KiB regions in one 32 KiB block: each page decided by its own nibble.
    mpu->enabled = 1;
    for (uint32_t n = 0; n < 8; ++n) mpuSetRegion(mpu.get(), n, Region(0x40000000 + n * 0x1000, 11));
    mpuSetAccess(mpu.get(), 0x3 << 8);  // only region 4 writable
    for (uint32_t n = 0; n < 8; ++n) {
        EXPECT_EQ(mpuPageRegion(mpu.get(), 0x40000 + n), 7 - n);
        EXPECT_EQ(Check(0x40000000 + n * 0x1000 + 0x800, false, true) & kMpuAllowed, n == 4 ? 1u : 0u);
    }
}

TEST_F(MpuTest, CacheableAndAccessBitsReachTheStoredRegions) {
    mpuSetCacheable(mpu.get(), 0x81);
    mpuSetAccess(mpu.get(), 0xC002);
    EXPECT_EQ(mpu->regions[0].cacheable, 2);  // ARM region 7
    EXPECT_EQ(mpu->regions[7].cacheable, 2);  // ARM region 0
    EXPECT_EQ(mpu->regions[3].cacheable, 0);
    EXPECT_EQ(mpu->regions[0].ap, 3);
    EXPECT_EQ(mpu->regions[7].ap, 2);
    EXPECT_EQ(mpu->regions[1].ap, 0);
}

// The map a region set must give: per page, the lowest stored index of an enabled region that
// covers it (regions below a page cover the page of their base).
std::vector<uint8_t> ExpectedMap(const ArmMpuState& mpu) {
    std::vector<uint8_t> map(1u << 20, kMpuNoRegion);
    for (int index = 7; index >= 0; --index) {
        const ArmMpuRegion& r = mpu.regions[index];
        if (!r.enabled) continue;
        uint64_t first = r.base >> 12;
        uint64_t count = r.sizeCode >= 11 ? 1ull << (r.sizeCode - 11) : 1;
        for (uint64_t page = first; page < first + count && page < map.size(); ++page) {
            map[page] = uint8_t(index);
        }
    }
    return map;
}

TEST_F(MpuTest, RandomRegionWritesKeepTheMapEqualToARebuild) {
    std::mt19937 rng(2026);
    for (int write = 1; write <= 10000; ++write) {
        uint32_t sizeCode;
        uint32_t pick = rng() % 200;
        if (pick == 0) sizeCode = 31;                    // rare: it walks the whole map
        else if (pick < 20) sizeCode = rng() % 11;       // below a page
        else sizeCode = 11 + rng() % 9;                  // 4 KiB to 1 MiB
        // Bases cluster in a few megabytes so that regions overlap often.
        uint32_t base = (rng() % 4) << 20 | (rng() & 0xFFFC0);
        mpuSetRegion(mpu.get(), rng() % 8, base | sizeCode << 1 | (rng() % 4 != 0));
        if (write % 2500 == 0) {
            std::vector<uint8_t> expected = ExpectedMap(*mpu);
            for (uint32_t page = 0; page < expected.size(); ++page) {
                ASSERT_EQ(mpuPageRegion(mpu.get(), page), expected[page]) << "write " << write << " page " << page;
            }
        }
    }
    auto rebuilt = std::make_unique<ArmMpuState>(*mpu);
    mpuRebuildMap(rebuilt.get());
    EXPECT_EQ(std::memcmp(rebuilt->map, mpu->map, sizeof mpu->map), 0);
}

}  // namespace
