// The tests' independent encoder and decoder of the proxy messages: proxy_messages_oracle.py on
// Google's protobuf runtime, fed a batch of commands per run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True when a Python with google.protobuf was found at configure time.
bool ProxyOracleAvailable();

// Runs the commands ("roundtrip request <hex>", "encode response <text>", ...) and returns one
// answer per command ("ok <hex>" or "error <text>").
std::vector<std::string> RunProxyOracle(const std::vector<std::string>& commands);

std::string ToHex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> FromHex(const std::string& hex);

// Encodes one message written in protobuf text format; fails the test when Python refuses it.
std::vector<uint8_t> PythonEncode(const std::string& kind, const std::string& text);
