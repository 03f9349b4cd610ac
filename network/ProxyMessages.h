// Encoding and decoding of the network proxy's request and response messages (nanopb), with the
// callbacks of the two unbounded data fields: SocketSend's request data and SocketReceive's
// response data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "NetworkProxyMessages.pb.h"

// Payload tags shared by a call's request and its response.
enum class ProxyTag : pb_size_t {
    socketOpen = 2,
    socketBind = 3,
    socketAddr = 4,
    socketSend = 5,
    socketReceive = 6,
    socketClose = 7,
    getHostByName = 8,
    getServByName = 9,
    socketConnect = 10,
    select = 11,
    settingGet = 12,
    socketOptionSet = 13,
    socketListen = 14,
    socketAccept = 15,
    socketOptionGet = 16,
    socketShutdown = 17,
    invalidRequest = 255,
};

// The bytes a data field is written from: attached to the field's encode callback.
struct ProxyDataSource {
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
};

// Where a data field is read into: attached to the field's decode callback.
struct ProxyDataSink {
    std::vector<uint8_t> bytes;
};

// Field callbacks of the data fields. Encoding fails without a source; decoding replaces the
// sink's bytes with exactly the field's bytes.
bool EncodeDataCallback(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
bool DecodeDataCallback(pb_istream_t* stream, const pb_field_t* field, void** arg);

// Attaches a source to the data field of a SocketSend request (or a SocketReceive response).
void AttachRequestData(MsgRequest& request, const ProxyDataSource* source);
void AttachResponseData(MsgResponse& response, const ProxyDataSource* source);

// Encodes into at most capacity bytes; false (nothing usable in out) when the message does not
// fit or a field cannot be encoded. The error text goes to error when given.
bool EncodeProxyRequest(const MsgRequest& request, std::vector<uint8_t>& out, size_t capacity,
                        std::string* error = nullptr);
bool EncodeProxyResponse(const MsgResponse& response, std::vector<uint8_t>& out, size_t capacity,
                         std::string* error = nullptr);

// Decode one whole message. The message is cleared first; a sink, when given, receives the data
// field of a SocketSend request or a SocketReceive response (other payloads leave it untouched).
// On failure error holds nanopb's text, or "(none)".
bool DecodeProxyRequest(const uint8_t* data, size_t size, MsgRequest& request, ProxyDataSink* sink,
                        std::string& error);
bool DecodeProxyResponse(const uint8_t* data, size_t size, MsgResponse& response, ProxyDataSink* sink,
                         std::string& error);
