#include "emulator/hardware/EmRegsVZ.h"

#include <algorithm>

namespace {

constexpr EmRegsDragonball::ResetValue kResetImage[] = {
    {0x000, 1, 0x1C},        // SCR
    {0x004, 1, 0x56},        // IDR chip id
    {0x005, 1, 0x01},        // IDR mask id
    {0x008, 2, 0x1FFF},      // IODCR
    {0x110, 2, 0x00B0},      // CSA
    {0x116, 2, 0x0200},      // CSD
    {0x118, 2, 0x0060},      // EMUCS
    {0x200, 2, 0x24B3},      // PLLCR
    {0x202, 2, 0x0123},      // PLLFSR
    {0x207, 1, 0x1F},        // PCTLR
    {0x304, 4, 0x00FFFFFF},  // IMR
    {0x314, 2, 0x6533},      // ILCR
    {0x402, 1, 0xFF},        // PAPUEN
    {0x40A, 1, 0xFF},        // PBPUEN
    {0x40B, 1, 0xFF},        // PBSEL
    {0x412, 1, 0xFF},        // PCPDEN
    {0x413, 1, 0xFF},        // PCSEL
    {0x41A, 1, 0xFF},        // PDPUEN
    {0x41B, 1, 0xFF},        // PDSEL
    {0x422, 1, 0xFF},        // PEPUEN
    {0x423, 1, 0xFF},        // PESEL
    {0x42A, 1, 0xFF},        // PFPUEN
    {0x42B, 1, 0x8F},        // PFSEL
    {0x432, 1, 0x3D},        // PGPUEN
    {0x433, 1, 0x08},        // PGSEL
    {0x43A, 1, 0xFF},        // PJPUEN
    {0x43B, 1, 0xEF},        // PJSEL
    {0x442, 1, 0xFF},        // PKPUEN
    {0x443, 1, 0xFF},        // PKSEL
    {0x44A, 1, 0x3F},        // PMPUEN
    {0x44B, 1, 0x3F},        // PMSEL
    {0x500, 2, 0x0020},      // PWMC1
    {0x504, 1, 0xFE},        // PWMP1
    {0x604, 2, 0xFFFF},      // TCMP1
    {0x614, 2, 0xFFFF},      // TCMP2
    {0x902, 2, 0x003F},      // UBAUD1
    {0x912, 2, 0x003F},      // UBAUD2
    {0xA05, 1, 0xFF},        // LVPW
    {0xA08, 2, 0x03F0},      // LXMAX
    {0xA0A, 2, 0x01FF},      // LYMAX
    {0xA1C, 2, 0x0101},      // LCWCH
    {0xA1F, 1, 0x7F},        // LBLKC
    {0xA28, 2, 0x00FF},      // LRRA
    {0xA33, 1, 0x84},        // LGPMR
    {0xA39, 1, 0x62},        // DMACR
    {0xB0A, 2, 0x0001},      // WATCHDOG
    {0xB0C, 2, 0x0080},      // RTCCTL
    {0xB12, 2, 0x003F},      // STPWCH
    {0xC02, 2, 0x003C},      // DRAMC
};

// The VZ's own registers that only hold what the guest writes; the rest of the plain map is
// the shared block's.
constexpr EmRegsDragonball::Span kStoreRegisters[] = {
    {0x003, 1}, {0x008, 2},                              // PCR, IODCR
    {0x108, 2}, {0x10A, 2}, {0x10C, 2}, {0x150, 2},      // CSUGBA, CSCTRL1-CSCTRL3
    {EmRegsVZ::kILCR, 2},                                // ILCR
    {0x510, 2}, {0x512, 2}, {0x514, 2},                  // PWMC2, PWMP2, PWMW2
    {0x610, 2}, {0x612, 2}, {0x614, 2}, {0x616, 2},      // TCTL2, TPRER2, TCMP2, TCR2
    {0x61A, 2},                                          // TSTAT2
    {0x70A, 2},                                          // SPISPC
    {0xA28, 2}, {0xA38, 1}, {0xA39, 1},                  // LRRA, RMCR, DMACR
    {0xC04, 2}, {0xC06, 2},                              // SDCTRL, SDPWDN
};

constexpr EmRegsDragonball::Span kReadOnlyRegisters[] = {
    {0x516, 2},  // PWMCNT2
    {0x618, 2},  // TCN2
};

}  // namespace

std::span<const EmRegsDragonball::ResetValue> EmRegsVZ::ResetImage() const { return kResetImage; }

