#include "emulator/hardware/EmHAL.h"

#include <algorithm>

#include "common/Diagnostics.h"

EmHALHandler* EmHAL::fgRootHandler = nullptr;

namespace {
struct CycleConsumerEntry {
    EmCycleConsumer callback;
    void* context;
};
std::vector<CycleConsumerEntry> gCycleConsumers;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Linking

EmHALHandler::EmHALHandler() {
    EmHALHandler*& fgRootHandler = EmHAL::fgRootHandler;
    if (fgRootHandler) {
        EmAssert(fgRootHandler == __null || fgRootHandler->fPrevHandler == __null);
        fgRootHandler->fPrevHandler = this;
        fNextHandler = fgRootHandler;
    }
    fgRootHandler = this;
}

EmHALHandler::~EmHALHandler() { Unlink(); }

void EmHALHandler::Unlink() {
    EmHALHandler*& fgRootHandler = EmHAL::fgRootHandler;
    EmHALHandler* next = fNextHandler;
    EmHALHandler* prev = fPrevHandler;
    if (next) {
        next->fPrevHandler = prev;
        if (!prev) {
            fgRootHandler = next;
            fNextHandler = nullptr;
        }
    }
    if (prev) {
        prev->fNextHandler = next;
        fNextHandler = nullptr;
        fPrevHandler = nullptr;
    }
    if (!next && !prev) {
        // Only the last handler of the chain may clear the root; one already unlinked must
        // leave the rest of the chain alone.
        if (fgRootHandler == this) fgRootHandler = nullptr;
        return;
    }
    EmAssert(fgRootHandler == __null || fgRootHandler->fPrevHandler == __null);
}

// ---------------------------------------------------------------------------------------------
// Operations a handler passes on; the fatal ones must be answered before the end of the chain.

void EmHALHandler::TickHardware(bool cpuStopped) {
    EmAssert(this->GetNextHandler());
    this->GetNextHandler()->TickHardware(cpuStopped);
}

void EmHALHandler::InjectButton(int button, bool released) {
    EmAssert(this->GetNextHandler());
    this->GetNextHandler()->InjectButton(button, released);
}

void EmHALHandler::StopSound() {
    EmAssert(this->GetNextHandler());
    this->GetNextHandler()->StopSound();
}

void EmHALHandler::ClearTimerCounters() {
    EmAssert(this->GetNextHandler());
    this->GetNextHandler()->ClearTimerCounters();
}

void EmHALHandler::ReservedHook() {
    EmAssert(this->GetNextHandler());
    this->GetNextHandler()->ReservedHook();
}

int32_t EmHALHandler::PendingInterruptLevel() {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->PendingInterruptLevel();
}

int32_t EmHALHandler::InterruptVectorBase() {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->InterruptVectorBase();
}

bool EmHALHandler::LcdEnabled() {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->LcdEnabled();
}

bool EmHALHandler::BacklightEnabled() {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->BacklightEnabled();
}

bool EmHALHandler::HasExternalLcd() {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->HasExternalLcd();
}

bool EmHALHandler::FillScreenFrame(ScreenFrame& frame, bool fullRefresh) {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->FillScreenFrame(frame, fullRefresh);
}

uint16_t EmHALHandler::LcdGrayLevels() {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->LcdGrayLevels();
}

uint32_t EmHALHandler::DynamicRamSize() {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->DynamicRamSize();
}

uint32_t EmHALHandler::RomWindowSize() {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->RomWindowSize();
}

uint32_t EmHALHandler::RomBaseAddress() {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->RomBaseAddress();
}

bool EmHALHandler::RomChipSelectEnabled() {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->RomChipSelectEnabled();
}

uint32_t EmHALHandler::SystemClockHz() {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->SystemClockHz();
}

bool EmHALHandler::SystemClockStopped() {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->SystemClockStopped();
}

uint8_t EmHALHandler::ReadPortInput(char port) {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->ReadPortInput(port);
}

uint8_t EmHALHandler::ReadPortExternal(char port) {
    EmAssert(this->GetNextHandler());
    return this->GetNextHandler()->ReadPortExternal(port);
}

void EmHALHandler::PortWritten(char port, uint8_t oldValue, uint8_t newValue) {
    EmAssert(this->GetNextHandler());
    this->GetNextHandler()->PortWritten(port, oldValue, newValue);
}

void EmHALHandler::DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                                     std::vector<bool>& rowsDriven) {
    EmAssert(this->GetNextHandler());
    this->GetNextHandler()->DescribeKeyMatrix(rows, columns, keyMap, rowsDriven);
}

