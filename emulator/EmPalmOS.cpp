#include "emulator/EmPalmOS.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/Diagnostics.h"
#include "emulator/EmSession.h"
#include "emulator/EmPatchMgr.h"
#include "emulator/hardware/EmBankMapped.h"
#include "emulator/hardware/EmCPU68K.h"

std::set<emuptr> gPcHookSet;
bool gPatchRunning;
uint64_t gEventInjectedAt;
emuptr gRomResetEntry;

namespace {

struct HostCallback {
    std::function<void()> callback;
    std::unique_ptr<std::array<uint8_t, 4>> block;  // RTS, big-endian as mapped blocks hold it
};

std::map<emuptr, HostCallback> gHostCallbacks;

void ErasePcHooksOfTailPatches() {
    for (const TailPatchRecord& record : EmPatchMgr::TailPatches()) ErasePcHookAddress(record.context.fNextPC);
}

}  // namespace

void InsertPcHookAddress(emuptr address) {
    gPcHookSet.insert(address);
    gSession.ArmPcHook(address);
}

// The run loop's filter keeps the bits of erased addresses; it only has to let every hooked
// address through, and RunPcHooks looks in the set itself.
void ErasePcHookAddress(emuptr address) {
    gPcHookSet.erase(address);
    if (gPcHookSet.empty()) gSession.ClearPcHooks();
}

void ClearPcHookSet() {
    gPcHookSet.clear();
    gSession.ClearPcHooks();
}

void RebuildPcHookSet() {
    for (const TailPatchRecord& record : EmPatchMgr::TailPatches()) InsertPcHookAddress(record.context.fNextPC);
}

emuptr RegisterHostCallback(std::function<void()> callback) {
    auto block = std::make_unique<std::array<uint8_t, 4>>(std::array<uint8_t, 4>{0x4E, 0x75, 0x4E, 0x75});
    std::optional<EmBankMapped::Block> mapped = EmBankMapped::MapHostBlock(block->data(), uint32_t(block->size()));
    EmAssert(mapped);
    InsertPcHookAddress(mapped->address);
    gHostCallbacks[mapped->address] = {std::move(callback), std::move(block)};
    return mapped->address;
}

void ReleaseHostCallback(emuptr address) {
    auto it = gHostCallbacks.find(address);
    if (it == gHostCallbacks.end()) return;
    EmBankMapped::UnmapHostBlock(it->second.block->data());
    ErasePcHookAddress(address);
    gHostCallbacks.erase(it);
}

void ReleaseAllHostCallbacks() {
    while (!gHostCallbacks.empty()) ReleaseHostCallback(gHostCallbacks.begin()->first);
}

size_t HostCallbackCount() { return gHostCallbacks.size(); }

void ServicePcHook(emuptr pc) {
    auto& records = EmPatchMgr::TailPatches();
    auto it = std::find_if(records.begin(), records.end(),
                           [pc](const TailPatchRecord& record) { return record.context.fNextPC == pc; });
    if (it != records.end()) {
        TailpatchProc tail = it->tail;
        if (it->count-- == 1) {
            ErasePcHooksOfTailPatches();
            records.erase(it);
            RebuildPcHookSet();
        }
        if (tail) {
            bool wasRunning = gPatchRunning;
            gPatchRunning = true;
            tail();
            gPatchRunning = wasRunning;
        }
    }

    EmAssert(gCPU68K);
    auto callback = gHostCallbacks.find(gCPU68K->GetPC());
    if (callback != gHostCallbacks.end()) {
        // A copy: the callback may release itself.
        std::function<void()> run = callback->second.callback;
        run();
    }
}
