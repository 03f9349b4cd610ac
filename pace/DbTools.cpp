/*
 * Lists, installs and exports the emulated Palm OS's databases by calling 68k OS routines from the
 * host. Call pushes a routine's arguments and runs it through the syscall dispatcher, and each
 * syscall68k_ wrapper fixes one routine's trap and argument layout. dbListGet gathers each
 * database's name, creator, type and attributes through a guest scratch block. dbInstallerInstall
 * feeds an image to ExgDBRead through guest stubs served by Installer. dbBackupExport drives
 * DbBackup, which has ExgDBWrite stream each database through a stub into an in-memory zip archive
 * that is written to the file at the end. Each entry point needs syscallDispatchPrepare to succeed
 * first, and failed guest memory accesses halt the CPU.
 */
#include "pace/DbTools.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "common/DatabaseImageCheck.h"
#include "common/FileUtil.h"
#include "common/TerminalText.h"
#include "common/ZipArchiveWriter.h"

#include "pace/NativeCore.h"
#include "soc/SoC.h"
#include "vexo/CPU.h"
#include "vexo/Pace.h"

namespace {

constexpr uint32_t kListScratchSize = 44;  // name 0-31, creator 32, type 36, attributes 40
// Installer scratch: the delete procedure at 0, the read procedure at 2, needReset at 4, the new
// database's local ID at 6.
constexpr uint32_t kInstallScratchSize = 10;
// Export stub block: the write procedure at 0, an empty name at 2.
constexpr uint32_t kExportStubSize = 3;
// Largest run copied from guest memory at a time, and the size of DbBackup's copy buffer.
constexpr uint32_t kTransferPiece = 65536;
// More than any Palm OS 5 device holds: an OS that keeps writing cannot make the host allocate
// without bound.
constexpr size_t kMaxExportedDatabase = size_t(256) << 20;

constexpr uint32_t kCreatorPaceCache = 0x6136386B;  // 'a68k'

// The exchange manager's and data manager's errors the install result tells apart.
constexpr uint32_t kMemErrNotEnoughSpace = 0x0201;
constexpr uint32_t kDmErrDatabaseOpen = 0x0205;
constexpr uint32_t kDmErrCorruptDatabase = 0x0209;

// Each argument is a value and its width in bytes: 4 and 2 push 32- and 16-bit values, and any
// other width pushes one byte. The push lambda is handed to the dispatcher rather than run here.
// Only the two wrappers whose result is an address, MemPtrNew and SysGetOsVersionString, pass
// takeA0 true.
bool Call(SyscallDispatch* d, SyscallKind kind, uint16_t trap, bool takeA0, std::initializer_list<std::pair<uint32_t, uint8_t>> arguments,
          uint32_t* result) {
    // The first argument lies lowest: push from the last.
    std::vector<std::pair<uint32_t, uint8_t>> list(arguments);
    // Reverse order: for DmGetDatabase(cardNo, index), index is pushed first, so cardNo ends at
    // the lower address.
    auto push = [&] {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            bool ok = it->second == 4   ? syscallPush32(d, it->first)
                      : it->second == 2 ? syscallPush16(d, uint16_t(it->first))
                                        : syscallPush8(d, uint8_t(it->first));
            // A failed push stops the loop; the dispatcher gets false from the lambda.
            if (!ok) return false;
        }
        return true;
    };
    return syscallDispatchCallM68k(d, kind, trap, takeA0, push, result);
}

// Reads a 1-, 2- or 4-byte value from guest memory, most significant byte first; bytes 0x12 0x34
// with size 2 give 0x1234. On failure the CPU is halted with `failure` and false is returned.
bool ReadGuest(ArmCpu* cpu, uint32_t address, uint32_t size, uint32_t* value, const char* failure) {
    uint8_t bytes[4] = {};
    if (!guestHostAccess(cpu, address, bytes, size, false, true)) {
        cpuHalt(cpu, failure);
        return false;
    }
    *value = 0;
    for (uint32_t i = 0; i < size; ++i) *value = *value << 8 | bytes[i];  // 68k data: big-endian
    return true;
}

