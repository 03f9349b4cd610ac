/*
 * Routes every hardware question to a chain of handlers and keeps a list of cycle consumers that
 * the run loop calls. Each handler constructor puts the new handler at the root, so the newest one
 * answers first. A handler passes on what it does not answer through Next(), which asserts that an
 * older handler exists, or through GetNextHandler(), which gives a fixed answer at the end of the
 * chain. The EmHAL statics only forward to Root() and assert that some handler exists. The
 * consumer list is stored here, while its count and earliest deadline are cached in EmHAL so the
 * run loop can read them without looking at the vector.
 */
#include "emulator/hardware/EmHAL.h"

#include <algorithm>

#include "common/Diagnostics.h"
#include "common/NoDestructor.h"

// Null until the first handler is built; after that it is the newest handler still linked.
EmHALHandler* EmHAL::fgRootHandler = nullptr;

namespace {
// A consumer is identified by both fields together, so one callback can be listed once for each
// context.
struct CycleConsumerEntry {
    EmCycleConsumer callback;
    void* context;
};
// Never destroyed: register blocks remove themselves in their destructors, which may run at exit.
constinit NoDestructor<std::vector<CycleConsumerEntry>> gCycleConsumerStorage;
// Bound once at constant initialisation to storage that is never destroyed, so RemoveCycleConsumer
// stays valid during static destruction.
constinit std::vector<CycleConsumerEntry>& gCycleConsumers = *gCycleConsumerStorage;
}  // namespace

// ---------------------------------------------------------------------------------------------
// Linking

EmHALHandler::EmHALHandler() {
    // A reference to EmHAL's static, so the assignments below change the real root and not a copy.
    EmHALHandler*& fgRootHandler = EmHAL::fgRootHandler;
    // The old root gets this handler as its newer neighbour, and this handler points back to it as
    // the next (older) one.
    if (fgRootHandler) {
        EmAssert(fgRootHandler == __null || fgRootHandler->fPrevHandler == __null);
        fgRootHandler->fPrevHandler = this;
        fNextHandler = fgRootHandler;
    }
    fgRootHandler = this;
}

// Unlinking in the destructor keeps the chain from ever reaching a destroyed handler.
EmHALHandler::~EmHALHandler() { Unlink(); }

// Example with chain C -> B -> A, where C is the root: unlinking B sets A's prev to C and C's next
// to A; unlinking C makes B the root with no prev; unlinking A clears B's next. Calling it a
// second time on a handler that is already unlinked does nothing.
void EmHALHandler::Unlink() {
    EmHALHandler*& fgRootHandler = EmHAL::fgRootHandler;
    EmHALHandler* next = fNextHandler;
    EmHALHandler* prev = fPrevHandler;
    if (next) {
        next->fPrevHandler = prev;
        // With no newer neighbour this handler was the root, so its older neighbour takes over.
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
    // Both links are null either for the only handler in the chain or for one that is already
    // unlinked; only the first case may clear the root.
    if (!next && !prev) {
        // Only the last handler of the chain may clear the root; one already unlinked must
        // leave the rest of the chain alone.
        if (fgRootHandler == this) fgRootHandler = nullptr;
        return;
    }
    // After any unlink the root has no newer handler.
    EmAssert(fgRootHandler == __null || fgRootHandler->fPrevHandler == __null);
}

// ---------------------------------------------------------------------------------------------
// Operations a handler passes on; the fatal ones must be answered before the end of the chain.

void EmHALHandler::TickHardware(bool cpuStopped) { Next().TickHardware(cpuStopped); }

void EmHALHandler::InjectButton(int button, bool released) {
    Next().InjectButton(button, released);
}

void EmHALHandler::StopSound() { Next().StopSound(); }

void EmHALHandler::ClearTimerCounters() { Next().ClearTimerCounters(); }

void EmHALHandler::ReservedHook() { Next().ReservedHook(); }

int32_t EmHALHandler::PendingInterruptLevel() { return Next().PendingInterruptLevel(); }

int32_t EmHALHandler::InterruptVectorBase() { return Next().InterruptVectorBase(); }

bool EmHALHandler::LcdEnabled() { return Next().LcdEnabled(); }

bool EmHALHandler::BacklightEnabled() { return Next().BacklightEnabled(); }

bool EmHALHandler::HasExternalLcd() { return Next().HasExternalLcd(); }

bool EmHALHandler::FillScreenFrame(ScreenFrame& frame, bool fullRefresh) {
    return Next().FillScreenFrame(frame, fullRefresh);
}

uint16_t EmHALHandler::LcdGrayLevels() { return Next().LcdGrayLevels(); }

uint32_t EmHALHandler::DynamicRamSize() { return Next().DynamicRamSize(); }

uint32_t EmHALHandler::RomWindowSize() { return Next().RomWindowSize(); }

uint32_t EmHALHandler::RomBaseAddress() { return Next().RomBaseAddress(); }

bool EmHALHandler::RomChipSelectEnabled() { return Next().RomChipSelectEnabled(); }

uint32_t EmHALHandler::SystemClockHz() { return Next().SystemClockHz(); }

bool EmHALHandler::SystemClockStopped() { return Next().SystemClockStopped(); }

uint8_t EmHALHandler::ReadPortInput(char port) { return Next().ReadPortInput(port); }

uint8_t EmHALHandler::ReadPortExternal(char port) { return Next().ReadPortExternal(port); }

void EmHALHandler::PortWritten(char port, uint8_t oldValue, uint8_t newValue) {
    Next().PortWritten(port, oldValue, newValue);
}

void EmHALHandler::DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                                     std::vector<bool>& rowsDriven) {
    Next().DescribeKeyMatrix(rows, columns, keyMap, rowsDriven);
}

