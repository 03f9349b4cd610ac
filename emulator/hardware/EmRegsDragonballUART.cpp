// The UART registers of the EZ and VZ and their translation to and from the UART model's record.
//
// USTCNT, URX, UTX and UMISC hold their flags from bit 15 down; the record numbers them from
// bit 0 up, so the translations reverse bit order. HMARK's two level fields stay numbers.
#include "emulator/EmSession.h"
#include "emulator/hardware/EmRegsDragonball.h"

using State = EmUARTDragonball::State;

namespace {

// Register bits high, high-1, ... into record bits low, low+1, ...
uint32_t ToRecord(uint32_t reg, int high, int count, int low) {
    // Example: ToRecord(0x8000, 15, 8, 0) is 1: register bit 15 becomes record bit 0, bit 14
    // becomes record bit 1, and so on.
    uint32_t result = 0;
    for (int i = 0; i < count; ++i) {
        if (reg & (1u << (high - i))) result |= 1u << (low + i);
    }
    return result;
}

// The way back: record bits low, low+1, ... into register bits high, high-1, ...
uint32_t ToRegister(uint32_t record, int low, int count, int high) {
    uint32_t result = 0;
    for (int i = 0; i < count; ++i) {
        if (record & (1u << (low + i))) result |= 1u << (high - i);
    }
    return result;
}

// UARTs lie 0x10 apart from kUartBase, so bit 4 of an offset picks the UART in ReadUart and
// WriteUart.
uint16_t UartOffset(int uart, uint16_t reg) { return uint16_t(EmRegsDragonball::kUartBase + 0x10 * uart + reg); }

}  // namespace

void EmRegsDragonball::InstallUarts() {
    for (int uart = 0; uart < UartCount(); ++uart) {
        // Only the second UART has HMARK; the first ends at NIPR.
        uint16_t last = uart == 1 ? kHMARK : kNIPR;
        for (uint16_t reg = kUSTCNT; reg <= last; reg += 2) {
            Install(UartOffset(uart, reg), 2, &EmRegsDragonball::ReadUart, &EmRegsDragonball::WriteUart);
        }
    }
}

void EmRegsDragonball::CreateUarts() {
    int32_t type = UartType();
    for (int uart = 0; uart < UartCount(); ++uart) {
        // Existing models are kept; each new one shares fUartLink.
        if (!fUart[uart]) fUart[uart] = std::make_unique<EmUARTDragonball>(type, uart, &fUartLink);
    }
}

int32_t EmRegsDragonball::UartType() const {
    return IsVZ() ? EmUARTDragonball::kTypeVZ : EmUARTDragonball::kTypeEZ;
}

void EmRegsDragonball::DeleteUarts() {
    for (auto& uart : fUart) uart.reset();
}

State EmRegsDragonball::FillUartState(int uart) {
    State state;
    state.UART_TYPE = UartType();
    uint16_t ustcnt = Reg16(UartOffset(uart, kUSTCNT));
    uint16_t ubaud = Reg16(UartOffset(uart, kUBAUD));
    uint16_t urx = Reg16(UartOffset(uart, kURX));
    uint16_t utx = Reg16(UartOffset(uart, kUTX));
    uint16_t umisc = Reg16(UartOffset(uart, kUMISC));

    // The USTCNT high byte fills record bits 0-7 and the low byte fills bits 9-16, so register bit
    // 7 becomes record bit 9 and record bit 8 takes nothing from USTCNT.
    state.control = ToRecord(ustcnt, 15, 8, 0) | ToRecord(ustcnt, 7, 8, 9);
    if (ubaud & 0x2000) state.control |= EmUARTDragonball::kClockDirection;
    if (ubaud & 0x0800) state.control |= EmUARTDragonball::kBaudSource;
    // The divider comes from UBAUD bits 10-8 and the prescaler from bits 5-0; bits 13 and 11
    // become control flags.
    state.divider = (ubaud >> 8) & 7;
    state.prescaler = ubaud & 0x3F;
    state.receiveFlags = uint8_t(ToRecord(urx, 15, 8, 0));
    state.receiveByte = urx & 0xFF;
    state.transmitFlags = uint8_t(ToRecord(utx, 15, 8, 0));
    state.transmitByte = utx & 0xFF;
    // UMISC bits 15-10 fill record bits 0-5 and bits 7-2 fill bits 6-11.
    state.misc = ToRecord(umisc, 15, 6, 0) | ToRecord(umisc, 7, 6, 6);
    if (uart == 1) {
        uint16_t hmark = Reg16(UartOffset(uart, kHMARK));
        // HMARK's receive level comes from bits 11-8 and its transmit level from bits 3-0, kept as
        // numbers at their shifts.
        state.misc |= uint32_t((hmark >> 8) & 0xF) << EmUARTDragonball::kRxLevelShift;
        state.misc |= uint32_t(hmark & 0xF) << EmUARTDragonball::kTxLevelShift;
    }
    return state;
}

