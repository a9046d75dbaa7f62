// QCRCrypt and the process-wide start of the crypto library.

#include "comm/crypt/crypt_aes.h"

#include <atomic>
#include <cstring>
#include <string>

#include "comm/crypt/crypt_constants.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/random_bytes.h"

namespace {

// True once the library has started with AES not switched off. Under the NOAES flag it stays false
// although the start answers 0, so each new QCRCrypt runs qcrGlobalInit again. Atomic because
// objects on different threads read and set it.
std::atomic<bool> gInitialised{false};

// Every cipher start here uses this vector, and it is not carried with the data, so both
// directions must agree on it. Another vector would garble the first block of existing data and
// change the keys utEncKey derives from short texts.
const uint8_t kZeroIv[16] = {};

// The thread's context for key derivation (null when none could be made).
host::AesCbcContext* derivationContext() {
  // Made on a thread's first derivation and freed when the thread ends. The initialiser runs once
  // per thread, so a context that could not be made stays null there and utEncKey keeps taking its
  // other path.
  struct Held {
    host::AesCbcContext* ctx = host::aesCbcNew();
    ~Held() { host::aesCbcFree(ctx); }
  };
  thread_local Held held;
  return held.ctx;
}

// Reports a failed library call: trace, message 1467 (which also reaches
// the error log; only the trace when quiet), and the failure code.
int qcrReportFailure(const char* function, bool quiet = false) {
  const unsigned long code = host::cryptoErrorCode();
  std::string desc = host::cryptoErrorText();
  if (desc.empty()) desc = "no description";
  const int major = 2;
  // Dropping the top bit keeps the number non-negative as an int: 0x80000005 is reported as 5.
  const int minor = static_cast<int>(code & 0x7fffffff);
  TRACE(TR_ENCRYPT, "QCR_STATUS: %s returned: majRC = %d, minRC = %d, desc = %s\n", function, major,
        minor, desc.c_str());
  if (!quiet) trNlLogPrintf(__FILE__, __LINE__, TR_ENCRYPT, 1467, function, major, minor, desc.c_str());
  return RC_CRYPTO_FAILED;
}

}  // namespace

int qcrGlobalInit() {
  TRACE(TR_ENCRYPT, "qcrGlobalInit(): entering\n");
  int rc = RC_OK;
  if (!host::cryptoLibraryInit()) {
    rc = RC_CRYPTO_LOAD_FAILED;
    TRACE(TR_ENCRYPT, "qcrGlobalInit(): psLoadFunctions() failed with rc = %d\n", rc);
  } else if (TF_NOAES.set) {
    TRACE(TR_ENCRYPT, "qcrGlobalInit(): QCR is not supported, exiting  with rc = %d\n", 0);
    // Switched off by the test flag is not an error: the caller gets 0, but the initialised flag
    // stays false.
    return RC_OK;
  } else {
    const std::string version = host::cryptoLibraryVersion();
    TRACE(TR_ENCRYPT,
          "qcrGlobalInit(): QCR has been successfully loaded\n               QCR path : '%s'\n"
          "            QCR version : %s\n FIPS approved mode set : %s\n",
          "(system library)", version.c_str(), host::cryptoFipsMode() ? "yes" : "no");
    gInitialised = true;
  }
  TRACE(TR_ENCRYPT, "qcrGlobalInit(): exiting with rc = %d\n", rc);
  return rc;
}

// Only resets the flag; the library itself is not unloaded. A QCRCrypt constructed later starts it
// again.
void qcrGlobalCleanUp() {
  if (!gInitialised || TF_NOAES.set) return;
  TRACE(TR_ENCRYPT, "qcrGlobalCleanUp(): entering\n");
  gInitialised = false;
  TRACE(TR_ENCRYPT, "qcrGlobalCleanUp(): exiting\n");
}

bool qcrIsInitialised() { return gInitialised; }

