/*
 * Emulates a PXA I2C bus master whose transfers finish at once, inside the guest's ICR write, by
 * broadcasting START, STOP, send and receive operations to the registered slave callbacks.
 * pxaI2cPrvMemAccessF hands ICR writes to WriteIcr, which sends the address or a data byte from
 * IDBR, or fills IDBR from the slaves, then updates ISR and the controller line. The busy bit
 * outlives a STOP until the next register write, through busReleased. Save and load carry the
 * registers and both flags in three words.
 */
#include "soc/PxaI2c.h"

#include <cstdio>
#include <new>

#include "soc/MemBus.h"
#include "soc/PxaAccess.h"
#include "soc/PxaIc.h"

namespace {

// ICR bits.
constexpr uint16_t kStart = 1u << 0, kStop = 1u << 1, kAckNak = 1u << 2, kTransferByte = 1u << 3,
                   kMasterAbort = 1u << 4, kUnitEnable = 1u << 6;
// ISR bits.
constexpr uint16_t kReadMode = 1u << 0, kAckStatus = 1u << 1, kUnitBusy = 1u << 2, kTxEmpty = 1u << 6,
                   kRxFull = 1u << 7;

// ORs every registered slave's answer, so with no slave a send yields 0 (unacknowledged) and a
// receive yields byte 0.
uint32_t Broadcast(pxaI2cState* i2c, unsigned op, uint32_t value) {
    uint32_t result = 0;
    for (const auto& slave : i2c->slaves) {
        if (slave.function) result |= slave.function(slave.context, op, value);
    }
    return result;
}

// Read mode ends at once, but ISR's busy bit stays set until the next register write, so a guest
// polling ISR after the STOP still sees the unit busy.
void Stop(pxaI2cState* i2c) {
    Broadcast(i2c, kI2cStop, 0);
    i2c->isr &= ~kReadMode;
    i2c->busReleased = 1;
}

// kTxEmpty still set means no new IDBR since the last send; the byte goes out anyway. ISR bit 1
// set records that nobody acknowledged.
void SendByte(pxaI2cState* i2c) {
    if (i2c->isr & kTxEmpty) std::fputs("i2c: sending from empty buffer\n", stderr);
    bool acknowledged = Broadcast(i2c, kI2cSend, i2c->idbr) != 0;
    i2c->isr = uint16_t(acknowledged ? i2c->isr & ~kAckStatus : i2c->isr | kAckStatus);
    i2c->isr |= kTxEmpty;
}

// Each entry pairs an ISR status bit with the ICR bit enabling it; the line is high while any pair
// has both set, e.g. ISR bit 6 (kTxEmpty) with ICR bit 8.
void UpdateLine(pxaI2cState* i2c) {
    static constexpr struct {
        uint16_t status, enable;
    } kSources[] = {{1u << 6, 1u << 8}, {1u << 7, 1u << 9}, {1u << 10, 1u << 10},
                    {1u << 4, 1u << 11}, {1u << 5, 1u << 12}, {1u << 9, 1u << 13}};
    bool level = false;
    for (const auto& source : kSources) level |= (i2c->isr & source.status) && (i2c->icr & source.enable);
    pxaIcSetLine(i2c->ic, i2c->line, level);
}

// ICR keeps the value even when the unit is disabled; then nothing happens and the line keeps its
// level. START, then the byte, then STOP run in that order, so one write can begin and end a
// transfer.
void WriteIcr(pxaI2cState* i2c, uint16_t value) {
    uint16_t old = i2c->icr;
    i2c->icr = value;
    if (!(value & kUnitEnable)) return;
    // Only a rising START begins a transfer; slaves get 1 when the unit was already busy, a
    // repeated START.
    if ((value & kStart) && !(old & kStart)) {
        Broadcast(i2c, kI2cStart, (i2c->isr & kUnitBusy) ? 1 : 0);
        i2c->addressPending = 1;
        i2c->isr |= kUnitBusy;
    }
    if (value & kTransferByte) {
        if (i2c->addressPending) {
            // The first byte after START is the address: its bit 0 sets read mode, e.g. IDBR 0xA1
            // makes the next transfers receives.
            i2c->isr = uint16_t((i2c->isr & ~kReadMode) | (i2c->idbr & 1));
            SendByte(i2c);
            i2c->addressPending = 0;
        } else if (i2c->isr & kReadMode) {
            if (i2c->isr & kRxFull) std::fputs("i2c: recving into full buffer\n", stderr);
            i2c->idbr = uint8_t(Broadcast(i2c, kI2cReceive, (value & kAckNak) ? 0 : 1));
            i2c->isr = uint16_t((value & kAckNak) ? i2c->isr | kAckStatus : i2c->isr & ~kAckStatus);
            i2c->isr |= kRxFull;
        } else {
            SendByte(i2c);
        }
        if (value & kStop) Stop(i2c);
        // TB clears itself, so each further byte needs another ICR write that sets it.
        i2c->icr &= ~kTransferByte;
    }
    if (value & kMasterAbort) Stop(i2c);
    UpdateLine(i2c);
}

}  // namespace