bool WriteGuest(ArmCpu* cpu, uint32_t address, uint32_t size, uint32_t value, const char* failure) {
    uint8_t bytes[4];
    // Big-endian again: value 0x1234 with size 2 stores 0x12, then 0x34; size 1 stores only the
    // low byte.
    for (uint32_t i = 0; i < size; ++i) bytes[i] = uint8_t(value >> (8 * (size - 1 - i)));
    if (guestHostAccess(cpu, address, bytes, size, true, true)) return true;
    cpuHalt(cpu, failure);
    return false;
}

// Palm OS errors are 16-bit; what the routine left in D0's upper half means nothing.
uint32_t Err(uint32_t d0) { return d0 & 0xFFFF; }

// What ExgDBRead's read and delete procedures share.
struct Installer {
    // Dispatcher used for the nested DmDeleteDatabase call.
    SyscallDispatch* dispatch;
    const uint8_t* image;
    uint32_t size;
    // Bytes of the image already handed to the OS; it only grows, up to `size`.
    uint32_t position = 0;
    // Sticky: one failed delete turns the whole install into kDbInstallOverwriteFailed.
    bool deleteFailed = false;

    // (dataP, sizeP, userDataP): the next bytes of the image, as many as fit.
    void Read(ArmCpu* cpu, uint32_t arguments, const std::function<void()>& progress) {
        progress();
        // The procedure's result is set to failure first, so every early return below reports
        // failure.
        regs.reg[0] = uint32_t(-1);
        uint32_t dataP, sizeP, wanted;
        if (!ReadGuest(cpu, arguments, 4, &dataP, "m68k read32 failed") ||
            !ReadGuest(cpu, arguments + 4, 4, &sizeP, "m68k read32 failed") ||
            !ReadGuest(cpu, sizeP, 4, &wanted, "m68k read32 failed")) {
            return;
        }
        // At most what is left: with size 100, position 80 and 64 wanted, n is 20 and position
        // reaches 100; after that each call reports 0 bytes.
        uint32_t n = std::min(wanted, size - position);
        // Copies host to guest; the image itself is only read.
        if (n && !guestHostAccess(cpu, dataP, const_cast<uint8_t*>(image + position), n, true, true)) {
            cpuHalt(cpu, "memory error copying DB data");
            return;
        }
        // Tells the OS how many bytes it actually got through *sizeP.
        if (!WriteGuest(cpu, sizeP, 4, n, "m68k write32 failed")) return;
        position += n;
        regs.reg[0] = 0;
    }

    // (nameP, version, cardNo, dbID, userDataP), when a database of the same name exists: true
    // once the older copy is gone.
    void Delete(ArmCpu* cpu, uint32_t arguments, const std::function<void()>& progress) {
        progress();
        // Defaults to false until the nested delete has run.
        regs.reg[0] = 0;
        uint32_t cardNo, dbID, error = 1;
        // The arguments block holds nameP at 0, version at 4, cardNo at 6 and dbID at 8; error
        // stays 1, a failure, when any step fails.
        if (!ReadGuest(cpu, arguments + 6, 2, &cardNo, "m68k read16 failed") ||
            !ReadGuest(cpu, arguments + 8, 4, &dbID, "m68k read32 failed") ||
            !syscall68k_DmDeleteDatabase(dispatch, kSyscallWholeSoc, uint16_t(cardNo), dbID, &error)) {
            error = 1;
        }
        // The nested call put the stub's registers back: the answer goes in after it.
        deleteFailed |= Err(error) != 0;
        regs.reg[0] = Err(error) == 0;
    }
};

// The export: one database per Continue, each written by the OS through the write procedure
// into its own entry of an archive held in memory.
class DbBackup {
public:
    enum class State { kInProgress, kDone, kFailed };

    // A writer that could not open fails the export at once, so Continue is never reached.
    DbBackup(SyscallDispatch* dispatch, std::vector<DbMetadata> list, DbExportMode mode)
        : fDispatch(dispatch), fList(std::move(list)), fMode(mode), fBuffer(kTransferPiece) {
        if (!fZip.IsOpen()) fState = State::kFailed;
    }

