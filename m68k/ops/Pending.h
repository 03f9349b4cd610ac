// The handler of forms whose instruction family is not built yet: behaves as an illegal
// instruction, so a guest that meets one sees the 68000's own reaction to an unknown opcode.
#pragma once

#include "m68k/M68kOperands.h"

namespace m68k {

template <class G, DecodedOpcode F>
uint32_t OpPending(uint32_t) {
    G::RaiseException(4);
    return 2;
}

}  // namespace m68k
