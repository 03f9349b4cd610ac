/*
 * Saves and restores the processor as five versioned chunks: the native 68k registers, the MMU or
 * the protection unit with its CP15 part (chosen by the CPU's memory model), the dispatcher's
 * patch state and the ARM registers. ChunksOf fixes the order and word counts that probe, save and
 * load share. Saving fills a zeroed word buffer for each chunk and writes exactly the count in its
 * spec. Loading reads all five chunks into buffers and checks them with Sound before applying
 * anything. It then invalidates the decoded cache, applies the 68k registers, memory unit,
 * dispatcher and ARM registers in that order, and rebuilds the stop flags last.
 */
#include "vexo/CpuSavestate.h"

#include <cstring>

#include "common/Diagnostics.h"
#include "common/Savestate.h"
#include "vexo/CPU.h"
#include "vexo/Cp15.h"
#include "vexo/DecodedCache.h"
#include "vexo/GuestMemory.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"

namespace {

// Words after the version word, and the versions written.
constexpr uint32_t kPaceWords = 21, kMmuWords = 3, kCp15MmuWords = 7, kMpuWords = 11, kCp15MpuWords = 3,
                   kPatchWords = 75, kCpuWords = 50;
// Only the pace, patch and CPU chunks carry a version; the memory chunks are written as version 0.
constexpr uint32_t kPaceVersion = 1, kPatchVersion = 1, kCpuVersion = 3;
// The highest pending tail-patch count a loaded patch chunk may report; a larger count fails the
// load.
constexpr uint32_t kMaxTailPatches = 4;

struct ChunkSpec {
    uint32_t type;
    uint32_t words;
    uint32_t version;
    const char* name;
};
constexpr ChunkSpec kPace{kChunkPace, kPaceWords, kPaceVersion, "pace"};
constexpr ChunkSpec kMmu{kChunkMmu, kMmuWords, 0, "mmu"};
constexpr ChunkSpec kCp15Mmu{kChunkCp15Mmu, kCp15MmuWords, 0, "cp15mmu"};
constexpr ChunkSpec kMpu{kChunkMpu, kMpuWords, 0, "mpu"};
constexpr ChunkSpec kCp15Mpu{kChunkCp15Mpu, kCp15MpuWords, 0, "cp15mpu"};
constexpr ChunkSpec kPatch{kChunkPatchDispatch, kPatchWords, kPatchVersion, "patchDispatch"};
constexpr ChunkSpec kCpu{kChunkCpu, kCpuWords, kCpuVersion, "cpu"};

// The chunks in the order they are written.
const ChunkSpec* ChunksOf(const ArmCpu* cpu, size_t* count) {
    // Both lists hold five entries and differ only in the two memory chunks, so count is 5 for
    // either model.
    static const ChunkSpec kMmuChunks[] = {kPace, kMmu, kCp15Mmu, kPatch, kCpu};
    static const ChunkSpec kMpuChunks[] = {kPace, kMpu, kCp15Mpu, kPatch, kCpu};
    *count = 5;
    // Any model other than kMemModelMmu takes the protection-unit list.
    return cpu->memModel == kMemModelMmu ? kMmuChunks : kMpuChunks;
}

// A chunk's words after its version, read whole before anything is applied. Words missing at
// the end read as 0; `present` counts those that were there.
struct ChunkWords {
    uint32_t version = 0;
    uint32_t present = 0;
    // Sized for the largest chunk, the 75-word patch chunk, so the words of any spec fit; slots
    // that are not read stay 0.
    uint32_t words[kPatchWords] = {};
};

bool ReadChunk(SavestateLoader& loader, const ChunkSpec& spec, ChunkWords& out) {
    SavestateChunk* chunk = loader.GetVersionedChunk(spec.type, spec.version, spec.name, out.version);
    // Only a chunk the loader does not return counts as missing.
    if (!chunk) return false;
    if (chunk->Failed()) {
        // An empty chunk: its version read failed. Nothing in it to take.
        chunk->Rewind();
        return true;
    }
    uint32_t available = chunk->RemainingWords();
    // Words past the spec are left unread, and a short chunk keeps its trailing words at 0.
    // Example: 40 words left for the 50-word CPU spec give present 40, so words 40-49 load as 0,
    // among them the last three banks.
    out.present = available < spec.words ? available : spec.words;
    for (uint32_t i = 0; i < out.present; ++i) out.words[i] = chunk->Get32();
    return true;
}

// The bank order of the savestate: user/system, supervisor, abort, undefined, IRQ, FIQ.
constexpr ArmBank kSavedBanks[] = {kBankUsr, kBankSvc, kBankAbt, kBankUnd, kBankIrq, kBankFiq};

void SaveCpu(const ArmCpu* cpu, uint32_t* w) {
    // The 50 words are laid out as: 0-15 gpr, 16-20 the FIQ swap registers, 21-31 single fields,
    // and 32-49 three words (r13, r14, spsr) for each of the six banks in kSavedBanks order.
    std::memcpy(w, cpu->gpr, 16 * 4);
    std::memcpy(w + 16, cpu->fiqSwapRegs, 5 * 4);
    w[21] = cpu->spsr;
    w[22] = cpu->flagsNZCV;
    w[23] = cpu->curMode;
    w[24] = cpu->instrAddr;
    // Both pending counts share one word, IRQ in the high half and FIQ in the low; LoadCpu splits
    // them the same way.
    w[25] = uint32_t(cpu->irqPending) << 16 | cpu->fiqPending;
    w[26] = cpu->cpAccess;
    w[27] = cpu->excVectorBase;
    w[28] = cpu->fcsePid;
    // Flags F, I, T, Q, sleeping, paceActive and privileged take bits 0-6 in that order.
    w[29] = uint32_t(cpu->flagF) | uint32_t(cpu->flagI) << 1 | uint32_t(cpu->flagT) << 2 |
            uint32_t(cpu->flagQ) << 3 | uint32_t(cpu->sleeping) << 4 | uint32_t(cpu->paceActive) << 5 |
            uint32_t(cpu->privileged) << 6;
    w[30] = uint32_t(cpu->paceOffset);
    w[31] = cpu->stopFlags;
    for (size_t i = 0; i < 6; ++i) {
        const ArmBankedRegs& bank = cpu->modeBanks[kSavedBanks[i]];
        w[32 + 3 * i] = bank.r13;
        w[33 + 3 * i] = bank.r14;
        w[34 + 3 * i] = bank.spsr;
    }
}

void LoadCpu(ArmCpu* cpu, const ChunkWords& chunk) {
    const uint32_t* w = chunk.words;
    // The register arrays are copied only when the chunk held all of them; otherwise the current
    // values stay. Every later field takes its word, which is 0 when absent.
    if (chunk.present >= 16) std::memcpy(cpu->gpr, w, 16 * 4);
    if (chunk.present >= 21) std::memcpy(cpu->fiqSwapRegs, w + 16, 5 * 4);
    cpu->spsr = w[21];
    // Only the top four condition bits and the five mode bits are taken; Sound has already
    // rejected an invalid mode.
    cpu->flagsNZCV = w[22] & 0xF0000000;
    cpu->curMode = uint8_t(w[23] & 0x1F);
    cpu->instrAddr = w[24];
    cpu->irqPending = uint16_t(w[25] >> 16);
    cpu->fiqPending = uint16_t(w[25]);
    cpu->cpAccess = uint16_t(w[26]);
    cpu->excVectorBase = w[27];
    cpu->fcsePid = w[28];
    cpu->flagF = w[29] & 1;
    cpu->flagI = (w[29] >> 1) & 1;
    cpu->flagT = (w[29] >> 2) & 1;
    cpu->flagQ = (w[29] >> 3) & 1;
    cpu->sleeping = (w[29] >> 4) & 1;
    cpu->paceActive = (w[29] >> 5) & 1;
    cpu->privileged = (w[29] >> 6) & 1;
    cpu->paceOffset = int32_t(w[30]);
    cpu->stopFlags = w[31];
    for (size_t i = 0; i < 6; ++i) {
        cpu->modeBanks[kSavedBanks[i]] = {w[32 + 3 * i], w[33 + 3 * i], w[34 + 3 * i]};
    }
    // intPending is not saved but rebuilt as the sum of the two counts, and the pending flags are
    // recalculated from them after that.
    cpu->intPending = uint16_t(cpu->irqPending + cpu->fiqPending);
    cpuPrvRecalcPendingFlags(cpu);
    // halted is not part of the chunk, and every load clears it.
    cpu->halted = 0;
}

void SavePace(const ArmCpu*, uint32_t* w) {
    const ArmNativeHooks* hooks = cpuNativeHooks();
    ArmNativeRegs regs{};
    // Without the hook, the registers are saved as zeros.
    if (hooks && hooks->getRegs) hooks->getRegs(&regs);
    std::memcpy(w, regs.d, 8 * 4);
    std::memcpy(w + 8, regs.a, 8 * 4);
    w[16] = regs.pc;
    w[17] = regs.sr & 0xFFFF;
    w[18] = regs.stateBlock;
    // The guest memory's privilege bit goes in word 19, outside the native register set.
    w[19] = m68kGuestMemory.privilege & 1;
    w[20] = regs.opcode;
}

void LoadPace(const ChunkWords& chunk) {
    const uint32_t* w = chunk.words;
    ArmNativeRegs regs{};
    std::memcpy(regs.d, w, 8 * 4);
    std::memcpy(regs.a, w + 8, 8 * 4);
    regs.pc = w[16];
    regs.sr = w[17] & 0xFFFF;
    regs.stateBlock = w[18];
    regs.opcode = w[20];
    const ArmNativeHooks* hooks = cpuNativeHooks();
    // The second argument tells the hook that the chunk is version 1 or later. Without setRegs the
    // 68k registers are not restored, though the privilege bit still is.
    if (hooks && hooks->setRegs) hooks->setRegs(&regs, chunk.version >= 1);
    m68kGuestMemory.privilege = w[19] & 1;
}

void SaveMmu(const ArmCpu* cpu, uint32_t* w) {
    const auto* mmu = static_cast<const ArmMmuState*>(cpu->memProt);
    w[0] = mmu->tableBase;
    w[1] = mmu->domainAccess;
    // sBit goes in bit 8 and rBit in the low bits; LoadMmu splits the word the same way.
    w[2] = uint32_t(mmu->sBit) << 8 | mmu->rBit;
}

void SaveCp15Mmu(const ArmCpu* cpu, uint32_t* w) {
    const ArmCp15State* cp15 = cpu->cp15;
    const uint32_t fields[kCp15MmuWords] = {cp15->control, cp15->ttb,        cp15->fsr,
                                            cp15->far,     cp15->reserved,   cp15->auxControl,
                                            cp15->mmuSwitchCountdown};
    // The seven fields go out in this order, matching kCp15MmuWords and the reads in LoadMmu.
    std::memcpy(w, fields, sizeof fields);
}

void LoadMmu(ArmCpu* cpu, const ChunkWords& mmuChunk, const ChunkWords& cp15Chunk) {
    auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
    mmu->tableBase = mmuChunk.words[0];
    mmu->domainAccess = mmuChunk.words[1];
    mmu->sBit = uint8_t(mmuChunk.words[2] >> 8);
    mmu->rBit = uint8_t(mmuChunk.words[2]);
    // TLB contents are not saved, so a new generation discards translations made under the state
    // being replaced.
    mmuNewTlbGeneration(mmu);

    ArmCp15State* cp15 = cpu->cp15;
    const uint32_t* w = cp15Chunk.words;
    cp15->control = w[0];
    cp15->ttb = w[1];
    cp15->fsr = w[2];
    cp15->far = w[3];
    cp15->reserved = w[4];
    cp15->auxControl = w[5];
    cp15->mmuSwitchCountdown = w[6];
}

void SaveMpu(const ArmCpu* cpu, uint32_t* w) {
    const auto* mpu = static_cast<const ArmMpuState*>(cpu->memProt);
    // Word 0 packs the cacheable bits above the bufferable bits. Words 3-10 hold the eight region
    // registers in array order, 11 words in all.
    w[0] = uint32_t(mpu->cacheableBits) << 8 | mpu->bufferableBits;
    w[1] = mpu->accessBits;
    w[2] = mpu->enabled;
    for (uint32_t i = 0; i < 8; ++i) w[3 + i] = mpu->regions[i].reg;
}

void SaveCp15Mpu(const ArmCpu* cpu, uint32_t* w) {
    w[0] = cpu->cp15->control;
    w[1] = cpu->cp15->mainId;
    w[2] = cpu->cp15->cacheType;
}

void LoadMpu(ArmCpu* cpu, const ChunkWords& mpuChunk, const ChunkWords& cp15Chunk) {
    auto* mpu = static_cast<ArmMpuState*>(cpu->memProt);
    const uint32_t* w = mpuChunk.words;
    bool regionChanged = false;
    for (uint32_t i = 0; i < 8; ++i) {
        // The map is rebuilt only when some region register differs from the live one, so
        // restoring the current layout costs no rebuild.
        if (mpu->regions[i].reg != w[3 + i]) regionChanged = true;
        mpu->regions[i].reg = w[3 + i];
    }
    if (regionChanged) mpuRebuildMap(mpu);
    // Cacheable and access bits go through the unit's setters, while bufferable bits and the
    // enable flag are stored directly, as the CP15 writes do.
    mpuSetCacheable(mpu, uint8_t(w[0] >> 8));
    mpu->bufferableBits = uint8_t(w[0]);
    mpuSetAccess(mpu, uint16_t(w[1]));
    mpu->enabled = w[2] != 0;

    cpu->cp15->control = cp15Chunk.words[0];
    cpu->cp15->mainId = cp15Chunk.words[1];
    cpu->cp15->cacheType = cp15Chunk.words[2];
}

void SavePatchDispatch(const ArmCpu* cpu, uint32_t* w) {
    const ArmPatchHooks* hooks = cpuPatchHooks();
    if (hooks && hooks->saveState && cpu->patchDispatch) {
        hooks->saveState(cpu->patchDispatch, w);
    } else {
        // Without hooks or a dispatcher, only word 72 is set. Its low byte, the pending count read
        // by PendingTailPatches, is 0.
        w[72] = 0xFF << 8;  // no note, nothing pending
    }
}

uint32_t PendingTailPatches(const ChunkWords& chunk) { return chunk.words[72] & 0xFF; }

// Returns the pending tail patches after the restore.
uint32_t LoadPatchDispatch(ArmCpu* cpu, const ChunkWords& chunk) {
    const ArmPatchHooks* hooks = cpuPatchHooks();
    if (hooks && hooks->loadState && cpu->patchDispatch) {
        // The hook's return value is the pending count. With no hook or dispatcher nothing is
        // restored and 0 is returned, so no tail-patch stop is set.
        return hooks->loadState(cpu->patchDispatch, chunk.words, chunk.version);
    }
    return 0;
}

// What no CPU could have saved; one line per refusal.
bool Sound(const ChunkWords& cpuChunk, const ChunkWords& patch, const ChunkWords* mpu) {
    // Every check runs even after one fails, so each problem gets its own line; only a CPU version
    // below 3 stops at once, before any word is trusted.
    bool sound = true;
    if (cpuChunk.version < 3) {
        Log("not restoring incompatible CPU savestate version %u", cpuChunk.version);
        return false;
    }
    if (!cpuIsValidMode(cpuChunk.words[23] & 0x1F)) {
        Log("failed to restore cpu: invalid mode 0x%02x", unsigned(cpuChunk.words[23]));
        sound = false;
    }
    if (PendingTailPatches(patch) > kMaxTailPatches) {
        Log("failed to restore patchDispatch: %u pending tail patches", PendingTailPatches(patch));
        sound = false;
    }
    // mpu is null for the MMU model, where no region check applies.
    if (mpu) {
        // CP15 clears bits 7-11 of every region register it writes. Any size code is the
        // guest's to choose: a region below a page governs the page of its base.
        for (uint32_t i = 0; i < 8; ++i) {
            uint32_t reg = mpu->words[3 + i];
            // A region word with bits outside kMpuRegionWritable could not come from a CP15 write.
            // The logged number is the region id, 7 - i, derived from its slot.
            if (reg & ~kMpuRegionWritable) {
                Log("failed to restore mpu: region %u register 0x%08x has bits 7-11 set", 7 - i, reg);
                sound = false;
            }
        }
    }
    return sound;
}

}  // namespace

