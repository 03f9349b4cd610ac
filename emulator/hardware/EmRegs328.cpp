// The 328 block: register map and reset image, memory-layout and clock answers, the fixed
// interrupt levels, ports and keys, the timer, PWM, SPI and LCD registers. The timers, RTC and
// UART run on the shared Dragonball units; the savestate is in EmRegs328Savestate.cpp.
#include "emulator/hardware/EmRegs328.h"

#include <algorithm>

#include "emulator/EmDevice.h"
#include "emulator/EmEvent.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmRegsDragonballTimers.h"
#include "emulator/hardware/MetaMemory.h"
#include "emulator/hardware/ScreenFrame.h"

namespace {

using Span = EmRegsDragonball::Span;

// Offsets from the block start and widths in bytes, each passed to InstallStore in
// BuildHandlerTable. A handler installed later for the same bytes replaces these.
constexpr Span kStoreRegisters[] = {
    {0x000, 1},                                                  // SCR
    {0x100, 2}, {0x102, 2}, {0x104, 2}, {0x106, 2},              // GRPBASEA-D
    {0x108, 2}, {0x10A, 2}, {0x10C, 2}, {0x10E, 2},              // GRPMASKA-D
    {0x110, 4}, {0x118, 4}, {0x11C, 4},                          // CSA0, CSA2, CSA3
    {0x120, 4}, {0x124, 4}, {0x128, 4}, {0x12C, 4},              // CSB0-CSB3
    {0x138, 4}, {0x13C, 4},                                      // CSC2, CSC3
    {0x140, 4}, {0x144, 4}, {0x148, 4}, {0x14C, 4},              // CSD0-CSD3
    {0x150, 2},                                                  // chip-select register
    {0x204, 2}, {0x207, 1},                                      // clock register, PCTLR
    {0x604, 2}, {0x606, 2}, {0x610, 2}, {0x612, 2},              // TCMP, TCR
    {0x618, 2}, {0x61A, 2},                                      // WCSR, WRR
    {0x700, 2}, {0x800, 2},                                      // SPISR, SPIMDATA
    {0xA18, 2}, {0xA1A, 2}, {0xA1C, 2}, {0xA1F, 1},              // LCXP, LCYP, LCWCH, LBLKC
    {0xA21, 1}, {0xA23, 1}, {0xA25, 1}, {0xA27, 1},              // LPOLCF, LACDRC, LPXCD, LCKCON
    {0xA29, 1}, {0xA2B, 1}, {0xA31, 1}, {0xA34, 1},              // LLBAR, LOTCR, LFRCM, LCD register
    {0xB04, 4}, {0xB08, 4}, {0xB12, 2},                          // RTCALRM, RTC register, STPWTCH
};

constexpr Span kReadOnlyRegisters[] = {
    {0x004, 1}, {0x005, 1}, {0x006, 2},  // id bytes and word
    {0x506, 2},                          // PWMCNT
};

// Offset, width and value triples that ResetImage hands to the shared Dragonball code.
constexpr EmRegsDragonball::ResetValue kResetImage[] = {
    {0x000, 1, 0x0C},
    {0x004, 1, 0x33}, {0x005, 1, 0x30},
    {0x110, 4, 0x00010006}, {0x114, 4, 0x00010006}, {0x118, 4, 0x00010006}, {0x11C, 4, 0x00010006},
    {0x130, 4, 0x00010006}, {0x134, 4, 0x00010006}, {0x138, 4, 0x00010006}, {0x13C, 4, 0x00010006},
    {0x200, 2, 0x2400}, {0x202, 2, 0x0123}, {0x207, 1, 0x1F},
    {0x304, 4, 0x00FFFFFF}, {0x308, 4, 0x00FFFFFF},
    {0x41A, 1, 0xFF},
    {0x422, 1, 0x80}, {0x423, 1, 0x80},
    {0x42A, 1, 0xFF}, {0x42B, 1, 0xFF}, {0x432, 1, 0xFF}, {0x433, 1, 0xFF},
    {0x442, 1, 0x3F}, {0x443, 1, 0x3F},
    {0x44A, 1, 0xFF}, {0x44B, 1, 0x02},
    {0x604, 2, 0xFFFF}, {0x610, 2, 0xFFFF},
    {0x902, 2, 0x003F},
    {0xA05, 1, 0xFF},
    {0xA08, 2, 0x03FF}, {0xA0A, 2, 0x01FF},
    {0xA1C, 2, 0x0101},
    {0xA1F, 1, 0x7F},
    {0xA27, 1, 0x40}, {0xA29, 1, 0x3E}, {0xA2B, 1, 0x3F}, {0xA31, 1, 0xB9},
    {0xA32, 2, 0x1073},
};

}  // namespace

