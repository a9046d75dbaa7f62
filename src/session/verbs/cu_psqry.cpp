// The policy-set query verbs and the options layer's view of the session.
#include "session/verbs/cu_psqry.h"

#include <cstring>
#include <vector>

#include "common/nls/msg_numbers.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "options/policy_set.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_txn.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"
#include "session/wire/wire_convert.h"
#include "trace/verb_codes.h"

namespace {

// Asks the server for a node's policy set and passes the item blocks to the options layer. cuPSQry
// opens a transaction and sends the query; cuGetPSQryResp is then called for one reply at a time.
// Here 0 means a block was received and more may follow, while RC_FINISHED marks the normal end,
// unlike the option-set reader, where 0 is the end. The options layer calls both through
// kServices.
constexpr uint8_t kNoPolicySetReason = 2;

int sendQuery(Sess* s, const qsChar* node) { return cuPSQry(s, node); }
int nextReply(Sess* s, const uint8_t** items, uint32_t* length) {
  return cuGetPSQryResp(s, items, length);
}
int charSet(Sess* s) { return sessGetUint8(s, sessAttrId::charSet); }
const qsChar* nodeName(Sess* s) { return sessGetString(s, sessAttrId::node); }
const qsChar* platform(Sess* s) { return sessGetString(s, sessAttrId::platform); }
int proxyActive(Sess* s) { return static_cast<int>(sessGetUint32(s, sessAttrId::proxyActive)); }
bool hasFunction(Sess* s, int bit) { return sessTestFuncMap(s, bit) != 0; }
void ebcdicToAscii(uint8_t* bytes, size_t length) { cvtHostToAscii(EBCDIC, bytes, length); }

const psqSessionServices kServices = {sendQuery, nextReply, charSet,     nodeName,
                                      platform,  proxyActive, hasFunction, ebcdicToAscii};

}  // namespace

// One constant table serves all sessions, since each function in it that needs a session takes it
// as an argument.
const psqSessionServices* sessPolicySetServices() { return &kServices; }

int cuPSQry(Sess* sess, const qsChar* node) {
  // The query runs in a transaction of its own, which the server's EndTxn
  // after the last PSQryResp ends (as the option-set query's does).
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_OPTQRY_BEGIN_FAILED, rc);
    return rc;
  }
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  std::memset(v, 0, VBLEN_PSQry);
  uint16_t running = 0;
  uint16_t len = 0;
  // Null and an empty name are treated alike: len stays 0 and the verb goes out with an empty node
  // field.
  if (node != nullptr && node[0] != 0) {
    // The copy includes the terminator, which the upper-casing and the conversion rely on, and
    // leaves the caller's string unchanged.
    std::vector<qsChar> name(node, node + StrLen(node) + 1);
    StrUpr(name.data());
    if (TR_SESSION) trNlPrintf(__FILE__, __LINE__, MSG_PSQRY_NODE, name.data());
    // The name is written directly behind the fixed part, so the space offered is the largest verb
    // less that part.
    rc = cuInsertSessStringField(FK_NODE, CU_WILDCARDS_LITERAL, name.data(), v + VBLEN_PSQry,
                                           VERB_MAX_LEN - VBLEN_PSQry, &len, sess, 0, sess->clientType);
    if (rc != RC_OK) return RC_UNEXPECTED_VERB;
  }
  // Sets the node's descriptor and moves running past the field, so running is then the size of
  // the data area. A name of 5 wire bytes gives a verb of VBLEN_PSQry + 5.
  cuSetVerbFieldDesc(v + 4, &running, len);
  verbPutHeader(v, VB_PSQry, VBLEN_PSQry + running);
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_OPTQRY_SEND_FAILED, rc);
  return rc;
}

int cuGetPSQryResp(Sess* sess, const uint8_t** items, uint32_t* length) {
  *items = nullptr;
  *length = 0;
  uint8_t* v = nullptr;
  int rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) {
    // RC_FINISHED from the receive is the same code as the normal end of the list, so it is passed
    // on without an error message.
    if (rc != RC_FINISHED) trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_PSQRY_RECV_FAILED, rc);
    return rc;
  }
  const uint32_t code = verbCode(v);
  if (code == VB_PSQryResp && verbLength(v) >= VBLEN_PSQryResp) {
    const uint8_t* field = nullptr;
    uint16_t len = 0;
    rc = cuGetCheckedField(v, verbLength(v), VBLEN_PSQryResp, 4, 0xFFFF, &field, &len,
                           "cuGetPSQryResp");
    if (rc != RC_OK) return rc;
    *items = field;
    *length = len;
    return RC_OK;
  }
  if (code == VB_EndTxn && verbLength(v) >= VBLEN_EndTxn) {
    // Any vote other than abort ends the list normally.
    if (v[4] != TXN_VOTE_ABORT) return RC_FINISHED;
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_PSQRY_ABORTED, v[5]);
    // An abort without a reason is no success (RC_TXN_ABORT_NO_REASON).
    return v[5] == kNoPolicySetReason ? static_cast<int>(RC_PSQRY_NO_POLICY_SET)
                                      : cuTxnOutcome(v[4], v[5]);
  }
  // A PSQryResp or EndTxn shorter than its fixed part ends up here too, so the logged code can be
  // one that was expected.
  trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_PSQRY_OUT_OF_SEQUENCE, code);
  return RC_UNEXPECTED_VERB;
}
