// DESCrypt.

#include "comm/crypt/crypt_des.h"

#include <algorithm>
#include <cstring>

#include "comm/crypt/crypt_constants.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/random_bytes.h"

// Ciphers whole buffers and streams with DES, and derives raw keys from key texts with the same
// cipher. All of this runs through desCipherData, which keeps the schedules of the last key used
// and rebuilds them when another key comes. One-shot calls and key derivation start from a local
// chain that is thrown away, while a stream carries its chain, its key and up to seven waiting
// bytes in the object from call to call. That is why one-shot calls may come between the buffers
// of a stream. encState_ enforces the order encDataInit, encData, encDataTerm.
DESCrypt::DESCrypt() {
  TRACE(TR_ENCRYPT, "DESCrypt: entering constructor\n");
  cryptType_ = CRYPT_TYPE_DES;
  keyLen_ = 8;
  algId_ = CRYPT_ALG_DES56;
  // cachedKey_ is all zero here, and the schedules are built to match it. Otherwise a first call
  // with an all-zero key would count as cached and run on empty schedules.
  desMakeSchedule(cachedKey_, &encSchedule_, &decSchedule_);
}

DESCrypt::~DESCrypt() {
  TRACE(TR_ENCRYPT, "DESCrypt: entering destructor\n");
  host::secureWipe(residual_, sizeof residual_);
  host::secureWipe(key_, sizeof key_);
  host::secureWipe(cachedKey_, sizeof cachedKey_);
  // The round keys are the key's own bits in another order, so the schedules are wiped like the
  // key itself.
  host::secureWipe(&encSchedule_, sizeof encSchedule_);
  host::secureWipe(&decSchedule_, sizeof decSchedule_);
}

void DESCrypt::desCipherData(unsigned flags, const uint8_t* key, uint8_t* chain,
                             const uint8_t* in, uint8_t* out, uint32_t length) {
  // One-shot calls and the stream share this cache. Comparing the key on every call lets a stream
  // continue correctly after utEncKey or cipherData has replaced the schedules.
  if (std::memcmp(key, cachedKey_, 8) != 0) {
    desMakeSchedule(key, &encSchedule_, &decSchedule_);
    std::memcpy(cachedKey_, key, 8);
  }
  desCbc(flags, encSchedule_, decSchedule_, chain, in, out, length);
}

int DESCrypt::cipherData(unsigned flags, const uint8_t* key, const uint8_t* in, uint32_t inLen,
                         uint8_t* out, uint32_t* outLen) {
  // No length is traced: the one-shot cipher takes passwords and keys.
  TRACE(TR_ENCRYPT, "Entering cipherData()\n");
  if (out == nullptr || outLen == nullptr) {
    TRACE(TR_ENCRYPT, "cipherData(): outBuff or outLenP is NULL. Returning RC_INVALID_PARM\n");
    return RC_INVALID_PARM;
  }
  *outLen = inLen;
  // Empty input succeeds even with a null key or input, and *outLen is already 0 by then.
  if (inLen == 0) return RC_OK;
  if (key == nullptr || in == nullptr) return RC_INVALID_PARM;
  uint8_t chain[8];
  std::memcpy(chain, kDesOneShotIv, 8);
  // Only the direction bit is passed on, so CRYPT_QUIET never reaches desCbc, where bits have
  // their own meaning. desCbc tests DES_ENCRYPT, so this relies on both names standing for the
  // same bit.
  desCipherData(flags & CRYPT_ENCRYPT, key, chain, in, out, inLen);
  return RC_OK;
}

int DESCrypt::utEncKey(const char* keyText, uint32_t length, uint8_t* key) {
  if (length == 0 || keyText == nullptr || key == nullptr) return RC_INVALID_PARM;
  // Rounds up to whole blocks: 10 gives 17 & ~7 = 16, and 8 stays 8. The calloc leaves the added
  // bytes zero.
  const uint32_t rounded = (length + 7) & ~uint32_t{7};
  auto* buf = static_cast<uint8_t*>(MEM_CALLOC(1, rounded));
  if (buf == nullptr) return RC_NO_MEMORY;
  std::memcpy(buf, keyText, length);
  uint8_t chain[8];
  std::memcpy(chain, kDesOneShotIv, 8);
  desCipherData(DES_ENCRYPT, kDesDerivationKey, chain, buf, buf, rounded);
  // Under CBC the last cipher block depends on every block before it, so these 8 bytes take in the
  // whole key text and not just its end.
  std::memcpy(key, buf + rounded - 8, 8);
  host::secureWipe(buf, rounded);
  MEM_FREE(buf);
  return RC_OK;
}

int DESCrypt::utRand(uint8_t* buffer, uint32_t length) {
  if (length == 0) return RC_OK;
  if (buffer == nullptr) return RC_INVALID_PARM;
  return host::randomBytes(buffer, length) == 0 ? RC_OK : RC_SYSTEM_ERROR;
}

// The low bit of each byte is left as drawn, because desMakeSchedule ignores those bits.
int DESCrypt::utRandKey(uint8_t* key) { return utRand(key, 8); }

