/*
 * These tests check the CPU context of both memory models: creation and reset, banked register
 * switching through exception entry, MSR and CPSR writes, refusal of reserved modes, register
 * access by id, interrupt request counting, data-abort fault registers, the native-execution save
 * hook, and host memory access. Prime fills every bank and the live registers with values that
 * name their bank. After any mode change, ExpectCanonicalFor can then tell which bank each live
 * register came from and whether a stored bank was overwritten. Each CPU is owned by a unique_ptr
 * whose deleter calls cpuDestroy.
 */
#include <gtest/gtest.h>

#include <string>

#include "FlatBus.h"
#include "vexo/CPU.h"
#include "vexo/Cp15.h"
#include "vexo/DecodedCache.h"
#include "vexo/Mmu.h"
#include "vexo/Mpu.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The deleter lets early ASSERT returns still release the CPU.
struct CpuDeleter {
    void operator()(ArmCpu* cpu) const { cpuDestroy(cpu); }
};
using CpuPtr = std::unique_ptr<ArmCpu, CpuDeleter>;

class CpuContextTest : public testing::Test {
protected:
    // The MMU model starts at 0 with the main id 0x69052D06, and the MPU model at 0x10000000 with
    // 0x4100A200. resetWord is set to 0xDEAD before creation, so tests can see that creation
    // cleared it through the pointer.
    CpuPtr Create(uint8_t memModel, uint8_t xscale = 1) {
        resetWord = 0xDEAD;
        return CpuPtr(cpuCreate(memModel == kMemModelMmu ? 0 : 0x10000000, &bus, memModel, xscale,
                                memModel == kMemModelMmu ? 0x69052D06 : 0x4100A200, nullptr,
                                nullptr, &resetWord));
    }
    // The bus is 64 KiB, so addresses at 0x10000 and above have no memory.
    FlatBus bus{0x10000};
    uint32_t resetWord = 0;
};

TEST_F(CpuContextTest, CreationLeavesTheMmuCoreResetInSupervisorMode) {
    CpuPtr cpu = Create(kMemModelMmu);
    EXPECT_EQ(cpu->gpr[15], 0u);
    EXPECT_EQ(cpu->curMode, kModeSvc);
    EXPECT_EQ(cpu->privileged, 1);
    EXPECT_EQ(cpu->flagI, 1);
    EXPECT_EQ(cpu->flagF, 1);
    EXPECT_EQ(cpu->flagT, 0);
    EXPECT_EQ(resetWord, 0u);
    EXPECT_EQ(cpu->cpAccess, 0);  // an XScale opens coprocessors only through CP15
    EXPECT_EQ(cpu->cp15->control, 0x4072u);
    EXPECT_EQ(cpu->cp15->mainId, 0x69052D06u);
    EXPECT_EQ(cpu->cp15->cacheType, 0x0B16A16Au);
    EXPECT_EQ(cpu->coprocSlots[15].userData, cpu->cp15);
    auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
    EXPECT_EQ(mmu->tableBase, kMmuOff);
    EXPECT_EQ(mmu->extendedSmallPages, 1);
    EXPECT_EQ(mmu->generation, 2);       // created at 1, reset once
    EXPECT_EQ(cpu->icache->generation, 2u);
    EXPECT_EQ(cpu->stopFlags, 0u);
}

TEST_F(CpuContextTest, CreationOfTheProtectionUnitCore) {
    CpuPtr cpu = Create(kMemModelMpu, 0);
    // PC starts at the reset address given to cpuCreate.
    EXPECT_EQ(cpu->gpr[15], 0x10000000u);
    EXPECT_EQ(cpu->cpAccess, 0xFFFF);
    EXPECT_EQ(cpu->cp15->control, 0x78u);
    auto* mpu = static_cast<ArmMpuState*>(cpu->memProt);
    // No region is set after creation, so any address maps to kMpuNoRegion.
    EXPECT_EQ(mpuPageRegion(mpu, 0x12345), kMpuNoRegion);
    EXPECT_EQ(cpu->icache->translator, mpu);
}

