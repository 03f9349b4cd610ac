// Instruction fetch through the decoded-instruction cache, and the run loops. Per instruction:
// one indirect call, one test of the stop flags (with the cache's invalidation flag), one test
// that the handler did not jump and the next slot's load (a line runs unrolled, one call site
// per offset); a line lookup only where the code jumps, or runs on into a line that is not
// current. Interrupts, the MMU switch and tail patches are looked at once per call.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "vexo/ArmBus.h"
#include "vexo/Cp15.h"
#include "vexo/DecodedCache.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"
#include "vexo/Thumb.h"

namespace {

enum : uint8_t {
    kFetchMisaligned = 3,
    kFetchBus = 13,
    kFetchDenied = 1,  // the protection unit
};
constexpr uint32_t kMarkerReturn = 0xFFFFFFFC;

template <bool kThumb, uint8_t kModel>
ArmInstrHandler Decode(uint32_t raw, uint32_t* word) {
    if constexpr (kThumb) {
        return kModel == kMemModelMmu ? cpuPrvDecodeThumbMmu(uint16_t(raw), word)
                                      : cpuPrvDecodeThumbMpu(uint16_t(raw), word);
    } else {
        *word = raw;
        return kModel == kMemModelMmu ? cpuPrvDecodeArmMmu(raw) : cpuPrvDecodeArmMpu(raw);
    }
}

// Reads `size` bytes of code at `pa`. The main RAM and the ROM's fetch copy are read in place
// (what the bus's fetch would copy from them). A fetch from neither the main RAM nor the ROM
// reaches a device, which may change what the data pages derive from.
[[gnu::always_inline]] inline bool FetchCode(ArmDecodedCache* cache, uint32_t pa, uint32_t size, void* out) {
    ArmBus* bus = cache->bus;
    if (const uint32_t offset = pa - bus->directReadBase; bus->ReadsInPlace(offset, size)) {
        std::memcpy(out, bus->directRead + offset, size);
        return true;
    }
    if (const uint32_t offset = pa - bus->directRomBase; offset < bus->directRomSize) {
        if (bus->directFetchRom && bus->directRomSize - offset >= size) {
            std::memcpy(out, bus->directFetchRom + offset, size);
            return true;
        }
    } else {
        cache->dataPagesStale = 1;
    }
    return bus->Fetch(pa, size, out);
}

// Device memory and uncacheable code are read and decoded on every execution.
template <bool kThumb, uint8_t kModel>
bool FetchUncached(ArmDecodedCache* cache, uint32_t pa, uint8_t* status, uint32_t* word,
                   ArmInstrHandler* handler) {
    uint32_t raw = 0;
    if (!FetchCode(cache, pa, kThumb ? 2 : 4, &raw)) {
        *status = kFetchBus;
        return false;
    }
    *handler = Decode<kThumb, kModel>(raw, word);
    return true;
}

// The address a line holding `va` with decodes of one state carries.
template <bool kThumb>
[[gnu::always_inline]] inline uint32_t LineAddress(uint32_t va) {
    return (va & ~31u) | (kThumb ? kDecodedThumbTag : 0);
}

// A refill keeps the decoded slots of every word that did not change, when the line held
// decodes of the same state.
template <bool kThumb>
void FillLine(ArmDecodedLine& line, const uint8_t* code) {
    const bool sameState = ((line.address & kDecodedThumbTag) != 0) == kThumb;
    for (uint32_t i = 0; i < 8; ++i) {
        if (!sameState || std::memcmp(&line.code[4 * i], &code[4 * i], 4) != 0) {
            line.handlers[2 * i] = nullptr;
            line.handlers[2 * i + 1] = nullptr;
        }
    }
    std::memcpy(line.code, code, 32);
}

enum class Refill { kFilled, kDelivered, kFailed };

// A line miss: translate and refill the line, or deliver an uncached fetch without touching it.
template <bool kThumb, uint8_t kModel>
[[gnu::noinline]] Refill RefillLine(ArmDecodedCache* cache, ArmDecodedLine& line, uint32_t va, uint8_t* status,
                                    uint32_t* word, ArmInstrHandler* handler) {
    uint32_t pa = va;
    bool cacheable;
    if constexpr (kModel == kMemModelMmu) {
        auto* mmu = static_cast<ArmMmuState*>(cache->translator);
        if (mmu->tableBase == kMmuOff) {
            return FetchUncached<kThumb, kModel>(cache, va, status, word, handler) ? Refill::kDelivered
                                                                                   : Refill::kFailed;
        }
        const uint32_t epoch = mmu->epoch;
        uint64_t result = mmuMapAddress(mmu, va, true, false);
        if (mmu->epoch != epoch) cache->dataPagesStale = 1;
        if (mmuFaulted(result)) {
            *status = mmuFaultStatus(result);
            return Refill::kFailed;
        }
        pa = uint32_t(result);
        cacheable = (result & kMmuCacheable) != 0;
    } else {
        uint32_t result = mpuCheckAccess(static_cast<ArmMpuState*>(cache->translator), va, true, false);
        if (!(result & kMpuAllowed)) {
            *status = kFetchDenied;
            return Refill::kFailed;
        }
        cacheable = (result & kMpuCacheable) != 0;
    }
    if (!cacheable) {
        return FetchUncached<kThumb, kModel>(cache, pa, status, word, handler) ? Refill::kDelivered : Refill::kFailed;
    }
    uint8_t code[32];
    if (!FetchCode(cache, pa & ~31u, 32, code)) {
        *status = kFetchBus;
        return Refill::kFailed;
    }
    FillLine<kThumb>(line, code);
    line.generation = cache->generation;
    line.address = LineAddress<kThumb>(va);
    return Refill::kFilled;
}

// A slot that holds no decode of this state's kind: decode the word and keep the handler.
template <bool kThumb, uint8_t kModel>
[[gnu::noinline]] ArmInstrHandler DecodeSlot(ArmDecodedLine& line, uint32_t k, uint32_t* word) {
    uint32_t raw = 0;
    std::memcpy(&raw, &line.code[k], kThumb ? 2 : 4);
    ArmInstrHandler handler = Decode<kThumb, kModel>(raw, word);
    line.handlers[k / 2] = handler;
    if constexpr (kThumb) line.thumbWords[k / 2] = *word;
    return handler;
}

// True where the line holds the current translation of `va`'s line with decodes of this state.
template <bool kThumb>
[[gnu::always_inline]] inline bool LineCurrent(const ArmDecodedCache* cache, const ArmDecodedLine& line, uint32_t va) {
    return line.generation == cache->generation && line.address == LineAddress<kThumb>(va);
}

// The same test for an address of this state's alignment or not, as one comparison of the
// line's first 64 bits: the address keeps the low bits that a misaligned address has set (bits 0
// and 1 in ARM state, bit 0 in Thumb state), which are 0 in every line's address, and bits 2-4,
// where a Thumb line has its tag, are cleared (and the tag set again for Thumb). An ARM address
// with bit 1 set thus misses a Thumb line too.
template <bool kThumb>
[[gnu::always_inline]] inline bool AlignedLineCurrent(const ArmDecodedCache* cache, const ArmDecodedLine& line,
                                                      uint32_t va) {
    static_assert(kDecodedThumbTag == 4);
    uint64_t head;
    std::memcpy(&head, &line, 8);
    uint32_t address = kThumb ? (va & ~0x1Eu) | kDecodedThumbTag : va & ~0x1Cu;
    return head == (uint64_t(cache->generation) | uint64_t(address) << 32);
}

// True with the handler and word set where slot k / 2 holds a decode (k aligned for the state).
template <bool kThumb>
[[gnu::always_inline]] inline bool SlotHit(const ArmDecodedLine& line, size_t k, uint32_t* word,
                                           ArmInstrHandler* handler) {
    // Byte offsets from the line, so that the loop keeps one pointer to it.
    const uint8_t* base = reinterpret_cast<const uint8_t*>(&line);
    std::memcpy(handler, base + offsetof(ArmDecodedLine, handlers) + k * 4, sizeof(ArmInstrHandler));
    if (!*handler) return false;
    if constexpr (kThumb) std::memcpy(word, base + offsetof(ArmDecodedLine, thumbWords) + k * 2, 4);
    else std::memcpy(word, base + offsetof(ArmDecodedLine, code) + k, 4);
    return true;
}

// The hit path is one line lookup, one tag and generation comparison and one slot test.
template <bool kThumb, uint8_t kModel>
[[gnu::always_inline]] inline bool Fetch(ArmDecodedCache* cache, uint32_t va, uint8_t* status, uint32_t* word,
                                         ArmInstrHandler* handler) {
    if (va & (kThumb ? 1 : 3)) [[unlikely]] {
        *status = kFetchMisaligned;
        return false;
    }
    ArmDecodedLine& line = cache->lines[icacheLineIndex(va)];
    if (!LineCurrent<kThumb>(cache, line, va)) [[unlikely]] {
        Refill refill = RefillLine<kThumb, kModel>(cache, line, va, status, word, handler);
        if (refill != Refill::kFilled) return refill == Refill::kDelivered;
    }
    uint32_t k = va & 31;
    if (SlotHit<kThumb>(line, k, word, handler)) [[likely]] return true;
    *handler = DecodeSlot<kThumb, kModel>(line, k, word);
    return true;
}

// What the loop's out-of-line fetch delivers, in registers: the handler, or null with the status.
struct Fetched {
    ArmInstrHandler handler;
    uint32_t word;
    uint8_t status;
};

// The whole fetch for whatever the loop's hit test does not take: misaligned addresses, line
// misses, uncached code and slots that need a decode.
template <bool kThumb, uint8_t kModel>
[[gnu::noinline]] Fetched FetchOutOfLine(ArmDecodedCache* cache, uint32_t va) {
    Fetched fetched{nullptr, 0, 0};
    if (!Fetch<kThumb, kModel>(cache, va, &fetched.status, &fetched.word, &fetched.handler)) fetched.handler = nullptr;
    return fetched;
}

template <uint8_t kModel>
[[gnu::cold, gnu::noinline]] void PrefetchAbort(ArmCpu* cpu, uint8_t status) {
    if constexpr (kModel == kMemModelMmu) {
        cpu->cp15->far = cpu->instrAddr;
        cpu->cp15->fsr = status;
    }
    cpuEnterException(cpu, cpu->excVectorBase + kVectorPrefetchAbort, cpu->instrAddr + 4, kExcAbort);
}

// Nonzero when a stop flag is set or the decoded cache was invalidated: one load and test.
[[gnu::always_inline]] inline uint64_t StopOrStale(const ArmCpu* cpu) {
    static_assert(offsetof(ArmCpu, decodeStale) == offsetof(ArmCpu, stopFlags) + 4);
    uint64_t word;
    std::memcpy(&word, reinterpret_cast<const uint8_t*>(cpu) + offsetof(ArmCpu, stopFlags), 8);
    return word;
}

// The instruction at byte offset K of a current line, at `va`, with its handler and word. False
// when the run in the line ends after it: a stop flag or an invalidation (which may have made the
// line stale), a jump, the line's end, or a next slot that needs a decode; else `va` is the next
// instruction's and its handler and word are loaded. The next address is the loop's own, not R15
// in memory (which the handler only changes on a jump): a load of what was just stored would
// chain every instruction to the one before.
template <bool kThumb, bool kBare, uint32_t K>
[[gnu::always_inline]] inline bool LineStep(ArmCpu* cpu, const ArmDecodedLine* line, uint32_t& va,
                                            ArmInstrHandler& handler, uint32_t& word) {
    constexpr uint32_t kStep = kThumb ? 2 : 4;
    cpu->instrAddr = va;
    va += kStep;
    cpu->gpr[15] = va;
    handler(cpu, word);
    if constexpr (kBare) {
        if (cpu->gpr[15] == kMarkerReturn) [[unlikely]] {
            cpu->stopFlags |= kStopMarkerReturn;
            return false;
        }
    }
    if constexpr (K + kStep == 32) {
        return false;
    } else {
        if (StopOrStale(cpu)) [[unlikely]] return false;
        if (cpu->gpr[15] != va) [[unlikely]] return false;
        return SlotHit<kThumb>(*line, K + kStep, &word, &handler);
    }
}

// Runs a current line from byte offset k0 to its end at most, one call site per offset (each
// with its own constant slot offsets); the result is the offset of the last instruction run.
template <bool kThumb, bool kBare>
[[gnu::always_inline]] inline uint32_t RunLine(ArmCpu* cpu, const ArmDecodedLine* line, uint32_t va, uint32_t k0,
                                               ArmInstrHandler handler, uint32_t word) {
    uint32_t last = 0;  // the offset of the last instruction run
#define VEXO_LINE_STEP(K)                                                      \
    case K:                                                                    \
        if (!LineStep<kThumb, kBare, K>(cpu, line, va, handler, word)) {       \
            last = K;                                                          \
            break;                                                             \
        }                                                                      \
        [[fallthrough]];
    if constexpr (kThumb) {
        switch (k0) {
            VEXO_LINE_STEP(0) VEXO_LINE_STEP(2) VEXO_LINE_STEP(4) VEXO_LINE_STEP(6)
            VEXO_LINE_STEP(8) VEXO_LINE_STEP(10) VEXO_LINE_STEP(12) VEXO_LINE_STEP(14)
            VEXO_LINE_STEP(16) VEXO_LINE_STEP(18) VEXO_LINE_STEP(20) VEXO_LINE_STEP(22)
            VEXO_LINE_STEP(24) VEXO_LINE_STEP(26) VEXO_LINE_STEP(28) VEXO_LINE_STEP(30)
            default: __builtin_unreachable();  // an aligned offset in the line
        }
    } else {
        switch (k0) {
            VEXO_LINE_STEP(0) VEXO_LINE_STEP(4) VEXO_LINE_STEP(8) VEXO_LINE_STEP(12)
            VEXO_LINE_STEP(16) VEXO_LINE_STEP(20) VEXO_LINE_STEP(24) VEXO_LINE_STEP(28)
            default: __builtin_unreachable();  // an aligned offset in the line
        }
    }
#undef VEXO_LINE_STEP
    return last;
}

// Runs up to n instructions in one state. kBare: stop at the marker return address instead of
// only on stop flags.
template <bool kThumb, uint8_t kModel, bool kBare>
uint32_t Execute(ArmCpu* cpu, uint32_t n) {
    constexpr uint32_t kStep = kThumb ? 2 : 4;
    ArmDecodedCache* cache = cpu->icache;
    if (cpu->halted) [[unlikely]] return 0;
    // Every lookup below compares the generation, so earlier invalidations are seen there.
    cpu->decodeStale = 0;
    // Whatever changed between calls (the SoC, host code, the MMU switch) is seen here.
    cpuDataPagesRevalidate(cpu);
    uint32_t i = 0;
    while (i < n) {
        uint32_t va = cpu->gpr[15];
        // The fetcher's hit path, inline: an aligned address whose line is current for this
        // state and whose slot holds a decode.
        const ArmDecodedLine* line = &cache->lines[icacheLineIndex(va)];
        asm("" : "+r"(line));  // one pointer for the line, not the cache and an index
        ArmInstrHandler handler;
        uint32_t word;
        bool hit = AlignedLineCurrent<kThumb>(cache, *line, va) && SlotHit<kThumb>(*line, va & 31, &word, &handler);
        if (!hit) [[unlikely]] {
            // Whatever the fetch found, the next instruction is looked up afresh: uncached code
            // leaves the line at this index to another address.
            cpu->instrAddr = va;
            ++i;
            Fetched fetched = FetchOutOfLine<kThumb, kModel>(cache, va);
            if (cache->dataPagesStale) [[unlikely]] {
                cache->dataPagesStale = 0;
                cpuDataPagesRevalidate(cpu);
            }
            if (!fetched.handler) [[unlikely]] {
                PrefetchAbort<kModel>(cpu, fetched.status);
                break;
            }
            cpu->gpr[15] = va + kStep;
            fetched.handler(cpu, fetched.word);
            if constexpr (kBare) {
                if (cpu->gpr[15] == kMarkerReturn) {
                    cpu->stopFlags |= kStopMarkerReturn;
                    break;
                }
            }
            if (cpu->stopFlags) break;
            continue;
        }
        // A current line serves every following instruction of this state in it without the
        // lookup, until a jump, the line's end, the budget, a stop flag or an invalidation
        // (which may have made the line stale). Where the budget reaches the line's end, the
        // line runs unrolled.
        // (A budget of a whole line or more needs no look at the offset.)
        if (const uint32_t k0 = va & 31; n - i >= 32 / kStep || (32 - k0) / kStep <= n - i) [[likely]] {
            // Counted from the line's start, so that the entry offset need not be kept.
            i -= k0 / kStep;
            for (uint32_t k = k0;;) {
                const uint32_t last = RunLine<kThumb, kBare>(cpu, line, va, k, handler, word);
                i += last / kStep + 1;
                // Run to the line's end with no jump and no stop, the code goes on in the next
                // line, which needs no lookup when it is current and the budget holds it whole.
                if (last != 32 - kStep || StopOrStale(cpu)) break;
                va = (va & ~31u) + 32;
                if (cpu->gpr[15] != va || n - i < 32 / kStep || icacheLineIndex(va) == 0) break;
                const ArmDecodedLine* next = line + 1;
                if (!AlignedLineCurrent<kThumb>(cache, *next, va) || !SlotHit<kThumb>(*next, 0, &word, &handler)) {
                    break;
                }
                line = next;
                k = 0;
            }
            if (StopOrStale(cpu)) [[unlikely]] {
                if (cpu->stopFlags) break;
                cpu->decodeStale = 0;
            }
            continue;
        }
        // Otherwise `left` counts down to the budget.
        const uint32_t room = std::min((32 - (va & 31)) / kStep, n - i);
        uint32_t left = room;
        for (;;) {
            cpu->instrAddr = va;
            // The next address is the one the loop keeps, not R15 in memory (which the handler
            // only changes on a jump): a load of what was just stored would chain every
            // instruction to the one before.
            const uint32_t sequential = va + kStep;
            cpu->gpr[15] = sequential;
            handler(cpu, word);
            --left;
            if constexpr (kBare) {
                if (cpu->gpr[15] == kMarkerReturn) [[unlikely]] {
                    cpu->stopFlags |= kStopMarkerReturn;
                    break;
                }
            }
            if (StopOrStale(cpu)) [[unlikely]] break;
            if (!left || cpu->gpr[15] != sequential) break;
            va = sequential;
            if (!SlotHit<kThumb>(*line, va & 31, &word, &handler)) break;
        }
        i += room - left;
        if (StopOrStale(cpu)) [[unlikely]] {
            if (cpu->stopFlags) break;
            cpu->decodeStale = 0;
        }
    }
    // Invalidations seen or not, the next call's lookups compare the generation.
    cpu->decodeStale = 0;
    return i;
}

template <uint8_t kModel>
uint32_t Run(ArmCpu* cpu, uint32_t n) {
    if (cpu->halted) [[unlikely]] return 0;
    if (cpu->intPending) {
        if (cpu->fiqPending && !cpu->flagF) {
            cpuEnterException(cpu, cpu->excVectorBase + kVectorFiq, cpu->gpr[15] + 4, kExcFiq);
        } else if (cpu->irqPending && !cpu->flagI) {
            cpuEnterException(cpu, cpu->excVectorBase + kVectorIrq, cpu->gpr[15] + 4, kExcIrq);
        }
    }
    if constexpr (kModel == kMemModelMmu) cp15MmuSwitchTick(cpu->cp15);
    if (cpu->stopFlags & kStopTailPatch) cpuPrvPatchRunTailPatches(cpu);
    cpu->stopFlags &= ~(kStopRedispatch | kStopSlice | kStopM68kTrap | kStopMarkerReturn);
    if (cpu->paceActive) return cpuPrvRun68k(cpu, n);
    return cpu->flagT ? Execute<true, kModel, false>(cpu, n) : Execute<false, kModel, false>(cpu, n);
}

}  // namespace

