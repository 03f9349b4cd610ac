// The results of a forwarded NetLib call whose response the proxy answered without an error:
// what each call writes into the guest's memory and registers.
#pragma once

#include <cstdint>
#include <vector>

#include "network/NetworkProxy.h"

// Re-reads the suspended call's parameters and writes its results, *errP = 0 and its result.
// Returns 0, or the error the call fails with instead (the guest's buffers are then untouched):
// a guest buffer too small or outside RAM, or a response the call cannot take. `data` is the
// response's data field (the receive calls).
uint16_t WriteProxyResults(NetProxyCall call, const MsgResponse& response, const std::vector<uint8_t>& data);