TEST_F(CpuContextTest, ResetKeepsRegistersAndEndsThumbState) {
    CpuPtr cpu = Create(kMemModelMmu);
    // The CPU goes into fiq mode with Thumb and all four flags set.
    ASSERT_TRUE(cpuWriteCpsr(cpu.get(), 0xF0000000 | 0x20 | kModeFiq));
    for (int i = 0; i < 15; ++i) cpu->gpr[i] = 0x100 + i;
    cpu->sleeping = 1;
    resetWord = 7;
    cpuReset(cpu.get(), 0x4000);
    EXPECT_EQ(cpu->curMode, kModeSvc);
    EXPECT_EQ(cpu->flagT, 0);
    // Reset leaves every visible R0-R14 value as it was, and keeps the flags, while the mode goes
    // from fiq to svc and T clears.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(cpu->gpr[i], 0x100u + i) << i;
    EXPECT_EQ(cpu->flagsNZCV, 0xF0000000u);
    EXPECT_EQ(cpu->gpr[15], 0x4000u);
    EXPECT_EQ(resetWord, 0u);
    // The sleeping state survives reset, so the sleeping stop is raised again along with
    // redispatch.
    EXPECT_EQ(cpu->stopFlags, kStopRedispatch | kStopSleeping);
    EXPECT_EQ(cpu->sleeping, 1);
}

// Canonical register contents: each bank holds values naming it, the user and fiq R8-R12 sets
// differ, and the current mode's registers are loaded from its bank.
constexpr uint8_t kModes[] = {kModeUsr, kModeFiq, kModeIrq, kModeSvc, kModeAbt, kModeUnd, kModeSys};

// Modes map to bank indices. Usr, sys and any other value share kBankUsr.
int Bank(uint8_t mode) {
    switch (mode) {
        case kModeFiq: return kBankFiq;
        case kModeIrq: return kBankIrq;
        case kModeSvc: return kBankSvc;
        case kModeAbt: return kBankAbt;
        case kModeUnd: return kBankUnd;
        default: return kBankUsr;
    }
}
// Each field gets a number unique to its bank: R13 is 0x13000 + bank, R14 is 0x14000 + bank, and
// SPSR is 0x50000000 + bank * 0x10 + 0x13.
ArmBankedRegs BankValues(int bank) {
    return {0x13000u + bank, 0x14000u + bank, 0x50000000u + bank * 0x10 + 0x13};
}
uint32_t UserSet(int i) { return 0x800u + i; }
// The fiq set differs from the user set by 0xF000, so a missed R8-R12 swap is visible.
uint32_t FiqSet(int i) { return 0xF800u + i; }

void Prime(ArmCpu* cpu, uint8_t mode, uint8_t t, uint8_t f) {
    for (int b = 0; b < kBankCount; ++b) cpu->modeBanks[b] = BankValues(b);
    // R0-R15 get 0xA00 + i first. R8-R14 are overwritten below.
    for (int i = 0; i < 16; ++i) cpu->gpr[i] = 0xA00 + i;
    for (int i = 0; i < 5; ++i) {
        cpu->gpr[8 + i] = mode == kModeFiq ? FiqSet(i) : UserSet(i);
        cpu->fiqSwapRegs[i] = mode == kModeFiq ? UserSet(i) : FiqSet(i);
    }
    ArmBankedRegs own = BankValues(Bank(mode));
    cpu->gpr[13] = own.r13;
    cpu->gpr[14] = own.r14;
    cpu->spsr = own.spsr;
    cpu->curMode = mode;
    cpu->privileged = mode != kModeUsr;
    cpu->flagT = t;
    cpu->flagF = f;
    cpu->flagI = 0;
    cpu->flagQ = 1;
    cpu->flagsNZCV = 0x90000000;
    cpu->stopFlags = 0;
}

