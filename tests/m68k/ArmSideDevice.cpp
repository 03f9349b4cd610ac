/*
 * Holds the ARM-side dispatch table and the glue's run loop. Reset clears memory, the page map,
 * the fault record, the pending exception, the registers and the flags. Step runs one instruction
 * through the table, which BuildArmSideDispatch must fill first from four row ranges.
 */
#include "ArmSideDevice.h"

OpcodeHandler gArmSideDispatch[65536];

void FillArmSideRows0(OpcodeTableEntry* rows);
void FillArmSideRows1(OpcodeTableEntry* rows);
void FillArmSideRows2(OpcodeTableEntry* rows);
void FillArmSideRows3(OpcodeTableEntry* rows);

void ArmSideGlue::Reset() {
    std::fill(memory.begin(), memory.end(), 0);
    unmapped.reset();
    fault = {};
    pending = 0;
    regs = {};
    flagC = flagZ = flagN = flagV = flagX = 0;
}

void ArmSideGlue::Step() {
    fault = {};
    pending = 0;
    M68kRestartPoint restart;
    // The registers are saved before the opcode fetch, so a fault thrown anywhere in the
    // instruction, even on an odd PC, restores them.
    restart.Take();
    try {
        if (regs.pc & 1) Fault(ArmSideFault::kMisaligned, regs.pc, false);
        const uint32_t opcode = ReadWord(regs.pc);
        gArmSideDispatch[opcode](opcode);
    } catch (const M68kAbort&) {
        restart.Restore();
    }
}

DispatchTableStats BuildArmSideDispatch() {
    static OpcodeTableEntry rows[m68k::kFormCount + 1];
    FillArmSideRows0(rows);
    FillArmSideRows1(rows);
    FillArmSideRows2(rows);
    FillArmSideRows3(rows);
    return BuildDispatchTable(gArmSideDispatch, rows, &m68k::DefaultHandler<ArmSideGlue>);
}
