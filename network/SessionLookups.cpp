// Look-ups, settings, socket options and select of the in-process network session.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "network/NetworkSession.h"
#include "network/SessionHost.h"

using namespace sessionhost;

namespace {

// Guards gResolver and gResolvConf. Readers copy the value under the lock, so a look-up never runs
// while holding it.
std::mutex gHostServicesMutex;
HostResolver gResolver{getaddrinfo, freeaddrinfo};
std::string gResolvConf = "/etc/resolv.conf";

// Resolver failures by meaning.
int32_t MapLookUpError(int status) {
    switch (status) {
        case EAI_NONAME: return netErr::dnsUnknownHost;
        case EAI_AGAIN: return netErr::dnsTryAgain;
        case EAI_FAIL: return netErr::dnsIrrecoverable;
#ifdef EAI_NODATA
        case EAI_NODATA: return netErr::dnsNoAddress;
#endif
#ifdef EAI_ADDRFAMILY
        case EAI_ADDRFAMILY: return netErr::dnsNoAddress;
#endif
        case EAI_SERVICE: return netErr::unknownService;
        default: return netErr::internal;
    }
}

// Copies at most size - 1 bytes and always terminates, so size must be at least 1. For example,
// size 4 with "hello" leaves "hel".
void CopyText(char* field, size_t size, const char* text) {
    const size_t length = strnlen(text, size - 1);
    std::memcpy(field, text, length);
    field[length] = 0;
}

// The name servers of the resolver configuration that are usable IPv4 addresses, in order.
std::vector<uint32_t> NameServers() {
    std::vector<uint32_t> servers;
    std::ifstream file(ResolvConfPath());
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string keyword, address;
        // Only lines whose first word is "nameserver" and that have a second word count. An IPv6
        // server fails inet_pton and is skipped.
        if (!(words >> keyword >> address) || keyword != "nameserver") continue;
        in_addr parsed{};
        if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) continue;
        const uint32_t value = ntohl(parsed.s_addr);
        // Stored in host byte order; the all-zero and all-ones addresses are dropped.
        if (value != 0 && value != 0xFFFFFFFF) servers.push_back(value);
    }
    return servers;
}

// A socket option of the emulated level and number as the host's, by meaning.
struct HostOption {
    int level;
    int name;
};

// Unmapped pairs return nothing, and both option calls answer that with paramErr.
std::optional<HostOption> MapOption(uint32_t level, uint32_t option) {
    constexpr uint32_t kSocketLevel = 0xFFFF, kTCPLevel = 6, kIPLevel = 0;
    if (level == kSocketLevel) {
        switch (option) {
            case 0x1: return HostOption{SOL_SOCKET, SO_DEBUG};
            case 0x2: return HostOption{SOL_SOCKET, SO_ACCEPTCONN};
            case 0x4: return HostOption{SOL_SOCKET, SO_REUSEADDR};
            case 0x8: return HostOption{SOL_SOCKET, SO_KEEPALIVE};
            case 0x10: return HostOption{SOL_SOCKET, SO_DONTROUTE};
            case 0x20: return HostOption{SOL_SOCKET, SO_BROADCAST};
            case 0x80: return HostOption{SOL_SOCKET, SO_LINGER};
            case 0x100: return HostOption{SOL_SOCKET, SO_OOBINLINE};
            case 0x1001: return HostOption{SOL_SOCKET, SO_SNDBUF};
            case 0x1002: return HostOption{SOL_SOCKET, SO_RCVBUF};
            case 0x1003: return HostOption{SOL_SOCKET, SO_SNDLOWAT};
            case 0x1004: return HostOption{SOL_SOCKET, SO_RCVLOWAT};
            case 0x1007: return HostOption{SOL_SOCKET, SO_ERROR};
            case 0x1008: return HostOption{SOL_SOCKET, SO_TYPE};
            default: return std::nullopt;  // 0x40, loopback use, has no Linux counterpart
        }
    }
    if (level == kTCPLevel && option == 1) return HostOption{IPPROTO_TCP, TCP_NODELAY};
    if (level == kTCPLevel && option == 2) return HostOption{IPPROTO_TCP, TCP_MAXSEG};
    if (level == kIPLevel && option == 1) return HostOption{IPPROTO_IP, IP_OPTIONS};
    return std::nullopt;
}