EmRegs328::EmRegs328() : EmRegsDragonball(kStart, kBlockSize) {}

std::span<const EmRegsDragonball::ResetValue> EmRegs328::ResetImage() const { return kResetImage; }

// Order matters: every install overwrites earlier entries for the same bytes. Defaults therefore
// go first, then the generic registers, then the shared units, and last the 328-specific handlers
// that must win over them.
void EmRegs328::BuildHandlerTable() {
    InstallDefaultHandlers();
    for (Span reg : kStoreRegisters) InstallStore(reg.offset, reg.width);
    for (Span reg : kReadOnlyRegisters) InstallReadOnly(reg.offset, reg.width);
    InstallInterruptController();
    // Installed after the interrupt controller, so these four bytes keep the plain store whatever
    // the controller put there.
    InstallStore(0x308, 4);  // IWR
    InstallTimersAndPwm();
    // The 328's PWM and watchdog registers replace the EZ layout the shared timers install.
    Install(kPWMC, 2, &EmRegs::ReadRegisterWords, &EmRegs328::WritePWMC328);
    Install(kPWMP, 2, &EmRegs::ReadRegisterWords, &EmRegs328::WritePWMPeriodOrWidth);
    Install(kPWMW, 2, &EmRegs::ReadRegisterWords, &EmRegs328::WritePWMPeriodOrWidth);
    // PWMCNT appears in kReadOnlyRegisters too, but the shared timers installed in between may
    // have replaced it, so it is made read-only again here.
    InstallReadOnly(kPWMCNT, 2);
    Install(kTSTAT1, 2, &EmRegs328::ReadTimerStatus, &EmRegs328::WriteTSTAT1);
    Install(kWCN, 2, &EmRegs::ReadRegisterWords, &EmRegs328::WriteWCN);
    InstallRtc();
    Install(kPLLCR, 2, &EmRegs::ReadRegisterWords, &EmRegs328::WritePLL328);
    Install(kPLLFSR, 2, &EmRegs328::ReadPLLFSR, &EmRegs328::WritePLL328);
    Install(kCSA1, 4, &EmRegs::ReadRegisterWords, &EmRegs328::WriteCSA1);
    Install(kCSC0, 4, &EmRegs::ReadRegisterWords, &EmRegs328::WriteCSC);
    Install(kCSC1, 4, &EmRegs::ReadRegisterWords, &EmRegs328::WriteCSC);
    Install(kSPIMCONT328, 2, &EmRegs::ReadRegisterWords, &EmRegs328::WriteSPIMCONT328);
    // One handler pair per 16-bit UART register, every two bytes from kUSTCNT through kUMISC
    // inclusive.
    for (int32_t reg = kUSTCNT; reg <= kUMISC; reg += 2) {
        Install(kUartBase + reg, 2, &EmRegs328::ReadUart, &EmRegs328::WriteUart);
    }
    Install(kLSSA, 4, &EmRegs::ReadRegisterWords, &EmRegs328::WriteLcdRegister328);
    for (int32_t offset : {int32_t(kLVPW), int32_t(kLPICF), int32_t(kLPOSR)}) {
        Install(offset, 1, &EmRegs::ReadRegisterWords, &EmRegs328::WriteLcdRegister328);
    }
    for (int32_t offset : {int32_t(kLXMAX), int32_t(kLYMAX), int32_t(kLGPMR)}) {
        Install(offset, 2, &EmRegs::ReadRegisterWords, &EmRegs328::WriteLcdRegister328);
    }
    InstallPorts328();
}

// ---------------------------------------------------------------------------------------------
// Chip selects, memory and clock

