#include "vexo/CPU.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/Diagnostics.h"
#include "vexo/ArmBus.h"
#include "vexo/Cp15.h"
#include "vexo/DecodedCache.h"
#include "vexo/GuestMemory.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"
#include "vexo/Thumb.h"

// Indexed by the four NZCV bits shifted left by 4, ORed with the condition field; nonzero means
// the instruction is skipped. For example, 0x40 (Z set) with EQ (0) passes and holds 0, while 0x00
// with EQ holds 1.
uint8_t condFailTable[256];
// Indexed by shift type << 5 | the 5-bit immediate amount. The middle value marks the bit the
// shifter's carry-out comes from, for example bit 29 for LSL #3.
ArmShiftOp immShiftTable[128];
// Indexed by shift type << 8 | the low byte of Rs, so amounts of 32 and above get entries of their
// own.
ArmShiftOp regShiftTable[1024];

namespace {

// Shared by every CPU and read on each use, so replacing them affects CPUs already created.
const ArmNativeHooks* gNativeHooks = nullptr;
const ArmPatchHooks* gPatchHooks = nullptr;

// In the order of the instruction's two shift-type bits, which form the high index bits of both
// shift tables.
enum : uint32_t { kShiftTypeLsl, kShiftTypeLsr, kShiftTypeAsr, kShiftTypeRor };

// N is bit 3 and V is bit 0 of nzcv. Conditions 0xE and 0xF fall to the default and always pass.
bool ConditionPasses(uint32_t nzcv, uint32_t cond) {
    bool n = nzcv & 8, z = nzcv & 4, c = nzcv & 2, v = nzcv & 1;
    switch (cond) {
        case 0x0: return z;
        case 0x1: return !z;
        case 0x2: return c;
        case 0x3: return !c;
        case 0x4: return n;
        case 0x5: return !n;
        case 0x6: return v;
        case 0x7: return !v;
        case 0x8: return c && !z;
        case 0x9: return !c || z;
        case 0xA: return n == v;
        case 0xB: return n != v;
        case 0xC: return !z && n == v;
        case 0xD: return z || n != v;
        default: return true;
    }
}

// Runs only through cpuBuildTables, once per process.
void BuildTables() {
    cpuPrvBuildThumbTable();
    for (uint32_t index = 0; index < 256; ++index) {
        condFailTable[index] = !ConditionPasses(index >> 4, index & 15);
    }
    for (uint32_t n = 0; n < 32; ++n) {
        immShiftTable[kShiftTypeLsl << 5 | n] =
            n == 0 ? ArmShiftOp{kShiftNone, 0, 0} : ArmShiftOp{kShiftLsl, 1u << (32 - n), uint8_t(n)};
        // LSR #0 and ASR #0 encode shifts by 32. ASR by 31 with carry from bit 31 gives the same
        // result and carry as ASR by 32.
        immShiftTable[kShiftTypeLsr << 5 | n] =
            n == 0 ? ArmShiftOp{kShiftZero, 0x80000000, 32} : ArmShiftOp{kShiftLsr, 1u << (n - 1), uint8_t(n)};
        immShiftTable[kShiftTypeAsr << 5 | n] =
            n == 0 ? ArmShiftOp{kShiftAsr, 0x80000000, 31} : ArmShiftOp{kShiftAsr, 1u << (n - 1), uint8_t(n)};
        immShiftTable[kShiftTypeRor << 5 | n] =
            n == 0 ? ArmShiftOp{kShiftRrx, 0, 0} : ArmShiftOp{kShiftRor, 1u << (n - 1), uint8_t(n)};
    }
    for (uint32_t r = 0; r < 256; ++r) {
        ArmShiftOp lsl, lsr, asr, ror;
        if (r == 0) {
            lsl = lsr = asr = ror = {kShiftNone, 0, 0};
        } else {
            lsl = r < 32 ? ArmShiftOp{kShiftLsl, 1u << (32 - r), uint8_t(r)}
                         : ArmShiftOp{kShiftZero, r == 32 ? 1u : 0u, 0};
            lsr = r < 32 ? ArmShiftOp{kShiftLsr, 1u << (r - 1), uint8_t(r)}
                         : ArmShiftOp{kShiftZero, r == 32 ? 0x80000000u : 0u, 0};
            asr = r < 32 ? ArmShiftOp{kShiftAsr, 1u << (r - 1), uint8_t(r)}
                         : ArmShiftOp{kShiftAsr, 0x80000000u, 31};
            // Amounts that are multiples of 32 become ROR by 0 with carry from bit 31. For
            // example, r = 32 leaves the value unchanged and sets C to bit 31.
            ror = {kShiftRor, 1u << ((r - 1) & 31), uint8_t(r & 31)};
        }
        regShiftTable[kShiftTypeLsl << 8 | r] = lsl;
        regShiftTable[kShiftTypeLsr << 8 | r] = lsr;
        regShiftTable[kShiftTypeAsr << 8 | r] = asr;
        regShiftTable[kShiftTypeRor << 8 | r] = ror;
    }
}

// USR and SYS share one bank. Any other value gives -1, which callers must reject before indexing
// modeBanks.
int BankIndex(uint32_t mode) {
    switch (mode) {
        case kModeUsr:
        case kModeSys: return kBankUsr;
        case kModeFiq: return kBankFiq;
        case kModeIrq: return kBankIrq;
        case kModeSvc: return kBankSvc;
        case kModeAbt: return kBankAbt;
        case kModeUnd: return kBankUnd;
        default: return -1;
    }
}

void ReportInvalidMode() {
    std::fputs("Invalid mode passed to cpuPrvModeToBankedRegsPtr()\n", stderr);
}

// The bank steps of every mode change; `mode` has been validated.
void SwitchMode(ArmCpu* cpu, uint32_t mode) {
    // Only FIQ has its own R8-R12, so the swap runs on entering or leaving FIQ and undoes itself
    // on the way back. R13, R14 and the SPSR are then parked in the old mode's bank and loaded
    // from the new one.
    uint32_t old = cpu->curMode;
    if (mode == old) return;
    if (old == kModeFiq || mode == kModeFiq) {
        for (int i = 0; i < 5; ++i) {
            uint32_t value = cpu->gpr[8 + i];
            cpu->gpr[8 + i] = cpu->fiqSwapRegs[i];
            cpu->fiqSwapRegs[i] = value;
        }
    }
    int oldBank = BankIndex(old), newBank = BankIndex(mode);
    if (oldBank != newBank) {
        cpu->modeBanks[oldBank] = {cpu->gpr[13], cpu->gpr[14], cpu->spsr};
        const ArmBankedRegs& in = cpu->modeBanks[newBank];
        cpu->gpr[13] = in.r13;
        cpu->gpr[14] = in.r14;
        cpu->spsr = in.spsr;
    }
    cpu->curMode = uint8_t(mode);
    cpu->privileged = mode != kModeUsr;
}

// Mode, F, T and I of a control-field write, then the stop flags.
void WriteControl(ArmCpu* cpu, uint32_t value) {
    SwitchMode(cpu, value & 0x1F);
    uint8_t oldT = cpu->flagT;
    cpu->flagF = (value >> 6) & 1;
    cpu->flagT = (value >> 5) & 1;
    cpu->flagI = (value >> 7) & 1;
    cpuPrvRecalcPendingFlags(cpu);
    if (cpu->flagT != oldT) cpu->stopFlags |= kStopRedispatch;
}

void MsrCpsr(ArmCpu* cpu, uint32_t instr, uint32_t value) {
    // Bit 16 selects the control field, which user mode cannot change: the request is ignored
    // there without a fault. Bit 19 selects the flags field, N Z C V and Q. Bits 17 and 18 change
    // nothing.
    if (cpu->privileged && (instr & (1u << 16))) {
        uint32_t mode = value & 0x1F;
        // An invalid mode raises Undefined and returns before the flags field is written.
        if (mode != cpu->curMode && !cpuIsValidMode(mode)) {
            ReportInvalidMode();
            cpuPrvRaiseUndefined(cpu);
            return;
        }
        WriteControl(cpu, value);
    }
    if (instr & (1u << 19)) {
        cpu->flagsNZCV = value & 0xF0000000;
        cpu->flagQ = (value >> 27) & 1;
    }
}

}  // namespace