void EmRegsDragonball::ApplyUartState(int uart, const State& state) {
    SetReg16(UartOffset(uart, kUSTCNT),
             uint16_t(ToRegister(state.control, 0, 8, 15) | ToRegister(state.control, 9, 8, 7)));

    // Masks keep each field to its register width; ApplyUartState is the inverse of FillUartState
    // for the mapped bits.
    uint16_t ubaud = uint16_t(((state.divider & 7) << 8) | (state.prescaler & 0x3F));
    if (state.control & EmUARTDragonball::kClockDirection) ubaud |= 0x2000;
    if (state.control & EmUARTDragonball::kBaudSource) ubaud |= 0x0800;
    SetReg16(UartOffset(uart, kUBAUD), ubaud);

    SetReg16(UartOffset(uart, kURX), uint16_t(ToRegister(state.receiveFlags, 0, 8, 15) | (state.receiveByte & 0xFF)));
    SetReg16(UartOffset(uart, kUTX), uint16_t(ToRegister(state.transmitFlags, 0, 8, 15) | (state.transmitByte & 0xFF)));
    // UMISC bits 9, 8, 1 and 0 have no flag and read 0.
    SetReg16(UartOffset(uart, kUMISC), uint16_t(ToRegister(state.misc, 0, 6, 15) | ToRegister(state.misc, 6, 6, 7)));
    if (uart == 1) {
        uint16_t hmark = uint16_t(((state.misc >> EmUARTDragonball::kRxLevelShift) & 0xF) << 8 |
                                  ((state.misc >> EmUARTDragonball::kTxLevelShift) & 0xF));
        SetReg16(UartOffset(uart, kHMARK), hmark);
    }
}

void EmRegsDragonball::RecomputeUartInterrupt(int uart) {
    using U = EmUARTDragonball;
    State s = FillUartState(uart);
    // A source counts only when its enable bit in control and its flag are both set.
    auto on = [&](uint32_t enable, uint8_t flags, uint8_t flag) { return (s.control & enable) && (flags & flag); };
    bool pending = on(U::kRxFullIrqEnable, s.receiveFlags, U::kRxFifoFull) ||
                   on(U::kRxHalfIrqEnable, s.receiveFlags, U::kRxFifoHalf) ||
                   on(U::kRxReadyIrqEnable, s.receiveFlags, U::kRxDataReady) ||
                   on(U::kTxEmptyIrqEnable, s.transmitFlags, U::kTxFifoEmpty) ||
                   on(U::kTxHalfIrqEnable, s.transmitFlags, U::kTxFifoHalf) ||
                   on(U::kTxAvailIrqEnable, s.transmitFlags, U::kTxAvail) ||
                   (UartType() != U::kType328 && on(U::kOldDataIrqEnable, s.receiveFlags, U::kRxOldData));
    // The request is recomputed as a whole each time, so a cleared flag or enable withdraws it.
    SetPending(uart == 0 ? kIntUART : kIntUART2, pending);
}

template <class ModelStep>
void EmRegsDragonball::RunUartModel(int uart, ModelStep step) {
    // The model works on the record built from the registers as they are now, and its result is
    // written back before the interrupt is recomputed from it.
    State state = FillUartState(uart);
    step(state);
    ApplyUartState(uart, state);
    RecomputeUartInterrupt(uart);
}

uint32_t EmRegsDragonball::ReadUart(emuptr address, int size) {
    int uart = int(((address - kStart) >> 4) & 1);
    if (EmUARTDragonball* model = fUart[uart].get()) {
        // Only a word read of URX takes a byte out of the FIFO: byte reads of the flags leave it.
        bool pop = size == 2 && address == kStart + UartOffset(uart, kURX);
        RunUartModel(uart, [&](State& state) { model->UpdateState(state, pop); });
        // After a popping read, bit 12 of URX is cleared in the store before the read below
        // returns it.
        if (pop) SetReg16(UartOffset(uart, kURX), uint16_t(Reg16(UartOffset(uart, kURX)) & ~0x1000));
    }
    // Without a model, the store reads back as last written.
    return ReadRegisterWords(address, size);
}

void EmRegsDragonball::WriteUart(emuptr address, int size, uint32_t value) {
    int uart = int(((address - kStart) >> 4) & 1);
    // The store takes the guest's write first, so the record built in RunUartModel includes it.
    WriteRegisterWords(address, size, value);
    EmUARTDragonball* model = fUart[uart].get();
    if (!model) return;
    emuptr utx = kStart + UartOffset(uart, kUTX);
    // A word write to UTX or a byte write to its odd address, which holds the data byte, asks the
    // model to send.
    bool send = (size == 2 && address == utx) || (size == 1 && address == utx + 1);
    RunUartModel(uart, [&](State& state) { model->StateChanged(state, send); });
}

void EmRegsDragonball::RefreshUarts() {
    for (int uart = 0; uart < UartCount(); ++uart) {
        if (EmUARTDragonball* model = fUart[uart].get())
            RunUartModel(uart, [&](State& state) { model->UpdateState(state, false); });
    }
}

void EmRegsDragonball::ReapplyUartRegisters() {
    for (int uart = 0; uart < UartCount(); ++uart) {
        if (EmUARTDragonball* model = fUart[uart].get())
            RunUartModel(uart, [&](State& state) { model->StateChanged(state, false); });
    }
}

void EmRegsDragonball::SetUartCycleTiming(bool on) {
    for (int uart = 0; uart < UartCount(); ++uart) {
        if (fUart[uart]) fUart[uart]->SetCycleTiming(on);
    }
    EmHALHandler::SetUartCycleTiming(on);
}

bool EmRegsDragonball::SessionCpuStopped() { return gSession.IsCpuStopped(); }
