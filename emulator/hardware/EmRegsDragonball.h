// What the EZ and VZ processor blocks share: one register block over 0xFFFFF000-0xFFFFFD0F that
// is also the processor's hardware-abstraction handler; a register store of host-order 16-bit
// words; the interrupt controller's status rule and ISR write; the GPIO ports with the port D
// key matrix, its interrupts and the hardware buttons.
//
// Store layout: the byte at emulated address A lives at (A - start) ^ 1; a 16-bit register is one
// host word; a 32-bit register keeps its high word at the lower address.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmRegs.h"
#include "emulator/hardware/EmUARTDragonball.h"

class EmSPISlave;
class SavestateChunk;

class EmRegsDragonball : public EmRegs, public EmHALHandler {
public:
    // The system page every chip has; register offsets count from its start. The EZ and VZ
    // blocks are this page alone, the SZ's block reaches below it (negative offsets).
    static constexpr emuptr kStart = 0xFFFFF000;
    static constexpr uint32_t kSize = 0xD10;  // 3344 bytes, to 0xFFFFFD0F

    // One register of a reset image: offset from kStart, width in bytes, value.
    struct ResetValue {
        int32_t offset;
        uint8_t size;
        uint32_t value;
    };

    // A register of a chip's table: offset from kStart and width in bytes.
    struct Span {
        uint16_t offset;
        uint8_t width;
    };

    // Register offsets both chips share.
    enum : uint16_t {
        kIVR = 0x300,     // byte
        kICR = 0x302,
        kIMR = 0x304,     // 32 bits
        kISR = 0x30C,     // 32 bits
        kIPR = 0x310,     // 32 bits
        kPortBase = 0x400,  // port k: DIR at 0x400 + 8k, DATA +1, PUEN +2, SEL +3
        kPDDIR = 0x418,
        kPDDATA = 0x419,
        kPDPUEN = 0x41A,
        kPDSEL = 0x41B,
        kPDPOL = 0x41C,
        kPDIRQEN = 0x41D,
        kPDKBEN = 0x41E,
        kPDIQEG = 0x41F,
        kPLLCR = 0x200,
        kSPIMDATA = 0x800,  // the VZ's SPIDATA2
        kSPIMCONT = 0x802,  // the VZ's SPICONT2
        kUartBase = 0x900,  // UART n at kUartBase + 0x10 n
        kUSTCNT = 0x0,
        kUBAUD = 0x2,
        kURX = 0x4,
        kUTX = 0x6,
        kUMISC = 0x8,
        kNIPR = 0xA,
        kHMARK = 0xC,  // VZ UART 2 only
    };

    // Interrupt source bits of IMR, ISR and IPR.
    enum : uint32_t {
        kIntSPIM = 1u << 0,
        kIntTimer = 1u << 1,
        kIntUART = 1u << 2,
        kIntWatchdog = 1u << 3,
        kIntRTC = 1u << 4,
        kIntTimer2 = 1u << 5,  // VZ
        kIntKeyboard = 1u << 6,
        kIntPWM = 1u << 7,
        kIntINT0 = 1u << 8,    // INT0-INT3: port D bits 0-3
        kIntUART2 = 1u << 12,  // VZ
        kIntPWM2 = 1u << 13,   // VZ
        kIntIRQ1 = 1u << 16,
        kIntIRQ2 = 1u << 17,
        kIntIRQ3 = 1u << 18,
        kIntIRQ6 = 1u << 19,
        kIntIRQ5 = 1u << 20,   // pen
        kIntSPI1 = 1u << 21,   // VZ
        kIntRTI = 1u << 22,
        kIntIRQ7 = 1u << 23,
    };

    // Hardware-button numbers of the session's button queue that the blocks treat apart.
    static constexpr int kCradleButton = 7;

    // The block covers blockSize bytes from blockStart, which ends with the system page or (the
    // 328) reaches only part of it; the store always holds the whole page.
    explicit EmRegsDragonball(emuptr blockStart = kStart, uint32_t blockSize = kSize);
    ~EmRegsDragonball() override;

