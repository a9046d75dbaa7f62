// Readers of a retrieve's answer verbs.
#include "session/verbs/cu_data_verbs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "trace/verb_codes.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/core/sess.h"
#include "session/signon/sc_auth.h"
#include "session/verbs/data_verb_format.h"

namespace {

// Turns one received retrieve verb into a plain cuDataVerb and, separately, turns the key field of
// a begin verb into key text. cuReadDataVerb settles the header and usable length first, then
// tests the fixed length for the verb's code before it reads a field. The keyField it hands out
// points into the verb, so the verb's buffer must stay in place until cuTakeObjectKey has run.
// That second step deciphers if the session asks for it, checks the prefix and converts to wide
// characters, wiping its working copies as it goes.
uint64_t idAt(const uint8_t* v, uint32_t hi, uint32_t lo) {
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 0x100000002.
  return uint64_t{getU32BE(v + hi)} << 32 | getU32BE(v + lo);
}

}  // namespace

int cuReadDataVerb(const uint8_t* verb, uint32_t received, cuDataVerb* out) {
  // Clearing first means a refused verb leaves hasId false and keyField null.
  std::memset(out, 0, sizeof *out);
  if (verb == nullptr || received < VERB_BASIC_HEADER_LEN) return RC_MALFORMED_REPLY;
  out->headerLen = verbHeaderLen(verb);
  // The second length test is needed because an extended header is longer than the basic one
  // already checked.
  if (received < out->headerLen) return RC_MALFORMED_REPLY;
  out->code = verbCode(verb);
  // The smaller length bounds every later check: a verb that claims 500 bytes with 300 received is
  // treated as 300.
  out->length = std::min(verbLength(verb), received);
  const uint32_t n = out->length;
  auto need = [&](uint32_t fixed) { return n >= fixed; };
  switch (out->code) {
    case VB_BeginObjData:
      if (!need(VBLEN_BeginObjData)) return RC_MALFORMED_REPLY;
      out->hasId = true;
      out->objId = idAt(verb, BOD_VERS_ID_HI, BOD_VERS_ID_LO);
      break;
    case VB_BeginObjDataEnhanced: {
      if (!need(VBLEN_BeginObjDataEnhanced)) return RC_MALFORMED_REPLY;
      out->hasId = true;
      out->objId = idAt(verb, BODE_VERS_ID_HI, BODE_VERS_ID_LO);
      const uint32_t off = getU16BE(verb + BODE_CLIENT_ENCR_KEY);
      const uint32_t len = getU16BE(verb + BODE_CLIENT_ENCR_KEY + 2);
      // With length 0 the offset is ignored and keyField stays null, which cuTakeObjectKey takes
      // as no key.
      if (len != 0) {
        // The offset counts from the end of the fixed part. The sum is made in 64 bits so it
        // cannot wrap; offset 10 and length 40 need 50 bytes beyond the fixed part.
        if (uint64_t{VBLEN_BeginObjDataEnhanced} + off + len > n) return RC_MALFORMED_REPLY;
        out->keyField = verb + VBLEN_BeginObjDataEnhanced + off;
        out->keyFieldLen = static_cast<uint16_t>(len);
      }
      break;
    }
    case VB_ObjectInsNorm:
      if (!need(VBLEN_ObjectInsNorm)) return RC_MALFORMED_REPLY;
      out->hasId = true;
      out->objId = idAt(verb, OIN_OBJ_ID_HI, OIN_OBJ_ID_LO);
      break;
    case VB_EndObjData:
      if (!need(VBLEN_EndObjData)) return RC_MALFORMED_REPLY;
      out->hasId = true;
      out->objId = idAt(verb, EOD_VERS_ID_HI, EOD_VERS_ID_LO);
      out->abortReason = verb[EOD_ABORT_REASON];
      break;
    case VB_EndFramedData:
      if (!need(VBLEN_EndFramedData)) return RC_MALFORMED_REPLY;
      out->hasId = true;
      out->objId = idAt(verb, EFD_OBJ_ID_HI, EFD_OBJ_ID_LO);
      out->abortReason = verb[EFD_ABORT_REASON];
      break;
    case VB_StreamMarker:
      if (!need(VBLEN_StreamMarker)) return RC_MALFORMED_REPLY;
      out->markerType = verb[STREAM_MARKER_TYPE];
      break;
    case VB_FramedData:
      if (!need(VBLEN_FramedData)) return RC_MALFORMED_REPLY;
      break;
    case VB_EndTxn:
      if (!need(VBLEN_EndTxn)) return RC_MALFORMED_REPLY;
      out->vote = verb[4];
      out->abortReason = verb[5];
      break;
    // A code not listed here still answers RC_OK, with just code and lengths filled in, so callers
    // must look at code.
    default:
      break;
  }
  return RC_OK;
}

