// Runs the recorded single-instruction 68000 tests on the flat test device and compares
// registers, status register and memory with the recorded result; a write to memory the
// recorded run does not hold is a difference too.
#include <gtest/gtest.h>

#include <algorithm>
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

// Guest writes start after this many entries of FlatGlue::dirty: the ones before are the test's
// own set-up.
size_t gSetupWrites = 0;
// The instruction left an odd PC, and the runner ran on to the fetch that faults there.
bool gRanToOddTarget = false;
// The address of the instruction this core stacks in an address error's frame: the one that
// made the faulting access, or the odd target whose fetch faulted.
uint32_t gFaultingInstruction = 0;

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
    gSetupWrites = FlatGlue::dirty.size();
}

uint32_t Opcode(const Vector& t) { return t.initial.prefetch[0]; }

bool Raised(int32_t vector) {
    for (int32_t v : FlatGlue::exceptions) {
        if (v == vector) return true;
    }
    return false;
}

// One way in which this core's result differs from the recorded one.
struct Difference {
    enum Kind {
        kDataRegister,
        kAddressRegister,  // A0-A6, USP and SSP
        kStatusRegister,
        kPc,
        kMemory,           // a recorded word outside the exception frame
        kStackedStatus,    // the status register word of the exception frame
        kGroup0Frame,      // the other words of an address or bus error's frame
        kFramePosition,    // a word where this core's group-0 frame lies and the recorded one not
        kUnrecordedWrite,  // a byte written where the recorded run has no memory
    } kind;
    std::string what;
    uint32_t got, want;
    uint32_t address = 0;  // of the memory kinds
    uint32_t frameOffset = 0;  // of kGroup0Frame: the word's offset in the frame
};

std::string Describe(const std::vector<Difference>& diffs) {
    std::string text;
    for (const Difference& d : diffs) {
        char line[160];
        snprintf(line, sizeof line, " %s=%08x(want %08x)", d.what.c_str(), d.got, d.want);
        text += line;
    }
    return text;
}

// Registers, status register, PC and memory after the run against the recorded final state.
std::vector<Difference> Compare(const Vector& t) {
    std::vector<Difference> diffs;
    auto check = [&](Difference::Kind kind, std::string what, uint32_t got, uint32_t want) {
        if (got != want) diffs.push_back({kind, std::move(what), got, want});
    };
    const CpuState& f = t.final;
    static const char* names[] = {"d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7",
                                  "a0", "a1", "a2", "a3", "a4", "a5", "a6"};
    for (int i = 0; i < 15; ++i) {
        check(i < 8 ? Difference::kDataRegister : Difference::kAddressRegister, names[i], regs.reg[i],
              i < 8 ? f.d[i] : f.a[i - 8]);
    }
    PackStatusRegister();
    check(Difference::kStatusRegister, "sr", regs.sr, f.sr);
    check(Difference::kAddressRegister, "usp", regs.s ? regs.usp : regs.reg[15], f.usp);
    check(Difference::kAddressRegister, "ssp", regs.s ? regs.reg[15] : regs.isp, f.ssp);
    // While STOP waits, the 68000 has not refilled its prefetch: the recorded PC is then the
    // address of the next instruction itself.
    const bool stopped = (Opcode(t) == 0x4E72) && regs.stopped;
    check(Difference::kPc, "pc", regs.pc, stopped ? f.pc : f.pc - 4);

    // The frame this core stacked, if any: the status register at +0, or at +8 in the 14-byte
    // frame of a bus or address error. A group-0 frame is compared with the recorded one where
    // each processor put its own, so that a different frame position shows only as different
    // stack pointers.
    const bool framed = !FlatGlue::exceptions.empty();
    const bool group0 = Raised(2) || Raised(3);
    const uint32_t frame = (regs.s ? regs.reg[15] : regs.isp) & 0xFFFFFF;
    const uint32_t recordedFrame = f.ssp & 0xFFFFFF;
    auto inFrame = [](uint32_t address, uint32_t base) { return ((address - base) & 0xFFFFFF) < 14; };
    std::vector<uint32_t> recorded;
    for (const auto& [address, word] : f.ram) {
        const uint32_t a = address & 0xFFFFFE;
        recorded.push_back(a);
        char where[16];
        snprintf(where, sizeof where, "[%06x]", a);
        Difference::Kind kind = Difference::kMemory;
        uint32_t got = FlatGlue::Peek16(a);
        uint32_t offset = 0;
        if (group0 && t.addressError && inFrame(a, recordedFrame)) {
            offset = (a - recordedFrame) & 0xFFFFFF;
            kind = offset == 8 ? Difference::kStackedStatus : Difference::kGroup0Frame;
            got = FlatGlue::Peek16(frame + offset);
        } else if (group0 && t.addressError && inFrame(a, frame)) {
            kind = Difference::kFramePosition;
        } else if (framed && !group0 && a == frame) {
            kind = Difference::kStackedStatus;
        }
        if (got != word) diffs.push_back({kind, where, got, word, a, offset});
    }
    std::sort(recorded.begin(), recorded.end());
    for (size_t i = gSetupWrites; i < FlatGlue::dirty.size(); ++i) {
        const uint32_t a = FlatGlue::dirty[i] & 0xFFFFFE;
        const auto at = std::lower_bound(recorded.begin(), recorded.end(), a);
        if (at != recorded.end() && *at == a) continue;
        recorded.insert(at, a);  // reported once per word
        char where[24];
        snprintf(where, sizeof where, "unrecorded[%06x]", a);
        const bool moved = group0 && t.addressError && inFrame(a, frame);
        diffs.push_back({moved ? Difference::kFramePosition : Difference::kUnrecordedWrite, where,
                         FlatGlue::Peek16(a), 0, a});
    }
    return diffs;
}

