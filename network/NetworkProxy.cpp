/*
 * Holds the shared proxy state and the table of forwarded calls. BeginConnect either answers an
 * open at once or leaves a connect suspension for the main loop, and a served connect raises
 * fOpenCount. DispatchRequest encodes a request and suspends the guest call with the encoded
 * bytes. When the host answers, Respond decodes the response, checks it and writes the results.
 * Otherwise Fail stores the error at errP and sets the call's failure result. Close and Reset
 * bring the open count back down and fire the close event when it reaches 0.
 */
#include "network/NetworkProxy.h"

#include <array>
#include <memory>
#include <string>

#include "common/Diagnostics.h"
#include "emulator/EmSubroutine.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/suspend/SuspendManager.h"
#include "network/Marshall.h"
#include "network/NetLibCalls.h"
#include "network/ProxyResults.h"

NetworkProxy gNetworkProxy;
bool gNetRedirect = false;

namespace {

// Indexed by the NetProxyCall value, so the rows must stay in the enum's order. Several calls
// share a payload tag: both sends use socketSend and all three receives use socketReceive. The
// host look-up and SettingGet get a 384-byte encoding buffer, the service look-up 148 bytes and
// the rest 128.
constexpr std::array<NetProxyCallInfo, size_t(NetProxyCall::count)> kCalls = {{
    {"SocketOpen", 0xA807, ProxyTag::socketOpen, 128},
    {"SocketBind", 0xA80B, ProxyTag::socketBind, 128},
    {"SocketAddr", 0xA829, ProxyTag::socketAddr, 128},
    {"SocketSend", 0xA811, ProxyTag::socketSend, 128},
    {"SocketSendPB", 0xA810, ProxyTag::socketSend, 128},
    {"SocketReceive", 0xA813, ProxyTag::socketReceive, 128},
    {"SocketReceivePB", 0xA812, ProxyTag::socketReceive, 128},
    {"SocketDmReceive", 0xA814, ProxyTag::socketReceive, 128},
    {"SocketClose", 0xA808, ProxyTag::socketClose, 128},
    {"GetHostByName", 0xA81B, ProxyTag::getHostByName, 384},
    {"GetServByName", 0xA828, ProxyTag::getServByName, 148},
    {"SocketConnect", 0xA80C, ProxyTag::socketConnect, 128},
    {"Select", 0xA815, ProxyTag::select, 128},
    {"SettingGet", 0xA81C, ProxyTag::settingGet, 384},
    {"SocketOptionSet", 0xA809, ProxyTag::socketOptionSet, 128},
    {"SocketListen", 0xA80D, ProxyTag::socketListen, 128},
    {"SocketAccept", 0xA80E, ProxyTag::socketAccept, 128},
    {"SocketOptionGet", 0xA80A, ProxyTag::socketOptionGet, 128},
    {"SocketShutdown", 0xA80F, ProxyTag::socketShutdown, 128},
}};

// These are the five calls that move data. Fail lets them report a remote close as 0 bytes instead
// of -1.
bool IsTransfer(NetProxyCall call) {
    switch (call) {
        case NetProxyCall::socketSend:
        case NetProxyCall::socketSendPB:
        case NetProxyCall::socketReceive:
        case NetProxyCall::socketReceivePB:
        case NetProxyCall::socketDmReceive:
            return true;
        default:
            return false;
    }
}

// The open calls' Err result: the caller's register, whichever of the two suspended.
void SetOpenResult(uint16_t err) {
    // Declared with no parameters, since only the result is written. It is set up again on each
    // use so that the result reaches the call that is suspended now.
    static EmSubroutine sub("Err", "void");
    sub.SetupStack(false, false);
    sub.SetResultUInt16(err);
}

// The err field of every payload but the invalid-request one.
bool ErrOf(const MsgResponse& response, int32_t& err) {
    const auto& p = response.payload;
    switch (ProxyTag(response.which_payload)) {
        case ProxyTag::socketOpen: err = p.socketOpen.err; return true;
        case ProxyTag::socketBind: err = p.socketBind.err; return true;
        case ProxyTag::socketAddr: err = p.socketAddr.err; return true;
        case ProxyTag::socketSend: err = p.socketSend.err; return true;
        case ProxyTag::socketReceive: err = p.socketReceive.err; return true;
        case ProxyTag::socketClose: err = p.socketClose.err; return true;
        case ProxyTag::getHostByName: err = p.getHostByName.err; return true;
        case ProxyTag::getServByName: err = p.getServByName.err; return true;
        case ProxyTag::socketConnect: err = p.socketConnect.err; return true;
        case ProxyTag::select: err = p.select.err; return true;
        case ProxyTag::settingGet: err = p.settingGet.err; return true;
        case ProxyTag::socketOptionSet: err = p.socketOptionSet.err; return true;
        case ProxyTag::socketListen: err = p.socketListen.err; return true;
        case ProxyTag::socketAccept: err = p.socketAccept.err; return true;
        case ProxyTag::socketOptionGet: err = p.socketOptionGet.err; return true;
        case ProxyTag::socketShutdown: err = p.socketShutdown.err; return true;
        default: return false;
    }
}

}  // namespace

// No bounds check is made, so call must be a real call and never count.
const NetProxyCallInfo& InfoOf(NetProxyCall call) { return kCalls[size_t(call)]; }

void NetworkProxy::BeginConnect() {
    // A repeated open answers 0 without raising fOpenCount. A single Close therefore brings the
    // count back to 0, however many opens came before it.
    if (fOpenCount != 0) {
        SetOpenResult(0);
        return;
    }
    // The callbacks go through gNetworkProxy. On success the open is counted and then 0 is
    // written; on abort kNetErrInternal is written and nothing is counted.
    SuspendManager::Suspend<SuspendContextNetworkConnect>([] { gNetworkProxy.ConnectSuccess(); },
                                                          [] { gNetworkProxy.ConnectAbort(); });
}