    // EmRegs
    void Initialize() override;
    void Reset(bool hard) override;
    void Teardown() override;
    // Chunk 0x20 (EZ) or 0x90 (VZ), after the chunks of the touch controller and the VZ's SPI 1
    // slave (EmRegsDragonballSavestate.cpp).
    void Save(SavestateProbe& probe) override;
    void Save(Savestate& savestate) override;
    void Load(SavestateLoader& loader) override;
    uint8_t* HostAddress(emuptr address) override { return fStore.data() + (address - fBlockStart); }
    emuptr StartAddress() override { return fBlockStart; }
    uint32_t GetAddressRange() override { return fMappedSize; }
    bool AllowsOddAddress(emuptr, uint32_t) override { return false; }

    // EmHALHandler
    void TickHardware(bool cpuStopped) override;
    void InjectButton(int button, bool released) override;
    void ReservedHook() override {}
    int32_t InterruptVectorBase() override;
    bool HasExternalLcd() override { return false; }
    uint8_t ReadPortInput(char port) override;
    uint8_t ReadPortExternal(char port) override;
    void PortWritten(char port, uint8_t oldValue, uint8_t newValue) override;
    // Timers and PWM (EmRegsDragonballTimers.cpp)
    void ClearTimerCounters() override;
    void StopSound() override;
    uint32_t CyclesUntilNextEvent(uint64_t cycleTotal) override;
    // Clock and chip selects (EmRegsDragonballClock.cpp)
    uint32_t SystemClockHz() override;
    bool SystemClockStopped() override;
    bool RomChipSelectEnabled() override;
    uint32_t RomWindowSize() override;
    uint32_t RomBaseAddress() override;
    uint32_t DynamicRamSize() override;
    // LCD scan-out (EmRegsDragonballLCD.cpp)
    bool FillScreenFrame(ScreenFrame& frame, bool fullRefresh) override;
    uint16_t LcdGrayLevels() override;
    // UARTs (EmRegsDragonballUART.cpp)
    void SetUartCycleTiming(bool on) override;

    // Key-column bits of the pressed buttons through the board's key matrix.
    virtual uint16_t GetKeyBits();
    // The Palm OS key bit of a hardware button; 0 for a number without a key.
    virtual uint16_t ButtonToKeyBit(int button);
    // Guest writes of PDIRQEN; boards that follow the port D interrupt enables override it.
    virtual void WritePortDIntEnable(emuptr address, int size, uint32_t value);

    // IPR bits 6 and 8-11 from port D; board and peripheral code whose lines feed port D call it.
    virtual void RecomputePortDInterrupts();
    // ISR := IPR & ~IMR; an unmasked pending source makes the 68000 re-check its interrupts.
    void UpdateInterruptStatus();
    // Sets or clears IPR bits and applies the status rule.
    void SetPending(uint32_t bits, bool on);

    // Direct register access in the store layout, for the units and for tests.
    // Offsets count from kStart; the system page starts at an even store index.
    uint8_t Reg8(int32_t offset) const { return fSystemPage[offset ^ 1]; }
    uint16_t Reg16(int32_t offset) const;
    uint32_t Reg32(int32_t offset) const { return uint32_t(Reg16(offset)) << 16 | Reg16(offset + 2); }
    void SetReg8(int32_t offset, uint8_t value) { fSystemPage[offset ^ 1] = value; }
    void SetReg16(int32_t offset, uint16_t value);
    void SetReg32(int32_t offset, uint32_t value) {
        SetReg16(offset, uint16_t(value >> 16));
        SetReg16(offset + 2, uint16_t(value));
    }

    // Timers: advance them to the current cycles and find the next compare deadline.
    void RescheduleTimers();
    void UpdateTimers();
    virtual void RecomputePwmTone();
    // The run loop's cycle consumer; `context` is the block.
    static uint64_t OnCycles(void* context, uint64_t cycleTotal, bool stopped);
    uint64_t TimerDeadline() const { return fTimerDeadline; }
    uint64_t CurrentCycles() const { return fCurrentCycles; }