// The mode's own bank slot is skipped: only its live copies are checked, and every other bank must
// hold its original values.
void ExpectCanonicalFor(const ArmCpu* cpu, uint8_t mode, const std::string& where) {
    EXPECT_EQ(cpu->curMode, mode) << where;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(cpu->gpr[8 + i], mode == kModeFiq ? FiqSet(i) : UserSet(i)) << where << " R" << 8 + i;
        EXPECT_EQ(cpu->fiqSwapRegs[i], mode == kModeFiq ? UserSet(i) : FiqSet(i)) << where;
    }
    ArmBankedRegs own = BankValues(Bank(mode));
    EXPECT_EQ(cpu->gpr[13], own.r13) << where;
    EXPECT_EQ(cpu->gpr[14], own.r14) << where;
    EXPECT_EQ(cpu->spsr, own.spsr) << where;
    for (int b = 0; b < kBankCount; ++b) {
        if (b == Bank(mode)) continue;
        EXPECT_EQ(cpu->modeBanks[b].r13, BankValues(b).r13) << where << " bank " << b;
        EXPECT_EQ(cpu->modeBanks[b].r14, BankValues(b).r14) << where << " bank " << b;
        EXPECT_EQ(cpu->modeBanks[b].spsr, BankValues(b).spsr) << where << " bank " << b;
    }
}

// Prefetch abort and data abort share kExcAbort and kModeAbt and differ only in the vector.
struct ExceptionCase {
    const char* name;
    uint32_t vector;
    uint8_t modeByte;
    uint8_t newMode;
};
const ExceptionCase kExceptions[] = {
    {"undefined", kVectorUndefined, kExcUndefined, kModeUnd},
    {"swi", kVectorSwi, kExcSwi, kModeSvc},
    {"prefetch abort", kVectorPrefetchAbort, kExcAbort, kModeAbt},
    {"data abort", kVectorDataAbort, kExcAbort, kModeAbt},
    {"irq", kVectorIrq, kExcIrq, kModeIrq},
    {"fiq", kVectorFiq, kExcFiq, kModeFiq},
};

struct EntryCase {
    const char* name;
    uint8_t mode;
    uint8_t t;
};
// The svc and fiq entries enter the same mode that swi and fiq exceptions target, which exercises
// the same-mode branch.
const EntryCase kEntries[] = {
    {"usr", kModeUsr, 0}, {"svc", kModeSvc, 0}, {"fiq", kModeFiq, 0}, {"usr thumb", kModeUsr, 1},
};

