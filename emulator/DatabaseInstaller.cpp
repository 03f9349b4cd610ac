/*
 * Installs one database image into the running OS, either through the exchange manager's import
 * call or through a manual import. The exchange manager is fed the image by two host callbacks.
 * The manual import validates the image, creates the database and adds each block, record and
 * resource through data manager traps, and deletes the new database if a step fails. The OS major
 * version picks the route, and version 3 falls back to the manual import for a sound image without
 * entries. ZipfileWalker reads an archive of such images from memory, giving each non-directory
 * entry's name with either its bytes or the reason they cannot be used.
 */
#include "emulator/DatabaseInstaller.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/Diagnostics.h"
#include "emulator/DatabaseImage.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmSession.h"
#include "emulator/EmSubroutine.h"
#include "emulator/ROMStubs.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmHAL.h"

namespace {

// Palm OS data manager errors the installer tells apart.
constexpr uint16_t kErrMemory = 0x0201;
constexpr uint16_t kErrDatabaseOpen = 0x0205;
constexpr uint16_t kErrCorrupt = 0x0209;
constexpr uint16_t kErrRomBased = 0x020E;

// A Palm OS error as EmFileImport reports it.
constexpr int32_t OsError(uint16_t err) { return int32_t(err) - 0x40000; }

constexpr uint16_t kModeReadWrite = 3;
constexpr uint16_t kAppendIndex = 0xFFFF;

// Archive entries larger than this are passed over: no Palm OS database comes near it, and a
// forged size must not make the host allocate without bound.
constexpr uint64_t kMaxZipEntrySize = 64u << 20;
// Entries are read in pieces of this size.
constexpr uint64_t kZipReadChunk = 64u << 10;

// Codes not listed, kInstallFailed among them, get the generic failure line.
const char* InstallResultMessage(int32_t result) {
    switch (result) {
        case kInstallSuccess: return "installation successful";
        case kInstallSuccessNeedsReset: return "installation successful; device requires reset";
        case kInstallOutOfMemory: return "installation failed: not enough memory";
        case kInstallDatabaseOpen: return "installation failed: DB is open";
        case kInstallCorrupt: return "installation failed: database file corrupt";
        case kInstallCpuStopped: return "installation failed: internal error in PalmOS";
        case kInstallCannotOverwrite: return "installation failed: could not overwrite existing DB";
        default: return "installation failed for unknown reason";
    }
}

// The manual import's specific codes collapse into two lines here; the detail is not printed.
void PrintImportResult(int32_t result) {
    std::puts(result == 0 ? "installation successful" : "installation failed for unknown reason");
}

uint16_t DmCreateDatabase(uint16_t cardNo, const char* name, uint32_t creator, uint32_t type, bool resDB) {
    static EmSubroutine call("Err", "UInt16 cardNo, const Char * const nameP, UInt32 creator, UInt32 type, Boolean resDB");
    // The name is placed where the OS can read it during the call; the Boolean goes as one byte.
    EmHostBuffer nameBuffer(name);
    call.SetupStack(true, false);
    call.SetParamUInt16("cardNo", cardNo);
    call.SetParamUInt32("nameP", nameBuffer.Address());
    call.SetParamUInt32("creator", creator);
    call.SetParamUInt32("type", type);
    call.SetParamUInt8("resDB", resDB ? 1 : 0);
    return CallTrapForErr(call, 0xA041);
}

// Appends a record; `index` comes back as the OS placed it.
emuptr DmNewRecord(emuptr dbR, uint16_t& index, uint32_t size) {
    static EmSubroutine call("MemHandle", "DmOpenRef dbR, UInt16* atP, UInt32 size");
    EmHostCell at(&index);
    call.SetupStack(true, false);
    call.SetParamUInt32("dbR", dbR);
    call.SetParamUInt32("atP", at.Address());
    call.SetParamUInt32("size", size);
    return CallTrapForLong(call, 0xA055);
}

uint16_t DmSetRecordInfo(emuptr dbR, uint16_t index, uint16_t attributes, uint32_t uniqueId) {
    static EmSubroutine call("Err", "DmOpenRef dbR, UInt16 index, UInt16* attrP, UInt32* uniqueIDP");
    // The trap takes both values by pointer, hence the cells.
    EmHostCell attrCell(&attributes), uniqueIdCell(&uniqueId);
    call.SetupStack(true, false);
    call.SetParamUInt32("dbR", dbR);
    call.SetParamUInt16("index", index);
    call.SetParamUInt32("attrP", attrCell.Address());
    call.SetParamUInt32("uniqueIDP", uniqueIdCell.Address());
    return CallTrapForErr(call, 0xA051);
}

uint16_t DmReleaseRecord(emuptr dbR, uint16_t index, bool dirty) {
    static EmSubroutine call("Err", "DmOpenRef dbR, UInt16 index, Boolean dirty");
    call.SetupStack(true, false);
    call.SetParamUInt32("dbR", dbR);
    call.SetParamUInt16("index", index);
    call.SetParamUInt8("dirty", dirty ? 1 : 0);
    return CallTrapForErr(call, 0xA05E);
}

// Copies host bytes into a chunk the OS handed out: lock, write, unlock.
void WriteHandle(emuptr h, const uint8_t* data, uint32_t size) {
    const emuptr p = RomMemHandleLock(h);
    RomDmWrite(p, data, size);
    RomMemHandleUnlock(h);
}

// The checks of an image before anything is created; 0 when it may be imported.
int32_t ValidateImage(const uint8_t* image, uint32_t size) {
    // Checks run from the header outward, each returning the first problem found; 0 means every
    // check passed.
    if (size < pdb::kHeaderSize) return kImportBadHeader;
    // The name must end within its field; a name filling every byte has no terminator.
    if (std::memchr(image, 0, pdb::kNameSize) == nullptr) return kImportNameTooLong;
    // Localized names (Latin-1, Shift-JIS) use the bytes from 0x80 on; no character set of the
    // OS has a character among the control bytes.
    for (uint32_t i = 0; i < pdb::kNameSize && image[i] != 0; ++i) {
        if (image[i] < 0x20 || image[i] == 0x7F) return kImportUnprintableName;
    }
    const uint16_t attributes = pdb::Get16(image + pdb::kAttributes);
    const bool resource = pdb::IsResourceDb(attributes);
    const uint32_t entrySize = pdb::EntrySize(attributes);
    const uint32_t n = pdb::Get16(image + pdb::kEntryCount);
    const uint64_t listEnd = uint64_t(pdb::kHeaderSize) + uint64_t(n) * entrySize;
    // 64-bit arithmetic keeps even 65535 entries from wrapping.
    if (size < listEnd) return kImportBadHeader;
    if (pdb::Get32(image + pdb::kNextRecordList) != 0) return kImportRecordListChained;

    const uint8_t* entries = image + pdb::kHeaderSize;
    const uint32_t offsetField = resource ? pdb::kResourceOffsetField : pdb::kRecordOffsetField;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* entry = entries + i * entrySize;
        const int64_t offset = pdb::Get32(entry + offsetField);
        // An entry's length runs to the next entry's offset, and the last entry's runs to the end
        // of the image. Offsets 104 and 150 in a 200-byte image give 46 and 50 bytes. Signed
        // 64-bit values let descending offsets show as a negative length.
        const int64_t next = i + 1 < n ? int64_t(pdb::Get32(entries + (i + 1) * entrySize + offsetField)) : int64_t(size);
        const int64_t length = next - offset;
        const bool outside = offset < int64_t(listEnd) || offset + length > int64_t(size);
        if (resource) {
            // The first 6 bytes of a resource entry are its type and id. Each entry is compared
            // with every earlier one, so n entries take about n²/2 comparisons.
            for (uint32_t j = 0; j < i; ++j) {
                if (std::memcmp(entries + j * entrySize, entry, 6) == 0) return kImportDuplicateResource;
            }
            // Records may be empty; resources may not.
            if (length < 1) return kImportEmptyResource;
            if (outside) return kImportResourceOutOfBounds;
        } else {
            if (length < 0) return kImportNegativeRecordSize;
            if (outside) return kImportRecordOutOfBounds;
        }
    }

