// Writes the differential test programs: for every row of the families under test, a few
// cases with boundary and random register values. Each case loads all registers from a table,
// sets the condition codes, runs the instruction (as raw words, so no assembler syntax stands
// between the row and the test) and stores D0-D7/A0-A7 and the flags to a result slot with absolute
// addresses only, so a case that moves A7 cannot break the dump; the condition codes follow
// as Scc bytes and X.
//
// Memory map: trampolines at 0x1000, scratch data at 0x2000-0x7FFF (reachable by abs.W),
// results from 0x8000, code at 0x100000. With a base, every address is that much higher and the
// forms with an abs.W operand are left out (abs.W reaches only the first and last 32 KiB of the
// address space): the program then runs where a board keeps its main RAM.
//
// Usage: GenerateCases <cpu: 68000|68020> <out.S> <out.txt> [base]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "m68k/InstructionDefinitions.h"
#include "m68k/M68kHandlers.h"

using namespace m68k;

namespace {

uint32_t gBase = 0;  // added to every address of the program
uint32_t gScratch = 0x2000;
uint32_t gScratchEnd = 0x8000;
uint32_t gStack = 0x7F00;
constexpr int kCasesPerForm = 4;
constexpr size_t kSlot = 72;  // D0-D7, A0-A7, then C, V, Z, N and X as bytes

std::mt19937 gRandom(68000);

uint32_t Random(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(gRandom); }

uint32_t InterestingValue() {
    static const uint32_t values[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                      0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFF80, 0xFFFF8000};
    if (Random(2)) return values[Random(sizeof values / sizeof values[0])];
    return static_cast<uint32_t>(gRandom());
}

// Which rows the harness runs, and on which processor model of qemu.
enum class Model { kNone, k68000, k68020 };

Model ModelOf(const DecodedOpcode& f) {
    switch (f.mnemonic) {
        case MOVE: case MOVEA: case MVMEL: case MVPMR: case MVPRM: case LEA: case PEA: case UNLK:
        case EXG: case SWAP: case CLR: case Scc: case DBcc: case JMP: case JSR: case RTS: case RTR:
        case TRAPV: case NOP: case MVSR2:
            return Model::k68000;
        case MVMLE:
            return Model::k68000;
        case LINK:
            return Model::k68000;
        case EXT:
            return f.size == kByte ? Model::k68020 : Model::k68000;  // EXTB.L
        case RTD:
            return Model::k68020;
        case Bcc:
            // The 68000 has no Bcc.L; this core raises the address error the 68000 would.
            return f.size == kLong ? Model::kNone : Model::k68000;
        case BSR:
            return f.size == kLong ? Model::k68020 : Model::k68000;
        case ADD: case ADDA: case SUB: case SUBA: case ADDX: case SUBX: case NEG: case NEGX:
        case CMP: case CMPA: case CMPM: case TST: case MULU: case MULS: case DIVU: case DIVS:
            return Model::k68000;
        case CHK:
            return f.size == kLong ? Model::k68020 : Model::k68000;  // CHK.L is the 68020's
        case AND: case OR: case EOR: case NOT: case TAS: case ABCD: case SBCD: case NBCD:
        case ASR: case ASL: case LSR: case LSL: case ROL: case ROR: case ROXL: case ROXR:
        case LSLW: case ROLW: case RORW: case ROXLW: case ROXRW:
            return Model::k68000;
        case ASRW: case LSRW: case ASLW:
            // qemu 7.2 fills ASR and LSR of a memory word the wrong way round and gets ASL's V
            // wrong; the single-step vectors of the real 68000 cover these rows.
            return Model::kNone;
        case BTST: case BCHG: case BCLR: case BSET:
            // Beyond the 68000: BTST #n,#imm and the changing forms on PC-relative destinations.
            if (f.smode == imm1 && f.dmode == Immd) return Model::kNone;
            if (f.mnemonic != BTST && (f.dmode == PC16 || f.dmode == PC8r)) return Model::kNone;
            return Model::k68000;
        case MV2SR: case ORSR: case ANDSR: case EORSR:
            // The forms to SR are privileged: unit tests cover them.
            return f.size == kByte ? Model::k68000 : Model::kNone;
        default:
            // TRAP, STOP, RESET, RTE and MOVE USP raise exceptions or need supervisor mode.
            return Model::kNone;
    }
}

struct Case {
    std::string name;
    std::vector<std::string> setup;        // assembler lines after the register load
    std::vector<std::string> instruction;  // .word/.long lines
    bool marker = false;                   // an EXG D6,D7 that a taken branch skips
    bool trampoline = false;               // a jump to abs.W goes through one below 0x8000
    std::string init[16];
    uint32_t ccr = 0;
};

std::string Hex(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "0x%X", v);
    return b;
}

