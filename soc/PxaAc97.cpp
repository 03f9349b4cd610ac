/*
 * Emulates an AC97 controller: the bus callback serves its control and status registers, pushes
 * and pops the 16-entry FIFOs, and forwards the codec windows to per-interface read and write
 * hooks. Each FIFO change updates that FIFO's status request bit and, where it has one, its DMA
 * request line. pxaAc97UpdateIrq derives the interrupt level from the control, status and global
 * registers. pxaAc97AudioTick moves one output frame per call to the audio queue and feeds silence
 * to the inputs. pxaAc97Init clears the whole state, so it must run before pxaAc97AttachCodec.
 */
#include "soc/PxaAc97.h"

#include <cstdio>
#include <cstring>

#include "soc/AudioQueue.h"
#include "soc/PxaAccess.h"
#include "soc/PxaDma.h"
#include "soc/PxaIc.h"

namespace {

// Marks a FIFO with no DMA request line; AfterFifoChange then only updates that FIFO's status
// byte.
constexpr uint8_t kNoRequest = 0xFF;
constexpr uint8_t kStatusRequest = 0x04, kStatusOverrun = 0x10;
constexpr uint32_t kGsrReadDone = 1u << 18, kGsrWriteDone = 1u << 19;

// Hooks of the interfaces with nothing behind them: they take nothing and give no data.
bool NothingRead(void*, uint32_t, uint16_t*) { return false; }
bool NothingWrite(void*, uint32_t, uint16_t) { return false; }

// An output FIFO requests data while it holds 7 or fewer entries, and an input FIFO requests
// service while it holds 8 or more; pushing an eighth entry into an output FIFO clears its
// request. FIFOs pointing at spareStatus share one status byte.
void AfterFifoChange(pxaAc97State* ac97, pxaAc97Fifo& fifo) {
    bool request = fifo.output ? fifo.count <= 7 : fifo.count >= 8;
    *fifo.status = uint8_t(request ? *fifo.status | kStatusRequest : *fifo.status & ~kStatusRequest);
    if (fifo.request != kNoRequest) pxaDmaRequest(ac97->dma, fifo.request, request);
}

uint32_t CodecAccess(pxaAc97State* ac97, pxaAc97Codec& codec, uint32_t offset, bool write, uint16_t value) {
    // Each 4-byte bus word of a 0x100 window is one codec register with an even number: offset
    // 0x208 gives (130 % 64) * 2 = 4.
    uint32_t reg = (offset / 4 % 64) * 2;
    uint32_t result = 0;
    if (write) {
        if (codec.write && codec.write(codec.context, reg, value)) ac97->gsr |= kGsrWriteDone;
    } else {
        // A read returns the latch from the previous read and then refreshes it, so each value
        // arrives one read late. A done bit is set only when the hook reports success.
        result = codec.latch;
        if (codec.read && codec.read(codec.context, reg, &codec.latch)) ac97->gsr |= kGsrReadDone;
    }
    // Every access releases the link claimed through CAR, and the done bits may have changed the
    // interrupt level.
    ac97->car = 0;
    pxaAc97UpdateIrq(ac97);
    return result;
}

}  // namespace

void pxaAc97Init(pxaAc97State* ac97, pxaDmaState* dma, pxaIcState* ic) {
    *ac97 = pxaAc97State{};
    ac97->dma = dma;
    ac97->ic = ic;
    ac97->gsr = 0x100;
    // These interfaces get hooks that report failure, so their accesses never set a done bit. The
    // other slots stay null and are skipped until a codec is attached.
    ac97->codecs[kAc97SecondaryAudio] = {NothingRead, NothingWrite, nullptr, 0};
    ac97->codecs[kAc97PrimaryModem] = {NothingRead, NothingWrite, nullptr, 0};
    struct Layout {
        uint8_t request, output;
        uint8_t* status;
    };
    uint8_t* spare = &ac97->spareStatus;
    const Layout layout[kAc97Fifos] = {
        {12, 1, &ac97->posr},        {11, 0, &ac97->pisr}, {kNoRequest, 1, spare},
        {8, 0, &ac97->mcsr},         {10, 1, &ac97->mosr}, {9, 0, &ac97->misr},
        {kNoRequest, 1, spare},      {kNoRequest, 0, spare},
    };
    for (unsigned i = 0; i < kAc97Fifos; ++i) {
        ac97->fifos[i].request = layout[i].request;
        ac97->fifos[i].output = layout[i].output;
        ac97->fifos[i].status = layout[i].status;
    }
}

