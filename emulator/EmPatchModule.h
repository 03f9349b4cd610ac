// A patch module: the head and tail patches of one trap space (the system traps, or the traps
// of one shared library), indexed by trap index. A head patch returns 0 to let the ROM routine
// run, 1 when it did the call's work; a tail patch runs when the ROM routine returns.
#pragma once

#include <cstdint>
#include <vector>

using HeadpatchProc = int32_t (*)();
using TailpatchProc = void (*)();

// A row of a static patch table; a table ends with a row whose trap word is 0.
struct PatchTableEntry {
    uint32_t trapWord;
    HeadpatchProc head;
    TailpatchProc tail;
};

// Index of a trap word within its space: system traps 0xA000-0xA7FF, library traps from 0xA800.
inline uint16_t TrapIndexOf(uint16_t trapWord) {
    uint16_t index = trapWord & 0xFFF;
    return index >= 0x800 ? uint16_t(index - 0x800) : index;
}

class EmPatchModule {
public:
    static constexpr int32_t kNoSuchPatch = 2;

    virtual ~EmPatchModule() = default;

    // 0 with the patch (null when the trap has none), kNoSuchPatch past the table.
    virtual int32_t GetHeadpatch(uint16_t trapIndex, HeadpatchProc& patch);
    virtual int32_t GetTailpatch(uint16_t trapIndex, TailpatchProc& patch);

    // Later rows overwrite earlier ones of the same index.
    void LoadPatchTable(const PatchTableEntry* table);

protected:
    std::vector<HeadpatchProc> fHeadpatches;
    std::vector<TailpatchProc> fTailpatches;
};

// The system traps.
class EmPatchModuleSys final : public EmPatchModule {
public:
    EmPatchModuleSys();
};

// The library reference 0x666 that the HotSync user-name call hands to the OS: every call
// through it succeeds on the host, without library code.
class EmPatchModuleHtal final : public EmPatchModule {
public:
    int32_t GetHeadpatch(uint16_t trapIndex, HeadpatchProc& patch) override;
};

// The Sony libraries whose hardware is not emulated: every call fails on the host.
class PatchModuleClieStubAll final : public EmPatchModule {
public:
    int32_t GetHeadpatch(uint16_t trapIndex, HeadpatchProc& patch) override;
    int32_t GetTailpatch(uint16_t trapIndex, TailpatchProc& patch) override;
};
