#include "pace/NativeCore.h"

#include <cstring>

#include "pace/PaceHooks.h"
#include "vexo/CPU.h"
#include "vexo/Handlers.h"
#include "vexo/Pace.h"

PaceNativeState paceNative;
PaceHandler m68kDispatch[65536];

void FillPaceRows0(OpcodeTableEntry* rows);
void FillPaceRows1(OpcodeTableEntry* rows);
void FillPaceRows2(OpcodeTableEntry* rows);
void FillPaceRows3(OpcodeTableEntry* rows);

namespace {

// PaceStateBlock: opcode, D0-D7, A0-A7, PC, SR as 19 little-endian words.
constexpr uint32_t kStateBlockWords = 19;

void Copy(ArmCpu* cpu, void* host, uint32_t address, uint32_t length, bool write, GuestAccessResult* result) {
    if (!guestHostAccess(cpu, address, host, length, write, m68kGuestMemory.privilege, result)) {
        m68kGuestMemory.faultCode = result->faultCode;
        m68kGuestMemory.faultAddress = result->faultAddress;
        m68kGuestMemory.faultWrite = result->write;
    }
}

void MemoryFault(ArmCpu* cpu) { paceMemoryFault(cpu); }

// TRAP #15: the system-call word follows the TRAP, and PC is past both.
uint32_t SystemCall(ArmCpu* cpu, uint32_t used) {
    uint32_t at = regs.pc - 2;
    uint32_t word = 0;
    if (at & 1) {
        m68kGuestMemory.faultCode = kGuestFaultBus;
        m68kGuestMemory.faultAddress = at;
        m68kGuestMemory.faultWrite = 0;
    } else {
        word = __builtin_bswap16(uint16_t(m68kRead16(at)));
    }
    if (m68kGuestMemory.faultCode) {
        MemoryFault(cpu);
        return used;
    }
    if (cpu->m68kStopTrap && cpu->m68kStopTrap == word) {
        // Suspended, not left: the state stays in the core and PACE stays active.
        regs.pc -= 4;
        cpu->stopFlags |= kStopM68kTrap;
        return used;
    }
    if (m68kTrapSkipEnabled && (word == 0xA475 || word == 0xA476)) {
        regs.reg[0] = 0;
        return used;
    }
    cpu->gpr[1] = word;
    paceLeave68k(cpu, cpu->pace->syscall);
    return used;
}

void ReturnToArm(ArmCpu* cpu) {
    if (save68kState(cpu)) cpuPrvPaceReturn(cpu);
    else MemoryFault(cpu);
}

// TRAP #0 at a registered host stub; false when PACE's own callout is to run.
bool HostStub(ArmCpu* cpu) {
    if (!cpu->m68kPatches) return false;
    uint32_t at = regs.pc - 2;
    auto stub = cpu->m68kPatches->find(at);
    if (stub == cpu->m68kPatches->end()) return false;
    bool served = stub->second(cpu, at);
    m68kPagesRevalidate();  // host code may have changed what the cached pages derive from
    return served;
}

// The opcode outside the code window; at an odd PC a bus fault.
[[gnu::noinline]] uint32_t FetchOpcode(uint32_t pc) {
    if (pc & 1) {
        m68kGuestMemory.faultCode = kGuestFaultBus;
        m68kGuestMemory.faultAddress = pc;
        m68kGuestMemory.faultWrite = 0;
        PaceGlue::Abort();
    }
    return paceFetchSlow16(pc);
}

// The exception the instruction recorded; returns the units used (the marker stop is charged
// like any instruction).
void ActOnException(ArmCpu* cpu, int32_t pending, uint32_t opcode, uint32_t& used) {
    const PaceHookInfo& pace = *cpu->pace;
    switch (pending) {
        case 0: return;
        case 4: paceLeave68k(cpu, pace.illegalInstruction); return;
        case 5:
            cpu->gpr[2] = 0;
            cpu->gpr[1] = (opcode >> 9) & 7;
            paceLeave68k(cpu, (opcode & 0x100) ? pace.divs : pace.divu);
            return;
        case 10: paceLeave68k(cpu, pace.line1010); return;
        case 11: paceLeave68k(cpu, pace.line1111); return;
        case 32:
            if (HostStub(cpu)) {
                if (regs.pc == kPaceReturnSentinel) ReturnToArm(cpu);
                return;
            }
            paceLeave68k(cpu, pace.trap0);
            return;
        case 40: paceLeave68k(cpu, pace.trap8); return;
        case 47: used = SystemCall(cpu, used); return;
        case kPaceMemoryFault: MemoryFault(cpu); return;
        case kPaceReturn: ReturnToArm(cpu); return;
        default: paceLeave68k(cpu, pace.unimplementedInstruction); return;
    }
}

}  // namespace

