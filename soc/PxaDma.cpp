/*
 * Emulates the DMA controller. Bus writes set a channel's DCSR or descriptor registers. A channel
 * starts when it newly becomes running (RUN set, stop state clear); this kicks the service event
 * and, with descriptor fetch on, loads its first descriptor. Each service tick runs the running
 * channels, moving bursts over the memory bus until LENGTH reaches 0 and the next descriptor or
 * the stop follows. It redrives the interrupt line when any channel changed, then steps the added
 * devices. Peripherals only set or clear a channel's request-pending bit through DRCMR.
 */
#include "soc/PxaDma.h"

#include <algorithm>
#include <cstdio>

#include "soc/MemBus.h"
#include "soc/PxaAccess.h"
#include "soc/PxaIc.h"
#include "vexo/CPU.h"

namespace {

constexpr uint32_t kBusErrorStop = kDcsrStopState | kDcsrBusErrIntr;

bool Running(const pxaDmaChannel& ch) { return (ch.dcsr & kDcsrRun) && !(ch.dcsr & kDcsrStopState); }

void Stop(pxaDmaChannel& ch, uint32_t status) {
    ch.sourceWritten = ch.targetWritten = ch.commandWritten = 0;
    ch.dcsr = (ch.dcsr & ~kDcsrRun) | status;
}

void UpdateInterrupt(pxaDmaState* dma) {
    uint32_t dint = 0;
    for (unsigned n = 0; n < kPxaDmaChannels; ++n) {
        uint32_t dcsr = dma->channels[n].dcsr;
        // A channel interrupts when it is stopped with its stop interrupt enabled, or while its
        // end, start or bus-error flag is set; those flags stay until written back as ones in
        // DCSR.
        bool stopIrq = (dcsr & kDcsrStopIrqEn) && (dcsr & kDcsrStopState);
        if (stopIrq || (dcsr & (kDcsrEndIntr | kDcsrStartIntr | kDcsrBusErrIntr))) dint |= 1u << n;
    }
    dma->dint = dint;
    pxaIcSetLine(dma->ic, kPxaLineDma, dint != 0);
}

void FetchDescriptor(pxaDmaState* dma, pxaDmaChannel& ch) {
    uint32_t address = ch.ddadr & ~0xFu;
    // Bit 1 of DDADR with the compare status set takes the branch descriptor 32 bytes on: DDADR
    // 0xA0001002 reads from 0xA0001020 instead of 0xA0001000.
    if ((ch.ddadr & 2) && (ch.dcsr & kDcsrCmpSt)) address += 32;
    uint32_t words[4];
    for (unsigned i = 0; i < 4; ++i) {
        if (!memBusRead32(dma->bus, address + 4 * i, &words[i])) {
            std::fputs("DMA descriptor fetch error\n", stderr);
            Stop(ch, kBusErrorStop);
            return;
        }
    }
    ch.ddadr = words[0];
    ch.dsadr = words[1] & ~3u;
    ch.dtadr = words[2] & ~3u;
    ch.dcmd = words[3];
    if (ch.dcmd & kDcmdStartIrqEn) ch.dcsr |= kDcsrStartIntr;
}

// At LENGTH 0: the end interrupt, then the next descriptor or the stop.
void EndOfDescriptor(pxaDmaState* dma, pxaDmaChannel& ch) {
    if (ch.dcmd & kDcmdLength) return;
    if (ch.dcmd & kDcmdEndIrqEn) ch.dcsr |= kDcsrEndIntr;
    if ((ch.dcsr & kDcsrNoDescFetch) || (ch.ddadr & 1)) Stop(ch, kDcsrStopState);
    else FetchDescriptor(dma, ch);
}

void Start(pxaDmaState* dma, pxaDmaChannel& ch, bool wasRunning) {
    // Acts only on the change into running, so writing RUN to a running channel neither refetches
    // nor clears its pending request.
    if (!Running(ch) || wasRunning) return;
    if (dma->kick) dma->kick(dma->kickContext, 0);
    ch.dcsr &= ~kDcsrRequestPending;
    if (!(ch.dcsr & kDcsrNoDescFetch)) {
        ch.dcmd &= ~kDcmdLength;
        FetchDescriptor(dma, ch);
    }
}

void WriteDcsr(pxaDmaState* dma, pxaDmaChannel& ch, uint32_t v) {
    uint32_t old = ch.dcsr;
    // The write supplies bits 31-26, 23-22 and 10; bits 0-4, 8 and 9 come from the old value, and
    // bits 0, 1, 2, 4 and 9 written as ones clear. Writing 0x80000004 over 0x0000000C gives
    // 0x80000008: RUN set, end flag cleared, stop state kept, so this write alone does not start
    // the channel.
    uint32_t now = ((v & 0xFCC00400) | (old & 0x31F)) & ~(v & 0x217);
    if (v & kDcsrSetCmpSt) now |= kDcsrCmpSt;
    else if (v & kDcsrClrCmpSt) now &= ~kDcsrCmpSt;
    if (v & kDcsrMaskRun) now = (now & ~kDcsrRun) | (old & kDcsrRun);
    ch.dcsr = now;
    Start(dma, ch, Running(pxaDmaChannel{0, 0, 0, 0, old, 0, 0, 0}));
    if ((old & kDcsrRun) && !(ch.dcsr & kDcsrRun)) Stop(ch, kDcsrStopState);
    UpdateInterrupt(dma);
}

void WriteDescriptorRegister(pxaDmaState* dma, pxaDmaChannel& ch, unsigned index, uint32_t value) {
    bool wasRunning = Running(ch);
    switch (index) {
        case 0:
            ch.ddadr = value;
            // In descriptor mode a nonzero DDADR clears the stop state; the channel then starts
            // now if RUN is set, or when a later DCSR write sets it, so either write order works.
            if (value != 0 && !(ch.dcsr & kDcsrNoDescFetch)) {
                ch.dcsr &= ~kDcsrStopState;
                Start(dma, ch, wasRunning);
            }
            return;
        case 1: ch.dsadr = value & ~3u; ch.sourceWritten = 1; break;
        case 2: ch.dtadr = value & ~3u; ch.targetWritten = 1; break;
        case 3: ch.dcmd = value; ch.commandWritten = 1; break;
    }
    // Without descriptor fetch the channel starts once DSADR, DTADR and DCMD have all been written
    // since its last stop, and it moves from them as written.
    if ((ch.dcsr & kDcsrNoDescFetch) && ch.sourceWritten && ch.targetWritten && ch.commandWritten) {
        ch.dcsr &= ~kDcsrStopState;
        Start(dma, ch, wasRunning);
    }
    UpdateInterrupt(dma);
}

// Misprogramming the model cannot follow: emulation stops with the line, the channel with it.
void Misprogrammed(pxaDmaState* dma, pxaDmaChannel& ch, const char* line) {
    Stop(ch, 0);
    ArmCpu* cpu = dma->ic->cpu;
    if (!cpu->halted) cpuHalt(cpu, line);
}

bool MovePiece(pxaDmaState* dma, pxaDmaChannel& ch, uint32_t piece) {
    uint32_t data = 0;
    bool ok = memBusAccess(dma->bus, ch.dsadr, piece, false, &data) &&
              memBusAccess(dma->bus, ch.dtadr, piece, true, &data);
    if (!ok) {
        std::fputs("DMA xfer bus error\n", stderr);
        Stop(ch, kBusErrorStop);
        return false;
    }
    if (ch.dcmd & kDcmdIncSrcAddr) ch.dsadr += piece;
    if (ch.dcmd & kDcmdIncTrgAddr) ch.dtadr += piece;
    // The caller keeps each burst within LENGTH, so this subtraction never borrows from DCMD's
    // flag bits.
    ch.dcmd -= piece;
    return true;
}

// One channel's share of a service tick; true when its state changed. A memory-to-memory
// channel finishes its descriptor within the tick, but never goes on into the next one: a
// chain that links back to itself must not keep the host in here.
bool ServiceChannel(pxaDmaState* dma, pxaDmaChannel& ch) {
    uint32_t before = ch.dcsr;
    EndOfDescriptor(dma, ch);
    bool flowControlled = ch.dcmd & (kDcmdFlowSrc | kDcmdFlowTrg);
    // A flow-controlled channel waits for its peripheral; only pxaDmaRequest or Start clears the
    // pending bit.
    if (flowControlled && !(ch.dcsr & kDcsrRequestPending)) return ch.dcsr != before;
    while (Running(ch) && (ch.dcmd & kDcmdLength)) {
        // WIDTH 1, 2 and 3 give pieces of 1, 2 and 4 bytes; SIZE gives bursts of 4, 8, 16 or 32
        // bytes, cut to what LENGTH has left. LENGTH 20 with 4-byte pieces and 16-byte bursts
        // moves 16, then 4.
        uint32_t width = (ch.dcmd >> 14) & 3;
        if (width == 0) {
            Misprogrammed(dma, ch, "DMA is on but WIDTH is misprogrammed");
            break;
        }
        uint32_t piece = 1u << (width - 1);
        uint32_t burst = std::min<uint32_t>(4u << ((ch.dcmd >> 16) & 3), ch.dcmd & kDcmdLength);
        // A cut burst that is no multiple of the piece, such as 6 bytes left in 4-byte pieces,
        // halts the emulation.
        if (burst % piece) {
            char line[80];
            std::snprintf(line, sizeof line, "cannot xfer %u bytes using %u-byte piece. Halting", burst, piece);
            Misprogrammed(dma, ch, line);
            break;
        }
        for (uint32_t moved = 0; moved < burst; moved += piece) {
            if (!MovePiece(dma, ch, piece)) break;
        }
        // This is taken before EndOfDescriptor, whose fetch loads the next descriptor's LENGTH and
        // would otherwise carry the loop into it.
        bool finished = (ch.dcmd & kDcmdLength) == 0;
        if (Running(ch)) EndOfDescriptor(dma, ch);
        // A flow-controlled channel moves one burst per tick, whether or not its request is still
        // pending.
        if (flowControlled || finished) break;
    }
    return ch.dcsr != before;
}

}  // namespace

