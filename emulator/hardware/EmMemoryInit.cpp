/*
 * Sets up and tears down a session's memory. Initialize lays out the device's memory block,
 * empties the bank table, creates and installs the register blocks, then sets up the RAM bank and
 * the ROM store and clears the mapped host blocks. Filling the bank table is left to a later
 * rebuild. Dispose releases the register blocks, RAM, ROM and mapped blocks in the same groups.
 */
#include "emulator/hardware/EmMemoryInit.h"

#include "common/Diagnostics.h"
#include "emulator/EmDevice.h"
#include "emulator/hardware/EmBankMapped.h"
#include "emulator/hardware/EmBankROM.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmBankSRAM.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmRegsFactory.h"
#include "emulator/hardware/MemoryRegion.h"

namespace EmMemory {

bool Initialize(const uint8_t* rom, uint32_t romLength, const EmDevice& device) {
    MemoryBlock::Layout(device.GetRegionMap());
    ClearBankTable();

    EmRegsFactory::CreateBlocks(device);
    EmBankRegs::InitializeBlocks();
    EmBankRegs::InstallPages();

    // The MC68328 decodes its RAM at 0x10000000; the later Dragonballs at 0.
    const bool ramAtZero = device.SupportsEZ() || device.SupportsVZ() || device.SupportsSZ();
    EmBankSRAM::Initialize(MemoryBlock::RegionPointer(MemoryRegion::ram),
                           MemoryBlock::RegionSize(MemoryRegion::ram), ramAtZero ? 0 : 0x10000000,
                           device.GetID());

    // The mapped blocks are cleared even when the ROM cannot be used, so a failed Initialize still
    // leaves every other bank set up.
    const bool romLoaded = EmBankROM::Initialize(rom, romLength, device);
    EmBankMapped::Clear();
    return romLoaded;
}

void Dispose() {
    EmBankRegs::Dispose();
    EmBankSRAM::Dispose();
    EmBankROM::Dispose();
    EmBankMapped::Clear();
}

}  // namespace EmMemory