// The type argument has no effect: every object is AES-128 in CBC mode. A constructor cannot
// return a code, so the outcome goes through rc, which must not be null and has to be checked
// before the object is used.
QCRCrypt::QCRCrypt(uint8_t type, int* rc) {
  (void)type;
  TRACE(TR_ENCRYPT, "QCRCrypt(): entering the constructor\n");
  cryptType_ = CRYPT_TYPE_AES;
  algId_ = CRYPT_ALG_AES128;
  keyLen_ = host::kAes128KeyLength;
  *rc = RC_OK;
  if (!gInitialised) {
    TRACE(TR_ENCRYPT, "QCRCrypt(): the global ctxP has not been initialized! Loading QCR... \n");
    *rc = qcrGlobalInit();
  }
  if (*rc == RC_OK) {
    // This context belongs to the encDataInit/encData stream. The one for single calls is made on
    // first use in cipherData.
    ctx_ = host::aesCbcNew();
    if (ctx_ == nullptr) {
      *rc = qcrReportFailure("QCR_EVP_CIPHER_CTX_new");
    } else {
      TRACE(TR_ENCRYPT, "QCRCrypt(): cipher type %s, type %d, block_size %d\n", "AES-128-CBC", 419,
            blockSize_);
    }
  }
  TRACE(TR_ENCRYPT, "QCRCrypt(): exiting with retcode %d\n", *rc);
}

// Wipes the stream key and the text it came from. The cipher contexts are released by
// cryptoCleanUp, not here.
QCRCrypt::~QCRCrypt() {
  TRACE(TR_ENCRYPT, "~QCRCrypt(): entering the destructor\n");
  // A plain memset on memory that is about to die may be optimised away, hence the wipe function.
  host::secureWipe(key_, sizeof key_);
  host::secureWipe(keyTextOf_, sizeof keyTextOf_);
}

// After this cipherData can still work, since it makes a new one-shot context, but the stream
// context is made only in the constructor, so encDataInit must not follow.
void QCRCrypt::cryptoCleanUp() {
  TRACE(TR_ENCRYPT, "cryptoCleanUp(): entering\n");
  host::aesCbcFree(ctx_);
  ctx_ = nullptr;
  host::aesCbcFree(oneShot_);
  oneShot_ = nullptr;
}

int QCRCrypt::cipherData(unsigned flags, const uint8_t* key, const uint8_t* in, uint32_t inLen,
                         uint8_t* out, uint32_t* outLen) {
  // No length is traced: the one-shot cipher takes passwords and keys.
  TRACE(TR_ENCRYPT, "cipherData(): entering\n");
  if (out == nullptr || outLen == nullptr) {
    TRACE(TR_ENCRYPT, "cipherData(): outBuff or outLenP is NULL! Returning RC_INVALID_PARM...\n");
    return RC_INVALID_PARM;
  }
  *outLen = 0;
  // Empty input succeeds with no output, not even a padding block, and key and in may then be
  // null.
  if (inLen == 0) return RC_OK;
  // The limit is the largest int less 16, so the input plus one padding block still fits the int
  // lengths of the library calls.
  if (key == nullptr || in == nullptr || inLen > 0x7fffffef) return RC_INVALID_PARM;
  // A context of its own, so that a one-shot cipher never disturbs a stream.
  if (oneShot_ == nullptr && (oneShot_ = host::aesCbcNew()) == nullptr)
    return qcrReportFailure("QCR_EVP_CIPHER_CTX_new");
  return cipherOn(oneShot_, flags, key, in, inLen, out, outLen);
}