    // Real-time clock: the alarm check of the hardware tick and the day interrupt.
    void CheckRtcAlarm();
    void RecomputeRtcInterrupt();
    void OnDayChange();

    // UARTs: the registers of UART `uart` as the model's record and back, and its interrupt.
    int UartCount() const { return IsVZ() ? 2 : 1; }
    EmUARTDragonball* Uart(int uart) { return fUart[uart].get(); }
    EmUARTDragonball::State FillUartState(int uart);
    void ApplyUartState(int uart, const EmUARTDragonball::State& state);
    void RecomputeUartInterrupt(int uart);
    // Every UART told the registers as they stand (after a hard reset or a restore).
    void ReapplyUartRegisters();

    // LCD: the frame buffer's marks in meta memory and the whole-screen redraw request.
    virtual void MarkScreen();
    virtual void UnmarkScreen();
    virtual void MarkScreenDirty();

    double TimerLastUpdate(int timer) const { return fTimerLastUpdate[timer]; }
    uint16_t TimerStatusSeen(int timer) const { return fTimerStatusSeen[timer]; }
    int32_t RtcAlarmLastSecond() const { return fRtcAlarmLastSecond; }
    bool PwmActive() const { return fPwmActive; }
    bool ClockStopped() const { return fClockStopped; }
    bool Irq1Line() const { return fIrq1Line; }
    uint16_t PressedButtons() const { return fPressedButtons; }
    uint8_t PortDEdgeLatch() const { return fPortDEdgeLatch; }
    int32_t ResetReleaseCountdown() const { return fResetReleaseCountdown; }

protected:
    // The chip's reset image; a hard reset loads it over a zeroed store.
    virtual std::span<const ResetValue> ResetImage() const = 0;
    // Port D reads after a hard reset until the button held through the reset is released.
    virtual int32_t ResetReleaseReads() = 0;
    // The EZ holds back port D edge interrupts while its PLL is off.
    virtual bool PortDEdgesHeld() { return false; }
    // Port letter of a port register's address (A-G, then J, K, M); only the block's own port
    // handlers ask, so any other address is a broken table.
    char PortLetterOf(emuptr address);
    static bool PortHasSelect(char port) { return port != 'A'; }

    // Handler kinds of the register maps: standard store, read-only, and the shared specials.
    template <class Read, class Write>
    void Install(int32_t offset, uint32_t width, Read read, Write write) {
        InstallHandlers(kStart + offset, static_cast<ReadFunction>(read), static_cast<WriteFunction>(write), width);
    }
    void InstallStore(int32_t offset, uint32_t width);
    void InstallReadOnly(int32_t offset, uint32_t width);
    // The whole map but the ports and the chip's own units: default handlers, the plain registers
    // both chips share plus the chip's own (`chipStores` hold what the guest writes,
    // `chipReadOnly` ignore writes), then the shared units' special handlers over them.
    void InstallSharedRegisters(std::span<const Span> chipStores,
                                std::span<const Span> chipReadOnly);
    // Ports A-G (and J, K, M on the VZ): DIR, DATA, PUEN, SEL and the port D interrupt registers.
    void InstallPorts(int portCount);
    // IVR, ICR, IMR, ISR, IPR.
    void InstallInterruptController();

    void WriteIMR(emuptr address, int size, uint32_t value);
    void WriteISR(emuptr address, int size, uint32_t value);
    uint32_t ReadPortData(emuptr address, int size);
    void WritePortData(emuptr address, int size, uint32_t value);

    // The VZ drives its serial line A from port writes; the EZ has nothing to do here.
    virtual void BeforePortWrite() {}
    virtual void AfterPortWrite() {}

    // The session's side of buttons and identity (gSession); tests put a script in its place.
    // A button event when the session's pacing lets one through.
    virtual bool SessionTakeButtonEvent(int& button, bool& released);
    // The OS has scanned its keys often enough since the reset: release the button it held.
    virtual void SessionApplyResetButton();
    // The running device's id; 0 without a device.
    virtual int32_t SessionDeviceId();