void pxaAc97AttachCodec(pxaAc97State* ac97, ac97RegReadF read, ac97RegWriteF write, void* context) {
    ac97->codecs[kAc97PrimaryAudio] = {read, write, context, 0};
}

void pxaAc97FifoPush(pxaAc97State* ac97, unsigned index, uint32_t value) {
    pxaAc97Fifo& fifo = ac97->fifos[index];
    // A full FIFO keeps its 16 entries, drops the value and sets the overrun bit; otherwise the
    // value goes at (read + count) % 16.
    if (fifo.count == 16) {
        *fifo.status |= kStatusOverrun;
    } else {
        fifo.entries[(fifo.read + fifo.count) % 16] = value;
        ++fifo.count;
    }
    AfterFifoChange(ac97, fifo);
}

bool pxaAc97FifoPop(pxaAc97State* ac97, unsigned index, uint32_t* value) {
    pxaAc97Fifo& fifo = ac97->fifos[index];
    bool had = fifo.count != 0;
    if (!had) {
        *fifo.status |= kStatusOverrun;  // the underrun bit of an input FIFO
        *value = 0;
    } else {
        *value = fifo.entries[fifo.read];
        fifo.read = (fifo.read + 1) % 16;
        --fifo.count;
    }
    AfterFifoChange(ac97, fifo);
    return had;
}

void pxaAc97UpdateIrq(pxaAc97State* ac97) {
    // Shifting a control byte left by one lines its enable bits up with status bits 0x04 and 0x10:
    // control 0x08 enables 0x10, and 0x02 enables 0x04. GSR bits 18-19 always raise the line; bits
    // 8-9 raise it only when GCR enables them.
    auto pending = [](uint8_t control, uint8_t status) { return (control << 1) & status & 0x14; };
    bool level = pending(ac97->pocr, ac97->posr) || pending(ac97->picr, ac97->pisr) ||
                 pending(ac97->mccr, ac97->mcsr) || pending(ac97->mocr, ac97->mosr) ||
                 pending(ac97->micr, ac97->misr) || (ac97->gsr & 0xC0000) || (ac97->gsr & ac97->gcr & 0x300);
    pxaIcSetLine(ac97->ic, kPxaLineAc97, level);
}

