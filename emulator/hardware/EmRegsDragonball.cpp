/*
 * Implements the register block's storage, lifecycle and shared handler tables. One store runs
 * from the block start to the end of the system page, and fSystemPage gives the base for offsets
 * counted from kStart. Initialize registers the cycle consumer and the day-change and
 * screen-remark handlers, each only once; Teardown removes them, and the destructor calls
 * Teardown. A hard reset zeroes the store, lays the chip's reset image over it and clears the
 * button, timer and port D state, while a soft reset only unmarks the screen. The install
 * functions put plain, read-only and unit handlers onto the register map.
 */
#include "emulator/hardware/EmRegsDragonball.h"

#include <algorithm>
#include <cstring>

#include "common/Diagnostics.h"
#include "emulator/EmEvent.h"
#include "emulator/SystemState.h"

// The store always reaches to the page's end, even when the mapped block stops short. For the 328,
// blockStart is kStart and blockSize is 0xB14: the store holds 0xD10 bytes, the page starts at
// index 0, and only 0xB14 bytes are mapped.
EmRegsDragonball::EmRegsDragonball(emuptr blockStart, uint32_t blockSize)
    : fBlockStart(blockStart),
      fMappedSize(blockSize),
      fStore((kStart - blockStart) + kSize),
      fSystemPage(fStore.data() + (kStart - blockStart)) {
    // An even distance keeps the page on an even store index, which the offset ^ 1 byte layout
    // needs to pair bytes into host words.
    EmAssert(blockStart <= kStart && (kStart - blockStart) % 2 == 0 && blockSize > (kStart - blockStart) &&
             blockSize <= fStore.size());
}

uint16_t EmRegsDragonball::Reg16(int32_t offset) const {
    uint16_t value;
    // memcpy reads the host-order word without relying on the pointer's alignment.
    std::memcpy(&value, fSystemPage + offset, 2);
    return value;
}

void EmRegsDragonball::SetReg16(int32_t offset, uint16_t value) {
    std::memcpy(fSystemPage + offset, &value, 2);
}

void EmRegsDragonball::Initialize() {
    fCurrentCycles = SessionCycleTotal();
    // Starting both timers at the current total means no cycles from before Initialize are counted
    // as timer ticks.
    fTimerLastUpdate[0] = fTimerLastUpdate[1] = double(fCurrentCycles);
    // -1 stands for no alarm second seen yet.
    fRtcAlarmLastSecond = -1;
    CreateUarts();
    // The flag and the non-zero handles make a repeated Initialize register nothing twice.
    if (!fCycleConsumerAdded) {
        EmHAL::AddCycleConsumer(&EmRegsDragonball::OnCycles, this);
        fCycleConsumerAdded = true;
    }
    if (!fDayChangeHandle) fDayChangeHandle = gDayChangeEvent.AddHandler([this] { OnDayChange(); });
    UpdateRamMask();
    fClockStopped = SystemClockStopped();
    // A stopped clock leaves the timers without a deadline here.
    if (!fClockStopped) RescheduleTimers();
    if (!fScreenEventHandle) fScreenEventHandle = gSystemState.screenRemarkEvent.AddHandler([this] { MarkScreen(); });
}

void EmRegsDragonball::Teardown() {
    DeleteUarts();
    if (fCycleConsumerAdded) EmHAL::RemoveCycleConsumer(&EmRegsDragonball::OnCycles, this);
    // The flags and handles are cleared so that a second Teardown, including the destructor's,
    // removes nothing again, and a later Initialize registers anew.
    fCycleConsumerAdded = false;
    if (fDayChangeHandle) gDayChangeEvent.RemoveHandler(fDayChangeHandle);
    fDayChangeHandle = 0;
    if (fScreenEventHandle) gSystemState.screenRemarkEvent.RemoveHandler(fScreenEventHandle);
    fScreenEventHandle = 0;
}

EmRegsDragonball::~EmRegsDragonball() { Teardown(); }