void cpuSetNativeHooks(const ArmNativeHooks* hooks) { gNativeHooks = hooks; }

void cpuSetPatchHooks(const ArmPatchHooks* hooks) { gPatchHooks = hooks; }

const ArmNativeHooks* cpuNativeHooks() { return gNativeHooks; }

const ArmPatchHooks* cpuPatchHooks() { return gPatchHooks; }

// The patch hooks are host code: whatever they touched, the data pages are checked after them.
void cpuPrvPatchNoteTableLoad(ArmCpu* cpu, int32_t accessOffset) {
    if (gPatchHooks && cpu->patchDispatch) {
        gPatchHooks->noteTableLoad(cpu->patchDispatch, accessOffset);
        cpuDataPagesRevalidate(cpu);
    }
}

void cpuPrvPatchOnCall(ArmCpu* cpu, int32_t accessOffset) {
    if (gPatchHooks && cpu->patchDispatch) {
        gPatchHooks->onCall(cpu->patchDispatch, accessOffset, cpu);
        cpuDataPagesRevalidate(cpu);
    }
}

void cpuPrvPatchRunTailPatches(ArmCpu* cpu) {
    // runTailPatches is optional and checked for null; noteTableLoad and onCall are called
    // whenever hooks are installed.
    if (gPatchHooks && gPatchHooks->runTailPatches && cpu->patchDispatch) {
        gPatchHooks->runTailPatches(cpu->patchDispatch, cpu);
    }
}

