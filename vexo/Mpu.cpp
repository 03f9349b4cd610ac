/*
 * Keeps the protection unit's page map in step with its region registers. A region write first
 * releases the pages the region held and then marks its new range, so a check costs one nibble
 * lookup. Stored index i holds ARM region 7 - i, and the lower stored index keeps a page, so the
 * higher ARM region takes priority. Region and access changes advance `epoch`; cacheable changes
 * do not.
 */
#include "vexo/Mpu.h"

#include <cstring>

namespace {

constexpr uint32_t kPages = 1u << 20;

inline void SetPage(ArmMpuState* mpu, uint32_t page, uint32_t index) {
    // Page 0x13 lives in word 2, bits 12-15.
    uint32_t shift = 4 * (page & 7);
    uint32_t& word = mpu->map[page >> 3];
    word = (word & ~(15u << shift)) | index << shift;
}

// Regions smaller than a page (size codes below 11) govern the one page that holds their base.
inline uint32_t FirstPage(const ArmMpuRegion& r) { return r.base >> 12; }
inline uint32_t PageCount(const ArmMpuRegion& r) {
    // 2^(sizeCode + 1) bytes in 4 KiB pages: size code 19 (1 MiB) gives 256 pages, and 31 gives
    // all 2^20 pages.
    return r.sizeCode >= 11 ? 1u << (r.sizeCode - 11) : 1;
}
inline bool CoversPage(const ArmMpuRegion& r, uint32_t page) {
    // A page below the base wraps to a huge difference in unsigned arithmetic and fails.
    return page - FirstPage(r) < PageCount(r);
}

void MarkRange(ArmMpuState* mpu, uint32_t index) {
    const ArmMpuRegion& r = mpu->regions[index];
    uint32_t first = FirstPage(r), count = PageCount(r);
    // Stops at the top of the address space. A page already held by a lower stored index keeps it.
    for (uint32_t page = first; page - first < count && page < kPages; ++page) {
        if (mpuPageRegion(mpu, page) > index) SetPage(mpu, page, index);
    }
}

// Hands the pages of a region's range back to the next lower enabled region that covers them.
void ReleaseRange(ArmMpuState* mpu, uint32_t index, const ArmMpuRegion& old) {
    uint32_t first = FirstPage(old), count = PageCount(old);
    for (uint32_t page = first; page - first < count && page < kPages; ++page) {
        // A lower stored index covering the page would already hold it, so only higher indices are
        // searched.
        if (mpuPageRegion(mpu, page) != index) continue;
        uint32_t next = kMpuNoRegion;
        for (uint32_t j = index + 1; j < kMpuNoRegion; ++j) {
            if (mpu->regions[j].enabled && CoversPage(mpu->regions[j], page)) {
                next = j;
                break;
            }
        }
        SetPage(mpu, page, next);
    }
}

inline uint32_t ByAccess(uint8_t ap, bool privileged) {
    switch (ap) {
        // AP 0 allows nothing. AP 3 allows everyone. AP 1 or 2 allows privileged code only, and
        // user mode gets the cacheable bit without the allowed bit.
        case 0: return 0;
        case 3: return kMpuAllowed | kMpuCacheable;
        default: return privileged ? kMpuAllowed | kMpuCacheable : kMpuCacheable;
    }
}

}  // namespace

void mpuReset(ArmMpuState* mpu) {
    ++mpu->epoch;
    mpu->enabled = 0;
    mpu->cacheableBits = 0;
    mpu->bufferableBits = 0;
    mpu->accessBits = 0;
    std::memset(mpu->regions, 0, sizeof mpu->regions);
    // 0x88 sets every nibble to 8, no region.
    std::memset(mpu->map, 0x88, sizeof mpu->map);
}

uint32_t mpuCheckRegions(const ArmMpuState* mpu, uint32_t address, bool privileged, bool write) {
    if (!write) return kMpuAllowed | kMpuCacheable;
    // A page with no region maps to regions[8], which is never enabled, so a write there gives 0.
    const ArmMpuRegion& region = mpu->regions[mpuPageRegion(mpu, address >> 12)];
    if (!region.enabled) return 0;
    return ByAccess(region.ap, privileged);
}

uint32_t mpuCheckAccess(const ArmMpuState* mpu, uint32_t address, bool privileged, bool write) {
    // Disabled: allowed, without the cacheable bit.
    if (!mpu->enabled) return kMpuAllowed;
    return mpuCheckRegions(mpu, address, privileged, write);
}

void mpuSetRegion(ArmMpuState* mpu, uint32_t region, uint32_t value) {
    ++mpu->epoch;
    // ARM region 2 is stored at index 5.
    uint32_t index = 7 - (region & 7);
    ArmMpuRegion& r = mpu->regions[index];
    const ArmMpuRegion old = r;
    r.reg = value;
    r.enabled = value & 1;
    r.sizeCode = (value >> 1) & 31;
    // Size code 31 covers all 4 GiB, with mask 0 avoiding a 32-bit shift by 32. Value 0x00100027
    // gives enabled, size 19, mask 0xFFF00000, base 0x00100000, pages 0x100-0x1FF.
    r.mask = r.sizeCode == 31 ? 0 : 0xFFFFFFFFu << (r.sizeCode + 1);
    r.base = value & r.mask;
    // A region that moves or shrinks while staying enabled gives up its old range first, so
    // that no page keeps permissions of a range the region no longer covers.
    if (old.enabled) ReleaseRange(mpu, index, old);
    if (r.enabled) MarkRange(mpu, index);
}

void mpuSetCacheable(ArmMpuState* mpu, uint8_t bits) {
    mpu->cacheableBits = bits;
    // ARM region k is bit k, so stored index i reads bit 7 - i. The epoch stays put because no
    // check reads it.
    for (uint32_t i = 0; i < 8; ++i) mpu->regions[i].cacheable = (bits >> (7 - i)) & 1 ? 2 : 0;
}

void mpuSetAccess(ArmMpuState* mpu, uint16_t bits) {
    ++mpu->epoch;
    mpu->accessBits = bits;
    // ARM region k's AP sits at bits 2k and 2k+1; for stored index i = 7 - k that is shift 14 -
    // 2i.
    for (uint32_t i = 0; i < 8; ++i) mpu->regions[i].ap = (bits >> (14 - 2 * i)) & 3;
}

void mpuRebuildMap(ArmMpuState* mpu) {
    std::memset(mpu->map, 0x88, sizeof mpu->map);
    for (uint32_t index = 0; index < 8; ++index) {
        // With every region disabled, each mpuSetRegion below skips ReleaseRange on the blank map;
        // the APs stay as they were.
        mpu->regions[index].enabled = 0;
    }
    // The order does not matter: MarkRange compares indices to decide which region keeps a page.
    for (int region = 7; region >= 0; --region) {
        mpuSetRegion(mpu, uint32_t(region), mpu->regions[7 - region].reg);
    }
}
