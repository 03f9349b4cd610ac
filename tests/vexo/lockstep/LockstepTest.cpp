// Runs generated ARM programs under qemu-arm (-singlestep -d cpu,nochain) and on our core, one
// instruction at a time through the run loop, comparing R0-R15 and N, Z, C, V, Q and T after
// every step. The programs write their data area to standard output now and then; the harness
// serves those write calls from its own memory, so the two outputs compare memory as well, and
// the semihosting console on standard error is compared byte for byte. Every program ends with
// the exit call in Thumb state.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "vexo/ArmBus.h"
#include "vexo/CPU.h"
#include "vexo/Decoder.h"
#include "vexo/Mmu.h"
#include "vexo/Thumb.h"
#include "vexo/Wmmx.h"
#include "vexo/XScaleAccumulator.h"

namespace {

// RAM for the program's segments; the generated programs touch no other memory.
class WindowBus final : public ArmBus {
public:
    WindowBus(uint32_t base, uint32_t size) : base(base), memory(size) {}
    bool Access(uint32_t address, uint32_t size, bool write, void* buffer) override {
        if (address < base || uint64_t(address - base) + size > memory.size()) return false;
        if (write) std::memcpy(&memory[address - base], buffer, size);
        else std::memcpy(buffer, &memory[address - base], size);
        return true;
    }
    bool Fetch(uint32_t address, uint32_t size, void* buffer) override {
        return Access(address, size, false, buffer);
    }
    uint32_t base;
    std::vector<uint8_t> memory;
};

struct Record {
    uint32_t r[16];
    uint32_t psr;
};

std::vector<Record> ReadTrace(const std::string& path) {
    std::vector<Record> records;
    std::ifstream in(path);
    std::string line;
    Record current{};
    unsigned seen = 0;
    while (std::getline(in, line)) {
        for (size_t at = line.find('R'); at != std::string::npos; at = line.find('R', at + 1)) {
            unsigned reg;
            unsigned value;
            if (std::sscanf(line.c_str() + at, "R%2u=%8x", &reg, &value) == 2 && reg < 16) {
                current.r[reg] = value;
                ++seen;
            }
        }
        if (line.rfind("PSR=", 0) == 0) {
            current.psr = uint32_t(std::strtoul(line.c_str() + 4, nullptr, 16));
            if (seen == 16) records.push_back(current);
            seen = 0;
        }
    }
    return records;
}

// Loads the PT_LOAD segments of a 32-bit little-endian ELF file.
bool LoadElf(const std::string& path, WindowBus& bus) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) { uint32_t v; std::memcpy(&v, &file[at], 4); return v; };
    auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, &file[at], 2); return v; };
    if (file.size() < 52 || std::memcmp(file.data(), "\x7f" "ELF\x01\x01", 6) != 0) return false;
    uint32_t phoff = u32(28);
    unsigned phentsize = u16(42), phnum = u16(44);
    for (unsigned i = 0; i < phnum; ++i) {
        size_t ph = phoff + size_t(i) * phentsize;
        if (ph + 32 > file.size() || u32(ph) != 1) continue;
        uint32_t offset = u32(ph + 4), vaddr = u32(ph + 8), filesz = u32(ph + 16);
        if (uint64_t(offset) + filesz > file.size()) return false;
        for (uint32_t k = 0; k < filesz; ++k) {
            if (!bus.Access(vaddr + k, 1, true, &file[offset + k])) return false;
        }
    }
    return true;
}

// Places where the core deliberately differs from qemu-user. Each entry names its reason and
// matches only the instruction words that show the difference; a matching step is not compared
// and our state is taken over from qemu's next record.
struct Exclusion {
    bool (*matches)(uint32_t word);
    const char* reason;
    int (*forgivenRegister)(uint32_t word);  // null: the whole step is skipped
    uint32_t forgivenBits;                   // of that register
    bool accumulatorOnly;                    // with the accumulator, not the iWMMXt unit
};

