// Zip archives built in host memory (libzip, deflate level 1) for the database exports of both
// programs, and the entry names made from guest database names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

struct zip;
struct zip_source;

// A zip archive built in memory: one entry at a time is opened, written and closed. Entries are
// deflated at level 1; an entry closed without keeping it leaves no trace.
class ZipArchiveWriter {
public:
    ZipArchiveWriter();
    ~ZipArchiveWriter();
    ZipArchiveWriter(const ZipArchiveWriter&) = delete;
    ZipArchiveWriter& operator=(const ZipArchiveWriter&) = delete;

    bool IsOpen() const { return fZip != nullptr; }
    void OpenEntry(const std::string& name);
    // False once the entry grew past what one entry may hold.
    bool Write(const void* data, size_t size);
    // Adds the entry to the archive when `keep`; false when libzip refused it.
    bool CloseEntry(bool keep);
    // The finished archive; an archive without entries is the 22-byte end record alone. False
    // when libzip failed.
    bool Finish(std::vector<uint8_t>& archive);
    // Whether a Write, CloseEntry or Finish failed because the memory for the bytes was refused;
    // the bytes are then not in the archive, and the writer goes on as after any failure.
    bool OutOfMemory() const { return fOutOfMemory; }

private:
    zip* fZip = nullptr;
    zip_source* fSource = nullptr;
    bool fEntryOpen = false;
    bool fOutOfMemory = false;
    std::string fEntryName;
    std::vector<uint8_t> fEntry;
    // libzip reads the entries' bytes only when the archive is closed.
    std::deque<std::vector<uint8_t>> fKept;
};

// A guest database name as an archive entry name that stays inside the folder it is extracted
// to: '/' and '\' become '_', and so do a leading '.' and every '.' that follows another.
std::string SafeEntryName(const std::string& name);

// The extension of a database's entry: ".pqa" for a launchable Clipper ('clpr') database, ".prc"
// for a resource database, else ".pdb".
const char* DatabaseEntryExtension(uint32_t creator, uint32_t attributes);
