// OpenSSL used directly as an independent oracle for the client's ciphers
// (DES through the legacy provider when it is installed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qeltest {

using Bytes = std::vector<uint8_t>;

Bytes hexBytes(const std::string& hex);
std::string toHex(const Bytes& b);

// True when the library offers single DES (the legacy provider loads).
bool oracleHasDes();
// CBC over whole blocks, no padding; name "DES-CBC" or "AES-128-CBC", or
// the ECB forms. Empty on failure.
Bytes oracleCipher(const char* name, bool encrypt, const Bytes& key, const Bytes& iv,
                   const Bytes& in, bool padding = false);

}  // namespace qeltest
