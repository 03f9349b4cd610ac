// The SoC-level savestate chunks that both boards write: the scheduler, the Palm OS system
// state and the generic SoC flags with the inserted card's name.
#include <cstdio>
#include <cstring>

#include "soc/SocGeneric.h"

namespace {

void Put64(SavestateChunk* chunk, uint64_t value) {
    chunk->Put32(uint32_t(value));
    chunk->Put32(uint32_t(value >> 32));
}

uint64_t Get64(SavestateChunk* chunk) {
    uint64_t low = chunk->Get32();
    return low | uint64_t(chunk->Get32()) << 32;
}

// The due list of a restored scheduler must be a chain of distinct armed events, every armed
// event on it and every period non-zero: anything else would loop for ever in the advance.
bool DueListIsSound(const socScheduler& s) {
    bool onList[kSchedulerEvents] = {};
    unsigned length = 0;
    for (unsigned i = s.head; i < kSchedulerEvents; i = s.next[i]) {
        if (onList[i] || ++length > kSchedulerEvents) return false;
        onList[i] = true;
        if (s.events[i].count == 0 || s.events[i].period == 0) return false;
    }
    for (unsigned i = 0; i < kSchedulerEvents; ++i) {
        if (s.events[i].count != 0 && !onList[i]) return false;
    }
    return true;
}

// A restored event must be one the running board could have left: its period is the board's
// own (the audio event's follows the audio setting, and the board fits that event to the running
// setting after the load), and an armed one is due a whole count of periods after its anchor,
// later than the clock or at most one period before it (a wake-up owes no more). Anything else
// would make the next advance fire the event for hours, or for ever with a period of 0.
bool EventIsSound(const socScheduler& restored, const socScheduler& running, unsigned i) {
    const socSchedulerEvent& event = restored.events[i];
    if (i != kEventAudio && event.period != running.events[i].period) return false;
    if (event.count == 0) return true;
    uint64_t span, due;
    if (__builtin_mul_overflow(uint64_t(event.count), event.period, &span) ||
        __builtin_add_overflow(event.anchor, span, &due) || due != event.due) {
        return false;
    }
    return due > restored.clock || restored.clock - due < event.period;
}

}  // namespace

void socWriteSchedulerChunk(const socScheduler& s, SavestateChunk* chunk) {
    if (!chunk) return;
    for (unsigned i = 0; i < kSchedulerEvents; ++i) {
        const socSchedulerEvent& event = s.events[i];
        chunk->Put32(event.count);
        Put64(chunk, event.period);
        Put64(chunk, event.anchor);
        Put64(chunk, event.due);
        chunk->Put32(s.next[i]);
    }
    chunk->Put32(s.head);
    Put64(chunk, s.clock);
}

bool socReadSchedulerChunk(socScheduler& s, SavestateChunk* chunk) {
    socScheduler read = s;
    for (unsigned i = 0; i < kSchedulerEvents; ++i) {
        socSchedulerEvent& event = read.events[i];
        event.count = chunk->Get32();
        event.period = Get64(chunk);
        event.anchor = Get64(chunk);
        event.due = Get64(chunk);
        uint32_t next = chunk->Get32();
        read.next[i] = next < kSchedulerEvents ? uint8_t(next) : kSchedulerListEnd;
    }
    uint32_t head = chunk->Get32();
    read.head = head < kSchedulerEvents ? uint8_t(head) : kSchedulerListEnd;
    read.clock = Get64(chunk);
    bool eventsSound = true;
    for (unsigned i = 0; i < kSchedulerEvents; ++i) eventsSound = eventsSound && EventIsSound(read, s, i);
    if (chunk->Failed()) {
        std::fputs("failed to restore scheduler: savestate too short\n", stderr);
        return false;
    }
    if (!DueListIsSound(read) || !eventsSound) {
        std::fputs("scheduler: saved events refused\n", stderr);
        return false;
    }
    read.nextWakeup = read.head < kSchedulerEvents ? read.events[read.head].due
                                                   : read.clock + 1000000000;
    s = read;
    return true;
}

void socWriteSystemStateChunk(const socSystemState& state, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(state.uiInitialized);
    chunk->Put32(state.osVersion);
}

