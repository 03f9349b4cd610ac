/*
 * Models UART registers with two 64-entry rings of 16-bit entries, whose upper bits carry receive
 * errors, plus a transmit shift register and single holding registers for non-FIFO mode. A peer
 * attached through pxaUartAttach supplies received words and takes sent ones, and it may report
 * itself busy and step itself. pxaUartTick runs from the service tick that pxaUartSend kicks; it
 * moves one word each way, then pxaUartUpdate rederives LSR, IIR and the interrupt line. The
 * BCM2035 peer matches one command, then answers with a response and an acknowledgement after
 * timed pauses before resetting.
 */
#include "soc/PxaUart.h"

#include <cstdio>
#include <cstring>

#include "soc/PxaAccess.h"
#include "soc/PxaIc.h"
#include "soc/SoC.h"
#include "vexo/CPU.h"

namespace {

// Marks an empty ring when held by the read index, since equal indices otherwise mean 64 entries.
constexpr uint8_t kEmpty = 255;
constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrThrEmpty = 0x20, kLsrTxEmpty = 0x40;
// Entry bits 9-11 carry the receive errors that pxaUartUpdate copies into LSR bits 2-4.
constexpr uint16_t kRxErrors = 0xE00;

// Defaults that let the tick call receive and transmit without a null check: no data arrives and
// sent words are dropped.
uint16_t NoData(void*) { return kUartNoData; }
void Discard(void*, uint16_t) {}

bool FifosOn(const pxaUartState* uart) { return uart->fcr & 1; }

unsigned Count(uint8_t read, uint8_t write) {
    if (read == kEmpty) return 0;
    // Indices wrap at 64: read 60 and write 4 give (4 - 60) & 63 = 8. Equal indices with a real
    // read index mean a full ring.
    unsigned count = (write - read) & 63;
    return count ? count : 64;
}

// Appends to a ring of 64; false when full.
bool Append(uint16_t* fifo, uint8_t& read, uint8_t& write, uint16_t value) {
    if (Count(read, write) == 64) return false;
    // An empty ring restarts reading at the write index.
    if (read == kEmpty) read = write;
    fifo[write] = value;
    write = (write + 1) & 63;
    return true;
}

// The ring must be nonempty; taking the last entry sets the read index to empty.
uint16_t Take(const uint16_t* fifo, uint8_t& read, uint8_t write) {
    uint16_t value = fifo[read];
    read = (read + 1) & 63;
    if (read == write) read = kEmpty;
    return value;
}

// Copies the first `size` bytes of the value, so a byte read gets a single byte.
void Store(void* buffer, uint32_t size, uint32_t value) { std::memcpy(buffer, &value, size); }

}  // namespace

void pxaUartInit(pxaUartState* uart, pxaIcState* ic, unsigned line, uint32_t base, pxaServiceKickF kick,
                 void* kickContext) {
    *uart = pxaUartState{};
    uart->ic = ic;
    uart->line = line;
    uart->base = base;
    uart->kick = kick;
    uart->kickContext = kickContext;
    // Installs the no-data and discard defaults, with no busy or step callback.
    pxaUartAttach(uart, nullptr, nullptr, nullptr, nullptr, nullptr);
    uart->txRead = uart->rxRead = kEmpty;
    uart->ier = 0x60;
    uart->iir = 0x01;
    // Both transmit flags are set: the shift and holding registers start empty.
    uart->lsr = 0x60;
    uart->msr = 0x10;
}

void pxaUartAttach(pxaUartState* uart, void* peer, pxaUartReceiveF receive, pxaUartTransmitF transmit,
                   pxaUartBusyF busy, pxaUartStepF step) {
    uart->peer = peer;
    uart->receive = receive ? receive : NoData;
    uart->transmit = transmit ? transmit : Discard;
    uart->busy = busy;
    uart->step = step;
}

