/*
 * Runs host code around guest system calls made through a table. patchDispatchNoteTableLoad notes
 * a load at offset -4, -8 or -12 with R12 and its address; patchDispatchOnCall maps a matching
 * call's offset to a registered patch, whose head may handle the call and return at once, and
 * whose tail is parked with the call's registers while kStopTailPatch is set.
 * patchDispatchRunTailPatches fires each parked tail once PC and SP come back to the saved values.
 * SaveState and LoadState carry the note and parked calls in 75 words; patchDispatchNew installs
 * these hooks.
 */
#include "pace/PatchDispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pace/NativeCore.h"
#include "vexo/CPU.h"
#include "vexo/Handlers.h"

namespace {

constexpr uint32_t kPendingWords = 18;  // R0-R15, return address, syscall id

// The only table offsets a note or syscall id may carry; each selects one 1024-slot block.
bool ValidTableOffset(uint32_t offset) { return offset == 4 || offset == 8 || offset == 12; }

// Table offset 4, 8 or 12 selects block 0, 1 or 2 and the entry's word index the slot in it: table
// 8, entry 0x10 gives 1024 + 4 = 1028.
uint32_t SlotOf(uint32_t tableOffset, uint32_t entryOffset) { return (tableOffset / 4 - 1) * 1024 + entryOffset / 4; }

// Keeps kStopTailPatch raised exactly while tails are pending; with no CPU attached it does
// nothing.
void UpdateTailFlag(PatchDispatch* dispatch) {
    if (!dispatch->cpu) return;
    if (dispatch->pendingCount) dispatch->cpu->stopFlags |= kStopTailPatch;
    else dispatch->cpu->stopFlags &= ~uint32_t(kStopTailPatch);
}

// Words 0-71 hold 18-word records, room for four; the syscall id rather than the entry pointer is
// saved so LoadState can rebind it. Word 72 packs the noted offset in bits 8-15 and the count in
// bits 0-7.
void SaveState(PatchDispatch* dispatch, uint32_t words[75]) {
    std::memset(words, 0, 75 * sizeof(uint32_t));
    for (uint32_t i = 0; i < dispatch->pendingCount; ++i) {
        const PatchPending& pending = dispatch->pending[i];
        uint32_t* w = words + i * kPendingWords;
        std::memcpy(w, pending.regs, sizeof pending.regs);
        w[16] = pending.returnAddress;
        w[17] = pending.entry->syscall;
    }
    words[72] = uint32_t(dispatch->notedTableOffset) << 8 | dispatch->pendingCount;
    words[73] = dispatch->notedR12;
    words[74] = dispatch->notedAddress;
}

uint32_t LoadState(PatchDispatch* dispatch, const uint32_t words[75], uint32_t version) {
    // Version 0 snapshots held the count in the low 16 bits and the offset in the high 16, with no
    // R12 or address, which are zeroed.
    uint32_t count = version == 0 ? words[72] & 0xFFFF : words[72] & 0xFF;
    uint32_t offset = version == 0 ? words[72] >> 16 : (words[72] >> 8) & 0xFF;
    // A note other than the three table offsets would index outside the slots.
    dispatch->notedTableOffset = ValidTableOffset(offset) ? uint8_t(offset) : kPatchDispatchNothingNoted;
    dispatch->notedR12 = version == 0 ? 0 : words[73];
    dispatch->notedAddress = version == 0 ? 0 : words[74];
    dispatch->pendingCount = 0;
    for (uint32_t i = 0; i < count && i < kPatchDispatchMaxPending; ++i) {
        const uint32_t* w = words + i * kPendingWords;
        uint32_t id = w[17];
        uint32_t slot = SlotOf(id >> 12, id & 0xFFF);
        // ValidTableOffset is tested first, so slotIndex is never read for a slot built from a bad
        // id. Unknown records are dropped and later ones move down, so the returned count can be
        // below the saved one.
        bool known = ValidTableOffset(id >> 12) && !(id & 3) && dispatch->slotIndex[slot] != kPatchDispatchNoPatch;
        if (!known) {
            std::fprintf(stderr, "skipping tailpatch for unpatched syscall 0x%08x\n", id);
            continue;
        }
        PatchPending& pending = dispatch->pending[dispatch->pendingCount++];
        std::memcpy(pending.regs, w, sizeof pending.regs);
        pending.returnAddress = w[16];
        pending.entry = &dispatch->patches[dispatch->slotIndex[slot]];
    }
    return dispatch->pendingCount;
}

const ArmPatchHooks kPatchHooks = {
    .noteTableLoad = patchDispatchNoteTableLoad,
    .onCall = patchDispatchOnCall,
    .runTailPatches = patchDispatchRunTailPatches,
    .saveState = SaveState,
    .loadState = LoadState,
};

}  // namespace

// Installs the hooks before creating the dispatcher; every slot starts empty and nothing is noted.
PatchDispatch* patchDispatchNew() {
    cpuSetPatchHooks(&kPatchHooks);
    auto* dispatch = new PatchDispatch{};
    dispatch->notedTableOffset = kPatchDispatchNothingNoted;
    std::memset(dispatch->slotIndex, kPatchDispatchNoPatch, sizeof dispatch->slotIndex);
    return dispatch;
}

void patchDispatchFree(PatchDispatch* dispatch) { delete dispatch; }