bool EmHALHandler::LineDriverOn(int transportKind) {
    // These operations use GetNextHandler rather than Next(), so reaching the end of the chain
    // returns the default shown instead of asserting.
    if (EmHALHandler* next = this->GetNextHandler()) return next->LineDriverOn(transportKind);
    return false;
}

int EmHALHandler::UartTransportKind(int uart) {
    if (EmHALHandler* next = this->GetNextHandler()) return next->UartTransportKind(uart);
    // The end-of-chain answer 2 makes TransportForUart return null.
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
    // 0 is what the chain answers when no handler reports a next event.
    return 0;
}

bool EmHALHandler::RamBanksEnabled() {
    if (EmHALHandler* next = this->GetNextHandler()) return next->RamBanksEnabled();
    // True at the end of the chain, so RebuildBankTable maps the real RAM banks unless a handler
    // says otherwise.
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

void EmHAL::TickHardware(bool cpuStopped) { Root().TickHardware(cpuStopped); }

// Every static here forwards to Root(), so any call made before a handler exists fails its
// assertion.
void EmHAL::InjectButton(int button, bool released) { Root().InjectButton(button, released); }

void EmHAL::StopSound() { Root().StopSound(); }

void EmHAL::ClearTimerCounters() { Root().ClearTimerCounters(); }

void EmHAL::ReservedHook() { Root().ReservedHook(); }

int32_t EmHAL::PendingInterruptLevel() { return Root().PendingInterruptLevel(); }

int32_t EmHAL::InterruptVectorBase() { return Root().InterruptVectorBase(); }

bool EmHAL::LcdEnabled() { return Root().LcdEnabled(); }

bool EmHAL::BacklightEnabled() { return Root().BacklightEnabled(); }

bool EmHAL::HasExternalLcd() { return Root().HasExternalLcd(); }

bool EmHAL::FillScreenFrame(ScreenFrame& frame, bool fullRefresh) {
    return Root().FillScreenFrame(frame, fullRefresh);
}

uint16_t EmHAL::LcdGrayLevels() { return Root().LcdGrayLevels(); }

uint32_t EmHAL::DynamicRamSize() { return Root().DynamicRamSize(); }

uint32_t EmHAL::RomWindowSize() { return Root().RomWindowSize(); }

uint32_t EmHAL::RomBaseAddress() { return Root().RomBaseAddress(); }

bool EmHAL::RomChipSelectEnabled() { return Root().RomChipSelectEnabled(); }

uint32_t EmHAL::SystemClockHz() { return Root().SystemClockHz(); }

bool EmHAL::SystemClockStopped() { return Root().SystemClockStopped(); }

uint8_t EmHAL::ReadPortInput(char port) { return Root().ReadPortInput(port); }

uint8_t EmHAL::ReadPortExternal(char port) { return Root().ReadPortExternal(port); }

void EmHAL::PortWritten(char port, uint8_t oldValue, uint8_t newValue) {
    Root().PortWritten(port, oldValue, newValue);
}

void EmHAL::DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                              std::vector<bool>& rowsDriven) {
    Root().DescribeKeyMatrix(rows, columns, keyMap, rowsDriven);
}

