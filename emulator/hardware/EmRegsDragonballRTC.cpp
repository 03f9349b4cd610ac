/*
 * Emulates the Dragonball real-time clock from the host clock. A read of RTCTIME first packs the
 * host's local time of day into the register store. Writes to RTCCTL, RTCIENR and RTCISR end in
 * RecomputeRtcInterrupt, which keeps the RTC request pending only while an enabled source flag is
 * set and RTCCTL's enable bit is on. OnDayChange and CheckRtcAlarm raise the day and alarm flags;
 * fRtcAlarmLastSecond keeps the time of the previous alarm check.
 */
#include "emulator/hardware/EmRegsDragonballRTC.h"

#include <ctime>

#include "emulator/HostClock.h"
#include "emulator/hardware/EmRegsDragonball.h"

using namespace DragonballRTC;

int32_t DragonballRTC::LocalSecondOfDay(int64_t hostTime) {
    std::time_t t = std::time_t(hostTime);
    std::tm local{};
    // If the host cannot convert the time, the clock reads as midnight.
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

uint32_t DragonballRTC::PackTimeOfDay(int32_t secondOfDay) {
    uint32_t hour = uint32_t(secondOfDay / 3600);
    uint32_t minute = uint32_t(secondOfDay / 60 % 60);
    uint32_t second = uint32_t(secondOfDay % 60);
    // Example: 45296 seconds (12:34:56) packs to 0x0C220038.
    return hour << 24 | minute << 16 | second;
}

int32_t DragonballRTC::UnpackTimeOfDay(uint32_t packed) {
    return int32_t((packed >> 24) & 0x1F) * 3600 + int32_t((packed >> 16) & 0x3F) * 60 + int32_t(packed & 0x3F);
}

void EmRegsDragonball::InstallRtc() {
    Install(kRTCTIME, 4, &EmRegsDragonball::ReadRTCTIME, &EmRegs::WriteRegisterWords);
    Install(kRTCCTL, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteRtcControl);
    Install(kRTCIENR, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteRtcControl);
    Install(kRTCISR, 2, &EmRegs::ReadRegisterWords, &EmRegsDragonball::WriteRTCISR);
}

uint32_t EmRegsDragonball::ReadRTCTIME(emuptr address, int size) {
    SetReg32(kRTCTIME, PackTimeOfDay(LocalSecondOfDay(SessionHostTime())));
    return ReadRegisterWords(address, size);
}

void EmRegsDragonball::WriteRtcControl(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    RecomputeRtcInterrupt();
}

void EmRegsDragonball::WriteRTCISR(emuptr address, int size, uint32_t value) {
    // Bits written as 1 clear the matching flags. In a long write the high word is this
    // register's; a byte write to the even address clears bits in the high byte.
    uint16_t clear = uint16_t(size == 4 ? value >> 16 : value);
    if (size == 1) clear = ((address - kStart) & 1) ? uint16_t(value & 0xFF) : uint16_t(value << 8);
    SetReg16(kRTCISR, Reg16(kRTCISR) & uint16_t(~clear));
    RecomputeRtcInterrupt();
}

void EmRegsDragonball::RecomputeRtcInterrupt() {
    bool pending = (Reg16(kRTCISR) & Reg16(kRTCIENR) & kRtcSources) && (Reg16(kRTCCTL) & kRtcctlEnable);
    SetPending(kIntRTC, pending);
}

void EmRegsDragonball::OnDayChange() {
    if (!(Reg16(kRTCIENR) & kRtcDay) || (Reg16(kRTCISR) & kRtcDay)) return;
    SetReg16(kRTCISR, Reg16(kRTCISR) | kRtcDay);
    RecomputeRtcInterrupt();
}

void EmRegsDragonball::CheckRtcAlarm() {
    if (!(Reg16(kRTCIENR) & kRtcAlarm) || (Reg16(kRTCISR) & kRtcAlarm)) return;
    int32_t alarm = UnpackTimeOfDay(Reg32(kRTCALRM));
    int32_t now = LocalSecondOfDay(SessionHostTime());
    // The alarm fires once, when the time of day moves from below the alarm second to at or past
    // it between two checks, not at every check while it stays past.
    if (fRtcAlarmLastSecond < alarm && now >= alarm) {
        SetReg16(kRTCISR, Reg16(kRTCISR) | kRtcAlarm);
        RecomputeRtcInterrupt();
    }
    fRtcAlarmLastSecond = now;
}

int64_t EmRegsDragonball::SessionHostTime() { return HostTimeNow(); }
