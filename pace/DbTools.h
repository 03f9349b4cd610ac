// The Palm OS database tools of quarvel-vexo, built on injected system calls: the 68k call
// wrappers and the database list. The guest OS does all the database work; the host only asks.
#pragma once

#include <cstdint>
#include <vector>

#include "pace/SyscallDispatch.h"

class SoC;

// One database of the running device.
struct DbMetadata {
    char name[32];  // zero-terminated, at most 31 characters kept
    uint16_t cardNo;
    uint16_t index;
    uint32_t localID;
    uint32_t creator;
    uint32_t type;
    uint32_t attributes;
    bool rom;  // bit 31 of the local ID clear
};

// The 68k system calls the tools make; each pushes its arguments last to first (u16 in two
// bytes, pointers and u32 in four) and gives D0, or A0 where the call returns a pointer. False
// when the call could not be made (emulation is then halted).
bool syscall68k_MemPtrNew(SyscallDispatch* d, SyscallKind kind, uint32_t size, uint32_t* pointer);
bool syscall68k_MemPtrFree(SyscallDispatch* d, SyscallKind kind, uint32_t pointer, uint32_t* error);
bool syscall68k_MemNumCards(SyscallDispatch* d, SyscallKind kind, uint32_t* cards);
bool syscall68k_DmNumDatabases(SyscallDispatch* d, SyscallKind kind, uint16_t cardNo, uint32_t* count);
bool syscall68k_DmGetDatabase(SyscallDispatch* d, SyscallKind kind, uint16_t cardNo, uint16_t index,
                              uint32_t* localID);
struct DmDatabaseInfoArgs {
    uint16_t cardNo;
    uint32_t dbID;
    uint32_t nameP, attributesP, versionP, crDateP, modDateP, bckUpDateP, modNumP, appInfoIDP, sortInfoIDP,
        typeP, creatorP;
};
bool syscall68k_DmDatabaseInfo(SyscallDispatch* d, SyscallKind kind, const DmDatabaseInfoArgs& args,
                               uint32_t* error);

// A zero-terminated string of at most 32 bytes at `address`, read byte by byte with full
// privilege into the zeroed `buffer`; false when a byte cannot be read.
bool guestReadCString(SoC* soc, char buffer[32], uint32_t address);

// Every database of the device, card by card and by index; false with a line when the device
// cannot be asked.
bool dbListGet(SyscallDispatch* dispatch, std::vector<DbMetadata>& list);
