/*
 * Carries administrative commands over a session whose buffer and session key the functions share.
 * The administrative sign-on comes first: it opens a transaction, proves the password again and
 * reads the server's EndTxn. Each command is then sent without waiting for its answer, and the
 * caller reads the answers one at a time until the end kind arrives.
 */
#include "session/verbs/cu_admcmd.h"

#include <cstring>
#include <vector>

#include "comm/crypt/crypt_crypto.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "host/random_bytes.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/signon/sc_auth.h"
#include "session/verbs/cu_txn.h"
#include "trace/verb_codes.h"

namespace {

// A command's bytes (and its enciphered form), terminator included.
constexpr size_t kCommandMax = 8192;

}  // namespace

int cuSignOnAsAdmin(Sess* sess) {
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  std::memset(v, 0, VBLEN_SignOnAsAdmin);
  verbPutHeader(v, VB_SignOnAsAdmin, VBLEN_SignOnAsAdmin);
  if ((rc = sessSendVerb(sess, v)) != RC_OK) return rc;
  uint8_t* a = nullptr;
  if ((rc = sessRecvVerb(sess, &a)) != RC_OK) return rc;
  // The verb code and length are tested before byte 7, the result code, so a short or different
  // answer is never read as a result.
  if (verbCode(a) != VB_SignOnAsAdminResp || verbLength(a) < VBLEN_SignOnAsAdminResp || a[7] != 0)
    return RC_UNEXPECTED_VERB;
  rc = scAuthenticateTheSession(sess);
  if (rc != RC_OK) return rc;
  uint8_t vote = 0, reason = 0;
  return cuGetEndTxn(sess, &vote, &reason);
}

int cuAdmCmd(Sess* sess, const std::string& command) {
  // The limit leaves room for a terminator: 8,191 bytes pass and 8,192 are refused.
  if (command.size() >= kCommandMax) return RC_INVALID_PARM;
  std::vector<uint8_t> field(command.begin(), command.end());
  if (sess->authEncrypted == 1) {
    int crc = 0;
    Crypto* c = new_Crypto(sess->cryptoKind, &crc);
    if (c == nullptr) return crc != 0 ? crc : RC_NO_MEMORY;
    // The 32 spare bytes give the cipher room to grow the text. outLen goes in as the capacity and
    // comes back as the length produced.
    std::vector<uint8_t> out(command.size() + 32, 0);
    uint32_t outLen = static_cast<uint32_t>(out.size());
    const int rc = c->cipherData(1, sess->sessionKey, field.data(), static_cast<uint32_t>(field.size()),
                                 out.data(), &outLen);
    delete_Crypto(c);
    if (rc != RC_OK) return rc;
    // Tested again because enciphering can lengthen a command that passed the first check.
    if (outLen >= kCommandMax) return RC_INVALID_PARM;
    // The clear text is wiped before the enciphered bytes take its place, because assign may
    // reallocate and leave the old storage behind.
    host::secureWipe(field.data(), field.size());
    field.assign(out.begin(), out.begin() + outLen);
  }
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  std::memset(v, 0, VBLEN_AdmCmd);
  // Offset 0 in the descriptor means the start of the data area, right after the fixed part, which
  // is where the command is copied.
  putU16BE(v + 4, 0);
  putU16BE(v + 6, static_cast<uint16_t>(field.size()));
  if (!field.empty()) std::memcpy(v + VBLEN_AdmCmd, field.data(), field.size());
  verbPutHeader(v, VB_AdmCmd, static_cast<uint32_t>(VBLEN_AdmCmd + field.size()));
  return sessSendVerb(sess, v);
}

int cuGetAdmCmdResp(Sess* sess, uint8_t* kind, std::string* text, uint16_t* result) {
  uint8_t* v = nullptr;
  const int rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) return rc;
  const uint32_t n = verbLength(v);
  // Five bytes are the least that hold the kind at offset 4. Both kinds then need seven, for the
  // 16-bit value at offset 5.
  if (verbCode(v) != VB_AdmCmdResp || n < 5) return RC_UNEXPECTED_VERB;
  *kind = v[4];
  if (*kind == ADMCMD_RESP_TEXT) {
    if (n < 7) return RC_UNEXPECTED_VERB;
    // The text length comes from the verb's length: a verb of 12 bytes yields 5 bytes of text.
    text->assign(reinterpret_cast<const char*>(v + 7), n - 7);
    return RC_OK;
  }
  if (*kind != ADMCMD_RESP_END || n < 7) return RC_UNEXPECTED_VERB;
  *result = static_cast<uint16_t>(getU16BE(v + 5));
  return RC_OK;
}
