#include "emulator/hardware/EmRegsDragonball.h"

#include <cstring>

#include "common/Diagnostics.h"
#include "emulator/EmEvent.h"

EmRegsDragonball::EmRegsDragonball() = default;

uint16_t EmRegsDragonball::Reg16(uint16_t offset) const {
    uint16_t value;
    std::memcpy(&value, fStore.data() + offset, 2);
    return value;
}

void EmRegsDragonball::SetReg16(uint16_t offset, uint16_t value) {
    std::memcpy(fStore.data() + offset, &value, 2);
}

void EmRegsDragonball::Initialize() {
    fCurrentCycles = SessionCycleTotal();
    fTimerLastUpdate[0] = fTimerLastUpdate[1] = double(fCurrentCycles);
    fRtcAlarmLastSecond = -1;
    CreateUarts();
    if (!fCycleConsumerAdded) {
        EmHAL::AddCycleConsumer(&EmRegsDragonball::OnCycles, this);
        fCycleConsumerAdded = true;
    }
    if (!fDayChangeHandle) fDayChangeHandle = gDayChangeEvent.AddHandler([this] { OnDayChange(); });
    UpdateRamMask();
    fClockStopped = SystemClockStopped();
    if (!fClockStopped) RescheduleTimers();
}

void EmRegsDragonball::Teardown() {
    DeleteUarts();
    if (fCycleConsumerAdded) EmHAL::RemoveCycleConsumer(&EmRegsDragonball::OnCycles, this);
    fCycleConsumerAdded = false;
    if (fDayChangeHandle) gDayChangeEvent.RemoveHandler(fDayChangeHandle);
    fDayChangeHandle = 0;
}

EmRegsDragonball::~EmRegsDragonball() { Teardown(); }

void EmRegsDragonball::Reset(bool hard) {
    UnmarkScreen();
    if (!hard) return;
    LoadResetImage();
    fTimerLastUpdate[0] = fTimerLastUpdate[1] = double(fCurrentCycles);
    fTimerStatusSeen[0] = fTimerStatusSeen[1] = 0;
    fTimerDeadline = ~uint64_t(0);
    fPwmActive = false;
    fClockStopped = SystemClockStopped();
    UpdateRamMask();
    fPressedButtons = 0;
    fPortDEdgeLatch = 0;
    fResetReleaseCountdown = 0;
    ReapplyUartRegisters();
}

void EmRegsDragonball::LoadResetImage() {
    fStore.fill(0);
    for (const ResetValue& reg : ResetImage()) {
        switch (reg.size) {
            case 1: SetReg8(reg.offset, uint8_t(reg.value)); break;
            case 2: SetReg16(reg.offset, uint16_t(reg.value)); break;
            case 4: SetReg32(reg.offset, reg.value); break;
            default: EmAssert(false);
        }
    }
}

void EmRegsDragonball::InstallStore(uint16_t offset, uint32_t width) {
    Install(offset, width, &EmRegs::ReadRegisterWords, &EmRegs::WriteRegisterWords);
}

void EmRegsDragonball::InstallReadOnly(uint16_t offset, uint32_t width) {
    Install(offset, width, &EmRegs::ReadRegisterWords, &EmRegs::WriteIgnored);
}

char EmRegsDragonball::PortLetterOf(emuptr address) {
    static constexpr char kLetters[] = "ABCDEFGJKM";
    uint32_t offset = (address - kStart) & 0xFF8;
    uint32_t index = (offset - kPortBase) / 8;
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
        Install(dir + 1, 1, &EmRegsDragonball::ReadPortData, &EmRegsDragonball::WritePortData);
        InstallStore(dir + 2, 1);
        if (k != 0) InstallStore(dir + 3, 1);  // port A has no SEL
    }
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
    Install(kISR, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteISR);
    InstallReadOnly(kISR + 2, 2);
    InstallReadOnly(kIPR, 2);
    InstallReadOnly(kIPR + 2, 2);
}