TEST_F(CpuContextTest, ExceptionMatrix) {
    CpuPtr owner = Create(kMemModelMmu);
    ArmCpu* cpu = owner.get();
    for (const ExceptionCase& e : kExceptions) {
        for (const EntryCase& from : kEntries) {
            for (uint8_t f : {0, 1}) {
                std::string where = std::string(e.name) + " from " + from.name + " F=" + char('0' + f);
                Prime(cpu, from.mode, from.t, f);
                cpu->excVectorBase = 0xFFFF0000;
                uint32_t cpsr = cpuComposeCpsr(cpu);
                // Each case enters with a high vector base and the return address 0x2468. The CPSR
                // is recorded first so it can be compared with the SPSR.
                cpuEnterException(cpu, cpu->excVectorBase + e.vector, 0x2468, e.modeByte);

                EXPECT_EQ(cpu->curMode, e.newMode) << where;
                EXPECT_EQ(cpu->privileged, 1) << where;
                EXPECT_EQ(cpu->gpr[15], 0xFFFF0000u + e.vector) << where;
                EXPECT_EQ(cpu->gpr[14], 0x2468u) << where;
                EXPECT_EQ(cpu->spsr, cpsr) << where;
                EXPECT_EQ(cpu->flagT, 0) << where;
                EXPECT_EQ(cpu->flagI, 1) << where;
                // Only FIQ entry sets F. Every other entry keeps the F it came with.
                EXPECT_EQ(cpu->flagF, e.newMode == kModeFiq ? 1 : f) << where;
                EXPECT_EQ(cpu->flagsNZCV, 0x90000000u) << where;
                // Redispatch is raised only when the entry leaves Thumb state.
                EXPECT_EQ(cpu->stopFlags, from.t ? kStopRedispatch : 0u) << where;
                for (int i = 0; i < 5; ++i) {
                    EXPECT_EQ(cpu->gpr[8 + i], e.newMode == kModeFiq ? FiqSet(i) : UserSet(i)) << where;
                }
                if (e.newMode != from.mode) {
                    EXPECT_EQ(cpu->gpr[13], BankValues(Bank(e.newMode)).r13) << where;
                    ArmBankedRegs saved = cpu->modeBanks[Bank(from.mode)];
                    EXPECT_EQ(saved.r13, BankValues(Bank(from.mode)).r13) << where;
                    EXPECT_EQ(saved.r14, BankValues(Bank(from.mode)).r14) << where;
                    EXPECT_EQ(saved.spsr, BankValues(Bank(from.mode)).spsr) << where;

                    // Returning with the SPSR restores every banked register.
                    cpu->gpr[14] = BankValues(Bank(e.newMode)).r14;
                    uint32_t back = cpu->spsr;
                    cpu->spsr = BankValues(Bank(e.newMode)).spsr;
                    ASSERT_TRUE(cpuWriteCpsr(cpu, back)) << where;
                    ExpectCanonicalFor(cpu, from.mode, where + " and back");
                    // Writing the saved CPSR must recompose exactly the CPSR read before entry.
                    EXPECT_EQ(cpuComposeCpsr(cpu), cpsr) << where;
                } else {
                    // The same mode: its R14 and SPSR are overwritten, the banks untouched.
                    EXPECT_EQ(cpu->gpr[13], BankValues(Bank(from.mode)).r13) << where;
                    for (int b = 0; b < kBankCount; ++b) {
                        EXPECT_EQ(cpu->modeBanks[b].r14, BankValues(b).r14) << where;
                    }
                }
            }
        }
    }
}

TEST_F(CpuContextTest, MsrVisitsEveryModeAndKeepsEveryBank) {
    CpuPtr owner = Create(kMemModelMmu);
    ArmCpu* cpu = owner.get();
    const uint32_t msrControl = 0xE321F000;  // MSR CPSR_c, #imm
    for (uint8_t from : kModes) {
        for (uint8_t to : kModes) {
            if (from == kModeUsr) continue;  // usr cannot leave through MSR
            Prime(cpu, from, 0, 1);
            cpu->flagI = 1;
            // Each MSR writes the control field with I, F and the target mode (0xC0 | mode).
            cpuPrvMsrCpsrImm(cpu, msrControl | 0xC0 | to);
            std::string where = "to " + std::to_string(to) + " from " + std::to_string(from);
            ASSERT_EQ(cpu->curMode, to) << where;
            EXPECT_EQ(cpu->privileged, to != kModeUsr) << where;
            if (to == kModeUsr) {
                // usr and sys share one bank: back to sys by writing the fields directly.
                ASSERT_TRUE(cpuWriteCpsr(cpu, 0xC0 | kModeSys));
            }
            cpuPrvMsrCpsrImm(cpu, msrControl | 0xC0 | from);
            ExpectCanonicalFor(cpu, from, where + " and back");
        }
    }
}

