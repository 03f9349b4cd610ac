// The ARM processor context of quarvel-vexo: an ARMv5TE (XScale-class) core with ARM and Thumb
// states, six register banks, coprocessor slots and one of two memory models (MMU on the PXA
// SoC, protection unit on the paravirtual SoC). The SoC creates one with cpuCreate and drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

class ArmBus;
struct ArmCpu;
struct ArmMmuState;
struct ArmMpuState;
struct ArmCp15State;
struct ArmDecodedCache;
struct PatchDispatch;
struct PaceHookInfo;

enum ArmMode : uint8_t {
    kModeUsr = 0x10,
    kModeFiq = 0x11,
    kModeIrq = 0x12,
    kModeSvc = 0x13,
    kModeAbt = 0x17,
    kModeUnd = 0x1B,
    kModeSys = 0x1F,
};

enum ArmMemModel : uint8_t { kMemModelMmu = 0, kMemModelMpu = 1 };

// Reasons to leave the instruction loop; bits 0-3 are states, bits 4-7 events.
enum : uint32_t {
    kStopInterrupt = 0x1,      // an IRQ is pending and I clear, or an FIQ and F clear
    kStopSleeping = 0x2,       // copy of `sleeping`
    kStopMmuSwitch = 0x4,      // a CP15 control write toggled the MMU
    kStopTailPatch = 0x8,      // system-call patch work pending
    kStopRedispatch = 0x10,    // T, the mode or the PACE state changed
    kStopSlice = 0x20,         // the SoC ends the slice
    kStopM68kTrap = 0x40,      // the native 68k core reached its stop trap
    kStopMarkerReturn = 0x80,  // the guest returned to 0xFFFFFFFC
};

// Exception entries: the mode byte is a CPSR control byte (mode, F for FIQ, I always).
enum : uint8_t {
    kExcUndefined = 0x9B,
    kExcSwi = 0x93,
    kExcAbort = 0x97,
    kExcIrq = 0x92,
    kExcFiq = 0xD1,
};
enum : uint32_t {
    kVectorUndefined = 0x04,
    kVectorSwi = 0x08,
    kVectorPrefetchAbort = 0x0C,
    kVectorDataAbort = 0x10,
    kVectorIrq = 0x18,
    kVectorFiq = 0x1C,
};

// Coprocessor callbacks; false refuses the instruction (undefined instruction).
struct ArmCoprocSlot {
    bool (*mcrMrcF)(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1, uint8_t rd,
                    uint8_t crn, uint8_t crm, uint8_t op2);
    bool (*cdpF)(ArmCpu* cpu, void* userData, bool two, uint8_t op1, uint8_t crd, uint8_t crn,
                 uint8_t crm, uint8_t op2);
    bool (*ldcStcF)(ArmCpu* cpu, void* userData, bool two, uint8_t n, uint8_t store, uint8_t crd,
                    uint8_t rn, int32_t addressOffset, int32_t writebackOffset, uint8_t option);
    bool (*mcrrMrrcF)(ArmCpu* cpu, void* userData, uint8_t load, uint8_t opcode, uint8_t rd,
                      uint8_t rn, uint8_t crm);
    void* userData;
};

struct ArmBankedRegs {
    uint32_t r13;
    uint32_t r14;
    uint32_t spsr;
};

enum ArmBank : uint8_t { kBankUsr, kBankSvc, kBankAbt, kBankUnd, kBankIrq, kBankFiq, kBankCount };

// The ARM loads' and stores' per-page translations of the common case: for each 4 KiB virtual
// page that the main RAM (reads and writes) or the ROM (reads) serves wholly in place, the host
// address of the page. An entry is made only where every access to the page resolves without a
// walk, a fault or a permission rule, whatever the privilege (a TLB hit in a manager domain or
// with AP 3 for writes; for the protection unit, a page writable in user mode), and a write
// entry only outside the display watch. Every entry derives from the state the key records;
// cpuDataPagesRevalidate empties the table once any of it moved. It runs at the start of every
// run call, after every access or fetch that left the fast paths (a walk, a device), after every
// coprocessor operation and after host code that the guest calls (hypercalls, patches).
inline constexpr uint32_t kDataPageEntries = 256;
inline constexpr uint32_t kDataPageEmpty = 8;  // under every access's mask (sizes up to 8), bit 3 is clear
struct ArmDataPageEntry {
    uint32_t page;    // the page's virtual address, or kDataPageEmpty
    uintptr_t base;   // host address of the page's first byte, less its virtual address
};
struct ArmDataPageKey {
    const void* translator;
    const ArmBus* bus;
    uint8_t memModel;
    uint8_t unitEnabled;
    uint32_t tableBase;
    uint32_t domainAccess;
    uint32_t epoch;
    const uint8_t* ram;
    uint32_t ramBase;
    uint32_t ramSize;
    const uint8_t* ramWrite;
    uint32_t watchLower[4];  // writes of 1, 2, 4 and 8 bytes
    uint32_t watchEnd;
    const uint8_t* rom;
    uint32_t romBase;
    uint32_t romSize;
    bool operator==(const ArmDataPageKey&) const = default;
};
struct ArmDataPages {
    ArmDataPageEntry read[kDataPageEntries];
    ArmDataPageEntry write[kDataPageEntries];
    ArmDataPageKey key;
};

