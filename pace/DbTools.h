// The Palm OS database tools of quarvel-vexo, built on injected system calls. The guest OS does
// all the database work (ExgDBRead and ExgDBWrite turn databases into their file images and back);
// the host only asks and moves bytes through 68k stubs it publishes as the exchange manager's
// read, delete and write procedures.
//
//   dbListGet(dispatch, list) -> bool          every database, card by card and by index
//   dbInstallerInstall(dispatch, size, image)  one .prc/.pdb/.pqa image -> a DbInstallResult
//   dbInstallResultLine(result)                 the line the "install" command prints for it
//   dbBackupExport(dispatch, path, mode)        a zip of the databases the mode selects, written
//                                               atomically; prints its progress and result
//   syscall68k_*(dispatch, kind, ...)          the 68k system calls, one wrapper each
//   guestReadCString(soc, buffer, address)     a guest string of at most 32 bytes
//
// Every tool leaves the device as it found it: the stubs it published are withdrawn and the
// guest memory it took is freed before it returns. A call that cannot finish halts emulation
// with its line; the tool then reports failure.
#pragma once

#include <cstdint>
#include <string>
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
bool syscall68k_DmFindDatabase(SyscallDispatch* d, SyscallKind kind, uint16_t cardNo, uint32_t nameP,
                               uint32_t* localID);
bool syscall68k_DmDeleteDatabase(SyscallDispatch* d, SyscallKind kind, uint16_t cardNo, uint32_t dbID,
                                 uint32_t* error);
bool syscall68k_SysUIAppSwitch(SyscallDispatch* d, SyscallKind kind, uint16_t cardNo, uint32_t dbID, uint16_t cmd,
                               uint32_t cmdPBP, uint32_t* error);
bool syscall68k_SysGetOsVersionString(SyscallDispatch* d, SyscallKind kind, uint32_t* string);
struct ExgDBReadArgs {
    uint32_t readProcP, deleteProcP, userDataP, dbIDP;
    uint16_t cardNo;
    uint32_t needResetP;
    bool keepDates;
};
bool syscall68k_ExgDBRead(SyscallDispatch* d, SyscallKind kind, const ExgDBReadArgs& args, uint32_t* error);
bool syscall68k_ExgDBWrite(SyscallDispatch* d, SyscallKind kind, uint32_t writeProcP, uint32_t userDataP,
                           uint32_t nameP, uint32_t dbID, uint16_t cardNo, uint32_t* error);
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

enum DbInstallResult : int {
    kDbInstallOk = 0,
    kDbInstallNeedsReset = 1,
    kDbInstallCorrupt = -2,         // the OS said dmErrCorruptDatabase (0x0209), or the image's
                                    // layout is damaged and the OS was not asked
    kDbInstallOutOfMemory = -3,     // memErrNotEnoughSpace (0x0201)
    kDbInstallDbOpen = -4,          // dmErrDatabaseOpen (0x0205): the older copy is open
    kDbInstallOverwriteFailed = -5, // the older copy could not be deleted
    kDbInstallNotSupported = -6,    // no PACE to call through
    kDbInstallNotPossible = -7,     // the device did not reach a point where calls are safe
    kDbInstallUnknownError = -8,
};

// Installs one database image through ExgDBRead; the image stays the caller's. An image whose
// layout is damaged (FindDatabaseImageDamage) is refused with kDbInstallCorrupt before the OS is
// asked, so an installed database of the same name stays. A localized name is no damage.
int dbInstallerInstall(SyscallDispatch* dispatch, uint32_t size, const uint8_t* image);
const char* dbInstallResultLine(int result);

enum class DbExportMode : uint8_t {
    kRam = 0,        // RAM databases without PACE's cache ('a68k')
    kRamAndRom = 1,  // RAM and ROM databases without the cache
    kAll = 2,
};

// Exports the databases `mode` selects into the zip archive `path` (ROM databases under "rom/",
// the cache under "cache/"); a database the OS fails to write is reported and left out. Returns
// true when the archive was written; an export that stops writes nothing, and a file the archive
// may not go to (WriteTarget) is refused before anything is exported.
bool dbBackupExport(SyscallDispatch* dispatch, const std::string& path, DbExportMode mode);
