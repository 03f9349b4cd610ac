#include "network/PatchModuleNetlib.h"

#include "common/Diagnostics.h"
#include "emulator/EmSubroutine.h"
#include "emulator/hardware/EmMemory.h"
#include "network/Marshall.h"
#include "network/NetLibCalls.h"
#include "network/NetworkProxy.h"

namespace {

constexpr uint16_t kNetIFSettingUp = 1;

uint32_t Param32(EmSubroutine& sub, const char* name) {
    uint32_t value = 0;
    sub.GetParamUInt32(name, value);
    return value;
}

uint16_t Param16(EmSubroutine& sub, const char* name) {
    uint16_t value = 0;
    sub.GetParamUInt16(name, value);
    return value;
}

int16_t ParamInt16(EmSubroutine& sub, const char* name) {
    int16_t value = 0;
    sub.GetParamInt16(name, value);
    return value;
}

uint8_t Param8(EmSubroutine& sub, const char* name) {
    uint8_t value = 0;
    sub.GetParamUInt8(name, value);
    return value;
}

int32_t Timeout(EmSubroutine& sub) {
    int32_t value = 0;
    sub.GetTimeoutParam(value);
    return value;
}

// Ticks to milliseconds; 0 and negative values (no wait, no time-out) travel unchanged.
int32_t TimeoutMs(int32_t ticks) { return ticks > 0 ? ticks * 10 : ticks; }

// A four-character creator, most significant byte first.
const char* CreatorText(uint32_t creator) {
    static char text[5];
    for (int i = 0; i < 4; ++i) text[i] = char(creator >> (24 - 8 * i));
    text[4] = 0;
    return text;
}

const char* IFSettingName(uint16_t setting) {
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
    if (setting >= 0x1000 && setting < 0x1000 + sizeof kHigh / sizeof kHigh[0]) return kHigh[setting - 0x1000];
    return "unknown";
}

void TraceName(uint16_t trapWord) { LogDomain(kLogNetLib, "\n%s", FindNetLibCall(trapWord)->name); }

// A call the ROM always runs: traced only.
template <uint16_t Trap>
int32_t RomCall() {
    TraceName(Trap);
    SetUpNetLibCall(Trap);
    return 0;
}

// Forwarded calls whose requests and results are not built yet: with redirection they fail as
// an internal error instead of reaching a ROM NetLib that has no interface.
void NotRedirected(NetProxyCall call) {
    Log("%s: not redirected", InfoOf(call).label);
    gNetworkProxy.Fail(call, kNetErrInternal);
}

template <uint16_t Trap, NetProxyCall Proxy>
int32_t PendingCall() {
    TraceName(Trap);
    SetUpNetLibCall(Trap);
    if (!gNetRedirect) return 0;
    NotRedirected(Proxy);
    return 1;
}

// Builds the request's common part and dispatches it with the call's halves.
void Dispatch(NetProxyCall call, MsgRequest& request) {
    request.which_payload = pb_size_t(InfoOf(call).tag);
    gNetworkProxy.DispatchRequest(request, InfoOf(call).bufferSize, NetworkProxy::ResponseHalfOf(call),
                                  NetworkProxy::FailHalfOf(call));
}

MsgRequest NewRequest() {
    MsgRequest request = MsgRequest_init_zero;
    request.id = gNetworkProxy.NextRequestId();
    return request;
}

int32_t HeadOpen() {
    TraceName(0xA801);
    EmSubroutine& sub = SetUpNetLibCall(0xA801);
    emuptr netIFErrP = Param32(sub, "netIFErrP");
    if (!gNetRedirect) return 0;
    if (netIFErrP != 0) EmMemWriteWord(netIFErrP, 0);
    gNetworkProxy.BeginConnect();
    return 1;
}

int32_t HeadOpenConfig() {
    EmSubroutine& sub = SetUpNetLibCall(0xA83B);
    uint16_t configIndex = Param16(sub, "configIndex");
    LogDomain(kLogNetLib, "\nNetLibOpenConfig, configIndex = %u", configIndex);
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
    sub.SetResultUInt16(gNetworkProxy.Close());
    return 1;
}

int32_t HeadOpenCount() {
    TraceName(0xA82E);
    EmSubroutine& sub = SetUpNetLibCall(0xA82E);
    emuptr countP = Param32(sub, "countP");
    if (!gNetRedirect) return 0;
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
    sub.SetResultUInt16(kNetErrNotOpen);
    return 1;
}

int32_t HeadIFAttach() {
    EmSubroutine& sub = SetUpNetLibCall(0xA81E);
    uint16_t instance = Param16(sub, "ifInstance");
    uint32_t creator = Param32(sub, "ifCreator");
    LogDomain(kLogNetLib, "\nNetLibIFAttach, instance = %u, creator = %s, timeout = %i", instance,
              CreatorText(creator), Timeout(sub));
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
    uint32_t creator = creatorP != 0 ? EmMemReadLong(creatorP) : 0;
    LogDomain(kLogNetLib, "\n-> NetLibIFGet, result = %u, instance = %u, creator = %s", result,
              GuestWordAt(Param32(sub, "ifInstanceP")), CreatorText(creator));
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
              instance, CreatorText(creator), IFSettingName(setting), valueLen);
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
    if (setting == kNetIFSettingUp && GuestWordAt(valueLenP) != 0) {
        LogDomain(kLogNetLib, "\n->NetLibIFSettingGet, netIFSettingUp = %u", EmMemReadByte(Param32(sub, "valueP")));
    }
}

