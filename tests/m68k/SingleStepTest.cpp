// Runs the recorded single-instruction 68000 tests on the flat test device and compares
// registers, status register and memory with the recorded result.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "FlatDevice.h"

#ifndef QUARVEL_SINGLESTEP_DIR
#error "QUARVEL_SINGLESTEP_DIR must name the directory of the .json.bin files"
#endif

namespace {

struct CpuState {
    uint32_t d[8], a[7], usp, ssp, sr, pc;
    uint32_t prefetch[2];
    std::vector<std::pair<uint32_t, uint16_t>> ram;
};

struct Vector {
    std::string name;
    CpuState initial, final;
    bool addressError = false;  // the recorded run raised an address error
};

class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& data) : fData(data) {}
    uint32_t U32() {
        if (fPos + 4 > fData.size()) throw std::runtime_error("truncated");
        uint32_t v;
        memcpy(&v, &fData[fPos], 4);
        fPos += 4;
        return v;
    }
    uint16_t U16() {
        if (fPos + 2 > fData.size()) throw std::runtime_error("truncated");
        uint16_t v;
        memcpy(&v, &fData[fPos], 2);
        fPos += 2;
        return v;
    }
    uint8_t U8() {
        if (fPos + 1 > fData.size()) throw std::runtime_error("truncated");
        return fData[fPos++];
    }
    size_t pos() const { return fPos; }
    void Seek(size_t p) { fPos = p; }
    std::string Text(size_t n) {
        if (fPos + n > fData.size()) throw std::runtime_error("truncated");
        std::string s(reinterpret_cast<const char*>(&fData[fPos]), n);
        fPos += n;
        return s;
    }

private:
    const std::vector<uint8_t>& fData;
    size_t fPos = 0;
};

void Expect(Reader& r, uint32_t magic) {
    if (r.U32() != magic) throw std::runtime_error("bad magic");
}

CpuState ReadState(Reader& r) {
    const size_t start = r.pos();
    const uint32_t size = r.U32();
    Expect(r, 0x01234567);
    CpuState s;
    for (auto& v : s.d) v = r.U32();
    for (auto& v : s.a) v = r.U32();
    s.usp = r.U32();
    s.ssp = r.U32();
    s.sr = r.U32();
    s.pc = r.U32();
    s.prefetch[0] = r.U32();
    s.prefetch[1] = r.U32();
    const uint32_t count = r.U32();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t address = r.U32();
        s.ram.emplace_back(address, r.U16());
    }
    r.Seek(start + size);
    return s;
}

std::vector<Vector> LoadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Reader r(data);
    Expect(r, 0x1A3F5D71);
    const uint32_t count = r.U32();
    std::vector<Vector> tests(count);
    for (auto& t : tests) {
        const size_t start = r.pos();
        const uint32_t size = r.U32();
        Expect(r, 0xABC12367);
        const size_t nameStart = r.pos();
        const uint32_t nameSize = r.U32();
        Expect(r, 0x89ABCDEF);
        t.name = r.Text(r.U32());
        r.Seek(nameStart + nameSize);
        t.initial = ReadState(r);
        t.final = ReadState(r);
        const size_t txStart = r.pos();
        const uint32_t txSize = r.U32();
        Expect(r, 0x456789AB);
        r.U32();  // cycles: the design counts bus transfers instead
        const uint32_t transactions = r.U32();
        for (uint32_t i = 0; i < transactions; ++i) {
            const uint8_t kind = r.U8();
            r.U32();
            if (kind != 0) {
                for (int k = 0; k < 5; ++k) r.U32();
            }
            if (kind == 4 || kind == 5) t.addressError = true;
        }
        r.Seek(txStart + txSize);
        r.Seek(start + size);
    }
    return tests;
}

void Load(const CpuState& s) {
    FlatGlue::Reset();
    for (int i = 0; i < 8; ++i) regs.reg[i] = s.d[i];
    for (int i = 0; i < 7; ++i) regs.reg[8 + i] = s.a[i];
    regs.s = (s.sr >> 13) & 1;
    regs.sr = static_cast<uint16_t>(s.sr);
    if (regs.s) {
        regs.reg[15] = s.ssp;
        regs.usp = s.usp;
    } else {
        regs.reg[15] = s.usp;
        regs.isp = s.ssp;
    }
    UnpackStatusRegister();
    regs.specialflags = 0;
    for (const auto& [address, word] : s.ram) FlatGlue::Poke16(address, word);
    FlatGlue::Poke16(s.pc - 4, s.prefetch[0]);
    FlatGlue::Poke16(s.pc - 2, s.prefetch[1]);
    regs.pc = s.pc - 4;
}