// Start, update and final step on the given context. When enciphering, out needs room for one
// block beyond inLen. *outLen is set only on success, so after a failure it keeps the caller's
// preset 0 even if out already holds some bytes.
int QCRCrypt::cipherOn(host::AesCbcContext* ctx, unsigned flags, const uint8_t* key, const uint8_t* in,
                       uint32_t inLen, uint8_t* out, uint32_t* outLen) {
  const bool enc = (flags & CRYPT_ENCRYPT) != 0;
  int first = 0, second = 0;
  if (!host::aesCbcInit(ctx, enc, key, kZeroIv, true)) {
    TRACE(TR_ENCRYPT, enc ? "cipherData(): QCR_EVP_EncryptInit failed\n"
                          : "cipherData(): QCR_EVP_DecryptInit failed\n");
    return qcrReportFailure(enc ? "QCR_EVP_EncryptInit" : "QCR_EVP_DecryptInit");
  }
  if (!host::aesCbcUpdate(ctx, out, &first, in, static_cast<int>(inLen))) {
    TRACE(TR_ENCRYPT, enc ? "cipherData(): QCR_EVP_EncryptUpdate failed\n"
                          : "cipherData(): QCR_EVP_DecryptUpdate failed\n");
    return qcrReportFailure(enc ? "QCR_EVP_EncryptUpdate" : "QCR_EVP_DecryptUpdate");
  }
  TRACE(TR_ENCRYPT, enc ? "cipherData(): EncryptUpdate - done\n" : "cipherData(): DecryptUpdate - done\n");
  // The final block goes directly behind what the update wrote. When deciphering, this is where
  // the padding is checked, so a wrong key usually shows up here and not earlier.
  if (!host::aesCbcFinal(ctx, out + first, &second)) {
    TRACE(TR_ENCRYPT, enc ? "cipherData(): QCR_EVP_EncryptFinal failed\n"
                          : "cipherData(): QCR_EVP_DecryptFinal failed\n");
    // CRYPT_QUIET affects only this failure when deciphering; it is then traced but not logged.
    // Failures of the start and the update are logged regardless.
    return qcrReportFailure(enc ? "QCR_EVP_EncryptFinal" : "QCR_EVP_DecryptFinal",
                            !enc && (flags & CRYPT_QUIET) != 0);
  }
  TRACE(TR_ENCRYPT, enc ? "cipherData(): EncryptFinal - done\n" : "cipherData(): DecryptFinal - done\n");
  *outLen = static_cast<uint32_t>(first + second);
  TRACE(TR_ENCRYPT, "cipherData(): Exiting\n");
  return RC_OK;
}

// Enciphers the text under a fixed key and takes the last 16 bytes as the key; CBC chaining makes
// them depend on the whole text. A 20-character text is padded to 32 bytes and the key is bytes 16
// to 31. Length excludes the terminator; counting it would give a different key.
int QCRCrypt::utEncKey(const char* keyText, uint32_t length, uint8_t* key) {
  TRACE(TR_ENCRYPT, "utEncKey(): entering\n");
  if (keyText == nullptr || key == nullptr || length == 0) return RC_INVALID_PARM;
  // Padding adds up to one block. With 16-byte blocks, a text of 496 characters needs exactly the
  // 512 bytes on the stack, and one of 497 goes to the heap.
  const uint32_t size = length + static_cast<uint32_t>(blockSize_);
  // Key texts of every day are enciphered on the stack.
  uint8_t onStack[512];
  uint8_t* buf = onStack;
  if (size > sizeof onStack) {
    buf = static_cast<uint8_t*>(MEM_CALLOC(1, size));
    if (buf == nullptr) return RC_NO_MEMORY;
  }
  uint8_t fixedKey[16];
  // Derived keys depend on this byte: changing it would leave data enciphered under the old keys
  // unreadable.
  std::memset(fixedKey, kAesDerivationKeyByte, sizeof fixedKey);
  uint32_t outLen = 0;
  // The derivation's key is the same for every key text: the thread's
  // context started with it is only given a new vector.
  host::AesCbcContext* derivation = derivationContext();
  // Both paths give the same key. Without a thread context, cipherData does the work on the
  // object's own one-shot context.
  int rc = derivation != nullptr
               ? cipherOn(derivation, CRYPT_ENCRYPT, fixedKey, reinterpret_cast<const uint8_t*>(keyText), length,
                          buf, &outLen)
               : cipherData(CRYPT_ENCRYPT, fixedKey, reinterpret_cast<const uint8_t*>(keyText), length, buf,
                            &outLen);
  if (rc == RC_OK) {
    TRACE(TR_ENCRYPT, "utEncKey(): A key enciphered.\n");
    // Padding makes the output at least one block long even for a one-character text, so the
    // subtraction cannot run below the start of buf.
    std::memcpy(key, buf + outLen - keyLen_, keyLen_);
  }
  // The buffer ends with the key itself, so it is wiped on success and failure alike, and before
  // the memory is given back.
  host::secureWipe(buf, size);
  if (buf != onStack) MEM_FREE(buf);
  return rc;
}