TEST_F(CpuContextTest, MsrFieldsAndPrivilege) {
    CpuPtr owner = Create(kMemModelMmu);
    ArmCpu* cpu = owner.get();

    Prime(cpu, kModeSys, 0, 0);
    cpuPrvMsrCpsrImm(cpu, 0xE321F010);  // MSR CPSR_c, #0x10
    EXPECT_EQ(cpu->curMode, kModeUsr);
    EXPECT_EQ(cpu->privileged, 0);
    EXPECT_EQ(cpu->gpr[13], BankValues(kBankUsr).r13);
    EXPECT_EQ(cpu->flagI, 0);

    cpuPrvMsrCpsrImm(cpu, 0xE321F0D3);  // MSR CPSR_c, #0xD3 in usr: ignored
    EXPECT_EQ(cpu->curMode, kModeUsr);
    EXPECT_EQ(cpu->flagI, 0);
    // A flags-only write replaces NZCV and also clears Q, because bit 27 of the immediate is 0.
    cpuPrvMsrCpsrImm(cpu, 0xE328F206);  // MSR CPSR_f, #0x60000000
    EXPECT_EQ(cpu->flagsNZCV, 0x60000000u);
    EXPECT_EQ(cpu->flagQ, 0);

    Prime(cpu, kModeSvc, 0, 0);
    // 0x08000000 is Q and 0x20 is T. The fc form applies both and raises redispatch for the switch
    // to Thumb.
    cpu->gpr[3] = 0x08000000 | 0x20 | kModeSvc;
    cpuPrvMsrCpsrReg(cpu, 0xE129F003);  // MSR CPSR_fc, R3: Thumb on, Q set
    EXPECT_EQ(cpu->flagT, 1);
    EXPECT_EQ(cpu->flagQ, 1);
    EXPECT_EQ(cpu->flagsNZCV, 0u);
    EXPECT_EQ(cpu->stopFlags & kStopRedispatch, kStopRedispatch);

    Prime(cpu, kModeSvc, 0, 0);
    cpu->gpr[15] = 0x1004;
    // In the ARM PC form the value is PC + 4: 0xF0000004 gives 0xF0000008, so NZCV becomes
    // 0xF0000000. The Thumb form adds 2: 0x7FFFFFFE gives 0x80000000, so only N is set.
    cpuPrvMsrCpsrPcArm(cpu, 0xE128F00F);  // MSR CPSR_f, PC: the value is 0x1008
    EXPECT_EQ(cpu->flagsNZCV, 0u);
    cpu->gpr[15] = 0xF0000004;
    cpuPrvMsrCpsrPcArm(cpu, 0xE128F00F);
    EXPECT_EQ(cpu->flagsNZCV, 0xF0000000u);
    cpu->gpr[15] = 0x7FFFFFFE;
    cpuPrvMsrCpsrPcThumb(cpu, 0xE128F00F);  // value 0x80000000
    EXPECT_EQ(cpu->flagsNZCV, 0x80000000u);
}

