// quarvel's opcode handlers: the shared handlers of m68k/ behind QuarvelHandler's signature.
#pragma once

#include <cstdint>

#include "emulator/hardware/EmCPU68KGlue.h"
#include "m68k/M68kHandlers.h"

// A handler of m68k/ inlined whole, so the PC passes from the argument to the handler and from
// the handler to the result in registers.
template <OpcodeHandler kHandler>
[[gnu::flatten]] QuarvelStep QuarvelRun(uint32_t opcode, uint32_t pc) {
    regs.pc = pc;
    const uint32_t cycles = kHandler(opcode);
    return {regs.pc, cycles};
}

struct QuarvelRows {
    template <uint16_t kOpcode>
    static consteval QuarvelHandler For() { return &QuarvelRun<&m68k::Handler<QuarvelGlue, kOpcode>>; }
    // Every opcode that is no 68000 form.
    static QuarvelHandler DefaultFor(uint32_t) { return &QuarvelRun<&m68k::IllegalOpcode<QuarvelGlue>>; }
};
