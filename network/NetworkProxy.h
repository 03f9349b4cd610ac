// The emulator side of every redirected NetLib call: whether NetLib is open on the proxy, the
// request ids, the network suspensions that hand each encoded request to the main loop, and the
// checks of each response before the call's results reach the guest.
#pragma once

#include <cstdint>
#include <functional>

#include "emulator/EmEvent.h"
#include "network/ProxyMessages.h"

// NetLib error codes the proxy produces itself.
inline constexpr uint16_t kNetErrNotOpen = 0x1202;
inline constexpr uint16_t kNetErrParamErr = 0x1204;
inline constexpr uint16_t kNetErrBufTooSmall = 0x120D;
inline constexpr uint16_t kNetErrUnimplemented = 0x120E;
inline constexpr uint16_t kNetErrInternal = 0x1211;
inline constexpr uint16_t kNetErrSocketClosedByRemote = 0x1214;

// The forwarded calls: their log label, payload tag, encoding buffer and failure result.
enum class NetProxyCall {
    socketOpen,
    socketBind,
    socketAddr,
    socketSend,
    socketSendPB,
    socketReceive,
    socketReceivePB,
    socketDmReceive,
    socketClose,
    getHostByName,
    getServByName,
    socketConnect,
    select,
    settingGet,
    socketOptionSet,
    socketListen,
    socketAccept,
    socketOptionGet,
    socketShutdown,
    count,
};

struct NetProxyCallInfo {
    const char* label;
    uint16_t trapWord;
    ProxyTag tag;
    uint32_t bufferSize;  // for the two sends: plus the data's length
};

const NetProxyCallInfo& InfoOf(NetProxyCall call);

class NetworkProxy {
public:
    using ResponseHalf = std::function<void(const uint8_t* data, uint32_t size)>;
    using FailHalf = std::function<void(uint16_t err)>;

    // NetLibOpen / NetLibOpenConfig with redirection: answers 0 at once when already open,
    // otherwise leaves a connect suspension for the main loop.
    void BeginConnect();
    void ConnectSuccess();
    void ConnectAbort();

    // NetLibClose with redirection: the call's Err result.
    uint16_t Close();

    // The id of the next request.
    uint32_t NextRequestId() { return ++fLastRequestId; }
    uint32_t LastRequestId() const { return fLastRequestId; }

    // Encodes the request into at most bufferSize bytes and leaves a network call suspension,
    // or fails the call at once: 0x1202 when NetLib is not open, 0x1211 when the request cannot
    // be encoded whole.
    void DispatchRequest(const MsgRequest& request, uint32_t bufferSize, ResponseHalf onResponse, FailHalf onFail);

    // Decodes a response and checks it against the last request: its id and its payload tag.
    bool DecodeResponse(const uint8_t* data, uint32_t size, MsgResponse& response, ProxyTag expectedTag,
                        ProxyDataSink* dataSink);

    // The device was reset or the session replaced: a NetLib left open disconnects its client,
    // and a network call the host has not served yet fails for the guest.
    void Reset();

    // The two halves of a forwarded call. The response half checks the response and writes the
    // results into the suspended call; the fail half stores err at errP and sets the call's
    // failure result.
    void Respond(NetProxyCall call, const uint8_t* data, uint32_t size);
    void Fail(NetProxyCall call, uint16_t err);
    // The halves bound to gNetworkProxy for DispatchRequest.
    static ResponseHalf ResponseHalfOf(NetProxyCall call);
    static FailHalf FailHalfOf(NetProxyCall call);

    uint32_t GetOpenCount() const { return fOpenCount; }
    // A connect the host served: NetLib is open on the proxy.
    void Opened() { ++fOpenCount; }
    EmEvent<>& CloseEvent() { return fCloseEvent; }

private:
    EmEvent<> fCloseEvent;
    uint32_t fOpenCount = 0;  // 0: NetLib closed
    uint32_t fLastRequestId = 0xFFFFFFFF;
};

extern NetworkProxy gNetworkProxy;

// Set once at start-up when a proxy client exists (--net-native or --net-proxy): the NetLib
// patches then send the emulated program's network calls to it instead of the ROM's NetLib.
extern bool gNetRedirect;
