#include "pace/DbTools.h"

#include <cstdio>
#include <cstring>

#include "pace/NativeCore.h"
#include "soc/SoC.h"
#include "vexo/CPU.h"
#include "vexo/Pace.h"

namespace {

constexpr uint32_t kListScratchSize = 44;  // name 0-31, creator 32, type 36, attributes 40

bool Call(SyscallDispatch* d, SyscallKind kind, uint16_t trap, bool takeA0, std::initializer_list<std::pair<uint32_t, uint8_t>> arguments,
          uint32_t* result) {
    // The first argument lies lowest: push from the last.
    std::vector<std::pair<uint32_t, uint8_t>> list(arguments);
    auto push = [&] {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            bool ok = it->second == 4 ? syscallPush32(d, it->first) : syscallPush16(d, uint16_t(it->first));
            if (!ok) return false;
        }
        return true;
    };
    return syscallDispatchCallM68k(d, kind, trap, takeA0, push, result);
}

bool ReadGuest(ArmCpu* cpu, uint32_t address, uint32_t size, uint32_t* value, const char* failure) {
    uint8_t bytes[4] = {};
    if (!guestHostAccess(cpu, address, bytes, size, false, true)) {
        cpuHalt(cpu, failure);
        return false;
    }
    *value = 0;
    for (uint32_t i = 0; i < size; ++i) *value = *value << 8 | bytes[i];  // 68k data: big-endian
    return true;
}

}  // namespace

bool syscall68k_MemPtrNew(SyscallDispatch* d, SyscallKind kind, uint32_t size, uint32_t* pointer) {
    return Call(d, kind, 0xA013, true, {{size, 4}}, pointer);
}
bool syscall68k_MemPtrFree(SyscallDispatch* d, SyscallKind kind, uint32_t pointer, uint32_t* error) {
    return Call(d, kind, 0xA012, false, {{pointer, 4}}, error);
}
bool syscall68k_MemNumCards(SyscallDispatch* d, SyscallKind kind, uint32_t* cards) {
    return Call(d, kind, 0xA03A, false, {}, cards);
}
bool syscall68k_DmNumDatabases(SyscallDispatch* d, SyscallKind kind, uint16_t cardNo, uint32_t* count) {
    return Call(d, kind, 0xA043, false, {{cardNo, 2}}, count);
}
bool syscall68k_DmGetDatabase(SyscallDispatch* d, SyscallKind kind, uint16_t cardNo, uint16_t index,
                              uint32_t* localID) {
    return Call(d, kind, 0xA044, false, {{cardNo, 2}, {index, 2}}, localID);
}
bool syscall68k_DmDatabaseInfo(SyscallDispatch* d, SyscallKind kind, const DmDatabaseInfoArgs& a, uint32_t* error) {
    return Call(d, kind, 0xA046, false,
                {{a.cardNo, 2}, {a.dbID, 4}, {a.nameP, 4}, {a.attributesP, 4}, {a.versionP, 4}, {a.crDateP, 4},
                 {a.modDateP, 4}, {a.bckUpDateP, 4}, {a.modNumP, 4}, {a.appInfoIDP, 4}, {a.sortInfoIDP, 4},
                 {a.typeP, 4}, {a.creatorP, 4}},
                error);
}

bool guestReadCString(SoC* soc, char buffer[32], uint32_t address) {
    std::memset(buffer, 0, 32);
    for (uint32_t i = 0; i < 32; ++i) {
        if (!guestHostAccess(soc->cpu, address + i, &buffer[i], 1, false, true)) return false;
        if (!buffer[i]) break;
    }
    return true;
}

bool dbListGet(SyscallDispatch* d, std::vector<DbMetadata>& list) {
    SoC* soc = d->soc;
    ArmCpu* cpu = soc->cpu;
    list.clear();
    if (!soc->paceHookInfo->entryAddr) {
        std::printf("failed to get DB list: m68k syscalls not supported\n");
        return false;
    }
    if (!syscallDispatchPrepare(d)) {
        std::printf("failed to get DB list: unable to prepare save environment for syscalls\n");
        return false;
    }
    uint32_t cards = 0, total = 0;
    if (!syscall68k_MemNumCards(d, kSyscallCpuOnly, &cards)) return false;
    for (uint32_t c = 0; c < cards && c <= 0xFFFF; ++c) {
        uint32_t count = 0;
        if (!syscall68k_DmNumDatabases(d, kSyscallWholeSoc, uint16_t(c), &count)) return false;
        total += count & 0xFFFF;
    }
    uint32_t scratch = 0;
    if (!syscall68k_MemPtrNew(d, kSyscallCpuOnly, kListScratchSize, &scratch)) return false;
    if (!scratch) {
        std::printf("failed to get DB list: failed to allocate scratch space\n");
        return false;
    }
    list.reserve(total);
    for (uint32_t c = 0; c < cards && c <= 0xFFFF; ++c) {
        uint32_t count = 0;
        if (!syscall68k_DmNumDatabases(d, kSyscallWholeSoc, uint16_t(c), &count)) return false;
        for (uint32_t j = 0; j < (count & 0xFFFF); ++j) {
            DbMetadata db{};
            db.cardNo = uint16_t(c);
            db.index = uint16_t(j);
            if (!syscall68k_DmGetDatabase(d, kSyscallWholeSoc, uint16_t(c), uint16_t(j), &db.localID)) return false;
            uint32_t error = 0;
            if (db.localID &&
                !syscall68k_DmDatabaseInfo(d, kSyscallWholeSoc,
                                           {uint16_t(c), db.localID, scratch, scratch + 40, 0, 0, 0, 0, 0, 0, 0,
                                            scratch + 36, scratch + 32},
                                           &error)) {
                return false;
            }
            if (!db.localID || (error & 0xFFFF)) {
                std::printf("get DB list: unable to retrieve local ID for %u / %u , skipping...\n", c, j);
                continue;
            }
            db.rom = !(db.localID & 0x80000000);
            if (!guestReadCString(soc, db.name, scratch)) {
                std::printf("get DB list: failed to get name for %u / %u , skipping...\n", c, j);
                continue;
            }
            db.name[31] = 0;
            if (!ReadGuest(cpu, scratch + 32, 4, &db.creator, "m68k read32 failed") ||
                !ReadGuest(cpu, scratch + 36, 4, &db.type, "m68k read32 failed") ||
                !ReadGuest(cpu, scratch + 40, 2, &db.attributes, "m68k read16 failed")) {
                return false;
            }
            list.push_back(db);
        }
    }
    uint32_t error = 0;
    return syscall68k_MemPtrFree(d, kSyscallCpuOnly, scratch, &error);
}
