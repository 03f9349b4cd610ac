// Installation of Palm OS databases (.prc, .pdb, .pqa images, or the entries of a zip archive)
// into the running device. From Palm OS 3 on the OS's exchange manager pulls the image through
// a host read procedure while the 68000 runs nested inside the host call; Palm OS 1 and 2, and
// Palm OS 3 for an empty database its exchange manager refused, get the database rebuilt with
// single data manager calls. Everything runs on the emulation thread between two frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct zip;

// Results of exmgrInstall.
enum : int32_t {
    kInstallSuccess = 1,
    kInstallSuccessNeedsReset = 2,
    kInstallFailed = -1,
    kInstallOutOfMemory = -2,
    kInstallDatabaseOpen = -3,
    kInstallCorrupt = -4,
    kInstallCpuStopped = -5,
    kInstallCannotOverwrite = -6,
};

// Installs one image and prints the outcome in one line on standard output. The caller keeps
// the image. An image whose layout is damaged (FindDatabaseImageDamage) is refused as corrupt
// before the OS is asked, on every OS version; on Palm OS 3, whose images are rebuilt with the
// standard gap first, data that begins inside the entry list is moved behind it instead.
void InstallDatabase(uint32_t size, const uint8_t* image);

// Hands the image to the OS's ExgDBRead; one of the results above. An image whose layout is
// damaged never reaches the OS: the result is kInstallCorrupt, and an installed database of
// the same name stays.
int32_t exmgrInstall(uint32_t size, const uint8_t* image);

// Rebuilds the database with data manager calls: 0, a negative validation code, or a Palm OS
// error e as e - 0x40000. A failure after the database was created deletes it again.
int32_t EmFileImport(const uint8_t* image, uint32_t size);

// Validation codes of EmFileImport.
enum : int32_t {
    kImportBadHeader = -131040,  // shorter than its header or its entry list
    kImportUnprintableName = -131041,  // a control byte in the name
    kImportNameTooLong = -131042,
    kImportRecordListChained = -131039,
    kImportNegativeRecordSize = -131037,
    kImportDuplicateResource = -131029,
    kImportEmptyResource = -131038,
    kImportResourceOutOfBounds = -131036,
    kImportRecordOutOfBounds = -131035,
    kImportResourceNoMemory = -131032,
    kImportRecordNoMemory = -131031,
    kImportDeviceNotReady = -131016,  // the system clock or the CPU is stopped
};

// Walks the file entries of a zip archive held in memory, in archive order; directories are passed
// over. Every other entry is either read (HasCurrent) or comes with the reason it could not be
// (CurrentFailure). Entry names come as stored (no character set conversion).
class ZipfileWalker {
public:
    // Takes a private copy of the archive bytes. An archive that cannot be read has no entries
    // and says why (ArchiveFailure).
    ZipfileWalker(const uint8_t* data, size_t size);
    ~ZipfileWalker();
    ZipfileWalker(const ZipfileWalker&) = delete;
    ZipfileWalker& operator=(const ZipfileWalker&) = delete;

    // Advances to the next file entry; after the last one the walker is done.
    void Next();
    bool IsDone() const { return fDone; }
    // The current entry, valid between a Next that stopped at one and the next Next: its data
    // when it could be read, else the reason why not. An entry without a name is called
    // "entry <n>", counted from 1.
    bool HasCurrent() const { return fHasCurrent; }
    const std::string& CurrentName() const { return fCurrentName; }
    const std::vector<uint8_t>& CurrentData() const { return fCurrentData; }
    const std::string& CurrentFailure() const { return fCurrentFailure; }
    // Why the archive could not be read ("not a zip archive", ...); empty when it could.
    const std::string& ArchiveFailure() const { return fArchiveFailure; }
    // Negative when the archive could not be read.
    int64_t EntryCount() const { return fEntryCount; }

private:
    std::vector<uint8_t> fArchive;
    zip* fZip = nullptr;
    int64_t fEntryCount = -1;
    int64_t fNextIndex = 0;
    bool fDone = false;
    bool fHasCurrent = false;
    std::string fCurrentName;
    std::vector<uint8_t> fCurrentData;
    std::string fCurrentFailure;
    std::string fArchiveFailure;
};