// Data processing with a register-specified shift by Rs = PC (not the miscellaneous space that
// shares the shape, such as CLZ).
bool ShiftByPc(uint32_t word) {
    bool registerShift = (word & 0x0E000090) == 0x00000010;
    bool miscellaneous = (word & 0x01900000) == 0x01000000;
    return registerShift && !miscellaneous && ((word >> 8) & 15) == 15;
}

// The console calls of semihosting: SWI 0x123456 in ARM state, SWI 0xAB translated from Thumb.
bool SemihostingCall(uint32_t word) {
    return (word & 0x0FFFFFFF) == 0x0F123456 || word == 0xEF0000AB;
}

int R0(uint32_t) { return 0; }

// MRA: MRRC of coprocessor 0 with opcode 0 and CRm 0.
bool Mra(uint32_t word) { return (word & 0x0FF00FFF) == 0x0C500000; }
int MraHighRegister(uint32_t word) { return (word >> 16) & 15; }

const Exclusion kExclusions[] = {
    // The shift amount here is the low byte of the stored R15 (instruction + 4); qemu reads
    // instruction + 8. HandlerTest covers the value.
    {ShiftByPc, "PC as Rs reads instruction + 4 here", nullptr, 0, false},
    // qemu leaves 0xDEADBEEF in R0 after a console call; the core changes no register.
    // ExceptionTest covers the registers.
    {SemihostingCall, "semihosting leaves R0 alone here", R0, 0xFFFFFFFF, false},
    // qemu's acc0 is the 64-bit wR0: its MRA returns bits 32-63 where the 40-bit accumulator
    // gives bits 32-39 zero-extended. Bits 7-0 of RdHi are compared. ExceptionTest covers the rest.
    // The same word is TMRRC of wR0 when the iWMMXt unit is installed, and compared whole.
    {Mra, "the accumulator is 40 bits wide here", MraHighRegister, 0xFFFFFF00, true},
};

const Exclusion* FindExclusion(uint32_t word, bool iwmmxt = false) {
    for (const Exclusion& e : kExclusions) {
        if (e.matches(word) && !(iwmmxt && e.accumulatorOnly)) return &e;
    }
    return nullptr;
}

// The generated program's data area, as gen_program.py writes it out.
constexpr size_t kAreaSize = 2048;

// SWI 0 with R7 = 4 (in Thumb state, the translated word): the Linux write call.
bool IsWriteCall(const ArmCpu* cpu, uint32_t word) { return word == 0xEF000000 && cpu->gpr[7] == 4; }

uint32_t ComparedPsr(uint32_t psr) { return psr & 0xF8000020; }  // N Z C V Q and T

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Identity-maps the window with cacheable sections, so that the run loop fetches through the
// decoded-instruction cache. The table sits in the window's last 16 KiB, which no program uses.
void MapWindow(ArmCpu* cpu, WindowBus& bus) {
    constexpr uint32_t kTable = 0x104000;
    for (uint32_t section = 0; section < 2; ++section) {
        uint32_t descriptor = section << 20 | 0xC0E;  // AP 3, domain 0, C and B, section
        ASSERT_TRUE(bus.Access(kTable + 4 * section, 4, true, &descriptor));
    }
    auto* mmu = static_cast<ArmMmuState*>(cpu->memProt);
    mmu->tableBase = kTable;
    mmu->domainAccess = 3;
    mmuNewTlbGeneration(mmu);
}

// The word the next step runs, as the exclusions see it: a Thumb halfword is translated.
uint32_t PeekWord(ArmCpu* cpu, WindowBus& bus) {
    uint32_t word = 0;
    if (cpu->flagT) {
        uint16_t halfword = 0;
        bus.Access(cpu->gpr[15], 2, false, &halfword);
        word = thumbToArmTable[halfword] ? thumbToArmTable[halfword] : halfword;
    } else {
        bus.Read32(cpu->gpr[15], &word);
    }
    return word;
}