    // The info blocks are copied as they are sized: each must lie behind the entry list and end
    // inside the image.
    const uint32_t appInfo = pdb::Get32(image + pdb::kAppInfo);
    const uint32_t sortInfo = pdb::Get32(image + pdb::kSortInfo);
    const uint64_t firstData = n > 0 ? pdb::Get32(entries + offsetField) : size;
    auto badBlock = [&](uint64_t start, uint64_t end) { return start < listEnd || end < start || end > size; };
    // The app info block ends where the sort info block begins, or else at the first data. App
    // info at 104, sort info at 140 and data at 160 give blocks of 36 and 20 bytes.
    if (appInfo != 0 && badBlock(appInfo, sortInfo != 0 ? sortInfo : firstData)) return kImportBadHeader;
    if (sortInfo != 0 && badBlock(sortInfo, firstData)) return kImportBadHeader;
    return 0;
}

}  // namespace

void InstallDatabase(uint32_t size, const uint8_t* image) {
    // Before the UI runs there is no OS to call; the message is the one for a stopped CPU.
    if (!gSystemState.uiInitialized) {
        std::puts(InstallResultMessage(kInstallCpuStopped));
        return;
    }
    // Whatever the OS would make of a damaged layout (a failure of its own, a database in pieces)
    // would hide what is wrong: the file.
    const uint32_t major = gSystemState.osVersion >> 24;
    const DataBound bound = major == 3 ? DataBound::kHeaderEnd : DataBound::kEntryListEnd;
    if (const std::string damage = FindDatabaseImageDamage(size, image, nullptr, bound); !damage.empty()) {
        LogDomain(kLogInstaller, "damaged database image: %s", damage.c_str());
        std::puts(InstallResultMessage(kInstallCorrupt));
        return;
    }
    // Versions before 3 go straight to the manual import.
    if (major < 3) {
        LogDomain(kLogInstaller, "manually installing database");
        PrintImportResult(EmFileImport(image, size));
        return;
    }
    if (major > 3) {
        LogDomain(kLogInstaller, "installing database via exgmgr");
        std::puts(InstallResultMessage(exmgrInstall(size, image)));
        return;
    }

    // checked.image may point into checked.rebuilt, so checked must live until both calls below
    // are done.
    const CheckedDatabaseImage checked = CheckAndFixDatabaseImage(size, image);
    LogDomain(kLogInstaller, "attempting to install database via exgmgr");
    const int32_t result = exmgrInstall(checked.size, checked.image);
    // A database the exchange manager took (with or without a reset request) is not installed
    // a second time.
    if (result > 0) {
        std::puts(InstallResultMessage(result));
    } else if (checked.valid && checked.empty) {
        LogDomain(kLogInstaller, "installation via exgmgr failed, retrying manually");
        PrintImportResult(EmFileImport(checked.image, checked.size));
    } else {
        std::puts(InstallResultMessage(result));
    }
}