// N, Z, V and C: this core and the 68000 set them at different points around the access that
// faults.
constexpr uint32_t kAddressErrorFlags = 0x0F;

// What an exclusion forgives; every difference outside it still fails the test.
struct Allowance {
    uint32_t statusBits = 0;         // bits of the status register and of the stacked one
    bool addressRegisters = false;   // A0-A6, USP, SSP
    // The group-0 frame's position, and its other words where they hold what this core stacks
    // (DesignedFrameWord).
    bool group0Frame = false;
};

// A word of this core's 14-byte frame other than the status register: zeros for the access
// information, the access address and the instruction register, then the faulting
// instruction's address.
uint32_t DesignedFrameWord(uint32_t offset) {
    if (offset == 10) return gFaultingInstruction >> 16;
    if (offset == 12) return gFaultingInstruction & 0xFFFF;
    return 0;
}

// T0 and M, when this core's status register or the one it stacked holds either: the 68000
// reads both as 0.
uint32_t T0AndMBits(const std::vector<Difference>& diffs) {
    for (const Difference& d : diffs) {
        const bool status = d.kind == Difference::kStatusRegister || d.kind == Difference::kStackedStatus;
        if (status && (d.got & 0x5000)) return 0x5000;
    }
    return 0;
}

bool OnlyDiffersIn(const std::vector<Difference>& diffs, const Allowance& allow) {
    for (const Difference& d : diffs) {
        switch (d.kind) {
            case Difference::kStatusRegister:
            case Difference::kStackedStatus:
                if ((d.got ^ d.want) & ~allow.statusBits) return false;
                break;
            case Difference::kAddressRegister:
                if (!allow.addressRegisters) return false;
                break;
            case Difference::kGroup0Frame:
                if (!allow.group0Frame || d.got != DesignedFrameWord(d.frameOffset)) return false;
                break;
            case Difference::kFramePosition:
                if (!allow.group0Frame) return false;
                break;
            default: return false;
        }
    }
    return true;
}

// X and C (the decimal carry), N and V (from the result byte): the flags in which the 68000's
// correction of invalid digits differs. Z differs in none of the recorded tests.
constexpr uint32_t kDecimalResultFlags = 0x1B;

bool IsDecimal(const Vector& t) {
    const uint32_t opcode = Opcode(t);
    return (opcode & 0xB1F0) == 0x8100 || (opcode & 0xFFC0) == 0x4800;  // ABCD, SBCD; NBCD
}

// The bytes a decimal instruction works on and where its result goes: the registers of the
// register forms, else the byte reads and the byte write of a second run of the test.
struct DecimalOperation {
    std::vector<uint32_t> operands;
    int resultRegister = -1;     // Dx, or Dn of NBCD
    uint32_t resultAddress = 0;  // of the memory forms
};

DecimalOperation Decimal(const Vector& t) {
    const uint32_t opcode = Opcode(t);
    const CpuState& s = t.initial;
    const bool nbcd = (opcode & 0xF000) == 0x4000;
    if (!nbcd && !(opcode & 8)) {
        const int x = int((opcode >> 9) & 7);
        return {{s.d[opcode & 7] & 0xFF, s.d[x] & 0xFF}, x};
    }
    if (nbcd && !(opcode & 0x38)) return {{s.d[opcode & 7] & 0xFF}, int(opcode & 7)};
    Load(s);
    FlatGlue::recordAccesses = true;
    FlatGlue::Step();
    DecimalOperation op;
    for (const FlatAccess& a : FlatGlue::accesses) {
        if (a.size != 1) continue;
        if (a.kind == FlatAccess::kRead) op.operands.push_back(a.value);
        else op.resultAddress = a.address & 0xFFFFFF;
    }
    return op;
}

