// The proxy messages against Google's protobuf runtime: every payload of both messages
// round-trips nanopb -> Python -> nanopb byte for byte, and the size limits and required fields
// refuse what they must.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ProxyOracle.h"
#include "network/ProxyMessages.h"

namespace {

// Contains zero bytes and bytes above 0x7F, so the data field is checked as raw bytes and not as a
// NUL-terminated string.
const std::vector<uint8_t> kData = {0, 1, 2, 0xFF, 0x80, 'x'};

MsgAddress Address(uint32_t address, int32_t port) { return MsgAddress{address, port}; }

// Each case names a payload, and its fill runs on a zero-initialised message whose id is set by
// the test.
struct RequestCase {
    const char* name;
    std::function<void(MsgRequest&)> fill;
};

struct ResponseCase {
    const char* name;
    std::function<void(MsgResponse&)> fill;
};

// ASSERT_LT requires room for the text plus its terminator; on failure it returns from SetString
// without copying. The size + 1 in memcpy copies the terminator too. sizeof gives the array's full
// size only because field is a fixed char array.
template <class T>
void SetString(T& field, const std::string& text) {
    ASSERT_LT(text.size(), sizeof(field));
    std::memcpy(field, text.c_str(), text.size() + 1);
}

// Cases set which_payload directly and push fields to extremes: negative handles, 0xFFFFFFFF
// masks, and names at their largest length. No case sets send data; EncodeRequest attaches it.
const std::vector<RequestCase> kRequests = {
    {"open", [](MsgRequest& m) { m.which_payload = 2; m.payload.socketOpen = {1, 6}; }},
    {"bind", [](MsgRequest& m) { m.which_payload = 3; m.payload.socketBind = {1, Address(0x0A000001, 80), -1}; }},
    {"addr", [](MsgRequest& m) { m.which_payload = 4; m.payload.socketAddr = {32, true, false, 10000}; }},
    {"send", [](MsgRequest& m) {
         m.which_payload = 5;
         m.payload.socketSend.handle = 3;
         m.payload.socketSend.flags = 5;
         m.payload.socketSend.has_address = true;
         m.payload.socketSend.address = Address(0xFFFFFFFF, 65535);
         m.payload.socketSend.timeout = -1;
     }},
    {"send without address", [](MsgRequest& m) {
         m.which_payload = 5;
         m.payload.socketSend.handle = -32768;
         m.payload.socketSend.timeout = 0;
     }},
    {"receive", [](MsgRequest& m) { m.which_payload = 6; m.payload.socketReceive = {2, 2, 500, 65535, true}; }},
    {"close", [](MsgRequest& m) { m.which_payload = 7; m.payload.socketClose = {2, -1}; }},
    {"host by name", [](MsgRequest& m) { m.which_payload = 8; SetString(m.payload.getHostByName.name, std::string(255, 'h')); }},
    {"host by name, empty", [](MsgRequest& m) { m.which_payload = 8; }},
    {"serv by name", [](MsgRequest& m) {
         m.which_payload = 9;
         // 15 characters, as 16 is refused on decode; "udp" fits the protocol name, where a
         // four-character "tcpx" is refused.
         SetString(m.payload.getServByName.servName, std::string(15, 's'));
         SetString(m.payload.getServByName.protoName, "udp");
     }},
    {"connect", [](MsgRequest& m) { m.which_payload = 10; m.payload.socketConnect = {1, Address(0x7F000001, 0), 20}; }},
    {"select", [](MsgRequest& m) { m.which_payload = 11; m.payload.select = {32, 0x80000001, 2, 0xFFFFFFFF, -1}; }},
    {"setting", [](MsgRequest& m) { m.which_payload = 12; m.payload.settingGet = {0x1009}; }},
    {"option set int", [](MsgRequest& m) {
         m.which_payload = 13;
         m.payload.socketOptionSet = {1, 0xFFFF, 0x80, -1, 6, {}};
         // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int; the
         // value is the smallest int32.
         m.payload.socketOptionSet.value.intValue = -2147483647 - 1;
     }},
    {"option set bytes", [](MsgRequest& m) {
         m.which_payload = 13;
         m.payload.socketOptionSet = {1, 6, 1, 0, 7, {}};
         // 40 bytes is the largest option value accepted; 41 is refused on decode.
         m.payload.socketOptionSet.value.bytesValue.size = 40;
         std::memset(m.payload.socketOptionSet.value.bytesValue.bytes, 0xA5, 40);
     }},
    {"option set without value", [](MsgRequest& m) { m.which_payload = 13; m.payload.socketOptionSet = {1, 0, 2, 0, 0, {}}; }},
    {"listen", [](MsgRequest& m) { m.which_payload = 14; m.payload.socketListen = {1, 1, -1}; }},
    {"accept", [](MsgRequest& m) { m.which_payload = 15; m.payload.socketAccept = {1, 2147483647}; }},
    {"option get", [](MsgRequest& m) { m.which_payload = 16; m.payload.socketOptionGet = {1, 0, 4, -1}; }},
    {"shutdown", [](MsgRequest& m) { m.which_payload = 17; m.payload.socketShutdown = {1, -1, 0}; }},
    {"no payload", [](MsgRequest&) {}},
};

const std::vector<ResponseCase> kResponses = {
    {"open", [](MsgResponse& m) { m.which_payload = 2; m.payload.socketOpen = {-1, 0x1204}; }},
    {"bind", [](MsgResponse& m) { m.which_payload = 3; m.payload.socketBind = {0}; }},
    {"addr both", [](MsgResponse& m) {
         m.which_payload = 4;
         m.payload.socketAddr = {true, Address(1, 2), true, Address(0xC0A80001, 8080), 0};
     }},
    {"addr none", [](MsgResponse& m) { m.which_payload = 4; m.payload.socketAddr.err = 0x1208; }},
    {"send", [](MsgResponse& m) { m.which_payload = 5; m.payload.socketSend = {0, 65535}; }},
    {"receive", [](MsgResponse& m) {
         m.which_payload = 6;
         m.payload.socketReceive.has_address = true;
         m.payload.socketReceive.address = Address(0x08080808, 53);
     }},
    {"receive without address", [](MsgResponse& m) { m.which_payload = 6; m.payload.socketReceive.err = 0x1214; }},
    {"close", [](MsgResponse& m) { m.which_payload = 7; m.payload.socketClose = {0}; }},
    {"host by name", [](MsgResponse& m) {
         m.which_payload = 8;
         auto& h = m.payload.getHostByName;
         // Three addresses are the most accepted, since four are refused on decode; the name again
         // uses the full 255 characters.
         SetString(h.name, std::string(255, 'n'));
         h.has_alias = true;
         SetString(h.alias, "alias.example");
         h.addresses_count = 3;
         h.addresses[0] = 1;
         h.addresses[1] = 0xFFFFFFFF;
         h.addresses[2] = 0x0A000001;
     }},
    {"host by name, no alias, one address", [](MsgResponse& m) {
         m.which_payload = 8;
         m.payload.getHostByName.addresses_count = 1;
         m.payload.getHostByName.addresses[0] = 0x7F000001;
     }},
    {"serv by name", [](MsgResponse& m) { m.which_payload = 9; m.payload.getServByName = {65535, 0}; }},
    {"connect", [](MsgResponse& m) { m.which_payload = 10; m.payload.socketConnect = {0x1214}; }},
    {"select", [](MsgResponse& m) { m.which_payload = 11; m.payload.select = {1, 0x80000000, 0xFFFFFFFF, 0}; }},
    {"setting 32", [](MsgResponse& m) {
         m.which_payload = 12;
         m.payload.settingGet.which_value = 1;
         m.payload.settingGet.value.value32 = 0x08080404;
     }},
    {"setting 8", [](MsgResponse& m) {
         m.which_payload = 12;
         m.payload.settingGet.which_value = 2;
         m.payload.settingGet.value.value8 = 0x1FF;
     }},
    {"setting text", [](MsgResponse& m) {
         m.which_payload = 12;
         m.payload.settingGet.which_value = 3;
         // 255 characters of text fit, and 256 are refused on decode.
         SetString(m.payload.settingGet.value.text, std::string(255, 't'));
     }},
    {"setting error", [](MsgResponse& m) { m.which_payload = 12; m.payload.settingGet.err = 0x120C; }},
    {"option set", [](MsgResponse& m) { m.which_payload = 13; m.payload.socketOptionSet = {0}; }},
    {"listen", [](MsgResponse& m) { m.which_payload = 14; m.payload.socketListen = {-1}; }},
    {"accept", [](MsgResponse& m) { m.which_payload = 15; m.payload.socketAccept = {4, Address(0, 0), 0}; }},
    {"option get int", [](MsgResponse& m) {
         m.which_payload = 16;
         m.payload.socketOptionGet.which_value = 3;
         m.payload.socketOptionGet.value.intValue = -1;
     }},
    {"option get bytes", [](MsgResponse& m) {
         m.which_payload = 16;
         m.payload.socketOptionGet.which_value = 4;
         m.payload.socketOptionGet.value.bytesValue.size = 4;
         // The length 4 makes memcpy copy the embedded zero bytes that a string copy would stop
         // at.
         std::memcpy(m.payload.socketOptionGet.value.bytesValue.bytes, "\x00\x01\x00\x05", 4);
     }},
    {"shutdown", [](MsgResponse& m) { m.which_payload = 17; m.payload.socketShutdown = {0}; }},
    {"invalid request", [](MsgResponse& m) { m.which_payload = 255; m.payload.invalidRequest = {true}; }},
};

// Taking the request by value keeps AttachRequestData from touching the caller's message. Only
// payload 5 carries data. On failure the EXPECT records the error and the vector comes back as it
// is.
std::vector<uint8_t> EncodeRequest(MsgRequest request, const ProxyDataSource* data) {
    if (request.which_payload == 5) AttachRequestData(request, data);
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(EncodeProxyRequest(request, bytes, 4096, &error)) << error;
    return bytes;
}

// The response counterpart: only payload 6 carries data, again with a 4096-byte limit.
std::vector<uint8_t> EncodeResponse(MsgResponse response, const ProxyDataSource* data) {
    if (response.which_payload == 6) AttachResponseData(response, data);
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(EncodeProxyResponse(response, bytes, 4096, &error)) << error;
    return bytes;
}

class ProxyMessagesTest : public testing::Test {
protected:
    void SetUp() override {
        // The round trips need Python's protobuf package. Without it every test here is skipped
        // instead of failing.
        if (!ProxyOracleAvailable()) GTEST_SKIP() << "no Python with google.protobuf (python3-protobuf)";
    }
};

TEST_F(ProxyMessagesTest, EveryRequestRoundTripsThroughPython) {
    ProxyDataSource source{kData.data(), static_cast<uint32_t>(kData.size())};
    std::vector<std::string> commands;
    std::vector<std::vector<uint8_t>> encoded;
    for (size_t i = 0; i < kRequests.size(); ++i) {
        MsgRequest request = MsgRequest_init_zero;
        // The first case uses the largest id, 0xFFFFFFFF; the others use their index.
        request.id = i == 0 ? 0xFFFFFFFF : static_cast<uint32_t>(i);
        kRequests[i].fill(request);
        encoded.push_back(EncodeRequest(request, &source));
        commands.push_back("roundtrip request " + ToHex(encoded.back()));
    }
    // One oracle run handles all commands, and answers come back in the same order, so answers[i]
    // matches kRequests[i].
    std::vector<std::string> answers = RunProxyOracle(commands);
    for (size_t i = 0; i < kRequests.size(); ++i) {
        SCOPED_TRACE(kRequests[i].name);
        // Python has to accept the bytes and re-serialise them unchanged. substr(3) then strips
        // the "ok " prefix to get those bytes.
        ASSERT_EQ(answers[i], "ok " + ToHex(encoded[i]));
        std::vector<uint8_t> python = FromHex(answers[i].substr(3));
        MsgRequest decoded;
        ProxyDataSink sink;
        std::string error;
        // The sink collects the send data as it decodes; for other payloads it stays empty.
        ASSERT_TRUE(DecodeProxyRequest(python.data(), python.size(), decoded, &sink, error)) << error;
        if (decoded.which_payload == 5) {
            EXPECT_EQ(sink.bytes, kData);
        }
        ProxyDataSource again{sink.bytes.data(), static_cast<uint32_t>(sink.bytes.size())};
        // Re-encoding the decoded message, with the collected data as its source, must reproduce
        // the first encoding byte for byte.
        EXPECT_EQ(EncodeRequest(decoded, &again), encoded[i]);
    }
}

TEST_F(ProxyMessagesTest, EveryResponseRoundTripsThroughPython) {
    ProxyDataSource source{kData.data(), static_cast<uint32_t>(kData.size())};
    std::vector<std::string> commands;
    std::vector<std::vector<uint8_t>> encoded;
    for (size_t i = 0; i < kResponses.size(); ++i) {
        MsgResponse response = MsgResponse_init_zero;
        // Multiplying by 1000003 spreads the ids over varint lengths. Id 0 takes one byte, 1000003
        // and 2000006 take three, and 3000009 through 23000069 take four.
        response.id = static_cast<uint32_t>(i * 1000003u);
        kResponses[i].fill(response);
        encoded.push_back(EncodeResponse(response, &source));
        commands.push_back("roundtrip response " + ToHex(encoded.back()));
    }
    std::vector<std::string> answers = RunProxyOracle(commands);
    for (size_t i = 0; i < kResponses.size(); ++i) {
        SCOPED_TRACE(kResponses[i].name);
        ASSERT_EQ(answers[i], "ok " + ToHex(encoded[i]));
        std::vector<uint8_t> python = FromHex(answers[i].substr(3));
        MsgResponse decoded;
        ProxyDataSink sink;
        std::string error;
        ASSERT_TRUE(DecodeProxyResponse(python.data(), python.size(), decoded, &sink, error)) << error;
        if (decoded.which_payload == 6) {
            EXPECT_EQ(sink.bytes, kData);
        }
        ProxyDataSource again{sink.bytes.data(), static_cast<uint32_t>(sink.bytes.size())};
        EXPECT_EQ(EncodeResponse(decoded, &again), encoded[i]);
    }
}

// An int32 of -1 is sign-extended to 64 bits on the wire. That makes a ten-byte varint and a
// payload length of 11 with its tag.
TEST_F(ProxyMessagesTest, NegativeInt32TakesTenBytes) {
    MsgResponse response = MsgResponse_init_zero;
    response.which_payload = 3;
    response.payload.socketBind.err = -1;
    std::vector<uint8_t> bytes = EncodeResponse(response, nullptr);
    // 08 00 (id 0), 1a 0b (payload 3, 11 bytes), 08 + ten bytes of -1.
    EXPECT_EQ(ToHex(bytes), "08001a0b08ffffffffffffffffff01");
    // Python's encoding of the same message in text form must give identical bytes.
    EXPECT_EQ(bytes, PythonEncode("response", "id: 0 socketBind { err: -1 }"));
}

TEST_F(ProxyMessagesTest, SizeLimitsAndRequiredFields) {
    struct Case {
        const char* kind;
        std::string text;
        bool decodes;
    };
    // Each refused case is one step past a limit that an accepted case sits on: names of 255 or
    // 256, option bytes of 40 or 41, and three or four addresses. The empty data case shows a
    // present but empty send payload still decodes.
    const std::vector<Case> cases = {
        {"request", "id: 1 getHostByName { name: '" + std::string(255, 'a') + "' }", true},
        {"request", "id: 1 getHostByName { name: '" + std::string(256, 'a') + "' }", false},
        {"request", "id: 1 getServByName { servName: '" + std::string(16, 's') + "' protoName: 'tcp' }", false},
        {"request", "id: 1 getServByName { servName: 'echo' protoName: 'tcpx' }", false},
        {"request", "id: 1 socketOptionSet { handle: 1 level: 0 option: 1 timeout: 0 bytesValue: '" +
                        std::string(40, 'b') + "' }", true},
        {"request", "id: 1 socketOptionSet { handle: 1 level: 0 option: 1 timeout: 0 bytesValue: '" +
                        std::string(41, 'b') + "' }", false},
        {"request", "id: 1 socketSend { handle: 1 data: '' flags: 0 timeout: 0 }", true},
        {"response", "id: 1 getHostByName { name: 'h' addresses: [1, 2, 3] err: 0 }", true},
        {"response", "id: 1 getHostByName { name: 'h' addresses: [1, 2, 3, 4] err: 0 }", false},
        {"response", "id: 1 settingGet { text: '" + std::string(256, 't') + "' err: 0 }", false},
        {"response", "id: 1 socketOptionGet { err: 0 bytesValue: '" + std::string(41, 'b') + "' }", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        // Python builds the bytes, so any refusal comes from the decoder's own limits and not from
        // malformed input.
        std::vector<uint8_t> bytes = PythonEncode(c.kind, c.text);
        std::string error;
        ProxyDataSink sink;
        bool decoded;
        if (std::string(c.kind) == "request") {
            MsgRequest request;
            decoded = DecodeProxyRequest(bytes.data(), bytes.size(), request, &sink, error);
        } else {
            MsgResponse response;
            decoded = DecodeProxyResponse(bytes.data(), bytes.size(), response, &sink, error);
        }
        // A refused decode must also fill in an error message.
        EXPECT_EQ(decoded, c.decodes) << error;
        if (!c.decodes) {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST_F(ProxyMessagesTest, MalformedBytesAndMissingRequiredFieldsFail) {
    const std::vector<std::vector<uint8_t>> cases = {
        {},                              // no id
        {0x12, 0x00},                    // a payload but no id
        {0x08, 0x01, 0x12, 0x02, 0x08},  // payload longer than the message
        {0x08, 0x01, 0x12, 0x02, 0x08, 0x01},  // open response without err
        {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01},  // varint of 11 bytes
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(ToHex(bytes));
        MsgResponse response;
        std::string error;
        // No sink is passed; none of these inputs should get far enough to need one.
        EXPECT_FALSE(DecodeProxyResponse(bytes.data(), bytes.size(), response, nullptr, error));
        EXPECT_FALSE(error.empty());
    }
    // Unknown fields are skipped.
    std::vector<uint8_t> withUnknown = {0x08, 0x07, 0xA0, 0x01, 0x05, 0x1a, 0x02, 0x08, 0x00};
    MsgResponse response;
    std::string error;
    // An extra field with an unassigned number between the id and the payload leaves both of them
    // readable.
    ASSERT_TRUE(DecodeProxyResponse(withUnknown.data(), withUnknown.size(), response, nullptr, error)) << error;
    EXPECT_EQ(response.id, 7u);
    EXPECT_EQ(response.which_payload, 3u);
    // Host addresses written unpacked read like the packed form.
    std::vector<uint8_t> unpacked = {0x08, 0x01, 0x42, 0x09, 0x0a, 0x01, 'h', 0x18, 0x01, 0x18, 0x02, 0x20, 0x00};
    // Two separate address entries must add up to a count of 2, in the order they were written.
    ASSERT_TRUE(DecodeProxyResponse(unpacked.data(), unpacked.size(), response, nullptr, error)) << error;
    ASSERT_EQ(response.payload.getHostByName.addresses_count, 2u);
    EXPECT_EQ(response.payload.getHostByName.addresses[1], 2u);
}

// 200 bytes of send data cannot fit a 128-byte limit. The encoder must fail and leave the output
// empty rather than write a cut-off message.
TEST_F(ProxyMessagesTest, EncodingNeverTruncates) {
    MsgRequest request = MsgRequest_init_zero;
    request.which_payload = 5;
    std::vector<uint8_t> big(200, 0x55);
    ProxyDataSource source{big.data(), static_cast<uint32_t>(big.size())};
    AttachRequestData(request, &source);
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(EncodeProxyRequest(request, bytes, 128, &error));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(error.empty());
    // A send whose data has no source fails instead of leaving out a required field.
    AttachRequestData(request, nullptr);
    // Without a data source, encoding a send must fail outright.
    EXPECT_FALSE(EncodeProxyRequest(request, bytes, 4096, &error));
    EXPECT_EQ(error, "no data attached");
}

}  // namespace