void EmRegsDragonball::Reset(bool hard) {
    UnmarkScreen();
    // A soft reset keeps the registers and all other state.
    if (!hard) return;
    LoadResetImage();
    // Uses the last cycle total the block saw, which is not reread here.
    fTimerLastUpdate[0] = fTimerLastUpdate[1] = double(fCurrentCycles);
    fTimerStatusSeen[0] = fTimerStatusSeen[1] = 0;
    // An all-ones deadline stands for no pending compare.
    fTimerDeadline = ~uint64_t(0);
    fPwmActive = false;
    fClockStopped = SystemClockStopped();
    UpdateRamMask();
    fPressedButtons = 0;
    fPortDEdgeLatch = 0;
    fResetReleaseCountdown = 0;
    // Comes after the image load, so each UART model is given the reset values of the registers.
    ReapplyUartRegisters();
}

void EmRegsDragonball::LoadResetImage() {
    // Zeroes the whole store, unmapped tail included, so registers missing from the image read 0.
    std::fill(fStore.begin(), fStore.end(), 0);
    for (const ResetValue& reg : ResetImage()) {
        switch (reg.size) {
            case 1: SetReg8(reg.offset, uint8_t(reg.value)); break;
            case 2: SetReg16(reg.offset, uint16_t(reg.value)); break;
            case 4: SetReg32(reg.offset, reg.value); break;
            // Entries that are not 1, 2 or 4 bytes wide trip the assertion and are not written.
            default: EmAssert(false);
        }
    }
}

void EmRegsDragonball::InstallStore(int32_t offset, uint32_t width) {
    Install(offset, width, &EmRegs::ReadRegisterWords, &EmRegs::WriteRegisterWords);
}

void EmRegsDragonball::InstallReadOnly(int32_t offset, uint32_t width) {
    Install(offset, width, &EmRegs::ReadRegisterWords, &EmRegs::WriteIgnored);
}

namespace {

// Registers at the same offset on both chips that only hold what the guest writes.
constexpr EmRegsDragonball::Span kSharedStoreRegisters[] = {
    {0x000, 1},                                          // SCR
    {0x100, 2}, {0x102, 2}, {0x104, 2}, {0x106, 2},      // CSGBA-CSGBD
    {0x110, 2}, {0x112, 2}, {0x114, 2}, {0x116, 2},      // CSA-CSD
    {0x118, 2},                                          // EMUCS
    {0x200, 2}, {0x202, 2}, {0x207, 1},                  // PLLCR, PLLFSR, PCTRL
    {0x500, 2}, {0x502, 1}, {0x503, 1}, {0x504, 1},      // PWMC, PWMS, PWMP (PWM 1)
    {0x600, 2}, {0x602, 2}, {0x604, 2}, {0x606, 2},      // TCTL, TPRER, TCMP, TCR (timer 1)
    {0x60A, 2},                                          // TSTAT (timer 1)
    {0xA00, 4}, {0xA05, 1}, {0xA08, 2}, {0xA0A, 2},      // LSSA, LVPW, LXMAX, LYMAX
    {0xA18, 2}, {0xA1A, 2}, {0xA1C, 2}, {0xA1F, 1},      // LCXP, LCYP, LCWCH, LBLKC
    {0xA20, 1}, {0xA21, 1}, {0xA23, 1}, {0xA25, 1},      // LPICF, LPOLCF, LACDRC, LPXCD
    {0xA27, 1}, {0xA2D, 1}, {0xA31, 1},                  // LCKCON, LPOSR, LFRCM
    {0xA33, 1}, {0xA36, 2},                              // LGPMR, PWMR
    {0xB00, 4}, {0xB04, 4}, {0xB0A, 2}, {0xB0C, 2},      // RTCTIME, RTCALRM, WATCHDOG, RTCCTL
    {0xB0E, 2}, {0xB10, 2}, {0xB12, 2}, {0xB1A, 2},      // RTCISR, RTCIENR, STPWCH, DAYR
    {0xB1C, 2},                                          // DAYALARM
    {0xC00, 2}, {0xC02, 2},                              // DRAMMC, DRAMC
    {0xD00, 4}, {0xD04, 4},                              // ICEMACR, ICEMAMR
    {0xD08, 2}, {0xD0A, 2}, {0xD0C, 2}, {0xD0E, 2},      // ICEMCCR, ICEMCMR, ICEMCR, ICEMSR
};

constexpr EmRegsDragonball::Span kSharedReadOnlyRegisters[] = {
    {0x004, 1}, {0x005, 1}, {0x006, 2},  // IDR chip id, mask id, software id
    {0x505, 1},                          // PWMCNT (PWM 1)
    {0x608, 2},                          // TCN (timer 1)
};

}  // namespace