uint32_t cpuPrvRun68k(ArmCpu* cpu, uint32_t budget) {
    // Once cpuHalt has run, this returns 0 until cpuReset clears halted.
    if (cpu->halted) [[unlikely]] return 0;  // the SoC's own run loops reach the native core directly
    return gNativeHooks && gNativeHooks->run68k ? gNativeHooks->run68k(cpu, budget) : 0;
}

void cpuBuildTables() {
    static std::once_flag built;
    std::call_once(built, BuildTables);
}

ArmCpu* cpuCreate(uint32_t resetAddress, ArmBus* bus, uint8_t memModel, uint8_t xscale,
                  uint32_t mainId, PatchDispatch* patchDispatch, PaceHookInfo* pace,
                  uint32_t* resetWord) {
    cpuBuildTables();

    // calloc zeroes every field, so whatever cpuCreate and cpuReset leave alone starts at zero,
    // including NZCV, the banks and the interrupt counts.
    auto* cpu = static_cast<ArmCpu*>(std::calloc(1, sizeof(ArmCpu)));
    if (!cpu) DeviceConstructionFailed("cannot alloc CPU");
    cpu->bus = bus;
    cpu->memModel = memModel;

    auto* cache = static_cast<ArmDecodedCache*>(std::calloc(1, sizeof(ArmDecodedCache)));
    if (!cache) DeviceConstructionFailed("cannot alloc icache");
    cache->generation = 1;
    // The cache and the CPU share decodeStale through this pointer.
    cache->stale = &cpu->decodeStale;
    cache->bus = bus;
    cpu->icache = cache;

    auto* cp15 = static_cast<ArmCp15State*>(std::calloc(1, sizeof(ArmCp15State)));
    if (memModel != kMemModelMmu) {
        auto* mpu = static_cast<ArmMpuState*>(std::calloc(1, sizeof(ArmMpuState)));
        if (!mpu || !cp15) DeviceConstructionFailed("cannot alloc MPU");
        mpuReset(mpu);
        cpu->memProt = mpu;
        cache->translator = mpu;
        *cp15 = {};
        cp15->mpu = mpu;
        cp15->control = 0x78;
    } else {
        ArmMmuState* mmu = mmuCreate(bus, xscale);
        if (!mmu) DeviceConstructionFailed("cannot alloc MMU");
        if (!cp15) DeviceConstructionFailed("cannot alloc CP15");
        cpu->memProt = mmu;
        cache->translator = mmu;
        cp15->mmu = mmu;
        cp15->control = 0x4072;
        cp15->xscale = xscale;
    }
    cp15->cpu = cpu;
    cp15->icache = cache;
    cp15->mainId = mainId;
    cp15->cacheType = 0x0B16A16A;
    cpu->cp15 = cp15;
    cpu->coprocSlots[15].mcrMrcF = memModel == kMemModelMmu ? cp15MmuRegXfer : cp15MpuRegXfer;
    cpu->coprocSlots[15].userData = cp15;

    // m68kGuestMemory is a single global, so each cpuCreate points it at the newest CPU's
    // translator and bus.
    m68kGuestMemory = {};
    m68kGuestMemory.memModel = memModel;
    m68kGuestMemory.translator = cpu->memProt;
    m68kGuestMemory.bus = bus;
    m68kPagesFlush();
    cpuDataPagesFlush(cpu);

    static std::once_flag nativeTables;
    // initTables runs once per process, while attachMemory runs for every CPU created.
    if (gNativeHooks && gNativeHooks->initTables) std::call_once(nativeTables, gNativeHooks->initTables);
    if (gNativeHooks && gNativeHooks->attachMemory) gNativeHooks->attachMemory(cpu);

    cpu->patchDispatch = patchDispatch;
    cpu->pace = pace;
    cpu->resetWord = resetWord;
    cpu->m68kPatches = new std::unordered_map<uint32_t, std::function<bool(ArmCpu*, uint32_t)>>(1);
    cpu->m68kPatches->max_load_factor(1.0f);

    // Only a CP15 write opens coprocessors 0-13 on an XScale.
    cpu->cpAccess = xscale ? 0 : 0xFFFF;

    // Reset runs last, after the translator exists, because it turns the MMU off or resets the
    // MPU.
    cpuReset(cpu, resetAddress);
    return cpu;
}

