#include "network/PatchModuleNetlib.h"

namespace {

// Indexed by trap word - 0xA800; rows come with the network redirection.
const PatchTableEntry kNetlibPatchTable[] = {
    {0, nullptr, nullptr},
};

}  // namespace

PatchModuleNetlib::PatchModuleNetlib() { LoadPatchTable(kNetlibPatchTable); }