bool EmHALHandler::LineDriverOn(int transportKind) {
    if (EmHALHandler* next = this->GetNextHandler()) return next->LineDriverOn(transportKind);
    return false;
}

int EmHALHandler::UartTransportKind(int uart) {
    if (EmHALHandler* next = this->GetNextHandler()) return next->UartTransportKind(uart);
    return 2;
}

bool EmHALHandler::DeviceLineA(int uart) {
    if (EmHALHandler* next = this->GetNextHandler()) return next->DeviceLineA(uart);
    return false;
}

bool EmHALHandler::DeviceLineB() {
    if (EmHALHandler* next = this->GetNextHandler()) return next->DeviceLineB();
    return false;
}

bool EmHALHandler::DeviceLineC() {
    if (EmHALHandler* next = this->GetNextHandler()) return next->DeviceLineC();
    return false;
}

uint32_t EmHALHandler::CyclesUntilNextEvent(uint64_t cycleTotal) {
    if (EmHALHandler* next = this->GetNextHandler()) return next->CyclesUntilNextEvent(cycleTotal);
    return 0;
}

bool EmHALHandler::RamBanksEnabled() {
    if (EmHALHandler* next = this->GetNextHandler()) return next->RamBanksEnabled();
    return true;
}

bool EmHALHandler::CardSlotQuery(int slot, uint32_t blockCount) {
    if (EmHALHandler* next = this->GetNextHandler()) return next->CardSlotQuery(slot, blockCount);
    return false;
}

void EmHALHandler::CardInserted(int slot, CardImage& image) {
    if (EmHALHandler* next = this->GetNextHandler()) next->CardInserted(slot, image);
}

void EmHALHandler::CardRemoved(int slot) {
    if (EmHALHandler* next = this->GetNextHandler()) next->CardRemoved(slot);
}

void EmHALHandler::CardSlotNotify(int slot, CardImage& image) {
    if (EmHALHandler* next = this->GetNextHandler()) next->CardSlotNotify(slot, image);
}

void EmHALHandler::SetUartCycleTiming(bool on) {
    if (EmHALHandler* next = this->GetNextHandler()) next->SetUartCycleTiming(on);
}

// ---------------------------------------------------------------------------------------------
// EmHAL: every question goes to the root.

void EmHAL::TickHardware(bool cpuStopped) {
    EmAssert(EmHAL::GetRootHandler());
    fgRootHandler->TickHardware(cpuStopped);
}

void EmHAL::InjectButton(int button, bool released) {
    EmAssert(EmHAL::GetRootHandler());
    fgRootHandler->InjectButton(button, released);
}

void EmHAL::StopSound() {
    EmAssert(EmHAL::GetRootHandler());
    fgRootHandler->StopSound();
}

void EmHAL::ClearTimerCounters() {
    EmAssert(EmHAL::GetRootHandler());
    fgRootHandler->ClearTimerCounters();
}

void EmHAL::ReservedHook() {
    EmAssert(EmHAL::GetRootHandler());
    fgRootHandler->ReservedHook();
}

int32_t EmHAL::PendingInterruptLevel() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->PendingInterruptLevel();
}

int32_t EmHAL::InterruptVectorBase() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->InterruptVectorBase();
}

bool EmHAL::LcdEnabled() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->LcdEnabled();
}

bool EmHAL::BacklightEnabled() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->BacklightEnabled();
}

bool EmHAL::HasExternalLcd() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->HasExternalLcd();
}

bool EmHAL::FillScreenFrame(ScreenFrame& frame, bool fullRefresh) {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->FillScreenFrame(frame, fullRefresh);
}

uint16_t EmHAL::LcdGrayLevels() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->LcdGrayLevels();
}

uint32_t EmHAL::DynamicRamSize() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->DynamicRamSize();
}

uint32_t EmHAL::RomWindowSize() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->RomWindowSize();
}

uint32_t EmHAL::RomBaseAddress() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->RomBaseAddress();
}

bool EmHAL::RomChipSelectEnabled() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->RomChipSelectEnabled();
}

