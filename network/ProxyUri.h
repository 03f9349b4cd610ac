// The URI of the remote network proxy (--net-proxy) and the WebSocket client's configuration.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace proxyClientWs {

struct Config {
    std::string host;  // as written; an IP literal keeps its brackets
    uint32_t port = 0;  // 0 when the URI names none: no default port is applied
    std::string path;   // without trailing slashes, may be empty
    std::optional<std::string> username;
    std::optional<std::string> password;
    bool secure = false;  // scheme "https": the client speaks https and wss
    std::optional<std::string> caFile;  // --proxy-ca
    bool insecure = false;              // --proxy-insecure
};

}  // namespace proxyClientWs

// A URI split into its parts, each exactly as written (no percent-decoding, no case change).
struct ParsedUri {
    std::string scheme;
    std::string username;
    std::string password;
    std::string host;
    bool hasAuthority = false;  // the part after the scheme began with "//"
    uint32_t port = 0;
    std::string path;
    std::map<std::string, std::string> query;
    std::string fragment;
};

// False when the text is not a URI of the grammar the proxy option accepts.
bool ParseUri(std::string_view text, ParsedUri& uri);

enum class ProxyUriStatus { kOk, kInvalid, kBadScheme };

inline constexpr const char* kProxyUriInvalidMessage = "invalid proxy URI";
inline constexpr const char* kProxyUriBadSchemeMessage = "bad URI scheme - must be http or https";

// Fills host, port, path, credentials and the secure flag from a --net-proxy value; caFile and
// insecure are left to the caller. A URI without an authority (so without a host) is invalid.
ProxyUriStatus ParseProxyUri(std::string_view text, proxyClientWs::Config& config);
