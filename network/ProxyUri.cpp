#include "network/ProxyUri.h"

#include <algorithm>

namespace {

bool IsSchemeChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// Pairs are split on "&" and then at their first "=", and a pair without "=" gets an empty value.
// A key that appears twice, as in "a=1&a=2", makes the whole URI invalid.
bool ParseQuery(std::string_view text, std::map<std::string, std::string>& query) {
    size_t start = 0;
    while (true) {
        size_t end = text.find('&', start);
        std::string_view pair = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        size_t equals = pair.find('=');
        std::string key{pair.substr(0, equals)};
        std::string value{equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1)};
        if (!query.emplace(std::move(key), std::move(value)).second) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// `content` begins with "//". The authority runs from there to the first "/" (the query and the
// fragment are already cut off), so an "@" in the path is part of the path and never names
// credentials for another host.
bool ParseAuthorityAndPath(std::string_view content, ParsedUri& uri) {
    // Searching from offset 2 skips the leading "//". Without a further slash the authority runs
    // to the end and the path is empty.
    const size_t authorityEnd = std::min(content.find('/', 2), content.size());
    std::string_view authority = content.substr(2, authorityEnd - 2);
    uri.path = std::string{content.substr(authorityEnd)};

    const size_t at = authority.find('@');
    if (at != std::string_view::npos) {
        // A user name must be followed by a password.
        const size_t colon = authority.find(':');
        // The colon must come before the "@". So "u:p@h" gives user "u" and password "p", while
        // "u@h:1" is refused.
        if (colon == std::string_view::npos || at < colon) return false;
        uri.username = std::string{authority.substr(0, colon)};
        uri.password = std::string{authority.substr(colon + 1, at - colon - 1)};
        authority.remove_prefix(at + 1);
        // A second "@" would leave it to the reader which host the credentials are for.
        if (authority.find('@') != std::string_view::npos) return false;
    }

    size_t hostEnd;
    if (!authority.empty() && authority[0] == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        hostEnd = close + 1;
        // After a bracketed literal only a port separator or the end may follow, so "[::1]x" is
        // refused.
        if (hostEnd < authority.size() && authority[hostEnd] != ':') return false;
    } else {
        // An unbracketed host ends at its first colon, or at the end of the authority.
        hostEnd = std::min(authority.find(':'), authority.size());
    }
    uri.host = std::string{authority.substr(0, hostEnd)};

    if (hostEnd < authority.size()) {  // a ":" follows the host
        const std::string_view digits = authority.substr(hostEnd + 1);
        if (digits.empty()) return false;
        uint64_t port = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            port = port * 10 + static_cast<uint64_t>(c - '0');
            // The value is checked after every digit so it can never overflow. Port "0" is
            // accepted and cannot be told apart from no port.
            if (port > UINT32_MAX) return false;
        }
        uri.port = static_cast<uint32_t>(port);
    }
    return true;
}

}  // namespace

bool ParseUri(std::string_view text, ParsedUri& uri) {
    uri = ParsedUri{};
    if (text.empty()) return false;

    size_t colon = text.find(':');
    // An empty scheme, as in ":x", is refused.
    if (colon == std::string_view::npos || colon == 0) return false;
    for (char c : text.substr(0, colon)) {
        if (!IsSchemeChar(c)) return false;
    }
    uri.scheme = std::string{text.substr(0, colon)};

    std::string_view rest = text.substr(colon + 1);
    size_t contentEnd = rest.find_first_of("?#");
    std::string_view content = rest.substr(0, contentEnd);
    if (contentEnd != std::string_view::npos) {
        std::string_view tail = rest.substr(contentEnd);
        size_t hash = tail.find('#');
        // If "#" comes first there is no query, and any "?" after it stays part of the fragment.
        if (tail[0] == '?') {
            std::string_view query = tail.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1);
            if (!ParseQuery(query, uri.query)) return false;
        }
        if (hash != std::string_view::npos) uri.fragment = std::string{tail.substr(hash + 1)};
    }

    if (content.starts_with("//")) {
        uri.hasAuthority = true;
        return ParseAuthorityAndPath(content, uri);
    }
    // Without an authority one leading slash is dropped, so "x:/a" and "x:a" both give the path
    // "a".
    if (content.starts_with("/")) content.remove_prefix(1);
    uri.path = std::string{content};
    return true;
}

ProxyUriStatus ParseProxyUri(std::string_view text, proxyClientWs::Config& config) {
    ParsedUri uri;
    if (!ParseUri(text, uri)) return ProxyUriStatus::kInvalid;
    if (uri.scheme != "http" && uri.scheme != "https") return ProxyUriStatus::kBadScheme;
    // Without an authority there is no host to connect to.
    if (!uri.hasAuthority || uri.host.empty()) return ProxyUriStatus::kInvalid;

    config = proxyClientWs::Config{};
    config.host = uri.host;
    config.port = uri.port;
    config.path = uri.path;
    while (!config.path.empty() && config.path.back() == '/') config.path.pop_back();
    // An empty user or password leaves the optional unset, so "u:@h" sets only the username.
    if (!uri.username.empty()) config.username = uri.username;
    if (!uri.password.empty()) config.password = uri.password;
    config.secure = uri.scheme == "https";
    return ProxyUriStatus::kOk;
}
