// The host routines on Palm OS system traps: host pen and key input fed in where the OS waits
// for events, the clipboard mirrored to the host's, the OS clock set from the host's date, the
// ROM version learned at boot, a console launch performed, the HotSync user name applied,
// debug messages printed, and fixed answers where the emulated hardware has nothing to say.
#pragma once

#include <cstdint>
#include <string>

#include "emulator/EmPatchModule.h"

// The system patch table (EmPatchModuleSys), ended by a row of trap word 0.
extern const PatchTableEntry kSystemPatchTable[];

// Days from 1 January 1904 to a date (years since 1900, month 0-11, day 1-31), as the OS
// counts them; valid up to 2099.
uint32_t PalmOsDayNumber(int yearsSince1900, int month, int day);
// Writes the host's local date, moved by dayOffset days, into the OS clock base; nothing while
// the OS has no time manager globals.
void SyncOsDateToHost(int32_t dayOffset);

struct OsPenPoint {
    int16_t x;
    int16_t y;
};
// A host pen sample as the OS's pen queue takes it on the device (no ROM conversion: the
// devices that keep the ROM's conversion, 29, 30 and 42, are converted by the caller).
OsPenPoint ConvertPenForDevice(int32_t deviceId, uint32_t x, uint32_t y, bool penDown);

// Palm OS text is Latin-1; the host's clipboard holds UTF-8.
std::string Latin1ToUtf8(const std::string& text);

// Installs the calls the trap dispatch and the session make into the OS (gPalmOSHostCalls).
void InstallPalmOSHostCalls();
