/*
 * Builds the 65,536-entry handler table by decoding every opcode against the instruction
 * definitions, grouping the opcodes that differ only in register or in-opcode value fields, and
 * copying each group's row handler to all its members. Decode does the decoding and grouping and
 * is rerun by each public function. BuildDispatchTable checks the rows against the groups and ends
 * the process on any mismatch. Level0Representatives lists the head opcode of each 68000 group.
 */
#include "m68k/OpcodeTable.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/Diagnostics.h"
#include "m68k/InstructionDefinitions.h"

namespace {

using namespace m68k;

// decoded holds each opcode's decoded form. representative[op] is -1 for a group head or an
// undecoded opcode; otherwise it holds the opcode of the group's head.
struct Decoding {
    std::unique_ptr<DecodedOpcode[]> decoded{new DecodedOpcode[65536]};
    std::unique_ptr<int32_t[]> representative{new int32_t[65536]};
    DispatchTableStats stats;
};

// Bit width of a source field of this kind, used to count the field's values; an unknown kind
// aborts.
int FieldWidth(FieldKind kind) {
    switch (kind) {
        case kKindNone: return 0;
        case kKindRegister: case kKindQuick: case kKindBreakpoint: return 3;
        case kKindTrap: return 4;
        case kKind8Bit: return 8;
        case kKind6Bit: return 6;
    }
    abort();
}

// b joins a's group only if it decoded with the same mnemonic, size and operand use, and each used
// operand has the same field position and mode (and, for the source, the same kind); register
// numbers and values may differ.
bool SameForm(const DecodedOpcode& a, const DecodedOpcode& b) {
    if (!b.decoded || a.mnemonic != b.mnemonic || a.size != b.size || a.suse != b.suse ||
        a.duse != b.duse) {
        return false;
    }
    if (a.suse && (a.spos != b.spos || a.smode != b.smode || a.skind != b.skind)) return false;
    if (a.duse && (a.dpos != b.dpos || a.dmode != b.dmode)) return false;
    return true;
}

std::unique_ptr<Decoding> Decode() {
    auto d = std::make_unique<Decoding>();
    for (uint32_t op = 0; op < 65536; ++op) {
        d->representative[op] = -1;
        DecodedOpcode& slot = d->decoded[op];
        // Every definition is tried and the last match wins; a second match is reported and
        // counted in doubleMatches, and a malformed definition aborts.
        for (size_t i = 0; i < kInstructionDefinitions.size(); ++i) {
            DecodedOpcode candidate;
            bool malformed = false;
            if (DecodeWith(kInstructionDefinitions[i], static_cast<uint16_t>(op), candidate, malformed)) {
                if (slot.decoded) {
                    fprintf(stderr, "Double match: %x: %.*s\n", op,
                            static_cast<int>(kInstructionDefinitions[i].pattern.size()),
                            kInstructionDefinitions[i].pattern.data());
                    ++d->stats.doubleMatches;
                }
                candidate.definition = static_cast<uint8_t>(i);
                slot = candidate;
            }
            if (malformed) abort();
        }
        if (slot.decoded) {
            ++d->stats.decoded;
            if (slot.cpuLevel == 0) ++d->stats.level0;
        }
    }

    // Group the opcodes that differ only in their register or in-opcode value fields.
    for (uint32_t op = 0; op < 65536; ++op) {
        const DecodedOpcode& form = d->decoded[op];
        // Opcodes are visited in increasing order, so the first unclaimed opcode of a form becomes
        // its group's head.
        if (form.mnemonic == ILLEGAL || d->representative[op] != -1) continue;
        if (form.cpuLevel == 0) ++d->stats.representatives;
        const int srcWidth = form.suse ? FieldWidth(form.skind) : 0;
        // For example, a 3-bit source field gives 1 << 3 = 8 values and a destination register
        // field gives 8, so up to 64 variants are tried. A negative position means the field is
        // not in the opcode, which leaves one value.
        const uint32_t srcValues = form.suse && form.spos >= 0 ? 1u << srcWidth : 1;
        const uint32_t dstValues = form.duse && form.dpos >= 0 ? 8 : 1;
        for (uint32_t s = 0; s < srcValues; ++s) {
            for (uint32_t t = 0; t < dstValues; ++t) {
                uint32_t member = op;
                if (srcValues > 1) {
                    const uint32_t mask = ((1u << srcWidth) - 1) << form.spos;
                    member = (member & ~mask) | (s << form.spos);
                }
                if (dstValues > 1) {
                    const uint32_t mask = 7u << form.dpos;
                    member = (member & ~mask) | (t << form.dpos);
                }
                // Only the field bits are replaced. A variant that already has a head, or that
                // decodes to a different form, stays out of this group.
                if (member == op || d->representative[member] != -1) continue;
                if (SameForm(form, d->decoded[member])) d->representative[member] = static_cast<int32_t>(op);
            }
        }
    }
    return d;
}

}  // namespace

DispatchTableStats BuildDispatchTable(OpcodeHandler* table, std::span<const OpcodeTableEntry> rows,
                                      OpcodeHandler (*defaultFor)(uint32_t opcode)) {
    std::unique_ptr<Decoding> d = Decode();
    // claimed marks each row's opcode, so that a second row for the same opcode is caught.
    std::unique_ptr<bool[]> claimed(new bool[65536]());

    // The defaults go in first, so every opcode outside the 68000 forms keeps defaultFor's
    // handler.
    for (uint32_t op = 0; op < 65536; ++op) table[op] = defaultFor(op);
    for (const OpcodeTableEntry& row : rows) {
        // A row with a null handler ends the rows.
        if (!row.handler) break;
        const DecodedOpcode& form = d->decoded[row.opcode];
        // A row must name the head of a 68000 group that no earlier row named; anything else is
        // logged and aborts.
        if (claimed[row.opcode] || form.mnemonic == ILLEGAL || form.cpuLevel != 0 ||
            d->representative[row.opcode] != -1) {
            Log("opcode table: row %04x is %s", row.opcode,
                claimed[row.opcode] ? "claimed twice" : "not a 68000 form");
            abort();
        }
        claimed[row.opcode] = true;
        table[row.opcode] = row.handler;
    }
    DispatchTableStats stats = d->stats;
    // Every 68000 opcode takes its head's handler, and a head copies its own entry, so a group
    // without a row aborts here.
    for (uint32_t op = 0; op < 65536; ++op) {
        const DecodedOpcode& form = d->decoded[op];
        if (form.mnemonic == ILLEGAL || form.cpuLevel != 0) continue;
        const int32_t rep = d->representative[op];
        const uint32_t source = rep == -1 ? op : static_cast<uint32_t>(rep);
        if (!claimed[source]) {
            Log("opcode table: no row for form %04x", source);
            abort();
        }
        table[op] = table[source];
        ++stats.withHandler;
    }
    // illegal also counts decoded opcodes of later CPU levels, since those kept their default.
    stats.illegal = 65536 - stats.withHandler;
    return stats;
}

std::vector<uint16_t> Level0Representatives() {
    std::unique_ptr<Decoding> d = Decode();
    std::vector<uint16_t> result;
    for (uint32_t op = 0; op < 65536; ++op) {
        const DecodedOpcode& form = d->decoded[op];
        if (form.mnemonic != ILLEGAL && form.cpuLevel == 0 && d->representative[op] == -1) {
            result.push_back(static_cast<uint16_t>(op));
        }
    }
    return result;
}