uint32_t paceReadSlow8(uint32_t address) {
    uint32_t value = m68kRead8(address);
    PaceGlue::Check();
    m68kPagesFill(address, false);
    return value;
}

uint32_t paceReadSlow16(uint32_t address) {
    PaceGlue::CheckAligned(address, false);
    uint32_t value = m68kRead16(address);
    PaceGlue::Check();
    m68kPagesFill(address, false);
    return __builtin_bswap16(uint16_t(value));
}

uint32_t paceReadSlow32(uint32_t address) {
    PaceGlue::CheckAligned(address, false);
    uint32_t value = m68kRead32(address);
    PaceGlue::Check();
    m68kPagesFill(address, false);
    return value;
}

void paceWriteSlow8(uint32_t address, uint32_t value) {
    m68kWrite8(address, value);
    PaceGlue::Check();
    m68kPagesFill(address, true);
}

void paceWriteSlow16(uint32_t address, uint32_t value) {
    PaceGlue::CheckAligned(address, true);
    m68kWrite16(address, __builtin_bswap16(uint16_t(value)));
    PaceGlue::Check();
    m68kPagesFill(address, true);
}

void paceWriteSlow32(uint32_t address, uint32_t value) {
    PaceGlue::CheckAligned(address, true);
    m68kWrite32(address, value);
    PaceGlue::Check();
    m68kPagesFill(address, true);
}

uint32_t paceFetchSlow16(uint32_t address) {
    uint32_t value = PaceGlue::ReadWord(address);
    m68kPagesFetchFrom(address);
    return value;
}

uint32_t paceFetchSlow32(uint32_t address) {
    uint32_t value = PaceGlue::ReadLong(address);
    m68kPagesFetchFrom(address);
    return value;
}

bool guestHostAccess(ArmCpu* cpu, uint32_t address, void* buffer, uint32_t length, bool write, bool privileged,
                     GuestAccessResult* result) {
    GuestAccessResult local;
    if (!result) result = &local;
    if (cpu->memModel == kMemModelMmu) {
        auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
        if (write) memVirtWriteMmu(buffer, address, length, privileged, cpu->bus, mmu, result);
        else memVirtReadMmu(buffer, address, length, privileged, cpu->bus, mmu, result);
    } else {
        auto* mpu = static_cast<ArmMpuState*>(cpu->memProt);
        if (write) memVirtWriteMpu(buffer, address, length, privileged, cpu->bus, mpu, result);
        else memVirtReadMpu(buffer, address, length, privileged, cpu->bus, mpu, result);
    }
    return result->ok;
}

DispatchTableStats m68kInitTables() {
    static OpcodeTableEntry rows[m68k::kFormCount + 1];
    FillPaceRows0(rows);
    FillPaceRows1(rows);
    FillPaceRows2(rows);
    FillPaceRows3(rows);
    return m68k::BuildOwnDispatchTable<PaceHandler, &PaceDefaultHandler>(m68kDispatch, rows);
}

uint16_t m68kMakeSR() {
    PaceGlue::PackStatusRegister();
    return regs.sr;
}

void paceNativeReset() {
    regs = {};
    flagC = flagZ = flagN = flagV = flagX = 0;
    paceNative = {};
}

bool load68kState(ArmCpu* cpu, uint32_t stateBlock) {
    paceNative.stateBlock = stateBlock;
    uint32_t words[kStateBlockWords];
    GuestAccessResult result;
    Copy(cpu, words, stateBlock, sizeof words, false, &result);
    if (!result.ok) return false;
    std::memcpy(regs.reg, &words[1], 16 * 4);
    regs.pc = words[17];
    regs.sr = uint16_t(words[18]);
    PaceGlue::UnpackStatusRegister();
    return true;
}

bool save68kState(ArmCpu* cpu) {
    uint32_t words[kStateBlockWords];
    words[0] = paceNative.opcode;
    std::memcpy(&words[1], regs.reg, 16 * 4);
    words[17] = regs.pc;
    words[18] = m68kMakeSR();
    GuestAccessResult result;
    Copy(cpu, words, paceNative.stateBlock, sizeof words, true, &result);
    return result.ok;
}