int32_t exmgrInstall(uint32_t size, const uint8_t* image) {
    if (gSession.IsCpuStopped()) return kInstallCpuStopped;

    // The OS asks to delete the old database once it has read the new one's header and entry
    // list, before the data: a damaged image would fail after the old one is gone, or leave a
    // database in pieces. The OS never sees it.
    if (!FindDatabaseImageDamage(size, image).empty()) return kInstallCorrupt;

    uint32_t readPosition = 0;
    // Set by the delete callback when a RAM database of the same name could not be removed.
    bool overwriteFailed = false;

    // The OS found a database of the same name: a RAM one is deleted, a ROM one stays.
    const emuptr deleteProc = RegisterHostCallback([&overwriteFailed] {
        static EmSubroutine callback("Boolean",
                                     "const char* nameP, UInt16 version, UInt16 cardNo, LocalID dbID, void* userDataP");
        callback.SetupStack(false, true);
        uint16_t cardNo;
        uint32_t dbID;
        callback.GetParamUInt16("cardNo", cardNo);
        callback.GetParamUInt32("dbID", dbID);
        bool deleted = true;
        // Bit 0 of a LocalID set means RAM. The answer is true also for a ROM database, which is
        // left in place; only a failed RAM delete answers false.
        if ((dbID & 1) != 0 && RomDmDeleteDatabase(cardNo, dbID) != 0) {
            overwriteFailed = true;
            deleted = false;
        }
        callback.SetResultUInt8(deleted ? 1 : 0);
    });

    // The OS asks for the next bytes of the image.
    const emuptr readProc = RegisterHostCallback([&readPosition, size, image] {
        static EmSubroutine callback("Err", "void* dataP, UInt32* sizeP, void* userDataP");
        callback.SetupStack(false, true);
        uint32_t dataP, sizeP;
        callback.GetParamUInt32("dataP", dataP);
        callback.GetParamUInt32("sizeP", sizeP);
        // A null size pointer is read as a request for 0 bytes.
        const uint32_t request = sizeP != 0 ? EmMemHostReadLong(sizeP) : 0;
        EmAssert(readPosition <= size);  // bytesToCopy >= 0
        // Never more than remains: at position 900 of a 1000-byte image, a 256-byte request gets
        // 100, and every later request gets 0.
        const uint32_t bytesToCopy = std::min(request, size - readPosition);
        if (bytesToCopy > 0) EmMemHostWriteBlock(dataP, image + readPosition, bytesToCopy);
        readPosition += bytesToCopy;
        if (sizeP != 0) EmMemHostWriteLong(sizeP, bytesToCopy);
        callback.SetResultUInt16(0);
        // A long import keeps the nested call alive.
        gSession.ReportSubroutineProgress();
    });

    static EmSubroutine call("Err",
                             "ExgDBReadProcPtr readProcP, ExgDBDeleteProcPtr deleteProcP, void* userDataP, "
                             "LocalID* dbIDP, UInt16 cardNo, Boolean* needResetP, Boolean keepDates");
    uint32_t dbID = 0;
    uint8_t needReset = 0;
    uint16_t err;
    {
        // The cells exist only around the trap; needReset is read after the block closes.
        EmHostCell dbIdCell(&dbID), needResetCell(&needReset);
        call.SetupStack(true, false);
        call.SetParamUInt32("readProcP", readProc);
        call.SetParamUInt32("deleteProcP", deleteProc);
        call.SetParamUInt32("userDataP", 0);
        call.SetParamUInt32("dbIDP", dbIdCell.Address());
        call.SetParamUInt16("cardNo", 0);
        call.SetParamUInt32("needResetP", needResetCell.Address());
        call.SetParamUInt8("keepDates", 1);
        err = CallTrapForErr(call, 0xA342);
    }
    // Released only now, since the OS may call either callback until the trap returns.
    ReleaseHostCallback(deleteProc);
    ReleaseHostCallback(readProc);

    // A failed overwrite outranks whatever code the trap returned.
    if (overwriteFailed) return kInstallCannotOverwrite;
    switch (err) {
        case 0: return needReset ? kInstallSuccessNeedsReset : kInstallSuccess;
        case kErrDatabaseOpen: return kInstallDatabaseOpen;
        case kErrCorrupt: return kInstallCorrupt;
        case kErrMemory: return kInstallOutOfMemory;
        default: return kInstallFailed;
    }
}