void pxaDmaDriveLine(pxaDmaState* dma) { UpdateInterrupt(dma); }

void pxaDmaInit(pxaDmaState* dma, pxaIcState* ic, memBus* bus, pxaServiceKickF kick, void* kickContext) {
    *dma = pxaDmaState{};
    dma->ic = ic;
    dma->bus = bus;
    dma->kick = kick;
    dma->kickContext = kickContext;
    for (pxaDmaChannel& ch : dma->channels) ch.dcsr = kDcsrStopState;
}

bool pxaDmaAddServiced(pxaDmaState* dma, pxaServiceStepF step, void* context) {
    if (dma->servicedCount >= sizeof dma->serviced / sizeof dma->serviced[0]) return false;
    dma->serviced[dma->servicedCount++] = {step, context};
    return true;
}

bool pxaDmaPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* dma = static_cast<pxaDmaState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaDmaPrvMemAccessF", write, size, address);
    uint32_t offset = (address - kPxaDmaBase) & ~3u;
    uint32_t value = write ? pxaLoad32(buffer) : 0;
    uint32_t* readBack = nullptr;
    if (offset < 0x80) {
        pxaDmaChannel& ch = dma->channels[offset / 4];
        if (write) WriteDcsr(dma, ch, value);
        else readBack = &ch.dcsr;
    } else if (offset == 0xA0) {
        if (write) dma->dalgn = value;
        else readBack = &dma->dalgn;
    } else if (offset == 0xF0) {
        if (!write) readBack = &dma->dint;
    } else if ((offset >= 0x100 && offset < 0x200) || (offset >= 0x1100 && offset <= 0x1128)) {
        // Requests 0-63 sit at 0x100-0x1FC and requests 64-74 at 0x1100-0x1128; only the low byte
        // is kept and read back.
        unsigned request = offset < 0x200 ? (offset - 0x100) / 4 : 64 + (offset - 0x1100) / 4;
        if (write) dma->drcmr[request] = uint8_t(value);
        else pxaStore32(buffer, dma->drcmr[request]);
        return true;
    } else if (offset >= 0x200 && offset < 0x400) {
        // Each channel's four descriptor registers take 16 bytes: 0x234 is channel 3's DSADR.
        pxaDmaChannel& ch = dma->channels[(offset - 0x200) / 16];
        unsigned index = (offset % 16) / 4;
        if (write) {
            WriteDescriptorRegister(dma, ch, index, value);
        } else {
            uint32_t* registers[] = {&ch.ddadr, &ch.dsadr, &ch.dtadr, &ch.dcmd};
            readBack = registers[index];
        }
    } else {
        return false;
    }
    if (!write) pxaStore32(buffer, *readBack);
    return true;
}