// Each chunk's word count is added to the count the probe keeps for its type; a null from the
// probe fails the whole probe.
bool cpuProbeSavestate(ArmCpu* cpu, SavestateProbe& probe) {
    size_t count;
    const ChunkSpec* chunks = ChunksOf(cpu, &count);
    for (size_t i = 0; i < count; ++i) {
        uint32_t* words = probe.GetVersionedChunk(chunks[i].type);
        if (!words) return false;
        *words += chunks[i].words;
    }
    return true;
}

bool cpuSaveState(ArmCpu* cpu, Savestate& savestate) {
    size_t count;
    const ChunkSpec* chunks = ChunksOf(cpu, &count);
    for (size_t i = 0; i < count; ++i) {
        const ChunkSpec& spec = chunks[i];
        SavestateChunk* chunk = savestate.GetChunk(spec.type, spec.version);
        if (!chunk) {
            Log("unable to allocate chunk");
            savestate.SetFailed();
            return false;
        }
        // The buffer is zeroed for each chunk, so any word a saver leaves alone goes out as 0.
        uint32_t words[kPatchWords] = {};
        switch (spec.type) {
            case kChunkPace: SavePace(cpu, words); break;
            case kChunkMmu: SaveMmu(cpu, words); break;
            case kChunkCp15Mmu: SaveCp15Mmu(cpu, words); break;
            case kChunkMpu: SaveMpu(cpu, words); break;
            case kChunkCp15Mpu: SaveCp15Mpu(cpu, words); break;
            case kChunkPatchDispatch: SavePatchDispatch(cpu, words); break;
            // The only type left for the default is kChunkCpu.
            default: SaveCpu(cpu, words); break;
        }
        // Exactly spec.words words are written, however many the saver filled.
        for (uint32_t k = 0; k < spec.words; ++k) chunk->Put32(words[k]);
    }
    // Failures are not checked for each word; the result is the savestate's failed state after all
    // chunks.
    return !savestate.Failed();
}