int32_t HeadIFUp() {
    EmSubroutine& sub = SetUpNetLibCall(0xA823);
    uint16_t instance = Param16(sub, "ifInstance");
    uint32_t creator = Param32(sub, "ifCreator");
    LogDomain(kLogNetLib, "\nNetLibIFUp, instance = %u, creator = %s", instance, CreatorText(creator));
    if (!gNetRedirect) return 0;
    sub.SetResultUInt16(0);
    return 1;
}

void TailIFUp() {
    EmSubroutine& sub = SetUpNetLibCall(0xA823);
    uint16_t result = 0;
    sub.GetResultUInt16(result);
    LogDomain(kLogNetLib, "\n-> NetLibIFUp, res = %u", result & 0xFF);
}

int32_t HeadConnectionRefresh() {
    EmSubroutine& sub = SetUpNetLibCall(0xA833);
    LogDomain(kLogNetLib, "\nNetLibConnectionRefresh, refresh = %u", Param8(sub, "refresh"));
    return 0;
}

int32_t HeadSocketOpen() {
    TraceName(0xA807);
    EmSubroutine& sub = SetUpNetLibCall(0xA807);
    uint8_t domain = Param8(sub, "domain");
    uint8_t type = Param8(sub, "type");
    uint16_t protocol = uint16_t(ParamInt16(sub, "protocol"));
    Timeout(sub);
    if (!gNetRedirect) return 0;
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
    request.payload.socketClose = {socket, TimeoutMs(timeout)};
    Dispatch(NetProxyCall::socketClose, request);
    return 1;
}

// Bind and connect: one INET address; connect also wants a full address length.
template <uint16_t Trap, NetProxyCall Proxy>
int32_t HeadBindOrConnect() {
    TraceName(Trap);
    if (Proxy == NetProxyCall::socketBind && !gNetRedirect) return 0;
    EmSubroutine& sub = SetUpNetLibCall(Trap);
    int16_t socket = ParamInt16(sub, "socket");
    emuptr sockAddrP = Param32(sub, "sockAddrP");
    int16_t addrLen = ParamInt16(sub, "addrLen");
    int32_t timeout = Timeout(sub);
    if (!gNetRedirect) return 0;
    sockaddr address{};
    if (sockAddrP != 0) ReadGuestSockAddr(sockAddrP, address);
    if (sockAddrP == 0 || address.sa_family != kNetSocketAddrINET ||
        (Proxy == NetProxyCall::socketConnect && addrLen <= 7)) {
        gNetworkProxy.Fail(Proxy, kNetErrParamErr);
        return 1;
    }
    MsgRequest request = NewRequest();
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
    if ((locAddrP != 0 && locAddrLen <= 7) || (remAddrP != 0 && remAddrLen <= 7)) {
        gNetworkProxy.Fail(NetProxyCall::socketAddr, kNetErrParamErr);
        return 1;
    }
    MsgRequest request = NewRequest();
    request.payload.socketAddr = {socket, locAddrP != 0, remAddrP != 0, TimeoutMs(timeout)};
    Dispatch(NetProxyCall::socketAddr, request);
    return 1;
}

