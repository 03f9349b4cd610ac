// Debugging a Palm OS application built from an ELF file: its .text is looked for in the
// emulated device, and where it is found sets the GDB stub's relocation offset (so the client
// relocates the ELF's symbols) and the debugger's app-only break mode and range.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

class Debugger;
class GdbStub;

// The largest ELF file read for debugging: hundreds of times a Palm OS application with all its
// debug information. A larger file is refused from its size before it is read.
inline constexpr uint64_t kMaxElfFileSize = uint64_t{256} << 20;

// `databaseName`: limit the search to code resource 1 of that database on card 0 (found
// through the running OS); without one the whole RAM is searched. Every outcome is one line
// on standard output; a failure changes nothing. `gdbStub` may be null (no relocation kept).
void SetupAppDebugging(std::span<const uint8_t> elf, const std::optional<std::string>& databaseName,
                       GdbStub* gdbStub, Debugger& debugger);