void patchDispatchAddPatch(PatchDispatch* dispatch, uint32_t syscall, PatchHeadF head, PatchTailF tail,
                           void* userData) {
    // The same slot SlotOf gives for the id tableOffset << 12 | entryOffset: 0x8010 gives (2 - 1)
    // << 10 | 4 = 1028. Table bits of 0 wrap to a huge index that the bound check rejects.
    uint32_t index = ((syscall >> 14) - 1) << 10 | ((syscall >> 2) & 0x3FF);
    if (index >= kPatchDispatchSlots) return;
    uint8_t& slot = dispatch->slotIndex[index];
    if (slot == kPatchDispatchNoPatch) {
        // Only the host registers patches, a fixed handful at construction.
        if (dispatch->patchCount >= kPatchDispatchMaxPatches) {
            std::fprintf(stderr, "WARNING: max number of patches exceeded\n");
            std::abort();
        }
        // A new syscall takes the next patch entry; registering it again reuses its entry and
        // replaces head, tail and user data.
        slot = dispatch->patchCount++;
    } else {
        std::fprintf(stderr, "WARNING: overwriting existing patch for %#10x", syscall);
    }
    dispatch->patches[slot] = {syscall, userData, head, tail};
}

void patchDispatchNoteTableLoad(PatchDispatch* dispatch, int32_t accessOffset) {
    ArmCpu* cpu = dispatch->cpu;
    dispatch->notedTableOffset = kPatchDispatchNothingNoted;
    // Any other load clears the note, so only a call following one of these three loads can
    // dispatch.
    if (accessOffset == -4 || accessOffset == -8 || accessOffset == -12) {
        dispatch->notedTableOffset = uint8_t(-accessOffset);
        dispatch->notedR12 = cpu->gpr[12];
        dispatch->notedAddress = cpu->instrAddr + cpu->flagT - 4;
    }
    UpdateTailFlag(dispatch);
}

void patchDispatchOnCall(PatchDispatch* dispatch, int32_t accessOffset, ArmCpu* cpu) {
    if (dispatch->notedTableOffset == kPatchDispatchNothingNoted) return;
    // The call is an ARM instruction; its T bit is 0 whatever state its load switched to.
    if (cpu->instrAddr != dispatch->notedAddress + 8) return;
    // R12 must still hold the noted base and the offset must be a word inside the 4096-byte table,
    // or the call runs unpatched.
    if (cpu->gpr[12] != dispatch->notedR12 || accessOffset < 0 || accessOffset >= 4096 || (accessOffset & 3)) return;
    uint8_t slot = dispatch->slotIndex[SlotOf(dispatch->notedTableOffset, uint32_t(accessOffset))];
    if (slot == kPatchDispatchNoPatch) return;
    PatchEntry* entry = &dispatch->patches[slot];
    // A head returning false has handled the call itself: PC goes to LR, the guest routine is
    // skipped and no tail is queued.
    if (entry->head && !entry->head(entry->userData, entry->syscall, cpu)) {
        cpuWritePcInterworking(cpu, cpu->gpr[14]);
        return;
    }
    if (!entry->tail) return;
    // With the pending list full the tail is dropped but the guest routine still runs; the message
    // rebuilds the id as table offset << 12 | entry offset.
    if (dispatch->pendingCount >= kPatchDispatchMaxPending) {
        std::fprintf(stderr, "too many pending tailpatches, skipping tailpatch for %#10x\n",
                     uint32_t(accessOffset) | uint32_t(dispatch->notedTableOffset) << 12);
        return;
    }
    PatchPending& pending = dispatch->pending[dispatch->pendingCount++];
    pending.entry = entry;
    // Bit 0 is cleared before this becomes the R15 value patchDispatchRunTailPatches waits for;
    // the saved SP is the second key.
    pending.returnAddress = cpu->gpr[14] & ~1u;
    std::memcpy(pending.regs, cpu->gpr, sizeof pending.regs);
    cpu->stopFlags |= kStopTailPatch;
}

void patchDispatchRunTailPatches(PatchDispatch* dispatch, ArmCpu* cpu) {
    for (uint32_t i = 0; i < dispatch->pendingCount; ++i) {
        PatchPending& pending = dispatch->pending[i];
        // SP must match too, so a nested call returning to the same address does not fire the
        // outer call's tail.
        if (cpu->gpr[15] != pending.returnAddress || cpu->gpr[13] != pending.regs[13]) continue;
        // Copied before the last record moves into this place, since the tail receives the copy.
        PatchPending fired = pending;
        pending = dispatch->pending[--dispatch->pendingCount];
        if (fired.entry->tail) fired.entry->tail(dispatch, fired.entry->userData, fired.entry->syscall, &fired, cpu);
    }
    // Clears kStopTailPatch once nothing is pending.
    UpdateTailFlag(dispatch);
}

bool cpuSyscallEnter(ArmCpu* cpu, uint32_t syscall) {
    char line[96];
    // The table pointer lies below R9 by the syscall's table offset and the routine at its low 12
    // bits within the table: R9 0x1000 with syscall 0x8010 reads the table pointer at 0x0FF8 and
    // the routine at table + 0x10.
    uint32_t tableAddress = cpu->gpr[9] - (syscall >> 12), table;
    // A misaligned or unreadable word halts the CPU with a message and returns false.
    if ((tableAddress & 3) || !guestHostAccess(cpu, tableAddress, &table, 4, false, true)) {
        std::snprintf(line, sizeof line, "failed to dispatch syscall %#010x: unable to read table address", syscall);
        cpuHalt(cpu, line);
        return false;
    }
    uint32_t entry = table + (syscall & 0xFFF), routine;
    if ((entry & 3) || !guestHostAccess(cpu, entry, &routine, 4, false, true)) {
        std::snprintf(line, sizeof line, "failed to dispatch syscall %#010x: unable to read entry point", syscall);
        cpuHalt(cpu, line);
        return false;
    }
    // Leaves PACE mode before PC moves to the routine, switching state on bit 0 of its address.
    cpu->paceActive = 0;
    cpuWritePcInterworking(cpu, routine);
    cpu->gpr[14] = 0xFFFFFFFC;
    return true;
}