std::string Word(const std::string& expression) { return "    .word " + expression; }
std::string Long(const std::string& expression) { return "    .long " + expression; }

// The register value of each register, for address arithmetic of the generator.
struct Registers {
    uint32_t value[16];
};

// Extension words of one memory/immediate operand; `target` set for the jump forms.
void Extension(Mode mode, Size size, uint32_t reg, Registers& r, Case& c, int index,
               bool isJump) {
    const std::string after = "after_" + std::to_string(index);
    switch (mode) {
        case Ad16: {
            const int32_t d16 = (static_cast<int32_t>(Random(256)) - 128) & ~1;
            if (isJump) c.init[8 + reg] = after + " - (" + std::to_string(d16) + ")";
            c.instruction.push_back(Word(Hex(static_cast<uint16_t>(d16))));
            break;
        }
        case Ad8r: {
            const int32_t d8 = (static_cast<int32_t>(Random(128)) - 64) & ~1;
            if (isJump) {
                // Index: a data register holding a small even value.
                uint32_t x = Random(8);
                const uint32_t v = Random(32) * 2;
                r.value[x] = v;
                c.init[x] = Hex(v);
                c.init[8 + reg] = after + " - (" + std::to_string(d8) + ") - " + std::to_string(v);
                c.instruction.push_back(Word(Hex((x << 12) | (d8 & 0xFF))));
            } else {
                // Index: an address register, so the sum stays inside the scratch area (with a
                // base, only its low word does: the sum of two long registers would not).
                uint32_t x = Random(7);
                const bool isLong = Random(2) && !gBase;
                c.instruction.push_back(Word(Hex(((8 + x) << 12) | (isLong ? 0x800 : 0) | (d8 & 0xFF))));
            }
            break;
        }
        case absw:
            if (isJump) {
                c.trampoline = true;
                c.instruction.push_back(Word("trampoline_" + std::to_string(index)));
            } else {
                c.instruction.push_back(Word(Hex((gScratch + 0x100 + Random(0x5000)) & ~1u)));
            }
            break;
        case absl:
            if (isJump) {
                c.instruction.push_back(Long(after));
            } else {
                c.instruction.push_back(Long(Hex((gScratch + 0x100 + Random(0x5000)) & ~1u)));
            }
            break;
        case PC16:
            if (isJump) {
                // The target is the end of the marker that follows the extension word.
                c.instruction.push_back(Word("4"));
            } else {
                c.instruction.push_back(Word(Hex(static_cast<uint16_t>((static_cast<int32_t>(Random(128)) - 64) & ~1))));
            }
            break;
        case PC8r: {
            if (isJump) {
                uint32_t x = Random(8);
                const uint32_t v = Random(16) * 2;
                r.value[x] = v;
                c.init[x] = Hex(v);
                c.instruction.push_back(Word(Hex((x << 12) | ((4 - v) & 0xFF))));
            } else {
                const int32_t d8 = (static_cast<int32_t>(Random(128)) - 64) & ~1;
                const uint32_t x = Random(8);
                const uint32_t v = Random(64) * 2;
                r.value[x] = v;
                c.init[x] = Hex(v);
                c.instruction.push_back(Word(Hex((x << 12) | (d8 & 0xFF))));
            }
            break;
        }
        case Immd:
            if (size == kLong) c.instruction.push_back(Long(Hex(InterestingValue())));
            else c.instruction.push_back(Word(Hex(InterestingValue() & 0xFFFF)));
            break;
        default:
            break;
    }
}

// Randomises the register and value fields of the representative, keeping the form.
uint16_t RandomOpcode(uint16_t representative, const DecodedOpcode& form) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint32_t op = representative;
        if (form.suse && form.spos >= 0) {
            const int width = form.skind == kKind8Bit ? 8 : form.skind == kKindTrap ? 4 : form.skind == kKind6Bit ? 6 : 3;
            const uint32_t mask = ((1u << width) - 1) << form.spos;
            op = (op & ~mask) | ((static_cast<uint32_t>(gRandom()) << form.spos) & mask);
        }
        if (form.duse && form.dpos >= 0) {
            const uint32_t mask = 7u << form.dpos;
            op = (op & ~mask) | ((static_cast<uint32_t>(gRandom()) << form.dpos) & mask);
        }
        const DecodedOpcode d = DecodeOpcode(static_cast<uint16_t>(op));
        if (d.mnemonic == form.mnemonic && d.size == form.size && d.smode == form.smode &&
            d.dmode == form.dmode && d.condition == form.condition) {
            return static_cast<uint16_t>(op);
        }
    }
    return representative;
}