    State GetState() const { return fState; }
    bool Finish(std::vector<uint8_t>& archive) { return fZip.Finish(archive); }

    void Continue() {
        while (fNext < fList.size() && Skipped(fList[fNext])) ++fNext;
        if (fNext == fList.size()) {
            fState = State::kDone;
            return;
        }
        const DbMetadata& db = fList[fNext];
        const char* refusal = nullptr;
        // Checked before every database, since a later database can find the syscall environment
        // unavailable.
        if (!fDispatch->soc->paceHookInfo->entryAddr) refusal = "DB backup: m68k syscalls not supported";
        else if (!syscallDispatchPrepare(fDispatch)) refusal = "DB backup: failed to prepare safe environment for syscalls";
        if (refusal) {
            std::fprintf(stderr, "%s\n", refusal);
            fState = State::kFailed;
            std::printf("FAILED %s\n", EscapeForTerminal(db.name).c_str());
            return;
        }
        const bool exported = Export(db);
        // Done as soon as the last database has been tried, whether or not it was written.
        if (++fNext == fList.size()) fState = State::kDone;
        // A database with an empty name prints no OK line.
        if (!exported) std::printf("FAILED %s\n", EscapeForTerminal(db.name).c_str());
        else if (db.name[0]) std::printf("OK %s\n", EscapeForTerminal(db.name).c_str());
        // The databases after it would be left out too: the export ends here, as a failure.
        if (fZip.OutOfMemory()) fState = State::kFailed;
    }
    bool OutOfMemory() const { return fZip.OutOfMemory(); }

private:
    bool Skipped(const DbMetadata& db) const {
        switch (fMode) {
            // kRam leaves out ROM databases and the cache, kRamAndRom only the cache, and kAll
            // nothing.
            case DbExportMode::kRam: return db.rom || db.creator == kCreatorPaceCache;
            case DbExportMode::kRamAndRom: return db.creator == kCreatorPaceCache;
            case DbExportMode::kAll: return false;
        }
        return false;
    }

    // "rom/" or "cache/", the name made safe, and the extension; a name that two databases
    // share gets a number.
    std::string EntryName(const DbMetadata& db) const {
        // ROM takes precedence: a ROM database with the cache creator still goes under "rom/".
        const char* prefix = db.rom ? "rom/" : db.creator == kCreatorPaceCache ? "cache/" : "";
        const char* extension = DatabaseEntryExtension(db.creator, db.attributes);
        const std::string stem = prefix + SafeEntryName(db.name);
        std::string name = stem + extension;
        // Only names of entries already written count; a second "Memo" becomes "Memo-2" plus the
        // extension, a third "Memo-3".
        for (unsigned n = 2; fNames.count(name); ++n) name = stem + "-" + std::to_string(n) + extension;
        return name;
    }

    // (dataP, sizeP, userDataP): appends *sizeP bytes to the open entry, in pieces.
    void Write(ArmCpu* cpu, uint32_t arguments, const std::function<void()>& progress) {
        progress();
        // 1 reports failure to the OS unless every piece was stored.
        regs.reg[0] = 1;
        uint32_t dataP, sizeP, n;
        if (!ReadGuest(cpu, arguments, 4, &dataP, "m68k read32 failed") ||
            !ReadGuest(cpu, arguments + 4, 4, &sizeP, "m68k read32 failed") ||
            !ReadGuest(cpu, sizeP, 4, &n, "m68k read32 failed")) {
            // Remembered so Export rejects the entry even when ExgDBWrite itself reports success.
            fWriteFailed = true;
            return;
        }
        for (uint32_t done = 0; done < n;) {
            // Copied through fBuffer in pieces: n = 150000 gives 65536, 65536 and 18928.
            uint32_t piece = std::min(n - done, kTransferPiece);
            if (!guestHostAccess(cpu, dataP + done, fBuffer.data(), piece, false, true)) {
                std::printf("DB backup: failed to copy chunk\n");
                fWriteFailed = true;
                return;
            }
            // The size cap applies per entry, since Export resets fEntrySize for each database.
            if (fEntrySize + piece > kMaxExportedDatabase || !fZip.Write(fBuffer.data(), piece)) {
                std::printf("DB backup: failed to write chunk\n");
                fWriteFailed = true;
                return;
            }
            fEntrySize += piece;
            done += piece;
        }
        regs.reg[0] = 0;
    }