// key must have room for keyLen_ bytes, 16 for AES-128.
int QCRCrypt::utRandKey(uint8_t* key) {
  TRACE(TR_ENCRYPT, "utRandKey: entering\n");
  return host::randomBytes(key, keyLen_) == 0 ? RC_OK : RC_CRYPTO_FAILED;
}

int QCRCrypt::utRand(uint8_t* buffer, uint32_t length) {
  TRACE(TR_ENCRYPT, "utRand: entering\n");
  // Tested before the pointer, so a null buffer with length 0 succeeds.
  if (length == 0) return RC_OK;
  if (buffer == nullptr) return RC_INVALID_PARM;
  return host::randomBytes(buffer, length) == 0 ? RC_OK : RC_CRYPTO_FAILED;
}

// Starts or restarts the stream from whatever state it is in; encData and then encDataTerm follow.
// The direction given here holds for the whole stream.
int QCRCrypt::encDataInit(unsigned mode, const char* keyText) {
  TRACE(TR_ENCRYPT, "encDataInit(): entering\n");
  // Without a key text the remembered key is forgotten too, so it cannot be picked up by a later
  // start.
  if (keyText == nullptr || keyText[0] == '\0') {
    host::secureWipe(key_, sizeof key_);
    host::secureWipe(keyTextOf_, sizeof keyTextOf_);
    return RC_INVALID_PARM;
  }
  // The key of the text the last start was given is made once: a restore
  // checks an object's key and then starts its data with the same text.
  const size_t length = std::strlen(keyText);
  // Comparing length + 1 bytes includes the terminator, so "abc" does not match a remembered
  // "abcdef". An empty keyTextOf_ means that no key is remembered.
  const bool known = keyTextOf_[0] != '\0' && length < sizeof keyTextOf_ &&
                     std::memcmp(keyTextOf_, keyText, length + 1) == 0;
  if (!known) {
    // Both are cleared before deriving: if utEncKey fails, no old text is left beside a key that
    // does not belong to it.
    host::secureWipe(key_, sizeof key_);
    host::secureWipe(keyTextOf_, sizeof keyTextOf_);
    if (int rc = utEncKey(keyText, static_cast<uint32_t>(length), key_)) return rc;
    // Recorded only after the key was made. A text too long for the field is not remembered, and
    // its key is derived again at each start.
    if (length < sizeof keyTextOf_) std::memcpy(keyTextOf_, keyText, length + 1);
  }
  mode_ = static_cast<uint8_t>(mode);
  const bool enc = (mode & CRYPT_ENCRYPT) != 0;
  if (!host::aesCbcInit(ctx_, enc, key_, kZeroIv, true)) {
    TRACE(TR_ENCRYPT, enc ? "encDataInit(): QCR_EVP_EncryptInit failed\n"
                          : "encDataInit(): QCR_EVP_DecryptInit failed\n");
    return qcrReportFailure(enc ? "QCR_EVP_EncryptInit" : "QCR_EVP_DecryptInit");
  }
  // Set last, so a failed start does not open the stream for encData.
  encState_ = ENC_STATE_INIT;
  return RC_OK;
}

