// The MC68328's on-chip peripherals, the first Dragonball, for the earliest Palm devices. The
// block covers 0xFFFFF000-0xFFFFFB13 and shares the Dragonball units: the interrupt status rule,
// the timers (advanced from the cycle total as on the SZ), the real-time clock and the UART
// model. Its own are the fixed interrupt levels, port D with all eight pins as interrupts and
// the keys or the hardware-ID lines on it, two timers at 0x600 and 0x60C, a PWM with period and
// width registers, a 1- or 2-bit grey LCD and savestate chunk 0xF0.
#pragma once

#include "emulator/hardware/EmRegsDragonball.h"

class EmRegs328 : public EmRegsDragonball {
public:
    static constexpr uint32_t kBlockSize = 0xB14;  // 2,836 bytes, to 0xFFFFFB13

    enum : uint16_t {
        kGRPBASEA = 0x100,
        kCSA1 = 0x114,
        kCSC0 = 0x130,
        kCSC1 = 0x134,
        kPLLFSR = 0x202,
        kPDIRQEDGE = 0x41F,
        kPEDIR = 0x420,
        kPEDATA = 0x421,
        kPEPUEN = 0x422,
        kPWMC = 0x500,
        kPWMP = 0x502,
        kPWMW = 0x504,
        kPWMCNT = 0x506,
        kTimer2Base = 0x60C,
        kTSTAT1 = 0x60A,
        kTCTL2 = 0x60C,
        kTCN1 = 0x608,
        kTCN2 = 0x614,
        kWCN = 0x61C,
        kSPIMCONT328 = 0x802,
        kLSSA = 0xA00,
        kLVPW = 0xA05,
        kLXMAX = 0xA08,
        kLYMAX = 0xA0A,
        kLPICF = 0xA20,
        kLPOSR = 0xA2D,
        kLGPMR = 0xA32,  // a word here, not the EZ's byte at 0xA33
    };

    // Interrupt sources that sit elsewhere than on the EZ and VZ.
    enum : uint32_t {
        kIntTimer1_328 = 1u << 22,
        kIntTimer2_328 = 1u << 1,
    };

    EmRegs328();

    // EmRegs
    void BuildHandlerTable() override;
    // Chunk 0xF0 (EmRegs328Savestate.cpp).
    void Save(SavestateProbe& probe) override;
    void Save(Savestate& savestate) override;
    void Load(SavestateLoader& loader) override;

    // EmHALHandler
    int32_t PendingInterruptLevel() override;
    uint8_t ReadPortExternal(char port) override;
    void ClearTimerCounters() override;
    int UartTransportKind(int uart) override;
    uint32_t DynamicRamSize() override;
    uint32_t RomWindowSize() override { return 0x200000; }
    uint32_t RomBaseAddress() override;
    bool RomChipSelectEnabled() override;
    uint32_t SystemClockHz() override;
    bool FillScreenFrame(ScreenFrame& frame, bool fullRefresh) override;
    uint16_t LcdGrayLevels() override;

    // Keys: the pressed buttons' low byte through the port D pull-ups, the high byte as is.
    uint16_t GetKeyBits() override;
    // IPR bits 8-15 from the eight port D pins.
    void RecomputePortDInterrupts() override;
    void RecomputePwmTone() override;

    // LCD: one range of meta-memory marks over the frame buffer.
    void MarkScreen() override;
    void UnmarkScreen() override;

    // The frame buffer's length in bytes: LVPW words of LYMAX + 1 lines.
    uint32_t FrameBufferLength() const;

protected:
    std::span<const ResetValue> ResetImage() const override;
    int TimerCount() const override { return 2; }
    bool IsVZ() const override { return false; }
    uint16_t TimerBase(int t) const override { return t == 0 ? 0x600 : kTimer2Base; }
    uint32_t TimerIrqBit(int t) const override { return t == 0 ? kIntTimer1_328 : kIntTimer2_328; }
    int32_t UartType() const override { return EmUARTDragonball::kType328; }
    bool AcknowledgeDropsIrq6() const override { return false; }
    int32_t ResetReleaseReads() override { return 4; }
    EmSPISlave* SPIMasterSlave() override { return nullptr; }

private:
    void InstallPorts328();
    uint32_t ReadPortData328(emuptr address, int size);
    void WriteCSA1(emuptr address, int size, uint32_t value);
    void WriteCSC(emuptr address, int size, uint32_t value);
    void WritePLL328(emuptr address, int size, uint32_t value);
    void WritePWMC328(emuptr address, int size, uint32_t value);
    void WritePWMPeriodOrWidth(emuptr address, int size, uint32_t value);
    void WriteTSTAT1(emuptr address, int size, uint32_t value);
    void WriteWCN(emuptr address, int size, uint32_t value);
    void WriteSPIMCONT328(emuptr address, int size, uint32_t value);
    void WriteLcdRegister328(emuptr address, int size, uint32_t value);
    void ApplyWriteProtection();

    friend class EmRegs328SavestateAccess;
};
