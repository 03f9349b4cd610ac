// The socket operations of the in-process network session. Every host socket is non-blocking;
// an emulated socket in blocking mode waits with poll, never longer than 10 s a request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "network/NetworkSession.h"
#include "network/SessionHost.h"

// Translates a host errno into the emulated network error code, several errno values sharing one
// code: ECONNREFUSED, for example, comes back as netErr::timeout, and EINTR as userCancel. Any
// value not listed, zero included, is logged and reported as netErr::internal.
int32_t MapSocketError(int error) {
    switch (error) {
        case ENOMEM:
        case ENOBUFS: return netErr::outOfMemory;
        case EINTR: return netErr::userCancel;
        case EACCES: return netErr::socketAccess;
        case EWOULDBLOCK:
        case EINPROGRESS: return netErr::wouldBlock;
        case EALREADY: return netErr::alreadyInProgress;
        case ENOTSOCK: return netErr::notSocket;
        case EDESTADDRREQ: return netErr::destAddressRequired;
        case EMSGSIZE: return netErr::messageTooBig;
        case ENOPROTOOPT:
        case EPROTONOSUPPORT: return netErr::unknownProtocol;
        case ESOCKTNOSUPPORT:
        case EOPNOTSUPP: return netErr::wrongSocketType;
        case EPFNOSUPPORT:
        case EAFNOSUPPORT: return netErr::unknownService;
        case EADDRINUSE:
        case EADDRNOTAVAIL: return netErr::portInUse;
        case ENETDOWN: return netErr::unreachableDest;
        case ENETUNREACH: return netErr::noInterfaces;
        case ENETRESET:
        case ECONNABORTED:
        case ECONNRESET:
        case EPIPE: return netErr::socketClosedByRemote;
        case EISCONN: return netErr::socketAlreadyConnected;
        case ENOTCONN: return netErr::socketNotConnected;
        case ESHUTDOWN: return netErr::socketNotOpen;
        case ETIMEDOUT:
        case ECONNREFUSED: return netErr::timeout;
        case EHOSTDOWN:
        case EHOSTUNREACH: return netErr::hostUnreachable;
        default:
            std::fprintf(stderr, "unhandled WSA error %d mapped to netErrInternal\n", error);
            return netErr::internal;
    }
}

namespace {

// The host error pending on a socket, which reading clears; -1 when it cannot be read.
int TakeSocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        std::fprintf(stderr, "unable to retrieve socket error: %d\n", errno);
        return -1;
    }
    return error;
}

}  // namespace

namespace sessionhost {

// Reads the socket's pending host error, which clears it, and maps it. A failed read gives
// netErr::internal, and so does a pending value of 0, which falls to MapSocketError's default
// case.
int32_t FetchSocketError(int fd) {
    const int error = TakeSocketError(fd);
    return error < 0 ? netErr::internal : MapSocketError(error);
}

// Clamps a requested wait: a negative or too large timeout becomes kMaxWaitMs, so -1 waits
// kMaxWaitMs and 250 waits 250 ms.
int32_t WaitLimit(int32_t timeoutMs) {
    return timeoutMs < 0 || timeoutMs > NetworkSession::kMaxWaitMs ? NetworkSession::kMaxWaitMs : timeoutMs;
}

// Fixes the end point once, on the steady clock, so later waits shrink instead of restarting and
// wall-clock changes do not move it.
Deadline::Deadline(int32_t timeoutMs)
    : fEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitLimit(timeoutMs))) {}

// Never negative: once the end has passed it stays 0, which lets poll return at once and lets
// callers test for expiry with == 0.
int32_t Deadline::RemainingMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(fEnd - std::chrono::steady_clock::now());
    return left.count() > 0 ? int32_t(left.count()) : 0;
}

// Returns what poll returns: ready descriptors, 0 on expiry, or -1 with errno set to any error
// other than EINTR.
int Poll(pollfd* fds, nfds_t count, int32_t timeoutMs) {
    // An interrupted wait starts again with what is left of it.
    const Deadline deadline(timeoutMs);
    int result;
    while ((result = poll(fds, count, deadline.RemainingMs())) < 0 && errno == EINTR) {
    }
    return result;
}

