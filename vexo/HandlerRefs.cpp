/*
 * Keeps a lazily built vector of handlers beside a map from each handler to its position in that
 * vector, so a handler asked for again gets back the index it first received. gArmHandlerTable is
 * repointed at the vector's storage on every request.
 */
#include "vexo/HandlerRefs.h"

#include <unordered_map>
#include <vector>

#include "common/Diagnostics.h"

namespace {

struct Registry {
    std::vector<ArmInstrHandler> handlers{cpuPrvNop};
    std::unordered_map<ArmInstrHandler, uint32_t> refs{{cpuPrvNop, 0}};
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

}  // namespace

const ArmInstrHandler* gArmHandlerTable = nullptr;

uint32_t cpuPrvHandlerRef(ArmInstrHandler handler) {
    Registry& r = TheRegistry();
    // Example: with only cpuPrvNop registered, a new handler gets size() = 1; asking for it again
    // finds it and returns 1.
    auto [it, added] = r.refs.try_emplace(handler, uint32_t(r.handlers.size()));
    if (added) r.handlers.push_back(handler);
    gArmHandlerTable = r.handlers.data();
    return it->second;
}

ArmInstrHandler cpuPrvHandlerFromRef(uint32_t ref) {
    Registry& r = TheRegistry();
    EmAssert(ref < r.handlers.size());
    return r.handlers[ref];
}

uint32_t cpuPrvHandlerRefCount() { return uint32_t(TheRegistry().handlers.size()); }
