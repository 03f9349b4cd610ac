// The paravirtual audio device: streams a ring of 32-bit stereo frames from guest memory into
// the host's audio queue, 128 frames per firing of the audio event, and raises line 6 at half
// and line 7 at the end of the ring.
#include <cstdio>
#include <cstring>

#include "soc/AudioQueue.h"
#include "soc/PvDevices.h"

namespace {

constexpr uint32_t kStatusWord = 0x8000AC44;  // bit 31 and 44,100 frames per second

bool Refuse() {
    std::fputs("invalid access to audio interface \n", stderr);
    return false;
}

}  // namespace

// Returns a host pointer only when all length bytes lie in the RAM or, with orRom, in the ROM
// image, and null otherwise; the 64-bit sum keeps a range near 0xFFFFFFFF from wrapping.
uint8_t* pvGuestBytes(memRam* ram, const memRom* rom, uint32_t address, uint64_t length, bool orRom) {
    if (address >= ram->start && uint64_t(address - ram->start) + length <= ram->size) {
        return ram->data + (address - ram->start);
    }
    if (orRom && rom && address >= rom->start && uint64_t(address - rom->start) + length <= rom->length) {
        // Reads only: the callers never write through a ROM pointer.
        return const_cast<uint8_t*>(rom->image) + (address - rom->start);
    }
    return nullptr;
}

// Takes only 32-bit accesses. Offset 0 reads the status word, and a write there takes bits 0 and 1
// as acknowledgements of the half and end lines. Offset 4 holds the ring length in bytes, and
// offset 8 is the write-only ring address.
bool pvAudioPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* audio = static_cast<pvAudioState*>(context);
    if (size != 4) return Refuse();
    uint32_t value = 0;
    if (write) std::memcpy(&value, buffer, 4);
    switch (address - kPvAudioBase) {
        case 0x0:
            if (!write) {
                std::memcpy(buffer, &kStatusWord, 4);
                return true;
            }
            if (value & 1) pvIcSetLine(audio->ic, kPvLineAudioHalf, false);
            if (value & 2) pvIcSetLine(audio->ic, kPvLineAudioEnd, false);
            return true;
        case 0x4:
            if (!write) {
                std::memcpy(buffer, &audio->length, 4);
                return true;
            }
            // A new length rewinds the ring and is rounded down to 8 bytes: 0x1003 becomes 0x1000,
            // and 0 stops playback.
            audio->position = 0;
            audio->length = value & ~7u;
            audio->enabled = audio->length != 0;
            return true;
        case 0x8:
            if (!write) return Refuse();
            audio->position = 0;
            audio->address = value & ~7u;
            return true;
        default: return Refuse();
    }
}

// Plays one frame per period and returns the period count. The ring is looked up again on each
// call, so a ring that is not wholly in memory plays silence, as a disabled one does.
uint32_t pvAudioTick(pvAudioState* audio, uint32_t periods) {
    const uint8_t* ring = audio->enabled
        ? pvGuestBytes(audio->ram, audio->rom, audio->address, audio->length, true)
        : nullptr;
    if (!ring) {
        if (audio->queue) {
            for (uint32_t i = 0; i < periods; ++i) audioQueuePush(audio->queue, 0);
        }
        return periods;
    }
    const uint32_t frames = audio->length / 4;
    for (uint32_t i = 0; i < periods; ++i) {
        uint32_t frame;
        std::memcpy(&frame, ring + 4 * uint64_t(audio->position), 4);
        if (audio->queue) audioQueuePush(audio->queue, frame);
        ++audio->position;
        // With length 0x400 the ring holds 256 frames: the half line rises at position 128 and the
        // end line at 256, which then wraps to 0.
        if (audio->position == audio->length / 8) pvIcSetLine(audio->ic, kPvLineAudioHalf, true);
        if (audio->position == frames) {
            pvIcSetLine(audio->ic, kPvLineAudioEnd, true);
            audio->position = 0;
        }
    }
    return periods;
}

void pvAudioSave(const pvAudioState& audio, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(audio.enabled);
    chunk->Put32(audio.address);
    chunk->Put32(audio.length);
    chunk->Put32(audio.position);
}

// Reads all four words before checking the chunk and changes nothing on failure; length 0x400
// accepts positions 0 to 255, and length 0 accepts only 0.
bool pvAudioLoad(pvAudioState& audio, SavestateChunk* chunk) {
    uint32_t enabled = chunk->Get32(), address = chunk->Get32(), length = chunk->Get32();
    uint32_t position = chunk->Get32();
    if (chunk->Failed()) return false;
    // The position indexes the ring: one outside it would read past the guest's buffer.
    if ((address | length) & 7 || (length ? position >= length / 4 : position != 0)) {
        std::fputs("pvAudio: saved ring position out of range\n", stderr);
        return false;
    }
    audio.enabled = enabled != 0;
    audio.address = address;
    audio.length = length;
    audio.position = position;
    return true;
}