std::optional<sockaddr_storage> TranslateAddress(const MsgAddress& address, socklen_t& length) {
    char text[INET_ADDRSTRLEN];
    const uint32_t ip = address.address;
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    const std::string port = std::to_string(address.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Numeric host and service only, so the look-up never queries a name server.
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG | AI_NUMERICHOST;
    addrinfo* results = nullptr;
    const HostResolver resolver = Resolver();
    const int status = resolver.lookUp(text, port.c_str(), &hints, &results);
    if (status != 0) {
        std::fprintf(stderr, "failed to translate %s : %s\n", text, gai_strerror(status));
        return std::nullopt;
    }
    std::optional<sockaddr_storage> host;
    // The copy is refused when the result would not fit in sockaddr_storage.
    if (results == nullptr || results->ai_addr == nullptr || results->ai_addrlen > sizeof(sockaddr_storage)) {
        std::fprintf(stderr, "%s did not translate to a valid address\n", text);
    } else {
        host.emplace();
        std::memcpy(&*host, results->ai_addr, results->ai_addrlen);
        length = results->ai_addrlen;
    }
    // The result list comes from the resolver, so it is handed back to that resolver to be freed,
    // on the failure path as well.
    if (results) resolver.release(results);
    return host;
}

// Converts both fields from network to host order; the 16-bit port is widened to int32_t.
MsgAddress ToMsgAddress(const sockaddr_in& host) {
    return {ntohl(host.sin_addr.s_addr), int32_t(ntohs(host.sin_port))};
}

}  // namespace sessionhost

using namespace sessionhost;

namespace {

// The emulated I/O flag bits, each translated one to one by HostFlags.
constexpr int kNetIOFlagOutOfBand = 1, kNetIOFlagPeek = 2, kNetIOFlagDontRoute = 4;

// Keeps only the three known bits: flags 5 gives MSG_OOB | MSG_DONTROUTE, and any other bit is
// dropped.
int HostFlags(uint32_t flags) {
    int host = 0;
    if (flags & kNetIOFlagOutOfBand) host |= MSG_OOB;
    if (flags & kNetIOFlagPeek) host |= MSG_PEEK;
    if (flags & kNetIOFlagDontRoute) host |= MSG_DONTROUTE;
    return host;
}

// Retries the shutdown only while it is interrupted, then closes whatever the outcome; errors are
// not reported.
void CloseSocket(int fd) {
    while (shutdown(fd, SHUT_RDWR) != 0 && errno == EINTR) {
    }
    close(fd);
}

}  // namespace

// Handle 0 is never valid; a handle outside 1 to kSlots - 1, or on a free slot, gives -1.
int NetworkSession::Socket(int32_t handle) const {
    if (handle < 1 || handle >= kSlots || !fSlots[handle].inUse) return -1;
    return fSlots[handle].fd;
}

// The lowest free handle, searched from 1; -1 when every slot is taken.
int32_t NetworkSession::FreeSlot() const {
    for (int32_t handle = 1; handle < kSlots; ++handle) {
        if (!fSlots[handle].inUse) return handle;
    }
    return -1;
}

void NetworkSession::SocketOpen(const MsgSocketOpenRequest& in, MsgSocketOpenResponse& out) {
    // Set first, so every early return below reports handle -1.
    out.handle = -1;
    // Type 1 is a stream socket and 2 a datagram socket; 3 is recognised but refused as
    // unimplemented, and anything else is a parameter error.
    if (in.type < 1 || in.type > 3) {
        out.err = netErr::paramErr;
        return;
    }
    if (in.type == 3) {
        out.err = netErr::unimplemented;
        return;
    }
    const int32_t handle = FreeSlot();
    if (handle < 0) {
        out.err = netErr::internal;
        return;
    }
    const int type = in.type == 1 ? SOCK_STREAM : SOCK_DGRAM;
    // Always non-blocking at the host, whatever the emulated mode; the blocking behaviour is built
    // from poll in the calls below.
    const int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        out.err = MapSocketError(errno);
        return;
    }
    fSlots[handle] = {fd, true, true};
    out.handle = handle;
}

