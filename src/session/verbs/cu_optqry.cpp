// The server option set query and the option layer's view of the session.
#include "session/verbs/cu_optqry.h"

#include <cstring>

#include "comm/crypt/pswd_store.h"
#include "common/nls/msg_numbers.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "options/opt_server_set.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_txn.h"
#include "session/wire/verb_fields.h"
#include "session/wire/wire_convert.h"
#include "trace/verb_codes.h"

namespace {

// Asks the server for its option set and passes the replies on to the option layer. cuOptQry opens
// a transaction and sends the query; cuGetOptQryResp is then called until it returns something
// other than RC_MORE_DATA, each such result carrying one block of records. The option layer
// reaches both through the kServices table, together with the session accessors it needs.
constexpr size_t kGenKeyChars = 59;

optStruct* sessionOptions(Sess* s) { return s->options; }
int textIsEbcdic(Sess* s) { return sessGetUint8(s, sessAttrId::charSet) == EBCDIC ? 1 : 0; }
void ebcdicToAscii(uint8_t* bytes, size_t length) { cvtHostToAscii(EBCDIC, bytes, length); }

void ensureKeyPassword(Sess* s) {
  const qsChar* have = sessGetString(s, sessAttrId::genKeyPassword);
  // A session that already has a non-empty password keeps it, so repeated calls change nothing.
  if (have != nullptr && have[0] != 0) return;
  char mb[PSWD_GENERATED_MAX + 1] = {};
  qsChar wide[kGenKeyChars + 1] = {};
  if (pswdFGeneratePswd(mb) == RC_OK) {
    mb[sizeof mb - 1] = '\0';
    // The limit of 59 is one less than the size of wide, so wide[n] still has room for the
    // terminator at full length. If generation or conversion fails, the session stays without a
    // password and the caller is not told.
    const long n = qstr::MbToWide(wide, mb, kGenKeyChars);
    if (n > 0) {
      wide[n] = 0;
      sessSetString(s, sessAttrId::genKeyPassword, wide);
    }
  }
  std::memset(mb, 0, sizeof mb);
  std::memset(wide, 0, sizeof wide);
}

int nextReply(Sess* s, const uint8_t** data, uint32_t* length) {
  return cuGetOptQryResp(s, data, length);
}

const optServerSetServices kServices = {cuOptQry,     nextReply,     sessionOptions,
                                        textIsEbcdic, ebcdicToAscii, ensureKeyPassword};

}  // namespace

const optServerSetServices* sessOptionSetServices() { return &kServices; }

int cuOptQry(Sess* sess) {
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_OPTQRY_BEGIN_FAILED, rc);
    return rc;
  }
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  // The verb is all fixed part, so clearing it is enough; the header must be written after this or
  // it would be wiped.
  std::memset(v, 0, VBLEN_OptQry);
  verbPutHeader(v, VB_OptQry, VBLEN_OptQry);
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_OPTQRY_SEND_FAILED, rc);
  return rc;
}

int cuGetOptQryResp(Sess* sess, const uint8_t** data, uint32_t* length) {
  *data = nullptr;
  *length = 0;
  uint8_t* v = nullptr;
  int rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) return rc;
  const uint32_t code = verbCode(v);
  if (code == VB_OptQryResp && verbLength(v) >= VBLEN_OptQryResp) {
    const uint8_t* field = nullptr;
    uint16_t len = 0;
    // The outputs are set only after this check, so on an error the caller still sees null and 0.
    rc = cuGetCheckedField(v, verbLength(v), VBLEN_OptQryResp, 4, 0xFFFF, &field, &len,
                           "cuGetOptQryResp");
    if (rc != RC_OK) return rc;
    *data = field;
    *length = len;
    // Not 0, because 0 means that the transaction ended. A reply with an empty field also returns
    // this and does not end the list.
    return RC_MORE_DATA;
  }
  if (code == VB_EndTxn && verbLength(v) >= VBLEN_EndTxn) {
    if (v[4] != TXN_VOTE_ABORT) return RC_OK;
    // Reason 2 is the ordinary answer of a server without an option set, so it is returned but not
    // traced.
    if (v[5] != RC_NOT_FOUND) TRACE(TR_VERBINFO, "cuGetOptQryResp: the server aborted with reason %d\n", v[5]);
    return cuTxnOutcome(v[4], v[5]);  // an abort without a reason is no success
  }
  TRACE(TR_VERBINFO, "cuGetOptQryResp: Out of sequence verb received; EndTxn wanted\n");
  return RC_UNEXPECTED_VERB;
}