// DIVU, DIVS and CHK: the case chooses the source value and writes it where the operand is
// read, so that no divisor is 0 and no CHK is out of bounds (both trap, which ends the program
// under qemu-user), and no DIVS divides 0x80000000 by -1 (which ends qemu itself). The
// PC-relative forms read their own opcode word, which is never 0 or -1.
void MakeBoundedCase(uint16_t op, const DecodedOpcode& f, Registers& r, Case& c) {
    const Size size = f.mnemonic == CHK ? f.size : kWord;
    const uint32_t mask = size == kLong ? 0xFFFFFFFF : 0xFFFF;
    const uint32_t sreg = f.spos >= 0 ? (op >> f.spos) & 7 : 0;
    const uint32_t dreg = (op >> 9) & 7;
    const std::string move = size == kLong ? "    move.l #" : "    move.w #";
    const std::string an = "(%a" + std::to_string(sreg) + ")";
    c.instruction.push_back(Word(Hex(op)));

    uint32_t v;  // the divisor, or CHK's upper bound
    if (f.smode == PC16 || f.smode == PC8r) {
        uint32_t extension = 0xFFFE;
        if (f.smode == PC8r) {
            uint32_t x = Random(8);
            if (x == dreg) x = (x + 1) & 7;
            const uint32_t index = Random(16) * 2;
            r.value[x] = index;
            c.init[x] = Hex(index);
            extension = (x << 12) | ((0xFE - index) & 0xFF);
        }
        c.instruction.push_back(Word(Hex(extension)));
        v = size == kLong ? uint32_t{op} << 16 | extension : op;
    } else if (f.mnemonic == CHK) {
        v = size == kLong ? InterestingValue() & 0x7FFFFFFF : Random(0x8000);
    } else {
        do {
            v = InterestingValue() & 0xFFFF;
        } while (v == 0 || (f.mnemonic == DIVS && v == 0xFFFF && r.value[dreg] == 0x80000000));
    }

    switch (f.smode) {
        case Dreg:
            if (sreg == dreg) {
                // The operand is the low word of the dividend, or CHK compares a value with itself.
                if (f.mnemonic == CHK) r.value[dreg] &= size == kLong ? 0x7FFFFFFF : 0xFFFF7FFF;
                else if ((r.value[dreg] & 0xFFFF) == 0) r.value[dreg] |= 1;
                c.init[dreg] = Hex(r.value[dreg]);
                return;
            }
            r.value[sreg] = (r.value[sreg] & ~mask) | v;
            c.init[sreg] = Hex(r.value[sreg]);
            break;
        case Aind: case Aipi:
            c.setup.push_back(move + Hex(v) + "," + an);
            break;
        case Apdi:
            c.setup.push_back(move + Hex(v) + "," + (size == kLong ? "-4" : "-2") + an);
            break;
        case Ad16: {
            const uint32_t d16 = (Random(256) - 128) & 0xFFFE;
            c.setup.push_back(move + Hex(v) + "," + std::to_string(static_cast<int16_t>(d16)) + an);
            c.instruction.push_back(Word(Hex(d16)));
            break;
        }
        case Ad8r: {
            const uint32_t x = Random(7);
            const int32_t d8 = (static_cast<int32_t>(Random(128)) - 64) & ~1;
            const bool isLong = !gBase;  // as in Extension
            c.setup.push_back(move + Hex(v) + "," + std::to_string(d8) + "(%a" + std::to_string(sreg) +
                              ",%a" + std::to_string(x) + (isLong ? ".l)" : ".w)"));
            c.instruction.push_back(Word(Hex(((8 + x) << 12) | (isLong ? 0x800 : 0) | (d8 & 0xFF))));
            break;
        }
        case absw: case absl: {
            const uint32_t address = (gScratch + 0x100 + Random(0x5000)) & ~1u;
            c.setup.push_back(move + Hex(v) + "," + Hex(address));
            c.instruction.push_back(f.smode == absw ? Word(Hex(address)) : Long(Hex(address)));
            break;
        }
        case Immd:
            c.instruction.push_back(size == kLong ? Long(Hex(v)) : Word(Hex(v)));
            break;
        default:
            break;
    }
    if (f.mnemonic == CHK) {
        // A value from 0 to the bound; the high word of CHK.W's register plays no part.
        const uint32_t value = static_cast<uint32_t>(std::uniform_int_distribution<uint64_t>(0, v)(gRandom));
        r.value[dreg] = (r.value[dreg] & ~mask) | value;
        c.init[dreg] = Hex(r.value[dreg]);
    }
}