void NetworkSession::SocketBind(const MsgSocketBindRequest& in, MsgSocketBindResponse& out) {
    const int fd = Socket(in.handle);
    if (fd < 0) {
        out.err = netErr::paramErr;
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is cut to 16 bits, so 70000 binds port 4464.
    address.sin_port = htons(uint16_t(in.address.port));
    address.sin_addr.s_addr = htonl(in.address.address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) out.err = MapSocketError(errno);
}

void NetworkSession::SocketAddr(const MsgSocketAddrRequest& in, MsgSocketAddrResponse& out) {
    const int fd = Socket(in.handle);
    if (fd < 0) {
        out.err = netErr::paramErr;
        return;
    }
    // The same steps serve getsockname and getpeername; any result that is not IPv4, or is shorter
    // than sockaddr_in, is reported as netErr::internal.
    auto query = [&](auto call, bool& present, MsgAddress& result) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (call(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return MapSocketError(errno);
        if (length < sizeof(sockaddr_in) || address.ss_family != AF_INET) return netErr::internal;
        present = true;
        result = ToMsgAddress(reinterpret_cast<const sockaddr_in&>(address));
        return 0;
    };
    if (in.requestLocal) out.err = query(getsockname, out.has_localAddress, out.localAddress);
    // The peer is asked for only when the local query was not made or returned 0.
    if (out.err == 0 && in.requestRemote) out.err = query(getpeername, out.has_remoteAddress, out.remoteAddress);
}

void NetworkSession::SocketSend(const MsgSocketSendRequest& in, const std::vector<uint8_t>& data,
                                MsgSocketSendResponse& out) {
    const int fd = Socket(in.handle);
    if (fd < 0) {
        out.err = netErr::paramErr;
        return;
    }
    // Nothing to send: the response is left as it came, with no error and no byte count written.
    if (data.empty()) return;
    std::optional<sockaddr_storage> to;
    socklen_t toLength = 0;
    // Without an address the socket's connected peer is used through send.
    if (in.has_address && !(to = TranslateAddress(in.address, toLength))) {
        out.err = netErr::paramErr;
        return;
    }
    const bool blocking = fSlots[in.handle].blocking;
    // Peek has no meaning for sending; MSG_NOSIGNAL makes a closed peer return EPIPE, mapped to
    // socketClosedByRemote, instead of raising a signal.
    const int flags = HostFlags(in.flags & (kNetIOFlagOutOfBand | kNetIOFlagDontRoute)) | MSG_NOSIGNAL;
    // Out-of-band data waits for priority write space, POLLWRBAND, instead of POLLOUT.
    const short ready = (in.flags & kNetIOFlagOutOfBand) ? POLLWRBAND : POLLOUT;
    const Deadline deadline(in.timeout);
    size_t sent = 0;
    int32_t err = 0;
    for (;;) {
        const ssize_t n = to ? sendto(fd, data.data() + sent, data.size() - sent, flags,
                                      reinterpret_cast<const sockaddr*>(&*to), toLength)
                             : send(fd, data.data() + sent, data.size() - sent, flags);
        if (n >= 0) {
            sent += size_t(n);
            // A non-blocking socket sends once and returns a short count as it is; a blocking one
            // keeps going until all is sent or the deadline passes.
            if (!blocking || sent == data.size() || deadline.RemainingMs() == 0) break;
            continue;
        }
        if (errno == EINTR) continue;
        // Only a blocking socket waits; in non-blocking mode EAGAIN falls through and maps to
        // wouldBlock.
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && blocking) {
            pollfd wait{fd, ready, 0};
            const int polled = Poll(&wait, 1, deadline.RemainingMs());
            if (polled < 0) {
                std::fprintf(stderr, "poll failed during send: %d\n", errno);
                err = netErr::internal;
                break;
            }
            if (wait.revents & (POLLERR | POLLNVAL)) {
                err = FetchSocketError(fd);
                break;
            }
            // On expiry a partial send is not an error: 600 of 1000 bytes sent when time runs out
            // gives bytesSent 600 and err 0.
            if (polled == 0 && deadline.RemainingMs() == 0) {
                err = sent == 0 ? netErr::timeout : 0;
                break;
            }
            continue;
        }
        err = MapSocketError(errno);
        break;
    }
    // As POSIX send: bytes that went out are reported, a failure only when none did.
    out.err = sent != 0 ? 0 : err;
    out.bytesSent = int32_t(sent);
}

void NetworkSession::SocketReceive(const MsgSocketReceiveRequest& in, MsgSocketReceiveResponse& out,
                                   std::vector<uint8_t>& data) {
    const int fd = Socket(in.handle);
    if (fd < 0) {
        out.err = netErr::paramErr;
        return;
    }
    if (in.maxLength == 0) return;
    // The buffer is capped at kMaxReceive, so a larger maxLength returns at most that many bytes.
    data.assign(std::min(in.maxLength, kMaxReceive), 0);
    const bool blocking = fSlots[in.handle].blocking;
    // Not routing has no meaning for what arrives.
    const int flags = HostFlags(in.flags & (kNetIOFlagOutOfBand | kNetIOFlagPeek));
    // Out-of-band data is signalled by POLLPRI, ordinary data by POLLIN.
    const short ready = (in.flags & kNetIOFlagOutOfBand) ? POLLPRI : POLLIN;
    const Deadline deadline(in.timeout);
    sockaddr_storage from{};
    socklen_t fromLength = 0;
    ssize_t n;
    for (;;) {
        // Reset before each try because recvfrom overwrites it with the size it used.
        fromLength = sizeof from;
        n = in.wantAddress ? recvfrom(fd, data.data(), data.size(), flags, reinterpret_cast<sockaddr*>(&from),
                                      &fromLength)
                           : recv(fd, data.data(), data.size(), flags);
        // A result of 0 is accepted as is: an ended stream or an empty datagram, returned as empty
        // data and no error.
        if (n >= 0) break;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && blocking) {
            pollfd wait{fd, ready, 0};
            const int polled = Poll(&wait, 1, deadline.RemainingMs());
            if (polled < 0) {
                std::fprintf(stderr, "poll failed during read: %d\n", errno);
                out.err = netErr::internal;
            } else if (wait.revents & (POLLERR | POLLNVAL)) {
                out.err = FetchSocketError(fd);
            } else if (polled == 0 && deadline.RemainingMs() == 0) {
                out.err = netErr::timeout;
            } else {
                continue;
            }
        } else {
            out.err = MapSocketError(errno);
        }
        // On every failure the caller gets no data, never the zero-filled buffer.
        data.clear();
        return;
    }
    data.resize(size_t(n));
    // The sender is reported only for a non-empty IPv4 datagram whose address fitted.
    if (in.wantAddress && n > 0 && from.ss_family == AF_INET && fromLength >= sizeof(sockaddr_in)) {
        out.has_address = true;
        out.address = ToMsgAddress(reinterpret_cast<const sockaddr_in&>(from));
    }
}