// A null CPU is accepted. The MMU has its own destroy call, while an MPU block is freed directly.
void cpuDestroy(ArmCpu* cpu) {
    if (!cpu) return;
    if (cpu->memModel == kMemModelMmu) {
        mmuDestroy(static_cast<ArmMmuState*>(cpu->memProt));
    } else {
        std::free(cpu->memProt);
    }
    std::free(cpu->icache);
    std::free(cpu->cp15);
    delete cpu->m68kPatches;
    std::free(cpu);
}

void cpuHalt(ArmCpu* cpu, const char* reason) {
    std::fprintf(stderr, "%s\n", reason);
    cpu->halted = 1;
    // kStopSlice ends the current run slice.
    cpu->stopFlags |= kStopSlice;
}

void cpuReset(ArmCpu* cpu, uint32_t resetAddress) {
    uint8_t oldT = cpu->flagT;
    cpu->halted = 0;
    cpu->gpr[15] = resetAddress;
    cpu->flagT = 0;
    cpu->flagI = 1;
    cpu->flagF = 1;
    cpu->curMode = kModeSvc;
    cpu->privileged = 1;
    // Leaving Thumb state changes how the next instruction is dispatched, as on every other T
    // change.
    if (oldT) cpu->stopFlags |= kStopRedispatch;

    icacheInvalidateAll(cpu->icache);
    if (cpu->resetWord) *cpu->resetWord = 0;

    // The MMU is turned off and the TLB generation advanced, so no translation made before the
    // reset survives.
    if (cpu->memModel == kMemModelMmu) {
        auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
        mmu->tableBase = kMmuOff;
        mmuNewTlbGeneration(mmu);
    } else {
        mpuReset(static_cast<ArmMpuState*>(cpu->memProt));
    }
    cpuPrvRecalcPendingFlags(cpu);
}

bool cpuIsValidMode(uint32_t mode) { return BankIndex(mode) >= 0; }

ArmBankedRegs* cpuPrvModeToBankedRegsPtr(ArmCpu* cpu, uint32_t mode) {
    int bank = BankIndex(mode);
    if (bank < 0) {
        ReportInvalidMode();
        return nullptr;
    }
    return &cpu->modeBanks[bank];
}

