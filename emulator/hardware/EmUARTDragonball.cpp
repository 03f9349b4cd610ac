/*
 * Models one Dragonball UART's FIFOs against the serial transport wired to it. Guest register
 * accesses arrive as State records: StateChanged applies a written record (clearing FIFOs when an
 * enable bit drops, passing line settings and break on, sending or looping back the transmit byte)
 * and ends in UpdateState. UpdateState pulls waiting input into the receive FIFO, recomputes the
 * status flags and stores the record as fState, which the next StateChanged compares against to
 * find changed bits. With cycle timing on, the UART registers as a cycle consumer, and OnCycles
 * returns the line to idle once the busy deadline that SendByte or UpdateState set has passed.
 */
#include "emulator/hardware/EmUARTDragonball.h"

#include <algorithm>
#include <cstddef>

#include "common/Diagnostics.h"
#include "emulator/EmSession.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmTransportSerial.h"

namespace {

struct Capacities {
    int32_t receive, transmit;
};

// Depths are fixed at construction; FifoLevelThreshold works from them unless a second VZ UART's
// HMARK level is set.
Capacities FifoCapacities(int32_t type, int32_t index) {
    switch (type) {
        case EmUARTDragonball::kType328: return {8, 8};
        case EmUARTDragonball::kTypeEZ: return {12, 8};
        case EmUARTDragonball::kTypeVZ: return index == 0 ? Capacities{12, 8} : Capacities{64, 64};
        default: EmAssert(false); return {8, 8};
    }
}

// The line stays busy this long after the last byte in or out, so that a transport following
// real line timing sees one burst rather than a state change per byte.
constexpr uint64_t kReceiveTailMicros = 25000;
// Each byte sent pushes the busy deadline this far past the last cycle total seen.
constexpr uint64_t kTransmitByteMicros = 750;

// Multiplies before dividing to keep precision. For example, 750 µs at 16,000,000 Hz gives 12,000
// cycles.
uint64_t MicrosToCycles(uint64_t micros, uint32_t clockRate) { return uint64_t(clockRate) * micros / 1000000; }

// Answers for every UART constructed with a null link, by asking the global session.
EmUARTDragonball::Link gSessionLink;

}  // namespace

uint32_t EmUARTDragonball::Link::ClockRate() { return gSession.GetClockFrequency(); }

uint64_t EmUARTDragonball::Link::CycleTotal() {
    // Before a processor with a session exists, the total reads as 0.
    if (gCPU && gCPU->Session()) return gCPU->Session()->systemCycles;
    return 0;
}

bool EmUARTDragonball::Link::CpuStopped() { return gSession.IsCpuStopped(); }

EmUARTDragonball::EmUARTDragonball(int32_t type, int32_t index, Link* link)
    : fIndex(index),
      fRxFifo(FifoCapacities(type, index).receive),
      fTxFifo(FifoCapacities(type, index).transmit),
      fLink(link ? link : &gSessionLink) {
    // Recorded so the later records passed in can be checked against the chip type.
    fState.UART_TYPE = type;
}

EmUARTDragonball::~EmUARTDragonball() {
    // The consumer is registered only while cycle timing is on, so it is removed only then.
    if (fCycleTiming) EmHAL::RemoveCycleConsumer(&EmUARTDragonball::OnCycles, this);
    for (int kind = 0; kind < EmSerialTransports::kKinds; ++kind) gSerialTransports.ForKind(kind)->Close();
}

EmTransportSerial* EmUARTDragonball::Transport() {
    // With no root handler, every transport step in this file is skipped.
    return EmHAL::GetRootHandler() ? EmHAL::TransportForUart(fIndex) : nullptr;
}

int32_t EmUARTDragonball::FifoLevelThreshold(bool receive) {
    EmThreadSafeQueue<uint8_t>& fifo = receive ? fRxFifo : fTxFifo;
    switch (fState.UART_TYPE) {
        case kType328:
        case kTypeEZ: return fifo.GetMaxSize() / 2;
        case kTypeVZ: {
            if (fIndex == 1) {
                // For example, receive HMARK bits of 3 give 12; 0 falls back to half of 64, which
                // is 32.
                int32_t level = int32_t((fState.misc >> (receive ? kRxLevelShift : kTxLevelShift)) & 0xF);
                if (level != 0) return level * 4;
            }
            return fifo.GetMaxSize() / 2;
        }
        default: EmAssert(false); return 0;
    }
}

void EmUARTDragonball::UpdateLineState(int32_t newState) {
    // Repeats are dropped, so the transport hears only real transitions.
    if (newState == fLineState) return;
    int32_t oldState = fLineState;
    fLineState = newState;
    if (EmTransportSerial* transport = Transport()) transport->LineStateChanged(oldState, newState);
}

