// The one debugger state of quarvel: breakpoints, watchpoints, single steps and break modes.
// The 68000 run loop, the memory accessors, the trap dispatch, the GDB stub and the console's
// debugger commands all read and write this record directly, on the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_set>

#include "emulator/RunAttention.h"

// Why the emulation stopped; anything but kBreakNone means stopped.
enum : uint32_t {
    kBreakNone = 0,
    kBreakBreakpoint = 1,
    kBreakStep = 2,
    kBreakReadWatch = 3,
    kBreakWriteWatch = 4,
    kBreakSyscallTrap = 5,
    kBreakInterrupt = 6,  // a client attached or sent its break byte
};

// Which instructions the breakpoint and step checks look at.
enum : uint32_t {
    kBreakModeAll = 0,
    kBreakModeRamOnly = 1,  // every PC outside the ROM range
    kBreakModeAppOnly = 2,  // only PCs inside the application range
};

// A set of 32-bit emulated addresses, held as disjoint ranges so that a watchpoint over a
// large block costs one entry instead of one per byte.
class DebuggerAddressSet {
public:
    bool Contains(uint32_t address) const;
    // The first member among the `size` bytes from `address` (addresses wrap at 4 GiB).
    bool FindFirst(uint32_t address, uint32_t size, uint32_t& hit) const;

    void Insert(uint32_t address) { InsertRange(address, 1); }
    void Erase(uint32_t address) { EraseRange(address, 1); }
    // `size` bytes from `address`; a range that runs past 0xFFFFFFFF wraps to 0.
    void InsertRange(uint32_t address, uint64_t size);
    void EraseRange(uint32_t address, uint64_t size);

    void Clear() { fRanges.clear(); }
    bool Empty() const { return fRanges.empty(); }
    // Number of disjoint ranges, for tests.
    size_t RangeCount() const { return fRanges.size(); }

private:
    void InsertSpan(uint32_t first, uint32_t last);
    void EraseSpan(uint32_t first, uint32_t last);

    std::map<uint32_t, uint32_t> fRanges;  // first address -> last address, both included
};

// D0-D7, A0-A7, SR (zero-extended) and PC, in the order of the GDB register numbers 0-17.
struct DebuggerRegisters {
    uint32_t d[8];
    uint32_t a[8];
    uint32_t sr;
    uint32_t pc;

    static constexpr int kCount = 18;
    uint32_t Get(int index) const;
    void Set(int index, uint32_t value);
};

class Debugger {
public:
    // A GDB client is attached; no check runs while clear.
    AttentionFlag<bool, kAttentionDebugger> fActive;
    // Not kBreakNone: the emulation is stopped.
    AttentionFlag<uint32_t, kAttentionBreak> fBreakReason;
    DebuggerRegisters fRegisters{};      // filled by CopyRegisters
    bool fStepping = false;              // a single step is in progress
    uint32_t fLastStopPC = 0xFFFFFFFF;   // PC of the last stop; all ones when there is none
    bool fHostAccess = false;            // host code is reading emulated memory: no watch fires
    DebuggerAddressSet fBreakpoints;
    DebuggerAddressSet fReadWatch;
    DebuggerAddressSet fWriteWatch;
    uint32_t fWatchAddress = 0;  // the watched byte whose access set reason 3 or 4
    uint32_t fBreakMode = kBreakModeAll;
    uint32_t fAppStart = 0;  // application range, for kBreakModeAppOnly
    uint32_t fAppSize = 0;
    uint32_t fRomStart = 0;  // ROM range, for kBreakModeRamOnly; taken on attach
    uint32_t fRomSize = 0;
    std::unordered_set<uint16_t> fSyscallTraps;  // trap words that stop the emulation

    // Packs the status register and snapshots D0-D7, A0-A7, SR and PC of the current CPU.
    const DebuggerRegisters& CopyRegisters();
    // Sets register `index` in GDB numbering (0-15 D0-A7, 16 SR, 17 PC); SR is unpacked into
    // the condition codes. Other indices change nothing.
    void SetRegister(int index, uint32_t value);

    // A byte of emulated memory read for a host tool as the 68000 would read it: a read
    // watchpoint on it registers a hit at the current PC.
    uint8_t ReadByteWatched(uint32_t address);

    // On attach and on disconnect. Break mode, ranges and the trap set survive.
    void Clear();
    // When a session is initialised: as Clear, and break mode and application range back to 0.
    // The ROM range and the trap set are left alone.
    void ResetForSession();

    bool IsStopped() const { return fBreakReason != kBreakNone; }
    bool WatchTestsEnabled() const { return fActive && !fHostAccess; }
    bool InScope(uint32_t pc) const;

    // The run loop's check before each instruction; true when Execute must return. Records
    // a breakpoint or step stop.
    bool StopsBefore(uint32_t pc, int32_t nestLevel);

    // Watch tests of a CPU or host access of `size` bytes at `address`, made before the
    // access when WatchTestsEnabled(); `pc` is the instruction's address. A hit records the
    // reason and the first watched byte; the access itself always goes on.
    void CheckReadWatch(uint32_t address, uint32_t size, uint32_t pc);
    void CheckWriteWatch(uint32_t address, uint32_t size, uint32_t pc);
    void CheckReadWatch8(uint32_t address, uint32_t pc) { CheckReadWatch(address, 1, pc); }
    void CheckReadWatch16(uint32_t address, uint32_t pc) { CheckReadWatch(address, 2, pc); }
    void CheckReadWatch32(uint32_t address, uint32_t pc) { CheckReadWatch(address, 4, pc); }
    void CheckWriteWatch8(uint32_t address, uint32_t pc) { CheckWriteWatch(address, 1, pc); }
    void CheckWriteWatch16(uint32_t address, uint32_t pc) { CheckWriteWatch(address, 2, pc); }
    void CheckWriteWatch32(uint32_t address, uint32_t pc) { CheckWriteWatch(address, 4, pc); }

    // The trap dispatch's test: when active and `trapWord` is in the trap set, prints
    // "trap on syscall 0x%04x" on standard output and records reason 5. True on a hit.
    bool CheckSyscallTrap(uint16_t trapWord, uint32_t pc);

    // A client attached or sent its break byte: reason 6 at the current PC.
    void Interrupt(uint32_t pc) { RecordStop(kBreakInterrupt, pc); }

    // The stop reply's watch kind: "r" read only, "a" read and write, "" otherwise.
    const char* WatchKind() const;

private:
    void RecordStop(uint32_t reason, uint32_t pc);

    // Set by every stop; the first instruction after the stop, when it is at the stop's PC,
    // does not hit a breakpoint there again (a step or continue from a breakpoint moves on).
    bool fResumeGuard = false;
};

extern Debugger gDebugger;

// Host code reading or writing emulated memory for its own purposes (GDB memory packets,
// stack traces): watchpoints stay silent until the scope closes.
class DebuggerHostAccessScope {
public:
    explicit DebuggerHostAccessScope(Debugger& debugger = gDebugger)
        : fDebugger(debugger), fSaved(debugger.fHostAccess) {
        fDebugger.fHostAccess = true;
    }
    ~DebuggerHostAccessScope() { fDebugger.fHostAccess = fSaved; }
    DebuggerHostAccessScope(const DebuggerHostAccessScope&) = delete;
    DebuggerHostAccessScope& operator=(const DebuggerHostAccessScope&) = delete;

private:
    Debugger& fDebugger;
    bool fSaved;
};
