/*
 * Runs a backup in two phases: a listing, then a walk. DbBackup::List asks the OS for each card's
 * databases, keeps RAM ones unless ROM ones are wanted, sorts them by name, and creates a
 * DbExporter bound to its own zip writer. Each ExportCurrent then opens one archive entry and lets
 * the exporter write that database's PDB or PRC image into it. The entry is kept only if every
 * step succeeded. The trap wrappers hold static EmSubroutine descriptions that are set up again on
 * each call. SaveBackup drives the walk, prints a line per database, stops when memory runs out,
 * and writes the finished archive.
 */
#include "emulator/DatabaseBackup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/Diagnostics.h"
#include "common/FileUtil.h"
#include "common/TerminalText.h"
#include "emulator/DatabaseImage.h"
#include "emulator/EmSession.h"
#include "emulator/EmSubroutine.h"
#include "emulator/ROMStubs.h"
#include "emulator/SystemState.h"

namespace {

constexpr uint16_t kModeReadOnly = 1;

// A chunk larger than any Palm OS device's memory fails that database's export.
constexpr uint32_t kMaxChunkSize = 16u << 20;

// A count the OS answers; 0 when the call was abandoned.
uint16_t CallTrapForCount(EmSubroutine& call, uint16_t trapWord, bool* answered = nullptr) {
    const bool ran = call.CallTrap(trapWord);
    if (answered != nullptr) *answered = ran;
    // A count of 0 is also a real answer, which is why the separate flag exists.
    if (!ran) return 0;
    uint16_t count;
    call.GetResultUInt16(count);
    return count;
}

// The listing's counts: false when the OS did not answer, which is no empty list.
bool MemNumCards(uint16_t& cards) {
    // Built once and reused; each call begins with SetupStack before its parameters are set.
    static EmSubroutine call("UInt16", "void");
    call.SetupStack(true, false);
    bool answered = false;
    cards = CallTrapForCount(call, 0xA03A, &answered);
    return answered;
}

bool DmNumDatabases(uint16_t cardNo, uint16_t& count) {
    static EmSubroutine call("UInt16", "UInt16 cardNo");
    call.SetupStack(true, false);
    call.SetParamUInt16("cardNo", cardNo);
    bool answered = false;
    count = CallTrapForCount(call, 0xA043, &answered);
    return answered;
}

uint32_t DmGetDatabase(uint16_t cardNo, uint16_t index) {
    static EmSubroutine call("LocalID", "UInt16 cardNo, UInt16 index");
    call.SetupStack(true, false);
    call.SetParamUInt16("cardNo", cardNo);
    call.SetParamUInt16("index", index);
    return CallTrapForLong(call, 0xA044);
}

uint16_t DmNumEntries(emuptr dbP, bool resources) {
    static EmSubroutine numResources("UInt16", "DmOpenRef dbP");
    static EmSubroutine numRecords("UInt16", "DmOpenRef dbP");
    EmSubroutine& call = resources ? numResources : numRecords;
    call.SetupStack(true, false);
    call.SetParamUInt32("dbP", dbP);
    return CallTrapForCount(call, resources ? 0xA067 : 0xA04F);
}

uint16_t DmResourceInfo(emuptr dbP, uint16_t index, uint32_t& type, uint16_t& id, uint32_t& chunkId) {
    static EmSubroutine call(
        "Err", "emuptr dbP, UInt16 index, DmResType* resTypeP, DmResID* resIDP, LocalID* chunkLocalIDP");
    // The OS gets the three cells' addresses as its out pointers.
    EmHostCell typeCell(&type), idCell(&id), chunkCell(&chunkId);
    call.SetupStack(true, false);
    call.SetParamUInt32("dbP", dbP);
    call.SetParamUInt16("index", index);
    call.SetParamUInt32("resTypeP", typeCell.Address());
    call.SetParamUInt32("resIDP", idCell.Address());
    call.SetParamUInt32("chunkLocalIDP", chunkCell.Address());
    return CallTrapForErr(call, 0xA068);
}

uint16_t DmRecordInfo(emuptr dbP, uint16_t index, uint16_t& attributes, uint32_t& uniqueId, uint32_t& chunkId) {
    static EmSubroutine call("Err", "DmOpenRef dbP, UInt16 index, UInt16 *attrP, UInt32 *uniqueIDP, LocalID *chunkIDP");
    EmHostCell attrCell(&attributes), uniqueIdCell(&uniqueId), chunkCell(&chunkId);
    call.SetupStack(true, false);
    call.SetParamUInt32("dbP", dbP);
    call.SetParamUInt16("index", index);
    call.SetParamUInt32("attrP", attrCell.Address());
    call.SetParamUInt32("uniqueIDP", uniqueIdCell.Address());
    call.SetParamUInt32("chunkIDP", chunkCell.Address());
    return CallTrapForErr(call, 0xA050);
}

// Name order without regard to case, as strcasecmp compares in the C locale.
bool NameBefore(const DatabaseInfo& a, const DatabaseInfo& b) {
    // Compares at most the 32 name bytes and stops at the first NUL both names share. Equal names
    // give false, so stable_sort keeps the OS's order among them. "Memo" sorts before "memoDB":
    // they match through 'o', then 0 is below 'd'.
    auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
    for (size_t i = 0; i < sizeof a.name; ++i) {
        const int ca = lower(static_cast<unsigned char>(a.name[i]));
        const int cb = lower(static_cast<unsigned char>(b.name[i]));
        if (ca != cb) return ca < cb;
        if (ca == 0) return false;
    }
    return false;
}

// Closes the database whatever way the export leaves.
struct OpenDatabase {
    // 0 when the open failed; nothing is closed then.
    emuptr ref;
    ~OpenDatabase() {
        if (ref != 0) RomDmCloseDatabase(ref);
    }
};

}  // namespace