void pxaUartSend(pxaUartState* uart, uint16_t value) {
    // An idle shift register takes the word at once and kicks the service tick, which sends it.
    if (uart->lsr & kLsrTxEmpty) {
        uart->txShift = value;
        uart->lsr &= ~kLsrTxEmpty;
        uart->kick(uart->kickContext, 0);
    } else if (FifosOn(uart)) {
        // In FIFO mode, THR-empty clears once more than 32 words wait and returns in the tick that
        // leaves at most 32. A word that finds all 64 entries taken is lost.
        if (Append(uart->txFifo, uart->txRead, uart->txWrite, value) && Count(uart->txRead, uart->txWrite) > 32) {
            uart->lsr &= ~kLsrThrEmpty;
        }
    } else if (uart->lsr & kLsrThrEmpty) {
        // Without FIFOs the word waits in the holding register; if that is already occupied, the
        // word is lost.
        uart->txHolding = value;
        uart->lsr &= ~kLsrThrEmpty;
    }
}

void pxaUartUpdate(pxaUartState* uart) {
    uint8_t code = 1;
    // Only the four flag bits survive; the error bits and bit 7 are recomputed below on each call.
    uart->lsr &= kLsrDataReady | kLsrOverrun | kLsrThrEmpty | kLsrTxEmpty;
    auto errorBits = [uart](uint16_t entry) {
        if (entry & 0x800) uart->lsr |= 0x10;
        if (entry & 0x400) uart->lsr |= 0x08;
        if (entry & 0x200) uart->lsr |= 0x04;
    };
    if (FifosOn(uart)) {
        unsigned count = Count(uart->rxRead, uart->rxWrite);
        bool error = false;
        // Any erroneous entry raises the error interrupt, but the LSR error bits come from the
        // head entry alone.
        for (unsigned i = 0; i < count; ++i) error |= (uart->rxFifo[(uart->rxRead + i) & 63] & kRxErrors) != 0;
        if (count) errorBits(uart->rxFifo[uart->rxRead]);
        // FCR bits 6-7 pick the trigger level: FCR 0x81 selects 16 entries.
        static constexpr unsigned kTrigger[4] = {1, 8, 16, 32};
        // Priority runs as follows: error (code 6), then data at the trigger (4), then timeout
        // (0xC, when data waits after more than three idle ticks). THR empty (2) is chosen only
        // when nothing else is pending, and code 1 means none.
        if (error && (uart->ier & 4)) {
            code = 6;
            uart->lsr |= 0x80;
        } else if (count >= kTrigger[uart->fcr >> 6] && (uart->ier & 1)) {
            code = 4;
        } else if (count && uart->idleTicks > 3 && (uart->ier & 1)) {
            code = 0xC;
        }
    } else {
        errorBits(uart->rxHolding);
        bool error = (uart->lsr & kLsrDataReady) && (uart->rxHolding & kRxErrors);
        if (error && (uart->ier & 4)) code = 6;
        else if ((uart->lsr & kLsrDataReady) && (uart->ier & 1)) code = 4;
    }
    if (code == 1 && (uart->lsr & kLsrThrEmpty) && (uart->ier & 2)) code = 2;
    // The top two IIR bits keep what the FCR write set.
    uart->iir = uint8_t((uart->iir & 0xC0) | code);
    // The line rises only with MCR bit 3 set and bit 4 clear.
    bool level = code != 1 && (uart->mcr & 0x08) && !(uart->mcr & 0x10);
    pxaIcSetLine(uart->ic, uart->line, level);
}

