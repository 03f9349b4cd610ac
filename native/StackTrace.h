// A stack trace of the emulated 68000 along the A6 frame-pointer chain, with the function names
// that compilers of Palm OS code leave behind each function's RTS (MacsBug symbols).
#pragma once

#include <cstdint>
#include <string>

struct StackTraceOptions {
    uint8_t frameCount = 3;
    bool dumpStack = false;          // a hex dump of every frame
    bool registers = false;          // PC, D0-D7 and A0-A7 before the frames
    uint32_t maxFrameSize = 1024;    // larger frames are reported, not dumped
    std::string ramImagePath;        // empty: no RAM image
};

// Where the bank table maps the ROM: the chip-select window once the guest enabled it, before
// that the reset vector's base with the window the hardware answers for a disabled select (the
// select itself names no base then). Host tools that ask "is this ROM?" go by this.
struct RomRange {
    uint32_t start;
    uint32_t size;
    bool Contains(uint32_t address) const { return address >= start && uint64_t{address} < uint64_t{start} + size; }
};
RomRange MappedRomRange();

// Prints the trace on standard error. Memory is read as host code (no watchpoint fires).
// A RAM image is written at most once per process, atomically, in the device's byte order.
void PrintM68kStackTrace(const StackTraceOptions& options);