// A resolver call that may outlive the session's wait: a DNS server that never answers keeps
// the resolver busy far longer than a request may take. The call runs on a thread of its own;
// when the session stops waiting, that thread releases whatever the resolver hands back later.
struct PendingLookUp {
    HostResolver resolver;
    std::optional<std::string> node, service;
    addrinfo hints{};
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool abandoned = false;
    int status = 0;
    addrinfo* results = nullptr;
};

// The resolver's answer within the limit; after it, EAI_AGAIN (answered as "try again").
int LookUpWithin(std::chrono::milliseconds limit, const HostResolver& resolver, const char* node,
                 const char* service, const addrinfo& hints, addrinfo** results) {
    // The record is shared so it outlives whichever side finishes last. Strings and hints are
    // copied into it because the caller's may be gone by the time an abandoned thread returns.
    auto call = std::make_shared<PendingLookUp>();
    call->resolver = resolver;
    if (node) call->node = node;
    if (service) call->service = service;
    call->hints = hints;
    try {
        // The thread is detached and never joined; it ends when the resolver returns.
        std::thread([call] {
            addrinfo* found = nullptr;
            const int status = call->resolver.lookUp(call->node ? call->node->c_str() : nullptr,
                                                     call->service ? call->service->c_str() : nullptr, &call->hints,
                                                     &found);
            std::lock_guard lock(call->mutex);
            // Under the mutex exactly one side owns the results: an abandoned call frees them
            // here, otherwise the waiting side takes them.
            if (call->abandoned) {
                if (found) call->resolver.release(found);
                return;
            }
            call->status = status;
            call->results = found;
            call->finished = true;
            call->done.notify_one();
        }).detach();
    } catch (const std::system_error&) {
        return EAI_SYSTEM;
    }
    std::unique_lock lock(call->mutex);
    // The predicate is rechecked under the lock at time-out, so an answer published just in time
    // is still taken. Setting abandoned while holding the lock guarantees that any later answer is
    // released by the thread itself.
    if (!call->done.wait_for(lock, limit, [&] { return call->finished; })) {
        call->abandoned = true;
        std::fprintf(stderr, "resolver gave no answer within %lld ms\n", static_cast<long long>(limit.count()));
        return EAI_AGAIN;
    }
    *results = call->results;
    return call->status;
}

constexpr uint32_t kNonBlockingOption = 0x2000;

bool IsNonBlockingOption(uint32_t level, uint32_t option) { return level == 0xFFFF && option == kNonBlockingOption; }

}  // namespace

namespace sessionhost {

HostResolver Resolver() {
    std::lock_guard lock(gHostServicesMutex);
    return gResolver;
}

std::string ResolvConfPath() {
    std::lock_guard lock(gHostServicesMutex);
    return gResolvConf;
}

}  // namespace sessionhost

void SetHostResolver(const HostResolver& resolver) {
    std::lock_guard lock(gHostServicesMutex);
    gResolver = resolver;
}

void SetResolvConfPath(const std::string& path) {
    std::lock_guard lock(gHostServicesMutex);
    gResolvConf = path;
}

void NetworkSession::GetHostByName(const MsgGetHostByNameRequest& in, MsgGetHostByNameResponse& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // One entry per address: without a socket type Linux lists each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    // AI_CANONNAME asks getaddrinfo for a canonical name alongside the addresses.
    hints.ai_flags = AI_CANONNAME;
    addrinfo* results = nullptr;
    const HostResolver resolver = Resolver();
    const int status = LookUpWithin(fLookUpLimit, resolver, in.name, nullptr, hints, &results);
    if (status != 0) {
        out.err = MapLookUpError(status);
        return;
    }
    // The requested name stands unless an entry carries a canonical name.
    CopyText(out.name, sizeof out.name, in.name);
    int usable = 0;
    // At most three addresses are kept, in the resolver's order. Entries that are not IPv4 socket
    // addresses are skipped and do not count toward the three.
    for (const addrinfo* entry = results; entry != nullptr && usable < 3; entry = entry->ai_next) {
        if (entry->ai_addr == nullptr || entry->ai_addrlen < sizeof(sockaddr_in) || entry->ai_family != AF_INET) {
            continue;
        }
        // Stored in host byte order.
        out.addresses[out.addresses_count++] = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr);
        if (entry->ai_canonname != nullptr) {
            // The first usable entry's canonical name replaces the name, and the second's becomes
            // the alias.
            if (usable == 0) {
                CopyText(out.name, sizeof out.name, entry->ai_canonname);
            } else if (usable == 1) {
                CopyText(out.alias, sizeof out.alias, entry->ai_canonname);
                out.has_alias = true;
            }
        }
        ++usable;
    }
    // Released through the same resolver that produced the list, even if the global one was
    // replaced meanwhile.
    if (results) resolver.release(results);
    // A successful look-up that yields no IPv4 address is answered as no address.
    if (usable == 0) out.err = netErr::dnsNoAddress;
}

