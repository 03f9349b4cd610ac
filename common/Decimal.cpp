/*
 * Builds the value in 64 bits and stops adding once it passes UINT32_MAX, yet scans to the end, so
 * a later non-digit still gives kNotANumber.
 */
#include "common/Decimal.h"

DecimalU32 ParseDecimalU32(std::string_view text) {
    if (text.empty()) return {};
    uint64_t value = 0;
    bool tooLarge = false;
    for (char c : text) {
        if (c < '0' || c > '9') return {};
        if (!tooLarge) {
            value = value * 10 + static_cast<uint64_t>(c - '0');
            tooLarge = value > UINT32_MAX;
        }
    }
    if (tooLarge) return {DecimalStatus::kOutOfRange, 0};
    return {DecimalStatus::kOk, static_cast<uint32_t>(value)};
}
