// Unsigned numbers the user types (options, console arguments): decimal digits only, because
// a leading 0 or 0x must not silently change the base of a port, a speed or a size.
#pragma once

#include <cstdint>
#include <string_view>

enum class DecimalStatus {
    kOk,
    kNotANumber,  // empty, or a character other than 0-9 anywhere
    kOutOfRange,  // digits only, but above 4,294,967,295
};

struct DecimalU32 {
    DecimalStatus status = DecimalStatus::kNotANumber;
    uint32_t value = 0;  // valid only with kOk
};

// The whole text as one 32-bit number; a stray letter wins over a too large value.
DecimalU32 ParseDecimalU32(std::string_view text);
