/*
 * Emulates a synchronous serial port as two 16-entry FIFOs behind a register block. A
 * data-register write queues a word and kicks the service tick. Each pxaSspTick then moves one
 * word from TX, through loopback or the attached slaves, into RX. UpdateTransmit and UpdateReceive
 * rederive the SSSR level fields and service flags after every FIFO change, and drive the shared
 * DMA request and the interrupt line from them.
 */
#include "soc/PxaSsp.h"

#include <cstdio>
#include <new>

#include "soc/MemBus.h"
#include "soc/PxaAccess.h"
#include "soc/PxaIc.h"

namespace {

constexpr uint32_t kTnf = 1u << 2, kRne = 1u << 3, kBusy = 1u << 4, kTfs = 1u << 5, kRfs = 1u << 6,
                   kRor = 1u << 7;

void UpdateLine(pxaSspState* ssp) {
    // The interrupt is raised by the RX service flag when SSCR1 bit 0 enables it, or by the TX
    // service flag when bit 1 does.
    bool level = ((ssp->sssr & kRfs) && (ssp->sscr1 & 1)) || ((ssp->sssr & kTfs) && (ssp->sscr1 & 2));
    pxaIcSetLine(ssp->ic, ssp->line, level);
}

void UpdateTransmit(pxaSspState* ssp) {
    unsigned count = ssp->txCount;
    // The TX level in bits 8-11 is rewritten only below 16 entries, so a full FIFO leaves the
    // previous value, 15, in place.
    if (count < 16) ssp->sssr = (ssp->sssr & ~0xF00u) | count << 8;
    ssp->sssr = count < 16 ? ssp->sssr | kTnf : ssp->sssr & ~kTnf;
    // TX wants service at or below the threshold in SSCR1 bits 6-9: with a threshold of 7, seven
    // queued words still request it.
    bool service = count <= ((ssp->sscr1 >> 6) & 0xF);
    ssp->sssr = service ? ssp->sssr | kTfs : ssp->sssr & ~kTfs;
    // Both directions share one request number, so whichever of UpdateTransmit and UpdateReceive
    // ran last decides its level.
    pxaDmaRequest(ssp->dma, ssp->request, service);
    UpdateLine(ssp);
}

void UpdateReceive(pxaSspState* ssp) {
    unsigned count = ssp->rxCount;
    bool service = false;
    if (count) {
        // The RX level field holds the count minus one, so one word shows 0, and the empty case
        // shows 15 with RNE clear.
        ssp->sssr = (ssp->sssr & ~0xF000u) | (count - 1) << 12 | kRne;
        // RX wants service only above the threshold in SSCR1 bits 10-13.
        service = count > ((ssp->sscr1 >> 10) & 0xF);
    } else {
        ssp->sssr = (ssp->sssr | 0xF000u) & ~kRne;
    }
    ssp->sssr = service ? ssp->sssr | kRfs : ssp->sssr & ~kRfs;
    pxaDmaRequest(ssp->dma, ssp->request, service);
    UpdateLine(ssp);
}

// Pops the head and moves the rest down one place; callers ensure the count is nonzero.
uint16_t Shift(uint16_t* fifo, uint8_t& count) {
    uint16_t head = fifo[0];
    for (unsigned i = 1; i < count; ++i) fifo[i - 1] = fifo[i];
    --count;
    return head;
}

}  // namespace

void pxaSspDriveLine(pxaSspState* ssp) { UpdateLine(ssp); }

pxaSspState* pxaSspCreate(memBus* bus, pxaDmaState* dma, pxaIcState* ic, pxaServiceKickF kick, void* kickContext,
                          uint32_t base, unsigned line, unsigned request) {
    auto* ssp = new (std::nothrow) pxaSspState{};
    if (!ssp) {
        std::fputs("cannot alloc SSP\n", stderr);
        return nullptr;
    }
    ssp->dma = dma;
    ssp->ic = ic;
    ssp->kick = kick;
    ssp->kickContext = kickContext;
    ssp->base = base;
    ssp->line = line;
    ssp->request = request;
    if (!memBusAddRegion(bus, base, kPxaSspSize, pxaSspPrvMemAccessF, ssp)) {
        std::fputs("cannot add SSP to MEM\n", stderr);
        delete ssp;
        return nullptr;
    }
    return ssp;
}

void pxaSspDestroy(pxaSspState* ssp) { delete ssp; }

bool pxaSspAddSlave(pxaSspState* ssp, pxaSspSlaveF function, void* context) {
    // Fills the first free of the eight slots; returns false when every slot has a function.
    for (auto& slave : ssp->slaves) {
        if (!slave.function) {
            slave = {function, context};
            return true;
        }
    }
    return false;
}

