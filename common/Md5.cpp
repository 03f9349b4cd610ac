/*
 * Hashes a buffer with OpenSSL's one-shot EVP_Digest using MD5 and spells the 16-byte digest as
 * lower-case hex, high nibble first.
 */
#include "common/Md5.h"

#include <openssl/evp.h>

std::string Md5Hex(const void* data, uint32_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // Any failure or unexpected length gives the empty key.
    if (EVP_Digest(data, length, digest, &digestLength, EVP_md5(), nullptr) != 1 ||
        digestLength != 16) {
        return {};
    }
    static constexpr char kHexDigits[] = "0123456789abcdef";
    std::string hex(32, '0');
    for (unsigned i = 0; i < 16; ++i) {
        hex[2 * i] = kHexDigits[digest[i] >> 4];
        hex[2 * i + 1] = kHexDigits[digest[i] & 0xF];
    }
    return hex;
}