bool pxaAC97PrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* ac97 = static_cast<pxaAc97State*>(context);
    if (size != 2 && size != 4) return pxaUnexpectedAccess("pxaAC97PrvMemAccessF", write, size, address);
    uint32_t offset = address - kPxaAc97Base;
    uint32_t value = 0;
    if (write) std::memcpy(&value, buffer, size);
    // Offsets 0x200 to 0x5FF are four 0x100 windows, one per codec interface. Reads of other
    // unknown offsets return 0, and writes to them are ignored.
    if (offset >= 0x200 && offset < 0x600) {
        pxaAc97Codec& codec = ac97->codecs[(offset - 0x200) / 0x100];
        uint32_t result = CodecAccess(ac97, codec, offset, write, uint16_t(value));
        if (!write) std::memcpy(buffer, &result, size);
        return true;
    }
    if (!write) {
        switch (offset) {
            case 0x00: value = ac97->pocr; break;
            case 0x04: value = ac97->picr; break;
            case 0x08: value = ac97->mccr; break;
            case 0x0C: value = ac97->gcr; break;
            case 0x10: value = ac97->posr; break;
            case 0x14: value = ac97->pisr; break;
            case 0x18: value = ac97->mcsr; break;
            case 0x1C: value = ac97->gsr; break;
            case 0x20:
                // Reading CAR claims the codec link: 0 means the caller now holds it.
                value = ac97->car & 1;
                ac97->car |= 1;
                break;
            case 0x40: pxaAc97FifoPop(ac97, kAc97PcmIn, &value); break;
            case 0x60: pxaAc97FifoPop(ac97, kAc97MicIn, &value); break;
            case 0x100: value = ac97->mocr; break;
            case 0x108: value = ac97->micr; break;
            case 0x110: value = ac97->mosr; break;
            case 0x118: value = ac97->misr; break;
            case 0x140: pxaAc97FifoPop(ac97, kAc97ModemIn, &value); break;
        }
        std::memcpy(buffer, &value, size);
        return true;
    }
    // Status bits are cleared by writing 1, and only the bits listed for each register can be
    // cleared.
    auto clearWritten = [value](uint8_t& status, uint8_t bits) { status = uint8_t(status & ~(value & bits)); };
    switch (offset) {
        case 0x00: ac97->pocr = uint8_t(value & 0x0E); break;
        case 0x04: ac97->picr = uint8_t(value & 0x0A); break;
        case 0x08: ac97->mccr = uint8_t(value & 0x0A); break;
        case 0x0C:
            ac97->gcr = value & 0xC033F;
            ac97->gsr = (ac97->gsr & ~8u) | (value & 8);
            break;
        case 0x10: clearWritten(ac97->posr, 0x10); break;
        case 0x14: clearWritten(ac97->pisr, 0x18); break;
        case 0x18: clearWritten(ac97->mcsr, 0x18); break;
        case 0x1C: ac97->gsr &= ~(value & 0xC8C01); break;
        case 0x20:
            // Writing 0 to bit 0 releases the link; writing 1 leaves CAR unchanged.
            if (!(value & 1)) ac97->car &= ~1;
            return true;
        case 0x40: pxaAc97FifoPush(ac97, kAc97PcmOut, value); return true;
        case 0x60: return false;  // MCDR is read-only
        case 0x100: ac97->mocr = uint8_t(value & 0x0A); break;
        case 0x108: ac97->micr = uint8_t(value & 0x0A); break;
        case 0x110: clearWritten(ac97->mosr, 0x10); break;
        case 0x118: clearWritten(ac97->misr, 0x18); break;
        case 0x140: pxaAc97FifoPush(ac97, kAc97ModemOut, value); return true;
        default: return true;
    }
    pxaAc97UpdateIrq(ac97);
    return true;
}

// Runs once per audio period: pops one output frame (0 if the FIFO is empty) into the queue, feeds
// a zero into the PCM and mic input FIFOs and calls the digitiser hook. Returns 0 only when audio
// is enabled and backpressure is set, and 1 otherwise.
uint32_t pxaAc97AudioTick(pxaAc97State* ac97, AudioQueue* queue, bool audioEnabled, bool backpressure,
                          bool injecting, void (*digitiser)(void*), void* digitiserContext) {
    // An injected system call runs the guest outside its own time; its sound would be noise.
    if (injecting) return 1;
    uint32_t frame;
    pxaAc97FifoPop(ac97, kAc97PcmOut, &frame);
    if (queue) audioQueuePush(queue, frame);
    pxaAc97FifoPush(ac97, kAc97PcmIn, 0);
    pxaAc97FifoPush(ac97, kAc97MicIn, 0);
    if (digitiser) digitiser(digitiserContext);
    return audioEnabled && backpressure ? 0 : 1;
}