bool EmHAL::LineDriverOn(int transportKind) { return Root().LineDriverOn(transportKind); }

int EmHAL::UartTransportKind(int uart) { return Root().UartTransportKind(uart); }

bool EmHAL::DeviceLineA(int uart) { return Root().DeviceLineA(uart); }

bool EmHAL::DeviceLineB() { return Root().DeviceLineB(); }

bool EmHAL::DeviceLineC() { return Root().DeviceLineC(); }

uint32_t EmHAL::CyclesUntilNextEvent(uint64_t cycleTotal) {
    return Root().CyclesUntilNextEvent(cycleTotal);
}

bool EmHAL::RamBanksEnabled() { return Root().RamBanksEnabled(); }

bool EmHAL::CardSlotQuery(int slot, uint32_t blockCount) {
    return Root().CardSlotQuery(slot, blockCount);
}

void EmHAL::CardInserted(int slot, CardImage& image) { Root().CardInserted(slot, image); }

void EmHAL::CardRemoved(int slot) { Root().CardRemoved(slot); }

void EmHAL::CardSlotNotify(int slot, CardImage& image) { Root().CardSlotNotify(slot, image); }

void EmHAL::SetUartCycleTiming(bool on) { Root().SetUartCycleTiming(on); }

void EmHAL::ReadLineDriverFlags(bool flags[3]) {
    // All three kinds are read, including kind 2, although ApplyLineDriverState acts only on kinds
    // 0 and 1.
    for (int kind = 0; kind < 3; ++kind) flags[kind] = LineDriverOn(kind);
}

void EmHAL::ApplyLineDriverState(int transportKind) {
    // Kind 2 and unknown kinds have no serial transport, so there is nothing to open or close.
    if (transportKind != 0 && transportKind != 1) return;
    EmTransportSerial* transport = gSerialTransports.ForKind(transportKind);
    // A driver that is off closes the transport. A driver that is on opens it, and a failure is
    // only logged, so the emulated line stays on.
    if (!LineDriverOn(transportKind)) {
        transport->Close();
    } else if (!transport->Open()) {
        Log("failed to open serial transport for UART %d", transportKind);
    }
}

EmTransportSerial* EmHAL::TransportForUart(int uart) {
    int kind = UartTransportKind(uart);
    // The same kind range as ApplyLineDriverState, so kind 2 gives null.
    if (kind != 0 && kind != 1) return nullptr;
    return gSerialTransports.ForKind(kind);
}

void EmHAL::AddCycleConsumer(EmCycleConsumer callback, void* context) {
    for (const CycleConsumerEntry& entry : gCycleConsumers) {
        // A repeated (callback, context) pair returns here without touching the list, the cached
        // count or the deadline.
        if (entry.callback == callback && entry.context == context) return;
    }
    gCycleConsumers.push_back({callback, context});
    // The count is cached so CycleConsumerCount does not need to look at the vector.
    fgCycleConsumerCount = gCycleConsumers.size();
    // Sets the deadline to 0, so the new consumer gets its first call at the end of the running
    // instruction.
    CycleConsumersDue();
}

void EmHAL::RemoveCycleConsumer(EmCycleConsumer callback, void* context) {
    // Removes every matching entry; since AddCycleConsumer refuses duplicates, that is at most
    // one.
    std::erase_if(gCycleConsumers, [&](const CycleConsumerEntry& entry) {
        return entry.callback == callback && entry.context == context;
    });
    fgCycleConsumerCount = gCycleConsumers.size();
    // The remaining consumers are called again, so the deadline drops any value the removed one
    // reported.
    CycleConsumersDue();
}

void EmHAL::CallCycleConsumers(uint64_t cycleTotal, bool stopped) {
    // Indexed, not iterated: a consumer may add or remove consumers (a UART switching its
    // cycle timing) while the list is being walked.
    // A consumer that makes the others due while it runs (CycleConsumersDue) leaves 0.
    fgCycleConsumerDeadline = kNoCycleDeadline;
    for (size_t i = 0; i < gCycleConsumers.size(); ++i) {
        // Copied by value, because a consumer that adds an entry can make push_back reallocate the
        // vector while its callback runs.
        CycleConsumerEntry entry = gCycleConsumers[i];
        const uint64_t deadline = entry.callback(entry.context, cycleTotal, stopped);
        // Example: consumers that return 5000 and 1200 leave the deadline at 1200.
        fgCycleConsumerDeadline = std::min(fgCycleConsumerDeadline, deadline);
    }
}