    // The session's clock rate in CPU cycles per second (0 without a session: the timers stand
    // still) and its cycle total.
    virtual uint32_t SessionClockRate();
    virtual uint64_t SessionCycleTotal();
    // The banks must be rebuilt from the new chip-select answers before the next instruction.
    virtual void SessionRequestBankRebuild();
    // The host's wall clock (the session's replaceable one), seconds since the epoch.
    virtual int64_t SessionHostTime();
    // The 68000 sits in STOP.
    virtual bool SessionCpuStopped();

    // Chip differences of the units.
    // The clock of the timers and the PWM; the EZ and VZ run them from the system clock.
    virtual uint32_t TimerClockHz() { return SystemClockHz(); }
    virtual int TimerCount() const = 0;
    // Where timer t's registers start and the IPR bit its compare raises.
    virtual uint16_t TimerBase(int t) const;
    virtual uint32_t TimerIrqBit(int t) const { return t == 0 ? kIntTimer : kIntTimer2; }
    // The timer whose registers hold `address`.
    int TimerIndexOf(emuptr address) const;
    // The UART model's type of the chip's UARTs.
    virtual int32_t UartType() const;
    // The EZ and VZ drop a pending IRQ6 at every acknowledge; the 328 only through its edge bit.
    virtual bool AcknowledgeDropsIrq6() const { return true; }
    virtual bool IsVZ() const = 0;
    // Busy units that need the stopped CPU to come back at once (the VZ's SPI 1).
    virtual bool UnitBusy() { return false; }
    // Units timed by the cycle total between two cycle-consumer calls.
    virtual void OnCyclesUnits(uint64_t /*previousCycles*/, uint64_t /*now*/) {}
    // The cycle total at which OnCyclesUnits has its next step to take.
    virtual uint64_t UnitsDeadline() const { return kNoCycleDeadline; }
    // The slave on the simple SPI master (EZ SPIM, VZ SPI 2).
    virtual EmSPISlave* SPIMasterSlave() = 0;
    // The VZ's SPI 1: its slave, whose chunk the block saves beside the touch controller's, and
    // its state at the end of the block's chunk. LoadUnitState reads and checks it, and takes it
    // only when the whole of it is sound.
    virtual EmSPISlave* SavedSPI1Slave() { return nullptr; }
    virtual uint32_t UnitStateWords() const { return 0; }
    virtual void SaveUnitState(SavestateChunk&) {}
    virtual bool LoadUnitState(SavestateChunk&) { return true; }

    // The members a chunk restores beside the registers, read whole before any is taken.
    struct SavedMembers {
        bool irq1Line = false;
        uint16_t pressedButtons = 0;
        uint16_t statusSeen[2] = {0, 0};
        uint8_t edgeLatch = 0;
        int32_t countdown = 0;
        double lastUpdate[2] = {0, 0};
        int32_t rtcAlarmLastSecond = -1;
        bool pwmActive = false;
    };
    void TakeSavedMembers(const SavedMembers& saved);

    // A double in a chunk: two words, low half first.
    static void PutDouble(SavestateChunk& chunk, double value);
    static double GetDouble(SavestateChunk& chunk);
    // Whether a restored timer's last update is one a running block can have: a running block
    // only ever moves it up to the cycle total, which the session restored before its blocks
    // (give or take the rounding of whole ticks). Anything else, NaN and infinities included,
    // would stall the timer for ages or make it fire at every look.
    bool TimerLastUpdateRestorable(double lastUpdate);

    void InstallTimersAndPwm();
    void InstallClockAndChipSelects();
    void InstallRtc();
    void InstallLcd();
    void InstallSPIMaster();
    void InstallUarts();