void cpuPrvRecalcPendingFlags(ArmCpu* cpu) {
    // Other stop bits are kept; only the interrupt and sleep bits are derived here.
    uint32_t flags = cpu->stopFlags & ~(kStopInterrupt | kStopSleeping);
    // Only a request that the CPSR lets in ends the slice: one that I or F masks costs nothing
    // until the guest clears the mask, and every CPSR write comes back here.
    if ((cpu->fiqPending && !cpu->flagF) || (cpu->irqPending && !cpu->flagI)) flags |= kStopInterrupt;
    if (cpu->sleeping) flags |= kStopSleeping;
    cpu->stopFlags = flags;
}

// Unlike MSR, this writes the control field in any mode and the whole flags byte. An invalid mode
// returns false and leaves the CPSR unchanged. The current mode is accepted without a check.
bool cpuWriteCpsr(ArmCpu* cpu, uint32_t value) {
    uint32_t mode = value & 0x1F;
    if (mode != cpu->curMode && !cpuIsValidMode(mode)) {
        ReportInvalidMode();
        return false;
    }
    WriteControl(cpu, value);
    cpu->flagsNZCV = value & 0xF0000000;
    cpu->flagQ = (value >> 27) & 1;
    return true;
}

void cpuPrvMsrCpsrImm(ArmCpu* cpu, uint32_t instr) {
    uint32_t imm = instr & 0xFF, rotate = ((instr >> 8) & 15) * 2;
    // The 8-bit immediate is rotated right by twice the rotate field; for example, 0xFF with field
    // 4 gives 0xFF000000. The guard avoids a shift by 32.
    MsrCpsr(cpu, instr, rotate ? (imm >> rotate | imm << (32 - rotate)) : imm);
}

void cpuPrvMsrCpsrReg(ArmCpu* cpu, uint32_t instr) { MsrCpsr(cpu, instr, cpu->gpr[instr & 15]); }

// With PC as the source register, 4 is added to the stored R15 in ARM state and 2 in Thumb state.
void cpuPrvMsrCpsrPcArm(ArmCpu* cpu, uint32_t instr) { MsrCpsr(cpu, instr, cpu->gpr[15] + 4); }

void cpuPrvMsrCpsrPcThumb(ArmCpu* cpu, uint32_t instr) { MsrCpsr(cpu, instr, cpu->gpr[15] + 2); }

uint32_t cpuReadRegById(ArmCpu* cpu, uint8_t reg) {
    if (reg < 15) return cpu->gpr[reg];
    switch (reg) {
        // R15 reads as the current instruction's address with the Thumb bit in bit 0; for example,
        // Thumb code at 0x8000 reads 0x8001. Ids above 17 read 0.
        case 15: return cpu->instrAddr + cpu->flagT;
        case 16: return cpuComposeCpsr(cpu);
        case 17: return cpu->spsr;
        default: return 0;
    }
}

void cpuWriteRegById(ArmCpu* cpu, uint8_t reg, uint32_t value) {
    if (reg < 15) {
        cpu->gpr[reg] = value;
    } else if (reg == 15) {
        cpuWriteCpsr(cpu, (cpuComposeCpsr(cpu) & 0x0FFFFFFF) | (value & 0xF0000000));
    } else if (reg == 16) {
        cpuWriteCpsr(cpu, value);
    }
}