    // True when the OS wrote the whole database into its entry.
    bool Export(const DbMetadata& db) {
        SyscallDispatch* d = fDispatch;
        ArmCpu* cpu = d->soc->cpu;
        const std::string name = EntryName(db);
        fZip.OpenEntry(name);
        // Resets the per-entry state that Write reads and updates.
        fWriteFailed = false;
        fEntrySize = 0;
        bool written = false;
        uint32_t stub = 0;
        // The stub block is allocated by the OS; failing to get it leaves `written` false.
        if (syscall68k_MemPtrNew(d, kSyscallCpuOnly, kExportStubSize, &stub) && stub) {
            uint32_t error = 1;
            // The zero byte at stub + 2 is the empty name passed to ExgDBWrite.
            if (WriteGuest(cpu, stub + 2, 1, 0, "m68k write8 failed") &&
                syscallDispatchRegisterM68kStub(d, stub, [this](ArmCpu* c, uint32_t a, const auto& p) { Write(c, a, p); })) {
                // Counts as written only when the call ran, the OS reported no error and no Write
                // call failed.
                written = syscall68k_ExgDBWrite(d, kSyscallWholeSoc, stub, 0, stub + 2, db.localID, db.cardNo, &error) &&
                          Err(error) == 0 && !fWriteFailed;
            }
            // The stub is withdrawn and freed whether or not the export worked, so the callback
            // capturing this object does not outlive the call.
            syscallDispatchWithdrawM68kStub(d, stub);
            uint32_t freeError;
            syscall68k_MemPtrFree(d, kSyscallCpuOnly, stub, &freeError);
        }
        // A database the OS could not write whole stays out of the archive.
        if (!fZip.CloseEntry(written) || !written) return false;
        // Recorded only now, so a failed database does not take a name from the next one.
        fNames.insert(name);
        return true;
    }

    SyscallDispatch* fDispatch;
    std::vector<DbMetadata> fList;
    DbExportMode fMode;
    State fState = State::kInProgress;
    // Index into fList of the next database to consider.
    size_t fNext = 0;
    ZipArchiveWriter fZip;
    std::vector<uint8_t> fBuffer;
    std::set<std::string> fNames;
    bool fWriteFailed = false;
    // Bytes stored so far in the open entry, checked against kMaxExportedDatabase.
    size_t fEntrySize = 0;
};

}  // namespace

