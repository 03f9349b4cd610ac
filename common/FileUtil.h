// Whole-file reading and atomic whole-file writing for the files the user owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Reads the regular file at `path` into `buffer` (resized to the file's length). Without a
// path, or when the file cannot be opened or is not a regular file, returns false and leaves
// `buffer` untouched; returns false too when fewer bytes than the length could be read (a file
// that shrinks meanwhile) or the buffer cannot be allocated.
bool ReadFileToBuffer(const std::optional<std::string>& path, std::vector<uint8_t>& buffer);

enum class WriteFileResult {
    kOk,
    kOpenFailed,   // the temporary file beside the target could not be created
    kWriteFailed,  // writing, flushing or renaming failed; the target is unchanged
};

// Writes `size` bytes to a temporary file in the target's directory and renames it over
// `path`, so that a failed write never destroys the previous contents of the file.
WriteFileResult WriteFileAtomically(const std::string& path, const void* data, size_t size);
// WriteFileAtomically for a command the user gave: a failure is told on stdout in one line
// ("failed to open <path>" or "I/O error writing <path>"). True when the file was written.
bool WriteFileAtomicallyReporting(const std::string& path, const void* data, size_t size);
