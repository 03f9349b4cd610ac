/*
 * Runs each network session's requests on its own thread and keeps every session in one
 * process-wide registry. OpenNetworkSession creates a session under a fresh id and starts its
 * thread. DispatchToNetworkSession copies one encoded request into the session; its thread decodes
 * the request, performs it on host sockets and passes the encoded response to the hook set by
 * SetSessionResponseHook. CloseNetworkSession flags the session to end and moves it to a closing
 * list, and Reap destroys it there once its thread has closed its sockets and returned. The
 * registry mutex guards the maps, each session's mutex guards its request state, and the hook
 * mutex guards the hook.
 */
#include "network/NetworkSession.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <unordered_map>

namespace {

std::mutex gHookMutex;
SessionResponseHook gHook = nullptr;
void* gHookTarget = nullptr;

// Runs the hook while holding its mutex, so SetSessionResponseHook cannot change or clear the hook
// or its target in the middle of a delivery; with no hook set, the response is dropped.
void Deliver(uint32_t sessionId, const uint8_t* data, uint32_t length) {
    std::lock_guard lock(gHookMutex);
    if (gHook) gHook(gHookTarget, sessionId, data, length);
}

// Open sessions by id, and closed ones whose threads may still run.
struct Registry {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::unique_ptr<NetworkSession>> open;
    // Sessions told to terminate whose threads may still run; they are kept alive here because
    // destroying one joins its thread.
    std::vector<std::unique_ptr<NetworkSession>> closing;
    // Grows by one on every open, a failed one included, and is never reused, so the id of a
    // closed session finds nothing.
    uint32_t nextId = 0;

    // Under the mutex: destroys every closed session whose thread has finished or never started.
    void Reap() {
        // Joining a finished thread returns at once, and an unstarted one is never joined, so
        // reaping does not wait while the mutex is held.
        std::erase_if(closing, [](const std::unique_ptr<NetworkSession>& session) {
            return !session->Started() || session->Finished();
        });
    }

    ~Registry() {
        // The sessions still open at exit close their sockets; their threads end within the
        // longest wait of one request.
        for (auto& [id, session] : open) session->Terminate();
        // Clearing destroys each session, which joins its thread; this is where exit waits.
        open.clear();
        closing.clear();
    }
};

Registry gRegistry;

}  // namespace

void SetSessionResponseHook(SessionResponseHook hook, void* target) {
    std::lock_guard lock(gHookMutex);
    gHook = hook;
    gHookTarget = target;
}

std::optional<uint32_t> OpenNetworkSession(std::chrono::milliseconds lookUpLimit) {
    std::lock_guard lock(gRegistry.mutex);
    // Each open also frees the sessions closed since the last reap.
    gRegistry.Reap();
    // The id is taken before the attempt, so a failed open still uses one up: after ids 0 and 1, a
    // failed third open leaves the next id at 3.
    const uint32_t id = gRegistry.nextId++;
    // The emulated program opens sessions when it likes: a thread or the memory the system
    // refuses fails its open, never the program.
    try {
        auto session = std::make_unique<NetworkSession>(id, lookUpLimit);
        // If Start throws, the unique_ptr destroys the session; its thread was never created, so
        // the destructor finds nothing joinable.
        session->Start();
        // Stored only after its thread runs, so the open map never holds a session that cannot
        // serve.
        gRegistry.open[id] = std::move(session);
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "unable to open a network session: %s\n", error.code().message().c_str());
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        std::fputs("unable to open a network session: not enough memory\n", stderr);
        return std::nullopt;
    }
    return id;
}

bool DispatchToNetworkSession(uint32_t sessionId, const uint8_t* data, uint32_t length) {
    std::lock_guard lock(gRegistry.mutex);
    gRegistry.Reap();
    auto it = gRegistry.open.find(sessionId);
    if (it == gRegistry.open.end()) {
        std::fprintf(stderr, "unable to dispatch RPC message: invalid session ID %u\n", sessionId);
        return false;
    }
    // Called under the registry mutex, but Dispatch only copies the request and signals; it never
    // waits for the response.
    return it->second->Dispatch(data, length);
}