bool WriteBE32(ZipArchiveWriter& zip, uint32_t value) {
    uint8_t bytes[4];
    pdb::Put32(bytes, value);
    return zip.Write(bytes, sizeof bytes);
}

bool WriteBE16(ZipArchiveWriter& zip, uint16_t value) {
    uint8_t bytes[2];
    pdb::Put16(bytes, value);
    return zip.Write(bytes, sizeof bytes);
}

// ---------------------------------------------------------------------------------------------

bool DbExporter::ChunkSize(uint16_t cardNo, uint32_t localId, uint32_t& size) {
    // Locking yields a pointer whose size the memory manager can report; the lock is released at
    // once.
    const emuptr p = RomMemLocalIDToLockedPtr(localId, cardNo);
    if (p == 0) return false;
    size = RomMemPtrSize(p);
    RomMemPtrUnlock(p);
    return size <= kMaxChunkSize;
}

bool DbExporter::Reserve(uint32_t size) {
    try {
        // One buffer is reused for every chunk, sized to the current one.
        fBuffer.resize(size);
    } catch (const std::bad_alloc&) {
        fOutOfMemory = true;
        return false;
    }
    return true;
}

bool DbExporter::WriteChunk(unsigned short cardNo, unsigned int localID) {
    const emuptr p = RomMemLocalIDToLockedPtr(localID, cardNo);
    if (p == 0) return false;
    const uint32_t size = RomMemPtrSize(p);
    bool ok = size <= kMaxChunkSize && Reserve(size);
    if (ok) {
        EmMemHostReadBlock(fBuffer.data(), p, size);
        ok = fZip.Write(fBuffer.data(), size);
    }
    // The chunk is unlocked whatever happened: the OS must not keep a lock the backup took.
    RomMemPtrUnlock(p);
    return ok;
}