namespace {

void SaveFifo(const pxaAc97Fifo& fifo, SavestateChunk* chunk) {
    // The read index sits above the count in one word, then all 16 entries follow whatever the
    // count, so every FIFO takes 17 words.
    chunk->Put32(uint32_t(fifo.read) << 8 | fifo.count);
    for (uint32_t entry : fifo.entries) chunk->Put32(entry);
}

bool LoadFifo(pxaAc97Fifo& fifo, SavestateChunk* chunk) {
    uint32_t indices = chunk->Get32();
    for (uint32_t& entry : fifo.entries) entry = chunk->Get32();
    // The read index is reduced modulo 16, and a count above 16 makes the load fail.
    fifo.read = uint8_t(indices >> 8) % 16;
    fifo.count = uint8_t(indices);
    return fifo.count <= 16;
}

// After the primary audio latch, the FIFOs with the latches of the other interfaces among them.
struct ChunkItem {
    bool fifo;
    unsigned index;
};
// This order is the chunk's layout after the first seven words. pxaAc97Save and pxaAc97Load both
// walk it, so changing it changes the format.
constexpr ChunkItem kChunkOrder[] = {
    {true, kAc97PcmOut},       {true, kAc97PcmIn},       {false, kAc97SecondaryAudio}, {true, kAc97SecondaryOut},
    {true, kAc97MicIn},        {false, kAc97PrimaryModem}, {true, kAc97ModemOut},      {true, kAc97ModemIn},
    {false, kAc97SecondaryModem}, {true, kAc97SpareModem0}, {true, kAc97SpareModem1},
};

}  // namespace

void pxaAc97Save(const pxaAc97State& ac97, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(uint32_t(ac97.pocr) << 24 | uint32_t(ac97.picr) << 16 | uint32_t(ac97.mccr) << 8 | ac97.posr);
    chunk->Put32(uint32_t(ac97.pisr) << 24 | uint32_t(ac97.mcsr) << 16 | uint32_t(ac97.car) << 8 | ac97.mocr);
    chunk->Put32(uint32_t(ac97.mosr) << 16 | uint32_t(ac97.micr) << 8 | ac97.misr);
    chunk->Put32(ac97.gcr);
    chunk->Put32(ac97.gsr);
    chunk->Put32(ac97.reserved);
    chunk->Put32(ac97.codecs[kAc97PrimaryAudio].latch);
    for (const ChunkItem& item : kChunkOrder) {
        if (item.fifo) SaveFifo(ac97.fifos[item.index], chunk);
        else chunk->Put32(ac97.codecs[item.index].latch);
    }
}

bool pxaAc97Load(pxaAc97State& ac97, SavestateChunk* chunk) {
    // Everything is decoded into a copy, so a short chunk or a bad FIFO count leaves the live
    // state untouched; pointers, hooks and other unsaved fields come from the current state.
    pxaAc97State loaded = ac97;
    uint32_t w1 = chunk->Get32(), w2 = chunk->Get32(), w3 = chunk->Get32();
    loaded.gcr = chunk->Get32();
    loaded.gsr = chunk->Get32();
    loaded.reserved = chunk->Get32();
    loaded.codecs[kAc97PrimaryAudio].latch = uint16_t(chunk->Get32());
    bool sane = true;
    for (const ChunkItem& item : kChunkOrder) {
        if (item.fifo) sane &= LoadFifo(loaded.fifos[item.index], chunk);
        else loaded.codecs[item.index].latch = uint16_t(chunk->Get32());
    }
    if (chunk->Failed()) return false;
    if (!sane) {
        std::fputs("pxa ac97: saved FIFO count out of range\n", stderr);
        return false;
    }
    loaded.pocr = uint8_t(w1 >> 24);
    loaded.picr = uint8_t(w1 >> 16);
    loaded.mccr = uint8_t(w1 >> 8);
    loaded.posr = uint8_t(w1);
    loaded.pisr = uint8_t(w2 >> 24);
    loaded.mcsr = uint8_t(w2 >> 16);
    loaded.car = uint8_t(w2 >> 8);
    loaded.mocr = uint8_t(w2);
    loaded.mosr = uint8_t(w3 >> 16);
    loaded.micr = uint8_t(w3 >> 8);
    loaded.misr = uint8_t(w3);
    ac97 = loaded;
    return true;
}