void EmRegs328::ApplyWriteProtection() { gStorageWriteProtect = Reg16(kCSA1 + 2) & 0x0008; }

// Write protection follows every store: bit 3 of CSA1's low word, whether written by a word or a
// long. A long write of 0x00010008 sets it, and 0x00010000 clears it.
void EmRegs328::WriteCSA1(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    ApplyWriteProtection();
}

void EmRegs328::WriteCSC(emuptr address, int size, uint32_t value) {
    // Rounds down to the register's long, then adds 2 to reach its low word. A byte write to
    // kStart+0x131 and a long write to kStart+0x130 both give 0x132.
    int32_t low = int32_t((address - kStart) & ~3u) + 2;
    StoreAndRebuildOnChange(address, size, value, low, 0xFFF0);
}

bool EmRegs328::RomChipSelectEnabled() { return Reg16(kGRPBASEA) & 1; }

// With the ROM chip select off, the base is all ones, an address no ROM window starts at.
uint32_t EmRegs328::RomBaseAddress() { return RomChipSelectEnabled() ? 0x10C00000u : 0xFFFFFFFFu; }

uint32_t EmRegs328::DynamicRamSize() {
    // Until the ROM is mapped, 16 MiB is reported as dynamic RAM.
    if (!RomChipSelectEnabled()) return 0x1000000;  // all low memory is RAM until the ROM is mapped
    uint16_t l0 = Reg16(kCSC0 + 2);
    uint16_t l1 = Reg16(kCSC1 + 2);
    // Both masks empty means no dynamic RAM at all.
    if (((l0 | l1) & 0xFFF0) == 0) return 0;
    uint16_t f = l0 & 0xFFF0;
    bool small = l1 < 0x10;
    if (f == 0x0070 && small) return 0x8000;
    if (f == 0x00F0 && small) return 0x10000;
    // This case covers an l0 whose mask bit 7 may be either value, with l1 between 0x70 and 0x7F.
    // For example, l0 0x0070 with l1 0x0075 gives 0x18000. With l0 0x00F0 and l1 0x0005, the
    // earlier test already returned 0x10000.
    if ((l0 & 0xFF70) == 0x0070 && l1 >= 0x70 && l1 <= 0x7F) return 0x18000;
    if (f == 0x01F0 && small) return 0x20000;
    if (f == 0x03F0 && small) return 0x40000;
    // A mask the Palm boards never program: the largest layout they use.
    return 0x40000;
}

uint32_t EmRegs328::SystemClockHz() {
    uint16_t pllfsr = Reg16(kPLLFSR);
    // The frequency is (low byte × 14 + bits 8 to 11 + 15) × 32768. For example, 0x0123 gives (35
    // × 14 + 1 + 15) × 32768 = 16,580,608 Hz. A PLLCR divider field of 0 to 3 then divides by 2,
    // 4, 8 or 16, and 4 or more leaves it whole.
    uint32_t f = ((pllfsr & 0xFFu) * 14 + ((pllfsr >> 8) & 0xFu) + 15) * 32768u;
    uint32_t divider = (Reg16(kPLLCR) >> 8) & 0xF;
    return divider < 4 ? f / (2u << divider) : f;
}

void EmRegs328::WritePLL328(emuptr address, int size, uint32_t value) {
    // The value is stored first, so the screen refresh, the clock-change listeners, the timer
    // reschedule and the stopped-clock test all see the new setting.
    WriteRegisterWords(address, size, value);
    gSystemState.screenDirtyMode = kScreenDirtyAll;
    gSystemClockChangeEvent.Dispatch();
    RescheduleTimers();
    fClockStopped = SystemClockStopped();
}

// ---------------------------------------------------------------------------------------------
// Interrupts