bool syscall68k_MemPtrNew(SyscallDispatch* d, SyscallKind kind, uint32_t size, uint32_t* pointer) {
    return Call(d, kind, 0xA013, true, {{size, 4}}, pointer);
}
bool syscall68k_MemPtrFree(SyscallDispatch* d, SyscallKind kind, uint32_t pointer, uint32_t* error) {
    return Call(d, kind, 0xA012, false, {{pointer, 4}}, error);
}
bool syscall68k_MemNumCards(SyscallDispatch* d, SyscallKind kind, uint32_t* cards) {
    return Call(d, kind, 0xA03A, false, {}, cards);
}
bool syscall68k_DmNumDatabases(SyscallDispatch* d, SyscallKind kind, uint16_t cardNo, uint32_t* count) {
    return Call(d, kind, 0xA043, false, {{cardNo, 2}}, count);
}
bool syscall68k_DmGetDatabase(SyscallDispatch* d, SyscallKind kind, uint16_t cardNo, uint16_t index,
                              uint32_t* localID) {
    return Call(d, kind, 0xA044, false, {{cardNo, 2}, {index, 2}}, localID);
}
bool syscall68k_DmFindDatabase(SyscallDispatch* d, SyscallKind kind, uint16_t cardNo, uint32_t nameP,
                               uint32_t* localID) {
    return Call(d, kind, 0xA045, false, {{cardNo, 2}, {nameP, 4}}, localID);
}
bool syscall68k_DmDeleteDatabase(SyscallDispatch* d, SyscallKind kind, uint16_t cardNo, uint32_t dbID,
                                 uint32_t* error) {
    return Call(d, kind, 0xA042, false, {{cardNo, 2}, {dbID, 4}}, error);
}
bool syscall68k_SysUIAppSwitch(SyscallDispatch* d, SyscallKind kind, uint16_t cardNo, uint32_t dbID, uint16_t cmd,
                               uint32_t cmdPBP, uint32_t* error) {
    return Call(d, kind, 0xA0A7, false, {{cardNo, 2}, {dbID, 4}, {cmd, 2}, {cmdPBP, 4}}, error);
}
bool syscall68k_SysGetOsVersionString(SyscallDispatch* d, SyscallKind kind, uint32_t* string) {
    return Call(d, kind, 0xA323, true, {}, string);
}
// Seven arguments; keepDates is pushed as a single byte.
bool syscall68k_ExgDBRead(SyscallDispatch* d, SyscallKind kind, const ExgDBReadArgs& a, uint32_t* error) {
    return Call(d, kind, 0xA342, false,
                {{a.readProcP, 4}, {a.deleteProcP, 4}, {a.userDataP, 4}, {a.dbIDP, 4}, {a.cardNo, 2},
                 {a.needResetP, 4}, {a.keepDates, 1}},
                error);
}
bool syscall68k_ExgDBWrite(SyscallDispatch* d, SyscallKind kind, uint32_t writeProcP, uint32_t userDataP,
                           uint32_t nameP, uint32_t dbID, uint16_t cardNo, uint32_t* error) {
    return Call(d, kind, 0xA343, false, {{writeProcP, 4}, {userDataP, 4}, {nameP, 4}, {dbID, 4}, {cardNo, 2}},
                error);
}
bool syscall68k_DmDatabaseInfo(SyscallDispatch* d, SyscallKind kind, const DmDatabaseInfoArgs& a, uint32_t* error) {
    return Call(d, kind, 0xA046, false,
                {{a.cardNo, 2}, {a.dbID, 4}, {a.nameP, 4}, {a.attributesP, 4}, {a.versionP, 4}, {a.crDateP, 4},
                 {a.modDateP, 4}, {a.bckUpDateP, 4}, {a.modNumP, 4}, {a.appInfoIDP, 4}, {a.sortInfoIDP, 4},
                 {a.typeP, 4}, {a.creatorP, 4}},
                error);
}

// Copies at most 32 bytes, stopping after the first NUL. A name with no NUL in its first 32 bytes
// is left without a terminator, which dbListGet handles afterwards.
bool guestReadCString(SoC* soc, char buffer[32], uint32_t address) {
    std::memset(buffer, 0, 32);
    for (uint32_t i = 0; i < 32; ++i) {
        if (!guestHostAccess(soc->cpu, address + i, &buffer[i], 1, false, true)) return false;
        if (!buffer[i]) break;
    }
    return true;
}

