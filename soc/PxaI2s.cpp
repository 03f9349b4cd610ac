/*
 * Models the PXA I2S controller's registers and two 16-entry FIFOs: writes to offset 0x80 append
 * to the transmit FIFO, reads of it pop the receive FIFO. After each FIFO change UpdateTransmit or
 * UpdateReceive rewrites SASR0's level and service bits, drives the matching DMA request and then
 * the controller line. Save and load carry the registers, both counts and all 32 entries in 35
 * words.
 */
#include "soc/PxaI2s.h"

#include <cstdio>

#include "soc/PxaAccess.h"
#include "soc/PxaDma.h"
#include "soc/PxaIc.h"

namespace {

constexpr unsigned kRequestReceive = 2, kRequestTransmit = 3;

void UpdateLine(pxaI2sState* i2s) { pxaIcSetLine(i2s->ic, kPxaLineI2s, i2s->sasr0 & i2s->saimr & 0x78); }

void SetBit(uint16_t& value, unsigned bit, bool on) { value = uint16_t(on ? value | 1u << bit : value & ~(1u << bit)); }

// SASR0 bits 8-11 hold the count modulo 16, so a full FIFO reads 0; bit 0 stays set below 16
// entries. A request stands while the count is under SACR0 bits 8-11: at reset (SACR0 0x7700) that
// is 7, so 6 entries request service and 7 do not.
void UpdateTransmit(pxaI2sState* i2s) {
    unsigned count = i2s->txCount;
    i2s->sasr0 = uint16_t((i2s->sasr0 & ~0xF00u) | (count % 16) << 8);
    SetBit(i2s->sasr0, 0, count < 16);
    bool service = count < ((i2s->sacr0 >> 8) & 0xF);
    SetBit(i2s->sasr0, 3, service);
    pxaDmaRequest(i2s->dma, kRequestTransmit, service);
    UpdateLine(i2s);
}

// Bits 12-15 hold the count modulo 16; bit 1 is set only when empty; a request needs more entries
// than SACR0 bits 12-15, so 8 at the reset level 7.
void UpdateReceive(pxaI2sState* i2s) {
    unsigned count = i2s->rxCount;
    i2s->sasr0 = uint16_t((i2s->sasr0 & ~0xF000u) | (count % 16) << 12);
    SetBit(i2s->sasr0, 1, count == 0);
    bool service = count > ((i2s->sacr0 >> 12) & 0xF);
    SetBit(i2s->sasr0, 4, service);
    pxaDmaRequest(i2s->dma, kRequestReceive, service);
    UpdateLine(i2s);
}

}  // namespace

void pxaI2sDriveLine(pxaI2sState* i2s) { UpdateLine(i2s); }

void pxaI2sInit(pxaI2sState* i2s, pxaDmaState* dma, pxaIcState* ic) {
    *i2s = pxaI2sState{};
    i2s->dma = dma;
    i2s->ic = ic;
    i2s->sacr0 = 0x7700;
    i2s->sasr0 = 1;
    i2s->sadiv = 0x1A;
}

bool pxaI2sPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* i2s = static_cast<pxaI2sState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaI2sPrvMemAccessF", write, size, address);
    uint32_t offset = address - kPxaI2sBase;
    if (!write) {
        uint32_t value;
        switch (offset) {
            case 0x00: value = i2s->sacr0; break;
            case 0x04: value = i2s->sacr1; break;
            case 0x0C: value = i2s->sasr0; break;
            case 0x14: value = i2s->saimr; break;
            case 0x60: value = i2s->sadiv; break;
            case 0x80:
                if (!i2s->rxCount) {
                    std::fputs("RX fifo underrun\n", stderr);
                    return false;
                }
                value = i2s->rx[0];
                // Shifts the remaining entries down so the head stays at index 0.
                for (unsigned i = 1; i < i2s->rxCount; ++i) i2s->rx[i - 1] = i2s->rx[i];
                --i2s->rxCount;
                UpdateReceive(i2s);
                break;
            default: return false;
        }
        pxaStore32(buffer, value);
        return true;
    }
    uint32_t value = pxaLoad32(buffer);
    switch (offset) {
        case 0x00: i2s->sacr0 = uint16_t(value & 0xFF3D); break;
        case 0x04: i2s->sacr1 = uint8_t(value & 0x39); break;
        case 0x14:
            i2s->saimr = uint8_t(value & 0x78);
            UpdateLine(i2s);
            break;
        case 0x18:
            // Writes here only clear: each 1 in bits 5-6 clears that SASR0 bit.
            i2s->sasr0 &= uint16_t(~(value & 0x60));
            UpdateLine(i2s);
            break;
        case 0x60: i2s->sadiv = uint8_t(value & 0x7F); break;
        case 0x80:
            // On overrun the word is dropped, yet status and DMA request are still refreshed.
            if (i2s->txCount == 16) {
                std::fputs("TX fifo overrun\n", stderr);
            } else {
                i2s->tx[i2s->txCount++] = value;
            }
            UpdateTransmit(i2s);
            break;
        default: return false;
    }
    return true;
}

void pxaI2sSave(const pxaI2sState& i2s, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(uint32_t(i2s.sacr0) << 16 | i2s.sasr0);
    chunk->Put32(uint32_t(i2s.sacr1) << 24 | uint32_t(i2s.sadiv) << 16 | uint32_t(i2s.saimr) << 8 | i2s.txCount);
    chunk->Put32(i2s.rxCount);
    for (uint32_t entry : i2s.tx) chunk->Put32(entry);
    for (uint32_t entry : i2s.rx) chunk->Put32(entry);
}

// Both counts are checked before any field changes, so a refused or short image leaves the
// controller as it was; SASR0 is taken as saved, not recomputed from the counts.
bool pxaI2sLoad(pxaI2sState& i2s, SavestateChunk* chunk) {
    uint32_t words[kChunkPxaI2sWords];
    for (uint32_t& word : words) word = chunk->Get32();
    if (chunk->Failed()) return false;
    uint32_t txCount = words[1] & 0xFF, rxCount = words[2];
    if (txCount > 16 || rxCount > 16) {
        std::fputs("I2S: saved state refused\n", stderr);
        return false;
    }
    i2s.sacr0 = uint16_t(words[0] >> 16);
    i2s.sasr0 = uint16_t(words[0]);
    i2s.sacr1 = uint8_t(words[1] >> 24);
    i2s.sadiv = uint8_t(words[1] >> 16);
    i2s.saimr = uint8_t(words[1] >> 8);
    i2s.txCount = uint8_t(txCount);
    i2s.rxCount = uint8_t(rxCount);
    for (unsigned i = 0; i < 16; ++i) {
        i2s.tx[i] = words[3 + i];
        i2s.rx[i] = words[19 + i];
    }
    return true;
}
