/*
 * Holds the debugger state for the emulated 68000: sets of merged inclusive address ranges for
 * breakpoints and read and write watches, a register snapshot, and the decision whether to stop
 * before the instruction at a PC. StopsBefore, the watch checks and CheckSyscallTrap all stop
 * through RecordStop, which stores the reason and PC and arms a resume guard. That guard makes the
 * first instruction after resuming at the stop's PC ignore its own breakpoint. Breakpoints and
 * stepping apply only at nest level 0 and only within the scope chosen by the break mode.
 */
#include "emulator/Debugger.h"

#include <cstdio>
#include <iterator>

#include "common/Diagnostics.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmMemory.h"

Debugger gDebugger;

// ---------------------------------------------------------------------------------------------
// DebuggerAddressSet

bool DebuggerAddressSet::Contains(uint32_t address) const {
    // fRanges maps each range's first address to its last, and ranges never overlap. So only the
    // range just before upper_bound can hold the address. Example: with {0x100→0x1FF}, 0x180 lands
    // past the end, steps back to 0x100, and 0x180 <= 0x1FF holds.
    auto it = fRanges.upper_bound(address);
    if (it == fRanges.begin()) return false;
    --it;
    return address <= it->second;
}

bool DebuggerAddressSet::FindFirst(uint32_t address, uint32_t size, uint32_t& hit) const {
    // Tests byte by byte and reports the lowest watched byte; address + i wraps at 32 bits like
    // the spans do.
    for (uint32_t i = 0; i < size; ++i) {
        if (Contains(address + i)) {
            hit = address + i;
            return true;
        }
    }
    return false;
}

namespace {

// The inclusive spans that `size` bytes from `address` cover: one, or two where the range wraps
// past 0xFFFFFFFF; 4 GiB or more is the whole space.
template <class SpanOp>
void ForEachSpan(uint32_t address, uint64_t size, SpanOp span) {
    if (size == 0) return;
    if (size >= (uint64_t{1} << 32)) {
        span(0, 0xFFFFFFFF);
        return;
    }
    // Example: address 0xFFFFFFFE with size 4 gives last 0x100000001, so the spans are
    // [0xFFFFFFFE, 0xFFFFFFFF] and [0, 1].
    uint64_t last = uint64_t{address} + size - 1;
    if (last <= 0xFFFFFFFF) {
        span(address, static_cast<uint32_t>(last));
    } else {
        span(address, 0xFFFFFFFF);
        span(0, static_cast<uint32_t>(last - (uint64_t{1} << 32)));
    }
}

}  // namespace

void DebuggerAddressSet::InsertRange(uint32_t address, uint64_t size) {
    ForEachSpan(address, size, [this](uint32_t first, uint32_t last) { InsertSpan(first, last); });
}

void DebuggerAddressSet::EraseRange(uint32_t address, uint64_t size) {
    ForEachSpan(address, size, [this](uint32_t first, uint32_t last) { EraseSpan(first, last); });
}

void DebuggerAddressSet::InsertSpan(uint32_t first, uint32_t last) {
    // Merge with every range that overlaps or touches [first, last].
    auto it = fRanges.upper_bound(first);
    if (it != fRanges.begin()) {
        auto before = std::prev(it);
        // Widened to 64 bits so a range ending at 0xFFFFFFFF does not wrap to 0. Touching ranges
        // merge too: [0x10,0x1F] plus [0x20,0x2F] becomes [0x10,0x2F].
        if (uint64_t{before->second} + 1 >= first) {
            first = before->first;
            if (before->second > last) last = before->second;
            it = fRanges.erase(before);
        }
    }
    // The 64-bit compare keeps last = 0xFFFFFFFF from wrapping to 0 and ending the merge early.
    while (it != fRanges.end() && uint64_t{it->first} <= uint64_t{last} + 1) {
        if (it->second > last) last = it->second;
        it = fRanges.erase(it);
    }
    fRanges.emplace(first, last);
}

