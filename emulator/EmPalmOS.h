// Where host code meets the running Palm OS inside the instruction loop: the PC hook set at
// which the run loop stops to run tail patches and host callbacks, and the host callbacks that
// 68k code calls like any routine.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "emulator/hardware/EmMemory.h"

// Addresses at which the run loop runs host code before the instruction there.
extern std::set<emuptr> gPcHookSet;
// True while a head or tail patch runs; the memory-manager yield stops while it is set.
extern bool gPatchRunning;
// systemCycles when a host event was last handed to the OS.
extern uint64_t gEventInjectedAt;
// The ROM's reset entry as the JSR hook found it; 0 until found.
extern emuptr gRomResetEntry;

void InsertPcHookAddress(emuptr address);
void ErasePcHookAddress(emuptr address);
void ClearPcHookSet();
// Puts every installed tail patch's return address back into the set.
void RebuildPcHookSet();

// Maps a 4-byte block holding RTS into the emulated address space and returns its address;
// a 68k JSR there runs `callback` and returns to its caller.
emuptr RegisterHostCallback(std::function<void()> callback);
// Unmaps and forgets the callback at the address; an unknown address is ignored.
void ReleaseHostCallback(emuptr address);
// Teardown: every callback, each exactly once.
void ReleaseAllHostCallbacks();
size_t HostCallbackCount();

// The run loop found pc in the hook set: the tail patch waiting there, then the host callback
// at the (possibly changed) PC.
void ServicePcHook(emuptr pc);
