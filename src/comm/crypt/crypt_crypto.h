// The data-encryption interface: one abstract cipher, Crypto, with DES-56
// (DESCrypt, crypt_des.h) and AES-128 (QCRCrypt, crypt_aes.h) behind it.
//
// Calling order for a stream: new_Crypto, encDataInit (or encDataInitW),
// encData for each buffer with the last-buffer flag on the final call,
// encDataTerm, delete_Crypto. cipherData, utEncKey, utRand and utRandKey may
// be called at any time and leave the stream alone. An object is used by one
// thread at a time. Key material held by an object is wiped when it is
// deleted; nothing here traces or logs keys or key texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/rc.h"

enum : uint8_t {
  CRYPT_TYPE_BEST = 0,  // new_Crypto: the best available cipher
  CRYPT_TYPE_DES = 1,
  CRYPT_TYPE_AES = 2,
};

// Algorithm codes that travel to the server.
enum : uint8_t {
  CRYPT_ALG_DES56 = 129,
  CRYPT_ALG_AES128 = 130,
};

// Stream states.
enum : uint8_t {
  ENC_STATE_INIT = 100,         // after encDataInit
  ENC_STATE_IN_PROGRESS = 101,  // after an encData
  ENC_STATE_DONE = 102,         // the last buffer was processed
  ENC_STATE_TERMINATED = 103,   // after a successful encDataTerm
  ENC_STATE_FAILED = 104,
};

// Mode and flag bit 0: encrypt (else decrypt). CRYPT_QUIET (cipherData):
// a decryption whose padding does not check out (the mark of a wrong key)
// is traced, not logged, and answered as a cipher error; the caller says
// what it means (a password the peer does not share).
enum : unsigned { CRYPT_ENCRYPT = 0x01, CRYPT_QUIET = 0x02 };

class Crypto {
 public:
  virtual ~Crypto();

  // One-shot cipher of a whole buffer under a raw key of getKeyLen() bytes.
  // DES: output as long as the input; AES: padded to whole blocks (the
  // output must allow a block more). 0, 109 (null out or outLen), or a
  // cipher error.
  virtual int cipherData(unsigned flags, const uint8_t* key, const uint8_t* in, uint32_t inLen,
                         uint8_t* out, uint32_t* outLen) = 0;
  // The raw key (getKeyLen() bytes) derived from a key text. 0, 109, 102.
  virtual int utEncKey(const char* keyText, uint32_t length, uint8_t* key) = 0;
  // A random raw key.
  virtual int utRandKey(uint8_t* key) = 0;
  // length random bytes.
  virtual int utRand(uint8_t* buffer, uint32_t length) = 0;
  // Starts a stream (mode bit 0: encrypt) under the key derived from a
  // zero-terminated key text. 0, 109 (null or empty text), or a cipher error.
  virtual int encDataInit(unsigned mode, const char* keyText) = 0;
  // Ciphers one buffer of the stream; *outLen receives the bytes written.
  // 0, 131 (out of order or bad buffer), or a cipher error.
  virtual int encData(int lastBuffer, const uint8_t* in, uint32_t inLen, uint8_t* out,
                      uint32_t* outLen) = 0;
  // Ends the stream: 0 after the last buffer, else 131 (the object is then
  // failed).
  virtual int encDataTerm() = 0;
  virtual int getBlockSize() = 0;
  // Frees what the cipher holds outside the object.
  virtual void cryptoCleanUp() = 0;

  // encDataInit with a wide key text (converted to multibyte, 256 bytes).
  int encDataInitW(unsigned mode, const qsChar* keyText);

  uint8_t getCryptType() const { return cryptType_; }
  uint8_t getKeyLen() const { return keyLen_; }
  uint8_t getEncState() const { return encState_; }
  uint8_t getAlgId() const { return algId_; }

 protected:
  uint8_t cryptType_ = 0;
  uint8_t keyLen_ = 0;
  uint8_t algId_ = 0;
  uint8_t encState_ = 0;
  uint8_t mode_ = 0;
};

// A new cipher: type 0 the best available (AES unless the test flag NOAES is
// set), else bit 0 DES, else bit 1 AES. *rc: 0, 109 for another type, 102
// without memory, or the AES constructor's code. Null on failure.
Crypto* new_Crypto(uint8_t type, int* rc);
// cryptoCleanUp, the destructor, and the memory. Null is ignored.
void delete_Crypto(Crypto* crypto);

// The mask of usable types: 3, or 1 with the test flag NOAES.
uint8_t cryptoGetAvailableTypes();

// The check value stored beside data encrypted under a key text, compared on
// restore to tell a wrong key from a right one.
uint32_t cryptoKeyCheckValue(const uint8_t* bytes, size_t length);

// The ENCRYPTDETAIL dump of a buffer before (phase 1) or after ciphering in
// mode (bit 0 encrypt). The plain-text side shows its heading only.
void cryptoDumpBuffer(const uint8_t* buffer, uint32_t length, int phase, unsigned mode);
// The dump as text (what cryptoDumpBuffer traces), contents shown.
void cryptoFormatDump(const uint8_t* buffer, uint32_t length, int phase, unsigned mode,
                      char* out, size_t outSize);
