// The database list against a small Palm OS played by the host: PACE's system-call callout is an
// ARM routine that enters PACE again for a 68k routine calling one host stub, which answers the
// call from a table of databases by reading the caller's arguments on its 68k stack and writing
// D0 and A0 into its state block.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "FakePace.h"
#include "pace/DbTools.h"
#include "vexo/CpuSavestate.h"

using namespace fakepace;

namespace {

constexpr uint32_t kArmRoutine = kPvRamBase + 0x9000;
constexpr uint32_t kInnerBlock = kPvRamBase + 0xA000;
constexpr uint32_t kInnerCode = kPvRamBase + 0xB000;
constexpr uint32_t kInnerStackTop = kPvRamBase + 0xC000;
constexpr uint32_t kOsStub = kPvRamBase + 0xD000;
constexpr uint32_t kHeap = kPvRamBase + 0x40000;

constexpr uint32_t FourCc(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint8_t(text[3]);
}

struct FakeDb {
    std::string name;
    uint32_t localID, creator, type;
    uint16_t attributes;
    uint16_t infoError = 0;
};

struct FakeOs {
    Rig& rig;
    std::vector<FakeDb> dbs;
    bool allocationFails = false;
    uint32_t heap = kHeap;
    std::map<uint16_t, int> calls;
    int frees = 0;

    uint32_t Arg32(uint32_t a7, uint32_t offset) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < 4; ++i) value = value << 8 | Byte(a7 + offset + i);
        return value;
    }
    uint16_t Arg16(uint32_t a7, uint32_t offset) { return uint16_t(Byte(a7 + offset) << 8 | Byte(a7 + offset + 1)); }
    uint8_t Byte(uint32_t address) {
        uint32_t value = 0;
        memBusAccess(rig.soc->bus, address, 1, false, &value);
        return uint8_t(value);
    }
    void Put32(uint32_t address, uint32_t value) {
        uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        if (address) rig.Write(address, bytes, 4);
    }
    void Put16(uint32_t address, uint16_t value) {
        uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
        if (address) rig.Write(address, bytes, 2);
    }

    // One system call of the application whose state block is at kStateBlock.
    void Serve(uint16_t trap) {
        ++calls[trap];
        uint32_t a7 = rig.Saved(16), d0 = 0, a0 = 0;
        switch (trap) {
            case 0xA03A: d0 = 1; break;
            case 0xA043: d0 = uint32_t(dbs.size()); break;
            case 0xA044: {
                uint16_t index = Arg16(a7, 2);
                d0 = index < dbs.size() ? dbs[index].localID : 0;
                break;
            }
            case 0xA046: {
                uint32_t id = Arg32(a7, 2);
                const FakeDb* db = nullptr;
                for (const FakeDb& candidate : dbs) {
                    if (candidate.localID == id) db = &candidate;
                }
                if (!db || db->infoError) {
                    d0 = db ? db->infoError : 0x0202;
                    break;
                }
                uint32_t nameP = Arg32(a7, 6);
                std::string name = db->name;
                name.push_back('\0');
                rig.Write(nameP, name.data(), uint32_t(name.size()));
                Put16(Arg32(a7, 10), db->attributes);
                Put32(Arg32(a7, 42), db->type);
                Put32(Arg32(a7, 46), db->creator);
                break;
            }
            case 0xA013:
                a0 = allocationFails ? 0 : heap;
                heap += (Arg32(a7, 0) + 3) & ~3u;
                break;
            case 0xA012: ++frees; break;
            default: d0 = 0xFFFF; break;
        }
        rig.WriteWord(kStateBlock + 4, d0);
        rig.WriteWord(kStateBlock + 36, a0);
    }

    explicit FakeOs(Rig& rig) : rig(rig) {
        const uint32_t routine[] = {
            0xE52DE004,  // PUSH {LR}
            0xE3A00202,  // MOV R0, #0x20000000
            0xE2800A0A,  // ADD R0, R0, #0xA000: the OS's state block
            0xE5801004,  // STR R1, [R0, #4]: the trap word in its D0
            0xE3A0C202,  // MOV R12, #0x20000000
            0xE28CCA0B,  // ADD R12, R12, #0xB000
            0xE580C044,  // STR R12, [R0, #68]: PC at the start of the OS's routine
            0xE28CCA01,  // ADD R12, R12, #0x1000
            0xE24CC004,  // SUB R12, R12, #4
            0xE580C040,  // STR R12, [R0, #64]: A7 on the sentinel
            0xE3A0C201,  // MOV R12, #0x10000000
            0xE38CCA01,  // ORR R12, R12, #0x1000: PACE's entry
            0xE1A0E00F,  // MOV LR, PC
            0xE12FFF1C,  // BX R12
            0xE49DF004,  // POP {PC}
        };
        rig.Write(kArmRoutine, routine, sizeof routine);
        rig.soc->paceHookInfo->syscall = kArmRoutine;
        rig.Code({0x4EB9, uint16_t(kOsStub >> 16), uint16_t(kOsStub), 0x4E75}, kInnerCode);  // JSR stub; RTS
        uint8_t sentinel[4] = {0xFF, 0xFF, 0xFF, 0xF0};
        rig.Write(kInnerStackTop - 4, sentinel, 4);
        syscallDispatchRegisterM68kStub(rig.soc->syscallDispatch, kOsStub,
                                        [this](ArmCpu*, uint32_t, auto&) { Serve(uint16_t(regs.reg[0])); });
        rig.Code({0x4E71, 0x4E4F, 0xA11D, 0x60F8});  // NOP, the marker, and round again
        rig.Block();
    }
};

