// The NetLib calls the emulator patches: trap words, names and the declarations their patches
// and the network proxy's halves read the call's parameters with.
#pragma once

#include <cstdint>
#include <cstddef>

struct NetLibCallDecl {
    uint16_t trapWord;
    const char* name;
    const char* result;
    const char* params;
};

// The patched calls, in trap order.
extern const NetLibCallDecl kNetLibCalls[];
extern const size_t kNetLibCallCount;

// The row of a trap word; null for a trap without one.
const NetLibCallDecl* FindNetLibCall(uint16_t trapWord);
