/*
 * Checks that ParseDecimalU32 takes only plain decimal digits whose value fits in 32 bits. Leading
 * zeros are allowed, and any other text is reported as out of range or not a number.
 */
#include "common/Decimal.h"

#include <gtest/gtest.h>

namespace {

TEST(DecimalTest, DigitsOnlyIntoThirtyTwoBits) {
    struct Case {
        const char* text;
        DecimalStatus status;
        uint32_t value;
    } cases[] = {
        {"0", DecimalStatus::kOk, 0},
        {"100", DecimalStatus::kOk, 100},
        {"007", DecimalStatus::kOk, 7},  // still decimal, not octal
        {"4294967295", DecimalStatus::kOk, 4294967295u},
        {"4294967296", DecimalStatus::kOutOfRange, 0},
        {"99999999999999999999999", DecimalStatus::kOutOfRange, 0},
        {"99999999999999999999999x", DecimalStatus::kNotANumber, 0},
        {"", DecimalStatus::kNotANumber, 0},
        {"0x10", DecimalStatus::kNotANumber, 0},
        {"12x", DecimalStatus::kNotANumber, 0},
        {"-1", DecimalStatus::kNotANumber, 0},
        {"+1", DecimalStatus::kNotANumber, 0},
        {" 1", DecimalStatus::kNotANumber, 0},
    };
    for (const Case& c : cases) {
        DecimalU32 parsed = ParseDecimalU32(c.text);
        // A string of too many digits that ends in a letter is reported as not a number, so a
        // stray character outranks overflow.
        EXPECT_EQ(parsed.status, c.status) << c.text;
        // The value is compared only for rows that parse.
        if (c.status == DecimalStatus::kOk) {
            EXPECT_EQ(parsed.value, c.value) << c.text;
        }
    }
}

}  // namespace