bool pxaUartTick(void* context) {
    auto* uart = static_cast<pxaUartState*>(context);
    // The peer steps first, so its timed state changes are seen in this same tick.
    if (uart->step) uart->step(uart->peer);
    if (!(uart->lsr & kLsrTxEmpty)) {
        uart->transmit(uart->peer, uart->txShift);
        if (FifosOn(uart)) {
            // The shifter goes idle only when the FIFO has nothing to refill it.
            if (uart->txRead == kEmpty) {
                uart->lsr |= kLsrTxEmpty;
            } else {
                uart->txShift = Take(uart->txFifo, uart->txRead, uart->txWrite);
                if (Count(uart->txRead, uart->txWrite) <= 32) uart->lsr |= kLsrThrEmpty;
            }
        } else if (uart->lsr & kLsrThrEmpty) {
            // Here THR-empty means the holding register is empty, so the shifter goes idle.
            // Otherwise the held word moves into the shifter and the holding register frees.
            uart->lsr |= kLsrTxEmpty;
        } else {
            uart->txShift = uart->txHolding;
            uart->lsr |= kLsrThrEmpty;
        }
    }
    uint16_t received = uart->receive(uart->peer);
    if (received == kUartNoData) {
        // Idle ticks saturate at 5, enough for the timeout test above 3; any received word resets
        // them.
        if (uart->idleTicks < 5) ++uart->idleTicks;
    } else {
        uart->idleTicks = 0;
        bool wasReady = uart->lsr & kLsrDataReady;
        uart->lsr |= kLsrDataReady;
        if (FifosOn(uart)) {
            if (!Append(uart->rxFifo, uart->rxRead, uart->rxWrite, received)) uart->lsr |= kLsrOverrun;
        } else if (wasReady) {
            // Without FIFOs, a word that arrives before the last one was read sets overrun and is
            // dropped, keeping the old word.
            uart->lsr |= kLsrOverrun;
        } else {
            uart->rxHolding = received;
        }
    }
    pxaUartUpdate(uart);
    // The tick keeps running while the peer is busy or a word is still in the shifter.
    return (uart->busy && uart->busy(uart->peer)) || !(uart->lsr & kLsrTxEmpty);
}

bool pxaUartPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* uart = static_cast<pxaUartState*>(context);
    // Only byte and word accesses are served; others are reported and succeed without effect.
    if (size != 1 && size != 4) {
        // The access succeeds without effect.
        pxaUnexpectedAccess("pxaUartPrvMemAccessF", write, size, address);
        return true;
    }
    uint32_t offset = (address - uart->base) & ~3u;
    // LCR bit 7 switches offsets 0 and 4 to the divisor latches.
    bool divisor = uart->lcr & 0x80;
    if (!write) {
        uint32_t value = 0;
        switch (offset) {
            // The receive register pops only while data is ready and otherwise reads 0. In FIFO
            // mode, data-ready clears only when the ring empties.
            case 0x00:
                if (divisor) {
                    value = uart->dll;
                } else if (uart->lsr & kLsrDataReady) {
                    if (FifosOn(uart)) {
                        value = Take(uart->rxFifo, uart->rxRead, uart->rxWrite) & 0xFF;
                        if (uart->rxRead == kEmpty) uart->lsr &= ~kLsrDataReady;
                    } else {
                        value = uart->rxHolding & 0xFF;
                        uart->lsr &= ~kLsrDataReady;
                    }
                    pxaUartUpdate(uart);
                }
                break;
            case 0x04: value = divisor ? uart->dlh : uart->ier; break;
            // Reading IIR or LSR clears nothing; pxaUartUpdate rederives both.
            case 0x08: value = uart->iir; break;
            case 0x0C: value = uart->lcr; break;
            case 0x10: value = uart->mcr; break;
            case 0x14: value = uart->lsr; break;
            case 0x18: value = uart->msr; break;
            case 0x1C: value = uart->spr; break;
            case 0x20: value = uart->isr; break;
        }
        Store(buffer, size, value);
        return true;
    }
    // Only the first byte of the buffer is taken, for word writes as well.
    uint8_t value = *static_cast<const uint8_t*>(buffer);
    switch (offset) {
        case 0x00:
            if (divisor) {
                uart->dll = value;
                return true;
            }
            pxaUartSend(uart, value);
            break;
        case 0x04:
            if (divisor) {
                uart->dlh = value;
                return true;
            }
            // A change of IER bit 7 halts the CPU, and the old bit is kept.
            if ((value ^ uart->ier) & 0x80) {
                // Nothing here serves a UART's DMA requests.
                cpuHalt(uart->ic->cpu, "pxaUART: DMA mode cannot be enabled");
                value = uint8_t((value & 0x7F) | (uart->ier & 0x80));
            }
            // Setting IER bit 6 restores LSR and MSR to their reset values.
            if ((value & 0x40) && !(uart->ier & 0x40)) {
                uart->lsr = 0x60;
                uart->msr = 0x10;
            }
            uart->ier = value;
            break;
        case 0x08:
            // FIFO resets act only on the write that changes FCR bit 0. Enabling clears RX when
            // bit 1 is set and TX when bit 2 is, and sets the top IIR bits; disabling empties both
            // rings.
            if ((value ^ uart->fcr) & 1) {
                if (value & 1) {
                    if (value & 2) uart->rxRead = kEmpty;
                    uart->lsr = 0x60;
                    if (value & 4) uart->txRead = kEmpty;
                    uart->iir = 0xC1;
                } else {
                    uart->lsr = 0x60;
                    uart->iir = 0x01;
                    uart->rxRead = uart->txRead = kEmpty;
                }
            }
            uart->fcr = value;
            break;
        case 0x0C: {
            // Clearing LCR bit 6 after it was set sends a break word to the peer.
            bool breakEnds = (uart->lcr & 0x40) && !(value & 0x40);
            uart->lcr = value;
            if (breakEnds) pxaUartSend(uart, kUartBreak);
            break;
        }
        case 0x10: uart->mcr = value; break;
        case 0x1C: uart->spr = value; break;
        case 0x20:
            uart->isr = value;
            if (value & 3) std::fputs("UART: IrDA mode set on UART\n", stderr);
            break;
        case 0x14:
        // Writes to LSR and MSR are ignored but still refresh the interrupt state; unknown offsets
        // return without that refresh.
        case 0x18: break;
        default: return true;
    }
    pxaUartUpdate(uart);
    return true;
}