bool IsRegisterShift(const DecodedOpcode& f) { return f.mnemonic >= ASR && f.mnemonic <= ROXR; }

// Register counts run through 0-63 (with random bits above them), immediate counts through 1-8.
int CasesOf(const DecodedOpcode& f) {
    if (IsRegisterShift(f)) return f.smode == Dreg ? 64 : 8;
    return kCasesPerForm;
}

// Decimal operands with valid digits only: invalid digits and N and V are the core's own
// (unit tests).
uint32_t DecimalByte() { return Random(10) << 4 | Random(10); }

std::string Displacement(int32_t d, uint32_t reg) { return std::to_string(d) + "(%a" + std::to_string(reg) + ")"; }

// Valid digits in the operands of ABCD, SBCD and NBCD. A memory operand of NBCD gets its byte
// through A0, loaded by an LEA of the instruction's own addressing mode and extension words.
void DecimalOperands(uint16_t op, const DecodedOpcode& f, Registers& r, Case& c) {
    const uint32_t sreg = op & 7;
    auto setLowByte = [&](uint32_t reg) {
        r.value[reg] = (r.value[reg] & ~0xFFu) | DecimalByte();
        c.init[reg] = Hex(r.value[reg]);
    };
    if (f.smode == Dreg) {
        setLowByte(sreg);
        if (f.mnemonic != NBCD) setLowByte((op >> 9) & 7);
        return;
    }
    if (f.mnemonic != NBCD) {
        const uint32_t xreg = (op >> 9) & 7;
        const int32_t ystep = sreg == 7 ? 2 : 1;
        const int32_t xstep = xreg == 7 ? 2 : 1;
        c.setup.push_back("    move.b #" + Hex(DecimalByte()) + "," + Displacement(-ystep, sreg));
        c.setup.push_back("    move.b #" + Hex(DecimalByte()) + "," +
                          Displacement(xreg == sreg ? -2 * ystep : -xstep, xreg));
        return;
    }
    uint32_t mode = f.smode == Aipi ? 2 : f.smode == Apdi ? 5 : f.smode <= Ad8r ? f.smode : 7;
    const uint32_t reg = f.smode == absw ? 0 : f.smode == absl ? 1 : sreg;
    c.setup.push_back("    move.l %a0,decimal_save");
    c.setup.push_back(Word(Hex(0x41C0 | mode << 3 | reg)));  // LEA <ea>,A0
    if (f.smode == Apdi) c.setup.push_back(Word(Hex(static_cast<uint16_t>(sreg == 7 ? -2 : -1))));
    for (size_t i = 1; i < c.instruction.size(); ++i) c.setup.push_back(c.instruction[i]);
    c.setup.push_back("    move.b #" + Hex(DecimalByte()) + ",(%a0)");
    c.setup.push_back("    move.l decimal_save,%a0");
}

