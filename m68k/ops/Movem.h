// MOVEM and MOVEP.
#pragma once

#include "m68k/M68kOperands.h"
#include "m68k/OpcodeTable.h"

namespace m68k {

// The register mask is the extension word at pc + 2, so any destination extension starts at pc + 4
// and kLength is 4 plus that extension. Each mask byte is walked through kMovemTables, stepping
// bits by t.next until none remain. The count returned equals kLength, whatever the number of
// registers moved.
template <class G, DecodedOpcode F>
uint32_t OpMovem(uint32_t opcode) {
    constexpr Size Z = F.size;
    constexpr Mode M = F.dmode;
    constexpr uint32_t kLength = 4 + kExtension<M, Z>;
    const uint32_t pc = regs.pc;
    const uint32_t reg = Field3<F.dpos>(opcode);
    const uint32_t mask = G::FetchWord(pc + 2);
    const auto& t = kMovemTables;

    if constexpr (F.mnemonic == MVMLE && M == Apdi) {
        // An in the list is stored with its value before the instruction, as the 68000 and
        // 68010 store it; An is lowered only after the last write, so a fault on the way leaves
        // it as it was.
        uint32_t address = A(reg);
        // In the predecrement form the mask is read the other way around. Its low byte selects
        // address registers and its high byte data registers. Each register goes one element lower
        // than the last, with the address lowered before every write.
        for (uint32_t bits = mask & 0xFF; bits; bits = t.next[bits]) {
            address -= kBytes<Z>;
            Write<G, Z>(address, A(static_cast<uint32_t>(t.lowestReversed[bits])));
        }
        for (uint32_t bits = mask >> 8; bits; bits = t.next[bits]) {
            address -= kBytes<Z>;
            Write<G, Z>(address, D(static_cast<uint32_t>(t.lowestReversed[bits])));
        }
        A(reg) = address;
    } else if constexpr (F.mnemonic == MVMLE) {
        // The other store forms write data registers before address registers, each one element
        // above the last, starting at the computed effective address.
        uint32_t address = Address<G, M, Z>(reg, pc, 4);
        for (uint32_t bits = mask & 0xFF; bits; bits = t.next[bits]) {
            Write<G, Z>(address, D(static_cast<uint32_t>(t.lowest[bits])));
            address += kBytes<Z>;
        }
        for (uint32_t bits = mask >> 8; bits; bits = t.next[bits]) {
            Write<G, Z>(address, A(static_cast<uint32_t>(t.lowest[bits])));
            address += kBytes<Z>;
        }
    } else {
        uint32_t address = Address<G, M, Z>(reg, pc, 4);
        for (uint32_t bits = mask & 0xFF; bits; bits = t.next[bits]) {
            // Loads sign-extend each element from Z. A word MOVEM therefore fills all 32 bits of a
            // data register as well as of an address register.
            D(static_cast<uint32_t>(t.lowest[bits])) = SignExtend<Z>(Read<G, Z>(address));
            address += kBytes<Z>;
        }
        for (uint32_t bits = mask >> 8; bits; bits = t.next[bits]) {
            A(static_cast<uint32_t>(t.lowest[bits])) = SignExtend<Z>(Read<G, Z>(address));
            address += kBytes<Z>;
        }
        // Only the (An)+ form writes the final address back. With A0 = 0x1000 and three longs in
        // the mask, A0 ends at 0x100C.
        if constexpr (M == Aipi) A(reg) = address;
    }
    regs.pc = pc + kLength;
    return kLength;
}

// Each form moves bytes at every other address, starting at An plus the sign-extended displacement
// from the extension word. The count is always 4.
template <class G, DecodedOpcode F>
uint32_t OpMovep(uint32_t opcode) {
    constexpr Size Z = F.size;
    const uint32_t pc = regs.pc;
    const uint32_t dataReg = (opcode >> 9) & 7;
    const uint32_t addressReg = opcode & 7;
    if constexpr (F.mnemonic == MVPMR) {
        const uint32_t address = A(addressReg) + SignExtend16(G::FetchWord(pc + 2));
        if constexpr (Z == kWord) {
            // The byte at the lower address is the high byte. A 0x12 at address and a 0x34 at
            // address + 2 give 0x1234.
            const uint32_t high = G::ReadByte(address);
            const uint32_t low = G::ReadByte(address + 2);
            regs.pc = pc + 4;
            SetD<kWord>(dataReg, high << 8 | low);
        } else {
            // The long form reads offsets 0, 2, 4 and 6, most significant byte first, and replaces
            // all 32 bits of Dn.
            const uint32_t b3 = G::ReadByte(address);
            const uint32_t b2 = G::ReadByte(address + 2);
            const uint32_t b1 = G::ReadByte(address + 4);
            const uint32_t b0 = G::ReadByte(address + 6);
            regs.pc = pc + 4;
            D(dataReg) = b3 << 24 | b2 << 16 | b1 << 8 | b0;
        }
    } else {
        const uint32_t value = D(dataReg);
        const uint32_t address = A(addressReg) + SignExtend16(G::FetchWord(pc + 2));
        if constexpr (Z == kWord) {
            // Stores mirror the loads: the most significant byte goes to the lowest address, and
            // the skipped bytes in between are never written.
            G::WriteByte(address, (value >> 8) & 0xFF);
            G::WriteByte(address + 2, value & 0xFF);
        } else {
            G::WriteByte(address, value >> 24);
            G::WriteByte(address + 2, (value >> 16) & 0xFF);
            G::WriteByte(address + 4, (value >> 8) & 0xFF);
            G::WriteByte(address + 6, value & 0xFF);
        }
        regs.pc = pc + 4;
    }
    return 4;
}

}  // namespace m68k
