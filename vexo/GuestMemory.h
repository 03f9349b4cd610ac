// Guest memory seen from host code: the native 68k core's accessors, which run PACE's 68k code
// against the ARM device's virtual memory, and the block copies between host buffers and guest
// virtual memory (the PACE state block, the block-copy hypercall, database transfers). Both
// translate as the ARM core would and never raise a guest exception themselves: they record
// the first failure and leave the consequence to the caller.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "vexo/InPlaceAccess.h"

// The native 68k core's guest-memory context; one per process, pointed at the CPU by
// cpuCreate. 68k data is big-endian in guest memory.
struct M68kGuestMemory {
    uint8_t faultCode;      // 0, or the first failure of the current 68k instruction (below)
    uint8_t memModel;       // kMemModelMmu or kMemModelMpu
    void* translator;       // ArmMmuState or ArmMpuState
    ArmBus* bus;
    uint8_t privilege;      // the ARM privilege at PACE entry
    uint32_t faultAddress;  // the address last attempted
    uint8_t faultWrite;     // direction of that access
};
// Fault codes besides the MMU's status byte.
enum : uint8_t { kGuestFaultDenied = 1, kGuestFaultBus = 10 };

extern M68kGuestMemory m68kGuestMemory;

// The whole access sequence, out of line: translation, the bus, the fault record.
uint32_t m68kPrvRead8(uint32_t address);
uint32_t m68kPrvRead16(uint32_t address);
uint32_t m68kPrvRead32(uint32_t address);
void m68kPrvWrite8(uint32_t address, uint32_t value);
void m68kPrvWrite16(uint32_t address, uint32_t value);
void m68kPrvWrite32(uint32_t address, uint32_t value);

// The host address where main RAM serves a 68k access in place (aligned to its halfword, a
// long inside one 4 KiB page, no fault pending, translated without a walk, outside the display
// watch for a write), or null for the whole sequence. The in-place access records no address:
// only a fault reads it.
template <uint32_t kSize, bool kWrite>
[[gnu::always_inline]] inline uint8_t* m68kInPlace(uint32_t address) {
    const M68kGuestMemory& memory = m68kGuestMemory;
    if (memory.faultCode) [[unlikely]] return nullptr;
    constexpr uint32_t kAlign = kSize == 1 ? 1 : 2;
    uint8_t* host;
    bool placed = memory.memModel == kMemModelMpu
                      ? memInPlace<kMemModelMpu, kSize, kAlign, kWrite>(memory.translator, memory.bus, address,
                                                                        memory.privilege, &host)
                      : memInPlace<kMemModelMmu, kSize, kAlign, kWrite>(memory.translator, memory.bus, address,
                                                                        memory.privilege, &host);
    return placed ? host : nullptr;
}

// Reads return 0 on a fault; once the fault code is set, accesses do nothing until the
// interpreter clears it. 16-bit accesses move the raw halfword (byte at the address in bits
// 0-7); the interpreter swaps it. 32-bit accesses convert from and to big-endian.
[[gnu::always_inline]] inline uint32_t m68kRead8(uint32_t address) {
    if (const uint8_t* host = m68kInPlace<1, false>(address)) [[likely]] return *host;
    return m68kPrvRead8(address);
}
[[gnu::always_inline]] inline uint32_t m68kRead16(uint32_t address) {
    if (const uint8_t* host = m68kInPlace<2, false>(address)) [[likely]] {
        uint16_t value;
        std::memcpy(&value, host, 2);
        return value;
    }
    return m68kPrvRead16(address);
}
[[gnu::always_inline]] inline uint32_t m68kRead32(uint32_t address) {
    if (const uint8_t* host = m68kInPlace<4, false>(address)) [[likely]] {
        uint32_t value;
        std::memcpy(&value, host, 4);
        return __builtin_bswap32(value);
    }
    return m68kPrvRead32(address);
}
[[gnu::always_inline]] inline void m68kWrite8(uint32_t address, uint32_t value) {
    if (uint8_t* host = m68kInPlace<1, true>(address)) [[likely]] *host = uint8_t(value);
    else m68kPrvWrite8(address, value);
}
[[gnu::always_inline]] inline void m68kWrite16(uint32_t address, uint32_t value) {
    if (uint8_t* host = m68kInPlace<2, true>(address)) [[likely]] {
        uint16_t half = uint16_t(value);
        std::memcpy(host, &half, 2);
    } else {
        m68kPrvWrite16(address, value);
    }
}
[[gnu::always_inline]] inline void m68kWrite32(uint32_t address, uint32_t value) {
    if (uint8_t* host = m68kInPlace<4, true>(address)) [[likely]] {
        uint32_t swapped = __builtin_bswap32(value);
        std::memcpy(host, &swapped, 4);
    } else {
        m68kPrvWrite32(address, value);
    }
}