// Where the design and the recorded 68000 part ways; each entry excludes the tests it matches,
// judged after the run (regs and memory hold this core's result).
struct Exclusion {
    const char* file;  // "" for every file
    const char* reason;
    std::function<bool(const Vector&)> matches;
};

uint32_t Opcode(const Vector& t) { return t.initial.prefetch[0]; }

bool MovemPredecrementListsItsRegister(const Vector& t) {
    const uint32_t opcode = Opcode(t);
    if ((opcode & 0xFFB8) != 0x48A0) return false;
    const uint32_t mask = t.initial.prefetch[1];
    return (mask >> (7 - (opcode & 7))) & 1;
}

// The differences from the recorded result; condition codes in `ignoredFlags` are left out of
// the status register and of the status register an exception stacked.
std::string Compare(const Vector& t, uint32_t ignoredFlags = 0);

bool DiffersOnlyInFlags(const Vector& t, uint32_t flags) { return Compare(t, flags).empty(); }

bool Raised(int32_t vector) {
    for (int32_t v : FlatGlue::exceptions) {
        if (v == vector) return true;
    }
    return false;
}

bool IsDecimal(const Vector& t) {
    const uint32_t opcode = Opcode(t);
    return (opcode & 0xB1F0) == 0x8100 || (opcode & 0xFFC0) == 0x4800;  // ABCD, SBCD; NBCD
}

// The bytes a decimal instruction works on: the registers of the register forms, else the
// byte reads of a second run of the test.
std::vector<uint32_t> DecimalOperands(const Vector& t) {
    const uint32_t opcode = Opcode(t);
    const CpuState& s = t.initial;
    if ((opcode & 0xF000) != 0x4000 && !(opcode & 8)) return {s.d[opcode & 7] & 0xFF, s.d[(opcode >> 9) & 7] & 0xFF};
    if ((opcode & 0xF000) == 0x4000 && !(opcode & 0x38)) return {s.d[opcode & 7] & 0xFF};
    Load(s);
    FlatGlue::recordAccesses = true;
    FlatGlue::Step();
    std::vector<uint32_t> bytes;
    for (const FlatAccess& a : FlatGlue::accesses) {
        if (a.kind == FlatAccess::kRead && a.size == 1) bytes.push_back(a.value);
    }
    return bytes;
}

bool HasInvalidDigit(const Vector& t) {
    if (!IsDecimal(t)) return false;
    for (uint32_t byte : DecimalOperands(t)) {
        if ((byte & 0x0F) > 9 || (byte >> 4) > 9) return true;
    }
    return false;
}

