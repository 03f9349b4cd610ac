// The proxy client that --net-native or --net-proxy asks for, and how the main loop serves the
// emulated NetLib's suspended calls through it.
#pragma once

#include <memory>

class ProxyClient;
class SuspendContext;
struct FrontendOptions;

// Creates the client the options ask for (--net-native before --net-proxy), disconnects it
// whenever the emulated NetLib closes and switches redirection on. Without either option
// there is no client and redirection stays off.
void StartNetworkRedirection(const FrontendOptions& options);

// Makes `client` the one the main loop serves suspensions with, as start-up does; null removes it.
void InstallProxyClient(std::unique_ptr<ProxyClient> client);

// Shut-down: disconnects the client and unhooks it from the close event.
void StopNetworkRedirection();

// Serves a pending network connect or network call through the client: the call gets its
// response, or fails as the proxy's failure when the client cannot deliver one.
void ServeNetworkSuspension(SuspendContext& context);
