// quarvel's opcode handlers: the shared handlers of m68k/ behind QuarvelHandler's signature.
#pragma once

#include <cstddef>
#include <cstdint>

#include "emulator/hardware/EmCPU68KGlue.h"
#include "m68k/M68kHandlers.h"

// A shared handler inlined whole, so the PC passes from the argument to the handler and from the
// handler to the result in registers.
template <uint16_t kOpcode>
[[gnu::flatten]] QuarvelStep QuarvelShared(uint32_t opcode, uint32_t pc) {
    regs.pc = pc;
    const uint32_t cycles = m68k::Handler<QuarvelGlue, kOpcode>(opcode);
    return {regs.pc, cycles};
}

// Every opcode that is no 68000 form.
inline QuarvelStep QuarvelIllegal(uint32_t opcode, uint32_t pc) {
    regs.pc = pc;
    const uint32_t cycles = m68k::IllegalOpcode<QuarvelGlue>(opcode);
    return {regs.pc, cycles};
}

struct QuarvelRows {
    template <uint16_t kOpcode>
    static consteval QuarvelHandler For() { return &QuarvelShared<kOpcode>; }
};
