// The network proxy's handshake answer on arbitrary bytes: the JSON reader with the handshake's
// pool and nesting limits, then a walk over every value it produced.
#include <cstdint>
#include <cstdlib>

#include "network/HandshakeJson.h"

namespace {

void Walk(const JsonValue& value, int depth) {
    if (depth > JsonDocument::kHandshakeNesting + 1) std::abort();  // deeper than the limit allows
    volatile int32_t sum = value.AsInt32();
    sum = sum + int32_t(value.AsString().size());
    for (const JsonMember& member : value.Members()) {
        sum = sum + int32_t(member.Key().size());
        Walk(member.value, depth + 1);
    }
    for (const JsonValue& element : value.Elements()) Walk(element, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    JsonDocument document;
    if (document.Parse(data, size) == JsonParseError::none) Walk(document.Root(), 0);
    return 0;
}
