// OpenSSL libcrypto behind the host's crypto interface.

#include "host/crypto_evp.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/opensslv.h>
#include <openssl/provider.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "host/secure_memory.h"

namespace host {

bool cryptoLibraryInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    ok = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                                 OPENSSL_INIT_ADD_ALL_DIGESTS,
                             nullptr) == 1;
  });
  return ok;
}

std::string cryptoLibraryVersion() { return OpenSSL_version(OPENSSL_VERSION); }

bool cryptoFipsMode() { return EVP_default_properties_is_fips_enabled(nullptr) == 1; }

unsigned long cryptoErrorCode() { return ERR_peek_last_error(); }

std::string cryptoErrorText() {
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return "";
  char text[256];
  ERR_error_string_n(last, text, sizeof text);
  return text;
}

// The library's context, and what it was last started with: a start with
// the same key, direction and padding only sets the vector again, keeping
// the key schedule (a restore starts a context for each object with the
// key its check started it with, and the key derivation starts its context
// with one fixed key every time).
struct AesCbcContext {
  EVP_CIPHER_CTX* ctx = nullptr;
  const EVP_CIPHER* cipher = nullptr;  // null: not started, or a start failed
  uint8_t key[kAes128KeyLength] = {};
  bool encrypt = false;
  bool padding = false;
};

AesCbcContext* aesCbcNew() {
  if (!cryptoLibraryInit()) return nullptr;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (c == nullptr) return nullptr;
  // The record keeps the key: it lives in memory no core dump holds.
  auto* ctx = secureNew<AesCbcContext>();
  if (ctx == nullptr) {
    EVP_CIPHER_CTX_free(c);
    return nullptr;
  }
  ctx->ctx = c;
  return ctx;
}

void aesCbcFree(AesCbcContext* ctx) {
  if (ctx == nullptr) return;
  EVP_CIPHER_CTX_free(ctx->ctx);  // cleanses the key schedule
  secureDelete(ctx);
}

namespace {

std::atomic<unsigned> gDefaultsGeneration{0};

// AES-128-CBC fetched once for the default properties in force (again
// after they change): the fetch each start would otherwise make costs more
// than ciphering a small file. A cipher fetched before a change is kept, as
// contexts may hold it. Where it cannot be fetched, each start fetches it.
const EVP_CIPHER* aes128Cbc() {
  static std::mutex mu;
  static std::atomic<EVP_CIPHER*> fetched{nullptr};
  static std::atomic<unsigned> fetchedAt{~0u};
  const unsigned now = gDefaultsGeneration.load(std::memory_order_acquire);
  if (fetchedAt.load(std::memory_order_acquire) == now) return fetched.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> g(mu);
  if (fetchedAt.load(std::memory_order_acquire) != now) {
    EVP_CIPHER* f = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    if (f == nullptr) return EVP_aes_128_cbc();
    fetched.store(f, std::memory_order_release);
    fetchedAt.store(now, std::memory_order_release);
  }
  return fetched.load(std::memory_order_acquire);
}

}  // namespace

void cryptoDefaultsChanged() { gDefaultsGeneration.fetch_add(1, std::memory_order_acq_rel); }

bool aesCbcInit(AesCbcContext* ctx, bool encrypt, const uint8_t* key, const uint8_t* iv,
                bool padding) {
  if (ctx == nullptr || key == nullptr) return false;
  const EVP_CIPHER* cipher = aes128Cbc();
  if (ctx->cipher == cipher && ctx->encrypt == encrypt && ctx->padding == padding &&
      CRYPTO_memcmp(ctx->key, key, sizeof ctx->key) == 0) {
    // Started afresh: the vector set, any partial block dropped.
    if (EVP_CipherInit_ex(ctx->ctx, nullptr, nullptr, nullptr, iv, encrypt ? 1 : 0) == 1) return true;
    ctx->cipher = nullptr;
    return false;
  }
  ctx->cipher = nullptr;
  OPENSSL_cleanse(ctx->key, sizeof ctx->key);
  // A context started with the cipher before is only given the new key.
  const EVP_CIPHER* given = EVP_CIPHER_CTX_get0_cipher(ctx->ctx) == cipher ? nullptr : cipher;
  if (EVP_CipherInit_ex(ctx->ctx, given, nullptr, key, iv, encrypt ? 1 : 0) != 1) return false;
  if (EVP_CIPHER_CTX_set_padding(ctx->ctx, padding ? 1 : 0) != 1) return false;
  std::memcpy(ctx->key, key, sizeof ctx->key);
  ctx->cipher = cipher;
  ctx->encrypt = encrypt;
  ctx->padding = padding;
  return true;
}

bool aesCbcUpdate(AesCbcContext* ctx, uint8_t* out, int* outLen, const uint8_t* in, int inLen) {
  *outLen = 0;
  if (ctx == nullptr) return false;
  return EVP_CipherUpdate(ctx->ctx, out, outLen, in, inLen) == 1;
}

bool aesCbcFinal(AesCbcContext* ctx, uint8_t* out, int* outLen) {
  *outLen = 0;
  if (ctx == nullptr) return false;
  const bool done = EVP_CipherFinal_ex(ctx->ctx, out, outLen) == 1;
  // The library keeps the message's last block in the context (the plain
  // text of an encipherment's tail, the decipherment's last block): a
  // partial block of zeros takes its place, so that a context kept for the
  // next message (a derivation's, a one-shot cipher's) holds no part of a
  // password or a key text. The next start drops it.
  static const uint8_t kZeros[kAesBlockLength - 1] = {};
  uint8_t sink[2 * kAesBlockLength];
  int n = 0;
  EVP_CipherUpdate(ctx->ctx, sink, &n, kZeros, sizeof kZeros);
  OPENSSL_cleanse(sink, sizeof sink);
  return done;
}

