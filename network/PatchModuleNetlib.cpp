/*
 * Intercepts the emulated device's NetLib trap calls and, when network redirection is on, answers
 * them through the network proxy instead of the ROM. Each head function reads the call's
 * parameters, traces them, and returns 0 to let the ROM run the call or 1 once it has answered the
 * call itself. Tail functions run after the ROM call and only trace its results. A call answered
 * here either fails at once through the proxy's fail half or becomes a MsgRequest with a fresh id,
 * which Dispatch sends with the call's response and fail halves. The table pairs each trap word
 * with its head and tail, and PatchModuleNetlib loads it.
 */
#include "network/PatchModuleNetlib.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/Diagnostics.h"
#include "common/TerminalText.h"
#include "emulator/EmSubroutine.h"
#include "emulator/hardware/EmMemory.h"
#include "network/Marshall.h"
#include "network/NetLibCalls.h"
#include "network/NetworkProxy.h"

namespace {

// The index of netIFSettingUp in the setting names below.
constexpr uint16_t kNetIFSettingUp = 1;

using netlib::Param16;
using netlib::Param32;
using netlib::Param8;
using netlib::ParamInt16;

int32_t Timeout(EmSubroutine& sub) {
    int32_t value = 0;
    // The value starts at 0 before GetTimeoutParam fills it; several heads call Timeout only to
    // read the parameter and discard the value.
    sub.GetTimeoutParam(value);
    return value;
}

// Ticks to milliseconds; 0 and negative values (no wait, no time-out) travel unchanged.
int32_t TimeoutMs(int32_t ticks) { return ticks > 0 ? ticks * 10 : ticks; }

// A four-character creator, most significant byte first.
// The guest's four bytes up to the first zero, escaped for the terminal.
std::string CreatorText(uint32_t creator) {
    std::string text;
    // Shifts by 24, 16, 8 and 0 to take the bytes from the most significant down; a zero byte
    // stops early, so the bytes 'a', 'b', 0, 'c' give "ab".
    for (int i = 0; i < 4 && uint8_t(creator >> (24 - 8 * i)) != 0; ++i) text += char(creator >> (24 - 8 * i));
    return EscapeForTerminal(text);
}

const char* IFSettingName(uint16_t setting) {
    // Names a setting for the trace only: settings from 0 index the low table, settings from
    // 0x1000 the high one, and anything between or beyond reads "unknown".
    static const char* const kLow[] = {
        "netIFSettingResetAll", "netIFSettingUp", "netIFSettingName", "netIFSettingReqIPAddr",
        "netIFSettingSubnetMask", "netIFSettingBroadcast", "netIFSettingUsername", "netIFSettingPassword",
        "netIFSettingDialbackUsername", "netIFSettingDialbackPassword", "netIFSettingAuthUsername",
        "netIFSettingAuthPassword", "netIFSettingServiceName", "netIFSettingLoginScript",
        "netIFSettingConnectLog", "netIFSettingInactivityTimeout", "netIFSettingEstablishmentTimeout",
        "netIFSettingDynamicIP", "netIFSettingVJCompEnable", "netIFSettingVJCompSlots", "netIFSettingMTU",
        "netIFSettingAsyncCtlMap", "netIFSettingPortNum", "netIFSettingBaudRate", "netIFSettingFlowControl",
        "netIFSettingStopBits", "netIFSettingParityOn", "netIFSettingParityEven", "netIFSettingUseModem",
        "netIFSettingPulseDial", "netIFSettingModemInit", "netIFSettingModemPhone", "netIFSettingRedialCount",
        "netIFSettingPowerUp", "netIFSettingWireless", "netIFSettingDNSQuery", "netIFSettingQuitOnTxFail",
        "netIFSettingQueueSize", "netIFSettingTxInQueue", "netIFSettingTxSent", "netIFSettingTxDiscard",
        "netIFSettingRssi", "netIFSettingRssiAsPercent", "netIFSettingRadioState", "netIFSettingBase",
        "netIFSettingRadioID", "netIFSettingBattery", "netIFSettingNetworkLoad", "netIFSettingConnectionName",
    };
    static const char* const kHigh[] = {
        "netIFSettingTraceBits", "netIFSettingGlobalsPtr", "netIFSettingActualIPAddr",
        "netIFSettingServerIPAddr", "netIFSettingBringDownOnPowerDown", "netIFSettingRawMode",
    };
    if (setting < sizeof kLow / sizeof kLow[0]) return kLow[setting];
    // For example, 0x1002 gives kHigh[2], and 0x0800 falls through to "unknown".
    if (setting >= 0x1000 && setting < 0x1000 + sizeof kHigh / sizeof kHigh[0]) return kHigh[setting - 0x1000];
    return "unknown";
}

// Looks the trap word up in the NetLib call table for the name it traces.
void TraceName(uint16_t trapWord) { LogDomain(kLogNetLib, "\n%s", FindNetLibCall(trapWord)->name); }

// A call the ROM always runs: traced only.
template <uint16_t Trap>
int32_t RomCall() {
    TraceName(Trap);
    SetUpNetLibCall(Trap);
    return 0;
}

// Builds the request's common part and dispatches it with the call's halves.
// `extra`: the encoding room a send's data takes beyond the call's buffer.
void Dispatch(NetProxyCall call, MsgRequest& request, uint32_t extra = 0) {
    // The payload kind and the buffer size both come from the call's InfoOf entry, so the payload
    // member the caller filled must belong to that call.
    request.which_payload = pb_size_t(InfoOf(call).tag);
    gNetworkProxy.DispatchRequest(request, InfoOf(call).bufferSize + extra, NetworkProxy::ResponseHalfOf(call),
                                  NetworkProxy::FailHalfOf(call));
}

// A refusal on the host: the call fails through its fail half, nothing is sent.
int32_t Refuse(NetProxyCall call, uint16_t err) {
    // Returns 1, as every call answered here does, so the ROM does not run the call.
    gNetworkProxy.Fail(call, err);
    return 1;
}

MsgRequest NewRequest() {
    MsgRequest request = MsgRequest_init_zero;
    // Each request takes the proxy's next id, and the session copies it into the response.
    request.id = gNetworkProxy.NextRequestId();
    return request;
}

int32_t HeadOpen() {
    TraceName(0xA801);
    EmSubroutine& sub = SetUpNetLibCall(0xA801);
    emuptr netIFErrP = Param32(sub, "netIFErrP");
    // Without redirection the ROM opens the library; with it, the guest's error word is cleared,
    // the proxy begins connecting and the ROM is skipped.
    if (!gNetRedirect) return 0;
    // A null error pointer is allowed and left unwritten.
    if (netIFErrP != 0) EmMemWriteWord(netIFErrP, 0);
    gNetworkProxy.BeginConnect();
    return 1;
}

int32_t HeadOpenConfig() {
    EmSubroutine& sub = SetUpNetLibCall(0xA83B);
    uint16_t configIndex = Param16(sub, "configIndex");
    LogDomain(kLogNetLib, "\nNetLibOpenConfig, configIndex = %u", configIndex);
    // openFlags is read but not used.
    Param32(sub, "openFlags");
    emuptr netIFErrP = Param32(sub, "netIFErrP");
    if (!gNetRedirect) return 0;
    if (netIFErrP != 0) EmMemWriteWord(netIFErrP, 0);
    gNetworkProxy.BeginConnect();
    return 1;
}

int32_t HeadClose() {
    TraceName(0xA802);
    EmSubroutine& sub = SetUpNetLibCall(0xA802);
    if (!gNetRedirect) return 0;
    // The proxy's close result becomes the call's result.
    sub.SetResultUInt16(gNetworkProxy.Close());
    return 1;
}

int32_t HeadOpenCount() {
    TraceName(0xA82E);
    EmSubroutine& sub = SetUpNetLibCall(0xA82E);
    emuptr countP = Param32(sub, "countP");
    if (!gNetRedirect) return 0;
    // The count is cut to 16 bits to fit the guest's word.
    if (countP != 0) EmMemWriteWord(countP, uint16_t(gNetworkProxy.GetOpenCount()));
    sub.SetResultUInt16(0);
    return 1;
}

void TailOpenCount() {
    EmSubroutine& sub = SetUpNetLibCall(0xA82E);
    LogDomain(kLogNetLib, "-> NetLibOpenCount, countP = %d", GuestWordAt(Param32(sub, "countP")));
}

int32_t HeadOpenIfCloseWait() {
    TraceName(0xA831);
    EmSubroutine& sub = SetUpNetLibCall(0xA831);
    if (!gNetRedirect) return 0;
    // With redirection, the call always reports that the library is not open.
    sub.SetResultUInt16(kNetErrNotOpen);
    return 1;
}

int32_t HeadIFAttach() {
    EmSubroutine& sub = SetUpNetLibCall(0xA81E);
    uint16_t instance = Param16(sub, "ifInstance");
    uint32_t creator = Param32(sub, "ifCreator");
    LogDomain(kLogNetLib, "\nNetLibIFAttach, instance = %u, creator = %s, timeout = %i", instance,
              CreatorText(creator).c_str(), Timeout(sub));
    // Attach is only traced; the ROM always runs it.
    return 0;
}

int32_t HeadIFGet() {
    EmSubroutine& sub = SetUpNetLibCall(0xA820);
    LogDomain(kLogNetLib, "\nNetLibIFGet, index = %u", Param16(sub, "index"));
    return 0;
}

void TailIFGet() {
    EmSubroutine& sub = SetUpNetLibCall(0xA820);
    uint16_t result = 0;
    sub.GetResultUInt16(result);
    emuptr creatorP = Param32(sub, "ifCreatorP");
    // A null creator pointer is traced as an empty creator.
    uint32_t creator = creatorP != 0 ? EmMemReadLong(creatorP) : 0;
    LogDomain(kLogNetLib, "\n-> NetLibIFGet, result = %u, instance = %u, creator = %s", result,
              GuestWordAt(Param32(sub, "ifInstanceP")), CreatorText(creator).c_str());
}

int32_t HeadIFSettingGet() {
    EmSubroutine& sub = SetUpNetLibCall(0xA821);
    uint16_t instance = Param16(sub, "ifInstance");
    uint32_t creator = Param32(sub, "ifCreator");
    uint16_t setting = Param16(sub, "setting");
    emuptr valueP = Param32(sub, "valueP");
    emuptr valueLenP = Param32(sub, "valueLenP");
    uint16_t valueLen = GuestWordAt(valueLenP);
    LogDomain(kLogNetLib, "\nNetLibIFSettingGet, instance = %u, creator = %s, setting = %s, valueLenP = %u",
              instance, CreatorText(creator).c_str(), IFSettingName(setting), valueLen);
    // Only netIFSettingUp with room for a value is answered here, with a one-byte 1 and a length
    // of 1; any other setting, or a zero length, goes to the ROM.
    if (!gNetRedirect || setting != kNetIFSettingUp || valueLen == 0) return 0;
    EmMemWriteByte(valueP, 1);
    EmMemWriteWord(valueLenP, 1);
    sub.SetResultUInt16(0);
    return 1;
}

void TailIFSettingGet() {
    EmSubroutine& sub = SetUpNetLibCall(0xA821);
    uint16_t setting = Param16(sub, "setting");
    emuptr valueLenP = Param32(sub, "valueLenP");
    // Traces the byte only for netIFSettingUp with a nonzero length, the case in which a value was
    // written.
    if (setting == kNetIFSettingUp && GuestWordAt(valueLenP) != 0) {
        LogDomain(kLogNetLib, "\n->NetLibIFSettingGet, netIFSettingUp = %u", EmMemReadByte(Param32(sub, "valueP")));
    }
}

int32_t HeadIFUp() {
    EmSubroutine& sub = SetUpNetLibCall(0xA823);
    uint16_t instance = Param16(sub, "ifInstance");
    uint32_t creator = Param32(sub, "ifCreator");
    LogDomain(kLogNetLib, "\nNetLibIFUp, instance = %u, creator = %s", instance, CreatorText(creator).c_str());
    if (!gNetRedirect) return 0;
    // With redirection the interface is reported up without the ROM.
    sub.SetResultUInt16(0);
    return 1;
}

void TailIFUp() {
    EmSubroutine& sub = SetUpNetLibCall(0xA823);
    uint16_t result = 0;
    sub.GetResultUInt16(result);
    // Only the low byte of the result is traced.
    LogDomain(kLogNetLib, "\n-> NetLibIFUp, res = %u", result & 0xFF);
}

int32_t HeadConnectionRefresh() {
    EmSubroutine& sub = SetUpNetLibCall(0xA833);
    LogDomain(kLogNetLib, "\nNetLibConnectionRefresh, refresh = %u", Param8(sub, "refresh"));
    // Refresh is only traced; the ROM always runs it.
    return 0;
}

int32_t HeadSocketOpen() {
    TraceName(0xA807);
    EmSubroutine& sub = SetUpNetLibCall(0xA807);
    uint8_t domain = Param8(sub, "domain");
    uint8_t type = Param8(sub, "type");
    uint16_t protocol = uint16_t(ParamInt16(sub, "protocol"));
    // The time-out is read but the request carries none.
    Timeout(sub);
    if (!gNetRedirect) return 0;
    // Only INET sockets reach the host; any other domain fails with a parameter error and nothing
    // is sent.
    if (domain != kNetSocketAddrINET) {
        Log("raw sockets are unsupported");
        gNetworkProxy.Fail(NetProxyCall::socketOpen, kNetErrParamErr);
        return 1;
    }
    MsgRequest request = NewRequest();
    request.payload.socketOpen = {type, protocol};
    Dispatch(NetProxyCall::socketOpen, request);
    return 1;
}

int32_t HeadSocketClose() {
    TraceName(0xA808);
    EmSubroutine& sub = SetUpNetLibCall(0xA808);
    int16_t socket = ParamInt16(sub, "socket");
    int32_t timeout = Timeout(sub);
    if (!gNetRedirect) return 0;
    MsgRequest request = NewRequest();
    // A guest time-out of 50 ticks travels as 500 ms.
    request.payload.socketClose = {socket, TimeoutMs(timeout)};
    Dispatch(NetProxyCall::socketClose, request);
    return 1;
}

// Bind and connect: one INET address; connect also wants a full address length.
template <uint16_t Trap, NetProxyCall Proxy>
int32_t HeadBindOrConnect() {
    TraceName(Trap);
    // Bind without redirection returns before SetUpNetLibCall; connect sets the call up first and
    // only then leaves it to the ROM.
    if (Proxy == NetProxyCall::socketBind && !gNetRedirect) return 0;
    EmSubroutine& sub = SetUpNetLibCall(Trap);
    int16_t socket = ParamInt16(sub, "socket");
    emuptr sockAddrP = Param32(sub, "sockAddrP");
    int16_t addrLen = ParamInt16(sub, "addrLen");
    int32_t timeout = Timeout(sub);
    if (!gNetRedirect) return 0;
    sockaddr address{};
    if (sockAddrP != 0) ReadGuestSockAddr(sockAddrP, address);
    // A null address or a family other than INET fails either call; a length under 8 bytes fails
    // only connect, because bind does not check the length.
    if (sockAddrP == 0 || address.sa_family != kNetSocketAddrINET ||
        (Proxy == NetProxyCall::socketConnect && addrLen <= 7)) {
        gNetworkProxy.Fail(Proxy, kNetErrParamErr);
        return 1;
    }
    MsgRequest request = NewRequest();
    // Only the address and the port of the INET address travel.
    MsgAddress inet{InetAddressOf(address), InetPortOf(address)};
    if (Proxy == NetProxyCall::socketBind) {
        request.payload.socketBind = {socket, inet, TimeoutMs(timeout)};
    } else {
        request.payload.socketConnect = {socket, inet, TimeoutMs(timeout)};
    }
    Dispatch(Proxy, request);
    return 1;
}

int32_t HeadSocketListen() {
    TraceName(0xA80D);
    EmSubroutine& sub = SetUpNetLibCall(0xA80D);
    int16_t socket = ParamInt16(sub, "socket");
    // The guest's queue length is read, but the request always asks for 1.
    Param16(sub, "queueLen");
    int32_t timeout = Timeout(sub);
    if (!gNetRedirect) return 0;
    MsgRequest request = NewRequest();
    request.payload.socketListen = {socket, 1, TimeoutMs(timeout)};
    Dispatch(NetProxyCall::socketListen, request);
    return 1;
}

int32_t HeadSocketShutdown() {
    TraceName(0xA80F);
    EmSubroutine& sub = SetUpNetLibCall(0xA80F);
    int16_t socket = ParamInt16(sub, "socket");
    int16_t direction = ParamInt16(sub, "direction");
    int32_t timeout = Timeout(sub);
    if (!gNetRedirect) return 0;
    MsgRequest request = NewRequest();
    request.payload.socketShutdown = {socket, direction, TimeoutMs(timeout)};
    Dispatch(NetProxyCall::socketShutdown, request);
    return 1;
}

int32_t HeadSocketAccept() {
    TraceName(0xA80E);
    EmSubroutine& sub = SetUpNetLibCall(0xA80E);
    int16_t socket = ParamInt16(sub, "socket");
    Param32(sub, "sockAddrP");
    // The guest's address pointer and length are read but not used; the request carries neither.
    GuestWordAt(Param32(sub, "addrLenP"));
    int32_t timeout = Timeout(sub);
    if (!gNetRedirect) return 0;
    MsgRequest request = NewRequest();
    request.payload.socketAccept = {socket, TimeoutMs(timeout)};
    Dispatch(NetProxyCall::socketAccept, request);
    return 1;
}

int32_t HeadSocketAddr() {
    TraceName(0xA829);
    EmSubroutine& sub = SetUpNetLibCall(0xA829);
    int16_t socket = ParamInt16(sub, "socket");
    emuptr locAddrP = Param32(sub, "locAddrP");
    int16_t locAddrLen = int16_t(GuestWordAt(Param32(sub, "locAddrLenP")));
    emuptr remAddrP = Param32(sub, "remAddrP");
    int16_t remAddrLen = int16_t(GuestWordAt(Param32(sub, "remAddrLenP")));
    int32_t timeout = Timeout(sub);
    if (!gNetRedirect) return 0;
    // A length under 8 bytes is refused only for an address the guest asks for; a null pointer
    // needs no length.
    if ((locAddrP != 0 && locAddrLen <= 7) || (remAddrP != 0 && remAddrLen <= 7)) {
        gNetworkProxy.Fail(NetProxyCall::socketAddr, kNetErrParamErr);
        return 1;
    }
    MsgRequest request = NewRequest();
    // The two flags tell the session which of the addresses to return.
    request.payload.socketAddr = {socket, locAddrP != 0, remAddrP != 0, TimeoutMs(timeout)};
    Dispatch(NetProxyCall::socketAddr, request);
    return 1;
}

// Send and receive flags the proxy takes: out-of-band, peek and don't-route.
constexpr uint16_t kMaxTransferFlags = 7;
// The most a send carries, as NetLibSend's 16-bit length allows: a NetLibSendPB vector may claim
// up to 4 GiB, which the host must never allocate.
constexpr uint32_t kMaxSendLength = 0xFFFF;
// The longest host name, in characters, that is copied into a look-up request.
constexpr size_t kMaxHostNameLength = 255;

bool FlagsRefused(NetProxyCall call, const char* label, uint16_t flags) {
    // Any flag above the three accepted bits pushes the value past 7, so 0x08 and 0x0F are refused
    // with an internal error while 0x05 passes.
    if (flags <= kMaxTransferFlags) return false;
    Log("ERROR: %s: unsupported flags 0x%08x", label, flags);
    gNetworkProxy.Fail(call, kNetErrInternal);
    return true;
}

int32_t DispatchSend(NetProxyCall call, int16_t socket, const uint8_t* bytes, uint32_t length, uint16_t flags,
                     const sockaddr* to, int32_t timeout) {
    MsgRequest request = NewRequest();
    MsgSocketSendRequest& send = request.payload.socketSend;
    send.handle = socket;
    send.flags = flags;
    send.timeout = TimeoutMs(timeout);
    // A null destination leaves has_address false, so no address travels.
    if (to != nullptr) {
        send.has_address = true;
        send.address = {InetAddressOf(*to), InetPortOf(*to)};
    }
    ProxyDataSource source{bytes, length};
    AttachRequestData(request, &source);
    // The data length is the extra room: a 600-byte send asks for the call's buffer size plus 600.
    Dispatch(call, request, length);
    return 1;
}

int32_t DispatchReceive(NetProxyCall call, int16_t socket, uint16_t flags, int32_t timeout, uint32_t maxLength,
                        bool wantAddress) {
    MsgRequest request = NewRequest();
    // maxLength caps what the session may receive, and wantAddress asks for the sender's address.
    request.payload.socketReceive = {socket, flags, TimeoutMs(timeout), maxLength, wantAddress};
    Dispatch(call, request);
    return 1;
}

int32_t HeadSend() {
    EmSubroutine& sub = SetUpNetLibCall(0xA811);
    const int16_t socket = ParamInt16(sub, "socket");
    const uint16_t bufLen = Param16(sub, "bufLen");
    const uint16_t flags = Param16(sub, "flags");
    const emuptr toAddrP = Param32(sub, "toAddrP");
    const uint16_t toLen = Param16(sub, "toLen");
    const int32_t timeout = Timeout(sub);
    LogDomain(kLogNetLib, "\nNetLibSend, bufLen = %u", bufLen);
    if (!gNetRedirect) return 0;
    if (FlagsRefused(NetProxyCall::socketSend, "SocketSend", flags)) return 1;
    sockaddr to{};
    // A destination needs a length of at least 8 bytes and the INET family.
    if (toAddrP != 0) {
        ReadGuestSockAddr(toAddrP, to);
        if (toLen <= 7 || to.sa_family != kNetSocketAddrINET) return Refuse(NetProxyCall::socketSend, kNetErrParamErr);
    }
    MarshalledBuffer data(sub, "bufP", bufLen);
    // A null buffer is refused only when bytes are asked for; a zero-length send with no buffer
    // goes on to be dispatched.
    if (data.Get() == nullptr && bufLen != 0) return Refuse(NetProxyCall::socketSend, kNetErrParamErr);
    return DispatchSend(NetProxyCall::socketSend, socket, data.Get(), data.Length(), flags,
                        toAddrP != 0 ? &to : nullptr, timeout);
}

int32_t HeadSendPB() {
    TraceName(0xA810);
    EmSubroutine& sub = SetUpNetLibCall(0xA810);
    const int16_t socket = ParamInt16(sub, "socket");
    const emuptr pbP = Param32(sub, "pbP");
    const uint16_t flags = Param16(sub, "flags");
    const int32_t timeout = Timeout(sub);
    if (!gNetRedirect) return 0;
    if (FlagsRefused(NetProxyCall::socketSendPB, "SocketSend", flags)) return 1;
    // The vector total is checked before the block is read, so a block claiming 70000 bytes fails
    // with a parameter error and nothing is gathered.
    if (pbP == 0 || GuestIOVectorTotal(pbP) > kMaxSendLength) return Refuse(NetProxyCall::socketSendPB, kNetErrParamErr);
    HostIOParam block;
    ReadGuestIOParam(pbP, block);
    sockaddr to{};
    if (block.hasAddress) {
        // The copy holds the family in host order, then port and address in network order.
        std::memcpy(&to, block.address.data(), std::min(block.address.size(), sizeof to));
        if (block.addrLen <= 7 || to.sa_family != kNetSocketAddrINET) {
            return Refuse(NetProxyCall::socketSendPB, kNetErrParamErr);
        }
    }
    // In vector order; an entry without a buffer sends zeros for its share.
    std::vector<uint8_t> data(block.TotalLength(), 0);
    size_t offset = 0;
    for (const HostIOParam::Vector& entry : block.iov) {
        // Each entry lands after the lengths of those before it: entries of 10 and 20 bytes fill
        // offsets 0 to 9 and 10 to 29.
        if (entry.present) std::copy(entry.buffer.begin(), entry.buffer.end(), data.begin() + offset);
        offset += entry.bufLen;
    }
    return DispatchSend(NetProxyCall::socketSendPB, socket, data.data(), uint32_t(data.size()), flags,
                        block.hasAddress ? &to : nullptr, timeout);
}

int32_t HeadReceive() {
    EmSubroutine& sub = SetUpNetLibCall(0xA813);
    const int16_t socket = ParamInt16(sub, "socket");
    const uint16_t bufLen = Param16(sub, "bufLen");
    const uint16_t flags = Param16(sub, "flags");
    const emuptr fromAddrP = Param32(sub, "fromAddrP");
    LogDomain(kLogNetLib, "\nNetLibReceive, bufLen = %u, fromAddrP = %u, fromLen = %u", bufLen, fromAddrP,
              GuestWordAt(Param32(sub, "fromLenP")));
    const int32_t timeout = Timeout(sub);
    if (!gNetRedirect) return 0;
    if (FlagsRefused(NetProxyCall::socketReceive, "SocketReceive", flags)) return 1;
    // bufLen is the most to receive; the sender's address is wanted only when fromAddrP is not
    // null.
    return DispatchReceive(NetProxyCall::socketReceive, socket, flags, timeout, bufLen, fromAddrP != 0);
}

int32_t HeadReceivePB() {
    TraceName(0xA812);
    EmSubroutine& sub = SetUpNetLibCall(0xA812);
    const int16_t socket = ParamInt16(sub, "socket");
    const emuptr pbP = Param32(sub, "pbP");
    const uint16_t flags = Param16(sub, "flags");
    const int32_t timeout = Timeout(sub);
    if (!gNetRedirect) return 0;
    if (FlagsRefused(NetProxyCall::socketReceivePB, "SocketReceive", flags)) return 1;
    if (pbP == 0) return Refuse(NetProxyCall::socketReceivePB, kNetErrParamErr);
    // The most to receive is the vector total, and an address is wanted when the first long of the
    // parameter block is nonzero.
    return DispatchReceive(NetProxyCall::socketReceivePB, socket, flags, timeout, GuestIOVectorTotal(pbP),
                           EmMemReadLong(pbP) != 0);
}

int32_t HeadDmReceive() {
    TraceName(0xA814);
    EmSubroutine& sub = SetUpNetLibCall(0xA814);
    const int16_t socket = ParamInt16(sub, "socket");
    const uint16_t rcvLen = Param16(sub, "rcvLen");
    const uint16_t flags = Param16(sub, "flags");
    const emuptr fromAddrP = Param32(sub, "fromAddrP");
    const int32_t timeout = Timeout(sub);
    if (!gNetRedirect) return 0;
    if (FlagsRefused(NetProxyCall::socketDmReceive, "SocketDmReceive", flags)) return 1;
    // rcvLen is the most to receive.
    return DispatchReceive(NetProxyCall::socketDmReceive, socket, flags, timeout, rcvLen, fromAddrP != 0);
}

int32_t HeadSelect() {
    TraceName(0xA815);
    EmSubroutine& sub = SetUpNetLibCall(0xA815);
    const uint16_t width = Param16(sub, "width");
    const emuptr sets[] = {Param32(sub, "readFDs"), Param32(sub, "writeFDs"), Param32(sub, "exceptFDs")};
    const int32_t timeout = Timeout(sub);
    if (!gNetRedirect) return 0;
    uint32_t values[3];
    // Each set is read as one 32-bit word, and a null set travels as an empty mask.
    for (int i = 0; i < 3; ++i) values[i] = sets[i] != 0 ? EmMemReadLong(sets[i]) : 0;
    MsgRequest request = NewRequest();
    // The width is capped at 32, the bits of one mask: a width of 40 travels as 32.
    request.payload.select = {std::min<uint32_t>(width, 32), values[0], values[1], values[2], TimeoutMs(timeout)};
    Dispatch(NetProxyCall::select, request);
    return 1;
}

int32_t HeadGetHostByName() {
    TraceName(0xA81B);
    EmSubroutine& sub = SetUpNetLibCall(0xA81B);
    Timeout(sub);
    if (!gNetRedirect) return 0;
    MarshalledString name(sub, "nameP");
    // A missing name, or one longer than 255 characters, is refused before strcpy copies it into
    // the request.
    if (!name.Get() || std::strlen(name.Get()) > kMaxHostNameLength) {
        return Refuse(NetProxyCall::getHostByName, kNetErrParamErr);
    }
    MsgRequest request = NewRequest();
    std::strcpy(request.payload.getHostByName.name, name.Get());
    Dispatch(NetProxyCall::getHostByName, request);
    return 1;
}

int32_t HeadGetServByName() {
    TraceName(0xA828);
    EmSubroutine& sub = SetUpNetLibCall(0xA828);
    Timeout(sub);
    if (!gNetRedirect) return 0;
    MarshalledString servName(sub, "servNameP");
    MarshalledString protoName(sub, "protoNameP");
    // The result buffer holds 15 characters of the service name and 3 of the protocol.
    if (!servName.Get() || !protoName.Get() || std::strlen(servName.Get()) > 14 ||
        std::strlen(protoName.Get()) > kNetProtoNameMax) {
        return Refuse(NetProxyCall::getServByName, kNetErrParamErr);
    }
    MsgRequest request = NewRequest();
    std::strcpy(request.payload.getServByName.servName, servName.Get());
    std::strcpy(request.payload.getServByName.protoName, protoName.Get());
    Dispatch(NetProxyCall::getServByName, request);
    return 1;
}

// The settings the proxy answers: the two name servers, the host name and two more of the
// host's; every other one stays with the ROM.
bool IsProxySetting(uint16_t setting) {
    return setting == 1 || setting == 2 || setting == 6 || setting == 0x1004 || setting == 0x1005;
}

int32_t HeadSettingGet() {
    EmSubroutine& sub = SetUpNetLibCall(0xA81C);
    const uint16_t setting = Param16(sub, "setting");
    LogDomain(kLogNetLib, "\nNetLibSettingGet, setting = 0x%04x", setting);
    // Without redirection every setting goes to the ROM; with it, only the proxy's settings are
    // answered here.
    if (!gNetRedirect || !IsProxySetting(setting)) return 0;
    MsgRequest request = NewRequest();
    request.payload.settingGet.setting = setting;
    Dispatch(NetProxyCall::settingGet, request);
    return 1;
}

int32_t HeadSocketOptionSet() {
    EmSubroutine& sub = SetUpNetLibCall(0xA809);
    const int16_t socket = ParamInt16(sub, "socket");
    const uint16_t level = Param16(sub, "level");
    const uint16_t option = Param16(sub, "option");
    LogDomain(kLogNetLib, "\nNetLibSocketOptionSet, option = 0x%04x", option);
    const emuptr optValueP = Param32(sub, "optValueP");
    const uint16_t optValueLen = Param16(sub, "optValueLen");
    const int32_t timeout = Timeout(sub);
    if (!gNetRedirect) return 0;
    constexpr NetProxyCall kCall = NetProxyCall::socketOptionSet;
    const NetOptionClass kind = ClassOfOption(level, option);
    if (kind == NetOptionClass::local) {
        // An async option is refused as unimplemented; every other local option succeeds with
        // error 0 and never reaches the host.
        if (option == kNetSocketOptionAsync) return Refuse(kCall, kNetErrUnimplemented);
        // Non-blocking I/O: the proxy's calls already return within their time-outs.
        MarshalledOutParam(sub, "errP").Write(0);
        sub.SetResultInt16(0);
        return 1;
    }
    // A null value pointer is allowed only with a zero length.
    if (optValueP == 0 && optValueLen != 0) return Refuse(kCall, kNetErrParamErr);
    MsgRequest request = NewRequest();
    MsgSocketOptionSetRequest& set = request.payload.socketOptionSet;
    set.handle = socket;
    set.level = level;
    set.option = option;
    set.timeout = TimeoutMs(timeout);
    // An integer value is the default; only the bytes class switches the kind.
    set.which_value = MsgSocketOptionSetRequest_intValue_tag;
    switch (kind) {
        case NetOptionClass::linger:
            // A linger value is two guest words, four bytes, which LingerToInt turns into one
            // integer.
            if (optValueLen != 4) return Refuse(kCall, kNetErrParamErr);
            set.value.intValue = int32_t(LingerToInt(uint16_t(EmMemReadWord(optValueP)),
                                                     uint16_t(EmMemReadWord(optValueP + 2))));
            break;
        case NetOptionClass::bytes:
            // Byte options up to kNetOptionMaxBytes long are copied raw from guest memory.
            if (optValueLen > kNetOptionMaxBytes) return Refuse(kCall, kNetErrParamErr);
            set.which_value = MsgSocketOptionSetRequest_bytesValue_tag;
            set.value.bytesValue.size = optValueLen;
            EmMemReadBlock(set.value.bytesValue.bytes, optValueP, optValueLen);
            break;
        case NetOptionClass::boolean:
        case NetOptionClass::integer: {
            uint32_t value;
            // Booleans take 1, 2 or 4 bytes and integers 2 or 4; any other length is refused.
            if (optValueLen == 1 && kind == NetOptionClass::boolean) value = EmMemReadByte(optValueP);
            else if (optValueLen == 2) value = EmMemReadWord(optValueP);
            else if (optValueLen == 4) value = EmMemReadLong(optValueP);
            else return Refuse(kCall, kNetErrParamErr);
            // Booleans become 0 or 1, so a stored 5 is sent as 1; a 4-byte integer 0xFFFFFFFF is
            // sent as -1.
            set.value.intValue = int32_t(kind == NetOptionClass::boolean ? uint32_t(value != 0) : value);
            break;
        }
        // Local options return above; the case only completes the switch.
        case NetOptionClass::local:
            break;
    }
    Dispatch(kCall, request);
    return 1;
}

int32_t HeadSocketOptionGet() {
    TraceName(0xA80A);
    EmSubroutine& sub = SetUpNetLibCall(0xA80A);
    const int16_t socket = ParamInt16(sub, "socket");
    const uint16_t level = Param16(sub, "level");
    const uint16_t option = Param16(sub, "option");
    const int32_t timeout = Timeout(sub);
    if (!gNetRedirect) return 0;
    // Local options are never sent to the host, so getting one is refused as unimplemented.
    if (ClassOfOption(level, option) == NetOptionClass::local) {
        return Refuse(NetProxyCall::socketOptionGet, kNetErrUnimplemented);
    }
    MsgRequest request = NewRequest();
    request.payload.socketOptionGet = {socket, level, option, TimeoutMs(timeout)};
    Dispatch(NetProxyCall::socketOptionGet, request);
    return 1;
}

// Indexed by trap word - 0xA800.
const PatchTableEntry kNetlibPatchTable[] = {
    {0xA801, HeadOpen, nullptr},
    {0xA802, HeadClose, nullptr},
    {0xA803, RomCall<0xA803>, nullptr},
    {0xA804, RomCall<0xA804>, nullptr},
    {0xA805, RomCall<0xA805>, nullptr},
    {0xA806, RomCall<0xA806>, nullptr},
    {0xA807, HeadSocketOpen, nullptr},
    {0xA808, HeadSocketClose, nullptr},
    {0xA809, HeadSocketOptionSet, nullptr},
    {0xA80A, HeadSocketOptionGet, nullptr},
    {0xA80B, HeadBindOrConnect<0xA80B, NetProxyCall::socketBind>, nullptr},
    {0xA80C, HeadBindOrConnect<0xA80C, NetProxyCall::socketConnect>, nullptr},
    {0xA80D, HeadSocketListen, nullptr},
    {0xA80E, HeadSocketAccept, nullptr},
    {0xA80F, HeadSocketShutdown, nullptr},
    {0xA810, HeadSendPB, nullptr},
    {0xA811, HeadSend, nullptr},
    {0xA812, HeadReceivePB, nullptr},
    {0xA813, HeadReceive, nullptr},
    {0xA814, HeadDmReceive, nullptr},
    {0xA815, HeadSelect, nullptr},
    {0xA81A, RomCall<0xA81A>, nullptr},
    {0xA81B, HeadGetHostByName, nullptr},
    {0xA81C, HeadSettingGet, nullptr},
    {0xA81D, RomCall<0xA81D>, nullptr},
    {0xA81E, HeadIFAttach, nullptr},
    {0xA81F, RomCall<0xA81F>, nullptr},
    {0xA820, HeadIFGet, TailIFGet},
    {0xA821, HeadIFSettingGet, TailIFSettingGet},
    {0xA822, RomCall<0xA822>, nullptr},
    {0xA823, HeadIFUp, TailIFUp},
    {0xA824, RomCall<0xA824>, nullptr},
    {0xA827, RomCall<0xA827>, nullptr},
    {0xA828, HeadGetServByName, nullptr},
    {0xA829, HeadSocketAddr, nullptr},
    {0xA82A, RomCall<0xA82A>, nullptr},
    {0xA82B, RomCall<0xA82B>, nullptr},
    {0xA82E, HeadOpenCount, TailOpenCount},
    {0xA82F, RomCall<0xA82F>, nullptr},
    {0xA830, RomCall<0xA830>, nullptr},
    {0xA831, HeadOpenIfCloseWait, nullptr},
    {0xA832, RomCall<0xA832>, nullptr},
    {0xA833, HeadConnectionRefresh, nullptr},
    {0xA83B, HeadOpenConfig, nullptr},
    {0xA83C, RomCall<0xA83C>, nullptr},
    {0xA83D, RomCall<0xA83D>, nullptr},
    {0xA83E, RomCall<0xA83E>, nullptr},
    {0xA83F, RomCall<0xA83F>, nullptr},
    {0xA840, RomCall<0xA840>, nullptr},
    {0xA841, RomCall<0xA841>, nullptr},
    {0xA842, RomCall<0xA842>, nullptr},
    {0xA843, RomCall<0xA843>, nullptr},
    {0, nullptr, nullptr},
};

}  // namespace

// The entry whose trap word is zero ends the table.
const PatchTableEntry* NetlibPatchTable() { return kNetlibPatchTable; }

// The table is loaded on construction, so a new module already carries every patch.
PatchModuleNetlib::PatchModuleNetlib() { LoadPatchTable(kNetlibPatchTable); }