bool pxaSspPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* ssp = static_cast<pxaSspState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaSspPrvMemAccessF", write, size, address);
    uint32_t offset = address - ssp->base;
    if (!write) {
        uint32_t value;
        switch (offset) {
            case 0x00: value = ssp->sscr0; break;
            case 0x04: value = ssp->sscr1; break;
            case 0x08: value = ssp->sssr; break;
            case 0x10:
                // An underflowing read returns 0 and leaves the FIFO and status as they were.
                if (!ssp->rxCount) {
                    std::fputs("SSP RX FIFO UNDERFLOW\n", stderr);
                    value = 0;
                    break;
                }
                value = Shift(ssp->rx, ssp->rxCount);
                UpdateReceive(ssp);
                break;
            default: return false;
        }
        pxaStore32(buffer, value);
        return true;
    }
    uint32_t value = pxaLoad32(buffer);
    switch (offset) {
        case 0x00: ssp->sscr0 = value; break;
        case 0x04: ssp->sscr1 = value; break;
        // Only the ROR bit is taken from the written value; the other bits are kept.
        case 0x08: ssp->sssr = (ssp->sssr & ~kRor) | (value & kRor); break;
        case 0x10:
            // A word written to a full FIFO is dropped, yet the port is still marked busy and the
            // tick is kicked.
            if (ssp->txCount == 16) {
                std::fputs("SSP TX FIFO OVERFLOW\n", stderr);
            } else {
                ssp->tx[ssp->txCount++] = uint16_t(value);
            }
            ssp->sssr |= kBusy;
            UpdateTransmit(ssp);
            ssp->kick(ssp->kickContext, 0);
            break;
        default: return false;
    }
    return true;
}

bool pxaSspTick(void* context) {
    auto* ssp = static_cast<pxaSspState*>(context);
    // BUSY clears only on a tick that finds TX empty. The tick that sends the last word still
    // returns true, and the following tick stops.
    if (!ssp->txCount) {
        ssp->sssr &= ~kBusy;
        return false;
    }
    uint16_t word = Shift(ssp->tx, ssp->txCount);
    UpdateTransmit(ssp);
    uint32_t received = 0;
    if (ssp->sscr1 & 4) {
        received = word;
    } else {
        for (const auto& slave : ssp->slaves) {
            // Each attached slave sees the word with the frame size from SSCR0 bits 0-3 plus one
            // (0x7 gives 8 bits), and the replies are ORed together. With no slave attached, the
            // word received is 0.
            if (slave.function) received |= slave.function(slave.context, (ssp->sscr0 & 0xF) + 1, word);
        }
    }
    // A full RX FIFO drops the received word and sets ROR.
    if (ssp->rxCount == 16) {
        std::fputs("SSP RX FIFO OVERFLOW\n", stderr);
        ssp->sssr |= kRor;
    } else {
        ssp->rx[ssp->rxCount++] = uint16_t(received);
    }
    UpdateReceive(ssp);
    return ssp->sssr & kBusy;
}

void pxaSspSave(const pxaSspState& ssp, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(ssp.sscr0);
    chunk->Put32(ssp.sscr1);
    chunk->Put32(ssp.sssr);
    // Twenty words in all: the three registers, then eight words of RX pairs, then eight of TX
    // pairs with the even entry in the low half, then the counts.
    for (unsigned i = 0; i < 16; i += 2) chunk->Put32(ssp.rx[i] | uint32_t(ssp.rx[i + 1]) << 16);
    for (unsigned i = 0; i < 16; i += 2) chunk->Put32(ssp.tx[i] | uint32_t(ssp.tx[i + 1]) << 16);
    chunk->Put32(uint32_t(ssp.rxCount) << 8 | ssp.txCount);
}

bool pxaSspLoad(pxaSspState& ssp, SavestateChunk* chunk) {
    uint32_t words[kChunkPxaSspWords];
    for (uint32_t& word : words) word = chunk->Get32();
    uint32_t rxCount = (words[19] >> 8) & 0xFF, txCount = words[19] & 0xFF;
    if (chunk->Failed()) return false;
    // All words are read before the checks. Nothing changes unless the chunk is whole and both
    // counts fit the 16-entry FIFOs.
    if (rxCount > 16 || txCount > 16) {
        std::fputs("SSP: saved state refused\n", stderr);
        return false;
    }
    ssp.sscr0 = words[0];
    ssp.sscr1 = words[1];
    ssp.sssr = words[2];
    for (unsigned i = 0; i < 8; ++i) {
        ssp.rx[2 * i] = uint16_t(words[3 + i]);
        ssp.rx[2 * i + 1] = uint16_t(words[3 + i] >> 16);
        ssp.tx[2 * i] = uint16_t(words[11 + i]);
        ssp.tx[2 * i + 1] = uint16_t(words[11 + i] >> 16);
    }
    ssp.rxCount = uint8_t(rxCount);
    ssp.txCount = uint8_t(txCount);
    return true;
}