    uint32_t ReadTimerCount(emuptr address, int size);
    void WriteTimerControl(emuptr address, int size, uint32_t value);
    void WriteTimerCompare(emuptr address, int size, uint32_t value);
    uint32_t ReadTimerStatus(emuptr address, int size);
    void WriteTimerStatus(emuptr address, int size, uint32_t value);
    void WriteIMRLow(emuptr address, int size, uint32_t value);
    void WritePWMC(emuptr address, int size, uint32_t value);
    void WritePWMS(emuptr address, int size, uint32_t value);
    void WritePWMP(emuptr address, int size, uint32_t value);
    void WritePLL(emuptr address, int size, uint32_t value);
    uint32_t ReadPLLFSR(emuptr address, int size);
    // Stores a chip-select write; the banks are rebuilt when a bit of `mask` of the register at
    // `offset` changed.
    void StoreAndRebuildOnChange(emuptr address, int size, uint32_t value, int32_t offset, uint16_t mask);
    void WriteCSA(emuptr address, int size, uint32_t value);
    void WriteCSD(emuptr address, int size, uint32_t value);
    void WriteCSCTRL1(emuptr address, int size, uint32_t value);
    void WriteSDCTRL(emuptr address, int size, uint32_t value);
    uint32_t ReadRTCTIME(emuptr address, int size);
    void WriteRtcControl(emuptr address, int size, uint32_t value);
    void WriteRTCISR(emuptr address, int size, uint32_t value);
    void WriteLcdRegister(emuptr address, int size, uint32_t value);
    void WriteSPIMasterControl(emuptr address, int size, uint32_t value);
    uint32_t ReadUart(emuptr address, int size);
    void WriteUart(emuptr address, int size, uint32_t value);
    void CreateUarts();
    void DeleteUarts();
    // The hardware tick's refresh: bytes the transports have for the FIFOs, and the flags.
    void RefreshUarts();
    // The round trip of every UART access: the registers as the model's record, `step` on it,
    // the record back into the registers and the interrupt it implies.
    template <class ModelStep>
    void RunUartModel(int uart, ModelStep step);
    void UpdateTimer(int timer);
    void UpdateRamMask();
    // The frame buffer range in at most two pieces (the EZ's 128 KiB wrap); returns the count.
    int FrameBufferPieces(emuptr starts[2], emuptr ends[2]);

    const emuptr fBlockStart;
    const uint32_t fMappedSize;
    std::vector<uint8_t> fStore;
    uint8_t* const fSystemPage;  // fStore at kStart
    double fTimerLastUpdate[2] = {0, 0};
    uint64_t fTimerDeadline = ~uint64_t(0);
    uint64_t fCurrentCycles = 0;
    uint16_t fTimerStatusSeen[2] = {0, 0};
    bool fPwmActive = false;
    bool fPwmDirty = false;
    bool fClockStopped = false;
    bool fCycleConsumerAdded = false;
    int32_t fRtcAlarmLastSecond = -1;
    int32_t fDayChangeHandle = 0;
    int32_t fScreenEventHandle = 0;
    bool fScreenMarkPending = true;
    bool fScreenMarked = false;
    EmSPISlave* fTouchController = nullptr;  // owned by the board that sets it
    bool fIrq1Line = false;              // the cradle button is held
    uint16_t fPressedButtons = 0;        // key bits of the held buttons
    uint8_t fPortDEdgeLatch = 0;         // rising edges of port D key inputs not yet acknowledged
    int32_t fResetReleaseCountdown = 0;  // port D reads since a hard reset; -1 when not counting

private:
    // The UARTs reach the session through the block's hooks.
    class UartLink : public EmUARTDragonball::Link {
    public:
        explicit UartLink(EmRegsDragonball& block) : fBlock(block) {}
        uint32_t ClockRate() override { return fBlock.SessionClockRate(); }
        uint64_t CycleTotal() override { return fBlock.SessionCycleTotal(); }
        bool CpuStopped() override { return fBlock.SessionCpuStopped(); }

    private:
        EmRegsDragonball& fBlock;
    };

    UartLink fUartLink{*this};
    std::unique_ptr<EmUARTDragonball> fUart[2];

    void LoadResetImage();
    void TickButtons();
};