// The native core's per-page translations of the common case: for each 4 KiB virtual page that
// the main RAM (reads and writes) or the ROM (reads) serves wholly in place under the current
// translation, the host address of the page. An entry is made only where the page's
// translation resolves without a walk, a fault or a permission rule that could refuse an access
// in it (the TLB entry covers the whole page, the protection unit's map is per page), and a
// write entry only outside the display watch. Every entry derives from the state the key
// records (translator, TLB epoch or protection-unit regions, privilege, RAM, ROM, watch);
// m68kPagesRevalidate empties the cache once any of it moved. The native run loop revalidates at
// the start of each slice and after whatever may change that state inside one (an access that
// left the fast path, host code); between slices the ARM side may change anything.
inline constexpr uint32_t kM68kPageEntries = 256;
struct M68kPageEntry {
    uint32_t page = 0xFFFFFFFF;  // virtual page number; no page has this one
    uintptr_t base = 0;          // host address of the page's first byte, less its virtual address
};
struct M68kPageKey {
    ArmDataPageKey state{};
    uint8_t privilege = 0;
    bool operator==(const M68kPageKey&) const = default;
};
// The read page the core fetches its instructions from: `page` is the page's virtual address, so
// that an even address in it, and only such an address, gives `page` under kM68kCodeMask; `base`
// as in M68kPageEntry. Set from a read entry and emptied with them (kM68kNoCodePage matches no
// address).
inline constexpr uint32_t kM68kCodeMask = 0xFFFFF001;
inline constexpr uint32_t kM68kNoCodePage = 2;
struct M68kCodeWindow {
    uint32_t page = kM68kNoCodePage;
    uintptr_t base = 0;
};
struct M68kPageCache {
    M68kPageEntry read[kM68kPageEntries];
    M68kPageEntry write[kM68kPageEntries];
    M68kCodeWindow code;
    M68kPageKey key;
};
extern M68kPageCache m68kPages;

// Empties the cache (a new CPU, whatever its address).
void m68kPagesFlush();
// Empties the cache when the state its entries derive from has moved.
void m68kPagesRevalidate();
// Makes the entry of `address`'s page where it qualifies; after a successful access.
void m68kPagesFill(uint32_t address, bool write);
// Points the code window at `address`'s page where a read entry holds it; after a successful
// fetch.
void m68kPagesFetchFrom(uint32_t address);

// The page an entry must hold to serve a kSize-byte access at `address` in place: the page of
// its last byte, which the entry at the first byte's index holds only when both are one. A word
// or long at an odd address gives a value above every page number (bit 0 is rotated to the
// top), so it never hits and always takes the whole access sequence.
template <uint32_t kSize>
[[gnu::always_inline]] inline uint32_t m68kPageTag(uint32_t address) {
    static_assert(kSize == 1 || kSize == 2 || kSize == 4);
    if constexpr (kSize == 1) {
        return address >> 12;
    } else {
        // Even: address / 2, and for a long (address + 2) / 2, whose page is that of address + 3.
        const uint64_t half = std::rotr(address, 1);
        return uint32_t((half + (kSize == 4 ? 1 : 0)) >> 11);
    }
}

// The entry of `address`'s page index; its byte offset in the table taken straight from the
// address (a shift and a mask).
template <bool kWrite>
[[gnu::always_inline]] inline const M68kPageEntry& m68kPageEntry(uint32_t address) {
    static_assert(sizeof(M68kPageEntry) == 16 && kM68kPageEntries == 256);
    const auto* table = reinterpret_cast<const uint8_t*>(kWrite ? m68kPages.write : m68kPages.read);
    return *reinterpret_cast<const M68kPageEntry*>(table + ((address >> 8) & 0xFF0));
}

// The host address of a kSize-byte access at `address` that a cached page serves, or null. No
// fault may be pending: the caller abandons its instruction at the first fault.
template <uint32_t kSize, bool kWrite>
[[gnu::always_inline]] inline uint8_t* m68kPageHost(uint32_t address) {
    const M68kPageEntry& entry = m68kPageEntry<kWrite>(address);
    if (entry.page != m68kPageTag<kSize>(address)) [[unlikely]] return nullptr;
    return reinterpret_cast<uint8_t*>(entry.base + address);
}

// Outcome of a block copy: the first failure, with the bytes before it already moved.
struct GuestAccessResult {
    uint8_t ok;
    uint8_t faultCode;      // MMU: the translation's status byte or 10 (bus); protection unit: 1
    uint32_t faultAddress;  // guest virtual address of the first byte that failed
    uint8_t write;          // 0 from the guest, 1 to the guest
};

// Copies with the widest accesses that the common alignment of host buffer and guest address
// allows, one translation per 1 KiB (MMU) or 4 KiB (protection unit) of the physical range.
void memVirtReadMmu(void* host, uint32_t va, uint32_t length, bool privileged, ArmBus* bus, ArmMmuState* mmu,
                    GuestAccessResult* result);
void memVirtWriteMmu(const void* host, uint32_t va, uint32_t length, bool privileged, ArmBus* bus,
                     ArmMmuState* mmu, GuestAccessResult* result);
void memVirtReadMpu(void* host, uint32_t va, uint32_t length, bool privileged, ArmBus* bus, ArmMpuState* mpu,
                    GuestAccessResult* result);
void memVirtWriteMpu(const void* host, uint32_t va, uint32_t length, bool privileged, ArmBus* bus,
                     ArmMpuState* mpu, GuestAccessResult* result);
