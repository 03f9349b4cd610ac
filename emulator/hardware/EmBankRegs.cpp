/*
 * Owns the list of register blocks and hands each access on a register page to the block whose
 * range holds all of it. Each access first lets the CPU catch up its cycle consumers through
 * HardwareTimeScope, which runs the due ones on exit. It then finds the block through the
 * one-entry cache, or else in list order; with no block it raises a bus error and reads give all
 * ones, and odd word or long addresses a block does not allow raise an address error. Blocks go
 * through Initialize, Reset, InstallPages and Teardown in list order. Each change to the list
 * empties the cache, which holds a raw pointer to a block.
 */
#include "emulator/hardware/EmBankRegs.h"

#include "common/Diagnostics.h"
#include "common/NoDestructor.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmHAL.h"

namespace EmBankRegs {
namespace {

constexpr int kBusError = 2;
constexpr int kAddressError = 3;

// Never destroyed: a session still running when the process exits keeps its blocks, whose
// teardown would reach globals of other files that may be gone by then.
constinit NoDestructor<BlockList> gBlockStorage;
// Bound during constant initialisation, so the list can be used from other static initialisers.
constinit BlockList& gBlocks = *gBlockStorage;

// The last block found, with its range: a run of accesses to one block costs one comparison.
struct Cache {
    EmRegs* block = nullptr;
    uint64_t start = 0;
    // 64-bit bounds, so start plus range cannot wrap at the top of the 32-bit space.
    uint64_t end = 0;
} gCache;

bool Fits(uint64_t start, uint64_t end, emuptr address, uint32_t size) {
    // The whole access must fit; e.g. with start 0x1000 and end 0x1010, a long at 0x100E needs
    // 0x1012 and fails.
    return start <= address && uint64_t(address) + size <= end;
}

void RaiseException(int vector) {
    EmAssert(gCPU68K);
    gCPU68K->EnterException(vector);
}

// A register access sees the hardware as it stood at the start of the instruction, and the cycle
// consumers run again at its end, as if they had run after every instruction.
struct HardwareTimeScope {
    HardwareTimeScope() {
        if (gCPU68K) gCPU68K->CatchUpCycleConsumers();
    }
    ~HardwareTimeScope() { EmHAL::CycleConsumersDue(); }
};

EmRegs* Claim(emuptr address, uint32_t size) {
    EmRegs* block = FindBlock(address, size);
    // The caller still gets null after the bus error, so reads answer all ones and writes are
    // dropped.
    if (!block) RaiseException(kBusError);
    return block;
}

inline emuptr Aligned(EmRegs* block, emuptr address, uint32_t size) {
    if ((address & 1) && !block->AllowsOddAddress(address, size)) {
        RaiseException(kAddressError);
        // After the exception the access goes on at the even address below.
        address &= ~emuptr(1);
    }
    return address;
}

uint32_t ReadLong(emuptr address) {
    // Declared first, so its destructor runs after the block's handler has returned.
    HardwareTimeScope time;
    EmRegs* block = Claim(address, 4);
    if (!block) return 0xFFFFFFFF;
    return block->ReadLong(Aligned(block, address, 4));
}

uint32_t ReadWord(emuptr address) {
    HardwareTimeScope time;
    EmRegs* block = Claim(address, 2);
    if (!block) return 0xFFFFFFFF;
    return block->ReadWord(Aligned(block, address, 2));
}

uint32_t ReadByte(emuptr address) {
    HardwareTimeScope time;
    EmRegs* block = Claim(address, 1);
    if (!block) return 0xFFFFFFFF;
    // Byte accesses need no alignment check.
    return block->ReadByte(address);
}

void WriteLong(emuptr address, uint32_t value) {
    HardwareTimeScope time;
    if (EmRegs* block = Claim(address, 4)) block->WriteLong(Aligned(block, address, 4), value);
}

void WriteWord(emuptr address, uint32_t value) {
    HardwareTimeScope time;
    if (EmRegs* block = Claim(address, 2)) block->WriteWord(Aligned(block, address, 2), value);
}

void WriteByte(emuptr address, uint32_t value) {
    HardwareTimeScope time;
    if (EmRegs* block = Claim(address, 1)) block->WriteByte(address, value);
}

uint8_t* HostAddress(emuptr address) {
    EmRegs* block = FindBlock(address, 1);
    // No cycle catch-up and no fault: the host only looks at the bytes.
    return block ? block->HostAddress(address) : nullptr;
}

}  // namespace

EmMemoryBank gBank = {ReadLong, ReadWord, ReadByte, WriteLong, WriteWord, WriteByte, HostAddress, nullptr};

EmRegs* FindBlock(emuptr address, uint32_t size) {
    if (gCache.block && Fits(gCache.start, gCache.end, address, size)) return gCache.block;
    for (const auto& block : gBlocks) {
        uint64_t start = block->StartAddress();
        uint64_t end = start + block->GetAddressRange();
        if (Fits(start, end, address, size)) {
            // The first matching block in list order wins when ranges overlap, and is cached with
            // its bounds.
            gCache = {block.get(), start, end};
            return block.get();
        }
    }
    return nullptr;
}

void ForgetCache() { gCache = {}; }

void AddBlock(std::unique_ptr<EmRegs> block) {
    gBlocks.push_back(std::move(block));
    ForgetCache();
}

const std::vector<std::unique_ptr<EmRegs>>& Blocks() { return gBlocks; }

BlockList& ActiveBlocks() { return gBlocks; }

void MoveBlockAt(BlockList& from, BlockList& to, emuptr address) {
    for (auto it = from.begin(); it != from.end(); ++it) {
        uint64_t start = (*it)->StartAddress();
        if (start <= address && address < start + (*it)->GetAddressRange()) {
            to.push_back(std::move(*it));
            from.erase(it);
            // The cached pointer may name the block just moved out of the active list.
            ForgetCache();
            return;
        }
    }
}

void InitializeBlocks() {
    for (const auto& block : gBlocks) block->Initialize();
}

void ResetBlocks(bool hard) {
    for (const auto& block : gBlocks) block->Reset(hard);
}

void InstallPages() {
    for (const auto& block : gBlocks) {
        uint64_t start = block->StartAddress();
        uint64_t size = block->GetAddressRange();
        if (size > 0) {
            // Pages are 64 KiB, hence >> 16, and the last page is clamped to the table; e.g. start
            // 0x10000 with range 0x20000 covers pages 1 and 2.
            uint64_t last = std::min<uint64_t>((start + size - 1) >> 16, kEmMemPageCount - 1);
            for (uint64_t page = start >> 16; page <= last; ++page) gEmMemBanks[page] = &gBank;
        }
        // The handler table is rebuilt for every block, including one whose range is empty.
        block->BuildHandlerTable();
    }
}

void Dispose() {
    // Every block is torn down before any is destroyed, so a teardown still finds the others in
    // the list.
    for (const auto& block : gBlocks) block->Teardown();
    while (!gBlocks.empty()) gBlocks.erase(gBlocks.begin());
    // The cache would otherwise point at a destroyed block.
    ForgetCache();
}

}  // namespace EmBankRegs
