#include <cstdint>

#include "vexo/ArmBus.h"
#include "vexo/CPU.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"

namespace {

ArmDataPageKey CurrentKey(const ArmCpu* cpu) {
    ArmDataPageKey key{};
    key.translator = cpu->memProt;
    key.bus = cpu->bus;
    key.memModel = cpu->memModel;
    if (cpu->memProt) {
        if (cpu->memModel == kMemModelMmu) {
            const auto* mmu = static_cast<const ArmMmuState*>(cpu->memProt);
            key.tableBase = mmu->tableBase;
            key.domainAccess = mmu->domainAccess;
            key.epoch = mmu->epoch;
        } else {
            const auto* mpu = static_cast<const ArmMpuState*>(cpu->memProt);
            key.unitEnabled = mpu->enabled;
            key.epoch = mpu->epoch;
        }
    }
    if (const ArmBus* bus = cpu->bus) {
        key.ram = bus->directRead;
        key.ramBase = bus->directReadBase;
        key.ramSize = bus->directReadSize;
        key.ramWrite = bus->directWrite;
        if (bus->directWrite) {
            for (uint32_t i = 0; i < 4; ++i) key.watchLower[i] = bus->directWriteWatchLower[i];
            key.watchEnd = *bus->directWriteWatchEnd;
        }
        key.rom = bus->directRom;
        key.romBase = bus->directRomBase;
        key.romSize = bus->directRomSize;
    }
    return key;
}

void EmptyEntries(ArmDataPages& pages) {
    for (ArmDataPageEntry& entry : pages.read) entry = {kDataPageEmpty, 0};
    for (ArmDataPageEntry& entry : pages.write) entry = {kDataPageEmpty, 0};
}

// True when no write of 1, 2, 4 or 8 bytes at an offset in [offset, offset + 4096) is watched.
bool OutsideWatch(const ArmDataPageKey& key, uint32_t offset) {
    for (uint32_t lower : key.watchLower) {
        if (lower < key.watchEnd && offset + 4095 >= lower && offset < key.watchEnd) return false;
    }
    return true;
}

}  // namespace

void cpuDataPagesFlush(ArmCpu* cpu) {
    EmptyEntries(cpu->dataPages);
    cpu->dataPages.key = ArmDataPageKey{};
}

void cpuDataPagesRevalidate(ArmCpu* cpu) {
    ArmDataPageKey key = CurrentKey(cpu);
    if (key == cpu->dataPages.key) [[likely]] return;
    EmptyEntries(cpu->dataPages);
    cpu->dataPages.key = key;
}

// The entry is derived from the live state and made after the revalidation, which records that
// state: a page that does not qualify costs no comparison of the key.
void cpuDataPagesFill(ArmCpu* cpu, uint32_t va, bool write) {
    const ArmDataPageKey key = CurrentKey(cpu);
    if (!key.translator || !key.bus) return;
    const uint32_t page = va & ~0xFFFu;
    uint32_t pa = page;
    if (key.memModel == kMemModelMmu) {
        // A TLB hit that needs no permission rule: its entry covers the whole page.
        if (!mmuTlbHitPhysical(static_cast<const ArmMmuState*>(key.translator), page, write, &pa)) return;
    } else if (!mpuAccessAllowed(static_cast<const ArmMpuState*>(key.translator), page, false, write)) {
        return;  // the protection unit's map is per page; what user mode may do, every mode may
    }
    const uint8_t* host;
    if (uint32_t offset = pa - key.ramBase; key.ram && offset < key.ramSize && key.ramSize - offset >= 4096) {
        if (write && (key.ramWrite != key.ram || !OutsideWatch(key, offset))) return;
        host = key.ram + offset;
    } else if (uint32_t romOffset = pa - key.romBase;
               !write && key.rom && romOffset < key.romSize && key.romSize - romOffset >= 4096) {
        host = key.rom + romOffset;
    } else {
        return;
    }
    cpuDataPagesRevalidate(cpu);
    ArmDataPageEntry& entry = (write ? cpu->dataPages.write : cpu->dataPages.read)[(page >> 12) % kDataPageEntries];
    entry.page = page;
    entry.base = reinterpret_cast<uintptr_t>(host) - page;
}