struct DbListTest : testing::Test {
    std::unique_ptr<Rig> rig;
    std::unique_ptr<FakeOs> os;
    void SetUp() override {
        testing::internal::CaptureStdout();
        rig = std::make_unique<Rig>();
        testing::internal::GetCapturedStdout();
        os = std::make_unique<FakeOs>(*rig);
    }
};

}  // namespace

TEST_F(DbListTest, ListsEveryDatabaseAndSkipsTheUnreadable) {
    os->dbs = {
        {"MemoPad", 0x00001000, FourCc("memo"), FourCc("appl"), 0x0001},
        {"Saved Preferences", 0x80002000, FourCc("psys"), FourCc("sprf"), 0x0000},
        {"", 0, 0, 0, 0},  // no local ID
        {"Broken", 0x80003000, FourCc("brok"), FourCc("DATA"), 0, 0x0205},
        {std::string(32, 'N'), 0x80004000, FourCc("clpr"), FourCc("appl"), 0x0201},
    };
    std::vector<DbMetadata> list;
    std::vector<uint8_t> regsBefore;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(dbListGet(rig->soc->syscallDispatch, list));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "get DB list: unable to retrieve local ID for 0 / 2 , skipping...\n"
              "get DB list: unable to retrieve local ID for 0 / 3 , skipping...\n");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[0].name, "MemoPad");
    EXPECT_EQ(list[0].creator, uint32_t(FourCc("memo")));
    EXPECT_EQ(list[0].type, uint32_t(FourCc("appl")));
    EXPECT_EQ(list[0].attributes, 1u);
    EXPECT_TRUE(list[0].rom);
    EXPECT_EQ(list[1].localID, 0x80002000u);
    EXPECT_FALSE(list[1].rom);
    EXPECT_EQ(list[1].index, 1);
    EXPECT_EQ(std::string(list[2].name), std::string(31, 'N'));
    EXPECT_EQ(list[2].attributes, 0x201u);
    EXPECT_EQ(list[2].index, 4);
    EXPECT_EQ(os->frees, 1);
    EXPECT_EQ(os->calls[0xA013], 1);
    EXPECT_EQ(rig->soc->syscallDispatch->nestLevel, 0);
    EXPECT_FALSE(rig->Cpu()->halted);
    // The application still stands at its marker.
    EXPECT_EQ(regs.pc, kCodeAddress + 2);
}

TEST_F(DbListTest, RefusalsSayWhy) {
    os->allocationFails = true;
    std::vector<DbMetadata> list;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dbListGet(rig->soc->syscallDispatch, list));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to get DB list: failed to allocate scratch space\n");

    rig->soc->paceHookInfo->entryAddr = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dbListGet(rig->soc->syscallDispatch, list));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to get DB list: m68k syscalls not supported\n");
}