bool DbExporter::Export(const DatabaseInfo& info) {
    if (gSession.IsCpuStopped()) return false;

    char name[pdb::kNameSize] = {};
    uint16_t attributes = 0, version = 0;
    uint32_t crDate = 0, modDate = 0, bckUpDate = 0, modNum = 0, appInfoId = 0, sortInfoId = 0, type = 0,
             creator = 0;
    if (RomDmDatabaseInfo(info.cardNo, info.localId, name, &attributes, &version, &crDate, &modDate, &bckUpDate,
                          &modNum, &appInfoId, &sortInfoId, &type, &creator) != 0) {
        return false;
    }
    // The backup itself has the database open.
    attributes &= uint16_t(~pdb::kAttrOpen);

    const OpenDatabase db{RomDmOpenDatabase(info.cardNo, info.localId, kModeReadOnly)};
    if (db.ref == 0) return false;

    const bool resources = pdb::IsResourceDb(attributes);
    const uint32_t n = DmNumEntries(db.ref, resources);
    // Every offset is laid out before any byte is written: header, entry list, the standard gap,
    // the app info block, the sort info block, then each entry's chunk in entry order. The header
    // written below takes 78 bytes and a record entry 8. Three records with the 2-byte gap
    // therefore put the first chunk at 78 + 24 + 2 = 104. A 64-bit total lets a layout past 4 GiB
    // be caught instead of wrapping.
    uint64_t offset = pdb::kHeaderSize + uint64_t(n) * pdb::EntrySize(attributes) + pdb::kStandardGap;
    uint32_t appInfoOffset = 0, sortInfoOffset = 0, size = 0;
    if (appInfoId != 0) {
        if (!ChunkSize(info.cardNo, appInfoId, size)) return false;
        appInfoOffset = uint32_t(offset);
        offset += size;
    }
    if (sortInfoId != 0) {
        if (!ChunkSize(info.cardNo, sortInfoId, size)) return false;
        sortInfoOffset = uint32_t(offset);
        offset += size;
    }

    // The name's full field comes first, then the header fields. The info offsets are those
    // computed above, 0 for a block the database lacks.
    bool ok = fZip.Write(name, sizeof name) && WriteBE16(fZip, attributes) && WriteBE16(fZip, version) &&
              WriteBE32(fZip, crDate) && WriteBE32(fZip, modDate) && WriteBE32(fZip, bckUpDate) &&
              WriteBE32(fZip, modNum) && WriteBE32(fZip, appInfoOffset) && WriteBE32(fZip, sortInfoOffset) &&
              WriteBE32(fZip, type) && WriteBE32(fZip, creator) && WriteBE32(fZip, 0) && WriteBE32(fZip, 0) &&
              WriteBE16(fZip, uint16_t(n));
    if (!ok) return false;

    // fChunks remembers each entry's chunk in list order, so the data pass below writes chunks in
    // the order their offsets assumed.
    fChunks.clear();
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t chunkId = 0;
        // An entry's offset field holds only 32 bits; this check runs before each offset is
        // written.
        if (offset > 0xFFFFFFFFu) return false;
        if (resources) {
            uint32_t resType = 0;
            uint16_t resId = 0;
            if (DmResourceInfo(db.ref, uint16_t(i), resType, resId, chunkId) != 0) return false;
            ok = WriteBE32(fZip, resType) && WriteBE16(fZip, resId) && WriteBE32(fZip, uint32_t(offset));
        } else {
            uint16_t recordAttributes = 0;
            uint32_t uniqueId = 0;
            if (DmRecordInfo(db.ref, uint16_t(i), recordAttributes, uniqueId, chunkId) != 0) return false;
            // A record entry is its offset, one attribute byte and the low 24 bits of the unique
            // id: 0x00123456 is stored as 12 34 56.
            const uint8_t entry[4] = {uint8_t(recordAttributes), uint8_t(uniqueId >> 16), uint8_t(uniqueId >> 8),
                                      uint8_t(uniqueId)};
            ok = WriteBE32(fZip, uint32_t(offset)) && fZip.Write(entry, sizeof entry);
        }
        if (!ok) return false;
        fChunks.push_back(chunkId);
        // An entry without a chunk adds no bytes, so its offset equals the next entry's.
        if (chunkId != 0) {
            if (!ChunkSize(info.cardNo, chunkId, size)) return false;
            offset += size;
        }
    }
    // This check covers the end of the last chunk. The two zero bytes written here are the gap the
    // offsets already counted.
    if (offset > 0xFFFFFFFFu || !WriteBE16(fZip, 0)) return false;

    // Data follows in exactly the laid-out order. Each chunk's size is read again, and any failure
    // makes ExportCurrent drop the whole entry.
    if (appInfoId != 0 && !WriteChunk(info.cardNo, appInfoId)) return false;
    if (sortInfoId != 0 && !WriteChunk(info.cardNo, sortInfoId)) return false;
    for (uint32_t chunkId : fChunks) {
        if (chunkId != 0 && !WriteChunk(info.cardNo, chunkId)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

bool DbBackup::List(bool includeRom) {
    uint16_t cards = 0;
    if (!MemNumCards(cards)) return false;
    for (uint16_t card = 0; card < cards; ++card) {
        uint16_t count = 0;
        if (!DmNumDatabases(card, count)) return false;
        for (uint16_t index = 0; index < count; ++index) {
            DatabaseInfo info;
            info.cardNo = card;
            info.localId = DmGetDatabase(card, index);
            if (RomDmDatabaseInfo(card, info.localId, info.name, &info.attributes, &info.version, nullptr,
                                  &info.modDate, nullptr, nullptr, nullptr, nullptr, &info.type, &info.creator) != 0) {
                return false;
            }
            // The last byte is forced to NUL, so NameBefore and SafeEntryName see a terminated
            // name even when the OS filled every byte.
            info.name[sizeof info.name - 1] = 0;
            // An odd LocalID marks a RAM database, the same bit the installer's delete callback
            // tests; ROM databases are listed only with includeRom.
            if (includeRom || (info.localId & 1) != 0) fDatabases.push_back(info);
        }
    }
    std::stable_sort(fDatabases.begin(), fDatabases.end(), NameBefore);
    // With nothing listed, the walk is already done and Finish will give the 22-byte empty
    // archive.
    fState = fDatabases.empty() ? State::done : State::inProgress;
    fCurrentDb = fDatabases.begin();
    // fExporter is declared after fZip, so it is destroyed first and its reference to fZip never
    // dangles.
    fExporter = std::make_unique<DbExporter>(fZip);
    return true;
}

const std::string& DbBackup::CurrentFileName() {
    EmAssert(fState == State::inProgress);
    EmAssert(fCurrentDb != fDatabases.end());
    const DatabaseInfo& db = *fCurrentDb;
    // Rebuilt on every call; the returned reference stays valid until the next call.
    fCurrentFileName = SafeEntryName(db.name) + DatabaseEntryExtension(db.creator, db.attributes);
    return fCurrentFileName;
}

bool DbBackup::ExportCurrent() {
    EmAssert(fState == State::inProgress);
    EmAssert(fZip.IsOpen());
    fZip.OpenEntry(CurrentFileName());
    const bool exported = fExporter->Export(*fCurrentDb);
    // A database whose export failed stays out of the archive: a restore would install it
    // damaged.
    const bool added = fZip.CloseEntry(exported);
    // The walk advances even after a failure, so one bad database does not stop the ones after it.
    if (++fCurrentDb == fDatabases.end()) fState = State::done;
    return exported && added;
}

void SaveBackup(const std::string& file, bool includeRom) {
    // A file the backup may not go to is refused before every database is exported for nothing.
    if (!WriteTargetReporting(file)) return;
    DbBackup backup;
    // Without a running Palm OS there is nothing to list: that is a failure, not an empty backup.
    if (gSession.IsCpuStopped() || !gSystemState.uiInitialized || !backup.List(includeRom)) {
        std::puts("backup failed");
        return;
    }
    while (backup.GetState() == DbBackup::State::inProgress) {
        // Flushed before the export, so the name shows while the nested OS calls run.
        std::printf("backing up %s ... ", EscapeForTerminal(backup.CurrentFileName()).c_str());
        std::fflush(stdout);
        std::puts(backup.ExportCurrent() ? "success" : "failed");
        // The databases after it would be left out too: the backup ends here, as a failure.
        if (backup.OutOfMemory()) {
            std::puts("backup failed: not enough memory");
            return;
        }
    }
    std::vector<uint8_t> archive;
    // An archive that comes back empty also counts as a failure.
    if (!backup.Finish(archive) || archive.empty()) {
        std::puts(backup.OutOfMemory() ? "backup failed: not enough memory" : "backup failed");
        return;
    }
    std::printf("saving backup to %s\n", EscapeForTerminal(file).c_str());
    // Only a finished archive reaches the file, and it replaces the file whole.
    WriteFileAtomicallyReporting(file, archive.data(), archive.size());
}
