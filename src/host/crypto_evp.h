// The system's crypto library (OpenSSL libcrypto, EVP interface): AES-128-CBC
// cipher contexts for the data cipher, AES-256-GCM sealing and HKDF-SHA256
// for secrets kept on this machine, and the library's error texts.
//
// Every call answers false (or null) on a library failure; cryptoErrorText
// then describes it. Contexts are used by one thread at a time; the other
// functions are thread-safe. No key material is ever written anywhere but
// into the caller's buffers and the cipher contexts, which are wiped when
// freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// Starts the library once (idempotent, thread-safe). False when it cannot.
bool cryptoLibraryInit();
// The library's version text ("OpenSSL 3.0.x ...").
std::string cryptoLibraryVersion();
// True when the library runs with its FIPS-validated provider.
bool cryptoFipsMode();

// The last library error of this thread, as "<code> <text>", and clears the
// thread's error queue; "" when there is none. The texts never hold data.
std::string cryptoErrorText();
// The numeric code of the last error ("" above); 0 when none.
unsigned long cryptoErrorCode();

// To be called once the library's default properties changed (FIPS mode
// turned on): the ciphers fetched for the old ones are no longer used.
void cryptoDefaultsChanged();

constexpr int kAes128KeyLength = 16;
constexpr int kAesBlockLength = 16;

// An AES-128-CBC cipher context.
struct AesCbcContext;
AesCbcContext* aesCbcNew();
void aesCbcFree(AesCbcContext* ctx);
// (Re)starts the context for one message: encrypt or decrypt, 16-byte key
// and 16-byte vector, PKCS #7 padding on or off. The context keeps the key
// it was started with (wiped when it is freed or started with another), so
// that a start with the same key does not make its schedule again.
bool aesCbcInit(AesCbcContext* ctx, bool encrypt, const uint8_t* key, const uint8_t* iv,
                bool padding);
// Ciphers inLen bytes; *outLen receives the bytes written to out, which must
// hold inLen + 16 bytes. Partial blocks are kept in the context.
bool aesCbcUpdate(AesCbcContext* ctx, uint8_t* out, int* outLen, const uint8_t* in, int inLen);
// Ends the message: the padded last block (encrypt) or the unpadded rest
// (decrypt; false for bad padding); out holds 16 bytes. The context keeps
// no part of the message's plain text afterwards.
bool aesCbcFinal(AesCbcContext* ctx, uint8_t* out, int* outLen);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag.
constexpr size_t kSealKeyLength = 32;
constexpr size_t kSealNonceLength = 12;
constexpr size_t kSealTagLength = 16;
// out receives len cipher bytes, tag the tag; aad is authenticated too.
bool aeadSeal(const uint8_t* key, const uint8_t* nonce, const void* aad, size_t aadLen,
              const uint8_t* in, size_t len, uint8_t* out, uint8_t* tag);
// False when the tag does not match (out is then wiped) or on a failure.
bool aeadOpen(const uint8_t* key, const uint8_t* nonce, const void* aad, size_t aadLen,
              const uint8_t* in, size_t len, const uint8_t* tag, uint8_t* out);

// HKDF with SHA-256 (RFC 5869): outLen bytes from the secret, salt and info.
bool hkdfSha256(const void* secret, size_t secretLen, const void* salt, size_t saltLen,
                const void* info, size_t infoLen, uint8_t* out, size_t outLen);

// MD5 of len bytes into out (16 bytes). Kept only for stored data of other
// programs that was protected with it; never for anything new.
constexpr size_t kMd5Length = 16;
bool md5Digest(const void* data, size_t len, uint8_t* out);
// RC4 over len bytes (in and out may be the same buffer) under a key of
// keyLen bytes, through the library's legacy provider (loaded on first
// use). Only for deciphering what another program stored under it.
bool rc4Crypt(const uint8_t* key, size_t keyLen, const uint8_t* in, size_t len, uint8_t* out);

}  // namespace host
