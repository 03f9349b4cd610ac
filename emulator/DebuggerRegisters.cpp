// The debugger's register access, apart from the rest of the record so that code which only
// tests breakpoints and watchpoints does not pull in the processor.
#include "common/Diagnostics.h"
#include "emulator/Debugger.h"
#include "emulator/hardware/EmCPU68K.h"

const DebuggerRegisters& Debugger::CopyRegisters() {
    EmAssert(gCPU68K);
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
        regs.sr = static_cast<uint16_t>(value);
        UnpackStatusRegister();
    } else if (index == 17) {
        regs.pc = value;
    }
}