int DESCrypt::encDataInit(unsigned mode, const char* keyText) {
  std::memcpy(chain_, kDesStreamIv, 8);
  residualCount_ = 0;
  TRACE(TR_ENCRYPT, "DESCrypt: entering encDataInit()\n");
  if (keyText == nullptr || keyText[0] == '\0') return RC_INVALID_PARM;
  host::secureWipe(residual_, sizeof residual_);
  host::secureWipe(key_, sizeof key_);
  // utEncKey works on its own chain, so the stream vector set in chain_ above survives the
  // derivation.
  if (int rc = utEncKey(keyText, static_cast<uint32_t>(std::strlen(keyText)), key_)) return rc;
  mode_ = static_cast<uint8_t>(mode);
  encState_ = ENC_STATE_INIT;
  return RC_OK;
}

int DESCrypt::encData(int lastBuffer, const uint8_t* in, uint32_t inLen, uint8_t* out,
                      uint32_t* outLen) {
  TRACE(TR_ENCRYPT, "DESCrypt: entering encData() with inLen = %d\n", static_cast<int>(inLen));
  // A new object, a finished stream and a failed one are all refused here; only encDataInit makes
  // encData usable again.
  if (encState_ != ENC_STATE_INIT && encState_ != ENC_STATE_IN_PROGRESS) {
    TRACE(TR_ENCRYPT, "DESCrypt::encData: unexpected encState <%d>. Exiting...\n", encState_);
    return RC_SYSTEM_ERROR;
  }
  encState_ = ENC_STATE_IN_PROGRESS;
  // A null input is accepted only on the final call with length 0, which lets a caller flush the
  // waiting bytes without new data.
  if (out == nullptr || outLen == nullptr || (in == nullptr && (!lastBuffer || inLen != 0))) {
    TRACE(TR_ENCRYPT, "DESCrypt::encData: invalid buffer\n");
    return RC_SYSTEM_ERROR;
  }
  const unsigned flags = (mode_ & CRYPT_ENCRYPT) | DES_WRITE_BACK;
  uint32_t written = 0;
  if (residualCount_ != 0) {
    // Fills the waiting block first. With 5 bytes waiting and 10 coming in, 3 are taken, one block
    // of 8 goes out and 7 input bytes remain.
    const uint32_t take = std::min(8 - residualCount_, inLen);
    TRACE(TR_ENCRYPT, "%d bytes of residual data found. Will append and process\n",
          static_cast<int>(residualCount_));
    std::memcpy(residual_ + residualCount_, in, take);
    residualCount_ += take;
    in += take;
    inLen -= take;
    if (residualCount_ < 8 && !lastBuffer) {
      TRACE(TR_ENCRYPT, "Deferring processing of %d bytes in the residual buffer until next call\n",
            static_cast<int>(residualCount_));
      *outLen = 0;
      return RC_OK;
    }
    TRACE(TR_ENCRYPT, "Processing %d bytes in the residual buffer\n",
          static_cast<int>(residualCount_));
    cryptoDumpBuffer(residual_, residualCount_, 1, mode_);
    // The count is below 8 only on the last buffer, and then the input is used up, so the short
    // block really is the end of the stream.
    desCipherData(flags, key_, chain_, residual_, out, residualCount_);
    cryptoDumpBuffer(out, residualCount_, 2, mode_);
    written = residualCount_;
    residualCount_ = 0;
    host::secureWipe(residual_, sizeof residual_);
  }
  uint32_t held = 0;
  if (lastBuffer) {
    encState_ = ENC_STATE_DONE;
  } else {
    // desCbc treats an incomplete block as the end of the data, so before the last buffer the odd
    // bytes must wait: 20 bytes give 16 ciphered and 4 held. The output therefore does not depend
    // on how the caller splits the data.
    held = inLen % 8;
    std::memcpy(residual_, in + inLen - held, held);
    residualCount_ = held;
  }
  const uint32_t rest = inLen - held;
  *outLen = written + rest;
  if (rest != 0) {
    cryptoDumpBuffer(in, rest, 1, mode_);
    desCipherData(flags, key_, chain_, in, out + written, rest);
    cryptoDumpBuffer(out + written, rest, 2, mode_);
  }
  return RC_OK;
}

int DESCrypt::encDataTerm() {
  TRACE(TR_ENCRYPT, "DESCrypt: entering encDataTerm()\n");
  // A stream whose last buffer was never announced fails here even when no bytes are waiting, and
  // so does a second encDataTerm.
  if (encState_ != ENC_STATE_DONE) {
    TRACE(TR_ENCRYPT, "DESCrypt::encDataTerm: encrypt block state is not yet encDone.\n");
    encState_ = ENC_STATE_FAILED;
    return RC_SYSTEM_ERROR;
  }
  if (residualCount_ != 0) {
    TRACE(TR_ENCRYPT, "DESCrypt::encDataTerm: Still some residual data left to be encrypted\n");
    encState_ = ENC_STATE_FAILED;
    return RC_SYSTEM_ERROR;
  }
  encState_ = ENC_STATE_TERMINATED;
  return RC_OK;
}