void EmRegsDragonball::InstallSharedRegisters(std::span<const Span> chipStores,
                                              std::span<const Span> chipReadOnly) {
    // Order matters: the default handlers go on first, then the plain stores, then the read-only
    // registers, and the units' special handlers go on last so that they lie over the plain ones.
    InstallDefaultHandlers();
    for (Span reg : kSharedStoreRegisters) InstallStore(reg.offset, reg.width);
    for (Span reg : chipStores) InstallStore(reg.offset, reg.width);
    for (Span reg : kSharedReadOnlyRegisters) InstallReadOnly(reg.offset, reg.width);
    for (Span reg : chipReadOnly) InstallReadOnly(reg.offset, reg.width);
    InstallInterruptController();
    InstallTimersAndPwm();
    InstallClockAndChipSelects();
    InstallRtc();
    InstallLcd();
    InstallSPIMaster();
    InstallUarts();
}

char EmRegsDragonball::PortLetterOf(emuptr address) {
    static constexpr char kLetters[] = "ABCDEFGJKMNPR";  // the EZ stops at G, the VZ at M
    // Masking rounds the address down to its port's 8-byte slot. For 0xFFFFF419, the offset is
    // 0x418, the index is (0x418 - 0x400) / 8 = 3, and the letter is 'D'.
    uint32_t offset = (address - kStart) & 0xFF8;
    uint32_t index = (offset - kPortBase) / 8;
    // When the offset is below kPortBase, the unsigned subtraction wraps to a huge index, so the
    // one bound check also rejects it. Indexes 0-12 map to the thirteen letters, since the
    // string's terminator is not counted.
    if (offset < kPortBase || index >= sizeof kLetters - 1) {
        EmAssert(false);
        return 'A';
    }
    return kLetters[index];
}

void EmRegsDragonball::InstallPorts(int portCount) {
    for (int k = 0; k < portCount; ++k) {
        uint16_t dir = uint16_t(kPortBase + 8 * k);
        InstallStore(dir, 1);
        // Reads and writes of DATA go through the block's port logic rather than the plain store.
        Install(dir + 1, 1, &EmRegsDragonball::ReadPortData, &EmRegsDragonball::WritePortData);
        InstallStore(dir + 2, 1);
        if (k != 0) InstallStore(dir + 3, 1);  // port A has no SEL
    }
    // The port D interrupt registers are installed whatever portCount is.
    InstallStore(kPDPOL, 1);
    Install(kPDIRQEN, 1, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WritePortDIntEnable);
    InstallStore(kPDKBEN, 1);
    InstallStore(kPDIQEG, 1);
}

void EmRegsDragonball::InstallInterruptController() {
    InstallStore(kIVR, 1);
    InstallStore(kICR, 2);
    Install(kIMR, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteIMR);
    Install(kIMR + 2, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteIMR);
    // Only the word at kISR goes through WriteISR; the word at kISR + 2 ignores writes.
    Install(kISR, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteISR);
    InstallReadOnly(kISR + 2, 2);
    // Both IPR words ignore guest writes, because the block sets them itself through SetPending.
    InstallReadOnly(kIPR, 2);
    InstallReadOnly(kIPR + 2, 2);
}