TEST_F(CpuContextTest, ReservedModesRaiseUndefinedAndChangeNothingElse) {
    CpuPtr owner = Create(kMemModelMmu);
    ArmCpu* cpu = owner.get();
    // Each reserved mode value is tried through MSR, through cpuWriteCpsr, and through the direct
    // bank lookup.
    for (uint32_t mode : {0x00u, 0x0Fu, 0x14u, 0x15u, 0x16u, 0x18u, 0x19u, 0x1Au, 0x1Cu, 0x1Du, 0x1Eu}) {
        Prime(cpu, kModeSvc, 0, 0);
        cpu->instrAddr = 0x3000;
        uint32_t before = cpuComposeCpsr(cpu);
        CaptureStderr();
        cpuPrvMsrCpsrImm(cpu, 0xE329F000 | 0xC0 | mode);  // MSR CPSR_fc
        EXPECT_EQ(GetCapturedStderr(), "Invalid mode passed to cpuPrvModeToBankedRegsPtr()\n");
        EXPECT_EQ(cpu->curMode, kModeUnd) << mode;
        // The undefined entry uses vector base 0, and R14 is instrAddr + 4.
        EXPECT_EQ(cpu->gpr[15], 4u);
        EXPECT_EQ(cpu->gpr[14], 0x3004u);
        EXPECT_EQ(cpu->spsr, before) << "the flags field must not have been applied";
        EXPECT_EQ(cpu->modeBanks[kBankSvc].r13, BankValues(kBankSvc).r13);

        Prime(cpu, kModeSvc, 0, 0);
        CaptureStderr();
        // cpuWriteCpsr refuses the whole value: it returns false, prints, and leaves mode, banks
        // and flags as they were.
        EXPECT_FALSE(cpuWriteCpsr(cpu, 0xF00000C0 | mode));
        EXPECT_EQ(GetCapturedStderr(), "Invalid mode passed to cpuPrvModeToBankedRegsPtr()\n");
        ExpectCanonicalFor(cpu, kModeSvc, "refused CPSR write");
        EXPECT_EQ(cpu->flagsNZCV, 0x90000000u);

        CaptureStderr();
        // The direct lookup returns nullptr and prints a diagnostic for the same values.
        EXPECT_EQ(cpuPrvModeToBankedRegsPtr(cpu, mode), nullptr);
        EXPECT_FALSE(GetCapturedStderr().empty());
    }
    // In Thumb state the return address is the instruction + 2.
    Prime(cpu, kModeSvc, 1, 0);
    cpu->instrAddr = 0x3000;
    CaptureStderr();
    cpuPrvMsrCpsrImm(cpu, 0xE321F0D5);
    GetCapturedStderr();
    EXPECT_EQ(cpu->gpr[14], 0x3002u);
}

TEST_F(CpuContextTest, RegistersById) {
    CpuPtr owner = Create(kMemModelMmu);
    ArmCpu* cpu = owner.get();
    Prime(cpu, kModeSvc, 1, 0);
    cpu->instrAddr = 0x1000;
    // In Thumb state, id 15 reads as 0x1001 for instrAddr 0x1000. Id 16 is the composed CPSR, id
    // 17 the SPSR, and id 18 reads 0.
    EXPECT_EQ(cpuReadRegById(cpu, 15), 0x1001u);
    EXPECT_EQ(cpuReadRegById(cpu, 16), cpuComposeCpsr(cpu));
    EXPECT_EQ(cpuReadRegById(cpu, 17), cpu->spsr);
    EXPECT_EQ(cpuReadRegById(cpu, 18), 0u);
    EXPECT_EQ(cpuReadRegById(cpu, 4), 0xA04u);

    cpuWriteRegById(cpu, 15, 0x60000000);
    EXPECT_EQ(cpu->flagsNZCV, 0x60000000u);
    EXPECT_EQ(cpu->curMode, kModeSvc);
    EXPECT_EQ(cpu->flagT, 1);
    EXPECT_EQ(cpu->flagQ, 1);
    EXPECT_EQ(cpu->flagI, 0);
    cpuWriteRegById(cpu, 17, 0);
    EXPECT_EQ(cpu->spsr, BankValues(kBankSvc).spsr);
    // Writing 0xD2 through id 16 switches to irq mode.
    cpuWriteRegById(cpu, 16, 0x000000D2);
    EXPECT_EQ(cpu->curMode, kModeIrq);
    cpuWriteRegById(cpu, 3, 77);
    EXPECT_EQ(cpu->gpr[3], 77u);
}

