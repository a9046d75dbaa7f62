/*
 * Gives cipher tests two ways to the same bytes: oracleCipher calls OpenSSL directly, while
 * cipherInPieces drives a Crypto object through its init, data and term calls. The OpenSSL side
 * fetches from one private library context, built on first use and kept for the whole process. The
 * hex helpers turn test vectors into bytes and results back into text.
 */
#include "comm/crypt/crypt_oracle.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdio>

#include "comm/crypt/crypt_crypto.h"

namespace qeltest {

// A space moves the index on by one instead of two, so "0A 1B" reads its pairs at 0 and 3. A lone
// last digit is dropped.
Bytes hexBytes(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return b;
}

std::string toHex(const Bytes& b) {
  std::string s;
  char t[3];
  for (uint8_t c : b) {
    snprintf(t, sizeof t, "%02X", c);
    s += t;
  }
  return s;
}

namespace {
OSSL_LIB_CTX* legacyCtx() {
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    // Loading a provider by hand turns off the automatic default one, so both are loaded here.
    if (c && (!OSSL_PROVIDER_load(c, "legacy") || !OSSL_PROVIDER_load(c, "default"))) {
      OSSL_LIB_CTX_free(c);
      c = nullptr;
    }
    return c;
  }();
  return ctx;
}
}  // namespace

bool oracleHasDes() {
  if (legacyCtx() == nullptr) return false;
  EVP_CIPHER* c = EVP_CIPHER_fetch(legacyCtx(), "DES-CBC", nullptr);
  EVP_CIPHER_free(c);
  return c != nullptr;
}

Bytes oracleCipher(const char* name, bool encrypt, const Bytes& key, const Bytes& iv,
                   const Bytes& in, bool padding) {
  // A null context means OpenSSL's own default one, so AES can still be fetched when the legacy
  // provider is absent.
  OSSL_LIB_CTX* lib = legacyCtx();
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(lib, name, nullptr);
  if (cipher == nullptr) return {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(in.size() + 32);
  int n1 = 0, n2 = 0;
  bool ok = EVP_CipherInit_ex2(ctx, cipher, key.data(), iv.empty() ? nullptr : iv.data(),
                               encrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  if (!ok) return {};
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

Bytes cipherInPieces(Crypto* c, unsigned mode, const char* keyText, const Bytes& in,
                     const std::vector<size_t>& pieces) {
  EXPECT_EQ(c->encDataInit(mode, keyText), 0);
  Bytes out;
  size_t off = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    Bytes buf(pieces[i] + 32);
    uint32_t n = 0;
    EXPECT_EQ(c->encData(i + 1 == pieces.size(), in.data() + off, static_cast<uint32_t>(pieces[i]),
                         buf.data(), &n),
              0);
    // Only the n bytes reported are kept, since a piece may give back fewer or more bytes than
    // went in.
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    off += pieces[i];
  }
  EXPECT_EQ(c->encDataTerm(), 0);
  return out;
}

}  // namespace qeltest
