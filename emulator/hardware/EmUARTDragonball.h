// The UART of every Dragonball block (one on the 328 and the EZ, two on the VZ and SZ). The blocks
// translate their UART registers into a chip-independent State record, hand it to the model on
// every guest access and write back the record the model returns. The model keeps the FIFOs,
// moves bytes between them and the serial transport wired to the UART, passes the line settings
// on, and, with cycle timing on, tells the transport how long the line is busy.
#pragma once

#include <cstdint>

#include "emulator/EmThreadSafeQueue.h"

class EmTransportSerial;

class EmUARTDragonball {
public:
    // UART_TYPE values.
    enum : int32_t {
        kType328 = 0,
        kTypeEZ = 1,
        kTypeVZ = 2,  // also the SZ
    };

    // Control flags: the USTCNT and UBAUD bits in chip-independent positions.
    enum : uint32_t {
        kUartEnable = 1u << 0,
        kRxEnable = 1u << 1,
        kTxEnable = 1u << 2,
        kClockMode = 1u << 3,
        kParityEnable = 1u << 4,
        kOddParity = 1u << 5,
        kTwoStopBits = 1u << 6,
        kEightBits = 1u << 7,
        kOldDataIrqEnable = 1u << 9,
        kCtsDeltaIrqEnable = 1u << 10,
        kRxFullIrqEnable = 1u << 11,
        kRxHalfIrqEnable = 1u << 12,
        kRxReadyIrqEnable = 1u << 13,
        kTxEmptyIrqEnable = 1u << 14,
        kTxHalfIrqEnable = 1u << 15,
        kTxAvailIrqEnable = 1u << 16,
        kClockDirection = 1u << 21,
        kBaudSource = 1u << 22,
    };
    // Receive flags (URX bits 15-8, bit 0 = URX bit 15).
    enum : uint8_t {
        kRxFifoFull = 1u << 0,
        kRxFifoHalf = 1u << 1,
        kRxDataReady = 1u << 2,
        kRxOldData = 1u << 3,
        kRxOverrun = 1u << 4,
        kRxFrameError = 1u << 5,
        kRxBreak = 1u << 6,
        kRxParityError = 1u << 7,
    };
    // Transmit flags (UTX bits 15-8, bit 0 = UTX bit 15).
    enum : uint8_t {
        kTxFifoEmpty = 1u << 0,
        kTxFifoHalf = 1u << 1,
        kTxAvail = 1u << 2,
        kTxSendBreak = 1u << 3,
        kTxNoCts = 1u << 4,
        kTxBusy = 1u << 5,
        kTxCtsStatus = 1u << 6,
        kTxCtsDelta = 1u << 7,
    };
    // Misc flags (UMISC bits, and HMARK on a VZ or SZ second UART).
    enum : uint32_t {
        kLoopback = 1u << 3,
        kRtsControl = 1u << 6,  // RTS follows the receive FIFO
        kRts = 1u << 7,
    };
    static constexpr int kRxLevelShift = 12;  // HMARK bits 11-8: receive FIFO level / 4
    static constexpr int kTxLevelShift = 16;  // HMARK bits 3-0: transmit FIFO level / 4

    // Line states reported to the transport.
    enum : int32_t {
        kLineIdle = 0,
        kLineTransmitting = 1,
        kLineReceiving = 2,
        kLineReceiveFinished = 3,
    };

    struct State {
        int32_t UART_TYPE = 0;
        uint32_t control = 0;
        int32_t divider = 0;    // UBAUD bits 10-8
        int32_t prescaler = 0;  // UBAUD bits 5-0
        uint8_t receiveFlags = 0;
        int32_t receiveByte = 0;
        uint8_t transmitFlags = 0;
        int32_t transmitByte = 0;
        uint32_t misc = 0;
    };

    // What the UART asks of the session; the processor block answers (tests script it).
    class Link {
    public:
        virtual ~Link() = default;
        virtual uint32_t ClockRate();    // CPU cycles per second
        virtual uint64_t CycleTotal();
        virtual bool CpuStopped();       // the 68000 sits in STOP
    };

    // `link` null: the session itself.
    EmUARTDragonball(int32_t type, int32_t index, Link* link = nullptr);
    // Closes the session's transports of both kinds.
    ~EmUARTDragonball();
    EmUARTDragonball(const EmUARTDragonball&) = delete;
    EmUARTDragonball& operator=(const EmUARTDragonball&) = delete;

    // Refreshes the status flags of `state` (taking one received byte when `popByte`) and keeps
    // it as the last state seen.
    void UpdateState(State& state, bool popByte);
    // Applies a record the guest wrote; `sendByte`: the transmit byte was written.
    void StateChanged(State& state, bool sendByte);
    // Half the FIFO, or the HMARK level of a second VZ/SZ UART when it is set.
    int32_t FifoLevelThreshold(bool receive);
    void UpdateLineState(int32_t newState);

    // Cycle timing of the line states; the block turns it on and off for the session.
    void SetCycleTiming(bool on);
    bool CycleTiming() const { return fCycleTiming; }
    static uint64_t OnCycles(void* context, uint64_t cycleTotal, bool stopped);

    // The baud rate of a record at a system clock, snapped to a standard rate within 2 %.
    static int32_t BaudRate(const State& state, uint32_t systemClockHz);

    int32_t Index() const { return fIndex; }
    const State& LastState() const { return fState; }
    int32_t LineState() const { return fLineState; }
    uint64_t LineDeadline() const { return fLineDeadline; }
    int32_t ReceiveCount() { return fRxFifo.Count(); }
    int32_t TransmitCount() { return fTxFifo.Count(); }

private:
    EmTransportSerial* Transport();
    uint64_t OnCycles(uint64_t cycleTotal, bool stopped);
    void SendByte(const State& state, EmTransportSerial* transport, bool hwHandshake);

    int32_t fIndex;
    State fState;
    EmThreadSafeQueue<uint8_t> fRxFifo;
    EmThreadSafeQueue<uint8_t> fTxFifo;
    bool fConnected = false;  // the transport had data waiting at the last update
    bool fCycleTiming = false;
    int32_t fLineState = kLineIdle;
    uint64_t fLineDeadline = 0;
    uint64_t fLastCycles = 0;
    Link* fLink;
};
