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

class EmSubroutine;
// The call's descriptor (declared on first use from its row) set up for a patched call: the
// head patches and the proxy's halves read the call's parameters through it.
EmSubroutine& SetUpNetLibCall(uint16_t trapWord);

// A call's parameters by name, read through its descriptor; pointers as guest addresses.
namespace netlib {
uint32_t Param32(EmSubroutine& sub, const char* name);
uint16_t Param16(EmSubroutine& sub, const char* name);
int16_t ParamInt16(EmSubroutine& sub, const char* name);
uint8_t Param8(EmSubroutine& sub, const char* name);
}  // namespace netlib