// Each program is stepped through the real run loop (cpuRunMmu with a budget of one), with the
// MMU on and the code cached, and compared with qemu after every instruction; or, with freeRun,
// run from one write call to the next with the whole budget in between and compared there.
void RunLockstep(const std::string& elf, const char* qemuCpu, bool freeRun, bool iwmmxt = false) {
    if (std::system("command -v qemu-arm >/dev/null 2>&1") != 0) GTEST_SKIP() << "qemu-arm not installed";
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("quarvel-lockstep-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string trace = (dir / "trace").string(), output = (dir / "output").string();
    std::string errors = (dir / "errors").string();
    std::string command = std::string("qemu-arm -cpu ") + qemuCpu + " -singlestep -d cpu,nochain -D '" + trace + "' '" +
                          elf + "' > '" + output + "' 2> '" + errors + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<Record> records = ReadTrace(trace);
    std::string qemuOutput = ReadFile(output), qemuErrors = ReadFile(errors);
    std::filesystem::remove_all(dir);
    ASSERT_GT(records.size(), 10u);

    WindowBus bus(0x8000, 0x100000);
    ASSERT_TRUE(LoadElf(elf, bus));
    // The free-running mode reads and writes the window in place, as the SoC's main RAM is
    // (no display watch here); the stepped mode goes through the bus for every access.
    static const uint32_t kNoWatch[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    if (freeRun) {
        bus.directRead = bus.memory.data();
        bus.directReadBase = bus.base;
        bus.directReadSize = uint32_t(bus.memory.size());
        bus.directWrite = bus.memory.data();
        bus.directWriteWatchLower = kNoWatch;
        bus.directWriteWatchEnd = &kNoWatch[0];
    }
    ArmCpu* cpu = cpuCreate(0, &bus, kMemModelMmu, 1, 0x69052D06, nullptr, nullptr, nullptr);
    MapWindow(cpu, bus);
    // The DSP coprocessor or the iWMMXt unit as the PXA SoC installs them, opened for the program.
    XScaleAccumulator accumulator{};
    WmmxState wmmx{};
    if (iwmmxt) {
        cpu->coprocSlots[0] = {wmmxCp0Xfer, wmmxCp0Cdp, wmmxCp0LoadStore, wmmxTmcrrTmrrc, &wmmx};
        cpu->coprocSlots[1] = {wmmxCp1Xfer, wmmxCp1Cdp, wmmxCp1LoadStore, wmmxCp1TwoRegRefuse, &wmmx};
    } else {
        cpu->coprocSlots[0] = {xscaleAccMia, nullptr, nullptr, xscaleAccMarMra, &accumulator};
    }
    cpu->cpAccess = 3;
    ASSERT_TRUE(cpuWriteCpsr(cpu, records[0].psr));
    for (int i = 0; i < 16; ++i) cpu->gpr[i] = records[0].r[i];

    size_t steps = 0, excluded = 0, skipped = 0, mismatches = 0;
    std::string ourOutput;
    // write(fd, buffer, count), served from our memory.
    auto serveWrite = [&] {
        for (uint32_t k = 0; k < cpu->gpr[2]; ++k) {
            uint8_t byte = 0;
            bus.Access(cpu->gpr[1] + k, 1, false, &byte);
            ourOutput.push_back(char(byte));
        }
        cpu->gpr[0] = cpu->gpr[2];
        cpu->gpr[15] += cpu->flagT ? 2 : 4;
    };
    auto compare = [&](const Record& want, uint32_t word) {
        bool same = ComparedPsr(cpuComposeCpsr(cpu)) == ComparedPsr(want.psr);
        for (int i = 0; i < 16; ++i) same = same && cpu->gpr[i] == want.r[i];
        if (same || ++mismatches > 10) return;
        std::ostringstream diff;
        diff << std::hex << "word 0x" << word << " at 0x" << cpu->instrAddr << ":";
        for (int i = 0; i < 16; ++i) {
            if (cpu->gpr[i] != want.r[i]) diff << " R" << std::dec << i << std::hex << " 0x" << cpu->gpr[i] << " want 0x" << want.r[i];
        }
        diff << " psr 0x" << cpuComposeCpsr(cpu) << " want 0x" << want.psr;
        ADD_FAILURE() << diff.str();
        // Continue from qemu's state so that one difference is reported once.
        for (int i = 0; i < 16; ++i) cpu->gpr[i] = want.r[i];
        cpuWriteCpsr(cpu, want.psr);
    };
    // The word at a record's PC, and whether a Thumb BL/BLX pair starts there (one qemu step, two
    // instructions of ours).
    auto wordAt = [&](const Record& r) {
        uint32_t word = 0;
        bus.Access(r.r[15], (r.psr & 0x20) ? 2 : 4, false, &word);
        return word;
    };
    auto pairAt = [&](const Record& r) {
        uint32_t word = wordAt(r);
        return (r.psr & 0x20) && word >= 0xF000 && word < 0xF800;
    };
    auto writeCallAt = [&](const Record& r) {
        uint32_t word = wordAt(r);
        return r.r[7] == 4 && ((r.psr & 0x20) ? word == 0xDF00 : word == 0xEF000000);
    };

    testing::internal::CaptureStderr();
    if (freeRun) {
        // From one write call to the next, the run loop runs with the whole budget in between;
        // the state is compared there and at the end.
        for (size_t n = 0; n + 1 < records.size();) {
            size_t next = n;
            uint32_t budget = 0;
            while (next + 1 < records.size() && !writeCallAt(records[next])) budget += pairAt(records[next++]) ? 2 : 1;
            while (budget) {
                uint32_t ran = cpuRunMmu(cpu, budget);
                if (ran == 0) break;
                budget -= ran;
                steps += ran;
            }
            compare(records[next], PeekWord(cpu, bus));
            if (next + 1 >= records.size()) break;
            serveWrite();
            n = next + 1;
        }
    } else {
        for (size_t n = 0; n + 1 < records.size(); ++n) {
            uint32_t word = PeekWord(cpu, bus);
            if (IsWriteCall(cpu, word)) {
                serveWrite();
            } else {
                // qemu runs the two halves of a Thumb BL or BLX as one instruction; so do we here.
                uint32_t budget = cpu->flagT && word >= 0xF000 && word < 0xF800 ? 2 : 1;
                uint32_t ran = cpuRunMmu(cpu, budget);
                if (ran != budget) {
                    ADD_FAILURE() << "the run loop ran " << ran << " instructions";
                    break;
                }
            }
            ++steps;
            const Record& want = records[n + 1];
            if (const Exclusion* e = FindExclusion(word, iwmmxt)) {
                ++excluded;
                if (!e->forgivenRegister) {
                    ++skipped;
                    for (int i = 0; i < 16; ++i) cpu->gpr[i] = want.r[i];
                    cpuWriteCpsr(cpu, want.psr);
                    continue;
                }
                uint32_t& reg = cpu->gpr[e->forgivenRegister(word)];
                reg = (reg & ~e->forgivenBits) | (want.r[e->forgivenRegister(word)] & e->forgivenBits);
            }
            compare(want, word);
        }
    }
    std::string ourErrors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(ourErrors, qemuErrors) << "the semihosting console differs";
    ASSERT_EQ(ourOutput.size(), qemuOutput.size()) << "the data area was written a different number of times";
    for (size_t at = 0; at < ourOutput.size(); ++at) {
        if (ourOutput[at] != qemuOutput[at]) {
            ADD_FAILURE() << "memory differs in dump " << at / kAreaSize << " at area offset 0x" << std::hex
                          << at % kAreaSize;
            break;
        }
    }
    // The last record is the exit call (a Thumb SWI), which ends the program under qemu.
    uint16_t last;
    ASSERT_TRUE(bus.Access(cpu->gpr[15], 2, false, &last));
    EXPECT_EQ(cpu->flagT, 1);
    EXPECT_EQ(last & 0xFF00, 0xDF00) << "did not end at the exit call";
    testing::Test::RecordProperty("steps", int(steps));
    testing::Test::RecordProperty("excluded", int(excluded));
    EXPECT_LT(skipped * 100, steps) << "whole steps left uncompared";
    cpuDestroy(cpu);
}

// One program per part of gen_program.py, built at build time.
class LockstepProgram : public testing::TestWithParam<const char*> {};

TEST_P(LockstepProgram, AgreesWithQemu) {
    // qemu's pxa255 has no accumulator; its pxa270 keeps acc0 in the iWMMXt unit.
    std::string part = GetParam();
    bool iwmmxt = part == "wmmx";
    const char* qemuCpu = part == "xscale_dsp" || iwmmxt ? "pxa270" : "pxa255";
    RunLockstep(std::string(LOCKSTEP_DIR) + "/vexo_lockstep_" + part + ".elf", qemuCpu, false, iwmmxt);
}

// The same programs in long slices. The parts whose steps need an exclusion cannot run freely:
// data processing (PC as Rs), semihosting (qemu's R0) and the accumulator (qemu's 64 bits).
class FreeRunningProgram : public testing::TestWithParam<const char*> {};

TEST_P(FreeRunningProgram, AgreesWithQemuAtEveryWriteCall) {
    RunLockstep(std::string(LOCKSTEP_DIR) + "/vexo_lockstep_" + GetParam() + ".elf", "pxa255", true);
}

INSTANTIATE_TEST_SUITE_P(Parts, FreeRunningProgram,
                         testing::Values("multiply", "single", "extra", "block", "branch", "thumb_dataproc",
                                         "thumb_formats", "loop"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Parts, LockstepProgram,
                         testing::Values("dataproc", "multiply", "single", "extra", "block", "branch",
                                         "thumb_dataproc", "thumb_formats", "semihosting", "loop",
                                         "xscale_dsp", "wmmx"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST(LockstepTest, ExclusionsMatchOnlyTheirOwnWords) {
    EXPECT_NE(FindExclusion(0xE0000F12), nullptr);   // AND R0, R0, R2, LSL PC
    EXPECT_EQ(FindExclusion(0xE0000312), nullptr);   // AND R0, R0, R2, LSL R3
    EXPECT_EQ(FindExclusion(0xE0000F02), nullptr);   // AND R0, R0, R2, LSL #30
    EXPECT_EQ(FindExclusion(0xE0000F92), nullptr);   // MUL R0, R2, PC
    EXPECT_EQ(FindExclusion(0xE16F0F11), nullptr);   // CLZ R0, R1
    EXPECT_EQ(FindExclusion(0xE12FFF1F), nullptr);   // BX PC
    EXPECT_NE(FindExclusion(0xE1B00F32), nullptr);   // MOVS R0, R2, LSR PC
    EXPECT_NE(FindExclusion(0xEF123456), nullptr);   // SWI 0x123456
    EXPECT_NE(FindExclusion(0xEF0000AB), nullptr);   // Thumb SWI 0xAB
    EXPECT_EQ(FindExclusion(0xEF000000), nullptr);   // SWI 0
    EXPECT_EQ(FindExclusion(0xEF1234AB), nullptr);
    EXPECT_NE(FindExclusion(0xEC554000), nullptr);   // MRA R4, R5, acc0
    EXPECT_EQ(FindExclusion(0xEC454000), nullptr);   // MAR acc0, R4, R5
    EXPECT_EQ(FindExclusion(0xEC554100), nullptr);   // MRRC of coprocessor 1
    EXPECT_EQ(FindExclusion(0xEC554000, true), nullptr);  // TMRRC R4, R5, wR0
}

}  // namespace
