// What every PXA register block shares: word access to the bus callback's buffer and the line
// that refuses an access of a width the block does not take.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

inline uint32_t pxaLoad32(const void* buffer) {
    uint32_t value;
    std::memcpy(&value, buffer, 4);
    return value;
}

inline void pxaStore32(void* buffer, uint32_t value) { std::memcpy(buffer, &value, 4); }

// Prints the refusal with the callback's name and fails the access (a data abort for the guest).
inline bool pxaUnexpectedAccess(const char* callback, bool write, uint32_t size, uint32_t address) {
    std::fprintf(stderr, "%s: Unexpected %s of %u bytes to 0x%08lx\n", callback,
                 write ? "write" : "read", size, static_cast<unsigned long>(address));
    return false;
}
