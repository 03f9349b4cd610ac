// A small Palm OS played by the host behind the fake PACE, for the database tools and the
// console commands. PACE's system-call callout becomes an ARM routine that enters PACE again for
// a 68k routine on the caller's 68k stack, with a fresh state block on the ARM stack, so calls
// nest as on a device. That routine calls one host stub in a loop: the host reads the system
// call's arguments from the caller's 68k stack and answers in the caller's state block (D0, A0),
// or asks the routine to call a procedure first (the exchange manager's read, delete and write
// procedures) by writing its argument frame and leaving its address in A0; the procedure's D0
// comes back at the next turn.
//
// Databases are rows of a table; ExgDBRead stores the image it reads as a new row, ExgDBWrite
// hands a row's image to the write procedure in pieces. Errors are injected per trap, per
// database, and for ExgDBRead's answer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakePace.h"
#include "pace/DbTools.h"

namespace fakepace {

inline constexpr uint32_t kOsArmRoutine = kPvRamBase + 0x9000;
inline constexpr uint32_t kOsInnerCode = kPvRamBase + 0xB000;
inline constexpr uint32_t kOsStub = kPvRamBase + 0xD000;
inline constexpr uint32_t kOsHeap = kPvRamBase + 0x40000;

constexpr uint32_t FourCc(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
           uint8_t(text[3]);
}

// A database image as a file holds it: the 78-byte header (name, attributes, type, creator) and
// `body` behind it.
inline std::vector<uint8_t> DbImage(const std::string& name, uint32_t type, uint32_t creator, uint16_t attributes,
                                    const std::vector<uint8_t>& body = {}) {
    std::vector<uint8_t> image(78 + body.size(), 0);
    std::copy(name.begin(), name.begin() + std::min<size_t>(name.size(), 31), image.begin());
    image[32] = uint8_t(attributes >> 8);
    image[33] = uint8_t(attributes);
    for (int i = 0; i < 4; ++i) {
        image[60 + i] = uint8_t(type >> (24 - 8 * i));
        image[64 + i] = uint8_t(creator >> (24 - 8 * i));
    }
    std::copy(body.begin(), body.end(), image.begin() + 78);
    return image;
}

struct FakeDb {
    FakeDb(std::string name, uint32_t localID, uint32_t creator, uint32_t type, uint16_t attributes,
           uint16_t infoError = 0)
        : name(std::move(name)), localID(localID), creator(creator), type(type), attributes(attributes),
          infoError(infoError) {}

    std::string name;
    uint32_t localID, creator, type;
    uint16_t attributes;
    uint16_t infoError;          // DmDatabaseInfo's answer
    std::vector<uint8_t> image;  // what ExgDBWrite hands out
    uint16_t writeError = 0;     // ExgDBWrite's answer after the image went out
    uint16_t deleteError = 0;    // DmDeleteDatabase's answer
    bool open = false;           // ExgDBRead refuses to replace it (dmErrDatabaseOpen)
};

struct HostOs {
    // One turn of a call: done with its answer, or a procedure to call with its argument frame.
    struct Step {
        bool done;
        uint32_t d0 = 0, a0 = 0;
        uint32_t procedure = 0;
        std::vector<uint8_t> frame = {};
    };

    Rig& rig;
    std::vector<FakeDb> dbs;
    std::map<uint16_t, uint32_t> failTrap;  // trap -> D0 it answers instead
    bool allocationFails = false;
    std::string osVersion = "v. 5.4.9";
    uint32_t readAnswer = 0;          // ExgDBRead's error once the image is in
    uint32_t readBuffer = 0;          // where the read procedure is asked to copy; 0: a fresh block
    bool readNeedsReset = false;
    uint32_t readPiece = 4096;        // bytes asked of the read procedure per call
    uint32_t writePiece = 4096;       // bytes handed to the write procedure per call
    uint32_t writeSizeCell = 0;       // where the write procedure finds the size; 0: a fresh cell
    uint32_t heap = kOsHeap;
    uint32_t nextLocalID = 0x80010000;
    std::map<uint16_t, int> calls;
    std::vector<uint32_t> freed;
    std::vector<std::vector<uint32_t>> appSwitches;  // cardNo, dbID, cmd, cmdPBP
    int readCalls = 0, writeCalls = 0, deleteCalls = 0;
    uint8_t readKeepDates = 0xFF;  // ExgDBRead's Boolean, from the even byte of its 2-byte slot
    std::vector<uint32_t> writeSizes;  // the sizes the write procedure left at sizeP

    // Calls that take more than one turn, by the caller's state block.
    std::map<uint32_t, std::function<Step(uint32_t)>> active;