// ABCD, SBCD or NBCD with a digit above 9 whose differences lie in the result byte and in the
// flags the decimal corrections derive from it.
bool InvalidDigitDiffersInTheResult(const Vector& t, const std::vector<Difference>& diffs) {
    if (!IsDecimal(t)) return false;
    const DecimalOperation op = Decimal(t);
    auto invalidDigit = [](uint32_t byte) { return (byte & 0x0F) > 9 || (byte >> 4) > 9; };
    if (std::none_of(op.operands.begin(), op.operands.end(), invalidDigit)) return false;
    const std::string resultRegister = std::string("d") + char('0' + op.resultRegister);
    const uint32_t resultLane = (op.resultAddress & 1) ? 0x00FF : 0xFF00;
    std::vector<Difference> rest;
    for (const Difference& d : diffs) {
        const uint32_t changed = d.got ^ d.want;
        const bool inRegister = op.resultRegister >= 0 && d.kind == Difference::kDataRegister &&
                                d.what == resultRegister && (changed & ~0xFFu) == 0;
        const bool inMemory = op.resultRegister < 0 && d.kind == Difference::kMemory &&
                              d.address == (op.resultAddress & ~1u) && (changed & ~resultLane) == 0;
        if (!inRegister && !inMemory) rest.push_back(d);
    }
    return OnlyDiffersIn(rest, {kDecimalResultFlags});
}

// LINK A7: the long pushed is A7 after the decrement (this core) instead of before (the 68000).
bool LinkA7PushesTheLoweredA7(const Vector& t, const std::vector<Difference>& diffs) {
    if ((Opcode(t) & 7) != 7 || !FlatGlue::exceptions.empty()) return false;
    const uint32_t a7 = (t.initial.sr & 0x2000) ? t.initial.ssp : t.initial.usp;
    const uint32_t pushed = (a7 - 4) & 0xFFFFFF;
    for (const Difference& d : diffs) {
        if (d.kind != Difference::kMemory || (d.address != pushed && d.address != pushed + 2)) return false;
    }
    return FlatGlue::Peek32(pushed) == a7 - 4;
}

// The 68000 encodings 0x61FF and 0x6xFF are BSR.B and Bcc.B with displacement -1, which fault at
// the odd target; this core runs them as the long branches of later processors.
bool LongBranchEncoding(const Vector& t) { return (Opcode(t) & 0xF0FF) == 0x60FF; }

// Why the runner ran on to an odd target: the instruction itself finished here (the return
// address pushed, the counter of DBcc decremented, the stack popped), and the fetch from the
// target raised the address error. Allowed: the stack pointers, the pushed return address, the
// counter's low word, and what any address error this core raises may show.
bool OddTargetFaultsAtTheFetch(const Vector& t, const std::vector<Difference>& diffs) {
    if (!gRanToOddTarget || !t.addressError || !Raised(3)) return false;
    const uint32_t a7 = (t.initial.sr & 0x2000) ? t.initial.ssp : t.initial.usp;
    const bool dbcc = (Opcode(t) & 0xF0F8) == 0x50C8;
    std::vector<Difference> rest;
    for (const Difference& d : diffs) {
        const bool memory = d.kind == Difference::kMemory || d.kind == Difference::kUnrecordedWrite;
        const bool pushed = memory && ((d.address - (a7 - 4)) & 0xFFFFFF) < 4;
        const bool counter = dbcc && d.what == std::string("d") + char('0' + (Opcode(t) & 7)) &&
                             ((d.got ^ d.want) & 0xFFFF0000) == 0;
        if (!pushed && !counter) rest.push_back(d);
    }
    return OnlyDiffersIn(rest, {kAddressErrorFlags | T0AndMBits(diffs), true, true});
}

// The differences an address error that this core raised itself may show.
bool AddressErrorDifference(const Vector& t, const std::vector<Difference>& diffs) {
    if (!t.addressError || !Raised(3)) return false;
    return OnlyDiffersIn(diffs, {kAddressErrorFlags | T0AndMBits(diffs), true, true});
}

// Where the design and the recorded 68000 part ways. An entry excludes a test only when the
// test matches its condition and every difference lies inside the entry's allowance; both are
// judged after the run (regs and memory hold this core's result).
struct Exclusion {
    const char* file;  // "" for every file
    const char* reason;
    std::function<bool(const Vector&, const std::vector<Difference>&)> matches;
};