namespace {

void SaveFifo(const uint16_t* fifo, uint8_t read, uint8_t write, SavestateChunk* chunk) {
    // Each ring takes 33 words: the read index in bits 8-15 with the write index below it, then
    // the entries in pairs with the even entry in the low half.
    chunk->Put32(uint32_t(read) << 8 | write);
    for (unsigned i = 0; i < 64; i += 2) chunk->Put32(fifo[i] | uint32_t(fifo[i + 1]) << 16);
}

void LoadFifo(uint16_t* fifo, uint8_t& read, uint8_t& write, SavestateChunk* chunk) {
    uint32_t indices = chunk->Get32();
    uint16_t entries[64];
    for (unsigned i = 0; i < 64; i += 2) {
        uint32_t word = chunk->Get32();
        entries[i] = uint16_t(word);
        entries[i + 1] = uint16_t(word >> 16);
    }
    // A failed read leaves the ring and its indices as they were.
    if (chunk->Failed()) return;
    std::memcpy(fifo, entries, sizeof entries);
    // An index outside the ring is taken modulo its size; only the read index may be "empty".
    read = uint8_t(indices >> 8);
    if (read != kEmpty) read &= 63;
    write = uint8_t(indices) & 63;
}

}  // namespace

void pxaUartSave(const pxaUartState& uart, SavestateChunk* chunk) {
    if (!chunk) return;
    SaveFifo(uart.txFifo, uart.txRead, uart.txWrite, chunk);
    SaveFifo(uart.rxFifo, uart.rxRead, uart.rxWrite, chunk);
    // 72 words in all: the two rings, then shift and holding, then receive holding, then three
    // words packing the byte registers with the line number and idle ticks, then ISR.
    chunk->Put32(uint32_t(uart.txShift) << 16 | uart.txHolding);
    chunk->Put32(uart.rxHolding);
    chunk->Put32(uint32_t(uart.line) << 24 | uint32_t(uart.idleTicks) << 16 | uint32_t(uart.ier) << 8 | uart.iir);
    chunk->Put32(uint32_t(uart.fcr) << 24 | uint32_t(uart.lcr) << 16 | uint32_t(uart.lsr) << 8 | uart.mcr);
    chunk->Put32(uint32_t(uart.msr) << 24 | uint32_t(uart.spr) << 16 | uint32_t(uart.dll) << 8 | uart.dlh);
    chunk->Put32(uart.isr);
}

