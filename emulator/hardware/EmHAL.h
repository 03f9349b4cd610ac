// The hardware-abstraction chain: the register blocks answer the session's, the banks' and the
// CPU's questions about the board. The handler constructed last is the root and answers first;
// what a handler does not override goes on to the next (older) one.
#pragma once

#include <cstdint>
#include <vector>

#include "common/Diagnostics.h"
#include "emulator/hardware/EmTransportSerial.h"
#include "m68k/M68kState.h"

struct ScreenFrame;
class CardImage;

class EmHALHandler {
public:
    EmHALHandler();
    virtual ~EmHALHandler();
    EmHALHandler(const EmHALHandler&) = delete;
    EmHALHandler& operator=(const EmHALHandler&) = delete;

    EmHALHandler* GetNextHandler() const { return fNextHandler; }
    EmHALHandler* GetPrevHandler() const { return fPrevHandler; }

    // Answered somewhere in every device's chain; reaching the end is a broken device.
    virtual void TickHardware(bool cpuStopped);  // every 0x8000 instructions, or while stopped
    virtual void InjectButton(int button, bool released);
    virtual void StopSound();
    virtual void ClearTimerCounters();
    virtual void ReservedHook();
    virtual int32_t PendingInterruptLevel();  // -1 for none
    virtual int32_t InterruptVectorBase();    // level n uses vector base + n
    virtual bool LcdEnabled();
    virtual bool BacklightEnabled();
    virtual bool HasExternalLcd();
    virtual bool FillScreenFrame(ScreenFrame& frame, bool fullRefresh);
    virtual uint16_t LcdGrayLevels();  // four 4-bit levels, pixel value 0 in the low nibble
    virtual uint32_t DynamicRamSize();
    virtual uint32_t RomWindowSize();
    virtual uint32_t RomBaseAddress();
    virtual bool RomChipSelectEnabled();
    virtual uint32_t SystemClockHz();
    virtual bool SystemClockStopped();
    virtual uint8_t ReadPortInput(char port);
    virtual uint8_t ReadPortExternal(char port);
    virtual void PortWritten(char port, uint8_t oldValue, uint8_t newValue);
    // Rows, columns, one key bit per position (row-major) and whether the guest drives each row.
    virtual void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                                   std::vector<bool>& rowsDriven);

    // With a fixed answer at the end of the chain.
    virtual bool LineDriverOn(int transportKind);   // false
    virtual int UartTransportKind(int uart);        // 2: no transport
    virtual bool DeviceLineA(int uart);             // false
    virtual bool DeviceLineB();                     // false
    virtual bool DeviceLineC();                     // false
    virtual uint32_t CyclesUntilNextEvent(uint64_t cycleTotal);  // 0
    virtual bool RamBanksEnabled();                 // true
    // Whether `slot` takes a card of `blockCount` 512-byte blocks.
    virtual bool CardSlotQuery(int slot, uint32_t blockCount);  // false
    virtual void CardInserted(int slot, CardImage& image);      // nothing
    virtual void CardRemoved(int slot);                         // nothing
    virtual void CardSlotNotify(int slot, CardImage& image);    // nothing
    virtual void SetUartCycleTiming(bool on);                   // nothing

protected:
    // Takes the handler out of the chain; the destructor calls it.
    void Unlink();
    // The next handler, for the operations that must be answered before the end of the chain.
    EmHALHandler& Next() const {
        EmAssert(this->GetNextHandler());
        return *this->GetNextHandler();
    }

private:
    friend class EmHAL;
    EmHALHandler* fNextHandler = nullptr;  // older
    EmHALHandler* fPrevHandler = nullptr;  // newer
};

// Called by the run loop with the 64-bit cycle total; `stopped` is true in the stopped path.
// Returns the earliest cycle total at which a call could change anything (kNoCycleDeadline for
// none): the run loop calls the consumers again when the earliest of these has come, or sooner
// when something may have changed their state (EmHAL::CycleConsumersDue).
using EmCycleConsumer = uint64_t (*)(void* context, uint64_t cycleTotal, bool stopped);
inline constexpr uint64_t kNoCycleDeadline = ~uint64_t(0);

class EmHAL {
public:
    static EmHALHandler* GetRootHandler() { return fgRootHandler; }

    static void TickHardware(bool cpuStopped);
    static void InjectButton(int button, bool released);
    static void StopSound();
    static void ClearTimerCounters();
    static void ReservedHook();
    static int32_t PendingInterruptLevel();
    static int32_t InterruptVectorBase();
    static bool LcdEnabled();
    static bool BacklightEnabled();
    static bool HasExternalLcd();
    static bool FillScreenFrame(ScreenFrame& frame, bool fullRefresh);
    static uint16_t LcdGrayLevels();
    static uint32_t DynamicRamSize();
    static uint32_t RomWindowSize();
    static uint32_t RomBaseAddress();
    static bool RomChipSelectEnabled();
    static uint32_t SystemClockHz();
    static bool SystemClockStopped();
    static uint8_t ReadPortInput(char port);
    static uint8_t ReadPortExternal(char port);
    static void PortWritten(char port, uint8_t oldValue, uint8_t newValue);
    static void DescribeKeyMatrix(int& rows, int& columns, std::vector<uint16_t>& keyMap,
                                  std::vector<bool>& rowsDriven);
    static bool LineDriverOn(int transportKind);
    static int UartTransportKind(int uart);
    static bool DeviceLineA(int uart);
    static bool DeviceLineB();
    static bool DeviceLineC();
    static uint32_t CyclesUntilNextEvent(uint64_t cycleTotal);
    static bool RamBanksEnabled();
    static bool CardSlotQuery(int slot, uint32_t blockCount);
    static void CardInserted(int slot, CardImage& image);
    static void CardRemoved(int slot);
    static void CardSlotNotify(int slot, CardImage& image);
    static void SetUartCycleTiming(bool on);

    // The three line-driver flags (transport kinds 0, 1, 2); the processor block reads them
    // around a GPIO write and applies each kind whose flag changed.
    static void ReadLineDriverFlags(bool flags[3]);
    // Opens or closes the transport of kind 0 or 1 to follow its line driver.
    static void ApplyLineDriverState(int transportKind);
    // The transport wired to a UART, or null when none is.
    static EmTransportSerial* TransportForUart(int uart);

    // A (callback, context) pair is listed once, in the order first added.
    static void AddCycleConsumer(EmCycleConsumer callback, void* context);
    static void RemoveCycleConsumer(EmCycleConsumer callback, void* context);
    static void CallCycleConsumers(uint64_t cycleTotal, bool stopped);
    static size_t CycleConsumerCount() { return fgCycleConsumerCount; }
    // The earliest deadline the consumers reported at their last call; 0 once something asked
    // for a call at the end of the running instruction.
    static uint64_t CycleConsumerDeadline() { return fgCycleConsumerDeadline; }
    // Register accesses, host code run inside an instruction and the hardware tick may change
    // what a consumer would do: the run loop then calls them at the end of the instruction.
    static void CycleConsumersDue() {
        fgCycleConsumerDeadline = 0;
        regs.specialflags |= kSpecialHardwareDue;
    }

private:
    friend class EmHALHandler;
    // Every question needs a chain.
    static EmHALHandler& Root() {
        EmAssert(EmHAL::GetRootHandler());
        return *fgRootHandler;
    }
    static EmHALHandler* fgRootHandler;
    static inline size_t fgCycleConsumerCount = 0;
    static inline uint64_t fgCycleConsumerDeadline = 0;
};