    uint8_t Byte(uint32_t address) {
        uint32_t value = 0;
        memBusAccess(rig.soc->bus, address, 1, false, &value);
        return uint8_t(value);
    }
    uint32_t Long(uint32_t address) {
        return uint32_t(Byte(address)) << 24 | Byte(address + 1) << 16 | Byte(address + 2) << 8 | Byte(address + 3);
    }
    uint16_t Word(uint32_t address) { return uint16_t(Byte(address) << 8 | Byte(address + 1)); }
    void Put32(uint32_t address, uint32_t value) {
        uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        if (address) rig.Write(address, bytes, 4);
    }
    void Put16(uint32_t address, uint16_t value) {
        uint8_t bytes[2] = {uint8_t(value >> 8), uint8_t(value)};
        if (address) rig.Write(address, bytes, 2);
    }
    std::string String(uint32_t address) {
        std::string text;
        for (char c; text.size() < 64 && (c = char(Byte(address + uint32_t(text.size())))) != 0;) text.push_back(c);
        return text;
    }
    uint32_t Allocate(uint32_t size) {
        uint32_t block = heap;
        heap += (size + 3) & ~3u;
        return block;
    }
    FakeDb* Find(uint32_t localID) {
        for (FakeDb& db : dbs) {
            if (db.localID == localID) return &db;
        }
        return nullptr;
    }
    FakeDb* FindName(const std::string& name) {
        for (FakeDb& db : dbs) {
            if (db.name == name) return &db;
        }
        return nullptr;
    }

    static void L(std::vector<uint8_t>& frame, uint32_t v) {
        for (int i = 24; i >= 0; i -= 8) frame.push_back(uint8_t(v >> i));
    }
    static void W(std::vector<uint8_t>& frame, uint16_t v) {
        frame.push_back(uint8_t(v >> 8));
        frame.push_back(uint8_t(v));
    }

    // ExgDBRead(readProcP, deleteProcP, userDataP, dbIDP, cardNo, needResetP, keepDates).
    std::function<Step(uint32_t)> ExgDBRead(uint32_t a7) {
        struct Read {
            uint32_t readProc, deleteProc, userData, dbIDP, needResetP;
            uint16_t cardNo;
            uint32_t buffer, sizeCell, nameBlock;
            std::vector<uint8_t> image;
            bool checkedName = false, deleting = false;
        };
        auto r = std::make_shared<Read>();
        r->readProc = Long(a7);
        r->deleteProc = Long(a7 + 4);
        r->userData = Long(a7 + 8);
        r->dbIDP = Long(a7 + 12);
        r->cardNo = Word(a7 + 16);
        r->needResetP = Long(a7 + 18);
        readKeepDates = Byte(a7 + 22);
        r->buffer = readBuffer ? readBuffer : Allocate(readPiece);
        r->sizeCell = Allocate(4);
        r->nameBlock = Allocate(32);
        auto askForBytes = [this, r] {
            Put32(r->sizeCell, readPiece);
            Step step{false};
            step.procedure = r->readProc;
            L(step.frame, r->buffer);
            L(step.frame, r->sizeCell);
            L(step.frame, r->userData);
            return step;
        };
        return [this, r, askForBytes, first = true](uint32_t answer) mutable -> Step {
            if (first) {
                first = false;
                return askForBytes();
            }
            if (r->deleting) {
                r->deleting = false;
                if (!(answer & 0xFF)) return {true, 0x0219};  // dmErrAlreadyExists
            } else {
                ++readCalls;
                if (answer & 0xFFFF) return {true, 0x1501};
                uint32_t n = Long(r->sizeCell);
                for (uint32_t i = 0; i < n; ++i) r->image.push_back(Byte(r->buffer + i));
                if (n == 0) return Finish(*r);
            }
            if (!r->checkedName && r->image.size() >= 78) {
                r->checkedName = true;
                std::string name(reinterpret_cast<const char*>(r->image.data()),
                                 strnlen(reinterpret_cast<const char*>(r->image.data()), 32));
                if (FakeDb* old = FindName(name)) {
                    if (old->open) return {true, 0x0205};
                    ++deleteCalls;
                    r->deleting = true;
                    std::vector<uint8_t> bytes(name.begin(), name.end());
                    bytes.push_back(0);
                    rig.Write(r->nameBlock, bytes.data(), uint32_t(bytes.size()));
                    Step step{false};
                    step.procedure = r->deleteProc;
                    L(step.frame, r->nameBlock);
                    W(step.frame, 1);
                    W(step.frame, r->cardNo);
                    L(step.frame, old->localID);
                    L(step.frame, r->userData);
                    return step;
                }
            }
            return askForBytes();
        };
    }
    template <typename R>
    Step Finish(R& r) {
        if (readAnswer & 0xFFFF) return {true, readAnswer};
        if (r.image.size() < 78) return {true, 0x0209};
        const uint8_t* h = r.image.data();
        FakeDb db{std::string(reinterpret_cast<const char*>(h), strnlen(reinterpret_cast<const char*>(h), 32)),
                  nextLocalID, uint32_t(h[64] << 24 | h[65] << 16 | h[66] << 8 | h[67]),
                  uint32_t(h[60] << 24 | h[61] << 16 | h[62] << 8 | h[63]), uint16_t(h[32] << 8 | h[33])};
        db.image = r.image;
        nextLocalID += 0x1000;
        dbs.push_back(db);
        Put32(r.dbIDP, db.localID);
        uint8_t reset = readNeedsReset;
        rig.Write(r.needResetP, &reset, 1);
        return {true, readAnswer};
    }