struct ArmCpu {
    uint32_t gpr[16];            // R15 holds the next instruction while a handler runs
    uint32_t spsr;
    uint32_t flagsNZCV;          // bits 31-28; the rest always 0
    uint8_t flagQ;
    uint8_t flagT;
    uint8_t flagI;
    uint8_t flagF;
    uint8_t curMode;
    uint8_t privileged;
    uint32_t instrAddr;
    ArmBankedRegs modeBanks[kBankCount];  // the current mode's bank holds stale values
    uint32_t fiqSwapRegs[5];     // the R8-R12 set not in use
    uint16_t irqPending;
    uint16_t fiqPending;
    uint16_t intPending;
    uint16_t cpAccess;           // bit n opens coprocessor n (0-13)
    ArmCoprocSlot coprocSlots[16];
    uint32_t excVectorBase;      // 0 or 0xFFFF0000
    uint32_t fcsePid;
    uint8_t memModel;
    void* memProt;               // ArmMmuState or ArmMpuState, owned
    ArmDecodedCache* icache;     // owned
    ArmBus* bus;
    ArmCp15State* cp15;          // owned
    PaceHookInfo* pace;
    int32_t paceOffset;
    uint8_t paceActive;
    uint8_t sleeping;
    PatchDispatch* patchDispatch;
    uint32_t* resetWord;         // a SoC word that every reset clears
    alignas(8) uint32_t stopFlags;
    // Set by every invalidation of the decoded-instruction cache. Only the run loop reads it, as
    // one 64-bit word with stopFlags: a line it runs in needs no check of its own per instruction.
    uint32_t decodeStale;
    uint16_t m68kStopTrap;
    // 68k address -> native stub; true when the stub served the call. Owned.
    std::unordered_map<uint32_t, std::function<bool(ArmCpu*, uint32_t)>>* m68kPatches;
    uint8_t halted;              // a guest action the model cannot follow stopped emulation
    ArmDataPages dataPages;
};

// The native 68k core's services that the ARM core needs; the PACE layer installs them.
struct ArmNativeFault {
    bool write;
    uint32_t address;
    uint8_t status;
};
// The native 68k core's registers as the CPU savestate holds them.
struct ArmNativeRegs {
    uint32_t d[8];
    uint32_t a[8];
    uint32_t pc;
    uint32_t sr;          // 16 bits; X N Z V C in bits 4-0
    uint32_t stateBlock;  // PACE's 68k state block (R0 at PACE entry)
    uint32_t opcode;      // the instruction being executed
};
struct ArmNativeHooks {
    void (*initTables)();                       // once, when the first CPU is created
    void (*attachMemory)(ArmCpu* cpu);          // point the 68k memory accessors at this CPU
    bool (*save68kState)(ArmCpu* cpu, ArmNativeFault* fault);  // false on a memory fault
    uint32_t (*run68k)(ArmCpu* cpu, uint32_t budget);   // the native loop while PACE is active
    // Reads PACE's state block at `stateBlock` into the native core (privilege from
    // m68kGuestMemory); false with the fault recorded in m68kGuestMemory, nothing loaded.
    bool (*load68kState)(ArmCpu* cpu, uint32_t stateBlock);
    void (*getRegs)(ArmNativeRegs* regs);       // SR composed from the separate flags
    // Flags derived from SR; the opcode is kept unless `withOpcode`.
    void (*setRegs)(const ArmNativeRegs* regs, bool withOpcode);
};
void cpuSetNativeHooks(const ArmNativeHooks* hooks);
const ArmNativeHooks* cpuNativeHooks();

