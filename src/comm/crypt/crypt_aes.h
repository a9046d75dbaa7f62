// QCRCrypt: AES-128 in CBC mode with PKCS #7 padding and an all-zero
// vector, through the system's crypto library (host/crypto_evp.h), behind
// the Crypto interface. Type 2, 16-byte keys, algorithm code 130.
//
// qcrGlobalInit starts the library once for the process (client start-up,
// or the first AES object); qcrGlobalCleanUp ends it at termination. Library
// failures give 5801 (RC_CRYPTO_FAILED) and message 1467 with the failing
// call and the library's description; a library that cannot start gives
// 5802 (RC_CRYPTO_LOAD_FAILED).
#pragma once

#include <cstdint>

#include "comm/crypt/crypt_crypto.h"
#include "host/crypto_evp.h"

// 0, 5801 or 5802. With the test flag NOAES it answers 0 and starts nothing.
int qcrGlobalInit();
void qcrGlobalCleanUp();
// True between a successful qcrGlobalInit and qcrGlobalCleanUp.
bool qcrIsInitialised();

class QCRCrypt : public Crypto {
 public:
  // Reached through new_Crypto, which deletes the object when *rc is not 0.
  QCRCrypt(uint8_t type, int* rc);
  ~QCRCrypt() override;

  int cipherData(unsigned flags, const uint8_t* key, const uint8_t* in, uint32_t inLen,
                 uint8_t* out, uint32_t* outLen) override;
  int utEncKey(const char* keyText, uint32_t length, uint8_t* key) override;
  int utRandKey(uint8_t* key) override;
  int utRand(uint8_t* buffer, uint32_t length) override;
  int encDataInit(unsigned mode, const char* keyText) override;
  int encData(int lastBuffer, const uint8_t* in, uint32_t inLen, uint8_t* out,
              uint32_t* outLen) override;
  int encDataTerm() override;
  int getBlockSize() override { return host::kAesBlockLength; }
  void cryptoCleanUp() override;

 private:
  // cipherData on the context given.
  int cipherOn(host::AesCbcContext* ctx, unsigned flags, const uint8_t* key, const uint8_t* in,
               uint32_t inLen, uint8_t* out, uint32_t* outLen);

  host::AesCbcContext* ctx_ = nullptr;      // the stream's context
  host::AesCbcContext* oneShot_ = nullptr;  // cipherData's, made on first use
  uint8_t key_[16] = {};
  char keyTextOf_[256] = {};  // the text key_ was made from, "" when none is kept
  int blockSize_ = host::kAesBlockLength;
};