int32_t EmFileImport(const uint8_t* image, uint32_t size) {
    // A stopped system clock and a stopped CPU give the same not-ready result; only the CPU case
    // is logged.
    if (EmHAL::SystemClockStopped()) return kImportDeviceNotReady;
    if (gSession.IsCpuStopped()) {
        Log("WARNING: attempt to install files with stopped CPU");
        return kImportDeviceNotReady;
    }
    if (const int32_t invalid = ValidateImage(image, size)) return invalid;

    // ValidateImage proved the name ends within its field, so it can be passed as a C string.
    const char* name = reinterpret_cast<const char*>(image);
    uint16_t attributes = pdb::Get16(image + pdb::kAttributes);
    uint16_t version = pdb::Get16(image + pdb::kVersion);
    uint32_t crDate = pdb::Get32(image + pdb::kCreationDate);
    uint32_t modDate = pdb::Get32(image + pdb::kModificationDate);
    uint32_t bckUpDate = pdb::Get32(image + pdb::kBackupDate);
    uint32_t modNum = pdb::Get32(image + pdb::kModificationNumber);
    uint32_t type = pdb::Get32(image + pdb::kType);
    uint32_t creator = pdb::Get32(image + pdb::kCreator);
    const uint32_t appInfoOffset = pdb::Get32(image + pdb::kAppInfo);
    const uint32_t sortInfoOffset = pdb::Get32(image + pdb::kSortInfo);
    const bool resource = pdb::IsResourceDb(attributes);
    const uint32_t entrySize = pdb::EntrySize(attributes);
    const uint32_t n = pdb::Get16(image + pdb::kEntryCount);
    const uint8_t* entries = image + pdb::kHeaderSize;
    const uint32_t offsetField = resource ? pdb::kResourceOffsetField : pdb::kRecordOffsetField;
    auto entryOffset = [&](uint32_t i) { return pdb::Get32(entries + i * entrySize + offsetField); };

    // A RAM database of the same name goes first; a ROM one stays.
    if (const uint32_t existing = RomDmFindDatabase(0, name); existing != 0 && (existing & 1) != 0) {
        const uint16_t err = RomDmDeleteDatabase(0, existing);
        if (err != 0 && err != kErrRomBased) return OsError(err);
    }

    if (const uint16_t err = DmCreateDatabase(0, name, creator, type, resource)) return OsError(err);
    const uint32_t dbID = RomDmFindDatabase(0, name);
    if (dbID == 0) return OsError(RomDmGetLastErr());
    // Sets every header field except the info block IDs, which do not exist yet; a failure deletes
    // the new database.
    if (const uint16_t err = RomDmSetDatabaseInfo(0, dbID, &attributes, &version, &crDate, &modDate, &bckUpDate,
                                                  &modNum, nullptr, nullptr, &type, &creator)) {
        RomDmDeleteDatabase(0, dbID);
        return OsError(err);
    }
    const emuptr dbR = RomDmOpenDatabase(0, dbID, kModeReadWrite);
    if (dbR == 0) {
        const uint16_t err = RomDmGetLastErr();
        RomDmDeleteDatabase(0, dbID);
        return OsError(err);
    }

    // From here on, any failure closes and deletes the half-built database; rollBack returns its
    // argument so each failure is one return.
    auto rollBack = [&](int32_t result) {
        RomDmCloseDatabase(dbR);
        RomDmDeleteDatabase(0, dbID);
        return result;
    };

    // The info blocks, each stored as a LocalID in the database header.
    const uint32_t firstData = n > 0 ? entryOffset(0) : size;
    struct InfoBlock {
        uint32_t offset, end;
        bool sortInfo;
    };
    // The same ends ValidateImage checked, so end minus offset is never negative.
    const InfoBlock blocks[] = {{appInfoOffset, sortInfoOffset != 0 ? sortInfoOffset : firstData, false},
                                {sortInfoOffset, firstData, true}};
    for (const InfoBlock& block : blocks) {
        if (block.offset == 0) continue;
        const uint32_t blockSize = block.end - block.offset;
        const emuptr h = RomDmNewHandle(dbR, blockSize);
        if (h == 0) return rollBack(OsError(RomDmGetLastErr()));
        WriteHandle(h, image + block.offset, blockSize);
        uint32_t localId = RomMemHandleToLocalID(h);
        // The block's LocalID goes into the sort info or app info slot, with null for every other
        // field.
        const uint16_t err = block.sortInfo ? RomDmSetDatabaseInfo(0, dbID, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                   nullptr, nullptr, &localId, nullptr, nullptr)
                                            : RomDmSetDatabaseInfo(0, dbID, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                   nullptr, &localId, nullptr, nullptr, nullptr);
        if (err != 0) return rollBack(OsError(err));
    }

    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* entry = entries + i * entrySize;
        const uint32_t offset = entryOffset(i);
        const uint32_t length = (i + 1 < n ? entryOffset(i + 1) : size) - offset;
        if (resource) {
            // A resource entry begins with its 4-byte type and 2-byte id.
            const emuptr h = RomDmNewResource(dbR, pdb::Get32(entry), pdb::Get16(entry + 4), length);
            if (h == 0) {
                const uint16_t err = RomDmGetLastErr();
                // Lack of memory gets its own import code; other errors keep the OS code.
                return rollBack(err == kErrMemory ? kImportResourceNoMemory : OsError(err));
            }
            WriteHandle(h, image + offset, length);
            RomDmReleaseResource(h);
            continue;
        }
        // Empty records are left out, so the installed database can hold fewer records than the
        // image lists.
        if (length == 0) continue;
        uint16_t index = kAppendIndex;
        const emuptr h = DmNewRecord(dbR, index, length);
        if (h == 0) {
            const uint16_t err = RomDmGetLastErr();
            return rollBack(err == kErrMemory ? kImportRecordNoMemory : OsError(err));
        }
        WriteHandle(h, image + offset, length);
        // Byte 4 of the entry is the attribute byte and bytes 5 to 7 the 24-bit unique id, the
        // layout the backup writes.
        const uint32_t uniqueId = uint32_t(entry[5]) << 16 | uint32_t(entry[6]) << 8 | entry[7];
        uint16_t err = DmSetRecordInfo(dbR, index, entry[4], uniqueId);
        // The record is released only when its info was set; either error rolls the database back.
        if (err == 0) err = DmReleaseRecord(dbR, index, true);
        if (err != 0) return rollBack(OsError(err));
    }

    // Creating the records counted as modifications; the image's number goes back in. The
    // database is complete by now and stays, also when this fails.
    const uint16_t err = RomDmSetDatabaseInfo(0, dbID, nullptr, nullptr, nullptr, nullptr, nullptr, &modNum, nullptr,
                                              nullptr, nullptr, nullptr);
    RomDmCloseDatabase(dbR);
    return err != 0 ? OsError(err) : 0;
}