namespace {

bool gcm(bool seal, const uint8_t* key, const uint8_t* nonce, const void* aad, size_t aadLen,
         const uint8_t* in, size_t len, uint8_t* out, uint8_t* tag) {
  if (!cryptoLibraryInit() || len > 0x7fffffff || aadLen > 0x7fffffff) return false;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  if (c == nullptr) return false;
  int n = 0;
  bool ok = EVP_CipherInit_ex(c, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, seal) == 1 &&
            EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_IVLEN, kSealNonceLength, nullptr) == 1 &&
            EVP_CipherInit_ex(c, nullptr, nullptr, key, nonce, seal) == 1;
  if (ok && aadLen != 0)
    ok = EVP_CipherUpdate(c, nullptr, &n, static_cast<const uint8_t*>(aad),
                          static_cast<int>(aadLen)) == 1;
  if (ok && len != 0) ok = EVP_CipherUpdate(c, out, &n, in, static_cast<int>(len)) == 1;
  if (ok && !seal)
    ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kSealTagLength, tag) == 1;
  uint8_t rest[16];
  if (ok) ok = EVP_CipherFinal_ex(c, rest, &n) == 1;
  if (ok && seal) ok = EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, kSealTagLength, tag) == 1;
  EVP_CIPHER_CTX_free(c);
  if (!ok && !seal && len != 0) OPENSSL_cleanse(out, len);
  return ok;
}

}  // namespace

bool aeadSeal(const uint8_t* key, const uint8_t* nonce, const void* aad, size_t aadLen,
              const uint8_t* in, size_t len, uint8_t* out, uint8_t* tag) {
  return gcm(true, key, nonce, aad, aadLen, in, len, out, tag);
}

bool aeadOpen(const uint8_t* key, const uint8_t* nonce, const void* aad, size_t aadLen,
              const uint8_t* in, size_t len, const uint8_t* tag, uint8_t* out) {
  return gcm(false, key, nonce, aad, aadLen, in, len, out, const_cast<uint8_t*>(tag));
}

bool hkdfSha256(const void* secret, size_t secretLen, const void* salt, size_t saltLen,
                const void* info, size_t infoLen, uint8_t* out, size_t outLen) {
  if (!cryptoLibraryInit()) return false;
  EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  if (c == nullptr) return false;
  size_t len = outLen;
  const bool ok =
      EVP_PKEY_derive_init(c) == 1 && EVP_PKEY_CTX_set_hkdf_md(c, EVP_sha256()) == 1 &&
      EVP_PKEY_CTX_set1_hkdf_salt(c, static_cast<const unsigned char*>(salt),
                                  static_cast<int>(saltLen)) == 1 &&
      EVP_PKEY_CTX_set1_hkdf_key(c, static_cast<const unsigned char*>(secret),
                                 static_cast<int>(secretLen)) == 1 &&
      EVP_PKEY_CTX_add1_hkdf_info(c, static_cast<const unsigned char*>(info),
                                  static_cast<int>(infoLen)) == 1 &&
      EVP_PKEY_derive(c, out, &len) == 1 && len == outLen;
  EVP_PKEY_CTX_free(c);
  if (!ok) OPENSSL_cleanse(out, outLen);
  return ok;
}

bool md5Digest(const void* data, size_t len, uint8_t* out) {
  if (!cryptoLibraryInit()) return false;
  EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  if (md == nullptr) return false;
  unsigned int n = 0;
  const bool ok = EVP_Digest(data, len, out, &n, md, nullptr) == 1 && n == kMd5Length;
  EVP_MD_free(md);
  return ok;
}

namespace {

// A library context of its own holding the legacy provider (with the
// default one), so that loading it changes nothing for the rest of the
// process.
OSSL_LIB_CTX* legacyContext() {
  static std::once_flag once;
  static OSSL_LIB_CTX* ctx = nullptr;
  std::call_once(once, [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c == nullptr) return;
    if (OSSL_PROVIDER_load(c, "legacy") == nullptr || OSSL_PROVIDER_load(c, "default") == nullptr) {
      OSSL_LIB_CTX_free(c);
      return;
    }
    ctx = c;
  });
  return ctx;
}

}  // namespace

bool rc4Crypt(const uint8_t* key, size_t keyLen, const uint8_t* in, size_t len, uint8_t* out) {
  if (!cryptoLibraryInit() || keyLen == 0 || keyLen > 256 || len > 0x7FFFFFFF) return false;
  OSSL_LIB_CTX* lib = legacyContext();
  if (lib == nullptr) return false;
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(lib, "RC4", nullptr);
  if (cipher == nullptr) return false;
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  bool ok = c != nullptr && EVP_CipherInit_ex2(c, cipher, nullptr, nullptr, 0, nullptr) == 1 &&
            EVP_CIPHER_CTX_set_key_length(c, static_cast<int>(keyLen)) == 1 &&
            EVP_CipherInit_ex2(c, nullptr, key, nullptr, 0, nullptr) == 1;
  int n = 0, tail = 0;
  ok = ok && EVP_CipherUpdate(c, out, &n, in, static_cast<int>(len)) == 1 &&
       EVP_CipherFinal_ex(c, out + n, &tail) == 1 && static_cast<size_t>(n + tail) == len;
  EVP_CIPHER_CTX_free(c);  // cleanses the key schedule
  EVP_CIPHER_free(cipher);
  return ok;
}

}  // namespace host