SavestateChunk* socGetOptionalChunk(SavestateLoader& loader, uint32_t id, uint32_t highestVersion, const char* name,
                                    uint32_t& version) {
    version = 0;
    SavestateChunk* chunk = loader.GetChunk(id);
    if (!chunk) {
        std::fprintf(stderr, "can't restore %s: missing savestate\n", name);
        return nullptr;
    }
    if ((version = chunk->Get32()) > highestVersion) {
        std::fprintf(stderr, "can't restore %s: unsupported savestate version %u\n", name, version);
        return nullptr;
    }
    return chunk;
}

void socReadSystemStateChunk(socSystemState& state, SavestateLoader& loader) {
    // Optional: an image without it (or with a newer one) restores with the UI taken as up.
    uint32_t version;
    if (SavestateChunk* chunk = socGetOptionalChunk(loader, kChunkSystemState, 0, "system state", version)) {
        uint32_t uiInitialized = chunk->Get32();
        uint32_t osVersion = chunk->Get32();
        if (!chunk->Failed()) {
            state = {uint32_t(uiInitialized != 0), osVersion};
            return;
        }
        chunk->Rewind();  // a short optional chunk fails nothing else
    }
    state = {1, 0xFFFFFFFF};
}

void socWriteGenericChunk(SoC& soc, SavestateChunk* chunk) {
    // The name is the store's: the card inserted is the one loaded, or none.
    const SdCardImage& card = sdCardImage();
    std::memset(soc.cardName, 0, sizeof soc.cardName);
    if (card.data) std::memcpy(soc.cardName, card.name, kSdCardNameLength);
    if (!chunk) return;
    chunk->Put32(uint32_t(soc.cardInserted != 0) << 2 | uint32_t(soc.audioEnabled != 0) << 1 |
                 uint32_t(soc.idle != 0));
    chunk->PutBlock(soc.cardName, kSdCardNameLength);
    chunk->Put32(uint8_t(soc.cardName[kSdCardNameLength]));
}

void socReadGenericChunk(SoC& soc, SavestateChunk* chunk, uint32_t version) {
    uint32_t flags = chunk->Get32();
    char name[kSdCardNameLength + 1];
    chunk->GetBlock(name, kSdCardNameLength);
    if (version == 1) {
        chunk->Get32();
        chunk->Get32();
    }
    name[kSdCardNameLength] = char(chunk->Get32() & 0xFF);
    if (chunk->Failed()) {
        std::fputs("failed to restore soc_generic: savestate too short\n", stderr);
        return;
    }
    // The running program's audio setting stays.
    soc.idle = flags & 1;
    soc.cardInserted = (flags >> 2) & 1;
    name[kSdCardNameLength] = 0;  // a name without its terminator is cut, not overrun
    std::memcpy(soc.cardName, name, sizeof name);
}

bool socParseSavestate(const void* buffer, size_t length, SavestateLoader& loader,
                       std::unique_ptr<uint32_t[]>& aligned) {
    if (reinterpret_cast<uintptr_t>(buffer) % 4 != 0) {
        aligned.reset(new uint32_t[length / 4 + 1]);
        std::memcpy(aligned.get(), buffer, length);
        buffer = aligned.get();
    }
    if (!loader.Load(buffer, length)) return false;
    loader.RewindAll();
    return true;
}


void socDumpMpu(const ArmCpu* cpu) {
    if (cpu->memModel != kMemModelMpu) {
        std::puts("this system does not use a MPU");
        return;
    }
    const auto* mpu = static_cast<const ArmMpuState*>(cpu->memProt);
    std::printf("enabled %u AP 0x%04x cacheable 0x%02x\n", mpu->enabled, mpu->accessBits,
                mpu->cacheableBits);
    for (unsigned region = 0; region < 8; ++region) {
        const ArmMpuRegion& r = mpu->regions[7 - region];
        std::printf("region %u config 0x%08x enabled %u base 0x%08x mask 0x%08x ap %u cacheable %u\n",
                    region, r.reg, r.enabled, r.base, r.mask, (mpu->accessBits >> (2 * region)) & 3,
                    (mpu->cacheableBits >> region) & 1);
    }
}
