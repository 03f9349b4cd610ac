// A test bus for the PXA blocks: a bare SoC with an ARM core and 1 MiB of RAM at 0xA0000000,
// on which a test registers the blocks it needs at their PXA addresses.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/Savestate.h"
#include "soc/PxaIc.h"
#include "soc/SoC.h"
#include "vexo/CPU.h"

inline constexpr uint32_t kPxaTestRamBase = 0xA0000000, kPxaTestRamSize = 1u << 20;

// Every operation the blocks do not use does nothing; idle requests are counted and answered
// with `acceptIdle`.
class PxaTestSoc final : public SoC {
public:
    explicit PxaTestSoc(uint8_t variant = 0) {
        cpu = cpuCreate(0, bus, kMemModelMmu, 1, variant == 2 ? 0x49265013 : 0x69052D06, patchDispatch,
                        paceHookInfo, &systemState.uiInitialized);
        memBufferAlloc(&memoryImage, kPxaTestRamSize);
        ram = memBusAddRam(bus, this, kPxaTestRamBase, kPxaTestRamSize, &memoryImage, true);
        ramSize = kPxaTestRamSize;
        pxaIcInit(&ic, cpu, this, variant == 2);
        memBusAddRegion(bus, kPxaIcBase, kPxaIcSize, pxaIcPrvMemAccessF, &ic);
    }

    uint64_t Run(uint64_t, uint64_t) override { return 0; }
    bool RunUntilMarker(uint16_t, uint64_t, uint64_t) override { return false; }
    bool RunUntilBreak(uint64_t, uint64_t) override { return false; }
    bool Save() override { return false; }
    bool Load(size_t, const void*) override { return false; }
    void DumpMmu() override {}
    void PressKey(uint32_t, uint32_t) override {}
    uint64_t GetTime() override { return now; }
    const uint32_t* GetFramebuffer(uint32_t&, uint32_t&) override { return nullptr; }
    void ClearDirty() override {}
    uint32_t GetDeviceKind() override { return 0; }
    uint32_t GetDisplayType() override { return 5; }
    void SuspendTimerIrqs(bool) override {}
    bool IsDisplayEnabled() override { return true; }
    void OnFramebufferDirty() override {
        ++dirtyNotifications;
        if (dirtyHook) dirtyHook(dirtyContext);
    }
    bool EnterIdle() override {
        ++idleRequests;
        return acceptIdle;
    }
    void WakeFromIdle() override { ++wakes; }
    void SetAudioQueue(AudioQueue*) override {}
    void UpdateAudioClock() override {}
    void UpdateAudioBackpressure() override {}
    void InsertCard() override {}
    void RemountCard() override {}
    void RemoveCard() override {}

    bool Read(uint32_t address, uint32_t& value, uint32_t size = 4) {
        value = 0;
        return memBusAccess(bus, address, size, false, &value);
    }
    uint32_t Read(uint32_t address) {
        uint32_t value = 0xDEADDEAD;
        EXPECT_TRUE(Read(address, value)) << std::hex << address;
        return value;
    }
    bool Write(uint32_t address, uint32_t value, uint32_t size = 4) {
        return memBusAccess(bus, address, size, true, &value);
    }
    bool Line(unsigned line) const { return (ic.icpr[line / 32] >> (line % 32)) & 1; }

    pxaIcState ic;
    uint64_t now = 0;  // what GetTime answers, in ns
    bool acceptIdle = true;
    unsigned idleRequests = 0;
    unsigned wakes = 0;
    unsigned dirtyNotifications = 0;
    void (*dirtyHook)(void*) = nullptr;  // the display block told of a frame write
    void* dirtyContext = nullptr;
};

// Writes one chunk of a block into a fresh savestate and returns its words after the version.
template <typename SaveF>
std::vector<uint32_t> SaveChunkWords(uint32_t id, uint32_t version, uint32_t words, SaveF save) {
    SavestateProbe probe;
    *probe.GetVersionedChunk(id) += words;
    Savestate state;
    EXPECT_TRUE(state.Layout(probe));
    state.RewindAll();
    save(state.GetChunk(id, version));
    EXPECT_FALSE(state.Failed());
    SavestateLoader loader;
    EXPECT_TRUE(loader.Load(state.GetBuffer(), state.GetBufferSize()));
    loader.RewindAll();
    uint32_t read;
    SavestateChunk* chunk = loader.GetVersionedChunk(id, version, "test", read);
    std::vector<uint32_t> result;
    if (!chunk) return result;
    while (chunk->RemainingWords()) result.push_back(chunk->Get32());
    return result;
}

// A chunk holding `words` (after the version word), for a block's load.
struct ChunkOf {
    ChunkOf(uint32_t id, uint32_t version, const std::vector<uint32_t>& words) : id(id) {
        SavestateProbe probe;
        *probe.GetVersionedChunk(id) += uint32_t(words.size());
        EXPECT_TRUE(state.Layout(probe));
        state.RewindAll();
        SavestateChunk* chunk = state.GetChunk(id, version);
        for (uint32_t word : words) chunk->Put32(word);
        EXPECT_TRUE(loader.Load(state.GetBuffer(), state.GetBufferSize()));
        loader.RewindAll();
        uint32_t read;
        this->chunk = loader.GetVersionedChunk(id, version, "test", read);
    }
    uint32_t id;
    Savestate state;
    SavestateLoader loader;
    SavestateChunk* chunk;
};

// Save, load into `fresh`, save again: the two chunks hold the same words.
template <typename State, typename Save, typename Load>
void ExpectChunkRoundTrip(const State& original, State& fresh, uint32_t id, uint32_t version,
                          uint32_t words, Save save, Load load) {
    std::vector<uint32_t> first =
        SaveChunkWords(id, version, words, [&](SavestateChunk* chunk) { save(original, chunk); });
    ASSERT_EQ(first.size(), words);
    ChunkOf chunk(id, version, first);
    ASSERT_NE(chunk.chunk, nullptr);
    load(fresh, chunk.chunk);
    EXPECT_FALSE(chunk.chunk->Failed());
    std::vector<uint32_t> second =
        SaveChunkWords(id, version, words, [&](SavestateChunk* c) { save(fresh, c); });
    EXPECT_EQ(first, second);
}