// RC_OK alone does not mean a key was found; callers must also test hasKey.
int cuTakeObjectKey(Sess* sess, const uint8_t* field, uint16_t fieldLen, qsChar* key,
                    uint32_t keyChars, bool* hasKey) {
  *hasKey = false;
  if (keyChars != 0) key[0] = 0;
  if (field == nullptr || fieldLen == 0) {
    TRACE(TR_ENCRYPT, "Zero length key in VB_BeginObjDataEnhanced verb\n");
    return RC_OK;
  }
  if (fieldLen > DATA_KEY_FIELD_MAX) {
    TRACE(TR_ENCRYPT, "A key field of %u bytes is longer than a key: refused\n", unsigned{fieldLen});
    return RC_KEY_NOT_FRAMED;
  }
  std::vector<uint8_t> text(field, field + fieldLen);
  if (sess != nullptr && sessGetUint8(sess, sessAttrId::authEncrypted) == 1) {
    std::vector<uint8_t> plain(fieldLen + 32);
    uint32_t len = 0;
    const int rc = sessPswdDecrypt(sess, field, fieldLen, plain.data(), &len);
    if (rc != RC_OK) {
      TRACE(TR_ENCRYPT, "Decrypt err %d\n", rc);
      // A failed decipherment may have left part of the key in the buffer, so it is wiped before
      // returning.
      std::fill(plain.begin(), plain.end(), uint8_t{0});
      return rc;
    }
    std::fill(text.begin(), text.end(), uint8_t{0});
    // The reported length is capped at the buffer's size, so the copy cannot run past plain.
    text.assign(plain.begin(), plain.begin() + std::min<size_t>(len, plain.size()));
    std::fill(plain.begin(), plain.end(), uint8_t{0});
  }
  int rc = RC_OK;
  // The size test must come first, or the prefix scan could run past the end of a short text. No
  // checksum is computed, despite the trace text: the leading bytes are compared with one fixed
  // value.
  if (text.size() < DATA_KEY_PREFIX_LEN ||
      std::any_of(text.begin(), text.begin() + DATA_KEY_PREFIX_LEN,
                  [](uint8_t b) { return b != DATA_KEY_PREFIX_BYTE; })) {
    TRACE(TR_ENCRYPT, "CRC fail on key\n");
    rc = RC_KEY_NOT_FRAMED;
  } else {
    const size_t n = text.size() - DATA_KEY_PREFIX_LEN;
    // The room is tested in bytes, before conversion: with keyChars 65, 64 bytes pass and 65 are
    // refused, even if they would make fewer characters. A zero byte inside is refused because the
    // conversion would stop there and yield a shortened key.
    if (n + 1 > keyChars || std::memchr(text.data() + DATA_KEY_PREFIX_LEN, 0, n) != nullptr) {
      TRACE(TR_ENCRYPT, "The object's key does not fit its field: refused\n");
      rc = RC_KEY_NOT_FRAMED;
    } else {
      std::string mb(reinterpret_cast<const char*>(text.data()) + DATA_KEY_PREFIX_LEN, n);
      // The first call has no output and just measures; the second writes, once the characters and
      // terminator are known to fit.
      const long chars = qstr::MbToWide(nullptr, mb.c_str(), 0);
      const long w = chars < 0 || static_cast<uint64_t>(chars) + 1 > keyChars
                         ? -1
                         : qstr::MbToWide(key, mb.c_str(), keyChars);
      std::fill(mb.begin(), mb.end(), '\0');
      if (w < 0) {
        key[0] = 0;
        rc = RC_KEY_NOT_FRAMED;
      } else {
        *hasKey = true;
      }
    }
  }
  std::fill(text.begin(), text.end(), uint8_t{0});
  return rc;
}
