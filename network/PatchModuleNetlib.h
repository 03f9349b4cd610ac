// The patch module of the Palm OS network library ("Net.lib"): decides call by call whether
// the ROM's NetLib runs or the call goes to the host.
#pragma once

#include "emulator/EmPatchModule.h"

class PatchModuleNetlib final : public EmPatchModule {
public:
    PatchModuleNetlib();
};

// The module's table: 52 rows and the closing zero row.
const PatchTableEntry* NetlibPatchTable();