void NetworkSession::GetServByName(const MsgGetServByNameRequest& in, MsgGetServByNameResponse& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // With no node given, AI_PASSIVE lets getaddrinfo resolve the service on its own.
    hints.ai_flags = AI_PASSIVE;
    // Only the exact lower-case names "tcp" and "udp" are accepted; anything else fails before any
    // look-up.
    if (std::strcmp(in.protoName, "tcp") == 0) {
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
    } else if (std::strcmp(in.protoName, "udp") == 0) {
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
    } else {
        out.err = netErr::unknownProtocol;
        return;
    }
    addrinfo* results = nullptr;
    const HostResolver resolver = Resolver();
    const int status = LookUpWithin(fLookUpLimit, resolver, nullptr, in.servName, hints, &results);
    if (status != 0) {
        out.err = MapLookUpError(status);
        return;
    }
    // Preset to unknown service and cleared only when an IPv4 entry yields a port; the first such
    // entry wins.
    out.err = netErr::unknownService;
    for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addr != nullptr && entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            out.port = ntohs(reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_port);
            out.err = 0;
            break;
        }
    }
    if (results) resolver.release(results);
}

void NetworkSession::Select(const MsgSelectRequest& in, MsgSelectResponse& out) {
    // The masks are 32 bits wide, so capping width at 32 keeps 1u << k defined.
    const uint32_t width = std::min<uint32_t>(in.width, 32);
    std::vector<pollfd> watched;
    std::vector<int32_t> handles;
    for (uint32_t k = 0; k < width; ++k) {
        const uint32_t bit = 1u << k;
        if (!((in.readFDs | in.writeFDs | in.exceptFDs) & bit)) continue;
        const int fd = Socket(int32_t(k));
        // Handles without an open socket are left out, so their bits never come back set.
        if (fd < 0) continue;
        short events = 0;
        if (in.readFDs & bit) events |= POLLIN;
        if (in.writeFDs & bit) events |= POLLOUT;
        // A handle that appears only in exceptFDs is watched with no events; poll still reports
        // errors and hang-ups for it.
        watched.push_back({fd, events, 0});
        handles.push_back(int32_t(k));
    }
    // With nothing to watch this waits out the time-out, as a select on no descriptors does.
    if (Poll(watched.data(), watched.size(), in.timeout) < 0) {
        out.err = MapSocketError(errno);
        return;
    }
    // handles maps each poll entry back to its bit. For example, handle 1 becoming readable sets
    // 0b10 in readFDs.
    for (size_t i = 0; i < watched.size(); ++i) {
        const uint32_t bit = 1u << handles[i];
        if (watched[i].revents & POLLIN) out.readFDs |= bit;
        if (watched[i].revents & POLLOUT) out.writeFDs |= bit;
        if (watched[i].revents & (POLLERR | POLLHUP | POLLNVAL)) out.exceptFDs |= bit;
    }
}

void NetworkSession::SettingGet(const MsgSettingGetRequest& in, MsgSettingGetResponse& out) {
    // Settings 1 and 0x1004 ask for the first name server, 2 and 0x1005 for the second, and 6 for
    // the host name. Every other setting is unavailable.
    switch (in.setting) {
        case 1:
        case 0x1004:
        case 2:
        case 0x1005: {
            const std::vector<uint32_t> servers = NameServers();
            if (servers.empty()) {
                out.err = netErr::settingUnavailable;
                return;
            }
            // The secondary is the primary when there is only one.
            const bool secondary = in.setting == 2 || in.setting == 0x1005;
            out.which_value = MsgSettingGetResponse_value32_tag;
            // With servers [a], both kinds of request get a; with [a, b], the secondary gets b.
            out.value.value32 = servers[secondary && servers.size() > 1 ? 1 : 0];
            return;
        }
        case 6: {
            char name[256] = {};
            // The buffer is zeroed and gethostname is given one byte less, so the name stays
            // terminated even when truncated.
            if (gethostname(name, sizeof name - 1) != 0) {
                out.err = netErr::settingUnavailable;
                return;
            }
            out.which_value = MsgSettingGetResponse_text_tag;
            CopyText(out.value.text, sizeof out.value.text, name);
            return;
        }
        default:
            out.err = netErr::settingUnavailable;
    }
}

