// Whole-file reading and atomic whole-file writing for the files the user owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Reads the regular file at `path` into `buffer` (resized to the file's length). Returns false
// and leaves `buffer` untouched without a path, when the file cannot be opened, is not a regular
// file, cannot be read whole (a file that shrinks meanwhile) or does not fit in memory; then
// `reason`, when given, says why in a few words for the user ("No such file or directory",
// "not a regular file", ...). Never blocks on a FIFO or a device: their type is checked before
// they are opened, and the open itself does not wait.
bool ReadFileToBuffer(const std::optional<std::string>& path, std::vector<uint8_t>& buffer,
                      std::string* reason = nullptr);

// Whether two paths name one file: the same text, the same file reached through links, or the
// same place once "." and ".." are resolved (for files that do not exist yet).
bool SameFile(const std::string& first, const std::string& second);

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
