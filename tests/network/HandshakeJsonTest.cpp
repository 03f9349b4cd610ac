/*
 * Tests the handshake JSON parser: how bad input is classified, extended syntax read like standard
 * JSON, which kind each number becomes, conversions to int32, member lookup and the size limits of
 * the document's pool. Results are compared through Canonical, a flat text form in which integers
 * of either sign kind compare equal, floats compare by bit pattern and strings and keys by their
 * bytes in hex. The last test runs a Python script that generates documents together with their
 * canonical forms, and checks that every line matches what this parser produces.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "network/HandshakeJson.h"

namespace {

// Two lowercase digits per byte, e.g. "A\xff" gives "41ff"; iterating as unsigned char keeps bytes
// above 0x7f from being sign-extended.
std::string Hex(std::string_view bytes) {
    std::string out;
    char digits[3];
    for (unsigned char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", c);
        out += digits;
    }
    return out;
}

// The oracle script's canonical form of a value (see json_oracle.py).
std::string Canonical(const JsonValue& value) {
    // Example: {"a":[1,true]} becomes {61:[I1,t]}. Members appear in the order the document stores
    // them.
    switch (value.GetKind()) {
        case JsonValue::Kind::null:
            return "n";
        case JsonValue::Kind::boolean:
            return value.AsBoolean() ? "t" : "f";
        case JsonValue::Kind::unsignedInteger:
            return "I" + std::to_string(value.AsUnsigned());
        case JsonValue::Kind::signedInteger:
            return "I" + std::to_string(value.AsSigned());
        case JsonValue::Kind::floating: {
            // Sixteen hex digits of the double's bits plus the terminating zero.
            char bits[17];
            std::snprintf(
                bits, sizeof bits, "%016llx",
                static_cast<unsigned long long>(std::bit_cast<uint64_t>(value.AsDouble())));
            return std::string("d") + bits;
        }
        case JsonValue::Kind::string:
            return "s" + Hex(value.AsString()) + ";";
        case JsonValue::Kind::array: {
            std::string out = "[";
            for (const JsonValue& element : value.Elements()) {
                // Only the opening bracket is in out before the first element, so commas go before
                // every later one.
                if (out.size() > 1) out += ",";
                out += Canonical(element);
            }
            return out + "]";
        }
        case JsonValue::Kind::object: {
            std::string out = "{";
            for (const JsonMember& member : value.Members()) {
                if (out.size() > 1) out += ",";
                out += Hex(member.Key()) + ":" + Canonical(member.value);
            }
            return out + "}";
        }
    }
    return "?";
}

// The default depth of 10 is what ParseErrors relies on: ten nested arrays parse and eleven are
// tooDeep.
JsonParseError Parse(JsonDocument& document, std::string_view text, int nesting = 10) {
    return document.Parse(text.data(), text.size(), nesting);
}

struct ErrorCase {
    std::string text;
    JsonParseError error;
};

TEST(HandshakeJsonTest, ParseErrors) {
    // A zero byte ends the text, so "\0{}" is empty and a string cut by one is incomplete. Parsing
    // stops after the first complete value, which is why trailing garbage and a lone 64-digit
    // number are accepted while the same number inside brackets fails.
    const std::vector<ErrorCase> cases = {
        {"", JsonParseError::emptyInput},
        {" \t\r\n ", JsonParseError::emptyInput},
        {std::string("\0{}", 3), JsonParseError::emptyInput},  // a zero byte ends the input
        {R"({"token":"abc)", JsonParseError::incompleteInput},
        {std::string("{\"token\":\"ab\0c\"}", 16), JsonParseError::incompleteInput},
        {R"({"a":1)", JsonParseError::incompleteInput},
        {"[1,", JsonParseError::incompleteInput},
        {"tru", JsonParseError::incompleteInput},
        {R"("\u12)", JsonParseError::incompleteInput},
        {"trux", JsonParseError::invalidInput},
        {"True", JsonParseError::invalidInput},
        {R"({"a" 1})", JsonParseError::invalidInput},
        {R"({"a":1,})", JsonParseError::invalidInput},
        {"[1 2]", JsonParseError::invalidInput},
        {R"("\x")", JsonParseError::invalidInput},
        {R"("\'")", JsonParseError::invalidInput},
        {R"("\u12g4")", JsonParseError::invalidInput},
        {"{a-b:1}", JsonParseError::invalidInput},
        {"{:1}", JsonParseError::invalidInput},
        {"1.2.3", JsonParseError::invalidInput},
        {"--1", JsonParseError::invalidInput},
        {"1e", JsonParseError::invalidInput},
        {".", JsonParseError::invalidInput},
        {"/* c */ {}", JsonParseError::invalidInput},
        {"@", JsonParseError::invalidInput},
        {"[[[[[[[[[[1]]]]]]]]]]", JsonParseError::none},       // ten levels
        {"[[[[[[[[[[[1]]]]]]]]]]]", JsonParseError::tooDeep},  // eleven
        {R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":{"h":{"i":{"j":{}}}}}}}}}}})",
         JsonParseError::tooDeep},
        // A 64-character number is read as its first 63; in an array the rest is then invalid.
        {"[" + std::string(64, '1') + "]", JsonParseError::invalidInput},
        {std::string(64, '1'), JsonParseError::none},
        {"{} trailing garbage", JsonParseError::none},
    };
    for (const ErrorCase& c : cases) {
        JsonDocument document;
        EXPECT_EQ(Parse(document, c.text), c.error) << c.text;
    }
}