void NetworkSession::SocketClose(const MsgSocketCloseRequest& in, MsgSocketCloseResponse& out) {
    const int fd = Socket(in.handle);
    if (fd < 0) {
        // An unknown handle reports netErr::internal here, where the other calls report paramErr.
        out.err = netErr::internal;
        return;
    }
    // The slot is freed before the host socket is closed, so the handle is released even when
    // close fails.
    fSlots[in.handle] = Slot{};
    while (shutdown(fd, SHUT_RDWR) != 0 && errno == EINTR) {
    }
    if (close(fd) != 0) out.err = MapSocketError(errno);
}

void NetworkSession::SocketConnect(const MsgSocketConnectRequest& in, MsgSocketConnectResponse& out) {
    const int fd = Socket(in.handle);
    if (fd < 0) {
        out.err = netErr::paramErr;
        return;
    }
    socklen_t length = 0;
    const std::optional<sockaddr_storage> to = TranslateAddress(in.address, length);
    if (!to) {
        out.err = netErr::paramErr;
        return;
    }
    // Non-blocking host sockets seldom connect at once; the usual outcome is EINPROGRESS, handled
    // below.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*to), length) == 0) return;
    // An interrupted connect goes on in the background, like one in progress.
    const int error = errno;
    const bool pending = error == EINPROGRESS || error == EALREADY || error == EAGAIN || error == EINTR;
    if (!pending || !fSlots[in.handle].blocking) {
        // In non-blocking emulated mode a pending connect, interrupted ones included, maps to
        // wouldBlock.
        out.err = MapSocketError(error == EINTR ? EINPROGRESS : error);
        return;
    }
    pollfd wait{fd, POLLIN | POLLOUT, 0};
    // One wait, limited by WaitLimit through Poll; readiness with no error flag leaves err
    // untouched, meaning connected.
    const int polled = Poll(&wait, 1, in.timeout);
    if (polled < 0) {
        std::fprintf(stderr, "poll failed during connect: %d\n", errno);
        out.err = netErr::internal;
    } else if (polled == 0) {
        // Expiry gives timeout; so does a refused connect, since ECONNREFUSED maps to timeout.
        out.err = netErr::timeout;
    } else if (wait.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        // A peer that accepts and resets at once can do so before this wait begins, on a loaded
        // host: the connection was made (a refused one reads ECONNREFUSED), so the connect
        // succeeds and the next send finds the connection closed by the peer.
        const int failure = TakeSocketError(fd);
        if (failure < 0) out.err = netErr::internal;
        else if (failure != ECONNRESET && failure != EPIPE) out.err = MapSocketError(failure);
    }
}