namespace {

// What a libzip failure means for the user, in the words of the install lines.
std::string ZipFailure(zip_error_t* error) {
    // Codes not listed get libzip's own message after a fixed prefix.
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_NOZIP: return "not a zip archive";
        case ZIP_ER_INCONS: return "damaged zip archive";
        case ZIP_ER_COMPNOTSUPP: return "compressed with a method that cannot be read";
        case ZIP_ER_ENCRNOTSUPP:
        case ZIP_ER_NOPASSWD:
        case ZIP_ER_WRONGPASSWD: return "encrypted";
        case ZIP_ER_CRC: return "its data fails the archive's checksum";
        case ZIP_ER_ZLIB:
        case ZIP_ER_COMPRESSED_DATA: return "its compressed data is damaged";
        default: return std::string("cannot be read from the archive: ") + zip_error_strerror(error);
    }
}

}  // namespace

// The archive bytes are copied into fArchive, so the buffer source reads memory the walker owns
// for its whole life.
ZipfileWalker::ZipfileWalker(const uint8_t* data, size_t size) : fArchive(data, data + size) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(fArchive.data(), fArchive.size(), 0, &error);
    if (source != nullptr) {
        fZip = zip_open_from_source(source, ZIP_RDONLY, &error);
        // On success the archive owns the source; only a failed open leaves it to be freed here.
        if (fZip == nullptr) zip_source_free(source);
    }
    // error holds the open's reason only when fZip is null, and it is read before zip_error_fini.
    if (fZip == nullptr) fArchiveFailure = ZipFailure(&error);
    zip_error_fini(&error);
    if (fZip != nullptr) fEntryCount = zip_get_num_entries(fZip, 0);
    // A negative count also marks the archive as unreadable, and Next then ends the walk at once.
    if (fZip != nullptr && fEntryCount < 0) fArchiveFailure = ZipFailure(zip_get_error(fZip));
}