void EmUARTDragonball::UpdateState(State& state, bool popByte) {
    EmAssert(fState.UART_TYPE == state.UART_TYPE);
    bool wasConnected = fConnected;

    if (EmTransportSerial* transport = Transport()) {
        bool canRead = transport->CanRead();
        if (fCycleTiming) {
            // Input appearing starts a receive. When it dries up, the line stays busy 25 ms past
            // the last cycle total before OnCycles may idle it.
            if (canRead && fLineState == kLineIdle) {
                UpdateLineState(kLineReceiving);
            } else if (!canRead && fLineState == kLineReceiving) {
                UpdateLineState(kLineReceiveFinished);
                fLineDeadline = fLastCycles + MicrosToCycles(kReceiveTailMicros, fLink->ClockRate());
            }
        }
        if (canRead) {
            fConnected = true;
            long free = fRxFifo.FreeSlots();
            // Never asks for more than the receive FIFO can hold.
            long count = std::min(free, transport->BytesInBuffer(free));
            // Bytes come in only while the guest lets RTS ask for them.
            if (count > 0 && (fState.misc & (kRtsControl | kRts))) {
                uint8_t buffer[64];
                // One call moves at most 64 bytes; the rest waits for the next update.
                count = std::min<long>(count, long(sizeof buffer));
                if (transport->Read(buffer, count)) {
                    // The count the transport reports is clamped, so the FIFO and the local buffer
                    // are never overrun.
                    count = std::clamp<long>(count, 0, std::min<long>(free, long(sizeof buffer)));
                    for (long i = 0; i < count; ++i) fRxFifo.Enqueue(buffer[i]);
                }
            }
        } else {
            fConnected = false;
        }
    }
    // Only the edge from connected to disconnected sets old-data; nothing here clears it.
    if (wasConnected && !fConnected) state.receiveFlags |= kRxOldData;

    int32_t rxCount = fRxFifo.Count();
    int32_t rxFree = fRxFifo.FreeSlots();
    auto setFlag = [](uint8_t& flags, uint8_t bit, bool on) { flags = uint8_t(on ? flags | bit : flags & ~bit); };
    setFlag(state.receiveFlags, kRxFifoFull, rxFree == 0);
    // For example, a 12-deep FIFO has a threshold of 6, so the half flag is set once 6 or more
    // bytes are waiting.
    setFlag(state.receiveFlags, kRxFifoHalf, FifoLevelThreshold(true) >= rxFree);
    setFlag(state.receiveFlags, kRxDataReady, rxCount > 0);
    if (rxCount > 0 && (state.control & kUartEnable) && (state.control & kRxEnable) && popByte) {
        uint8_t byte = fRxFifo.Dequeue();
        // In 7-bit mode the top bit is masked off.
        state.receiveByte = (state.control & kEightBits) ? byte : byte & 0x7F;
    }

    int32_t txCount = fTxFifo.Count();
    setFlag(state.transmitFlags, kTxFifoEmpty, txCount == 0);
    // For example, an 8-deep FIFO with a threshold of 4 sets this flag while fewer than 4 bytes
    // wait.
    setFlag(state.transmitFlags, kTxFifoHalf, txCount < FifoLevelThreshold(false));
    setFlag(state.transmitFlags, kTxAvail, fTxFifo.FreeSlots() > 0);
    setFlag(state.transmitFlags, kTxBusy, txCount != 0);
    setFlag(state.transmitFlags, kTxCtsStatus, txCount != 0);

    // Stored last, so that the next StateChanged sees which bits the guest changed.
    fState = state;
}

void EmUARTDragonball::StateChanged(State& state, bool sendByte) {
    EmAssert(fState.UART_TYPE == state.UART_TYPE);
    EmTransportSerial* transport = Transport();
    EmTransportSerialConfig settings = transport ? transport->GetConfig() : EmTransportSerialConfig{};

    // Only a falling edge of an enable bit discards that FIFO's contents.
    if ((fState.control & kRxEnable) && !(state.control & kRxEnable)) fRxFifo.Clear();
    if ((fState.control & kTxEnable) && !(state.control & kTxEnable)) fTxFifo.Clear();

    // Encoded as EmTransportSerialConfig expects: 0 none, 1 odd, 2 even.
    settings.parity = (state.control & kParityEnable) ? ((state.control & kOddParity) ? 1 : 2) : 0;
    settings.stopBits = (state.control & kTwoStopBits) ? 2 : 1;
    settings.dataBits = (state.control & kEightBits) ? 8 : 7;
    bool hwHandshake = !(state.transmitFlags & kTxNoCts);
    settings.hwHandshake = hwHandshake;
    // With no root handler the clock is 0, so the baud rate is 0.
    settings.baud = BaudRate(state, EmHAL::GetRootHandler() ? EmHAL::SystemClockHz() : 0);

    if (transport) {
        if ((fState.misc ^ state.misc) & (kRtsControl | kRts)) {
            // Sent only when an RTS bit changed: 2 when RTS follows the FIFO, 1 when RTS is
            // asserted, 0 otherwise.
            transport->SetLineMode((state.misc & kRtsControl) ? 2 : (state.misc & kRts) ? 1 : 0);
        }
        // A disabled UART's settings never reach the transport.
        if (state.control & kUartEnable) transport->SetConfig(settings);
        if ((fState.transmitFlags ^ state.transmitFlags) & kTxSendBreak) {
            transport->SetBreak(state.transmitFlags & kTxSendBreak);
        }
    }

    if (sendByte && (state.control & kUartEnable) && (state.control & kTxEnable)) {
        if (state.misc & kLoopback) {
            // In loopback the byte goes straight to the receive FIFO and is dropped when it is
            // full.
            if (fRxFifo.FreeSlots() > 0) fRxFifo.Enqueue(uint8_t(state.transmitByte));
        } else {
            SendByte(state, transport, hwHandshake);
        }
    }

    // No byte is popped; this only refreshes the flags and records the state.
    UpdateState(state, false);
}