void cpuEnterException(ArmCpu* cpu, uint32_t vector, uint32_t returnAddress, uint8_t modeByte) {
    if (cpu->paceActive) {
        ArmNativeFault fault{};
        if (gNativeHooks && gNativeHooks->save68kState &&
            !gNativeHooks->save68kState(cpu, &fault)) {
            std::fprintf(stderr,
                         "ignoreing memory fault in PACE during save68kState: %s, addr=%#010x, "
                         "fsr=%#04x\n",
                         fault.write ? "write" : "read", fault.address, unsigned(fault.status));
        }
        cpu->stopFlags |= kStopRedispatch;
        cpu->paceActive = 0;
    }
    // The CPSR is captured before the switch and stored into spsr after it, so it lands in the new
    // mode's SPSR rather than being parked in the old bank. The same holds for R14.
    uint32_t cpsr = cpuComposeCpsr(cpu);
    uint32_t mode = modeByte & 0x1F;
    EmAssert(cpuIsValidMode(mode));
    SwitchMode(cpu, mode);
    cpu->privileged = 1;

    uint8_t oldT = cpu->flagT;
    cpu->flagT = 0;
    cpu->flagI = 1;
    if (modeByte & 0x40) cpu->flagF = 1;
    cpuPrvRecalcPendingFlags(cpu);
    if (oldT) cpu->stopFlags |= kStopRedispatch;

    cpu->spsr = cpsr;
    cpu->gpr[14] = returnAddress;
    cpu->gpr[15] = vector;
}

void cpuPrvDataAbort(ArmCpu* cpu, uint32_t address, uint8_t status) {
    if (cpu->memModel == kMemModelMmu) {
        cpu->cp15->far = address;
        cpu->cp15->fsr = status;
    }
    // Only the MMU model records FAR and FSR. The return address is the aborting instruction + 8.
    cpuEnterException(cpu, cpu->excVectorBase + kVectorDataAbort, cpu->instrAddr + 8, kExcAbort);
}

void cpuPrvRaiseUndefined(ArmCpu* cpu) {
    // The return address is the instruction after the undefined one, 2 or 4 bytes on.
    cpuEnterException(cpu, cpu->excVectorBase + kVectorUndefined,
                      cpu->instrAddr + (cpu->flagT ? 2 : 4), kExcUndefined);
}

void cpuIrq(ArmCpu* cpu, bool fiq, bool raise) {
    // The counts track each raised source, so two raises and one lower leave the line pending.
    // Lowering at zero only reports and keeps the count at zero.
    uint16_t& count = fiq ? cpu->fiqPending : cpu->irqPending;
    if (raise) {
        ++count;
    } else if (count == 0) {
        std::fputs(fiq ? "Cannot unraise FIQ when none raised\n" : "Cannot unraise IRQ when none raised\n",
                   stderr);
    } else {
        --count;
    }
    cpu->intPending = uint16_t(cpu->irqPending + cpu->fiqPending);
    cpuPrvRecalcPendingFlags(cpu);
}

// Replaces the counts outright instead of adjusting them.
void cpuSetIrqSources(ArmCpu* cpu, uint16_t irq, uint16_t fiq) {
    cpu->irqPending = irq;
    cpu->fiqPending = fiq;
    cpu->intPending = uint16_t(irq + fiq);
    cpuPrvRecalcPendingFlags(cpu);
}

namespace {

bool HostMemAccess(ArmCpu* cpu, void* buffer, uint32_t address, uint32_t size, bool write) {
    // Misaligned halfword and word accesses fail before any translation. Any size other than 2 or
    // 4, including 8, is served as a single byte.
    if ((size == 2 && (address & 1)) || (size == 4 && (address & 3))) return false;
    uint32_t physical = address;
    if (cpu->memModel == kMemModelMmu) {
        uint64_t result = mmuMapAddress(static_cast<ArmMmuState*>(cpu->memProt), address, true, write);
        if (mmuFaulted(result)) return false;
        physical = uint32_t(result);
    } else if (!(mpuCheckAccess(static_cast<ArmMpuState*>(cpu->memProt), address, true, write) &
                 kMpuAllowed)) {
        return false;
    }
    if (size != 2 && size != 4) size = 1;
    return cpu->bus->Access(physical, size, write, buffer);
}

}  // namespace

bool cpuHostMemAccess(ArmCpu* cpu, void* buffer, uint32_t address, uint32_t size, bool write) {
    const bool served = HostMemAccess(cpu, buffer, address, size, write);
    // Revalidation runs whether or not the access succeeded.
    cpuDataPagesRevalidate(cpu);  // the translation may have walked, the bus reached a device
    return served;
}
