#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "network/ProxyUri.h"

namespace {

struct Case {
    const char* uri;
    ProxyUriStatus status;
    std::string host = {};
    uint32_t port = 0;
    std::string path = {};
    std::optional<std::string> username = {};
    std::optional<std::string> password = {};
    bool secure = false;
};

TEST(ProxyUriTest, Table) {
    const std::vector<Case> cases = {
        {"https://alice:s3cret@proxy.example.com:8443/net/", ProxyUriStatus::kOk, "proxy.example.com",
         8443, "/net", "alice", "s3cret", true},
        {"http://localhost:8080", ProxyUriStatus::kOk, "localhost", 8080, ""},
        {"http://localhost:8080/", ProxyUriStatus::kOk, "localhost", 8080, ""},
        {"http://localhost:8080/a/b///", ProxyUriStatus::kOk, "localhost", 8080, "/a/b"},
        {"http://host", ProxyUriStatus::kOk, "host", 0, ""},  // no default port
        {"http://[::1]:9000/p", ProxyUriStatus::kOk, "[::1]", 9000, "/p"},
        {"http://[fe80::1]", ProxyUriStatus::kOk, "[fe80::1]", 0, ""},
        {"http://bob:@host:1/", ProxyUriStatus::kOk, "host", 1, "", "bob"},
        {"http://:pw@host:1/", ProxyUriStatus::kOk, "host", 1, "", std::nullopt, "pw"},
        {"http://host:4294967295/", ProxyUriStatus::kOk, "host", 4294967295u, ""},
        {"http://host:80/p?a=1&b&c=x=y#frag", ProxyUriStatus::kOk, "host", 80, "/p"},
        {"http://Host.Example:80/%41", ProxyUriStatus::kOk, "Host.Example", 80, "/%41"},
        // The authority ends at the first "/", "?" or "#": an "@" after it names no credentials
        // and no other host.
        {"http://h:8080/a@evil:1/x", ProxyUriStatus::kOk, "h", 8080, "/a@evil:1/x"},
        {"http://h/u:p@evil", ProxyUriStatus::kOk, "h", 0, "/u:p@evil"},
        {"http://u:p@h:1/a@evil:2/x", ProxyUriStatus::kOk, "h", 1, "/a@evil:2/x", "u", "p"},
        {"http://h:1?next=u:p@evil", ProxyUriStatus::kOk, "h", 1, ""},
        {"http://h:1#u:p@evil", ProxyUriStatus::kOk, "h", 1, ""},
        {"http://u:p:q@h:1/", ProxyUriStatus::kOk, "h", 1, "", "u", "p:q"},
        {"http://u:p@[::1]:9/x@y", ProxyUriStatus::kOk, "[::1]", 9, "/x@y", "u", "p"},

        {"", ProxyUriStatus::kInvalid},
        {"no-colon", ProxyUriStatus::kInvalid},
        {":rest", ProxyUriStatus::kInvalid},
        {"ht tp://host", ProxyUriStatus::kInvalid},
        {"http://alice@host:80/", ProxyUriStatus::kInvalid},  // "@" before any ":"
        {"http://alice@host/", ProxyUriStatus::kInvalid},
        {"http://alice@host/x:y", ProxyUriStatus::kInvalid},  // the ":" is in the path
        {"http://u:p@x@evil:1/", ProxyUriStatus::kInvalid},   // whose host would it be?
        {"http://[::1]x/", ProxyUriStatus::kInvalid},
        {"http://host:80a/", ProxyUriStatus::kInvalid},
        {"http://host:/", ProxyUriStatus::kInvalid},
        {"http://host:4294967296/", ProxyUriStatus::kInvalid},
        {"http://[::1/", ProxyUriStatus::kInvalid},
        {"http://host/?a=1&a=2", ProxyUriStatus::kInvalid},
        {"http:host", ProxyUriStatus::kInvalid},   // no authority, so no host
        {"http:///path", ProxyUriStatus::kInvalid},  // empty host

        {"HTTP://host:80/", ProxyUriStatus::kBadScheme},
        {"ws://host:80/", ProxyUriStatus::kBadScheme},
        {"ftp:x", ProxyUriStatus::kBadScheme},
    };
    for (const Case& c : cases) {
        proxyClientWs::Config config;
        config.caFile = "untouched";
        ProxyUriStatus status = ParseProxyUri(c.uri, config);
        EXPECT_EQ(status, c.status) << c.uri;
        if (status != ProxyUriStatus::kOk || c.status != ProxyUriStatus::kOk) continue;
        EXPECT_EQ(config.host, c.host) << c.uri;
        EXPECT_EQ(config.port, c.port) << c.uri;
        EXPECT_EQ(config.path, c.path) << c.uri;
        EXPECT_EQ(config.username, c.username) << c.uri;
        EXPECT_EQ(config.password, c.password) << c.uri;
        EXPECT_EQ(config.secure, c.secure) << c.uri;
        EXPECT_FALSE(config.caFile);
        EXPECT_FALSE(config.insecure);
    }
}

TEST(ProxyUriTest, PartsKeptAsWritten) {
    ParsedUri uri;
    ASSERT_TRUE(ParseUri("https://u:p@h:8/x/?k=v&e&q=a=b#top", uri));
    EXPECT_EQ(uri.scheme, "https");
    EXPECT_EQ(uri.path, "/x/");
    EXPECT_EQ(uri.query.at("k"), "v");
    EXPECT_EQ(uri.query.at("e"), "");
    EXPECT_EQ(uri.query.at("q"), "a=b");
    EXPECT_EQ(uri.fragment, "top");

    ASSERT_TRUE(ParseUri("mailto:/someone", uri));
    EXPECT_FALSE(uri.hasAuthority);
    EXPECT_EQ(uri.path, "someone");
    EXPECT_EQ(uri.host, "");
}

}  // namespace