void NetworkProxy::ConnectSuccess() {
    Opened();
    SetOpenResult(0);
}

void NetworkProxy::ConnectAbort() { SetOpenResult(kNetErrInternal); }

uint16_t NetworkProxy::Close() {
    if (fOpenCount == 0) return kNetErrNotOpen;
    // The close event fires only on the close that brings the count to 0.
    if (--fOpenCount == 0) fCloseEvent.Dispatch();
    return 0;
}

void NetworkProxy::DispatchRequest(const MsgRequest& request, uint32_t bufferSize, ResponseHalf onResponse,
                                   FailHalf onFail) {
    // Both early exits call onFail synchronously, before any suspension exists.
    if (fOpenCount == 0) {
        onFail(kNetErrNotOpen);
        return;
    }
    std::vector<uint8_t> encoded;
    std::string error;
    if (!EncodeProxyRequest(request, encoded, bufferSize, &error)) {
        // Never sent cut short: the proxy would answer a different call.
        Log("failed to encode request: %s", error.c_str());
        onFail(kNetErrInternal);
        return;
    }
    // The encoded bytes are copied into an array that the suspension owns. A cancelled suspension
    // fails the call with kNetErrInternal through a copy of onFail.
    auto bytes = std::make_unique<uint8_t[]>(encoded.size());
    std::copy(encoded.begin(), encoded.end(), bytes.get());
    SuspendManager::Suspend<SuspendContextNetworkRpc>(
        std::move(onResponse), [onFail] { onFail(kNetErrInternal); }, std::move(bytes),
        uint32_t(encoded.size()));
}

bool NetworkProxy::DecodeResponse(const uint8_t* data, uint32_t size, MsgResponse& response, ProxyTag expectedTag,
                                  ProxyDataSink* dataSink) {
    std::string error;
    if (!DecodeProxyResponse(data, size, response, dataSink, error)) {
        Log("failed to decode response: %s", error.c_str());
        return false;
    }
    // Only the response to the most recent request is accepted. The counter starts at 0xFFFFFFFF,
    // so the first NextRequestId wraps to 0 and that response must carry id 0. Any earlier id is
    // rejected as out of order.
    if (response.id != fLastRequestId) {
        Log("response out of order");
        return false;
    }
    // A response that decodes but belongs to another call's payload type is rejected here, before
    // any results are written.
    if (response.which_payload != pb_size_t(expectedTag)) {
        Log("tag mismatch");
        return false;
    }
    return true;
}

void NetworkProxy::Reset() {
    // The close event and the cancelling of pending calls happen only when NetLib was open. The
    // count is cleared in either case.
    if (fOpenCount != 0) {
        fCloseEvent.Dispatch();
        SuspendManager::CancelPendingNetwork();
    }
    fOpenCount = 0;
}

void NetworkProxy::Respond(NetProxyCall call, const uint8_t* data, uint32_t size) {
    const NetProxyCallInfo& info = InfoOf(call);
    MsgResponse response;
    ProxyDataSink sink;
    // Only the receives carry bulk data, so only they get a sink to decode it into.
    bool receive = info.tag == ProxyTag::socketReceive;
    if (!DecodeResponse(data, size, response, info.tag, receive ? &sink : nullptr)) {
        Log("%s: bad response", info.label);
        Fail(call, kNetErrInternal);
        return;
    }
    int32_t err = 0;
    ErrOf(response, err);
    // err is cut to 16 bits when it is passed to Fail. The log prints it as unsigned, so a
    // negative value appears as a large number.
    if (err != 0) {
        Log("%s: failed, err = %u", info.label, uint32_t(err));
        Fail(call, uint16_t(err));
        return;
    }
    // WriteProxyResults returns 0 when every result was written, or otherwise the error code that
    // Fail then reports.
    if (uint16_t failure = WriteProxyResults(call, response, sink.bytes)) Fail(call, failure);
}

void NetworkProxy::Fail(NetProxyCall call, uint16_t err) {
    const NetProxyCallInfo& info = InfoOf(call);
    EmSubroutine& sub = SetUpNetLibCall(info.trapWord);
    // SettingGet returns its Err directly and declares no errP, so the error becomes the result
    // itself.
    if (call == NetProxyCall::settingGet) {
        sub.SetResultUInt16(err);
        return;
    }
    uint32_t errP = 0;
    sub.GetParamUInt32("errP", errP);
    // errP is written only when the guest passed an address for it.
    if (errP != 0) EmMemWriteWord(errP, err);
    // The look-ups return a null info pointer. A transfer ended by the remote returns 0 bytes with
    // the error still stored at errP; for example, a receive on a peer-closed socket yields 0 and
    // not -1. Every other call returns -1.
    if (call == NetProxyCall::getHostByName || call == NetProxyCall::getServByName) {
        sub.SetResultUInt32(0);
    } else if (IsTransfer(call) && err == kNetErrSocketClosedByRemote) {
        sub.SetResultInt16(0);
    } else {
        sub.SetResultInt16(-1);
    }
}

NetworkProxy::ResponseHalf NetworkProxy::ResponseHalfOf(NetProxyCall call) {
    // Both halves capture the call by value and route it through gNetworkProxy, so the suspension
    // can run them after this function has returned.
    return [call](const uint8_t* data, uint32_t size) { gNetworkProxy.Respond(call, data, size); };
}

NetworkProxy::FailHalf NetworkProxy::FailHalfOf(NetProxyCall call) {
    return [call](uint16_t err) { gNetworkProxy.Fail(call, err); };
}
