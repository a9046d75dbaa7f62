// OpenSSL used directly as an independent oracle for the client's ciphers
// (DES through the legacy provider when it is installed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Crypto;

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

// Ciphers in through the client's streamed calls (encDataInit, encData for
// each piece with the last one flagged, encDataTerm) and returns all the
// output; each call is expected to answer 0.
Bytes cipherInPieces(Crypto* c, unsigned mode, const char* keyText, const Bytes& in,
                     const std::vector<size_t>& pieces);

}  // namespace qeltest
