// MD5 digests as the text keys that name card images by their contents.
#pragma once

#include <cstdint>
#include <string>

// The RFC 1321 digest of `length` bytes as 32 lower-case hexadecimal digits; empty only when
// the host's crypto library refuses MD5 (a FIPS-only configuration), which callers treat as a
// key they cannot use.
std::string Md5Hex(const void* data, uint32_t length);