ZipfileWalker::~ZipfileWalker() {
    // The archive was opened read-only, so discarding only frees it.
    if (fZip != nullptr) zip_discard(fZip);
}

void ZipfileWalker::Next() {
    if (fDone) return;
    // An archive that could not be read is done at once: its callers walk until done.
    if (fZip == nullptr || fEntryCount < 0) {
        fDone = true;
        return;
    }
    // Each call drops the previous entry's bytes, name and failure before looking for the next
    // entry.
    fCurrentData.clear();
    fCurrentName.clear();
    fCurrentFailure.clear();
    fHasCurrent = false;
    while (fNextIndex < fEntryCount) {
        const zip_uint64_t index = zip_uint64_t(fNextIndex++);
        zip_stat_t stat;
        if (zip_stat_index(fZip, index, ZIP_FL_ENC_RAW, &stat) != 0) {
            // Entries are numbered from 1 in messages: index 0 is "entry 1".
            fCurrentName = "entry " + std::to_string(index + 1);
            fCurrentFailure = ZipFailure(zip_get_error(fZip));
            return;
        }
        // Names come as their stored bytes, without conversion.
        const std::string name = (stat.valid & ZIP_STAT_NAME) != 0 ? stat.name : "";
        // Directory entries produce nothing, and the loop moves to the next entry.
        if (!name.empty() && name.back() == '/') continue;  // a directory
        if (name.empty()) {
            fCurrentName = "entry " + std::to_string(index + 1);
            fCurrentFailure = "no name in the archive";
            return;
        }
        fCurrentName = name;
        if ((stat.valid & ZIP_STAT_SIZE) == 0) {
            fCurrentFailure = "no size in the archive";
            return;
        }
        if (stat.size > kMaxZipEntrySize) {
            fCurrentFailure = "larger than any database (" + std::to_string(stat.size) + " bytes)";
            return;
        }
        zip_file_t* file = zip_fopen_index(fZip, index, 0);
        if (file == nullptr) {
            fCurrentFailure = ZipFailure(zip_get_error(fZip));
            return;
        }
        // The declared size is only a claim: the buffer grows with the bytes that came, and an
        // entry that brings more or fewer than it declared is not taken.
        for (;;) {
            const size_t have = fCurrentData.size();
            // Take a declared size of 100. The first step asks for 101 bytes and gets 100; the
            // next has room 1, reads 0, and the sizes match. An entry that brings 101 bytes fills
            // the room to 0 and then fails the size check.
            const uint64_t room = stat.size + 1 - have;  // one more than declared shows an overlong entry
            if (room == 0) break;
            // Reading in 64 KiB steps keeps the buffer to what arrived rather than what was
            // declared.
            const size_t step = size_t(std::min<uint64_t>(room, kZipReadChunk));
            fCurrentData.resize(have + step);
            const zip_int64_t read = zip_fread(file, fCurrentData.data() + have, step);
            if (read < 0) {
                fCurrentFailure = ZipFailure(zip_file_get_error(file));
                break;
            }
            // The vector shrinks back to what was really read, so unfilled space never counts as
            // data.
            fCurrentData.resize(have + size_t(read));
            if (read == 0) break;
        }
        zip_fclose(file);
        if (fCurrentFailure.empty() && fCurrentData.size() != stat.size) {
            fCurrentFailure = "its data does not match the size the archive gives (" + std::to_string(stat.size) +
                              " bytes)";
        }
        if (!fCurrentFailure.empty()) {
            // A failed entry keeps only its name and reason, no bytes.
            fCurrentData = {};
            return;
        }
        // fHasCurrent marks an entry with good bytes. A failed entry returns with it false but
        // with fDone still false, so the caller can report that entry and go on.
        fHasCurrent = true;
        return;
    }
    // Only running out of entries ends the walk.
    fDone = true;
}
