// DESCrypt: DES-56 in the client's CBC mode (crypt_des_core.h) behind the
// Crypto interface. Type 1, 8-byte keys, algorithm code 129.
#pragma once

#include <cstdint>

#include "comm/crypt/crypt_crypto.h"
#include "comm/crypt/crypt_des_core.h"

class DESCrypt : public Crypto {
 public:
  DESCrypt();
  ~DESCrypt() override;

  int cipherData(unsigned flags, const uint8_t* key, const uint8_t* in, uint32_t inLen,
                 uint8_t* out, uint32_t* outLen) override;
  int utEncKey(const char* keyText, uint32_t length, uint8_t* key) override;
  int utRandKey(uint8_t* key) override;
  // Random bytes from the kernel's generator.
  int utRand(uint8_t* buffer, uint32_t length) override;
  int encDataInit(unsigned mode, const char* keyText) override;
  int encData(int lastBuffer, const uint8_t* in, uint32_t inLen, uint8_t* out,
              uint32_t* outLen) override;
  int encDataTerm() override;
  int getBlockSize() override { return 8; }
  void cryptoCleanUp() override {}

 private:
  // The CBC core under a key; the schedule is rebuilt only when the key
  // differs from the cached one.
  void desCipherData(unsigned flags, const uint8_t* key, uint8_t* chain, const uint8_t* in,
                     uint8_t* out, uint32_t length);

  uint32_t residualCount_ = 0;
  uint8_t residual_[8] = {};
  uint8_t key_[8] = {};
  desKeySchedule encSchedule_{};
  desKeySchedule decSchedule_{};
  uint8_t cachedKey_[8] = {};
  uint8_t chain_[8] = {};
};