const std::vector<Exclusion>& Exclusions() {
    static const std::vector<Exclusion> table = {
        {"MOVEM.w", "MOVEM to -(An) with An in the list: this core stores An lowered by the room "
                    "of all sixteen registers, the 68000 its initial value",
         MovemPredecrementListsItsRegister},
        {"MOVEM.l", "as MOVEM.w", MovemPredecrementListsItsRegister},
        {"LINK", "LINK A7: this core pushes A7 after lowering it, the 68000 before",
         [](const Vector& t) { return (Opcode(t) & 7) == 7; }},
        {"", "address error: this core abandons the instruction at the faulting access, with its "
             "own order of register updates and condition codes around that access, and faults on "
             "an odd branch, jump or return target at the next instruction's fetch; the 68000's "
             "microcode updates registers and prefetches at other points",
         [](const Vector& t) { return t.addressError; }},
        {"", "ABCD, SBCD and NBCD with a digit above 9: this core runs invalid digits through the "
             "same decimal corrections as valid ones, while the 68000's correction of such digits "
             "differs in the result and in C and X",
         HasInvalidDigit},
        {"", "N and V of ABCD, SBCD and NBCD (undefined in the programmer's manual): this core sets "
             "N from bit 7 of the result, V of ABCD and SBCD as bit 7 of (S xor D) and (D xor R), "
             "and keeps V on NBCD; the 68000 derives both from its uncorrected and corrected sums",
         [](const Vector& t) { return IsDecimal(t) && DiffersOnlyInFlags(t, 0x0A); }},
        {"", "a status register loaded with T0 or M set: the 68000 has neither bit and reads them "
             "as 0; this core keeps them",
         [](const Vector&) { PackStatusRegister(); return (regs.sr & 0x5000) != 0; }},
        {"DIVU", "quotient overflow: the 68000 leaves N and Z as its abandoned division left them; "
                 "this core sets N = 1 and keeps Z",
         [](const Vector& t) { return FlatGlue::exceptions.empty() && flagV && DiffersOnlyInFlags(t, 0x0C); }},
        {"DIVS", "as DIVU", [](const Vector& t) { return FlatGlue::exceptions.empty() && flagV && DiffersOnlyInFlags(t, 0x0C); }},
        {"DIVU", "zero divisor: the 68000 changes N, Z, V and C before it traps; this core keeps "
                 "all condition codes",
         [](const Vector& t) { return Raised(5) && DiffersOnlyInFlags(t, 0x0F); }},
        {"DIVS", "as DIVU", [](const Vector& t) { return Raised(5) && DiffersOnlyInFlags(t, 0x0F); }},
        {"CHK", "condition codes the 68000 leaves undefined come out of its comparisons (Z, V and "
                "C, and N when it does not trap); this core changes only N, and only when it traps",
         [](const Vector& t) { return DiffersOnlyInFlags(t, Raised(6) ? 0x07 : 0x0F); }},
    };
    return table;
}

std::string Compare(const Vector& t, uint32_t ignoredFlags) {
    std::string diff;
    auto check = [&](const char* what, uint32_t got, uint32_t want) {
        if (got != want) {
            char line[160];
            snprintf(line, sizeof line, " %s=%08x(want %08x)", what, got, want);
            diff += line;
        }
    };
    const CpuState& f = t.final;
    static const char* names[] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7",
                                  "a0", "a1", "a2", "a3", "a4", "a5", "a6"};
    for (int i = 0; i < 15; ++i) check(names[i], regs.reg[i], i < 8 ? f.d[i] : f.a[i - 8]);
    PackStatusRegister();
    check("sr", regs.sr & ~ignoredFlags, f.sr & ~ignoredFlags);
    check("usp", regs.s ? regs.usp : regs.reg[15], f.usp);
    check("ssp", regs.s ? regs.reg[15] : regs.isp, f.ssp);
    // While STOP waits, the 68000 has not refilled its prefetch: the recorded PC is then the
    // address of the next instruction itself.
    const bool stopped = (Opcode(t) == 0x4E72) && regs.stopped;
    check("pc", regs.pc, stopped ? f.pc : f.pc - 4);
    // An address error's group-0 frame: this core stacks zeros for the access information,
    // the access address and the instruction register, and the faulting instruction's address
    // where the 68000 stacks a PC that depends on its prefetch.
    const uint32_t frame = regs.s ? regs.reg[15] : regs.isp;
    auto inGroup0Frame = [&](uint32_t address) {
        const uint32_t offset = (address - frame) & 0xFFFFFF;
        return t.addressError && (offset < 8 || (offset >= 10 && offset < 14));
    };
    for (const auto& [address, word] : f.ram) {
        if (inGroup0Frame(address)) continue;
        char where[16];
        snprintf(where, sizeof where, "[%06x]", address & 0xFFFFFF);
        const bool stackedSr = !FlatGlue::exceptions.empty() && !t.addressError &&
                               ((address - frame) & 0xFFFFFF) == 0;
        const uint32_t mask = stackedSr ? ~ignoredFlags : ~0u;
        check(where, FlatGlue::Peek16(address) & mask, word & mask);
    }
    return diff;
}

// The sanitizer build runs every eighth test of each file: the same code paths at a fraction of
// the time.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStride = 8;
#else
constexpr size_t kStride = 1;
#endif

class SingleStepTest : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() { BuildFlatDispatch(); }
};

