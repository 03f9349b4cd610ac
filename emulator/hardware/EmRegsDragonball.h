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
#include <span>

#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmRegs.h"

class EmSPISlave;

class EmRegsDragonball : public EmRegs, public EmHALHandler {
public:
    static constexpr emuptr kStart = 0xFFFFF000;
    static constexpr uint32_t kSize = 0xD10;  // 3344 bytes, to 0xFFFFFD0F

    // One register of a reset image: offset from kStart, width in bytes, value.
    struct ResetValue {
        uint16_t offset;
        uint8_t size;
        uint32_t value;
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

    EmRegsDragonball();
    ~EmRegsDragonball() override = default;

    // EmRegs
    void Reset(bool hard) override;
    uint8_t* HostAddress(emuptr address) override { return fStore.data() + (address - kStart); }
    emuptr StartAddress() override { return kStart; }
    uint32_t GetAddressRange() override { return kSize; }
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

    // Key-column bits of the pressed buttons through the board's key matrix.
    virtual uint16_t GetKeyBits();
    // The Palm OS key bit of a hardware button; 0 for a number without a key.
    virtual uint16_t ButtonToKeyBit(int button);
    // Guest writes of PDIRQEN; boards that follow the port D interrupt enables override it.
    virtual void WritePortDIntEnable(emuptr address, int size, uint32_t value);

    // IPR bits 6 and 8-11 from port D; board and peripheral code whose lines feed port D call it.
    void RecomputePortDInterrupts();
    // ISR := IPR & ~IMR; an unmasked pending source makes the 68000 re-check its interrupts.
    void UpdateInterruptStatus();
    // Sets or clears IPR bits and applies the status rule.
    void SetPending(uint32_t bits, bool on);

    // Direct register access in the store layout, for the units and for tests.
    uint8_t Reg8(uint16_t offset) const { return fStore[offset ^ 1]; }
    uint16_t Reg16(uint16_t offset) const;
    uint32_t Reg32(uint16_t offset) const { return uint32_t(Reg16(offset)) << 16 | Reg16(offset + 2); }
    void SetReg8(uint16_t offset, uint8_t value) { fStore[offset ^ 1] = value; }
    void SetReg16(uint16_t offset, uint16_t value);
    void SetReg32(uint16_t offset, uint32_t value) {
        SetReg16(offset, uint16_t(value >> 16));
        SetReg16(offset + 2, uint16_t(value));
    }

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
    void Install(uint16_t offset, uint32_t width, Read read, Write write) {
        InstallHandlers(kStart + offset, static_cast<ReadFunction>(read), static_cast<WriteFunction>(write), width);
    }
    void InstallStore(uint16_t offset, uint32_t width);
    void InstallReadOnly(uint16_t offset, uint32_t width);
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

    alignas(8) std::array<uint8_t, kSize> fStore{};
    EmSPISlave* fTouchController = nullptr;  // owned by the board that sets it
    bool fIrq1Line = false;              // the cradle button is held
    uint16_t fPressedButtons = 0;        // key bits of the held buttons
    uint8_t fPortDEdgeLatch = 0;         // rising edges of port D key inputs not yet acknowledged
    int32_t fResetReleaseCountdown = 0;  // port D reads since a hard reset; -1 when not counting

private:
    void LoadResetImage();
    void TickButtons();
};