// Unquoted keys, single-quoted strings and a leading '+' are read as extensions. Pairs with an
// empty standard form must be rejected. A repeated key takes the later value but stays in its
// first position, and a surrogate pair decodes to four bytes of UTF-8.
TEST(HandshakeJsonTest, ExtensionsReadLikeStandardForms) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({version:3, compatVersion:3, token:'abc'})",
         R"({"version":3,"compatVersion":3,"token":"abc"})"},
        {R"({'a_`1':'x"y', "b":'it\'s'})", ""},  // \' is no escape
        {R"({'a_`1':'x"y'})", R"({"a_`1":"x\"y"})"},
        {"[+5, +1.5]", "[5, 1.5]"},
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},  // a repeated key keeps its place
        {R"("\ud83d\ude00\u00e9")", "\"\xF0\x9F\x98\x80\xC3\xA9\""},
    };
    for (const auto& [extended, standard] : cases) {
        JsonDocument a, b;
        if (standard.empty()) {
            EXPECT_EQ(Parse(a, extended), JsonParseError::invalidInput) << extended;
            continue;
        }
        ASSERT_EQ(Parse(a, extended), JsonParseError::none) << extended;
        ASSERT_EQ(Parse(b, standard), JsonParseError::none) << standard;
        // Comparing canonical forms checks kinds, values and member order together.
        EXPECT_EQ(Canonical(a.Root()), Canonical(b.Root())) << extended;
    }
}

TEST(HandshakeJsonTest, Numbers) {
    struct NumberCase {
        const char* text;
        JsonValue::Kind kind;
        std::string canonical;
    };
    // Integers past the 64-bit limits become doubles; 2^64 is 43f0000000000000. "-0" stays a
    // signed integer and loses its sign. Overflow gives infinity and underflow a zero of the
    // matching sign. 0.001e311 is 1e308 and stays finite, and the last value rounds up to
    // infinity.
    const std::vector<NumberCase> cases = {
        {"18446744073709551615", JsonValue::Kind::unsignedInteger, "I18446744073709551615"},
        {"18446744073709551616", JsonValue::Kind::floating, "d43f0000000000000"},
        {"-9223372036854775808", JsonValue::Kind::signedInteger, "I-9223372036854775808"},
        {"-9223372036854775809", JsonValue::Kind::floating, "dc3e0000000000000"},
        {"-0", JsonValue::Kind::signedInteger, "I0"},
        {"3.0", JsonValue::Kind::floating, "d4008000000000000"},
        {"1e309", JsonValue::Kind::floating, "d7ff0000000000000"},
        {"-1e309", JsonValue::Kind::floating, "dfff0000000000000"},
        {"0.001e311", JsonValue::Kind::floating,
         "d7fe1ccf385ebc8a0"},  // 1e308: the value's exponent counts
        {"1e-309", JsonValue::Kind::floating, "d0000000000000000"},
        {"-1e-400", JsonValue::Kind::floating, "d8000000000000000"},
        {"1.7976931348623159e308", JsonValue::Kind::floating, "d7ff0000000000000"},
    };
    for (const NumberCase& c : cases) {
        JsonDocument document;
        ASSERT_EQ(Parse(document, c.text), JsonParseError::none) << c.text;
        EXPECT_EQ(document.Root().GetKind(), c.kind) << c.text;
        EXPECT_EQ(Canonical(document.Root()), c.canonical) << c.text;
    }
}