// Forwarded calls with a formatted trace line.
int32_t HeadSend() {
    EmSubroutine& sub = SetUpNetLibCall(0xA811);
    LogDomain(kLogNetLib, "\nNetLibSend, bufLen = %u", Param16(sub, "bufLen"));
    if (!gNetRedirect) return 0;
    NotRedirected(NetProxyCall::socketSend);
    return 1;
}

int32_t HeadReceive() {
    EmSubroutine& sub = SetUpNetLibCall(0xA813);
    uint16_t bufLen = Param16(sub, "bufLen");
    emuptr fromAddrP = Param32(sub, "fromAddrP");
    LogDomain(kLogNetLib, "\nNetLibReceive, bufLen = %u, fromAddrP = %u, fromLen = %u", bufLen, fromAddrP,
              GuestWordAt(Param32(sub, "fromLenP")));
    if (!gNetRedirect) return 0;
    NotRedirected(NetProxyCall::socketReceive);
    return 1;
}

int32_t HeadSocketOptionSet() {
    EmSubroutine& sub = SetUpNetLibCall(0xA809);
    LogDomain(kLogNetLib, "\nNetLibSocketOptionSet, option = 0x%04x", Param16(sub, "option"));
    if (!gNetRedirect) return 0;
    NotRedirected(NetProxyCall::socketOptionSet);
    return 1;
}

int32_t HeadSettingGet() {
    EmSubroutine& sub = SetUpNetLibCall(0xA81C);
    LogDomain(kLogNetLib, "\nNetLibSettingGet, setting = 0x%04x", Param16(sub, "setting"));
    // Which settings the proxy answers comes with the settings redirection; until then the
    // ROM keeps all of them.
    return 0;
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
    {0xA80A, PendingCall<0xA80A, NetProxyCall::socketOptionGet>, nullptr},
    {0xA80B, HeadBindOrConnect<0xA80B, NetProxyCall::socketBind>, nullptr},
    {0xA80C, HeadBindOrConnect<0xA80C, NetProxyCall::socketConnect>, nullptr},
    {0xA80D, HeadSocketListen, nullptr},
    {0xA80E, HeadSocketAccept, nullptr},
    {0xA80F, HeadSocketShutdown, nullptr},
    {0xA810, PendingCall<0xA810, NetProxyCall::socketSendPB>, nullptr},
    {0xA811, HeadSend, nullptr},
    {0xA812, PendingCall<0xA812, NetProxyCall::socketReceivePB>, nullptr},
    {0xA813, HeadReceive, nullptr},
    {0xA814, PendingCall<0xA814, NetProxyCall::socketDmReceive>, nullptr},
    {0xA815, PendingCall<0xA815, NetProxyCall::select>, nullptr},
    {0xA81A, RomCall<0xA81A>, nullptr},
    {0xA81B, PendingCall<0xA81B, NetProxyCall::getHostByName>, nullptr},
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
    {0xA828, PendingCall<0xA828, NetProxyCall::getServByName>, nullptr},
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

const PatchTableEntry* NetlibPatchTable() { return kNetlibPatchTable; }

PatchModuleNetlib::PatchModuleNetlib() { LoadPatchTable(kNetlibPatchTable); }
