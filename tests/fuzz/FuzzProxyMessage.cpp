// The network proxy's messages on arbitrary bytes: the first byte picks the reader (a request as
// the native session decodes it, a response as the emulator decodes it, or the handshake's
// JSON), the rest is the message.
#include <cstdint>
#include <string>

#include "network/HandshakeJson.h"
#include "network/ProxyMessages.h"

namespace {

void Walk(const JsonValue& value, int depth) {
    volatile int32_t sum = value.AsInt32();
    sum = sum + int32_t(value.AsString().size());
    for (const JsonMember& member : value.Members()) Walk(member.value, depth + 1);
    for (const JsonValue& element : value.Elements()) Walk(element, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t reader = data[0] % 3;
    ++data;
    --size;
    std::string error;
    ProxyDataSink sink;
    if (reader == 0) {
        MsgRequest request;
        DecodeProxyRequest(data, size, request, &sink, error);
    } else if (reader == 1) {
        MsgResponse response;
        DecodeProxyResponse(data, size, response, &sink, error);
    } else {
        JsonDocument document;
        if (document.Parse(data, size) == JsonParseError::none) Walk(document.Root(), 0);
    }
    return 0;
}