void NetworkSession::SocketOptionSet(const MsgSocketOptionSetRequest& in, MsgSocketOptionSetResponse& out) {
    const int fd = Socket(in.handle);
    if (fd < 0) {
        out.err = netErr::paramErr;
        return;
    }
    const bool isInt = in.which_value == MsgSocketOptionSetRequest_intValue_tag;
    // This option changes only the session's flag for the handle, never the host socket. A
    // non-zero value means non-blocking.
    if (IsNonBlockingOption(in.level, in.option)) {
        if (!isInt) {
            out.err = netErr::paramErr;
            return;
        }
        fSlots[in.handle].blocking = in.value.intValue == 0;
        return;
    }
    const std::optional<HostOption> host = MapOption(in.level, in.option);
    if (!host) {
        out.err = netErr::paramErr;
        return;
    }
    int result;
    if (host->name == SO_LINGER && host->level == SOL_SOCKET) {
        // The emulated value: onOff in the low half, the time in the high half.
        const uint32_t value = isInt ? uint32_t(in.value.intValue) : 0;
        const linger converted{int(value & 0xFFFF), int(value >> 16)};
        // Each setsockopt is retried while a signal interrupts it.
        while ((result = setsockopt(fd, SOL_SOCKET, SO_LINGER, &converted, sizeof converted)) != 0 && errno == EINTR) {
        }
    } else if (isInt) {
        const int value = in.value.intValue;
        while ((result = setsockopt(fd, host->level, host->name, &value, sizeof value)) != 0 && errno == EINTR) {
        }
    } else {
        const auto& bytes = in.value.bytesValue;
        // The byte count is capped at the array's size.
        const socklen_t length = std::min<socklen_t>(bytes.size, sizeof bytes.bytes);
        while ((result = setsockopt(fd, host->level, host->name, bytes.bytes, length)) != 0 && errno == EINTR) {
        }
    }
    if (result != 0) out.err = MapSocketError(errno);
}

void NetworkSession::SocketOptionGet(const MsgSocketOptionGetRequest& in, MsgSocketOptionGetResponse& out) {
    const int fd = Socket(in.handle);
    if (fd < 0) {
        out.err = netErr::paramErr;
        return;
    }
    if (IsNonBlockingOption(in.level, in.option)) {
        out.which_value = MsgSocketOptionGetResponse_intValue_tag;
        // Reported in the same sense as the set call: 1 for non-blocking, 0 for blocking.
        out.value.intValue = fSlots[in.handle].blocking ? 0 : 1;
        return;
    }
    const std::optional<HostOption> host = MapOption(in.level, in.option);
    if (!host) {
        out.err = netErr::paramErr;
        return;
    }
    uint8_t value[40] = {};
    // IP options may be longer than an int, so that level gets the whole 40-byte buffer, and
    // linger gets the size of its struct.
    socklen_t length = host->level == IPPROTO_IP ? sizeof value : sizeof(int);
    if (host->name == SO_LINGER && host->level == SOL_SOCKET) length = sizeof(linger);
    int result;
    while ((result = getsockopt(fd, host->level, host->name, value, &length)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        out.err = MapSocketError(errno);
        return;
    }
    if (host->level == IPPROTO_IP) {
        out.which_value = MsgSocketOptionGetResponse_bytesValue_tag;
        // Uses the length getsockopt reported, capped to the buffer.
        out.value.bytesValue.size = pb_size_t(std::min<socklen_t>(length, sizeof value));
        std::memcpy(out.value.bytesValue.bytes, value, out.value.bytesValue.size);
        return;
    }
    out.which_value = MsgSocketOptionGetResponse_intValue_tag;
    if (host->name == SO_LINGER && host->level == SOL_SOCKET) {
        linger read;
        std::memcpy(&read, value, sizeof read);
        // Repacked in the same layout the set call unpacks. For example, l_onoff 1 with l_linger
        // 30 gives 0x001E0001, which the guest side splits into two words.
        out.value.intValue = int32_t(uint32_t(read.l_linger & 0xFFFF) << 16 | uint32_t(read.l_onoff & 0xFFFF));
    } else {
        // The first four bytes, an int for these options, are returned unchanged.
        std::memcpy(&out.value.intValue, value, sizeof out.value.intValue);
    }
}