// The system-call patch dispatcher's two load-side operations, which the PACE layer installs.
// The syscall-table load (LDR R12, [R9, ...]) reports after R12 is written; the syscall-table
// call (LDR PC, [R12, ...]) after PC and T are written; both before the base is written back.
struct ArmPatchHooks {
    void (*noteTableLoad)(PatchDispatch* dispatch, int32_t accessOffset);
    void (*onCall)(PatchDispatch* dispatch, int32_t accessOffset, ArmCpu* cpu);
    // Runs the pending tail patches whose call has returned; clears kStopTailPatch when none
    // is left. The run loops call it at slice entry while kStopTailPatch is set.
    void (*runTailPatches)(PatchDispatch* dispatch, ArmCpu* cpu);
    // The dispatcher's savestate words after the version: four pending records of 18 words
    // (R0-R15, return address, syscall id), the note word (table offset << 8 | pending count),
    // the note's R12 and its instruction address.
    void (*saveState)(PatchDispatch* dispatch, uint32_t words[75]);
    // Restores them (version 0 packs the note word as offset << 16 | count and has no R12 or
    // address words); the pending count is already checked. Returns the pending tail patches.
    uint32_t (*loadState)(PatchDispatch* dispatch, const uint32_t words[75], uint32_t version);
};
void cpuSetPatchHooks(const ArmPatchHooks* hooks);
const ArmPatchHooks* cpuPatchHooks();
// Called by those two load forms; nothing happens without hooks or a dispatcher.
void cpuPrvPatchNoteTableLoad(ArmCpu* cpu, int32_t accessOffset);
void cpuPrvPatchOnCall(ArmCpu* cpu, int32_t accessOffset);
void cpuPrvPatchRunTailPatches(ArmCpu* cpu);
// The native 68k engine's slice while PACE is active; 0 without one.
uint32_t cpuPrvRun68k(ArmCpu* cpu, uint32_t budget);

// Shifter table entry.
struct ArmShiftOp {
    uint32_t kind;
    uint32_t carryMask;
    uint8_t amount;
};
enum : uint32_t {
    kShiftNone = 0,  // value Rm, carry unchanged
    kShiftZero = 1,  // value 0
    kShiftLsl = 2,
    kShiftLsr = 3,
    kShiftAsr = 4,
    kShiftRor = 5,   // amount 0 leaves the value
    kShiftRrx = 6,   // carry out is bit 0 of Rm
};

// Process-wide tables, built once by the first cpuCreate.
extern uint8_t condFailTable[256];         // [NZCV << 4 | cond] nonzero: condition fails
extern ArmShiftOp immShiftTable[128];      // [type << 5 | imm5]
extern ArmShiftOp regShiftTable[1024];     // [type << 8 | Rs & 0xFF]
void cpuBuildTables();

// The shifter operand of one table entry applied to Rm; `carry` holds C in and receives C out.
[[gnu::always_inline]] inline uint32_t cpuShift(const ArmShiftOp& op, uint32_t rm, uint32_t& carry) {
    switch (op.kind) {
        case kShiftNone: return rm;
        case kShiftZero: carry = (rm & op.carryMask) != 0; return 0;
        case kShiftLsl: carry = (rm & op.carryMask) != 0; return rm << op.amount;
        case kShiftLsr: carry = (rm & op.carryMask) != 0; return rm >> op.amount;
        case kShiftAsr: carry = (rm & op.carryMask) != 0; return uint32_t(int32_t(rm) >> op.amount);
        case kShiftRor:
            carry = (rm & op.carryMask) != 0;
            return op.amount ? (rm >> op.amount | rm << (32 - op.amount)) : rm;
        default: {
            uint32_t value = carry << 31 | rm >> 1;
            carry = rm & 1;
            return value;
        }
    }
}

ArmCpu* cpuCreate(uint32_t resetAddress, ArmBus* bus, uint8_t memModel, uint8_t xscale,
                  uint32_t mainId, PatchDispatch* patchDispatch, PaceHookInfo* pace,
                  uint32_t* resetWord);
void cpuDestroy(ArmCpu* cpu);
void cpuReset(ArmCpu* cpu, uint32_t resetAddress);

// Status registers and modes.
inline uint32_t cpuComposeCpsr(const ArmCpu* cpu) {
    return cpu->curMode | cpu->flagsNZCV | uint32_t(cpu->flagQ) << 27 | uint32_t(cpu->flagI) << 7 |
           uint32_t(cpu->flagF) << 6 | uint32_t(cpu->flagT) << 5;
}
bool cpuIsValidMode(uint32_t mode);
// The bank of a mode, or null after the report line for a mode number without one.
ArmBankedRegs* cpuPrvModeToBankedRegsPtr(ArmCpu* cpu, uint32_t mode);
void cpuPrvRecalcPendingFlags(ArmCpu* cpu);
// Writes the whole CPSR. A reserved mode number is reported and refused: false, nothing changed.
bool cpuWriteCpsr(ArmCpu* cpu, uint32_t value);
// MSR CPSR bodies, after the handler's condition test. A reserved mode in the control field is
// reported and raises the undefined-instruction exception; nothing else changes.
void cpuPrvMsrCpsrImm(ArmCpu* cpu, uint32_t instr);
void cpuPrvMsrCpsrReg(ArmCpu* cpu, uint32_t instr);
void cpuPrvMsrCpsrPcArm(ArmCpu* cpu, uint32_t instr);
void cpuPrvMsrCpsrPcThumb(ArmCpu* cpu, uint32_t instr);
uint32_t cpuReadRegById(ArmCpu* cpu, uint8_t reg);
void cpuWriteRegById(ArmCpu* cpu, uint8_t reg, uint32_t value);

