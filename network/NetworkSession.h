// The in-process network session of --net-native: the emulated device's redirected NetLib calls
// served on the host's own sockets. Each session owns a thread that takes one encoded request at
// a time, performs it and hands the encoded response to the process-wide response hook; sessions
// live in a registry keyed by a 32-bit id.
#pragma once

#include <netdb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network/ProxyMessages.h"

// Where sessions deliver their responses: (session id, bytes, length) to the hook's target.
using SessionResponseHook = void (*)(void* target, uint32_t sessionId, const uint8_t* data, uint32_t length);
// Points the hook at a target (the native client); null clears it. Safe against a session
// delivering at the same time.
void SetSessionResponseHook(SessionResponseHook hook, void* target);

// How long a session waits for the resolver before it answers a look-up as "try again": as
// long as a socket operation may wait.
inline constexpr std::chrono::milliseconds kLookUpLimit{10000};

// The registry. Open takes the next id (counting up from 0 over the process's life) and starts
// the session's thread (nothing, with one line on standard error, when the system refuses the
// thread or its memory); Dispatch hands one request to a session (false, with the reason
// printed, when it cannot take it); Close asks the session to end: its thread closes every
// socket the emulated program left open and is reaped once it has finished.
std::optional<uint32_t> OpenNetworkSession(std::chrono::milliseconds lookUpLimit = kLookUpLimit);
bool DispatchToNetworkSession(uint32_t sessionId, const uint8_t* data, uint32_t length);
void CloseNetworkSession(uint32_t sessionId);

// The host services the sessions use, replaceable by tests: the resolver (getaddrinfo and its
// free) and the resolver configuration the DNS settings are read from.
struct HostResolver {
    int (*lookUp)(const char* node, const char* service, const addrinfo* hints, addrinfo** result);
    void (*release)(addrinfo* result);
};
void SetHostResolver(const HostResolver& resolver);  // {getaddrinfo, freeaddrinfo} by default
void SetResolvConfPath(const std::string& path);     // /etc/resolv.conf by default

// NetLib error codes the session answers with.
namespace netErr {
inline constexpr int32_t outOfMemory = 0x1207;
inline constexpr int32_t paramErr = 0x1204;
inline constexpr int32_t socketNotOpen = 0x1208;
inline constexpr int32_t messageTooBig = 0x120A;
inline constexpr int32_t socketNotConnected = 0x120B;
inline constexpr int32_t noInterfaces = 0x120C;
inline constexpr int32_t unimplemented = 0x120E;
inline constexpr int32_t portInUse = 0x120F;
inline constexpr int32_t internal = 0x1211;
inline constexpr int32_t timeout = 0x1212;
inline constexpr int32_t socketAlreadyConnected = 0x1213;
inline constexpr int32_t socketClosedByRemote = 0x1214;
inline constexpr int32_t wrongSocketType = 0x1216;
inline constexpr int32_t settingUnavailable = 0x121A;
inline constexpr int32_t userCancel = 0x121F;
inline constexpr int32_t notSocket = 0x1221;
inline constexpr int32_t unknownProtocol = 0x122B;
inline constexpr int32_t unknownService = 0x122C;
inline constexpr int32_t unreachableDest = 0x122D;
inline constexpr int32_t wouldBlock = 0x122F;
inline constexpr int32_t alreadyInProgress = 0x1230;
inline constexpr int32_t socketAccess = 0x1233;
inline constexpr int32_t dnsUnknownHost = 0x123B;
inline constexpr int32_t dnsTryAgain = 0x123D;
inline constexpr int32_t dnsNoAddress = 0x123E;
inline constexpr int32_t dnsIrrecoverable = 0x1240;
inline constexpr int32_t hostUnreachable = 0x124B;
inline constexpr int32_t destAddressRequired = 0x124D;
}  // namespace netErr

// A host socket error (errno) as a NetLib error code, by meaning.
int32_t MapSocketError(int error);

class NetworkSession {
public:
    static constexpr int kSlots = 33;  // handles 1 to 32; slot 0 is never used
    static constexpr int32_t kMaxWaitMs = 10000;
    static constexpr uint32_t kMaxReceive = 0xFFFF;

    NetworkSession(uint32_t id, std::chrono::milliseconds lookUpLimit);
    ~NetworkSession();  // joins the thread
    NetworkSession(const NetworkSession&) = delete;
    NetworkSession& operator=(const NetworkSession&) = delete;

    void Start();
    bool Dispatch(const uint8_t* data, uint32_t length);
    void Terminate();
    bool Started() const { return fThread.joinable(); }
    bool Finished() const { return fFinished.load(); }

private:
    struct Slot {
        int fd = -1;
        bool blocking = true;
        bool inUse = false;
    };

    void Run();
    // Decodes, performs and encodes one request.
    void Serve(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out);
    void Perform(const MsgRequest& request, const std::vector<uint8_t>& sent, MsgResponse& response,
                 std::vector<uint8_t>& received);
    void CloseAll();

    // The socket operations.
    int Socket(int32_t handle) const;  // the host socket of a valid handle, else -1
    int32_t FreeSlot() const;          // the lowest free handle, or -1
    void SocketOpen(const MsgSocketOpenRequest& in, MsgSocketOpenResponse& out);
    void SocketBind(const MsgSocketBindRequest& in, MsgSocketBindResponse& out);
    void SocketAddr(const MsgSocketAddrRequest& in, MsgSocketAddrResponse& out);
    void SocketSend(const MsgSocketSendRequest& in, const std::vector<uint8_t>& data, MsgSocketSendResponse& out);
    void SocketReceive(const MsgSocketReceiveRequest& in, MsgSocketReceiveResponse& out, std::vector<uint8_t>& data);
    void SocketClose(const MsgSocketCloseRequest& in, MsgSocketCloseResponse& out);
    void SocketConnect(const MsgSocketConnectRequest& in, MsgSocketConnectResponse& out);
    void SocketListen(const MsgSocketListenRequest& in, MsgSocketListenResponse& out);
    void SocketAccept(const MsgSocketAcceptRequest& in, MsgSocketAcceptResponse& out);
    void SocketShutdown(const MsgSocketShutdownRequest& in, MsgSocketShutdownResponse& out);
    // Look-ups, settings, options and select.
    void GetHostByName(const MsgGetHostByNameRequest& in, MsgGetHostByNameResponse& out);
    void GetServByName(const MsgGetServByNameRequest& in, MsgGetServByNameResponse& out);
    void Select(const MsgSelectRequest& in, MsgSelectResponse& out);
    void SettingGet(const MsgSettingGetRequest& in, MsgSettingGetResponse& out);
    void SocketOptionSet(const MsgSocketOptionSetRequest& in, MsgSocketOptionSetResponse& out);
    void SocketOptionGet(const MsgSocketOptionGetRequest& in, MsgSocketOptionGetResponse& out);

    const uint32_t fId;
    const std::chrono::milliseconds fLookUpLimit;
    std::vector<uint8_t> fRequest;
    uint32_t fRequestLength = 0;
    bool fRequestPending = false;
    bool fTerminating = false;
    std::vector<uint8_t> fResponse;
    std::mutex fMutex;
    std::condition_variable fWake;
    std::thread fThread;
    std::atomic<bool> fFinished{false};
    std::array<Slot, kSlots> fSlots;  // touched by the session's thread only
};