// Handles one piece of the stream; the pieces must come in order, because CBC chains each block to
// the one before. out needs room for one block more than inLen, as bytes held back from an earlier
// piece may come out with this one.
int QCRCrypt::encData(int lastBuffer, const uint8_t* in, uint32_t inLen, uint8_t* out,
                      uint32_t* outLen) {
  TRACE(TR_ENCRYPT, "encData(): entering with inLen = %d, lastBuffer = %d\n",
        static_cast<int>(inLen), lastBuffer);
  // After the last buffer the state is done, and more data is refused until encDataInit runs
  // again.
  if (encState_ != ENC_STATE_INIT && encState_ != ENC_STATE_IN_PROGRESS) {
    TRACE(TR_ENCRYPT, "encData(): unexpected encState <%d>. Exiting...\n", encState_);
    return RC_SYSTEM_ERROR;
  }
  // Set before the arguments are checked: a call that fails below leaves the stream in progress,
  // and encDataTerm then reports an error.
  encState_ = ENC_STATE_IN_PROGRESS;
  // A null input is accepted with length 0, which lets a caller finish the stream with a last call
  // that carries no data.
  if (out == nullptr || outLen == nullptr || (in == nullptr && inLen != 0) || inLen > 0x7fffffef)
    return RC_SYSTEM_ERROR;
  const bool enc = (mode_ & CRYPT_ENCRYPT) != 0;
  int first = 0, second = 0;
  *outLen = 0;
  // Only whole blocks come out. Enciphering a first piece of 20 bytes yields 16 and keeps 4 in the
  // context for the next call.
  if (inLen != 0) {
    cryptoDumpBuffer(in, inLen, 1, mode_);
    if (!host::aesCbcUpdate(ctx_, out, &first, in, static_cast<int>(inLen))) {
      TRACE(TR_ENCRYPT, enc ? "encData(): QCR_EVP_EncryptUpdate failed\n"
                            : "encData(): QCR_EVP_DecryptUpdate failed\n");
      return qcrReportFailure(enc ? "QCR_EVP_EncryptUpdate" : "QCR_EVP_DecryptUpdate");
    }
    TRACE(TR_ENCRYPT, enc ? "encData(): EncryptUpdate - in %d bytes, out %d bytes\n"
                          : "encData(): DecryptUpdate - in %d bytes, out %d bytes\n",
          static_cast<int>(inLen), first);
    cryptoDumpBuffer(out, static_cast<uint32_t>(first), 2, mode_);
  }
  // The final step pads and flushes the rest when enciphering: the 20 bytes above yield another
  // 16, 32 in all. When deciphering it checks and removes the padding.
  if (lastBuffer) {
    if (!host::aesCbcFinal(ctx_, out + first, &second)) {
      TRACE(TR_ENCRYPT, enc ? "encData(): QCR_EVP_EncryptFinal failed\n"
                            : "encData(): QCR_EVP_DecryptFinal failed\n");
      return qcrReportFailure(enc ? "QCR_EVP_EncryptFinal" : "QCR_EVP_DecryptFinal");
    }
    TRACE(TR_ENCRYPT, enc ? "encData(): EncryptFinal - out %d bytes\n"
                          : "encData(): DecryptFinal - out %d bytes\n",
          second);
    // Reached only when the final step succeeded, so encDataTerm can tell a complete stream from a
    // broken one.
    encState_ = ENC_STATE_DONE;
  }
  *outLen = static_cast<uint32_t>(first + second);
  TRACE(TR_ENCRYPT, "encData(): exiting with ouLen = %d\n", static_cast<int>(*outLen));
  return RC_OK;
}

// Tells whether the stream was carried through its last buffer. It succeeds once per stream: a
// second call no longer finds the done state, marks the stream failed and answers RC_SYSTEM_ERROR.
int QCRCrypt::encDataTerm() {
  TRACE(TR_ENCRYPT, "encDataTerm(): entering\n");
  if (encState_ == ENC_STATE_DONE) {
    encState_ = ENC_STATE_TERMINATED;
    return RC_OK;
  }
  TRACE(TR_ENCRYPT, "encDataTerm(): encrypt state is not yet encDone\n");
  // Blocks further encData calls on an abandoned stream; encDataInit can still start a new one.
  encState_ = ENC_STATE_FAILED;
  return RC_SYSTEM_ERROR;
}
