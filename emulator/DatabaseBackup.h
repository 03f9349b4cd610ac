// Export and backup of the running device's databases: every RAM database (or every database,
// ROM ones included) listed through OS calls, sorted by name, exported one by one as PDB or PRC
// images into the entries of a zip archive, which is then written to the host file atomically.
// Runs on the emulation thread between two frames; the OS runs nested inside each call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/ZipArchiveWriter.h"

// Writes the backup into `file`, printing its progress on standard output. A file the backup may
// not go to (WriteTarget) is refused before anything is exported.
void SaveBackup(const std::string& file, bool includeRom);

// One database of the backup list.
struct DatabaseInfo {
    uint32_t creator = 0;
    uint32_t type = 0;
    uint32_t localId = 0;
    uint16_t cardNo = 0;
    uint32_t modDate = 0;
    uint16_t attributes = 0;
    uint16_t version = 0;
    char name[32] = {};
};

// Big-endian values into the open entry; true on success.
bool WriteBE32(ZipArchiveWriter& zip, uint32_t value);
bool WriteBE16(ZipArchiveWriter& zip, uint16_t value);

// Turns one database of the running OS into its image, written into the open entry.
class DbExporter {
public:
    explicit DbExporter(ZipArchiveWriter& zip) : fZip(zip) {}

    bool Export(const DatabaseInfo& info);
    // Appends one memory chunk's bytes; false when it cannot be locked or written.
    bool WriteChunk(unsigned short cardNo, unsigned int localID);
    // Whether a chunk could not be copied for want of memory.
    bool OutOfMemory() const { return fOutOfMemory; }

private:
    // The size of a chunk; false when it cannot be locked or is beyond reason.
    bool ChunkSize(uint16_t cardNo, uint32_t localId, uint32_t& size);
    // Makes the copy buffer `size` bytes long; false when the memory is refused.
    bool Reserve(uint32_t size);

    std::vector<uint32_t> fChunks;
    std::vector<uint8_t> fBuffer;
    ZipArchiveWriter& fZip;
    bool fOutOfMemory = false;
};

// The backup list and its walk.
class DbBackup {
public:
    enum class State { notStarted = 0, inProgress = 1, done = 2 };

    // Lists the databases (false on an OS error: nothing is backed up) and sorts them.
    bool List(bool includeRom);
    // Exports the current database into its entry and moves on; true on success.
    bool ExportCurrent();
    State GetState() const { return fState; }
    // The current database's archive entry name: its name made safe as a file name, then
    // ".pqa", ".prc" or ".pdb".
    const std::string& CurrentFileName();
    bool Finish(std::vector<uint8_t>& archive) { return fZip.Finish(archive); }
    // Whether a database could not be exported, or the archive finished, for want of memory.
    bool OutOfMemory() const { return fZip.OutOfMemory() || (fExporter && fExporter->OutOfMemory()); }

    const std::vector<DatabaseInfo>& Databases() const { return fDatabases; }

private:
    State fState = State::notStarted;
    ZipArchiveWriter fZip;
    std::vector<DatabaseInfo> fDatabases;
    std::vector<DatabaseInfo>::iterator fCurrentDb;
    std::string fCurrentFileName;
    std::unique_ptr<DbExporter> fExporter;
};
