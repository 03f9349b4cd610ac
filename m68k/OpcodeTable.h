// The opcode table (one row per instruction form) and its expansion into the 65,536-entry
// dispatch table.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "m68k/M68kGlue.h"

struct OpcodeTableEntry {
    OpcodeHandler handler;
    uint32_t specific;        // 0 in every row
    uint16_t opcode;          // the form's representative: its register fields at their lowest
    uint8_t internalCycles;   // timing bytes, kept for the row format; the handler's count rules
    uint8_t readCycles;
    uint8_t writeCycles;
};

struct DispatchTableStats {
    uint32_t decoded = 0;          // opcodes some definition accepts
    uint32_t level0 = 0;           // of those, the 68000's
    uint32_t representatives = 0;  // 68000 groups: one per instruction form
    uint32_t withHandler = 0;      // opcodes that run a form's handler
    uint32_t illegal = 0;          // opcodes left to the default handlers
    uint32_t doubleMatches = 0;    // opcodes two definitions claim
};

// Fills `table` from the rows: every opcode of a 68000 form gets the handler of its group's
// representative, every other opcode `defaultFor(opcode)`. Ends the process when a form has no
// row, a row names an opcode that is no form, or two rows claim one opcode.
DispatchTableStats BuildDispatchTable(OpcodeHandler* table, std::span<const OpcodeTableEntry> rows,
                                      OpcodeHandler (*defaultFor)(uint32_t opcode));

// The representative opcodes of the 68000's forms, in increasing order.
std::vector<uint16_t> Level0Representatives();

// MOVEM register-mask walks, indexed by a mask byte: the lowest set bit (8 for none), 7 minus
// it (-1 for none), and the byte with that bit cleared.
struct MovemTables {
    int8_t lowest[256];
    int8_t lowestReversed[256];
    uint8_t next[256];
};
inline constexpr MovemTables kMovemTables = [] {
    MovemTables t{};
    for (int v = 0; v < 256; ++v) {
        int bit = 8;
        for (int b = 0; b < 8; ++b) {
            if (v & (1 << b)) {
                bit = b;
                break;
            }
        }
        t.lowest[v] = static_cast<int8_t>(bit);
        t.lowestReversed[v] = static_cast<int8_t>(v ? 7 - bit : -1);
        t.next[v] = static_cast<uint8_t>(v ? v & (v - 1) : 0);
    }
    return t;
}();