void pxaI2cDriveLine(pxaI2cState* i2c) { UpdateLine(i2c); }

pxaI2cState* pxaI2cCreate(memBus* bus, pxaIcState* ic, uint32_t base, unsigned line) {
    auto* i2c = new (std::nothrow) pxaI2cState{};
    if (!i2c) {
        std::fputs("cannot alloc I2C\n", stderr);
        return nullptr;
    }
    i2c->ic = ic;
    i2c->base = base;
    i2c->line = line;
    i2c->isr = 0x40;
    if (!memBusAddRegion(bus, base, kPxaI2cSize, pxaI2cPrvMemAccessF, i2c)) {
        std::fprintf(stderr, "cannot add I2C to MEM at 0x%08x\n", unsigned(base));
        delete i2c;
        return nullptr;
    }
    return i2c;
}

void pxaI2cDestroy(pxaI2cState* i2c) { delete i2c; }

bool pxaI2cAddSlave(pxaI2cState* i2c, pxaI2cSlaveF function, void* context) {
    for (auto& slave : i2c->slaves) {
        if (!slave.function) {
            slave = {function, context};
            return true;
        }
    }
    return false;
}

bool pxaI2cPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* i2c = static_cast<pxaI2cState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaI2cPrvMemAccessF", write, size, address);
    uint32_t offset = address - i2c->base;
    // Offsets come from this unit's own base, so both bus units share this handler; only multiples
    // of 8 up to 0x20 answer.
    if (offset > 0x20 || (offset & 7) == 4 || (offset & 3)) return false;
    if (!write) {
        uint32_t value = 0;
        switch (offset) {
            case 0x00: value = 3; break;
            case 0x08:
                value = i2c->idbr;
                UpdateLine(i2c);
                break;
            case 0x10: value = i2c->icr; break;
            case 0x18: value = i2c->isr; break;
            case 0x20: value = i2c->isar; break;
        }
        pxaStore32(buffer, value);
        return true;
    }
    if (offset == 0x00) return false;  // IBMR is read-only
    uint32_t value = pxaLoad32(buffer);
    if (i2c->busReleased) {
        i2c->busReleased = 0;
        i2c->isr &= ~kUnitBusy;
    }
    switch (offset) {
        case 0x08:
            i2c->isr &= ~kTxEmpty;
            i2c->idbr = uint8_t(value);
            break;
        case 0x10: WriteIcr(i2c, uint16_t(value)); break;
        case 0x18:
            // A cleared status bit drops its interrupt at once, or the handler would be
            // re-entered until the next ICR write.
            i2c->isr &= ~(value & 0x6F0);
            UpdateLine(i2c);
            break;
        case 0x20: i2c->isar = uint8_t(value & 0x7F); break;
    }
    return true;
}

// ICR above ISR, IDBR above ISAR, then addressPending in bit 1 and busReleased in bit 0; e.g. ICR
// 0x48 with ISR 0x40 packs to 0x00480040.
void pxaI2cSave(const pxaI2cState& i2c, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(uint32_t(i2c.icr) << 16 | i2c.isr);
    chunk->Put32(uint32_t(i2c.idbr) << 8 | i2c.isar);
    chunk->Put32(uint32_t(i2c.addressPending) << 1 | i2c.busReleased);
}

bool pxaI2cLoad(pxaI2cState& i2c, SavestateChunk* chunk) {
    uint32_t registers = chunk->Get32(), bytes = chunk->Get32(), flags = chunk->Get32();
    if (chunk->Failed()) return false;
    i2c.icr = uint16_t(registers >> 16);
    i2c.isr = uint16_t(registers);
    i2c.idbr = uint8_t(bytes >> 8);
    i2c.isar = uint8_t(bytes);
    i2c.addressPending = (flags >> 1) & 1;
    i2c.busReleased = flags & 1;
    return true;
}
