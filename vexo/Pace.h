// The ARM core's side of PACE, the guest's 68k emulator: the descriptor of where PACE was
// patched, the hand-over to the native 68k core and back, and the data abort of a failed 68k
// guest access. The native core itself lives in the PACE layer and comes in through
// cpuSetNativeHooks.
#pragma once

#include <cstdint>

struct ArmCpu;

// Where PACE's entry was patched, and its callouts; all 0 until PACE is patched (entry 0 means
// not hooked). One per SoC, referenced by the CPU.
struct PaceHookInfo {
    uint32_t entryAddr;          // the 0xFFF9ACE0 word
    uint32_t reenterAddr;        // entry + 4, the 0xFFF9ACE1 word
    uint32_t calloutReturnAddr;  // entry + 8, the 0xFFF9ACE2 word: where every callout returns
    uint32_t illegalInstruction;
    uint32_t divu;
    uint32_t divs;
    uint32_t trap0;
    uint32_t trap8;
    uint32_t syscall;
    uint32_t line1111;
    uint32_t line1010;
    uint32_t unimplementedInstruction;
};

// The handler of 0xFFF9ACE1: loads the 68k state block at R0 and resumes native 68k execution.
void paceEnter68k(ArmCpu* cpu, uint32_t instr);
// The 68k program returned to PACE's caller (its state already saved): pops PACE's frame into
// R1, R4-R11 and LR, sets R0 = 0 and returns to the caller.
void cpuPrvPaceReturn(ArmCpu* cpu);
// A 68k guest access failed (m68kGuestMemory holds the fault): fault registers on the MMU
// model, the data abort, and the report line.
void paceMemoryFault(ArmCpu* cpu);