void CloseNetworkSession(uint32_t sessionId) {
    std::lock_guard lock(gRegistry.mutex);
    auto it = gRegistry.open.find(sessionId);
    if (it == gRegistry.open.end()) {
        std::fprintf(stderr, "unable to close session: invalid session ID %u\n", sessionId);
        return;
    }
    // Terminate only flags the thread. The session moves to closing instead of being destroyed
    // here, because destroying it would join its thread under the registry mutex.
    it->second->Terminate();
    gRegistry.closing.push_back(std::move(it->second));
    gRegistry.open.erase(it);
    // A thread that has already ended is freed now; otherwise a later open, dispatch or close
    // reaps it.
    gRegistry.Reap();
}

NetworkSession::NetworkSession(uint32_t id, std::chrono::milliseconds lookUpLimit)
    : fId(id), fLookUpLimit(lookUpLimit), fRequest(1024), fResponse(1024) {}

NetworkSession::~NetworkSession() {
    // Terminate comes first so a thread waiting for work wakes and returns; without it the join
    // would wait forever.
    Terminate();
    if (fThread.joinable()) fThread.join();
}

// The thread captures this, so the session must stay at one address until it is joined; the
// registry holds sessions through unique_ptr for that reason.
void NetworkSession::Start() { fThread = std::thread([this] { Run(); }); }

bool NetworkSession::Dispatch(const uint8_t* data, uint32_t length) {
    {
        std::lock_guard lock(fMutex);
        if (fTerminating) {
            std::fputs("unable to dispatch: session is already terminating\n", stderr);
            return false;
        }
        // One request at a time: a second dispatch before the thread clears the flag is refused.
        if (fRequestPending) {
            std::fputs("unable to dispatch: pending RPC request\n", stderr);
            return false;
        }
        // Grows only: after a 3000-byte request the buffer keeps 3000 bytes, and a later 200-byte
        // request reuses the first 200.
        if (fRequest.size() < length) fRequest.resize(length);
        std::copy(data, data + length, fRequest.begin());
        fRequestLength = length;
        fRequestPending = true;
    }
    // Notified after the lock is released, so the woken thread can take the mutex at once.
    fWake.notify_one();
    return true;
}

void NetworkSession::Terminate() {
    {
        std::lock_guard lock(fMutex);
        // Run checks this before any pending request, so a request dispatched just before
        // Terminate is never served.
        fTerminating = true;
    }
    fWake.notify_one();
}

void NetworkSession::Run() {
    for (;;) {
        std::unique_lock lock(fMutex);
        // The predicate covers spurious wake-ups and a notify that came before the thread began
        // waiting.
        fWake.wait(lock, [this] { return fRequestPending || fTerminating; });
        if (fTerminating) {
            lock.unlock();
            // Sockets are closed on this thread because fSlots belongs to it.
            CloseAll();
            // Set after CloseAll, so Reap sees Finished only once every socket is closed.
            fFinished = true;
            return;
        }
        const uint32_t length = fRequestLength;
        lock.unlock();

        // The request buffer is the dispatcher's only while no request is pending.
        Serve(fRequest.data(), length, fResponse);

        lock.lock();
        // Cleared before delivery, so whoever receives the response can dispatch the next request
        // as soon as it arrives.
        fRequestPending = false;
        lock.unlock();
        Deliver(fId, fResponse.data(), uint32_t(fResponse.size()));
    }
}

