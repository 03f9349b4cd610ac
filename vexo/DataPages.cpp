#include <cstdint>

#include "vexo/ArmBus.h"
#include "vexo/CPU.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"

namespace {

ArmDataPageKey CurrentKey(const ArmCpu* cpu) { return cpuPageKeyOf(cpu->memProt, cpu->bus, cpu->memModel); }

void EmptyEntries(ArmDataPages& pages) {
    for (ArmDataPageEntry& entry : pages.read) entry = {kDataPageEmpty, 0};
    for (ArmDataPageEntry& entry : pages.write) entry = {kDataPageEmpty, 0};
}

// True when no write of 1 to 2^(sizes-1) bytes at an offset in [offset, offset + 4096) is watched.
bool OutsideWatch(const ArmDataPageKey& key, uint32_t offset, uint32_t sizes) {
    for (uint32_t i = 0; i < sizes; ++i) {
        const uint32_t lower = key.watchLower[i];
        if (lower < key.watchEnd && offset + 4095 >= lower && offset < key.watchEnd) return false;
    }
    return true;
}

}  // namespace

ArmDataPageKey cpuPageKeyOf(const void* translator, const ArmBus* bus, uint8_t memModel) {
    ArmDataPageKey key{};
    key.translator = translator;
    key.bus = bus;
    key.memModel = memModel;
    if (translator) {
        if (memModel == kMemModelMmu) {
            const auto* mmu = static_cast<const ArmMmuState*>(translator);
            key.tableBase = mmu->tableBase;
            key.domainAccess = mmu->domainAccess;
            key.epoch = mmu->epoch;
        } else {
            const auto* mpu = static_cast<const ArmMpuState*>(translator);
            key.unitEnabled = mpu->enabled;
            key.epoch = mpu->epoch;
        }
    }
    if (bus) {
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

const uint8_t* cpuPageHost(const ArmDataPageKey& key, uint32_t page, bool write, bool privileged,
                           uint32_t watchSizes) {
    if (!key.translator || !key.bus) return nullptr;
    uint32_t pa = page;
    if (key.memModel == kMemModelMmu) {
        // A TLB hit that needs no permission rule: its entry covers the whole page.
        if (!mmuTlbHitPhysical(static_cast<const ArmMmuState*>(key.translator), page, write, &pa)) return nullptr;
        pa &= ~0xFFFu;
    } else if (!mpuAccessAllowed(static_cast<const ArmMpuState*>(key.translator), page, privileged, write)) {
        return nullptr;  // the protection unit's map is per page
    }
    if (uint32_t offset = pa - key.ramBase; key.ram && offset < key.ramSize && key.ramSize - offset >= 4096) {
        if (write && (key.ramWrite != key.ram || !OutsideWatch(key, offset, watchSizes))) return nullptr;
        return key.ram + offset;
    }
    if (uint32_t romOffset = pa - key.romBase;
        !write && key.rom && romOffset < key.romSize && key.romSize - romOffset >= 4096) {
        return key.rom + romOffset;
    }
    return nullptr;
}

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
    const uint32_t page = va & ~0xFFFu;
    // What user mode may do, every mode may: entries serve every privilege.
    const uint8_t* host = cpuPageHost(CurrentKey(cpu), page, write, false, 4);
    if (!host) return;
    cpuDataPagesRevalidate(cpu);
    ArmDataPageEntry& entry = (write ? cpu->dataPages.write : cpu->dataPages.read)[(page >> 12) % kDataPageEntries];
    entry.page = page;
    entry.base = reinterpret_cast<uintptr_t>(host) - page;
}