    // ExgDBWrite(writeProcP, userDataP, nameP, dbID, cardNo).
    std::function<Step(uint32_t)> ExgDBWrite(uint32_t a7) {
        uint32_t writeProc = Long(a7), userData = Long(a7 + 4), dbID = Long(a7 + 12);
        const FakeDb* db = Find(dbID);
        if (!db) return [](uint32_t) { return Step{true, 0x0203}; };
        uint32_t buffer = Allocate(writePiece), sizeCell = writeSizeCell ? writeSizeCell : Allocate(4);
        return [this, db = *db, writeProc, userData, buffer, sizeCell, sent = size_t(0), first = true,
                last = uint32_t(0)](uint32_t answer) mutable -> Step {
            if (!first) {
                ++writeCalls;
                writeSizes.push_back(Long(sizeCell));
                if (answer & 0xFFFF) return {true, 0x1502};
                sent += last;
            }
            first = false;
            if (sent == db.image.size()) return {true, db.writeError};
            last = uint32_t(std::min<size_t>(writePiece, db.image.size() - sent));
            rig.Write(buffer, db.image.data() + sent, last);
            Put32(sizeCell, last);
            Step step{false};
            step.procedure = writeProc;
            L(step.frame, buffer);
            L(step.frame, sizeCell);
            L(step.frame, userData);
            return step;
        };
    }

    // The answer to a system call made with the caller's stack at `a7`.
    std::function<Step(uint32_t)> Start(uint16_t trap, uint32_t a7) {
        ++calls[trap];
        auto answer = [](uint32_t d0, uint32_t a0 = 0) { return [d0, a0](uint32_t) { return Step{true, d0, a0}; }; };
        if (auto fail = failTrap.find(trap); fail != failTrap.end()) return answer(fail->second);
        switch (trap) {
            case 0xA03A: return answer(1);
            case 0xA043: return answer(uint32_t(dbs.size()));
            case 0xA044: {
                uint16_t index = Word(a7 + 2);
                return answer(index < dbs.size() ? dbs[index].localID : 0);
            }
            case 0xA045: {
                const FakeDb* db = FindName(String(Long(a7 + 2)));
                return answer(db ? db->localID : 0);
            }
            case 0xA042: {
                FakeDb* db = Find(Long(a7 + 2));
                if (!db) return answer(0x0203);
                if (db->deleteError) return answer(db->deleteError);
                dbs.erase(dbs.begin() + (db - dbs.data()));
                return answer(0);
            }
            case 0xA046: {
                const FakeDb* db = Find(Long(a7 + 2));
                if (!db || db->infoError) return answer(db ? db->infoError : 0x0202);
                std::string name = db->name;
                name.push_back('\0');
                rig.Write(Long(a7 + 6), name.data(), uint32_t(name.size()));
                Put16(Long(a7 + 10), db->attributes);
                Put32(Long(a7 + 42), db->type);
                Put32(Long(a7 + 46), db->creator);
                return answer(0);
            }
            case 0xA013: {
                uint32_t size = Long(a7);
                return answer(0, allocationFails ? 0 : Allocate(size));
            }
            case 0xA012: freed.push_back(Long(a7)); return answer(0);
            case 0xA0A7:
                appSwitches.push_back({Word(a7), Long(a7 + 2), Word(a7 + 6), Long(a7 + 8)});
                return answer(0);
            case 0xA323: {
                if (osVersion.empty()) return answer(0, 0);
                uint32_t text = Allocate(uint32_t(osVersion.size() + 1));
                rig.Write(text, osVersion.c_str(), uint32_t(osVersion.size() + 1));
                return answer(0, text);
            }
            case 0xA342: return ExgDBRead(a7);
            case 0xA343: return ExgDBWrite(a7);
            default: return answer(0xFFFF);
        }
    }

