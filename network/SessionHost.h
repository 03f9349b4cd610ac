// What the network session's operations share: waits under the session's time-out rule, the
// host's pending socket error, address translation and the replaceable host services.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>

#include "network/NetworkSession.h"

namespace sessionhost {

// The socket's pending error as a NetLib code.
int32_t FetchSocketError(int fd);

// A request's time-out in milliseconds as the session waits it: negative ones and ones above
// 10 s become 10 s.
int32_t WaitLimit(int32_t timeoutMs);

// The end of a request's waits, on the monotonic clock.
class Deadline {
public:
    explicit Deadline(int32_t timeoutMs);
    int32_t RemainingMs() const;

private:
    std::chrono::steady_clock::time_point fEnd;
};

// poll, repeated with what is left of the wait while it is interrupted.
int Poll(pollfd* fds, nfds_t count, int32_t timeoutMs);

// A proxy address as a host socket address through the resolver; nothing, with the reason
// printed, when it does not translate.
std::optional<sockaddr_storage> TranslateAddress(const MsgAddress& address, socklen_t& length);
MsgAddress ToMsgAddress(const sockaddr_in& host);

HostResolver Resolver();
std::string ResolvConfPath();

}  // namespace sessionhost