int32_t EmRegs328::PendingInterruptLevel() {
    // Sources are tested from the highest level down, so the highest pending level wins. ISR
    // 0x00040000 gives 3, but 0x00040001 gives 4. Mask 0xFFDB leaves bits 2 and 5 of the low half
    // out of level 4.
    uint32_t isr = Reg32(kISR);
    if (isr & (1u << 23)) return 7;
    if (isr & ((1u << 22) | (1u << 21) | (1u << 19))) return 6;
    if (isr & (1u << 20)) return 5;
    if (isr & 0xFFDB) return 4;
    if (isr & (1u << 18)) return 3;
    if (isr & (1u << 17)) return 2;
    if (isr & (1u << 16)) return 1;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Ports and keys

void EmRegs328::InstallPorts328() {
    // Port letter, then whether it has a pull-up and a select register.
    static constexpr struct {
        // dir is the offset of the port's direction register. The data, pull-up and select
        // registers follow it at +1, +2 and +3.
        uint16_t dir;
        bool pullUp, select;
    } kPorts[] = {
        {0x400, false, true}, {0x408, false, true}, {0x410, false, true}, {0x418, true, false},
        {0x420, true, true},  {0x428, true, true},  {0x430, true, true},  {0x438, false, true},
        {0x440, true, true},  {0x448, true, true},
    };
    for (const auto& port : kPorts) {
        InstallStore(port.dir, 1);
        Install(port.dir + 1, 1, &EmRegs328::ReadPortData328, &EmRegs328::WritePortData);
        if (port.pullUp) InstallStore(port.dir + 2, 1);
        if (port.select) InstallStore(port.dir + 3, 1);
    }
    InstallStore(kPDPOL, 1);
    Install(kPDIRQEN, 1, &EmRegs::ReadRegisterWords, &EmRegs328::WritePortDIntEnable);
    InstallStore(kPDIRQEDGE, 1);
}

// Ports sit every 8 bytes, so rounding the offset down to 8 finds the direction register. Output
// bits come from the data register and input bits from the pins. For example, dir 0xF0, data 0xA5
// and input 0x3C give 0xA0 | 0x0C = 0xAC.
uint32_t EmRegs328::ReadPortData328(emuptr address, int) {
    char port = PortLetterOf(address);
    uint16_t dirOffset = uint16_t((address - kStart) & ~7u);
    uint8_t dir = Reg8(dirOffset);
    uint8_t data = Reg8(dirOffset + 1);
    uint8_t input = EmHAL::ReadPortInput(port);
    uint8_t pins = uint8_t((dir & data) | (~dir & input));
    if (port == 'D') {
        // Palm OS scans its keys a fixed number of times while booting; after that many scans
        // the button held through a reset has done its work.
        if (fResetReleaseCountdown != -1 && ++fResetReleaseCountdown >= ResetReleaseReads()) {
            fResetReleaseCountdown = -1;
            SessionApplyResetButton();
        }
        return pins;
    }
    // Outside port D, the select register picks each bit from the pins (bit set) or from the
    // external source (bit clear).
    uint8_t sel = Reg8(dirOffset + 3);
    return uint8_t((sel & pins) | (~sel & EmHAL::ReadPortExternal(port)));
}

uint8_t EmRegs328::ReadPortExternal(char port) {
    if (port == 'C') return 0x10;
    if (port != 'D') return 0;
    // Port E pin 7 driven low (pull-up off) pulls the ID-detect line: port D then shows the
    // device's active-low hardware-ID lines on bits 3-6 instead of the keys.
    bool idDetect = (Reg8(kPEDIR) & 0x80) && !(Reg8(kPEDATA) & 0x80) && !(Reg8(kPEPUEN) & 0x80);
    if (!idDetect) return uint8_t(GetKeyBits());
    const DeviceDescriptor* row = FindDeviceDescriptor(SessionDeviceId());
    uint32_t id = row ? row->hardwareId : 0;
    // Hardware-ID bits 12 and 13 go inverted to bits 3 and 4, and bits 14 and 15 clear bits 5 and
    // 6. For example, id 0x5000 gives ~0x08 = 0xF7, then bit 5 cleared, so 0xD7. With no
    // descriptor, id 0 reads 0xFF.
    uint8_t lines = uint8_t(~(((id >> 12) & 3) << 3));
    if (id & 0x4000) lines &= uint8_t(~0x20);
    if (id & 0x8000) lines &= uint8_t(~0x40);
    return lines;
}

uint16_t EmRegs328::GetKeyBits() {
    // Low-byte key bits show only where port D's pull-up register has the bit set. The high byte
    // passes unmasked.
    return uint16_t((fPressedButtons & 0xFF00) | (fPressedButtons & Reg8(kPDPUEN)));
}

void EmRegs328::RecomputePortDInterrupts() {
    uint8_t dir = Reg8(kPDDIR);
    uint8_t pol = Reg8(kPDPOL);
    uint8_t edge = Reg8(kPDIRQEDGE);
    uint8_t in = EmHAL::ReadPortInput('D');
    // In level mode (edge bit 0), a bit is active when the input equals the polarity. In edge
    // mode, it is active only when both its polarity bit and its latched edge are set. For
    // example, with edge 0, pol 0x01 and in 0x01, bit 0 is active.
    uint8_t active = uint8_t((~edge & ~(in ^ pol)) | (edge & pol & fPortDEdgeLatch));
    uint8_t status = uint8_t(~dir & Reg8(kPDIRQEN) & active);
    // Only input pins with their enable bit set reach IPR, and they land in bits 8 to 15. The
    // other IPR bits are kept.
    SetReg32(kIPR, (Reg32(kIPR) & ~0xFF00u) | uint32_t(status) << 8);
    UpdateInterruptStatus();
}

// ---------------------------------------------------------------------------------------------
// Timers, PWM, SPI, UART

void EmRegs328::WriteTSTAT1(emuptr address, int size, uint32_t value) {
    WriteTimerStatus(address, size, value);
    // Word and byte writes end after the status update.
    if (size != 4) return;
    // A long write reaches on into TCTL2.
    SetReg16(kTCTL2, uint16_t(value));
    RescheduleTimers();
}

void EmRegs328::ClearTimerCounters() { SetReg16(kTCN2, 0); }

// Any write clears the watchdog counter, whatever the value.
void EmRegs328::WriteWCN(emuptr, int, uint32_t) { SetReg16(kWCN, 0); }

void EmRegs328::WritePWMC328(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    bool enabled = Reg16(kPWMC) & DragonballTimers::kPwmcEnable;
    // The tone is recomputed only when the enable bit changes. Rewriting the same state leaves the
    // sound alone.
    if (enabled != fPwmActive) {
        fPwmActive = enabled;
        RecomputePwmTone();
    }
}

void EmRegs328::WritePWMPeriodOrWidth(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    if (fPwmActive) RecomputePwmTone();
}

void EmRegs328::RecomputePwmTone() {
    if (!fPwmActive) {
        gPwmSoundEvent.Dispatch(-1, -1);
        return;
    }
    uint16_t period = Reg16(kPWMP);
    // Clock / 2^(prescale + 2) / (period + 1). For example, 16,580,608 Hz with prescale 0 and
    // period 255 gives 4,145,152 / 256 = 16,192 Hz. A result above 20 kHz dispatches nothing, so
    // the previous tone stays.
    double frequency = double(SystemClockHz()) / double(1u << ((Reg16(kPWMC) & 7) + 2)) / (period + 1.0);
    if (frequency > 20000) return;
    // A period of 0 has no duty cycle; the guest may still write it.
    double duty = period == 0 ? 0.0 : double(Reg16(kPWMW)) / period;
    gPwmSoundEvent.Dispatch(frequency, duty);
}

void EmRegs328::WriteSPIMCONT328(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    // The exchange completes at once: no data moves and no interrupt is raised.
    uint16_t control = Reg16(kSPIMCONT328);
    // Either bit 0x0100 or bit 0x0040 triggers completion. For example, 0x0140 becomes 0x00C0.
    if (control & 0x0140) SetReg16(kSPIMCONT328, uint16_t((control & ~0x0100) | 0x0080));
}

int EmRegs328::UartTransportKind(int) {
    // Line driver 0 is tested first, so it wins when both are on. The argument is not used.
    if (LineDriverOn(0)) return 0;
    if (LineDriverOn(1)) return 1;
    return 2;
}

// ---------------------------------------------------------------------------------------------
// LCD

uint32_t EmRegs328::FrameBufferLength() const {
    // LVPW counts 16-bit words per line. For example, LVPW 10 and LYMAX 159 give 10 × 160 × 2 =
    // 3,200 bytes.
    return uint32_t(Reg8(kLVPW)) * (uint32_t(Reg16(kLYMAX)) + 1) * 2;
}

void EmRegs328::WriteLcdRegister328(emuptr address, int size, uint32_t value) {
    uint16_t offset = uint16_t(address - kStart);
    // The old range is unmarked before the register changes, because UnmarkScreen reads the
    // current LSSA and length. Storing first would unmark the new range and leave the old one
    // marked. The mask clears bit 0 and the top three bits.
    if (offset == kLSSA) {
        value &= 0x1FFFFFFEu;  // a word write keeps its low 16 bits of the mask too
        UnmarkScreen();
    } else if (offset == kLVPW || offset == kLXMAX || offset == kLYMAX) {
        UnmarkScreen();
    }
    WriteRegisterWords(address, size, value);
    gSystemState.screenDirtyMode = kScreenDirtyAll;
}

// Runs only after an unmark has left a mark pending. The state becomes marked even when LSSA's
// page has no bank and nothing was marked.
void EmRegs328::MarkScreen() {
    if (!fScreenMarkPending) return;
    emuptr lssa = Reg32(kLSSA);
    if (EmMemGetBank(lssa)) MetaMemory::MarkLcdRange(lssa, lssa + FrameBufferLength());
    fScreenMarkPending = false;
    fScreenMarked = true;
}

void EmRegs328::UnmarkScreen() {
    if (!fScreenMarked) return;
    emuptr lssa = Reg32(kLSSA);
    // The flags swap, so the next MarkScreen marks again with whatever geometry the registers then
    // hold.
    MetaMemory::UnmarkLcdRange(lssa, lssa + FrameBufferLength());
    fScreenMarkPending = true;
    fScreenMarked = false;
}

uint16_t EmRegs328::LcdGrayLevels() {
    static constexpr uint8_t kGrey[8] = {0, 3, 5, 7, 10, 12, 15, 15};
    uint16_t lgpmr = Reg16(kLGPMR);
    // Each 3-bit field maps through kGrey into a nibble, in the order bits 8, 12, 0 and 4. For
    // example, 0x1073 gives 0, 3, 7 and 15, packed as 0xF730.
    return uint16_t(kGrey[(lgpmr >> 8) & 7] | kGrey[(lgpmr >> 12) & 7] << 4 | kGrey[lgpmr & 7] << 8 |
                    kGrey[(lgpmr >> 4) & 7] << 12);
}

bool EmRegs328::FillScreenFrame(ScreenFrame& frame, bool fullRefresh) {
    bool twoBits = Reg8(kLPICF) & 1;
    uint8_t lposr = Reg8(kLPOSR);
    emuptr lssa = Reg32(kLSSA);
    frame.bpp = twoBits ? 2 : 1;
    frame.lineWidth = uint32_t(Reg16(kLXMAX)) + 1;
    frame.lines = uint32_t(Reg16(kLYMAX)) + 1;
    frame.bytesPerLine = 2u * Reg8(kLVPW);
    // The margin is the low 3 bits of LPOSR at 2 bits per pixel and the low 4 bits at 1 bit per
    // pixel.
    frame.margin = uint8_t(lposr & (twoBits ? 7 : 15));
    frame.hasChanges = true;
    frame.scaleX = 1;
    frame.scaleY = 1;
    // The geometry is filled in before this test, so a caller sees it even when LSSA 0 yields no
    // frame.
    if (lssa == 0) return false;
    frame.ComputeDirtyLines(lssa, frame.bytesPerLine, fullRefresh, false);
    if (!frame.hasChanges) return true;
    size_t first = size_t(frame.firstDirtyLine) * frame.bytesPerLine;
    size_t count = size_t(frame.lastDirtyLine + 1 - frame.firstDirtyLine) * frame.bytesPerLine;
    // Changed lines past the pixel buffer are clipped, never copied beyond it.
    if (first >= frame.buffer.size()) return true;
    count = std::min(count, frame.buffer.size() - first);
    // The host read raises no guest exception and skips the watch tests, so refreshing the screen
    // never disturbs the emulated program.
    EmMemHostReadBlock(frame.buffer.data() + first, lssa + emuptr(first), count);
    return true;
}