void DebuggerAddressSet::EraseSpan(uint32_t first, uint32_t last) {
    auto it = fRanges.upper_bound(first);
    if (it != fRanges.begin()) {
        auto before = std::prev(it);
        // A range that straddles the erased span is split. Erasing [0x20,0x2F] from [0x10,0x3F]
        // leaves [0x10,0x1F] and [0x30,0x3F]. first - 1 cannot underflow here, because beforeFirst
        // < first.
        if (before->second >= first) {
            uint32_t beforeFirst = before->first;
            uint32_t beforeLast = before->second;
            fRanges.erase(before);
            if (beforeFirst < first) fRanges.emplace(beforeFirst, first - 1);
            if (beforeLast > last) fRanges.emplace(last + 1, beforeLast);
            // The search is repeated because before was erased. It now starts at the right-hand
            // piece, if one was added, and that piece begins past last, so the loop below leaves
            // it.
            it = fRanges.upper_bound(first);
        }
    }
    while (it != fRanges.end() && it->first <= last) {
        uint32_t rangeLast = it->second;
        it = fRanges.erase(it);
        if (rangeLast > last) {
            fRanges.emplace(last + 1, rangeLast);
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// DebuggerRegisters

uint32_t DebuggerRegisters::Get(int index) const {
    // Indexes 0–7 are D0–D7, 8–15 are A0–A7, 16 is SR, and any higher index reads PC.
    if (index < 8) return d[index];
    if (index < 16) return a[index - 8];
    return index == 16 ? sr : pc;
}

void DebuggerRegisters::Set(int index, uint32_t value) {
    if (index < 8) {
        d[index] = value;
    } else if (index < 16) {
        a[index - 8] = value;
    } else if (index == 16) {
        sr = value;
    } else {
        pc = value;
    }
}

// ---------------------------------------------------------------------------------------------
// Debugger

const DebuggerRegisters& Debugger::CopyRegisters() {
    EmAssert(gCPU68K);
    // The status register is packed before sr is copied. SetRegister mirrors this by unpacking
    // after it writes sr.
    PackStatusRegister();
    for (int i = 0; i < 8; ++i) {
        fRegisters.d[i] = regs.reg[i];
        fRegisters.a[i] = regs.reg[8 + i];
    }
    fRegisters.sr = regs.sr;
    fRegisters.pc = regs.pc;
    return fRegisters;
}

void Debugger::SetRegister(int index, uint32_t value) {
    EmAssert(gCPU68K);
    if (index >= 0 && index < 16) {
        regs.reg[index] = value;
    } else if (index == 16) {
        // Only the low 16 bits are kept; an index outside 0–17 is ignored.
        regs.sr = static_cast<uint16_t>(value);
        UnpackStatusRegister();
    } else if (index == 17) {
        regs.pc = value;
    }
}

uint8_t Debugger::ReadByteWatched(uint32_t address) {
    // The watch is tested before the byte is read, with the current PC recorded as the stop's PC.
    CheckReadWatch8(address, regs.pc);
    return static_cast<uint8_t>(EmMemGetBank(address)->readByte(address));
}

void Debugger::Clear() {
    fBreakReason = kBreakNone;
    fStepping = false;
    fLastStopPC = 0xFFFFFFFF;
    fActive = false;
    fBreakpoints.Clear();
    fReadWatch.Clear();
    fWriteWatch.Clear();
    fResumeGuard = false;
}

void Debugger::ResetForSession() {
    Clear();
    fBreakMode = kBreakModeAll;
    fAppStart = 0;
    fAppSize = 0;
}

bool Debugger::InScope(uint32_t pc) const {
    if (!fActive) return false;
    switch (fBreakMode) {
        case kBreakModeAll:
            return true;
        case kBreakModeRamOnly:
            // 64-bit sums keep a ROM or app range that ends at 4 GiB from wrapping. In app-only
            // mode with fAppSize 0, as after ResetForSession, no PC is in scope.
            return pc < fRomStart || uint64_t{pc} >= uint64_t{fRomStart} + fRomSize;
        case kBreakModeAppOnly:
            return pc >= fAppStart && uint64_t{pc} < uint64_t{fAppStart} + fAppSize;
        default:
            return false;
    }
}

void Debugger::RecordStop(uint32_t reason, uint32_t pc) {
    fBreakReason = reason;
    fLastStopPC = pc;
    fResumeGuard = true;
}

bool Debugger::StopsBefore(uint32_t pc, int32_t nestLevel) {
    if (nestLevel != 0) return false;
    // While inactive, no new stop starts, but a pending stop still holds.
    if (!fActive) return IsStopped();

    bool leavingStop = fResumeGuard && !IsStopped();
    // The guard holds for exactly one call after the stop is lifted.
    if (leavingStop) fResumeGuard = false;

    // Out of scope, nothing new stops, but an existing stop is kept.
    if (!InScope(pc)) return IsStopped();
    if (IsStopped()) return true;

    // The first instruction after a stop, still at the stop's PC, is where the client resumed:
    // hitting its breakpoint again would never let a step or continue leave it.
    bool resumingHere = leavingStop && pc == fLastStopPC;
    if (!resumingHere && fBreakpoints.Contains(pc)) {
        RecordStop(kBreakBreakpoint, pc);
        return true;
    }
    // Stepping stops at the first in-scope PC that differs from the last stop's PC.
    if (fStepping && pc != fLastStopPC) {
        RecordStop(kBreakStep, pc);
        return true;
    }
    return false;
}

void Debugger::CheckReadWatch(uint32_t address, uint32_t size, uint32_t pc) {
    if (!WatchTestsEnabled()) return;
    uint32_t hit;
    // Only the lowest watched byte of the access is recorded in fWatchAddress.
    if (fReadWatch.FindFirst(address, size, hit)) {
        fWatchAddress = hit;
        RecordStop(kBreakReadWatch, pc);
    }
}

void Debugger::CheckWriteWatch(uint32_t address, uint32_t size, uint32_t pc) {
    if (!WatchTestsEnabled()) return;
    uint32_t hit;
    if (fWriteWatch.FindFirst(address, size, hit)) {
        fWatchAddress = hit;
        RecordStop(kBreakWriteWatch, pc);
    }
}

bool Debugger::CheckSyscallTrap(uint16_t trapWord, uint32_t pc) {
    if (!fActive) return false;
    // Unlike StopsBefore, this check ignores break mode and nest level; it only requires the
    // debugger to be active.
    if (fSyscallTraps.count(trapWord) == 0) return false;
    std::printf("trap on syscall 0x%04x\n", static_cast<unsigned>(trapWord));
    std::fflush(stdout);
    RecordStop(kBreakSyscallTrap, pc);
    return true;
}

const char* Debugger::WatchKind() const {
    // Returns "a" when both sets hold the address and "r" when only the read set does. A hit in
    // the write set alone gives an empty string.
    if (!fReadWatch.Contains(fWatchAddress)) return "";
    return fWriteWatch.Contains(fWatchAddress) ? "a" : "r";
}
