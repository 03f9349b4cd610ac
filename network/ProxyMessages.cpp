/*
 * Wraps nanopb encoding and decoding of the proxy's request and response messages. The bytes of a
 * SocketSend request or a SocketReceive response travel through field callbacks instead of a fixed
 * array. Encoding reads from a source that AttachRequestData or AttachResponseData stores in the
 * data field. Decoding installs a payload callback that runs once the payload tag is known and
 * points that payload's data field at the caller's sink. Decode clears the callbacks afterwards
 * because each message's decode and encode callbacks share one union.
 */
#include "network/ProxyMessages.h"

#include <pb_decode.h>
#include <pb_encode.h>

namespace {

// nanopb may give no error text; substituting "(none)" keeps the std::string assignment from ever
// reading a null pointer.
const char* ErrorText(const char* text) { return text != nullptr ? text : "(none)"; }

// Runs before a payload sub-message is decoded: routes the data field of the one payload that
// has one to the sink.
template <pb_size_t DataTag, class Payload>
bool RoutePayloadData(pb_istream_t*, const pb_field_t* field, void** arg) {
    // This runs for whichever payload the stream holds. Only the data-carrying payload, and only
    // with a non-null sink, gets DecodeDataCallback; any other case leaves its data field without
    // a decoder.
    if (field->tag == DataTag && *arg != nullptr) {
        auto* payload = static_cast<Payload*>(field->pData);
        payload->data.funcs.decode = DecodeDataCallback;
        payload->data.arg = *arg;
    }
    return true;
}

// The callbacks share one union for both directions: none set for decoding may be left behind
// where an encoder would call it.
void ClearCallbacks(MsgRequest& request) {
    // Cleared unconditionally, success or failure, so even a half-decoded message keeps none of
    // the decode hooks.
    request.cb_payload = {};
    if (request.which_payload == static_cast<pb_size_t>(ProxyTag::socketSend)) {
        request.payload.socketSend.data = {};
    }
}

void ClearCallbacks(MsgResponse& response) {
    response.cb_payload = {};
    if (response.which_payload == static_cast<pb_size_t>(ProxyTag::socketReceive)) {
        response.payload.socketReceive.data = {};
    }
}

// The error text is filled only on failure; a successful decode leaves the caller's string as it
// was.
template <class Message>
bool Decode(const pb_msgdesc_t* fields, const uint8_t* data, size_t size, Message& message,
            std::string& error) {
    pb_istream_t stream = pb_istream_from_buffer(data, size);
    bool decoded = pb_decode(&stream, fields, &message);
    ClearCallbacks(message);
    if (!decoded) error = ErrorText(PB_GET_ERROR(&stream));
    return decoded;
}

template <class Message>
bool Encode(const pb_msgdesc_t* fields, const Message& message, std::vector<uint8_t>& out,
            size_t capacity, std::string* error) {
    // Sized to the full capacity so the stream has room to write. A message that does not fit
    // makes pb_encode fail, and out is emptied.
    out.assign(capacity, 0);
    pb_ostream_t stream = pb_ostream_from_buffer(out.data(), capacity);
    if (!pb_encode(&stream, fields, &message)) {
        if (error != nullptr) *error = ErrorText(PB_GET_ERROR(&stream));
        out.clear();
        return false;
    }
    // Shrinks to what was actually written. For example, capacity 1024 with 37 bytes encoded
    // leaves out holding 37 bytes.
    out.resize(stream.bytes_written);
    return true;
}

}  // namespace

// Writes the field tag and then the length-prefixed bytes. A missing source fails the whole encode
// with a message rather than silently writing an empty field.
bool EncodeDataCallback(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const auto* source = static_cast<const ProxyDataSource*>(*arg);
    if (source == nullptr) PB_RETURN_ERROR(stream, "no data attached");
    return pb_encode_tag_for_field(stream, field) &&
           pb_encode_string(stream, source->bytes, source->length);
}

// Any earlier content of the sink is replaced, not appended to.
bool DecodeDataCallback(pb_istream_t* stream, const pb_field_t*, void** arg) {
    auto* sink = static_cast<ProxyDataSink*>(*arg);
    // The length is bounded by the message already received, so this never exceeds its size.
    sink->bytes.assign(stream->bytes_left, 0);
    return pb_read(stream, sink->bytes.data(), sink->bytes.size());
}

// Only the pointer is stored, so the source and its bytes must stay alive until the request is
// encoded. The const_cast only fits the untyped arg slot; EncodeDataCallback reads it back as
// const.
void AttachRequestData(MsgRequest& request, const ProxyDataSource* source) {
    request.payload.socketSend.data.funcs.encode = EncodeDataCallback;
    request.payload.socketSend.data.arg = const_cast<ProxyDataSource*>(source);
}

void AttachResponseData(MsgResponse& response, const ProxyDataSource* source) {
    response.payload.socketReceive.data.funcs.encode = EncodeDataCallback;
    response.payload.socketReceive.data.arg = const_cast<ProxyDataSource*>(source);
}

bool EncodeProxyRequest(const MsgRequest& request, std::vector<uint8_t>& out, size_t capacity,
                        std::string* error) {
    return Encode(MsgRequest_fields, request, out, capacity, error);
}

bool EncodeProxyResponse(const MsgResponse& response, std::vector<uint8_t>& out, size_t capacity,
                         std::string* error) {
    return Encode(MsgResponse_fields, response, out, capacity, error);
}

bool DecodeProxyRequest(const uint8_t* data, size_t size, MsgRequest& request, ProxyDataSink* sink,
                        std::string& error) {
    // Zeroing first removes every field and callback of an earlier message. The sink then reaches
    // RoutePayloadData through cb_payload.arg, which forwards it to the data field.
    request = MsgRequest_init_zero;
    request.cb_payload.funcs.decode =
        RoutePayloadData<static_cast<pb_size_t>(ProxyTag::socketSend), MsgSocketSendRequest>;
    request.cb_payload.arg = sink;
    return Decode(MsgRequest_fields, data, size, request, error);
}

bool DecodeProxyResponse(const uint8_t* data, size_t size, MsgResponse& response, ProxyDataSink* sink,
                         std::string& error) {
    // Same order as DecodeProxyRequest: zero, install the payload router, then decode.
    response = MsgResponse_init_zero;
    response.cb_payload.funcs.decode =
        RoutePayloadData<static_cast<pb_size_t>(ProxyTag::socketReceive), MsgSocketReceiveResponse>;
    response.cb_payload.arg = sink;
    return Decode(MsgResponse_fields, data, size, response, error);
}
