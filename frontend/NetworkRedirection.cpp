/*
 * Keeps the single proxy client in a file-level holder and links it to the emulated network calls.
 * Installing a client first stops any previous one. It then hooks a handler on the network proxy's
 * close event that disconnects the client; stopping unhooks that handler and destroys the client.
 * The main loop hands suspended connect and call contexts to ServeNetworkSuspension, which resumes
 * or cancels each through the installed client.
 */
#include "frontend/NetworkRedirection.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "emulator/suspend/SuspendContext.h"
#include "frontend/FrontendOptions.h"
#include "network/NetworkProxy.h"
#include "network/ProxyClient.h"
#include "network/ProxyClientNative.h"
#include "network/ProxyClientWs.h"

namespace {

struct ProxyClientHolder {
    std::unique_ptr<ProxyClient> client;
    int32_t closeHandler = 0;
    // registered, not the value of closeHandler, records whether a close handler has to be
    // removed.
    bool registered = false;
};

ProxyClientHolder gProxyClientHolder;

}  // namespace

void InstallProxyClient(std::unique_ptr<ProxyClient> client) {
    StopNetworkRedirection();
    gProxyClientHolder.client = std::move(client);
    if (!gProxyClientHolder.client) return;
    ProxyClient* installed = gProxyClientHolder.client.get();
    gProxyClientHolder.closeHandler =
        gNetworkProxy.CloseEvent().AddHandler([installed] { installed->Disconnect(); });
    gProxyClientHolder.registered = true;
    gNetRedirect = true;
}

void StartNetworkRedirection(const FrontendOptions& options) {
    if (options.nativeNetwork) {
        InstallProxyClient(std::make_unique<ProxyClientNative>());
        return;
    }
    if (!options.proxyConfig) return;
    // The proxy configuration is copied so that the CA file and the insecure flag from the options
    // replace its own.
    proxyClientWs::Config config = *options.proxyConfig;
    config.caFile = options.proxyCaFile;
    config.insecure = options.proxyInsecure;
    InstallProxyClient(std::make_unique<ProxyClientWs>(std::move(config)));
}

void StopNetworkRedirection() {
    // A second call finds no client and no handler, and only clears gNetRedirect again.
    if (gProxyClientHolder.client) gProxyClientHolder.client->Disconnect();
    if (gProxyClientHolder.registered)
        gNetworkProxy.CloseEvent().RemoveHandler(gProxyClientHolder.closeHandler);
    gProxyClientHolder.registered = false;
    gProxyClientHolder.client.reset();
    gNetRedirect = false;
}

void ServeNetworkSuspension(SuspendContext& context) {
    ProxyClient* client = gProxyClientHolder.client.get();
    if (context.GetKind() == SuspendContext::Kind::networkConnect) {
        auto& connect = static_cast<SuspendContextNetworkConnect&>(context);
        // A connect always starts from a disconnected client. Success resumes the call and failure
        // cancels it, each with a line, and stdout is flushed so the line appears at once.
        if (client) client->Disconnect();
        if (client && client->Connect()) {
            connect.Resume();
            std::puts("network proxy connected");
        } else {
            connect.Cancel();
            std::fputs("ERROR: failed to connect to network proxy\n", stderr);
        }
        std::fflush(stdout);
        return;
    }
    if (context.GetKind() != SuspendContext::Kind::networkRpc) return;
    auto& rpc = static_cast<SuspendContextNetworkRpc&>(context);
    uint32_t length = 0;
    const uint8_t* request = rpc.GetRequest(length);
    // A missing client, a failed send or no response cancels the call; suspension kinds other than
    // these two return without being resumed or cancelled.
    if (client && client->Send(request, length)) {
        if (std::optional<std::vector<uint8_t>> response = client->Receive()) {
            rpc.ReceiveResponse(response->data(), uint32_t(response->size()));
            return;
        }
    }
    rpc.Cancel();
}
