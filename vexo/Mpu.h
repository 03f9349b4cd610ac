// The ARMv5 protection unit of the paravirtual SoC: eight regions, no translation. A map of one
// nibble per 4 KiB page names the region that governs each page, so a check is one load and a
// shift. Only writes are checked.
#pragma once

#include <cstdint>

inline constexpr uint32_t kMpuMapWords = 131072;  // 8 pages per word, 2^20 pages
inline constexpr uint8_t kMpuNoRegion = 8;

struct ArmMpuRegion {
    uint8_t enabled;
    uint32_t base;       // register AND mask (0 for size code 31)
    uint32_t mask;       // 0xFFFFFFFF << (size code + 1) (0 for size code 31)
    uint8_t sizeCode;    // the region covers 2^(size code + 1) bytes
    uint32_t reg;        // the value last written
    uint8_t cacheable;   // 2 when set in the cacheable bits; shown by the dump only
    uint8_t ap;
};

struct ArmMpuState {
    uint8_t enabled;
    uint32_t map[kMpuMapWords];   // stored region index per page, 8 = none
    ArmMpuRegion regions[9];      // stored index i holds ARM region 7 - i; 8 is never enabled
    uint8_t cacheableBits;        // CP15 c2
    uint8_t bufferableBits;       // CP15 c3, stored only
    uint16_t accessBits;          // CP15 c5, two bits per ARM region
    uint32_t epoch;               // counts region and access changes: what was derived from them is stale once it moves
};

// The bits of a region register that CP15 writes keep; bits 7-11 always read as 0.
inline constexpr uint32_t kMpuRegionWritable = 0xFFFFF07F;

// mpuCheckAccess result bits.
enum : uint32_t { kMpuAllowed = 1, kMpuCacheable = 2 };

void mpuReset(ArmMpuState* mpu);
uint32_t mpuCheckAccess(const ArmMpuState* mpu, uint32_t address, bool privileged, bool write);
// The same check while the unit is disabled too (host-side block copies).
uint32_t mpuCheckRegions(const ArmMpuState* mpu, uint32_t address, bool privileged, bool write);
void mpuSetRegion(ArmMpuState* mpu, uint32_t region, uint32_t value);
void mpuSetCacheable(ArmMpuState* mpu, uint8_t bits);
void mpuSetAccess(ArmMpuState* mpu, uint16_t bits);
// Rebuilds the map from the region registers (after a restore).
void mpuRebuildMap(ArmMpuState* mpu);

inline uint8_t mpuPageRegion(const ArmMpuState* mpu, uint32_t page) {
    return (mpu->map[page >> 3] >> (4 * (page & 7))) & 15;
}
// The allowed bit of mpuCheckAccess, inline for the handlers' data accesses.
inline bool mpuAccessAllowed(const ArmMpuState* mpu, uint32_t address, bool privileged, bool write) {
    if (!write || !mpu->enabled) return true;
    const ArmMpuRegion& region = mpu->regions[mpuPageRegion(mpu, address >> 12)];
    return region.enabled && (region.ap == 3 || (region.ap != 0 && privileged));
}
