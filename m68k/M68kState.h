// The one emulated 68000's registers and condition codes. Both programs run exactly one 68000
// core, so the state is global: handlers reach it without a pointer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

// Copied as one record by the savestate and by host-to-68k call snapshots: field order and
// widths are fixed.
struct M68kRegisters {
    uint32_t reg[16];    // D0-D7, then A0-A7; A7 is the active stack pointer
    uint32_t usp;        // user stack pointer while in supervisor mode
    uint32_t isp;        // supervisor stack pointer while in user mode
    uint32_t msp;        // carried by snapshots and the savestate only
    uint16_t sr;         // packed status register: valid only right after PackStatusRegister
    uint8_t t1, t0, s, m;
    uint8_t spare0;
    uint8_t stopped;     // set by STOP: the run loop waits for an interrupt
    uint32_t intmask;    // interrupt priority mask, 0-7
    uint32_t pc;         // address of the instruction being executed until its handler ends
    uint32_t vbr;        // vector base; stays 0 on the 68000
    uint32_t spare1, spare2;
    uint64_t spare64[8];
    uint32_t spare3, spare4, spare5;
    uint32_t specialflags;  // kSpecial* bits: the run loop's "anything unusual?" word
    uint32_t spare6, spare7;
};
static_assert(sizeof(M68kRegisters) == 192);
static_assert(offsetof(M68kRegisters, spare64) == 104);

enum : uint32_t {
    kSpecialIntRecheck = 0x8,       // interrupt state changed: re-check after the next instruction
    kSpecialTraceArmed = 0x40,      // T bit set: the trace becomes due after the next instruction
    kSpecialTraceDue = 0x80,        // take the trace exception at the next boundary
    kSpecialIntCheckDue = 0x100,    // ask the hardware for the pending interrupt level now
    kSpecialHardwareDue = 0x200,    // the hardware's time is to be brought up at the instruction's end
    kSpecialExitRequest = 0x40000000,  // a session request waits for the end of the instruction
};

extern M68kRegisters regs;
// The condition codes, unpacked: each word is exactly 0 or 1.
extern uint32_t flagC, flagZ, flagN, flagV, flagX;

// regs.sr := T1 T0 S M intmask X N Z V C, from the flag words.
void PackStatusRegister();
// The inverse of PackStatusRegister, switching stacks when S changes; always requests an
// interrupt re-check and arms or disarms the trace.
void UnpackStatusRegister();

// The address of the d8(An,Xn) and d8(PC,Xn) modes; no scale, no full extension format.
inline uint32_t BriefExtensionAddress(uint32_t base, uint32_t extension) {
    uint32_t index = regs.reg[extension >> 12];
    if (!(extension & 0x800)) index = static_cast<uint32_t>(static_cast<int16_t>(index));
    return base + static_cast<uint32_t>(static_cast<int8_t>(extension)) + index;
}

// What an instruction may have changed when one of its accesses faults: the registers, the PC
// and the condition codes (stacks are swapped only by the privileged forms, after their last
// access). A glue whose faults are served by the program around the core and then retried takes
// one before every instruction and restores it when an access aborts the instruction, so the
// retry starts from the state the instruction found.
struct M68kRestartPoint {
    uint32_t reg[16];
    uint32_t pc;
    uint32_t c, z, n, v, x;

    void Take() {
        std::copy(std::begin(regs.reg), std::end(regs.reg), reg);
        pc = regs.pc;
        c = flagC, z = flagZ, n = flagN, v = flagV, x = flagX;
    }
    void Restore() const {
        std::copy(std::begin(reg), std::end(reg), regs.reg);
        regs.pc = pc;
        flagC = c, flagZ = z, flagN = n, flagV = v, flagX = x;
    }
};