// Two passes over the cards: the first only counts databases so the list can be reserved, the
// second fetches them. Database counts are 16-bit, hence the masks, and card numbers above 0xFFFF
// cannot be passed.
bool dbListGet(SyscallDispatch* d, std::vector<DbMetadata>& list) {
    SoC* soc = d->soc;
    ArmCpu* cpu = soc->cpu;
    list.clear();
    if (!soc->paceHookInfo->entryAddr) {
        std::printf("failed to get DB list: m68k syscalls not supported\n");
        return false;
    }
    if (!syscallDispatchPrepare(d)) {
        std::printf("failed to get DB list: unable to prepare save environment for syscalls\n");
        return false;
    }
    uint32_t cards = 0, total = 0;
    if (!syscall68k_MemNumCards(d, kSyscallCpuOnly, &cards)) return false;
    for (uint32_t c = 0; c < cards && c <= 0xFFFF; ++c) {
        uint32_t count = 0;
        if (!syscall68k_DmNumDatabases(d, kSyscallWholeSoc, uint16_t(c), &count)) return false;
        total += count & 0xFFFF;
    }
    uint32_t scratch = 0;
    if (!syscall68k_MemPtrNew(d, kSyscallCpuOnly, kListScratchSize, &scratch)) return false;
    if (!scratch) {
        std::printf("failed to get DB list: failed to allocate scratch space\n");
        return false;
    }
    list.reserve(total);
    for (uint32_t c = 0; c < cards && c <= 0xFFFF; ++c) {
        uint32_t count = 0;
        if (!syscall68k_DmNumDatabases(d, kSyscallWholeSoc, uint16_t(c), &count)) return false;
        for (uint32_t j = 0; j < (count & 0xFFFF); ++j) {
            DbMetadata db{};
            db.cardNo = uint16_t(c);
            db.index = uint16_t(j);
            if (!syscall68k_DmGetDatabase(d, kSyscallWholeSoc, uint16_t(c), uint16_t(j), &db.localID)) return false;
            uint32_t error = 0;
            // DmDatabaseInfo writes the name at scratch, creator at +32, type at +36 and
            // attributes at +40; the zeros skip the fields not needed.
            if (db.localID &&
                !syscall68k_DmDatabaseInfo(d, kSyscallWholeSoc,
                                           {uint16_t(c), db.localID, scratch, scratch + 40, 0, 0, 0, 0, 0, 0, 0,
                                            scratch + 36, scratch + 32},
                                           &error)) {
                return false;
            }
            // A zero local ID or an OS error skips this database but keeps the listing going.
            if (!db.localID || (error & 0xFFFF)) {
                std::printf("get DB list: unable to retrieve local ID for %u / %u , skipping...\n", c, j);
                continue;
            }
            // A local ID with its top bit clear is taken as a ROM database.
            db.rom = !(db.localID & 0x80000000);
            if (!guestReadCString(soc, db.name, scratch)) {
                std::printf("get DB list: failed to get name for %u / %u , skipping...\n", c, j);
                continue;
            }
            // Forces termination: a 32-character name is cut to 31.
            db.name[31] = 0;
            // Failing to read these fields halts the CPU, so the listing stops instead of
            // skipping.
            if (!ReadGuest(cpu, scratch + 32, 4, &db.creator, "m68k read32 failed") ||
                !ReadGuest(cpu, scratch + 36, 4, &db.type, "m68k read32 failed") ||
                !ReadGuest(cpu, scratch + 40, 2, &db.attributes, "m68k read16 failed")) {
                return false;
            }
            list.push_back(db);
        }
    }
    uint32_t error = 0;
    return syscall68k_MemPtrFree(d, kSyscallCpuOnly, scratch, &error);
}

int dbInstallerInstall(SyscallDispatch* d, uint32_t size, const uint8_t* image) {
    SoC* soc = d->soc;
    ArmCpu* cpu = soc->cpu;
    // The image is checked on the host before anything runs on the guest.
    if (!soc->paceHookInfo->entryAddr) return kDbInstallNotSupported;
    // The OS asks to delete the older copy once it has read the new header and entry list,
    // before the data: a damaged image would fail after the older copy is gone, or leave a
    // database in pieces. The OS never sees it.
    if (!FindDatabaseImageDamage(size, image).empty()) return kDbInstallCorrupt;
    if (!syscallDispatchPrepare(d)) return kDbInstallNotPossible;
    uint32_t scratch = 0;
    if (!syscall68k_MemPtrNew(d, kSyscallCpuOnly, kInstallScratchSize, &scratch) || !scratch) {
        return kDbInstallUnknownError;
    }
    Installer installer{d, image, size};
    // Scratch layout from kInstallScratchSize: two stubs of two bytes each, the needReset byte,
    // then the local ID slot.
    const uint32_t deleteProc = scratch, readProc = scratch + 2, needResetP = scratch + 4, dbIDP = scratch + 6;
    uint32_t error = 0, needReset = 0;
    // needReset is cleared first so that a call which never sets it reads back as 0. The chain
    // stops at the first failure, and `called` then stays false.
    bool called = WriteGuest(cpu, needResetP, 1, 0, "m68k write8 failed") &&
                  syscallDispatchRegisterM68kStub(
                      d, deleteProc, [&](ArmCpu* c, uint32_t a, const auto& p) { installer.Delete(c, a, p); }) &&
                  syscallDispatchRegisterM68kStub(
                      d, readProc, [&](ArmCpu* c, uint32_t a, const auto& p) { installer.Read(c, a, p); }) &&
                  syscall68k_ExgDBRead(d, kSyscallWholeSoc, {readProc, deleteProc, 0, dbIDP, 0, needResetP, true},
                                       &error) &&
                  ReadGuest(cpu, needResetP, 1, &needReset, "m68k read8 failed");
    // Both stubs are withdrawn before `installer` goes out of scope, since their callbacks hold it
    // by reference.
    syscallDispatchWithdrawM68kStub(d, deleteProc);
    syscallDispatchWithdrawM68kStub(d, readProc);
    uint32_t freeError = 0;
    // The CPU is halted only when the free ran and still reported an error.
    if (syscall68k_MemPtrFree(d, kSyscallCpuOnly, scratch, &freeError) && Err(freeError)) {
        cpuHalt(cpu, "failed to release scratch memory");
    }
    // Checked before `called`: once an older copy failed to delete, that is the result even if
    // ExgDBRead failed too.
    if (installer.deleteFailed) return kDbInstallOverwriteFailed;
    if (!called) return kDbInstallUnknownError;
    // Only the low 16 bits count; codes the switch does not name become kDbInstallUnknownError.
    switch (Err(error)) {
        case 0: return needReset ? kDbInstallNeedsReset : kDbInstallOk;
        case kDmErrDatabaseOpen: return kDbInstallDbOpen;
        case kDmErrCorruptDatabase: return kDbInstallCorrupt;
        case kMemErrNotEnoughSpace: return kDbInstallOutOfMemory;
        default: return kDbInstallUnknownError;
    }
}