bool pxaUartLoad(pxaUartState& uart, SavestateChunk* chunk) {
    // Working on a copy leaves the UART unchanged when the chunk is short; the callbacks, peer and
    // base come from the live instance.
    pxaUartState loaded = uart;
    LoadFifo(loaded.txFifo, loaded.txRead, loaded.txWrite, chunk);
    LoadFifo(loaded.rxFifo, loaded.rxRead, loaded.rxWrite, chunk);
    uint32_t shift = chunk->Get32(), rxHolding = chunk->Get32(), w1 = chunk->Get32(), w2 = chunk->Get32(),
             w3 = chunk->Get32(), isr = chunk->Get32();
    if (chunk->Failed()) return false;
    loaded.txShift = uint16_t(shift >> 16);
    loaded.txHolding = uint16_t(shift);
    loaded.rxHolding = uint16_t(rxHolding);
    // The line number is the instance's own; the saved one is not taken.
    loaded.idleTicks = uint8_t(w1 >> 16) > 5 ? 5 : uint8_t(w1 >> 16);
    loaded.ier = uint8_t(w1 >> 8);
    loaded.iir = uint8_t(w1);
    loaded.fcr = uint8_t(w2 >> 24);
    loaded.lcr = uint8_t(w2 >> 16);
    loaded.lsr = uint8_t(w2 >> 8);
    loaded.mcr = uint8_t(w2);
    loaded.msr = uint8_t(w3 >> 24);
    loaded.spr = uint8_t(w3 >> 16);
    loaded.dll = uint8_t(w3 >> 8);
    loaded.dlh = uint8_t(w3);
    loaded.isr = uint8_t(isr);
    uart = loaded;
    // Rederives LSR error bits, IIR and the line from the loaded registers.
    pxaUartUpdate(&uart);
    return true;
}

// The BCM2035.

namespace {

constexpr uint8_t kUploadCommand[] = {0x01, 0x2E, 0xFC, 0x00};
constexpr uint8_t kUploadResponse[] = {0x04, 0x0E, 0x04, 0x01, 0x2E, 0xFC, 0x00};
constexpr uint8_t kAck[] = {0xFF, 0xFF};
// The pauses after the command (10 ms) and after each reply (150 ms), in SoC time nanoseconds.
constexpr uint64_t kCommandDelayNs = 10000000, kResponseDelayNs = 150000000;

// Sets the state and starts matching its sequence from the first byte; Send reuses this and then
// flips the mode.
void Expect(bcm2035State* chip, uint8_t state, const uint8_t* sequence, uint32_t length) {
    chip->state = state;
    chip->mode = kBcmExpecting;
    chip->sequence = sequence;
    chip->length = length;
    chip->position = 0;
}

void Send(bcm2035State* chip, uint8_t state, const uint8_t* sequence, uint32_t length) {
    Expect(chip, state, sequence, length);
    chip->mode = kBcmSending;
}

// Records the current SoC time so Step can tell when the delay has passed.
void Wait(bcm2035State* chip, uint8_t state, uint64_t delay) {
    chip->state = state;
    chip->mode = kBcmWaiting;
    chip->sequence = nullptr;
    chip->length = chip->position = 0;
    chip->waitDelay = delay;
    chip->waitStart = chip->soc->GetTime();
}

// The sequence that belongs to a state (none for the waits).
void SequenceOf(bcm2035State* chip) {
    // Saves do not carry the sequence pointer, so a load rebuilds it here from the state.
    switch (chip->state) {
        case 0: chip->sequence = kUploadCommand; break;
        case 2: chip->sequence = kUploadResponse; break;
        case 4: chip->sequence = kAck; break;
        default: chip->sequence = nullptr; break;
    }
}

}  // namespace

void bcm2035Init(bcm2035State* chip, SoC* soc) {
    *chip = bcm2035State{};
    chip->soc = soc;
    // Starts in state 0, expecting the command.
    Expect(chip, 0, kUploadCommand, sizeof kUploadCommand);
}

void bcm2035Attach(bcm2035State* chip, pxaUartState* uart) {
    pxaUartAttach(uart, chip, bcm2035Receive, bcm2035Transmit, bcm2035Busy, bcm2035Step);
}

void bcm2035Transmit(void* context, uint16_t value) {
    auto* chip = static_cast<bcm2035State*>(context);
    if (chip->mode != kBcmExpecting) return;
    // A mismatched byte restarts matching at position 0, and that byte is not tried again as a
    // first byte.
    if (value == chip->sequence[chip->position]) {
        // After the full command, state 1 pauses before the response.
        if (++chip->position == chip->length) {
            std::fputs("BCM2035: upload command received\n", stderr);
            Wait(chip, 1, kCommandDelayNs);
        }
    } else {
        chip->position = 0;
    }
}

