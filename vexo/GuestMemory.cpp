/*
 * Serves 68k memory accesses that the in-place path declines, maintains the per-page host-address
 * cache, and copies blocks between host buffers and guest virtual memory. Each 68k access records
 * its address and direction, translates through the MMU or MPU, then calls the bus; the first
 * failure sets faultCode and later accesses do nothing until the interpreter clears it. 32-bit
 * values are swapped to big-endian, and a long at 2 modulo 4 travels as two halfwords.
 * m68kPagesFill and m68kPagesFetchFrom run after a successful access and revalidate against the
 * state key, and Copy moves one mapping unit per translation.
 */
#include "vexo/GuestMemory.h"

#include <cstring>

#include "vexo/ArmBus.h"
#include "vexo/CPU.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"

// The one guest-memory context and page cache of the process.
M68kGuestMemory m68kGuestMemory;
M68kPageCache m68kPages;

namespace {

// The physical address of one access, or false with the fault code set.
bool Translate(M68kGuestMemory& memory, uint32_t address, bool write, uint32_t* pa) {
    // With the protection unit the virtual address is passed through as the physical one once
    // access is allowed.
    if (memory.memModel == kMemModelMmu) {
        uint64_t result =
            mmuMapAddressInline(static_cast<ArmMmuState*>(memory.translator), address, memory.privilege, write);
        if (mmuFaulted(result)) {
            memory.faultCode = mmuFaultStatus(result);
            return false;
        }
        *pa = uint32_t(result);
        return true;
    }
    if (!(mpuCheckAccess(static_cast<ArmMpuState*>(memory.translator), address, memory.privilege, write) &
          kMpuAllowed)) {
        memory.faultCode = kGuestFaultDenied;
        return false;
    }
    *pa = address;
    return true;
}

bool BusAccess(M68kGuestMemory& memory, uint32_t pa, uint32_t size, bool write, void* buffer) {
    if (memory.bus->Access(pa, size, write, buffer)) return true;
    memory.faultCode = kGuestFaultBus;
    return false;
}

// One access of 1, 2 or 4 bytes (4 only aligned), in bus byte order.
bool Access(uint32_t address, uint32_t size, bool write, void* buffer) {
    M68kGuestMemory& memory = m68kGuestMemory;
    // A pending fault blocks every access, so its recorded address and direction survive.
    if (memory.faultCode) return false;
    // Recorded before translating so that a translation or bus failure both report this address.
    memory.faultAddress = address;
    memory.faultWrite = write;
    uint32_t pa;
    return Translate(memory, address, write, &pa) && BusAccess(memory, pa, size, write, buffer);
}

// A 32-bit access at an address 2 modulo 4: `halves` in bus order (low halfword at the
// address). Inside one mapping unit it costs one translation.
bool SplitAccess(uint32_t address, bool write, uint16_t halves[2]) {
    M68kGuestMemory& memory = m68kGuestMemory;
    if (memory.faultCode) return false;
    // Mapping units are 1 KiB under the MMU, 4 KiB under the protection unit.
    uint32_t unitMask = memory.memModel == kMemModelMmu ? 0x3FF : 0xFFF;
    // E.g. under the MMU, offset 0x3FE exceeds 0x3FB, so the second halfword lies in the next unit
    // and needs its own translation.
    if ((address & unitMask) > unitMask - 4) {
        // Both are called, but the second does nothing if the first set the fault code.
        bool first = Access(address, 2, write, &halves[0]);
        bool second = Access(address + 2, 2, write, &halves[1]);
        return first && second;
    }
    memory.faultAddress = address;
    memory.faultWrite = write;
    uint32_t pa;
    if (!Translate(memory, address, write, &pa) || !BusAccess(memory, pa, 2, write, &halves[0])) return false;
    // A bus failure on the second halfword reports its own address.
    memory.faultAddress = address + 2;
    // pa + 2 stays in the unit already translated, so no second translation is needed.
    return BusAccess(memory, pa + 2, 2, write, &halves[1]);
}

bool Misaligned32(uint32_t address, bool write) {
    // Only odd addresses fail here; a long at 2 modulo 4 is split instead.
    if (!(address & 1)) return false;
    m68kGuestMemory.faultCode = kGuestFaultDenied;
    m68kGuestMemory.faultAddress = address;
    m68kGuestMemory.faultWrite = write;
    return true;
}

}  // namespace