    // One turn of the 68k routine: D1 holds the caller's state block, D0 the trap word on the
    // first turn and the procedure's answer on later ones.
    void Turn() {
        uint32_t block = regs.reg[1];
        auto call = active.find(block);
        if (call == active.end()) call = active.emplace(block, Start(uint16_t(regs.reg[0]), Long32(block + 64))).first;
        Step step = call->second(regs.reg[0]);
        if (step.done) {
            active.erase(call);
            rig.WriteWord(block + 4, step.d0);
            rig.WriteWord(block + 36, step.a0);
            regs.reg[8] = 0;
            return;
        }
        // The stub returns with A7 four bytes higher; the routine lowers it by D2 onto the frame.
        uint32_t frame = regs.reg[15] + 4 - uint32_t(step.frame.size());
        rig.Write(frame, step.frame.data(), uint32_t(step.frame.size()));
        regs.reg[2] = uint32_t(step.frame.size());
        regs.reg[8] = step.procedure;
    }
    uint32_t Long32(uint32_t address) { return rig.Word(address); }  // state blocks hold host-order words

    explicit HostOs(Rig& rig) : rig(rig) {
        const uint32_t routine[] = {
            0xE59D3000,  // LDR R3, [SP]: the caller's state block
            0xE92D4010,  // PUSH {R4, LR}
            0xE24DD050,  // SUB SP, SP, #80: the routine's state block
            0xE1A0000D,  // MOV R0, SP
            0xE5801004,  // STR R1, [R0, #4]: D0 = the trap word
            0xE5803008,  // STR R3, [R0, #8]: D1 = the caller's block
            0xE3A0C000,  // MOV R12, #0
            0xE580C048,  // STR R12, [R0, #72]: SR
            0xE593C040,  // LDR R12, [R3, #64]: the caller's A7
            0xE24CC040,  // SUB R12, R12, #64
            0xE3CCC003,  // BIC R12, R12, #3: the ARM stores the sentinel as a word
            0xE3E0240F,  // MVN R2, #0x0F000000: 0xFFFFFFF0 as the 68k reads it
            0xE52C2004,  // STR R2, [R12, #-4]!: the return sentinel
            0xE580C040,  // STR R12, [R0, #64]: A7
            0xE3A0C202,  // MOV R12, #0x20000000
            0xE28CCA0B,  // ADD R12, R12, #0xB000
            0xE580C044,  // STR R12, [R0, #68]: PC at the routine
            0xE3A0C201,  // MOV R12, #0x10000000
            0xE38CCA01,  // ORR R12, R12, #0x1000: PACE's entry
            0xE1A0E00F,  // MOV LR, PC
            0xE12FFF1C,  // BX R12
            0xE28DD050,  // ADD SP, SP, #80
            0xE49D4004,  // POP {R4}
            0xE49DF004,  // POP {PC}
        };
        rig.Write(kOsArmRoutine, routine, sizeof routine);
        rig.soc->paceHookInfo->syscall = kOsArmRoutine;
        rig.Code({0x4EB9, uint16_t(kOsStub >> 16), uint16_t(kOsStub),  // JSR the host
                  0x2608,                                              // MOVE.L A0, D3
                  0x6708,                                              // BEQ the RTS
                  0x9FC2,                                              // SUBA.L D2, A7
                  0x4E90,                                              // JSR (A0)
                  0xDFC2,                                              // ADDA.L D2, A7
                  0x60EE,                                              // BRA the JSR
                  0x4E75},                                             // RTS
                 kOsInnerCode);
        syscallDispatchRegisterM68kStub(rig.soc->syscallDispatch, kOsStub, [this](ArmCpu*, uint32_t, auto&) { Turn(); });
        rig.Code({0x4E71, 0x4E4F, 0xA11D, 0x60F8});  // the application: NOP, the marker, and round again
        rig.Block();
    }
};

// A test on the rig with the host-played OS behind it; the rig's start-up lines are not shown.
struct HostOsTest : testing::Test {
    std::unique_ptr<Rig> rig;
    std::unique_ptr<HostOs> os;
    void SetUp() override {
        testing::internal::CaptureStdout();
        rig = std::make_unique<Rig>();
        testing::internal::GetCapturedStdout();
        os = std::make_unique<HostOs>(*rig);
    }
};

}  // namespace fakepace