void EmRegsVZ::BuildHandlerTable() {
    InstallSharedRegisters(kStoreRegisters, kReadOnlyRegisters);
    InstallSPI1();
    InstallPorts(10);  // A-G, J, K, M
}

void EmRegsVZ::LevelTable(int32_t levels[32]) {
    static constexpr int32_t kFixed[32] = {
        4, 6, 4, 4, 4, 0, 4, 6,      // SPI 2, timer 1, UART 1, WDT, RTC, (timer 2), keys, PWM 1
        4, 4, 4, 4, 0, 0, -1, -1,    // INT0-INT3, (UART 2), (PWM 2), reserved
        1, 2, 3, 6, 5, 0, 4, 7,      // IRQ1, IRQ2, IRQ3, IRQ6, pen, (SPI 1), RTI, IRQ7
        -1, -1, -1, -1, -1, -1, -1, -1,
    };
    std::copy(std::begin(kFixed), std::end(kFixed), levels);

    // ILCR holds a 4-bit field per configurable source, but the 68000 only knows levels 1-7
    // and level 7 is IRQ7's, the one source that cannot be masked. A guest may write anything,
    // so a field above 6 counts as 6, and a field of 0 leaves its source out of the priority
    // decision (it can never interrupt), except timer 2 whose 0 stands for level 6.
    uint16_t ilcr = Reg16(kILCR);
    auto level = [](uint32_t field) { return field == 0 ? -1 : int32_t(std::min<uint32_t>(field, 6)); };
    levels[21] = level((ilcr >> 12) & 0xF);  // SPI 1
    levels[12] = level((ilcr >> 8) & 0xF);   // UART 2
    levels[13] = level((ilcr >> 4) & 0xF);   // PWM 2
    levels[5] = (ilcr & 0xF) == 0 ? 6 : level(ilcr & 0xF);  // timer 2
}

void EmRegsVZ::Reset(bool hard) {
    EmRegsDragonball::Reset(hard);
    if (!hard) return;
    fSPI1Rx.Clear();
    fSPI1Tx.Clear();
    fSPI1CyclesLeft = 0;
    fSPI1ShiftWord = 0;
    fSPI1Busy = false;
}

int32_t EmRegsVZ::PendingInterruptLevel() {
    uint32_t isr = Reg32(kISR);
    if (isr == 0) return -1;
    int32_t levels[32];
    LevelTable(levels);
    int32_t result = -1;
    for (int bit = 0; bit < 32; ++bit) {
        if (isr & (1u << bit)) result = std::max(result, levels[bit]);
    }
    return result;
}

void EmRegsVZ::RecomputeIrq2(bool previousLevel) {
    RecomputeIrqPin(kIrq2Pin, previousLevel, 1u << 10, 1u << 14, kIntIRQ2);
}

void EmRegsVZ::RecomputeIrq3(bool previousLevel) {
    RecomputeIrqPin(kIrq3Pin, previousLevel, 1u << 9, 1u << 13, kIntIRQ3);
}

void EmRegsVZ::RecomputeIrqPin(uint8_t pin, bool previousLevel, uint16_t edgeBit, uint16_t polarityBit,
                               uint32_t iprBit) {
    bool pending = false;
    if (!(Reg8(kPDSEL) & pin)) {
        bool now = ReadPortInput('D') & pin;
        uint16_t icr = Reg16(kICR);
        bool edge = icr & edgeBit;
        bool activeHigh = icr & polarityBit;
        if (!edge) {
            pending = now == activeHigh;
        } else {
            // An edge counts only in the call that sees the transition.
            pending = activeHigh ? (!previousLevel && now) : (previousLevel && !now);
        }
    }
    SetPending(iprBit, pending);
}

void EmRegsVZ::BeforePortWrite() { fLineABeforeWrite = EmHAL::DeviceLineA(1); }

void EmRegsVZ::AfterPortWrite() {
    bool lineA = EmHAL::DeviceLineA(1);
    if (lineA == fLineABeforeWrite) return;
    int kind = EmHAL::UartTransportKind(1);
    if (kind == 0 || kind == 1) gSerialTransports.ForKind(kind)->SetDeviceLine(lineA);
}

// The block's own LCD controller drives nothing: the external controller answers.
bool EmRegsVZNoScreen::FillScreenFrame(ScreenFrame& frame, bool fullRefresh) {
    return Next().FillScreenFrame(frame, fullRefresh);
}

uint16_t EmRegsVZNoScreen::LcdGrayLevels() { return Next().LcdGrayLevels(); }