void EmUARTDragonball::SendByte(const State& state, EmTransportSerial* transport, bool hwHandshake) {
    if (fCycleTiming) {
        // A line that is receiving stays so, and its deadline is not touched.
        if (fLineState == kLineIdle || fLineState == kLineReceiveFinished) UpdateLineState(kLineTransmitting);
        if (fLineState == kLineTransmitting) {
            fLineDeadline = fLastCycles + MicrosToCycles(kTransmitByteMicros, fLink->ClockRate());
        }
    }

    uint8_t byte = uint8_t(state.transmitByte);
    if (transport && transport->CanWrite()) {
        // The new byte queues behind any held bytes, and up to 64 are flushed in order. On a full
        // FIFO the new byte is lost, but the queue still drains.
        if (fTxFifo.FreeSlots() > 0) fTxFifo.Enqueue(byte);
        if (transport->CanWrite()) {
            uint8_t buffer[64];
            long count = 0;
            while (fTxFifo.Count() > 0 && count < long(sizeof buffer)) buffer[count++] = fTxFifo.Dequeue();
            if (count > 0) transport->Write(count, buffer);
        }
        return;
    }
    // Nothing can take the byte now: with handshake it waits in the FIFO for the other end.
    if (hwHandshake && fTxFifo.FreeSlots() > 0) fTxFifo.Enqueue(byte);
}

int32_t EmUARTDragonball::BaudRate(const State& state, uint32_t systemClockHz) {
    static constexpr int32_t kStandardRates[] = {150,   300,   600,   1200,  1800,   2400,   3600,  4800, 7200,
                                                 9600,  14400, 19200, 28800, 38400, 57600, 115200, 230400};
    int32_t prescaler = state.prescaler & 0x3F;
    int32_t divider = state.divider & 7;
    // 65 - prescaler runs from 2 to 65, so the division by zero cannot occur. For example,
    // 16,580,608 Hz with prescaler 0x38 and divider 0 gives 1,842,289, then 115,143 after dividing
    // by 16; that lies within 2 % of 115200, so 115200 is returned.
    uint32_t h = (systemClockHz / uint32_t(65 - prescaler)) >> divider;
    int64_t baud = h / 16;
    for (int32_t rate : kStandardRates) {
        if (baud * 100 > int64_t(rate) * 98 && baud * 100 < int64_t(rate) * 102) return rate;
    }
    return int32_t(baud);
}

void EmUARTDragonball::SetCycleTiming(bool on) {
    if (fCycleTiming == on) return;
    fCycleTiming = on;
    // Reset directly, without notifying the transport; fLastCycles gives later deadlines a current
    // base.
    fLineState = kLineIdle;
    fLastCycles = fLink->CycleTotal();
    if (on) {
        EmHAL::AddCycleConsumer(&EmUARTDragonball::OnCycles, this);
    } else {
        EmHAL::RemoveCycleConsumer(&EmUARTDragonball::OnCycles, this);
    }
}

uint64_t EmUARTDragonball::OnCycles(void* context, uint64_t cycleTotal, bool stopped) {
    // The context is the UART that SetCycleTiming registered.
    return static_cast<EmUARTDragonball*>(context)->OnCycles(cycleTotal, stopped);
}

uint64_t EmUARTDragonball::OnCycles(uint64_t cycleTotal, bool stopped) {
    if (fCycleTiming) fLastCycles = cycleTotal;
    // Only transmitting and receive-finished have deadlines; receiving ends in UpdateState.
    if (fLineState != kLineTransmitting && fLineState != kLineReceiveFinished) return kNoCycleDeadline;
    // A guest that went to sleep right after its last byte has nothing more on the line. (The
    // run loop calls the consumers when the processor stops.)
    if (cycleTotal > fLineDeadline || (!stopped && fLink->CpuStopped())) {
        UpdateLineState(kLineIdle);
        return kNoCycleDeadline;
    }
    // The expiry test is strictly greater, so the consumer asks to be called one cycle past the
    // deadline.
    return fLineDeadline == kNoCycleDeadline ? kNoCycleDeadline : fLineDeadline + 1;
}
