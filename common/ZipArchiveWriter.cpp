/*
 * Builds a zip archive in a libzip buffer source that starts empty and receives the archive when
 * it is closed. Each entry's bytes gather in a host vector between OpenEntry and CloseEntry. A
 * kept entry is moved into a deque and handed to libzip as a buffer, which libzip reads only at
 * zip_close. Finish then closes the archive and copies the source's bytes out. After Finish, fZip
 * is null, so IsOpen turns false and later kept entries are refused.
 */
#include "common/ZipArchiveWriter.h"

#include <zip.h>

#include <cstdio>
#include <new>

namespace {

// An entry past 32-bit offsets cannot be stored without zip64; the writer refuses it.
constexpr size_t kMaxEntrySize = 0xFFFFFFFFu;

// The end-of-central-directory record alone: a valid archive without entries (libzip writes
// nothing at all for one).
constexpr uint8_t kEmptyArchive[22] = {'P', 'K', 5, 6};

}  // namespace

// Dots are judged on the original name, so a dot already turned into '_' still counts. "../x"
// becomes "___x", "a..b" becomes "a._b", and "a.b" stays as it is. An empty name becomes "_".
std::string SafeEntryName(const std::string& name) {
    std::string safe = name;
    for (size_t i = 0; i < safe.size(); ++i) {
        const bool separator = safe[i] == '/' || safe[i] == '\\';
        const bool dangerousDot = name[i] == '.' && (i == 0 || name[i - 1] == '.');
        if (separator || dangerousDot) safe[i] = '_';
    }
    return safe.empty() ? "_" : safe;
}

const char* DatabaseEntryExtension(uint32_t creator, uint32_t attributes) {
    constexpr uint32_t kCreatorClipper = 0x636C7072;  // 'clpr'
    constexpr uint32_t kAttrResourceDb = 0x0001;
    constexpr uint32_t kAttrLaunchableData = 0x0200;
    // The launchable Clipper test comes first, so such a database gets ".pqa" even when its
    // resource bit is set.
    if (creator == kCreatorClipper && (attributes & kAttrLaunchableData) != 0) return ".pqa";
    if ((attributes & kAttrResourceDb) != 0) return ".prc";
    return ".pdb";
}

ZipArchiveWriter::ZipArchiveWriter() {
    zip_error_t error;
    zip_error_init(&error);
    fSource = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (fSource != nullptr) {
        // One reference for the archive, one kept to read the finished bytes back.
        zip_source_keep(fSource);
        fZip = zip_open_from_source(fSource, ZIP_TRUNCATE, &error);
        // zip_open_from_source did not take its reference, so that reference is dropped here; the
        // kept one is dropped below.
        if (fZip == nullptr) zip_source_free(fSource);
    }
    zip_error_fini(&error);
    if (fZip == nullptr && fSource != nullptr) {
        zip_source_free(fSource);
        fSource = nullptr;
    }
}

ZipArchiveWriter::~ZipArchiveWriter() {
    if (fZip != nullptr) zip_discard(fZip);
    if (fSource != nullptr) zip_source_free(fSource);
}

void ZipArchiveWriter::OpenEntry(const std::string& name) {
    fEntryOpen = true;
    fEntryName = name;
    fEntry.clear();
}

bool ZipArchiveWriter::Write(const void* data, size_t size) {
    // The subtraction cannot wrap, because an entry never grows past kMaxEntrySize. With
    // 0xFFFFFFF0 bytes held, a 32-byte write is refused, since only 15 bytes remain.
    if (!fEntryOpen || size > kMaxEntrySize - fEntry.size()) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    try {
        fEntry.insert(fEntry.end(), bytes, bytes + size);
    } catch (const std::bad_alloc&) {
        fOutOfMemory = true;
        return false;
    }
    return true;
}

bool ZipArchiveWriter::CloseEntry(bool keep) {
    if (!fEntryOpen) return false;
    fEntryOpen = false;
    if (!keep) {
        fEntry.clear();
        return true;
    }
    if (fZip == nullptr) return false;
    try {
        // A deque keeps references to earlier elements valid across push_back, so the buffers
        // libzip was already given stay where they are.
        fKept.push_back(std::move(fEntry));
    } catch (const std::bad_alloc&) {
        fOutOfMemory = true;
        fEntry.clear();
        return false;
    }
    // A moved-from vector's state is unspecified; clearing it makes the next entry start empty.
    fEntry.clear();
    const std::vector<uint8_t>& bytes = fKept.back();
    zip_source_t* source = zip_source_buffer(fZip, bytes.data(), bytes.size(), 0);
    if (source == nullptr) return false;
    // The name's bytes are stored as they are (Palm OS names are Latin-1).
    const zip_int64_t index = zip_file_add(fZip, fEntryName.c_str(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
        zip_source_free(source);
        return false;
    }
    zip_set_file_compression(fZip, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
    return true;
}

bool ZipArchiveWriter::Finish(std::vector<uint8_t>& archive) {
    archive.clear();
    if (fZip == nullptr) return false;
    // Counted before closing, because the handle is gone once zip_close succeeds.
    const bool empty = zip_get_num_entries(fZip, 0) == 0;
    const bool closed = zip_close(fZip) == 0;
    if (!closed) {
        zip_discard(fZip);
    }
    fZip = nullptr;
    fKept.clear();
    if (!closed) return false;
    if (empty) {
        archive.assign(std::begin(kEmptyArchive), std::end(kEmptyArchive));
        return true;
    }
    // The reference kept in the constructor lets the source be reopened after the archive is gone;
    // its size is found by seeking to the end.
    if (zip_source_open(fSource) != 0) return false;
    bool ok = zip_source_seek(fSource, 0, SEEK_END) == 0;
    const zip_int64_t size = ok ? zip_source_tell(fSource) : -1;
    ok = ok && size >= 0 && zip_source_seek(fSource, 0, SEEK_SET) == 0;
    if (ok) {
        try {
            archive.resize(size_t(size));
        } catch (const std::bad_alloc&) {
            fOutOfMemory = true;
            ok = false;
        }
    }
    ok = ok && zip_source_read(fSource, archive.data(), zip_uint64_t(size)) == size;
    zip_source_close(fSource);
    if (!ok) archive.clear();
    return ok;
}