void NetworkSession::SocketListen(const MsgSocketListenRequest& in, MsgSocketListenResponse& out) {
    const int fd = Socket(in.handle);
    if (fd < 0) {
        out.err = netErr::paramErr;
        return;
    }
    // queueLen goes to the host as the backlog, unchanged.
    if (listen(fd, in.queueLen) != 0) out.err = MapSocketError(errno);
}

void NetworkSession::SocketAccept(const MsgSocketAcceptRequest& in, MsgSocketAcceptResponse& out) {
    const int fd = Socket(in.handle);
    if (fd < 0) {
        out.err = netErr::paramErr;
        return;
    }
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    // Retries only on interruption and resets peerLength each time, since accept4 overwrites it;
    // the new socket is non-blocking and close-on-exec, like the ones SocketOpen makes.
    auto acceptOnce = [&] {
        int accepted;
        do {
            peerLength = sizeof peer;
            accepted = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        } while (accepted < 0 && errno == EINTR);
        return accepted;
    };
    int accepted = acceptOnce();
    if (accepted < 0) {
        // A non-blocking listener returns wouldBlock at once when no connection is queued.
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !fSlots[in.handle].blocking) {
            out.err = MapSocketError(errno);
            return;
        }
        pollfd wait{fd, POLLIN, 0};
        const int polled = Poll(&wait, 1, in.timeout);
        if (polled < 0) {
            std::fprintf(stderr, "poll failed during accept: %d\n", errno);
            out.err = netErr::internal;
            return;
        }
        if (polled == 0) {
            out.err = netErr::timeout;
            return;
        }
        if (wait.revents & (POLLERR | POLLNVAL)) {
            out.err = FetchSocketError(fd);
            return;
        }
        // One wait, one more attempt: should the connection be gone again, the error is mapped and
        // no further wait is made.
        if ((accepted = acceptOnce()) < 0) {
            out.err = MapSocketError(errno);
            return;
        }
    }
    const int32_t handle = FreeSlot();
    // With no free handle the incoming connection is ended at the host, since nothing could refer
    // to it.
    if (handle < 0) {
        std::fputs("no free handles left during accept, shutting down disposing incoming socket\n", stderr);
        CloseSocket(accepted);
        out.err = netErr::internal;
        return;
    }
    fSlots[handle] = {accepted, true, true};
    out.handle = handle;
    // A peer that is not IPv4 leaves the address as it came while still returning the new handle.
    if (peer.ss_family == AF_INET && peerLength >= sizeof(sockaddr_in)) {
        out.address = ToMsgAddress(reinterpret_cast<const sockaddr_in&>(peer));
    }
}

void NetworkSession::SocketShutdown(const MsgSocketShutdownRequest& in, MsgSocketShutdownResponse& out) {
    const int fd = Socket(in.handle);
    if (fd < 0) {
        out.err = netErr::paramErr;
        return;
    }
    // The emulated value goes to the host as the same number: 1 and 2 as they are, else 0.
    const int how = in.direction == 1 || in.direction == 2 ? in.direction : 0;
    if (shutdown(fd, how) != 0) out.err = MapSocketError(errno);
}
