/*
 * Walks the emulated 68000's A6 frame chain from the current PC and A6 and prints, on standard
 * error, each frame's PC with the name found after its function's RTS in ROM. Registers and a hex
 * dump of each frame can be printed as well. Each frame holds the caller's A6 at its base and the
 * return PC four bytes above it, which is how one frame leads to the next. A file-scope flag lets
 * a RAM image be written once per process.
 */
#include "native/StackTrace.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "common/FileUtil.h"
#include "common/TerminalText.h"
#include "emulator/hardware/EmMemory.h"
#include "m68k/M68kState.h"

namespace {

constexpr uint16_t kOpcodeRts = 0x4E75;
// How far past a PC the RTS that ends its function is looked for.
constexpr uint32_t kRtsSearchLimit = 1024;
constexpr size_t kMaxNameLength = 63;
constexpr int kDumpBytesPerLine = 17;

// Set only after a successful write, so a failed write is tried again on the next trace.
bool gRamImageWritten = false;

// The MacsBug name after the RTS that ends the function around `pc`.
std::string FunctionName(uint32_t pc, const RomRange& rom) {
    // The search covers the 512 words from pc up to pc + 1024. The 64-bit sum keeps a pc near the
    // top of the address space from wrapping.
    const uint64_t limit = uint64_t{pc} + kRtsSearchLimit;
    uint64_t rts = pc;
    for (;; rts += 2) {
        if (rts >= limit) return "unknown: rts not found";
        if (!rom.Contains(static_cast<uint32_t>(rts))) return "unknown: rts not in ROM";
        if (EmMemHostReadWord(static_cast<uint32_t>(rts)) == kOpcodeRts) break;
    }
    // One byte after the RTS (the symbol's length byte) is not part of the name.
    std::string name;
    // The name stops at a zero byte or at 63 characters, whichever comes first. A byte with its
    // top bit set rejects the whole name.
    for (uint32_t address = static_cast<uint32_t>(rts) + 3; name.size() < kMaxNameLength; ++address) {
        const uint8_t c = static_cast<uint8_t>(EmMemHostReadByte(address));
        if (c & 0x80) return "unknown: bad char in function name";
        if (c == 0) break;
        name.push_back(static_cast<char>(c));
    }
    return name;
}

void DumpFrame(uint32_t fp, uint32_t maxFrameSize) {
    const uint32_t next = EmMemHostReadLong(fp);
    // Frames must grow toward higher addresses: a saved A6 at or below this one ends the dump for
    // this frame.
    if (fp >= next) {
        std::fputs("[invalid stack frame]\n", stderr);
        return;
    }
    const uint32_t size = next - fp;
    if (size >= maxFrameSize) {
        std::fprintf(stderr, "[frame too large: 0x%x]\n", size);
        return;
    }
    std::fprintf(stderr, "0x%08x - 0x%08x\n", fp, next);
    // Seventeen bytes a line: with a 34-byte frame, newlines follow bytes 17 and 34, and one more
    // newline closes the dump.
    for (uint32_t i = 0; i < size; ++i) {
        const bool lineEnd = (i + 1) % kDumpBytesPerLine == 0;
        std::fprintf(stderr, "%02x%c", EmMemHostReadByte(fp + i), lineEnd ? '\n' : ' ');
    }
    std::fputc('\n', stderr);
}

void PrintRegisters() {
    std::fprintf(stderr, "pc: 0x%08x ", regs.pc);
    for (int n = 0; n < 8; ++n) std::fprintf(stderr, "d%d: 0x%08x ", n, regs.reg[n]);
    std::fputc('\n', stderr);
    for (int n = 0; n < 8; ++n) std::fprintf(stderr, "a%d: 0x%08x ", n, regs.reg[8 + n]);
    std::fputc('\n', stderr);
}

void WriteRamImage(const std::string& path) {
    std::vector<uint8_t> ram(gRAM.size);
    EmMemHostReadBlock(ram.data(), gRAM.start, ram.size());
    if (WriteFileAtomicallyReporting(path, ram.data(), ram.size(), stderr)) {
        std::fprintf(stderr, "wrote RAM image to %s\n", EscapeForTerminal(path).c_str());
        gRamImageWritten = true;
    }
}

}  // namespace

RomRange MappedRomRange() {
    // The end is capped at 2^32 so the size fits 32 bits. For example, a base of 0xFFC00000 with a
    // window of 0x800000 gives a size of 0x400000.
    const uint64_t end = std::min<uint64_t>(uint64_t{gROM.baseAddress} + gROM.chipSelectSize, uint64_t{1} << 32);
    return {gROM.baseAddress, static_cast<uint32_t>(end - gROM.baseAddress)};
}

void PrintM68kStackTrace(const StackTraceOptions& options) {
    if (options.registers) PrintRegisters();

    const RomRange rom = MappedRomRange();
    uint32_t pc = regs.pc;
    uint32_t fp = regs.reg[8 + 6];
    // The walk runs frameCount times and does not stop on a PC outside ROM or a refused frame. The
    // next PC is read from fp + 4 before fp itself is replaced.
    for (unsigned i = 0; i < options.frameCount; ++i) {
        if (!rom.Contains(pc)) {
            std::fprintf(stderr, "ERROR: pc 0x%08x not in ROM\n", pc);
        } else {
            std::fprintf(stderr, "frame %u: 0x%08x [%s]\n", i, pc, EscapeForTerminal(FunctionName(pc, rom)).c_str());
        }
        if (options.dumpStack) DumpFrame(fp, options.maxFrameSize);
        pc = EmMemHostReadLong(fp + 4);
        fp = EmMemHostReadLong(fp);
    }

    if (!options.ramImagePath.empty() && !gRamImageWritten) WriteRamImage(options.ramImagePath);
    std::fflush(stderr);
}