void NetworkSession::Serve(const uint8_t* data, uint32_t length, std::vector<uint8_t>& out) {
    MsgRequest request;
    ProxyDataSink sent;
    std::string error;
    // Zero-initialised, so payload fields the handler does not set are encoded as zero.
    MsgResponse response = MsgResponse_init_zero;
    std::vector<uint8_t> received;
    if (DecodeProxyRequest(data, length, request, &sent, error)) {
        response.id = request.id;
        Perform(request, sent.bytes, response, received);
    } else {
        // Nothing is performed on a request that did not decode whole.
        std::fputs("failed to decode RPC request\n", stderr);
        // A fixed id, because no request id could be read.
        response.id = 0xFFFFFFFF;
        response.which_payload = pb_size_t(ProxyTag::invalidRequest);
        response.payload.invalidRequest.invalid = true;
    }
    ProxyDataSource source{received.data(), uint32_t(received.size())};
    // Received bytes travel beside the message and are attached only to a socketReceive response.
    if (response.which_payload == pb_size_t(ProxyTag::socketReceive)) AttachResponseData(response, &source);
    // Room for the message plus the received bytes: 500 received bytes allow 1524.
    if (!EncodeProxyResponse(response, out, 1024 + received.size())) {
        // Never a truncated message: the emulator is told the call failed.
        const uint32_t id = response.id;
        response = MsgResponse_init_zero;
        response.id = id;
        response.which_payload = pb_size_t(ProxyTag::invalidRequest);
        response.payload.invalidRequest.invalid = true;
        // The bare refusal carries no data, so the base 1024 bytes hold it.
        EncodeProxyResponse(response, out, 1024);
    }
}

void NetworkSession::Perform(const MsgRequest& request, const std::vector<uint8_t>& sent, MsgResponse& response,
                             std::vector<uint8_t>& received) {
    const auto& in = request.payload;
    auto& out = response.payload;
    // The response takes the request's payload kind, so each handler fills the union member that
    // the encoder will read.
    response.which_payload = request.which_payload;
    switch (ProxyTag(request.which_payload)) {
        case ProxyTag::socketOpen: SocketOpen(in.socketOpen, out.socketOpen); break;
        case ProxyTag::socketBind: SocketBind(in.socketBind, out.socketBind); break;
        case ProxyTag::socketAddr: SocketAddr(in.socketAddr, out.socketAddr); break;
        case ProxyTag::socketSend: SocketSend(in.socketSend, sent, out.socketSend); break;
        case ProxyTag::socketReceive: SocketReceive(in.socketReceive, out.socketReceive, received); break;
        case ProxyTag::socketClose: SocketClose(in.socketClose, out.socketClose); break;
        case ProxyTag::getHostByName: GetHostByName(in.getHostByName, out.getHostByName); break;
        case ProxyTag::getServByName: GetServByName(in.getServByName, out.getServByName); break;
        case ProxyTag::socketConnect: SocketConnect(in.socketConnect, out.socketConnect); break;
        case ProxyTag::select: Select(in.select, out.select); break;
        case ProxyTag::settingGet: SettingGet(in.settingGet, out.settingGet); break;
        case ProxyTag::socketOptionSet: SocketOptionSet(in.socketOptionSet, out.socketOptionSet); break;
        case ProxyTag::socketListen: SocketListen(in.socketListen, out.socketListen); break;
        case ProxyTag::socketAccept: SocketAccept(in.socketAccept, out.socketAccept); break;
        case ProxyTag::socketOptionGet: SocketOptionGet(in.socketOptionGet, out.socketOptionGet); break;
        case ProxyTag::socketShutdown: SocketShutdown(in.socketShutdown, out.socketShutdown); break;
        default:
            std::fprintf(stderr, "unhandled RPC payload type %u\n", unsigned(request.which_payload));
            // An unknown kind is answered as an invalid request rather than left without a reply.
            response.which_payload = pb_size_t(ProxyTag::invalidRequest);
            out.invalidRequest.invalid = true;
            break;
    }
}

void NetworkSession::CloseAll() {
    for (Slot& slot : fSlots) {
        if (!slot.inUse) continue;
        // Shutdown is retried only while a signal interrupts it; any other failure falls through
        // to close.
        while (shutdown(slot.fd, SHUT_RDWR) != 0 && errno == EINTR) {
        }
        close(slot.fd);
        // The reset marks the handle free again.
        slot = Slot{};
    }
}