const std::vector<Exclusion>& Exclusions() {
    static const std::vector<Exclusion> table = {
        {"LINK", "LINK A7: this core pushes A7 after lowering it, the 68000 before",
         LinkA7PushesTheLoweredA7},
        {"", "an odd branch, jump or return target: this core finishes the instruction and raises "
             "the address error at the fetch from the target; the 68000 raises it inside the "
             "instruction, before it pushes a return address or writes the counter of DBcc",
         OddTargetFaultsAtTheFetch},
        {"BSR", "0x61FF: BSR.L with a 32-bit displacement in this core, BSR.B with displacement -1 "
                "on the 68000",
         [](const Vector& t, const auto&) { return LongBranchEncoding(t); }},
        {"Bcc", "0x6xFF: Bcc.L in this core, which raises an address error when taken; Bcc.B with "
                "displacement -1 on the 68000",
         [](const Vector& t, const auto&) { return LongBranchEncoding(t); }},
        {"", "address error raised by this core: it abandons the instruction at the faulting access, "
             "with its own order of address-register updates and of the condition codes around "
             "that access, and stacks zeros for the access information, access address and "
             "instruction register and the faulting instruction's address as the PC; the 68000's "
             "microcode updates registers and prefetches at other points",
         AddressErrorDifference},
        {"", "ABCD, SBCD and NBCD with a digit above 9: this core runs invalid digits through the "
             "same decimal corrections as valid ones, while the 68000's correction of such digits "
             "differs in the result byte and in the flags taken from it",
         InvalidDigitDiffersInTheResult},
        {"", "N and V of ABCD, SBCD and NBCD (undefined in the programmer's manual): this core sets "
             "N from bit 7 of the result, V of ABCD and SBCD as bit 7 of (S xor D) and (D xor R), "
             "and keeps V on NBCD; the 68000 derives both from its uncorrected and corrected sums",
         [](const Vector& t, const auto& diffs) { return IsDecimal(t) && OnlyDiffersIn(diffs, {0x0A}); }},
        {"", "a status register loaded with T0 or M set: the 68000 has neither bit and reads them "
             "as 0; this core keeps them",
         [](const Vector&, const auto& diffs) { return OnlyDiffersIn(diffs, {0x5000}); }},
        {"DIVU", "quotient overflow: the 68000 leaves N and Z as its abandoned division left them; "
                 "this core sets N = 1 and keeps Z",
         [](const Vector&, const auto& diffs) {
             return FlatGlue::exceptions.empty() && flagV && OnlyDiffersIn(diffs, {0x0C});
         }},
        {"DIVS", "as DIVU",
         [](const Vector&, const auto& diffs) {
             return FlatGlue::exceptions.empty() && flagV && OnlyDiffersIn(diffs, {0x0C});
         }},
        {"CHK", "condition codes the 68000 leaves undefined come out of its comparisons (Z, V and "
                "C, and N when it does not trap); this core changes only N, and only when it traps",
         [](const Vector&, const auto& diffs) { return OnlyDiffersIn(diffs, {Raised(6) ? 0x07u : 0x0Fu}); }},
    };
    return table;
}

// The sanitizer build runs every eighth test of each file: the same code paths at a fraction of
// the time. gcc says so with __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SINGLE_STEP_UNDER_ASAN
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(SINGLE_STEP_UNDER_ASAN)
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
    ASSERT_TRUE(std::ifstream(path).good()) << "no test vectors at " << path;
    const std::vector<Vector> tests = LoadFile(path);
    ASSERT_FALSE(tests.empty()) << path;
    size_t passed = 0, excluded = 0, failed = 0;
    for (size_t i = 0; i < tests.size(); i += kStride) {
        const Vector& t = tests[i];
        Load(t.initial);
        gFaultingInstruction = regs.pc;
        FlatGlue::Step();
        // This core takes the address error of an odd branch, jump or return target at the
        // fetch from that target: run up to it.
        gRanToOddTarget = (regs.pc & 1) && FlatGlue::exceptions.empty();
        if (gRanToOddTarget) {
            gFaultingInstruction = regs.pc;
            FlatGlue::Step();
        }
        const std::vector<Difference> diffs = Compare(t);
        if (diffs.empty()) {
            ++passed;
            continue;
        }
        bool skip = false;
        for (const Exclusion& e : Exclusions()) {
            if ((!*e.file || file == e.file) && e.matches(t, diffs)) skip = true;
        }
        if (skip) {
            ++excluded;
        } else {
            if (++failed <= 5) ADD_FAILURE() << t.name << ":" << Describe(diffs);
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