TEST_F(CpuContextTest, InterruptInputsCountRequests) {
    CpuPtr owner = Create(kMemModelMmu);
    ArmCpu* cpu = owner.get();
    // The second argument picks FIQ and the third raises or lowers, as the two diagnostics at the
    // end show. intPending counts raised requests even while they are masked.
    cpuIrq(cpu, false, true);
    EXPECT_EQ(cpu->intPending, 1);
    // The interrupt bit follows the requests that I and F let in, at every CPSR write.
    EXPECT_EQ(cpu->stopFlags & kStopInterrupt, 0u);  // I and F are set after reset
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0x80 | kModeSvc));  // I set, F clear
    EXPECT_EQ(cpu->stopFlags & kStopInterrupt, 0u) << "an IRQ that I masks";
    cpuIrq(cpu, true, true);
    EXPECT_EQ(cpu->intPending, 2);
    EXPECT_EQ(cpu->stopFlags & kStopInterrupt, kStopInterrupt) << "an FIQ with F clear";
    cpuIrq(cpu, true, false);
    EXPECT_EQ(cpu->stopFlags & kStopInterrupt, 0u);
    ASSERT_TRUE(cpuWriteCpsr(cpu, 0x40 | kModeSvc));  // I clear, F set
    EXPECT_EQ(cpu->stopFlags & kStopInterrupt, kStopInterrupt) << "an IRQ with I clear";
    cpuIrq(cpu, true, true);
    cpuEnterException(cpu, kVectorSwi, 0, kExcSwi);   // the entry sets I
    EXPECT_EQ(cpu->stopFlags & kStopInterrupt, 0u) << "an FIQ that F masks";
    cpuIrq(cpu, true, false);
    cpuIrq(cpu, false, false);
    EXPECT_EQ(cpu->stopFlags & kStopInterrupt, 0u);
    CaptureStderr();
    // Lowering with no request raised prints a diagnostic and leaves both counters at zero.
    cpuIrq(cpu, false, false);
    cpuIrq(cpu, true, false);
    EXPECT_EQ(GetCapturedStderr(),
              "Cannot unraise IRQ when none raised\nCannot unraise FIQ when none raised\n");
    EXPECT_EQ(cpu->irqPending, 0);
    EXPECT_EQ(cpu->intPending, 0);
}

TEST_F(CpuContextTest, DataAbortRecordsFaultRegistersOnTheMmuModelOnly) {
    for (uint8_t model : {kMemModelMmu, kMemModelMpu}) {
        CpuPtr owner = Create(model);
        ArmCpu* cpu = owner.get();
        cpu->cp15->far = 0x11;
        cpu->cp15->fsr = 0x22;
        cpu->instrAddr = 0x2000;
        cpu->excVectorBase = 0xFFFF0000;
        // Both models take the abort at base + 0x10 with R14 = instrAddr + 8. Only the MMU model
        // stores the address and status in FAR and FSR.
        cpuPrvDataAbort(cpu, 0xC0DE0000, 0x0F);
        EXPECT_EQ(cpu->gpr[15], 0xFFFF0010u);
        EXPECT_EQ(cpu->gpr[14], 0x2008u);
        EXPECT_EQ(cpu->curMode, kModeAbt);
        EXPECT_EQ(cpu->cp15->far, model == kMemModelMmu ? 0xC0DE0000u : 0x11u);
        EXPECT_EQ(cpu->cp15->fsr, model == kMemModelMmu ? 0x0Fu : 0x22u);
    }
}

// The PACE layer's side of an exception taken while 68k code runs natively.
struct NativeDouble {
    // Save counts its calls. When fail is set, it reports a write fault at 0x1234 with FSR 0x0F
    // and returns false.
    static inline int saves = 0;
    static inline bool fail = false;
    static bool Save(ArmCpu*, ArmNativeFault* fault) {
        ++saves;
        if (fail) *fault = {true, 0x1234, 0x0F};
        return !fail;
    }
};

