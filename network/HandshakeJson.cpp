/*
 * Parses one JSON value by recursive descent into JsonValue nodes whose texts, member arrays and
 * element arrays live in the JsonDocument's pool. JsonDocument::Parse builds that pool over its
 * fixed buffer with no upstream resource, so running out raises std::bad_alloc;
 * JsonParser::Allocate turns that into a null pointer and the parse into noMemory. Members and
 * elements of an open object or array gather in host vectors and are copied into the pool once the
 * closing bracket is read. ReadJsonNumber classifies a number's text as unsigned, signed or
 * floating, and AsInt32 reuses it to read strings as numbers.
 */
#include "network/HandshakeJson.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

namespace {

// ParseNumber stops its scan here, so ReadJsonNumber sees at most 63 characters from the input;
// inside an object or array a longer number then fails at the separator.
constexpr size_t kMaxNumberLength = 63;
constexpr int kLargestDecimalExponent = 308;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsNumberChar(char c) {
    return IsDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

bool IsUnquotedKeyChar(char c) {
    return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '`';
}

int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AppendUtf8(std::string& out, uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += char(codePoint);
    } else if (codePoint < 0x800) {
        out += char(0xC0 | (codePoint >> 6));
        out += char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += char(0xE0 | (codePoint >> 12));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    } else {
        out += char(0xF0 | (codePoint >> 18));
        out += char(0x80 | ((codePoint >> 12) & 0x3F));
        out += char(0x80 | ((codePoint >> 6) & 0x3F));
        out += char(0x80 | (codePoint & 0x3F));
    }
}

// Reads a number's text: an optional sign, digits with an optional fraction and exponent. Whole
// numbers that fit 64 bits stay integers; the rest become doubles, where a value whose decimal
// exponent passes 308 in magnitude is infinity or zero with the number's sign.
bool ReadJsonNumber(std::string_view text, JsonValue::Kind& kind, uint64_t& unsignedValue,
                    int64_t& signedValue, double& doubleValue) {
    size_t i = 0;
    // Only a '-' makes the value negative; a '+' is skipped and leaves it positive.
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const size_t intStart = i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    const size_t intEnd = i;
    size_t fracStart = i, fracEnd = i;
    bool hasFraction = false, hasExponent = false;
    if (i < text.size() && text[i] == '.') {
        hasFraction = true;
        fracStart = ++i;
        while (i < text.size() && IsDigit(text[i])) ++i;
        fracEnd = i;
    }
    // At least one digit is needed before or after the point: ".5" and "5." pass, "." and "-"
    // fail.
    if (intEnd == intStart && fracEnd == fracStart) return false;
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        hasExponent = true;
        ++i;
        bool exponentNegative = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+'))
            exponentNegative = text[i++] == '-';
        if (i == text.size() || !IsDigit(text[i])) return false;
        while (i < text.size() && IsDigit(text[i])) {
            // The exponent is capped at one million while it is read, so a long run of exponent
            // digits cannot overflow int64_t. This matters for strings that AsInt32 reads, which
            // are not cut to 63 characters.
            exponent = std::min<int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000);
            ++i;
        }
        if (exponentNegative) exponent = -exponent;
    }
    if (i != text.size()) return false;

    if (!hasFraction && !hasExponent) {
        uint64_t magnitude = 0;
        auto [end, error] =
            std::from_chars(text.data() + intStart, text.data() + intEnd, magnitude);
        if (error == std::errc{} && end == text.data() + intEnd) {
            if (!negative) {
                kind = JsonValue::Kind::unsignedInteger;
                unsignedValue = magnitude;
                return true;
            }
            // A negative magnitude may reach 2^63: "-9223372036854775808" becomes INT64_MIN
            // through the unsigned subtraction. "-0" comes out as a signed zero integer. A
            // magnitude above 2^64-1 fails from_chars and falls through to the floating path.
            if (magnitude <= uint64_t(1) << 63) {
                kind = JsonValue::Kind::signedInteger;
                signedValue = int64_t(0 - magnitude);
                return true;
            }
        }
    }

    kind = JsonValue::Kind::floating;
    // Example: "123.4e2" has its first significant digit at leading 2, and 2 + 2 = 4. For "0.005"
    // the integer '0' is skipped and the fraction gives leading -3.
    int64_t leading = 0;  // decimal exponent of the first significant digit
    bool significant = false;
    for (size_t d = intStart; d < intEnd && !significant; ++d) {
        if (text[d] != '0') {
            significant = true;
            leading = int64_t(intEnd - d) - 1;
        }
    }
    for (size_t d = fracStart; d < fracEnd && !significant; ++d) {
        if (text[d] != '0') {
            significant = true;
            leading = -int64_t(d - fracStart) - 1;
        }
    }
    const double sign = negative ? -1.0 : 1.0;
    // Zero digits, or a value whose magnitude is surely below 1e-308, become a zero with the
    // number's sign, so "-0.0" gives -0.0. Values past these bounds never reach from_chars.
    if (!significant || leading + exponent < -kLargestDecimalExponent) {
        doubleValue = sign * 0.0;
        return true;
    }
    if (leading + exponent > kLargestDecimalExponent) {
        doubleValue = sign * std::numeric_limits<double>::infinity();
        return true;
    }
    // from_chars does not take a leading '+', so it is skipped. A '-' stays and from_chars applies
    // it.
    const size_t start = (text[0] == '+' ? 1 : 0);
    auto [end, error] =
        std::from_chars(text.data() + start, text.data() + text.size(), doubleValue);
    // Near the bound from_chars can still overflow: "2e308" has leading + exponent = 308 and
    // passes the check above, but reads out of range and becomes infinity here.
    if (error == std::errc::result_out_of_range) {
        doubleValue =
            sign * (leading + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0);
    }
    return true;
}

}  // namespace