uint32_t m68kPrvRead8(uint32_t address) {
    uint8_t value = 0;
    // A faulted read returns 0, as the header promises.
    return Access(address, 1, false, &value) ? value : 0;
}

uint32_t m68kPrvRead16(uint32_t address) {
    uint16_t value = 0;
    return Access(address, 2, false, &value) ? value : 0;
}

uint32_t m68kPrvRead32(uint32_t address) {
    if (Misaligned32(address, false)) return 0;
    uint32_t value = 0;
    if (address & 2) {
        uint16_t halves[2] = {0, 0};
        SplitAccess(address, false, halves);
        // halves[0] is the halfword at the address, so the swap below yields the big-endian long.
        value = uint32_t(halves[1]) << 16 | halves[0];
    } else if (!Access(address, 4, false, &value)) {
        return 0;
    }
    return __builtin_bswap32(value);
}

void m68kPrvWrite8(uint32_t address, uint32_t value) {
    uint8_t byte = uint8_t(value);
    Access(address, 1, true, &byte);
}

void m68kPrvWrite16(uint32_t address, uint32_t value) {
    uint16_t half = uint16_t(value);
    Access(address, 2, true, &half);
}

void m68kPrvWrite32(uint32_t address, uint32_t value) {
    if (Misaligned32(address, true)) return;
    uint32_t swapped = __builtin_bswap32(value);
    if (address & 2) {
        // The low halfword of the swapped value goes to the address, as SplitAccess expects.
        uint16_t halves[2] = {uint16_t(swapped), uint16_t(swapped >> 16)};
        SplitAccess(address, true, halves);
    } else {
        Access(address, 4, true, &swapped);
    }
}

namespace {

M68kPageKey CurrentPageKey() {
    const M68kGuestMemory& memory = m68kGuestMemory;
    return {cpuPageKeyOf(memory.translator, memory.bus, memory.memModel), memory.privilege};
}

void EmptyPages() {
    // Default entries hold page 0xFFFFFFFF, which no tag matches, and the code window holds
    // kM68kNoCodePage.
    for (M68kPageEntry& entry : m68kPages.read) entry = {};
    for (M68kPageEntry& entry : m68kPages.write) entry = {};
    m68kPages.code = {};
}

}  // namespace

void m68kPagesFlush() {
    EmptyPages();
    // The key returns to its default as well, unlike after a revalidation.
    m68kPages.key = M68kPageKey{};
}

void m68kPagesRevalidate() {
    M68kPageKey key = CurrentPageKey();
    // An unchanged key means every cached entry still derives from the current state.
    if (key == m68kPages.key) return;
    EmptyPages();
    m68kPages.key = key;
}

void m68kPagesFill(uint32_t address, bool write) {
    // Revalidating first means the new entry is made under the current key.
    m68kPagesRevalidate();
    const uint32_t va = address & ~0xFFFu;
    // Writes of 1, 2 and 4 bytes: the 68k core makes no wider one.
    const uint8_t* host = cpuPageHost(m68kPages.key.state, va, write, m68kPages.key.privilege != 0, 3);
    // Null means the page does not qualify, so nothing is cached.
    if (!host) return;
    // Index is page number mod 256; e.g. va 0x12345000 goes to slot 0x45, replacing whatever held
    // it.
    M68kPageEntry& entry = (write ? m68kPages.write : m68kPages.read)[(va >> 12) % kM68kPageEntries];
    entry.page = va >> 12;
    // Storing host - va lets base + address give the host byte for any address in the page.
    entry.base = reinterpret_cast<uintptr_t>(host) - va;
}

void m68kPagesFetchFrom(uint32_t address) {
    const M68kPageEntry& entry = m68kPageEntry<false>(address);
    // Only an existing read entry for this page can supply the window.
    if (entry.page != address >> 12) return;
    m68kPages.code.page = address & ~0xFFFu;
    m68kPages.code.base = entry.base;
}