bool paceLeave68k(ArmCpu* cpu, uint32_t callout) {
    if (!save68kState(cpu)) {
        MemoryFault(cpu);
        return false;
    }
    cpu->stopFlags |= kStopRedispatch;
    cpu->paceActive = 0;
    uint32_t target = callout + uint32_t(cpu->paceOffset);
    cpu->gpr[14] = cpu->pace->calloutReturnAddr + uint32_t(cpu->paceOffset);
    cpu->flagT = target & 1;
    cpu->gpr[15] = target & ~1u;
    return true;
}

// A fault always ends the slice (the data abort leaves native execution), so the fault code and
// the pending exception are clear at the start of every instruction once they are at the first.
// An instruction abandoned on a fault leaves the registers, PC and flags as it found them: the
// PC is the loop's own (the handler's result is not taken), what it writes before its last
// access is put back from its form's record (paceNative.undo); it writes nothing else before a
// fault can end it. The PC lives in `pc` between instructions and goes to regs.pc wherever the
// loop acts on an exception, stops or returns; the opcode is stored for the state block there.
uint32_t m68kRun(ArmCpu* cpu, uint32_t budget) {
    uint32_t used = 0;
    m68kPagesRevalidate();
    m68kGuestMemory.faultCode = 0;
    paceNative.pending = 0;
    uint32_t opcode = paceNative.opcode;
    uint32_t pc = regs.pc;
    while (used < budget) {
        paceNative.undo.what = 0;
        try {
            const M68kCodeWindow& window = m68kPages.code;
            if ((pc & kM68kCodeMask) == window.page) [[likely]] opcode = PaceGlue::Load16(window.base + pc);
            else opcode = FetchOpcode(pc);
            pc = m68kDispatch[opcode](opcode, pc);
        } catch (const M68kAbort&) {
            paceNative.undo.Undo();
            paceNative.pending = kPaceMemoryFault;
        }
        // One test for the common case of no exception and no stop.
        if (uint32_t(paceNative.pending) | cpu->stopFlags) [[unlikely]] {
            regs.pc = pc;
            if (int32_t pending = paceNative.pending) {
                paceNative.pending = 0;
                paceNative.opcode = opcode;
                ActOnException(cpu, pending, opcode, used);
                if (!cpu->stopFlags) m68kGuestMemory.faultCode = 0;
                pc = regs.pc;
            }
            if (cpu->stopFlags) {
                used += kPaceUnitsPerInstruction;
                break;
            }
        }
        used += kPaceUnitsPerInstruction;
    }
    regs.pc = pc;
    paceNative.opcode = opcode;
    return used;
}

namespace {

bool SaveHook(ArmCpu* cpu, ArmNativeFault* fault) {
    if (save68kState(cpu)) return true;
    *fault = {bool(m68kGuestMemory.faultWrite), m68kGuestMemory.faultAddress, m68kGuestMemory.faultCode};
    return false;
}

void GetRegs(ArmNativeRegs* out) {
    std::memcpy(out->d, regs.reg, 8 * 4);
    std::memcpy(out->a, regs.reg + 8, 8 * 4);
    out->pc = regs.pc;
    out->sr = m68kMakeSR();
    out->stateBlock = paceNative.stateBlock;
    out->opcode = paceNative.opcode;
}

void SetRegs(const ArmNativeRegs* in, bool withOpcode) {
    std::memcpy(regs.reg, in->d, 8 * 4);
    std::memcpy(regs.reg + 8, in->a, 8 * 4);
    regs.pc = in->pc;
    regs.sr = uint16_t(in->sr);
    PaceGlue::UnpackStatusRegister();
    paceNative.stateBlock = in->stateBlock;
    if (withOpcode) paceNative.opcode = in->opcode;
}

const ArmNativeHooks kNativeHooks = {
    .initTables = [] { m68kInitTables(); },
    .attachMemory = [](ArmCpu*) { paceNativeReset(); },
    .save68kState = SaveHook,
    .run68k = m68kRun,
    .load68kState = load68kState,
    .getRegs = GetRegs,
    .setRegs = SetRegs,
};

}  // namespace

void paceInstallNativeCore() { cpuSetNativeHooks(&kNativeHooks); }
