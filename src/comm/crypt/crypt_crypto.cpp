// The cipher factory and the helpers shared by both ciphers.

#include "comm/crypt/crypt_crypto.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "comm/crypt/crypt_aes.h"
#include "comm/crypt/crypt_constants.h"
#include "comm/crypt/crypt_des.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/random_bytes.h"
#include "host/secure_memory.h"

namespace {

// Every cipher object holds a key (and a key text) while it lives: it is
// made in memory that no core dump holds, one size for either kind.
constexpr size_t kCryptoBytes = sizeof(DESCrypt) > sizeof(QCRCrypt) ? sizeof(DESCrypt) : sizeof(QCRCrypt);

}  // namespace

Crypto::~Crypto() { TRACE(TR_ENCRYPT, "Crypto: entering destructor\n"); }

// A null text and a failed conversion both become an empty text, which encDataInit answers with
// RC_INVALID_PARM, so neither starts a stream.
int Crypto::encDataInitW(unsigned mode, const qsChar* keyText) {
  char text[256];
  if (keyText == nullptr || qstr::WideToMb(text, keyText, sizeof text - 1) < 0) text[0] = '\0';
  // The converter is given one byte less than the array, which leaves this last byte free for a
  // terminator however long the result is.
  text[sizeof text - 1] = '\0';
  const int rc = encDataInit(mode, text);
  // The multibyte text is a second copy of the key text, so it is wiped whether or not encDataInit
  // succeeded.
  host::secureWipe(text, sizeof text);
  return rc;
}

Crypto* new_Crypto(uint8_t type, int* rc) {
  int dummy = 0;
  if (rc == nullptr) rc = &dummy;
  if (type == CRYPT_TYPE_BEST) type = TF_NOAES.set ? CRYPT_TYPE_DES : CRYPT_TYPE_AES;
  // The type is tested as a mask with DES first: 3 has both bits set and gives DES. A type with
  // neither bit, such as 4, falls through to RC_INVALID_PARM.
  if (type & CRYPT_TYPE_DES) {
    TRACE(TR_ENCRYPT, "new_Crypto(): creating new DES-56 object\n");
    void* mem = host::secureAlloc(kCryptoBytes);
    if (mem == nullptr) {
      *rc = RC_NO_MEMORY;
      return nullptr;
    }
    *rc = RC_OK;
    return new (mem) DESCrypt();
  }
  if (type & CRYPT_TYPE_AES) {
    TRACE(TR_ENCRYPT, "new_Crypto(): creating new AES-128 object\n");
    void* mem = host::secureAlloc(kCryptoBytes);
    if (mem == nullptr) {
      *rc = RC_NO_MEMORY;
      return nullptr;
    }
    int ctorRc = 0;
    auto* aes = new (mem) QCRCrypt(CRYPT_TYPE_AES, &ctorRc);
    // A constructor has no return value, so its code arrives in ctorRc. The object exists even
    // then and must go through delete_Crypto, since its memory came from secureAlloc and not from
    // plain new.
    if (ctorRc != 0) {
      delete_Crypto(aes);
      *rc = ctorRc;
      return nullptr;
    }
    *rc = RC_OK;
    return aes;
  }
  TRACE(TR_ENCRYPT, "new_Crypto(): invalid parameter: <%d>\n", type);
  *rc = RC_INVALID_PARM;
  return nullptr;
}

void delete_Crypto(Crypto* crypto) {
  if (crypto == nullptr) return;
  // This call has to come first: it is virtual and needs the derived object still alive. The
  // virtual destructor then ends the object, and only after that may the memory go back, with the
  // same kCryptoBytes that new_Crypto asked for.
  crypto->cryptoCleanUp();
  crypto->~Crypto();
  host::secureFree(crypto, kCryptoBytes);
}

uint8_t cryptoGetAvailableTypes() {
  return TF_NOAES.set ? CRYPT_TYPE_DES : CRYPT_TYPE_DES | CRYPT_TYPE_AES;
}

uint32_t cryptoKeyCheckValue(const uint8_t* bytes, size_t length) {
  uint32_t value = 1;
  for (size_t i = 0; i < length; ++i) {
    // A zero byte still changes the result: the single byte 2 gives 2, while 2 followed by 0 gives
    // 2 * 423 = 846. With length 0 the loop is skipped and the value is 1.
    const uint32_t factor = bytes[i] ? bytes[i] : kCheckValueZeroFactor;
    value = static_cast<uint32_t>(value * factor) % kCheckValueModulus;
  }
  return value;
}

namespace {

void appendf(char* out, size_t outSize, size_t* used, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

void appendf(char* out, size_t outSize, size_t* used, const char* fmt, ...) {
  if (*used >= outSize) return;
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(out + *used, outSize - *used, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have had, not what it wrote. The clamp keeps
  // *used on the terminator when the text was cut, so later calls add nothing and stay inside the
  // buffer.
  if (n > 0) *used = std::min(outSize - 1, *used + static_cast<size_t>(n));
}

void dumpLine(char* out, size_t outSize, size_t* used, const uint8_t* p, size_t n) {
  appendf(out, outSize, used, "\n     ");
  for (size_t i = 0; i < n; ++i) appendf(out, outSize, used, "%02X", p[i]);
  appendf(out, outSize, used, "       ");
  for (size_t i = 0; i < n; ++i) appendf(out, outSize, used, "%c", p[i] >= 0x20 && p[i] < 0x7f ? p[i] : '.');
}

void dumpLines(char* out, size_t outSize, size_t* used, const uint8_t* p, size_t n) {
  // The last line may be short: 20 bytes give one line of 16 and one of 4.
  for (size_t off = 0; off < n; off += 16) dumpLine(out, outSize, used, p + off, std::min<size_t>(16, n - off));
}

}  // namespace

void cryptoFormatDump(const uint8_t* buffer, uint32_t length, int phase, unsigned mode, char* out,
                      size_t outSize) {
  size_t used = 0;
  if (outSize == 0) return;
  out[0] = '\0';
  appendf(out, outSize, &used, "\n     Buffer (%d bytes) %s %s\n", static_cast<int>(length),
          phase == 1 ? "before" : "after", (mode & CRYPT_ENCRYPT) ? "encrypt" : "decrypt");
  if (buffer != nullptr) {
    // 64 is twice the 32 bytes shown at each end of a longer buffer, so the two parts never
    // overlap: with 65 bytes the second part starts at offset 33 and only byte 32 is left out.
    if (length <= 64) {
      dumpLines(out, outSize, &used, buffer, length);
    } else {
      dumpLines(out, outSize, &used, buffer, 32);
      for (int i = 0; i < 3; ++i) appendf(out, outSize, &used, "\n     .");
      dumpLines(out, outSize, &used, buffer + length - 32, 32);
    }
  }
  appendf(out, outSize, &used, "\n\n");
}

void cryptoDumpBuffer(const uint8_t* buffer, uint32_t length, int phase, unsigned mode) {
  if (!TR_ENCRYPTDETAIL) return;
  // The plain text is what encryption protects: before encryption and after
  // decryption only the heading is shown.
  const bool plainSide = (phase == 1) == ((mode & CRYPT_ENCRYPT) != 0);
  char text[2048];
  // A null buffer makes cryptoFormatDump write the heading alone, still with the true length.
  cryptoFormatDump(plainSide ? nullptr : buffer, length, phase, mode, text, sizeof text);
  trPrintf(__FILE__, __LINE__, "%s", text);
}