TEST(HandshakeJsonTest, Int32Conversions) {
    struct Int32Case {
        const char* text;
        bool isInt32;
        int32_t value;
    };
    // Only integer kinds in range are int32. AsInt32 truncates doubles toward zero, gives 0 when
    // out of range, 1 or 0 for booleans, reads numeric strings ("4.5" gives 4), and gives 0 for
    // other strings, null and arrays.
    const std::vector<Int32Case> cases = {
        {"3", true, 3},
        {"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {"2147483647", true, std::numeric_limits<int32_t>::max()},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"3.0", false, 3},
        {"-7.9", false, -7},
        {"3e10", false, 0},
        {"true", false, 1},
        {"false", false, 0},
        {"\"42\"", false, 42},
        {"\"4.5\"", false, 4},
        {"\"x\"", false, 0},
        {"null", false, 0},
        {"[3]", false, 0},
    };
    for (const Int32Case& c : cases) {
        JsonDocument document;
        ASSERT_EQ(Parse(document, c.text), JsonParseError::none) << c.text;
        EXPECT_EQ(document.Root().IsInt32(), c.isInt32) << c.text;
        EXPECT_EQ(document.Root().AsInt32(), c.value) << c.text;
    }
}

TEST(HandshakeJsonTest, MemberLookup) {
    JsonDocument document;
    ASSERT_EQ(Parse(document, R"({"version":4,"compatVersion":3,"token":"t0k","extra":[1,2]})"),
              JsonParseError::none);
    const JsonValue& root = document.Root();
    ASSERT_TRUE(root.IsObject());
    ASSERT_NE(root.Member("token"), nullptr);
    EXPECT_EQ(root.Member("token")->AsString(), "t0k");
    EXPECT_EQ(root.Member("version")->AsInt32(), 4);
    EXPECT_EQ(root.Member("missing"), nullptr);
    // Member on a value that is not an object returns null, not an error.
    EXPECT_EQ(root.Member("extra")->Member("x"), nullptr);  // not an object
}

TEST(HandshakeJsonTest, PoolHoldsHandshakeSizedDocumentsOnly) {
    // A token that nearly fills the pool still fits, with the other members beside it.
    const std::string longToken(1900, 'k');
    const std::string fits = R"({"version":3,"compatVersion":3,"token":")" + longToken + "\"}";
    JsonDocument document;
    ASSERT_EQ(Parse(document, fits), JsonParseError::none);
    EXPECT_EQ(document.Root().Member("token")->AsString(), longToken);

    // The same document is reused across these parses; a single 2048-byte string does not fit in
    // the default pool.
    EXPECT_EQ(Parse(document, "\"" + std::string(2048, 'x') + "\""), JsonParseError::noMemory);

    // Identical texts are stored once: a thousand-byte string repeated five times fits.
    const std::string text = "\"" + std::string(1000, 'y') + "\"";
    // Five 1000-byte strings succeed right after the noMemory parse because identical text is kept
    // once.
    EXPECT_EQ(Parse(document, "[" + text + "," + text + "," + text + "," + text + "," + text + "]"),
              JsonParseError::none);

    // Many small nodes run out too.
    std::string many = "[";
    // 400 empty arrays are small each but exhaust the pool's room for nodes.
    for (int i = 0; i < 400; ++i) many += (i ? ",[]" : "[]");
    EXPECT_EQ(Parse(document, many + "]"), JsonParseError::noMemory);
}

// Python's json module reads the same generated documents.
TEST(HandshakeJsonTest, AgreesWithPythonOnGeneratedDocuments) {
    const ProgramResult oracle =
        RunProgram(PYTHON_EXECUTABLE, {JSON_ORACLE, "--count", "3000", "--seed", "20261214"});
    ASSERT_EQ(oracle.status, 0) << oracle.err;
    std::istringstream lines(oracle.out);
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos);
        std::string bytes;
        // Decodes two hex digits at a time up to the tab.
        for (size_t i = 0; i + 1 < tab; i += 2)
            bytes += char(std::stoi(line.substr(i, 2), nullptr, 16));
        // A 64 KiB pool, larger than the default, so generated documents are not refused for size.
        JsonDocument document(64 * 1024);
        ASSERT_EQ(Parse(document, bytes), JsonParseError::none) << bytes;
        EXPECT_EQ(Canonical(document.Root()), line.substr(tab + 1)) << bytes;
        ++checked;
    }
    // The count catches a script that stopped early with a zero status.
    EXPECT_EQ(checked, 3000);
}

}  // namespace