bool MakeCase(uint16_t representative, const DecodedOpcode& f, int index, int k, Case& c) {
    Registers r{};
    for (int i = 0; i < 8; ++i) {
        r.value[i] = InterestingValue();
        c.init[i] = Hex(r.value[i]);
    }
    for (int i = 0; i < 7; ++i) {
        r.value[8 + i] = gBase + 0x2400 + 0x180 * i + 0x40;
        c.init[8 + i] = Hex(r.value[8 + i]);
    }
    c.init[15] = Hex(gStack);
    c.ccr = Random(32);
    const std::string after = "after_" + std::to_string(index);

    uint16_t op = RandomOpcode(representative, f);
    const bool isJump = f.mnemonic == JMP || f.mnemonic == JSR;
    // JSR (A7), d16(A7) or d8(A7,Xn) would push its return address into the code it jumps to.
    const bool addressRegisterJump = f.smode == Aind || f.smode == Ad16 || f.smode == Ad8r;
    if (isJump && addressRegisterJump && (op & 7) == 7) op = static_cast<uint16_t>(op & ~7u);
    const uint32_t sreg = f.spos >= 0 ? (op >> f.spos) & 7 : 0;
    const uint32_t dreg = f.dpos >= 0 ? (op >> f.dpos) & 7 : 0;

    switch (f.mnemonic) {
        case Bcc: case BSR:
            if (f.size == kByte) {
                op = static_cast<uint16_t>((op & 0xFF00) | 0x02);
                c.instruction.push_back(Word(Hex(op)));
            } else if (f.size == kWord) {
                c.instruction.push_back(Word(Hex(op)));
                c.instruction.push_back(Word("4"));
            } else {
                c.instruction.push_back(Word(Hex(op)));
                c.instruction.push_back(Long("6"));
            }
            c.marker = true;
            return true;
        case DBcc:
            c.instruction.push_back(Word(Hex(op)));
            c.instruction.push_back(Word("4"));
            c.marker = true;
            if (Random(2)) c.init[op & 7] = Hex(Random(3));  // low counts reach the end of the loop
            return true;
        case RTS:
            c.setup.push_back("    pea " + after);
            c.instruction.push_back(Word(Hex(op)));
            c.marker = true;
            return true;
        case RTR:
            c.setup.push_back("    pea " + after);
            c.setup.push_back("    move.w #" + Hex(Random(0x10000)) + ",-(%sp)");
            c.instruction.push_back(Word(Hex(op)));
            c.marker = true;
            return true;
        case RTD:
            c.setup.push_back("    pea " + after);
            c.instruction.push_back(Word(Hex(op)));
            c.instruction.push_back(Word(Hex((Random(64) * 2 - 32) & 0xFFFF)));
            c.marker = true;
            return true;
        case TRAPV:
            c.ccr &= ~2u;  // V set raises the trap
            break;
        case UNLK:
            // UNLK A7: qemu leaves A7 at the popped address + 4; the 68000, as this core, loads
            // the popped long (see the single-step vectors).
            if ((op & 7) == 7) op = static_cast<uint16_t>(op & ~7u);
            c.instruction.push_back(Word(Hex(op)));
            return true;
        case LINK:
            if ((op & 7) == 7) op = static_cast<uint16_t>(op & ~7u);  // LINK A7: see the exclusions
            c.instruction.push_back(Word(Hex(op)));
            c.instruction.push_back(Word(Hex((Random(64) * 2 - 64) & 0xFFFF)));
            return true;
        case MVMEL: case MVMLE: {
            const uint32_t mask = Random(0x10000);
            c.instruction.push_back(Word(Hex(op)));
            c.instruction.push_back(Word(Hex(mask)));
            Extension(f.dmode, f.size, dreg, r, c, index, false);
            return true;
        }
        case MVPMR: case MVPRM:
            c.instruction.push_back(Word(Hex(op)));
            c.instruction.push_back(Word(Hex((Random(64) * 2 - 64) & 0xFFFF)));
            return true;
        case ORSR: case ANDSR: case EORSR:
            c.instruction.push_back(Word(Hex(op)));
            c.instruction.push_back(Word(Hex(Random(0x100))));
            return true;
        case DIVU: case DIVS: case CHK:
            MakeBoundedCase(op, f, r, c);
            return true;
        case ADDX: case SUBX:
            // ADDX.B and SUBX.B -(A7): qemu steps A7 by 1; the 68000 (see the single-step
            // vectors), as this core, by 2.
            if (f.size == kByte && f.smode == Apdi) {
                if ((op & 7) == 7) op = static_cast<uint16_t>(op & ~7u);
                if (((op >> 9) & 7) == 7) op = static_cast<uint16_t>(op & ~(7u << 9));
            }
            break;
        default:
            break;
    }
    if (f.mnemonic == BTST || f.mnemonic == BCHG || f.mnemonic == BCLR || f.mnemonic == BSET) {
        // A static bit number is a word whose low bits count (qemu refuses one whose high byte
        // is set, which the 68000 ignores: unit tests); an immediate operand is a byte.
        c.instruction.push_back(Word(Hex(op)));
        if (f.smode == imm1) c.instruction.push_back(Word(Hex(Random(0x100))));
        Extension(f.dmode, kByte, dreg, r, c, index, false);
        return true;
    }
    if (isJump) c.marker = true;
    c.instruction.push_back(Word(Hex(op)));
    // MOVE to CCR reads a word even from an immediate.
    const Size sourceSize = f.mnemonic == MV2SR ? kWord : f.size;
    if (f.suse) Extension(f.smode, sourceSize, sreg, r, c, index, isJump);
    if (f.duse) Extension(f.dmode, f.size, dreg, r, c, index, false);
    if (isJump && f.smode == Aind) c.init[8 + sreg] = after;
    if (IsRegisterShift(f)) {
        if (f.smode == immi) {
            op = static_cast<uint16_t>((op & ~0x0E00u) | (k & 7) << 9);
            c.instruction[0] = Word(Hex(op));
        } else {
            c.init[(op >> 9) & 7] = Hex(static_cast<uint32_t>(k) | (static_cast<uint32_t>(gRandom()) & ~63u));
        }
    }
    if (f.mnemonic == ABCD || f.mnemonic == SBCD || f.mnemonic == NBCD) DecimalOperands(op, f, r, c);
    return true;
}

