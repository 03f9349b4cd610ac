// The small JSON reader of the proxy handshake: RFC 8259 text plus single-quoted strings,
// unquoted object keys and a leading "+" on numbers, parsed into a document of fixed capacity.
// A proxy's answer can therefore never make the host allocate more than the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string_view>

enum class JsonParseError { none, emptyInput, incompleteInput, invalidInput, noMemory, tooDeep };

struct JsonMember;

// A node of the document; it points into the document's pool and lives as long as it.
class JsonValue {
public:
    enum class Kind : uint8_t {
        null,
        boolean,
        string,
        unsignedInteger,
        signedInteger,
        floating,
        object,
        array
    };

    Kind GetKind() const { return fKind; }
    bool IsObject() const { return fKind == Kind::object; }
    bool IsString() const { return fKind == Kind::string; }
    // An integer (not a floating-point number) whose value fits a signed 32-bit integer.
    bool IsInt32() const;

    // The first member named so, or null; null on anything but an object.
    const JsonValue* Member(std::string_view name) const;
    // An integer that fits, a floating-point number truncated when it fits, a boolean as 0 or 1,
    // a string read as a number the same way; 0 for everything else.
    int32_t AsInt32() const;
    // The text of a string (UTF-8; escaped lone surrogates keep their 3-byte form); empty
    // otherwise.
    std::string_view AsString() const {
        return fKind == Kind::string ? std::string_view(fText, fCount) : std::string_view{};
    }

    bool AsBoolean() const { return fKind == Kind::boolean && fBoolean; }
    uint64_t AsUnsigned() const { return fKind == Kind::unsignedInteger ? fUnsigned : 0; }
    int64_t AsSigned() const { return fKind == Kind::signedInteger ? fSigned : 0; }
    double AsDouble() const { return fKind == Kind::floating ? fDouble : 0; }
    std::span<const JsonMember> Members() const;
    std::span<const JsonValue> Elements() const;

private:
    friend class JsonParser;

    // Sixteen bytes a node, so that a handshake's few members leave the pool to the token.
    Kind fKind = Kind::null;
    uint32_t fCount = 0;  // text length, member or element count
    union {
        bool fBoolean;
        uint64_t fUnsigned;
        int64_t fSigned;
        double fDouble;
        const char* fText;
        const JsonMember* fMembers;
        const JsonValue* fElements = nullptr;
    };
};

struct JsonMember {
    std::string_view Key() const { return std::string_view(key, keyLength); }

    const char* key;
    uint32_t keyLength;
    JsonValue value;
};

inline std::span<const JsonMember> JsonValue::Members() const {
    return fKind == Kind::object ? std::span<const JsonMember>(fMembers, fCount)
                                 : std::span<const JsonMember>{};
}

inline std::span<const JsonValue> JsonValue::Elements() const {
    return fKind == Kind::array ? std::span<const JsonValue>(fElements, fCount)
                                : std::span<const JsonValue>{};
}

// One parsed root value in a pool of fixed capacity: nodes, keys and string texts, each distinct
// text stored once.
class JsonDocument {
public:
    static constexpr size_t kHandshakeCapacity = 2048;
    static constexpr int kHandshakeNesting = 10;

    explicit JsonDocument(size_t capacity = kHandshakeCapacity);
    ~JsonDocument();
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    // Parses the root value and ignores what follows it. A zero byte counts as the end of the
    // input. Each object or array level takes one level of `nestingLimit`.
    JsonParseError Parse(const void* data, size_t length, int nestingLimit = kHandshakeNesting);

    const JsonValue& Root() const { return fRoot; }

private:
    friend class JsonParser;

    size_t fCapacity;
    std::unique_ptr<std::byte[]> fBuffer;
    std::optional<std::pmr::monotonic_buffer_resource> fPool;
    JsonValue fRoot;
};
static_assert(sizeof(JsonValue) == 16);