TEST_P(SingleStepTest, File) {
    const std::string file = GetParam();
    const std::string path = std::string(QUARVEL_SINGLESTEP_DIR) + "/" + file + ".json.bin";
    if (!std::ifstream(path)) GTEST_SKIP() << "no test vectors at " << path;
    const std::vector<Vector> tests = LoadFile(path);
    size_t passed = 0, excluded = 0, failed = 0;
    for (size_t i = 0; i < tests.size(); i += kStride) {
        const Vector& t = tests[i];
        Load(t.initial);
        FlatGlue::Step();
        const std::string diff = Compare(t);
        if (diff.empty()) {
            ++passed;
            continue;
        }
        bool skip = false;
        for (const Exclusion& e : Exclusions()) {
            if ((!*e.file || file == e.file) && e.matches(t)) skip = true;
        }
        if (skip) {
            ++excluded;
        } else {
            if (++failed <= 5) ADD_FAILURE() << t.name << ":" << diff;
        }
    }
    printf("%-16s %5zu passed %5zu excluded %5zu failed\n", file.c_str(), passed, excluded, failed);
    EXPECT_EQ(failed, 0u);
}

const char* const kFiles[] = {
    // moves
    "MOVE.b", "MOVE.w", "MOVE.l", "MOVE.q", "MOVEA.w", "MOVEA.l",
    // MOVEM and MOVEP
    "MOVEM.w", "MOVEM.l", "MOVEP.w", "MOVEP.l",
    // address and register instructions
    "LEA", "PEA", "LINK", "UNLINK", "EXG", "SWAP", "EXT.w", "EXT.l", "CLR.b", "CLR.w", "CLR.l",
    // program control
    "Bcc", "BSR", "DBcc", "Scc", "JMP", "JSR", "RTS", "RTR", "RTE", "TRAP", "TRAPV", "NOP",
    "STOP", "RESET", "ILLEGAL_LINEA", "ILLEGAL_LINEF",
    // status register
    "MOVEfromSR", "MOVEtoCCR", "MOVEtoSR", "MOVEfromUSP", "MOVEtoUSP", "ANDItoCCR", "ANDItoSR",
    "EORItoCCR", "EORItoSR", "ORItoCCR", "ORItoSR",
    // add and subtract, extended arithmetic and negation
    "ADD.b", "ADD.w", "ADD.l", "ADDA.w", "ADDA.l", "SUB.b", "SUB.w", "SUB.l", "SUBA.w", "SUBA.l",
    "ADDX.b", "ADDX.w", "ADDX.l", "SUBX.b", "SUBX.w", "SUBX.l",
    "NEG.b", "NEG.w", "NEG.l", "NEGX.b", "NEGX.w", "NEGX.l",
    // compare and test
    "CMP.b", "CMP.w", "CMP.l", "CMPA.w", "CMPA.l", "TST.b", "TST.w", "TST.l",
    // multiply, divide and bounds check
    "MULU", "MULS", "DIVU", "DIVS", "CHK",
    // logical
    "AND.b", "AND.w", "AND.l", "OR.b", "OR.w", "OR.l", "EOR.b", "EOR.w", "EOR.l", "NOT.b", "NOT.w",
    "NOT.l",
    // shifts and rotates
    "ASL.b", "ASL.w", "ASL.l", "ASR.b", "ASR.w", "ASR.l", "LSL.b", "LSL.w", "LSL.l", "LSR.b",
    "LSR.w", "LSR.l", "ROL.b", "ROL.w", "ROL.l", "ROR.b", "ROR.w", "ROR.l", "ROXL.b", "ROXL.w",
    "ROXL.l", "ROXR.b", "ROXR.w", "ROXR.l",
    // bit manipulation and TAS
    "BTST", "BCHG", "BCLR", "BSET", "TAS",
    // BCD
    "ABCD", "SBCD", "NBCD",
};

INSTANTIATE_TEST_SUITE_P(Vectors, SingleStepTest, ::testing::ValuesIn(kFiles),
                         [](const auto& info) {
                             std::string name = info.param;
                             for (char& c : name) {
                                 if (c == '.') c = '_';
                             }
                             return name;
                         });

}  // namespace