bool HasAbsoluteWord(const DecodedOpcode& f) { return f.smode == absw || f.dmode == absw; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s 68000|68020 out.S out.txt [base]\n", argv[0]);
        return 2;
    }
    if (argc == 5) {
        gBase = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0));
        gScratch += gBase;
        gScratchEnd += gBase;
        gStack += gBase;
    }
    const Model model = std::string(argv[1]) == "68020" ? Model::k68020 : Model::k68000;
    std::vector<Case> cases;
    for (uint16_t representative : kFormOpcodes) {
        const DecodedOpcode f = DecodeOpcode(representative);
        if (ModelOf(f) != model) continue;
        if (gBase && HasAbsoluteWord(f)) continue;
        for (int k = 0; k < CasesOf(f); ++k) {
            Case c;
            char name[64];
            snprintf(name, sizeof name, "row %04X %s case %d", representative, std::string(kMnemonicNames[f.mnemonic]).c_str(), k);
            c.name = name;
            MakeCase(representative, f, static_cast<int>(cases.size()), k, c);
            cases.push_back(c);
        }
    }

    std::ofstream s(argv[2]);
    s << "| Generated by GenerateCases: " << cases.size() << " cases.\n";
    // The image starts at 0x1000 even without trampolines.
    s << "    .section .lowtext,\"ax\"\n    nop\n";
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].trampoline) s << "trampoline_" << i << ":\n    jmp after_" << i << "\n";
    }
    s << "    .text\n    .globl _start\n_start:\n";
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        s << "| " << c.name << "\n";
        s << "    movem.l init_" << i << ",%d0-%d7/%a0-%a7\n";
        for (const std::string& line : c.setup) s << line << "\n";
        s << "    move.w #" << c.ccr << ",%ccr\n";
        for (const std::string& line : c.instruction) s << line << "\n";
        if (c.marker) s << "    exg %d6,%d7\n";
        s << "after_" << i << ":\n";
        // The condition codes without reading SR, which the 68020 reserves to supervisor mode.
        const size_t slot = kSlot * i;
        s << "    movem.l %d0-%d7/%a0-%a7,results+" << slot << "\n";
        s << "    scs results+" << slot + 64 << "\n";
        s << "    svs results+" << slot + 65 << "\n";
        s << "    seq results+" << slot + 66 << "\n";
        s << "    smi results+" << slot + 67 << "\n";
        s << "    moveq #0,%d0\n    addx.b %d0,%d0\n    move.b %d0,results+" << slot + 68 << "\n";
    }
    s << "    moveq #4,%d0\n    moveq #1,%d1\n    move.l #results,%d2\n    move.l #" << kSlot * cases.size()
      << ",%d3\n    trap #0\n";
    s << "    moveq #4,%d0\n    moveq #1,%d1\n    move.l #" << gScratch << ",%d2\n    move.l #"
      << (gScratchEnd - gScratch) << ",%d3\n    trap #0\n";
    s << "    moveq #1,%d0\n    moveq #0,%d1\n    trap #0\n";
    s << "    .even\n";
    for (size_t i = 0; i < cases.size(); ++i) {
        s << "init_" << i << ":\n";
        for (const std::string& v : cases[i].init) s << "    .long " << v << "\n";
    }
    // Room for PC-relative reads past the last case.
    s << "    .space 0x400\n";
    s << "    .data\nscratch:\n";
    std::mt19937 fill(2);
    for (uint32_t a = gScratch; a < gScratchEnd; a += 16) {
        s << "    .long " << Hex(fill()) << "," << Hex(fill()) << "," << Hex(fill()) << "," << Hex(fill()) << "\n";
    }
    s << "    .bss\nresults:\n    .space " << kSlot * cases.size() << "\n";
    s << "decimal_save:\n    .space 4\n";

    std::ofstream t(argv[3]);
    for (const Case& c : cases) t << c.name << "\n";
    return 0;
}