namespace {

// Moves one piece that lies in one mapping unit with `width`-byte steps, then the smaller
// accesses the rest needs; false with the physical address that failed.
bool MovePiece(ArmBus* bus, uint32_t pa, uint8_t* host, uint32_t length, uint32_t width, bool write,
               uint32_t* failedPa) {
    uint32_t done = 0;
    // E.g. length 7, width 4: one 4-byte access, then 2 bytes, then 1, for 7 in all.
    for (; length - done >= width; done += width) {
        if (!bus->Access(pa + done, width, write, host + done)) {
            *failedPa = pa + done;
            return false;
        }
    }
    // Halving down to 1 covers any remainder below width, each size at most once.
    for (uint32_t size = width / 2; size >= 1; size /= 2) {
        if (length - done < size) continue;
        if (!bus->Access(pa + done, size, write, host + done)) {
            *failedPa = pa + done;
            return false;
        }
        done += size;
    }
    return true;
}

template <uint8_t kModel>
void Copy(uint8_t* host, uint32_t va, uint32_t length, bool privileged, ArmBus* bus, void* translator, bool write,
          GuestAccessResult* result) {
    *result = {1, 0, 0, write};
    // An empty copy succeeds without translating.
    if (length == 0) return;
    // The largest power of two dividing both host address and va, capped at 8 by the extra bit;
    // e.g. host ending in 6 and va 0x1002 give width 2.
    uint32_t width = 1u << __builtin_ctz(uint32_t(reinterpret_cast<uintptr_t>(host)) | va | 8);
    constexpr uint32_t kUnit = kModel == kMemModelMmu ? 1024 : 4096;
    while (length) {
        uint32_t pa = va;
        if constexpr (kModel == kMemModelMmu) {
            uint64_t mapped = mmuMapAddress(static_cast<ArmMmuState*>(translator), va, privileged, write);
            if (mmuFaulted(mapped)) {
                *result = {0, mmuFaultStatus(mapped), va, write};
                return;
            }
            pa = uint32_t(mapped);
        } else if (!(mpuCheckAccess(static_cast<ArmMpuState*>(translator), va, privileged, write) & kMpuAllowed)) {
            *result = {0, kGuestFaultDenied, va, write};
            return;
        }
        // The piece ends at the mapping unit's boundary; e.g. MMU pa ending in 0x3F0 gives 16
        // bytes.
        uint32_t piece = kUnit - (pa & (kUnit - 1));
        if (piece > length) piece = length;
        uint32_t failedPa;
        if (!MovePiece(bus, pa, host, piece, width, write, &failedPa)) {
            *result = {0, kModel == kMemModelMmu ? kGuestFaultBus : kGuestFaultDenied, va + (failedPa - pa), write};
            return;
        }
        va += piece;
        host += piece;
        length -= piece;
    }
}

}  // namespace

void memVirtReadMmu(void* host, uint32_t va, uint32_t length, bool privileged, ArmBus* bus, ArmMmuState* mmu,
                    GuestAccessResult* result) {
    // The four entry points set the model and direction; the write ones pass the source buffer
    // through Copy's non-const pointer.
    Copy<kMemModelMmu>(static_cast<uint8_t*>(host), va, length, privileged, bus, mmu, false, result);
}

void memVirtWriteMmu(const void* host, uint32_t va, uint32_t length, bool privileged, ArmBus* bus,
                     ArmMmuState* mmu, GuestAccessResult* result) {
    Copy<kMemModelMmu>(static_cast<uint8_t*>(const_cast<void*>(host)), va, length, privileged, bus, mmu, true,
                       result);
}

void memVirtReadMpu(void* host, uint32_t va, uint32_t length, bool privileged, ArmBus* bus, ArmMpuState* mpu,
                    GuestAccessResult* result) {
    Copy<kMemModelMpu>(static_cast<uint8_t*>(host), va, length, privileged, bus, mpu, false, result);
}

void memVirtWriteMpu(const void* host, uint32_t va, uint32_t length, bool privileged, ArmBus* bus,
                     ArmMpuState* mpu, GuestAccessResult* result) {
    Copy<kMemModelMpu>(static_cast<uint8_t*>(const_cast<void*>(host)), va, length, privileged, bus, mpu, true,
                       result);
}
