// The --net-proxy URI on arbitrary bytes: the generic URI grammar, then the proxy's own rules.
// The parts an accepted URI yields are pieces of the text, so together they are never longer.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "network/ProxyUri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ParsedUri uri;
    if (ParseUri(text, uri) && uri.host.size() + uri.path.size() + uri.scheme.size() > size) std::abort();
    proxyClientWs::Config config;
    ParseProxyUri(text, config);
    return 0;
}