uint32_t EmHAL::SystemClockHz() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->SystemClockHz();
}

bool EmHAL::SystemClockStopped() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->SystemClockStopped();
}

uint8_t EmHAL::ReadPortInput(char port) {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->ReadPortInput(port);
}

uint8_t EmHAL::ReadPortExternal(char port) {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->ReadPortExternal(port);
}

void EmHAL::PortWritten(char port, uint8_t oldValue, uint8_t newValue) {
    EmAssert(EmHAL::GetRootHandler());
    fgRootHandler->PortWritten(port, oldValue, newValue);
}

void EmHAL::DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                              std::vector<bool>& rowsDriven) {
    EmAssert(EmHAL::GetRootHandler());
    fgRootHandler->DescribeKeyMatrix(rows, columns, keyMap, rowsDriven);
}

bool EmHAL::LineDriverOn(int transportKind) {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->LineDriverOn(transportKind);
}

int EmHAL::UartTransportKind(int uart) {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->UartTransportKind(uart);
}

bool EmHAL::DeviceLineA(int uart) {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->DeviceLineA(uart);
}

bool EmHAL::DeviceLineB() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->DeviceLineB();
}

bool EmHAL::DeviceLineC() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->DeviceLineC();
}

uint32_t EmHAL::CyclesUntilNextEvent(uint64_t cycleTotal) {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->CyclesUntilNextEvent(cycleTotal);
}

bool EmHAL::RamBanksEnabled() {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->RamBanksEnabled();
}

bool EmHAL::CardSlotQuery(int slot, uint32_t blockCount) {
    EmAssert(EmHAL::GetRootHandler());
    return fgRootHandler->CardSlotQuery(slot, blockCount);
}

void EmHAL::CardInserted(int slot, CardImage& image) {
    EmAssert(EmHAL::GetRootHandler());
    fgRootHandler->CardInserted(slot, image);
}

void EmHAL::CardRemoved(int slot) {
    EmAssert(EmHAL::GetRootHandler());
    fgRootHandler->CardRemoved(slot);
}

void EmHAL::CardSlotNotify(int slot, CardImage& image) {
    EmAssert(EmHAL::GetRootHandler());
    fgRootHandler->CardSlotNotify(slot, image);
}

void EmHAL::SetUartCycleTiming(bool on) {
    EmAssert(EmHAL::GetRootHandler());
    fgRootHandler->SetUartCycleTiming(on);
}

void EmHAL::ReadLineDriverFlags(bool flags[3]) {
    for (int kind = 0; kind < 3; ++kind) flags[kind] = LineDriverOn(kind);
}

void EmHAL::ApplyLineDriverState(int transportKind) {
    if (transportKind != 0 && transportKind != 1) return;
    EmTransportSerial* transport = gSerialTransports.ForKind(transportKind);
    if (!LineDriverOn(transportKind)) {
        transport->Close();
    } else if (!transport->Open()) {
        Log("failed to open serial transport for UART %d", transportKind);
    }
}

EmTransportSerial* EmHAL::TransportForUart(int uart) {
    int kind = UartTransportKind(uart);
    if (kind != 0 && kind != 1) return nullptr;
    return gSerialTransports.ForKind(kind);
}

void EmHAL::AddCycleConsumer(EmCycleConsumer callback, void* context) {
    for (const CycleConsumerEntry& entry : gCycleConsumers) {
        if (entry.callback == callback && entry.context == context) return;
    }
    gCycleConsumers.push_back({callback, context});
    fgCycleConsumerCount = gCycleConsumers.size();
}

void EmHAL::RemoveCycleConsumer(EmCycleConsumer callback, void* context) {
    std::erase_if(gCycleConsumers, [&](const CycleConsumerEntry& entry) {
        return entry.callback == callback && entry.context == context;
    });
    fgCycleConsumerCount = gCycleConsumers.size();
}

void EmHAL::CallCycleConsumers(uint64_t cycleTotal, bool stopped) {
    // Indexed, not iterated: a consumer may add or remove consumers (a UART switching its
    // cycle timing) while the list is being walked.
    for (size_t i = 0; i < gCycleConsumers.size(); ++i) {
        CycleConsumerEntry entry = gCycleConsumers[i];
        entry.callback(entry.context, cycleTotal, stopped);
    }
}