void pxaDmaRequest(pxaDmaState* dma, unsigned request, bool active) {
    // Unmapped or out-of-range requests are dropped; the bit alone kicks no tick and changes no
    // interrupt.
    if (request >= kPxaDmaRequests || !(dma->drcmr[request] & 0x80)) return;
    pxaDmaChannel& ch = dma->channels[dma->drcmr[request] & 0x1F];
    if (active) ch.dcsr |= kDcsrRequestPending;
    else ch.dcsr &= ~kDcsrRequestPending;
}

uint32_t pxaDmaServiceTick(pxaDmaState* dma) {
    bool changed = false, busy = false;
    for (pxaDmaChannel& ch : dma->channels) {
        if (!Running(ch)) continue;
        changed |= ServiceChannel(dma, ch);
        busy |= Running(ch);
    }
    if (changed) UpdateInterrupt(dma);
    for (unsigned i = 0; i < dma->servicedCount; ++i) busy |= dma->serviced[i].step(dma->serviced[i].context);
    // 1 fires the event again next period while a channel runs or a device has work; 0 rests it
    // until a kick.
    return busy ? 1 : 0;
}

void pxaDmaSave(const pxaDmaState& dma, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(dma.dalgn);
    chunk->Put32(dma.reserved);
    chunk->Put32(dma.dint);
    // The 75 DRCMR bytes go four to a word, lowest request in the lowest byte; the top byte of the
    // nineteenth word is 0.
    for (unsigned word = 0; word < 19; ++word) {
        uint32_t packed = 0;
        for (unsigned k = 0; k < 4; ++k) {
            unsigned index = word * 4 + k;
            if (index < kPxaDmaRequests) packed |= uint32_t(dma.drcmr[index]) << (8 * k);
        }
        chunk->Put32(packed);
    }
    for (const pxaDmaChannel& ch : dma.channels) {
        for (uint32_t word : {ch.ddadr, ch.dsadr, ch.dtadr, ch.dcmd, ch.dcsr}) chunk->Put32(word);
        chunk->Put32(uint32_t(ch.sourceWritten) << 2 | uint32_t(ch.targetWritten) << 1 | ch.commandWritten);
    }
}

bool pxaDmaLoad(pxaDmaState& dma, SavestateChunk* chunk) {
    uint32_t words[kChunkPxaDmaWords];
    // All words are read and checked before any field is set, so a short chunk changes nothing;
    // the line is not driven here.
    for (uint32_t& word : words) word = chunk->Get32();
    if (chunk->Failed()) return false;
    dma.dalgn = words[0];
    dma.reserved = words[1];
    dma.dint = words[2];
    for (unsigned i = 0; i < kPxaDmaRequests; ++i) dma.drcmr[i] = uint8_t(words[3 + i / 4] >> (8 * (i % 4)));
    const uint32_t* w = words + 22;
    for (pxaDmaChannel& ch : dma.channels) {
        ch = {w[0], w[1], w[2], w[3], w[4], uint8_t((w[5] >> 2) & 1), uint8_t((w[5] >> 1) & 1), uint8_t(w[5] & 1)};
        w += 6;
    }
    return true;
}