bool cpuPrvFetchArmMmu(ArmDecodedCache* cache, uint32_t va, uint8_t* status, uint32_t* word, ArmInstrHandler* handler) {
    return Fetch<false, kMemModelMmu>(cache, va, status, word, handler);
}
bool cpuPrvFetchArmMpu(ArmDecodedCache* cache, uint32_t va, uint8_t* status, uint32_t* word, ArmInstrHandler* handler) {
    return Fetch<false, kMemModelMpu>(cache, va, status, word, handler);
}
bool cpuPrvFetchThumbMmu(ArmDecodedCache* cache, uint32_t va, uint8_t* status, uint32_t* word, ArmInstrHandler* handler) {
    return Fetch<true, kMemModelMmu>(cache, va, status, word, handler);
}
bool cpuPrvFetchThumbMpu(ArmDecodedCache* cache, uint32_t va, uint8_t* status, uint32_t* word, ArmInstrHandler* handler) {
    return Fetch<true, kMemModelMpu>(cache, va, status, word, handler);
}

uint32_t cpuRunMmu(ArmCpu* cpu, uint32_t n) { return Run<kMemModelMmu>(cpu, n); }
uint32_t cpuRunMpu(ArmCpu* cpu, uint32_t n) { return Run<kMemModelMpu>(cpu, n); }
uint32_t cpuExecArmMmu(ArmCpu* cpu, uint32_t n) { return Execute<false, kMemModelMmu, true>(cpu, n); }
uint32_t cpuExecArmMpu(ArmCpu* cpu, uint32_t n) { return Execute<false, kMemModelMpu, true>(cpu, n); }
uint32_t cpuExecThumbMmu(ArmCpu* cpu, uint32_t n) { return Execute<true, kMemModelMmu, true>(cpu, n); }
uint32_t cpuExecThumbMpu(ArmCpu* cpu, uint32_t n) { return Execute<true, kMemModelMpu, true>(cpu, n); }