class JsonParser {
public:
    JsonParser(JsonDocument& document, const char* data, size_t length)
        : fDocument(document), fPos(data) {
        // The input ends at its first zero byte when one lies within `length`.
        fEnd = std::find(data, data + length, '\0');
    }

    JsonParseError ParseRoot(JsonValue& root, int nestingLimit) {
        SkipSpace();
        // Input holding only spaces, tabs, CR and LF is emptyInput, not incompleteInput.
        if (AtEnd()) return JsonParseError::emptyInput;
        return ParseValue(root, nestingLimit);
    }

private:
    bool AtEnd() const { return fPos == fEnd; }

    void SkipSpace() {
        while (!AtEnd() && (*fPos == ' ' || *fPos == '\t' || *fPos == '\r' || *fPos == '\n'))
            ++fPos;
    }

    // Zero bytes yield null without touching the pool. Store avoids that case for empty arrays,
    // and Intern always asks for at least the terminator.
    void* Allocate(size_t bytes, size_t alignment) {
        if (bytes == 0) return nullptr;
        try {
            return fDocument.fPool->allocate(bytes, alignment);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    // Stores a text in the pool once; identical texts share it.
    bool Intern(const std::string& text, std::string_view& stored) {
        // A linear search over every text interned so far. The pool only grows, so sharing a
        // repeated key or string saves capacity.
        for (std::string_view known : fTexts) {
            if (known == text) {
                stored = known;
                return true;
            }
        }
        auto* bytes = static_cast<char*>(Allocate(text.size() + 1, 1));
        if (!bytes) return false;
        std::copy(text.begin(), text.end(), bytes);
        bytes[text.size()] = '\0';
        stored = std::string_view(bytes, text.size());
        fTexts.push_back(stored);
        return true;
    }

    template <class T>
    bool Store(const std::vector<T>& items, const T*& stored, uint32_t& count) {
        count = uint32_t(items.size());
        stored = nullptr;
        if (items.empty()) return true;
        // The copy goes into pool memory that no destructor ever runs on; it is reclaimed when the
        // next Parse resets the pool.
        auto* block = static_cast<T*>(Allocate(items.size() * sizeof(T), alignof(T)));
        if (!block) return false;
        std::uninitialized_copy(items.begin(), items.end(), block);
        stored = block;
        return true;
    }

    JsonParseError ParseValue(JsonValue& value, int depthLeft) {
        if (AtEnd()) return JsonParseError::incompleteInput;
        const char c = *fPos;
        if (c == '{' || c == '[') {
            // Each bracket uses one level. With nestingLimit 10 the root bracket gets 10 and its
            // contents 9, so the eleventh nested bracket sees 0 and fails as tooDeep. A limit of 0
            // allows only a scalar root.
            if (depthLeft <= 0) return JsonParseError::tooDeep;
            return c == '{' ? ParseObject(value, depthLeft - 1) : ParseArray(value, depthLeft - 1);
        }
        if (c == '"' || c == '\'') {
            std::string text;
            if (JsonParseError error = ParseQuoted(text); error != JsonParseError::none)
                return error;
            std::string_view stored;
            if (!Intern(text, stored)) return JsonParseError::noMemory;
            value.fKind = JsonValue::Kind::string;
            value.fText = stored.data();
            value.fCount = uint32_t(stored.size());
            return JsonParseError::none;
        }
        if (c == 't') return ParseLiteral("true", value, JsonValue::Kind::boolean, true);
        if (c == 'f') return ParseLiteral("false", value, JsonValue::Kind::boolean, false);
        if (c == 'n') return ParseLiteral("null", value, JsonValue::Kind::null, false);
        // A leading '+' or '.' is taken as the start of a number too. ReadJsonNumber later decides
        // whether the text is valid.
        if (IsDigit(c) || c == '-' || c == '+' || c == '.') return ParseNumber(value);
        return JsonParseError::invalidInput;
    }

    JsonParseError ParseLiteral(std::string_view word, JsonValue& value, JsonValue::Kind kind,
                                bool flag) {
        for (char expected : word) {
            if (AtEnd()) return JsonParseError::incompleteInput;
            // Input that ends partway through a word, as in "tru", is incompleteInput; a wrong
            // letter, as in "trux", is invalidInput.
            if (*fPos++ != expected) return JsonParseError::invalidInput;
        }
        value.fKind = kind;
        value.fBoolean = flag;
        return JsonParseError::none;
    }

    JsonParseError ParseNumber(JsonValue& value) {
        const char* start = fPos;
        while (!AtEnd() && IsNumberChar(*fPos) && size_t(fPos - start) < kMaxNumberLength) ++fPos;
        if (!ReadJsonNumber(std::string_view(start, fPos - start), value.fKind, value.fUnsigned,
                            value.fSigned, value.fDouble)) {
            return JsonParseError::invalidInput;
        }
        return JsonParseError::none;
    }

    JsonParseError ParseQuoted(std::string& text) {
        // The string closes only on the quote that opened it, so the other quote character may
        // appear unescaped inside. Raw control bytes and bytes of 0x80 or above are copied as they
        // are.
        const char quote = *fPos++;
        while (true) {
            if (AtEnd()) return JsonParseError::incompleteInput;
            char c = *fPos++;
            if (c == quote) return JsonParseError::none;
            if (c != '\\') {
                text += c;
                continue;
            }
            if (AtEnd()) return JsonParseError::incompleteInput;
            c = *fPos++;
            switch (c) {
                case '"':
                case '\\':
                case '/':
                    text += c;
                    break;
                case 'b':
                    text += '\b';
                    break;
                case 'f':
                    text += '\f';
                    break;
                case 'n':
                    text += '\n';
                    break;
                case 'r':
                    text += '\r';
                    break;
                case 't':
                    text += '\t';
                    break;
                case 'u': {
                    uint32_t unit = 0;
                    if (JsonParseError error = ReadHex4(unit); error != JsonParseError::none)
                        return error;
                    // A high surrogate followed by an escaped low one is one code point.
                    if (unit >= 0xD800 && unit < 0xDC00 && fEnd - fPos >= 2 && fPos[0] == '\\' &&
                        fPos[1] == 'u') {
                        const char* mark = fPos;
                        fPos += 2;
                        uint32_t low = 0;
                        if (JsonParseError error = ReadHex4(low); error != JsonParseError::none)
                            return error;
                        if (low >= 0xDC00 && low < 0xE000) {
                            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            // The second escape is no low surrogate: the position goes back, so
                            // that escape is read on its own in the next round and the high
                            // surrogate is kept as three bytes.
                            fPos = mark;
                        }
                    }
                    AppendUtf8(text, unit);
                    break;
                }
                default:
                    return JsonParseError::invalidInput;
            }
        }
    }

    JsonParseError ReadHex4(uint32_t& unit) {
        for (int i = 0; i < 4; ++i) {
            if (AtEnd()) return JsonParseError::incompleteInput;
            const int digit = HexValue(*fPos++);
            if (digit < 0) return JsonParseError::invalidInput;
            // `unit` must start at zero, since each digit shifts in four bits. "00e9" ends as
            // 0xE9, which AppendUtf8 writes as 0xC3 0xA9.
            unit = unit << 4 | uint32_t(digit);
        }
        return JsonParseError::none;
    }

    JsonParseError ParseKey(std::string& key) {
        // Callers have checked AtEnd first, so reading *fPos here is within the input. An unquoted
        // key is one or more letters, digits, '_' or '`'.
        if (*fPos == '"' || *fPos == '\'') return ParseQuoted(key);
        if (!IsUnquotedKeyChar(*fPos)) return JsonParseError::invalidInput;
        while (!AtEnd() && IsUnquotedKeyChar(*fPos)) key += *fPos++;
        return JsonParseError::none;
    }

    // After a member or element: the separator or the closing bracket.
    JsonParseError ParseSeparator(char close, bool& closed) {
        SkipSpace();
        if (AtEnd()) return JsonParseError::incompleteInput;
        const char c = *fPos++;
        if (c == close) {
            closed = true;
            return JsonParseError::none;
        }
        // A trailing comma fails at the next step: '}' is no key character, and ']' is no value.
        return c == ',' ? JsonParseError::none : JsonParseError::invalidInput;
    }

    JsonParseError ParseObject(JsonValue& value, int depthLeft) {
        ++fPos;
        std::vector<JsonMember> members;
        SkipSpace();
        // An empty object or array skips the loop and is stored with count 0 and a null pointer.
        bool closed = !AtEnd() && *fPos == '}';
        if (closed) ++fPos;
        while (!closed) {
            SkipSpace();
            if (AtEnd()) return JsonParseError::incompleteInput;
            std::string key;
            if (JsonParseError error = ParseKey(key); error != JsonParseError::none) return error;
            SkipSpace();
            if (AtEnd()) return JsonParseError::incompleteInput;
            if (*fPos++ != ':') return JsonParseError::invalidInput;
            SkipSpace();
            JsonValue member;
            if (JsonParseError error = ParseValue(member, depthLeft); error != JsonParseError::none)
                return error;
            // A repeated key replaces the earlier value where that member stands.
            auto same = std::find_if(members.begin(), members.end(),
                                     [&](const JsonMember& m) { return m.Key() == key; });
            // The key is compared before it is interned, so a repeated key costs no pool space.
            // The surviving member keeps the first position and the last value, which is why
            // Member finds at most one match.
            if (same != members.end()) {
                same->value = member;
            } else {
                std::string_view stored;
                if (!Intern(key, stored)) return JsonParseError::noMemory;
                members.push_back({stored.data(), uint32_t(stored.size()), member});
            }
            if (JsonParseError error = ParseSeparator('}', closed); error != JsonParseError::none)
                return error;
        }
        value.fKind = JsonValue::Kind::object;
        return Store(members, value.fMembers, value.fCount) ? JsonParseError::none
                                                            : JsonParseError::noMemory;
    }

    JsonParseError ParseArray(JsonValue& value, int depthLeft) {
        ++fPos;
        std::vector<JsonValue> elements;
        SkipSpace();
        bool closed = !AtEnd() && *fPos == ']';
        if (closed) ++fPos;
        while (!closed) {
            SkipSpace();
            JsonValue element;
            if (JsonParseError error = ParseValue(element, depthLeft);
                error != JsonParseError::none)
                return error;
            elements.push_back(element);
            if (JsonParseError error = ParseSeparator(']', closed); error != JsonParseError::none)
                return error;
        }
        value.fKind = JsonValue::Kind::array;
        return Store(elements, value.fElements, value.fCount) ? JsonParseError::none
                                                              : JsonParseError::noMemory;
    }

    JsonDocument& fDocument;
    const char* fPos;
    const char* fEnd;
    std::vector<std::string_view> fTexts;
};

JsonDocument::JsonDocument(size_t capacity)
    : fCapacity(capacity), fBuffer(new std::byte[capacity]) {}

JsonDocument::~JsonDocument() = default;

JsonParseError JsonDocument::Parse(const void* data, size_t length, int nestingLimit) {
    // Emplacing a new pool destroys the old one, so every value from an earlier Parse becomes
    // dangling. Allocation starts again at the front of the buffer.
    fPool.emplace(fBuffer.get(), fCapacity, std::pmr::null_memory_resource());
    fRoot = JsonValue{};
    JsonParser parser(*this, static_cast<const char*>(data), length);
    JsonParseError error = parser.ParseRoot(fRoot, nestingLimit);
    // On any error the root goes back to null, so callers see no half-built tree. Pool space used
    // by the failed parse stays taken until the next Parse.
    if (error != JsonParseError::none) fRoot = JsonValue{};
    return error;
}

bool JsonValue::IsInt32() const {
    // Floating values never count as int32, even 3.0.
    if (fKind == Kind::unsignedInteger)
        return fUnsigned <= uint64_t(std::numeric_limits<int32_t>::max());
    if (fKind == Kind::signedInteger) {
        return fSigned >= std::numeric_limits<int32_t>::min() &&
               fSigned <= std::numeric_limits<int32_t>::max();
    }
    return false;
}

const JsonValue* JsonValue::Member(std::string_view name) const {
    if (fKind != Kind::object) return nullptr;
    for (const JsonMember& member : Members()) {
        if (member.Key() == name) return &member.value;
    }
    return nullptr;
}

int32_t JsonValue::AsInt32() const {
    switch (fKind) {
        case Kind::unsignedInteger:
        case Kind::signedInteger:
            return IsInt32()
                       ? int32_t(fKind == Kind::unsignedInteger ? int64_t(fUnsigned) : fSigned)
                       : 0;
        case Kind::floating:
            // NaN fails both comparisons.
            if (fDouble > double(std::numeric_limits<int32_t>::min()) - 1 &&
                fDouble < double(std::numeric_limits<int32_t>::max()) + 1) {
                return int32_t(fDouble);
            }
            return 0;
        case Kind::boolean:
            return fBoolean ? 1 : 0;
        case Kind::string: {
            JsonValue number;
            // Surrounding spaces make the text invalid, so " 42" gives 0. "1e3" is read as
            // floating 1000 and gives 1000.
            if (!ReadJsonNumber(AsString(), number.fKind, number.fUnsigned, number.fSigned,
                                number.fDouble))
                return 0;
            return number.AsInt32();
        }
        default:
            return 0;
    }
}