bool cpuLoadState(ArmCpu* cpu, SavestateLoader& loader) {
    bool mmuModel = cpu->memModel == kMemModelMmu;
    ChunkWords pace, mem, cp15, patch, regs;
    // Every chunk is asked for, so that every missing one is named.
    bool found = ReadChunk(loader, kPace, pace);
    found &= ReadChunk(loader, mmuModel ? kMmu : kMpu, mem);
    found &= ReadChunk(loader, mmuModel ? kCp15Mmu : kCp15Mpu, cp15);
    found &= ReadChunk(loader, kPatch, patch);
    found &= ReadChunk(loader, kCpu, regs);
    // Nothing has been changed yet, so a failure leaves the CPU as it was.
    if (!found || !Sound(regs, patch, mmuModel ? nullptr : &mem)) {
        loader.SetFailed();
        return false;
    }

    // The decoded cache is emptied before any other state changes.
    icacheInvalidateAll(cpu->icache);
    LoadPace(pace);
    if (mmuModel) LoadMmu(cpu, mem, cp15);
    else LoadMpu(cpu, mem, cp15);
    // The pending count is kept until after LoadCpu, whose saved stop flags would otherwise decide
    // the tail-patch stop.
    uint32_t pending = LoadPatchDispatch(cpu, patch);
    LoadCpu(cpu, regs);
    // The states that the other chunks own win over the saved stop-flag copies.
    cpu->stopFlags &= ~(kStopMmuSwitch | kStopTailPatch);
    // A restored countdown above 0 re-arms the MMU-switch stop, and any pending tail patch re-arms
    // its own stop.
    if (mmuModel && cpu->cp15->mmuSwitchCountdown) cpu->stopFlags |= kStopMmuSwitch;
    if (pending) cpu->stopFlags |= kStopTailPatch;
    return true;
}