TEST_F(CpuContextTest, ExceptionDuringNativeExecutionSavesThe68kStateFirst) {
    // Only the save slot of the hooks is filled. It is installed before the CPU is created.
    ArmNativeHooks hooks{nullptr, nullptr, NativeDouble::Save, nullptr, nullptr, nullptr, nullptr};
    cpuSetNativeHooks(&hooks);
    CpuPtr owner = Create(kMemModelMmu);
    ArmCpu* cpu = owner.get();
    for (bool fail : {false, true}) {
        NativeDouble::saves = 0;
        NativeDouble::fail = fail;
        cpu->paceActive = 1;
        cpu->stopFlags = 0;
        CaptureStderr();
        // With paceActive set, entry calls Save once, clears paceActive and raises redispatch. A
        // failed save is only reported, and the IRQ is still taken.
        cpuEnterException(cpu, kVectorIrq, 0x104, kExcIrq);
        std::string err = GetCapturedStderr();
        EXPECT_EQ(NativeDouble::saves, 1);
        EXPECT_EQ(cpu->paceActive, 0);
        EXPECT_EQ(cpu->stopFlags & kStopRedispatch, kStopRedispatch);
        EXPECT_EQ(cpu->curMode, kModeIrq);
        EXPECT_EQ(err, fail ? "ignoreing memory fault in PACE during save68kState: write, "
                              "addr=0x00001234, fsr=0x0f\n"
                            : "");
    }
    // cpuSetNativeHooks takes no CPU, so the hooks are cleared to keep them out of later tests.
    cpuSetNativeHooks(nullptr);
}

TEST_F(CpuContextTest, HostAccessChecksAlignmentBeforeTheBus) {
    CpuPtr owner = Create(kMemModelMmu);
    ArmCpu* cpu = owner.get();
    uint32_t value = 0x11223344;
    // Misaligned halfword and word accesses are refused before any bus access. A size of 3 is
    // taken as a byte access, so 0x105 passes.
    struct Case { uint32_t address, size; bool ok; } cases[] = {
        {0x102, 4, false}, {0x101, 2, false}, {0x103, 4, false}, {0x101, 1, true},
        {0x102, 2, true}, {0x104, 4, true}, {0x105, 3, true /* taken as a byte */},
    };
    for (const Case& c : cases) {
        bus.accesses = 0;
        EXPECT_EQ(cpuHostMemAccess(cpu, &value, c.address, c.size, false), c.ok) << c.address;
        EXPECT_EQ(bus.accesses, c.ok ? 1u : 0u) << c.address;
    }
    bus.Put32(0x200, 0);
    value = 0xAABBCCDD;
    ASSERT_TRUE(cpuHostMemAccess(cpu, &value, 0x200, 4, true));
    EXPECT_EQ(bus.Get32(0x200), 0xAABBCCDDu);

    // A translation fault: the first-level descriptor at the table base is empty.
    auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
    // Setting tableBase directly turns translation on without the control-write countdown. The
    // zeroed bus gives an empty first-level descriptor, so the access faults after reading the
    // descriptor alone.
    mmu->tableBase = 0x4000;
    bus.accesses = 0;
    EXPECT_FALSE(cpuHostMemAccess(cpu, &value, 0x200, 4, false));
    EXPECT_EQ(bus.accesses, 1u);  // the descriptor read only
    EXPECT_FALSE(cpuHostMemAccess(cpu, &value, 0x0FFFFFFC, 4, false));
}

TEST_F(CpuContextTest, HostAccessOnTheProtectionUnit) {
    CpuPtr owner = Create(kMemModelMpu, 0);
    ArmCpu* cpu = owner.get();
    auto* mpu = static_cast<ArmMpuState*>(cpu->memProt);
    mpu->enabled = 1;
    uint32_t value = 5;
    // With the MPU enabled and no region defined, a read at 0x100 passes while a write is refused.
    EXPECT_TRUE(cpuHostMemAccess(cpu, &value, 0x100, 4, false));
    EXPECT_FALSE(cpuHostMemAccess(cpu, &value, 0x100, 4, true));  // no region covers it
    // Size field 15 gives a 64 KiB region at 0. Access value 3 then lets the write through.
    mpuSetRegion(mpu, 0, 0x00000000 | 15 << 1 | 1);              // 64 KiB at 0
    mpuSetAccess(mpu, 3);
    EXPECT_TRUE(cpuHostMemAccess(cpu, &value, 0x100, 4, true));
    EXPECT_FALSE(cpuHostMemAccess(cpu, &value, 0x20000, 4, false));  // allowed, but no bus there
}

}  // namespace
