// Host calls of Palm OS system functions: each stub writes its arguments onto a private 68k
// stack, runs the system trap nested inside the host call and returns what the OS returned.
// Pointer arguments travel through host cells and buffers mapped for the call. Callers make
// sure the CPU is not stopped; a stub must not be re-entered from a nested call of itself.
//
// When the OS does not return from a call within the call limits, the call is abandoned (with
// its line on standard error): stubs returning Err then answer kHostCallFailed, the others 0.
#pragma once

#include <cstdint>

#include "emulator/hardware/EmMemory.h"

// Err of a call the OS did not return from.
inline constexpr uint16_t kHostCallFailed = 0xFFFF;

class EmSubroutine;
// Runs a declared host call and returns its Err (kHostCallFailed when abandoned), or its 32-bit
// result (0 when abandoned).
uint16_t CallTrapForErr(EmSubroutine& call, uint16_t trapWord);
uint32_t CallTrapForLong(EmSubroutine& call, uint16_t trapWord);

uint32_t RomDmFindDatabase(uint16_t cardNo, const char* name);
uint16_t RomDmDeleteDatabase(uint16_t cardNo, uint32_t dbID);
uint16_t RomDmGetLastErr();
emuptr RomDmOpenDatabase(uint16_t cardNo, uint32_t dbID, uint16_t mode);
uint16_t RomDmCloseDatabase(emuptr dbR);
// name: a 32-byte buffer the OS writes the name into, or null; every other pointer is an out
// variable or null.
uint16_t RomDmDatabaseInfo(uint16_t cardNo, uint32_t dbID, char* name, uint16_t* attributes, uint16_t* version,
                           uint32_t* crDate, uint32_t* modDate, uint32_t* bckUpDate, uint32_t* modNum,
                           uint32_t* appInfoID, uint32_t* sortInfoID, uint32_t* type, uint32_t* creator);
// The name is left as it is; a null pointer leaves its field as it is.
uint16_t RomDmSetDatabaseInfo(uint16_t cardNo, uint32_t dbID, uint16_t* attributes, uint16_t* version,
                              uint32_t* crDate, uint32_t* modDate, uint32_t* bckUpDate, uint32_t* modNum,
                              uint32_t* appInfoID, uint32_t* sortInfoID, uint32_t* type, uint32_t* creator);
emuptr RomDmNewHandle(emuptr dbR, uint32_t size);
emuptr RomDmNewResource(emuptr dbR, uint32_t resType, uint16_t resID, uint32_t size);
emuptr RomDmGet1Resource(uint32_t type, uint16_t id);
uint16_t RomDmReleaseResource(emuptr resourceH);
// Writes `bytes` host bytes at the start of the record.
void RomDmWrite(emuptr recordP, const void* src, uint32_t bytes);
emuptr RomMemHandleLock(emuptr h);
void RomMemHandleUnlock(emuptr h);
uint32_t RomMemHandleToLocalID(emuptr h);
uint32_t RomMemPtrSize(emuptr p);
uint16_t RomMemPtrUnlock(emuptr p);
emuptr RomMemLocalIDToLockedPtr(uint32_t local, uint16_t cardNo);
// Feature number 0.
void RomFtrSet(uint32_t creator, uint32_t newValue);
// A text item of `length` bytes.
void RomClipboardAddItem(const char* text, uint16_t length);
void RomEvtWakeup();

// Sets the name the OS reports to HotSync through its Desktop Link server. Nothing happens on
// an OS without the Desktop Link call or before its server state exists. False, with a line on
// standard error, for a name longer than kMaxHotSyncUserName.
inline constexpr size_t kMaxHotSyncUserName = 40;
bool SetHotSyncUserName(const char* name);

// In the network library's close patch: the result of the NetLibClose call being patched.
void NetLibCloseSetResult(uint16_t err);