// Coprocessor dispatch of CDP/MCR/MRC and LDC/STC/MCRR/MRRC (and their condition-1111 twins),
// after the handler's condition test.
void cpuPrvCoprocOp(ArmCpu* cpu, uint32_t instr);
void cpuPrvCoproc2Op(ArmCpu* cpu, uint32_t instr);
void cpuPrvCoprocMemOp(ArmCpu* cpu, uint32_t instr);
void cpuPrvCoproc2MemOp(ArmCpu* cpu, uint32_t instr);

// Exceptions and interrupts.
void cpuEnterException(ArmCpu* cpu, uint32_t vector, uint32_t returnAddress, uint8_t modeByte);
void cpuPrvDataAbort(ArmCpu* cpu, uint32_t address, uint8_t status);
// The undefined-instruction exception for the instruction at instrAddr.
void cpuPrvRaiseUndefined(ArmCpu* cpu);
// Raise or lower one IRQ or FIQ request.
void cpuIrq(ArmCpu* cpu, bool fiq, bool raise);
// Sets the counts of raised IRQ and FIQ sources outright: a restored board hands the core the
// levels its interrupt controller presents.
void cpuSetIrqSources(ArmCpu* cpu, uint16_t irq, uint16_t fiq);

// Stops emulation after a guest action the model cannot follow: prints `reason` as one line,
// sets `halted` and ends the slice. The run loops then run nothing (they return 0) until the
// SoC resets the CPU; the process and its console stay alive so that the user can still save.
void cpuHalt(ArmCpu* cpu, const char* reason);

// The data pages: emptied (a new CPU), emptied when the state they derive from moved, and the
// entry of `va`'s page made where it qualifies (after an access that missed it).
void cpuDataPagesFlush(ArmCpu* cpu);
void cpuDataPagesRevalidate(ArmCpu* cpu);
void cpuDataPagesFill(ArmCpu* cpu, uint32_t va, bool write);
// The key of the state page caches derive from, for a translator, a bus and a memory model.
ArmDataPageKey cpuPageKeyOf(const void* translator, const ArmBus* bus, uint8_t memModel);
// The host address of the 4 KiB page `page` (page-aligned) where every access to it of that
// direction resolves in place under `key` (no walk, fault or permission rule; wholly in the main
// RAM, or for reads the ROM; for writes no write of 1 to 2^(watchSizes-1) bytes in it watched),
// or null. `privileged` is the protection unit's mode.
const uint8_t* cpuPageHost(const ArmDataPageKey& key, uint32_t page, bool write, bool privileged,
                           uint32_t watchSizes);

// True with `host` set where a data page serves a kSize-byte access at `va`. The mask keeps the
// low bits an aligned address has clear, so a misaligned one misses.
template <uint32_t kSize, bool kWrite>
[[gnu::always_inline]] inline bool cpuDataPageHost(const ArmCpu* cpu, uint32_t va, uint8_t** host) {
    static_assert(sizeof(ArmDataPageEntry) == 16 && kDataPageEntries == 256);
    static_assert(kSize == 1 || kSize == 2 || kSize == 4 || kSize == 8);
    const auto* table = reinterpret_cast<const uint8_t*>(kWrite ? cpu->dataPages.write : cpu->dataPages.read);
    const auto& entry = *reinterpret_cast<const ArmDataPageEntry*>(table + ((va >> 8) & 0xFF0));
    if ((va & (0xFFFFF000u | (kSize - 1))) != entry.page) [[unlikely]] return false;
    *host = reinterpret_cast<uint8_t*>(entry.base + va);
    return true;
}

// Run loops. cpuRunMmu/cpuRunMpu take a pending interrupt, tick a pending MMU switch, run tail
// patches, clear the event stop flags and run up to `n` instructions in the current engine until
// a stop flag is set; the result is the number counted (a faulting fetch counts). The bare loops
// only execute, and stop with kStopMarkerReturn when the guest returns to 0xFFFFFFFC.
uint32_t cpuRunMmu(ArmCpu* cpu, uint32_t n);
uint32_t cpuRunMpu(ArmCpu* cpu, uint32_t n);
uint32_t cpuExecArmMmu(ArmCpu* cpu, uint32_t n);
uint32_t cpuExecArmMpu(ArmCpu* cpu, uint32_t n);
uint32_t cpuExecThumbMmu(ArmCpu* cpu, uint32_t n);
uint32_t cpuExecThumbMpu(ArmCpu* cpu, uint32_t n);

// Privileged single access of host code to guest memory; no fault is recorded or raised.
bool cpuHostMemAccess(ArmCpu* cpu, void* buffer, uint32_t address, uint32_t size, bool write);