uint16_t bcm2035Receive(void* context) {
    auto* chip = static_cast<bcm2035State*>(context);
    // Yields bytes only in sending mode, one per call, which the UART tick makes once per service
    // tick.
    if (chip->mode != kBcmSending) return kUartNoData;
    uint8_t value = chip->sequence[chip->position];
    if (++chip->position == chip->length) {
        // Finishing state 2's response leads to the pause in state 3; finishing the
        // acknowledgement in state 4 leads to the final pause in state 5.
        if (chip->state == 2) {
            std::fputs("BCM2035: response sent off\n", stderr);
            Wait(chip, 3, kResponseDelayNs);
        } else {
            std::fputs("BCM2035: ACK sent off\n", stderr);
            Wait(chip, 5, kResponseDelayNs);
        }
    }
    return value;
}

// Any state past the first keeps the UART tick running, so the waits and sends progress.
bool bcm2035Busy(void* context) { return static_cast<bcm2035State*>(context)->state != 0; }

void bcm2035Step(void* context) {
    auto* chip = static_cast<bcm2035State*>(context);
    // Returns until the recorded delay elapses; sending and expecting states pass through
    // untouched.
    if (chip->mode != kBcmWaiting || chip->soc->GetTime() < chip->waitStart + chip->waitDelay) return;
    switch (chip->state) {
        case 1:
            std::fputs("BCM2035: sending EnterUpload response\n", stderr);
            Send(chip, 2, kUploadResponse, sizeof kUploadResponse);
            break;
        case 3:
            std::fputs("BCM2035: sending ACK\n", stderr);
            Send(chip, 4, kAck, sizeof kAck);
            break;
        // State 5 ends the exchange, and matching starts over.
        default:
            std::fputs("BCM2035: resetting state machine\n", stderr);
            Expect(chip, 0, kUploadCommand, sizeof kUploadCommand);
            break;
    }
}

void bcm2035Save(const bcm2035State& chip, SavestateChunk* chunk) {
    if (!chunk) return;
    // Seven words: state and mode, then length, then position, then delay and start as low and
    // high halves.
    chunk->Put32(uint32_t(chip.state) << 8 | chip.mode);
    chunk->Put32(chip.length);
    chunk->Put32(chip.position);
    chunk->Put32(uint32_t(chip.waitDelay));
    chunk->Put32(uint32_t(chip.waitDelay >> 32));
    chunk->Put32(uint32_t(chip.waitStart));
    chunk->Put32(uint32_t(chip.waitStart >> 32));
}

bool bcm2035Load(bcm2035State& chip, SavestateChunk* chunk) {
    uint32_t modes = chunk->Get32(), length = chunk->Get32(), position = chunk->Get32();
    uint64_t delay = chunk->Get32();
    delay |= uint64_t(chunk->Get32()) << 32;
    uint64_t start = chunk->Get32();
    start |= uint64_t(chunk->Get32()) << 32;
    if (chunk->Failed()) return false;
    bcm2035State loaded = chip;
    loaded.state = uint8_t(modes >> 8);
    loaded.mode = uint8_t(modes);
    SequenceOf(&loaded);
    // Each state has one mode and one sequence; a state, mode or position that does not fit them
    // is refused (the chip keeps its state) rather than read past the sequence.
    static constexpr uint8_t kModeOf[6] = {kBcmExpecting, kBcmWaiting, kBcmSending, kBcmWaiting, kBcmSending,
                                           kBcmWaiting};
    static constexpr uint32_t kLengthOf[6] = {sizeof kUploadCommand, 0, sizeof kUploadResponse, 0, sizeof kAck, 0};
    // For example, state 2 must be sending with the response's length and a position below it. A
    // wait needs length and position 0. A position equal to the length would mean a finished
    // sequence that should already have moved on.
    if (loaded.state > 5 || loaded.mode != kModeOf[loaded.state] || length != kLengthOf[loaded.state] ||
        position > length || (length && position == length)) {
        std::fputs("BCM2035: saved state refused\n", stderr);
        return false;
    }
    loaded.length = length;
    loaded.position = position;
    loaded.waitDelay = delay;
    loaded.waitStart = start;
    chip = loaded;
    return true;
}