// Text for dbInstallerInstall's results; any other value gets the generic line.
const char* dbInstallResultLine(int result) {
    switch (result) {
        case kDbInstallOk: return "installation successful";
        case kDbInstallNeedsReset: return "installation successful, needs reset";
        case kDbInstallCorrupt: return "database corrupt";
        case kDbInstallOutOfMemory: return "out of memory";
        case kDbInstallDbOpen: return "db cannot is open and cannot be deleted";
        case kDbInstallOverwriteFailed: return "unable to overwrite db";
        case kDbInstallNotSupported: return "db installation not supported on this ROM";
        case kDbInstallNotPossible: return "db installation not currently possible";
        default: return "unknown error during installation";
    }
}

bool dbBackupExport(SyscallDispatch* d, const std::string& path, DbExportMode mode) {
    // A file the export may not go to is refused before every database is exported for nothing.
    if (std::string reason, reached; !WriteTarget(path, &reason, &reached)) {
        std::printf("failed to write export to %s: %s\n", NameThroughLinks(path, reached).c_str(), reason.c_str());
        return false;
    }
    std::vector<DbMetadata> list;
    if (!dbListGet(d, list)) {
        std::printf("failed to initialize export\n");
        return false;
    }
    // An empty list fails the export instead of writing an empty archive.
    if (list.empty()) {
        std::printf("DB backup: empty DB list\nfailed to initialize export\n");
        return false;
    }
    DbBackup backup(d, std::move(list), mode);
    while (backup.GetState() == DbBackup::State::kInProgress) backup.Continue();
    if (backup.GetState() == DbBackup::State::kFailed) {
        // Being out of memory is named, since it can fail the export after a database that was
        // itself written.
        std::printf("export FAILED%s\n", backup.OutOfMemory() ? ": not enough memory" : "");
        return false;
    }
    std::vector<uint8_t> archive;
    // The default reason covers a Finish failure; WriteFileAtomically may replace it with its own
    // reason.
    std::string reason = "the archive could not be completed", reached;
    const bool finished = backup.Finish(archive);
    if (!finished && backup.OutOfMemory()) reason = "not enough memory to complete the archive";
    if (!finished ||
        WriteFileAtomically(path, archive.data(), archive.size(), &reason, &reached) != WriteFileResult::kOk) {
        std::printf("failed to write export to %s: %s\n", NameThroughLinks(path, reached).c_str(), reason.c_str());
        return false;
    }
    std::printf("export written to %s\n", EscapeForTerminal(path).c_str());
    return true;
}
