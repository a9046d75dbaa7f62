// Access-rule and proxy-node verbs.
#include "session/verbs/cu_auth_rules.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_txn.h"
#include "session/wire/verb_builder.h"
#include "session/wire/verb_strings.h"
#include "trace/verb_codes.h"

namespace {

// Leaves out the terminator, since it bounds the text of a name and not its buffer.
constexpr size_t kNameMax = SESS_NAME_CHARS - 1;

// Failures go through here to the log with their message and code. The file and line recorded are
// those of this helper, so the message number tells the callers apart.
void logged(int msg, int rc) { trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, msg, rc); }

// The path as the server takes it: the delimiter moved to the end of hl,
// both upper-cased for the server.
struct WirePath {
  std::u16string hl, ll;
};

// Works on copies because the slash and upper-case helpers change text in place, while the
// caller's path must stay as it was. A null path, or one without names, gives two empty strings
// and success.
int wirePath(Sess* sess, const cuRulePath* path, WirePath* out) {
  out->hl.clear();
  out->ll.clear();
  if (path == nullptr || !path->hasNames) return RC_OK;
  const int ct = sessGetClientType(sess);
  // hl gets one character more than the name limit, as room for the delimiter that moves onto its
  // end.
  auto hl = std::make_unique<qsChar[]>(CU_RULE_NAME_CHARS + 1);
  auto llBuf = std::make_unique<qsChar[]>(CU_RULE_NAME_CHARS);
  std::u16string h(path->hl), l(path->ll);
  // Both lengths are tested before the copies, which include the terminator and so need size + 1
  // characters.
  if (h.size() >= CU_RULE_NAME_CHARS || l.size() >= CU_RULE_NAME_CHARS) return RC_NAME_TOO_LONG;
  std::memcpy(hl.get(), h.c_str(), (h.size() + 1) * sizeof(qsChar));
  std::memcpy(llBuf.get(), l.c_str(), (l.size() + 1) * sizeof(qsChar));
  // A separate pointer is passed by address because the helper may move it forward past the
  // delimiter. llBuf keeps the original address for the release.
  qsChar* ll = llBuf.get();
  const int rc = InsertSlashHack(hl.get(), CU_RULE_NAME_CHARS + 1, &ll, path->dirDelim, ct);
  if (rc != RC_OK) return rc;
  // Upper-casing depends on the client type and the path's own case setting, which is passed as a
  // pointer to a local copy.
  const int cs = path->caseSensitive;
  cuUpperCaseForServer(hl.get(), ct, &cs);
  cuUpperCaseForServer(ll, ct, &cs);
  out->hl = hl.get();
  out->ll = ll;
  return RC_OK;
}

// Ends a define or delete transaction: the server's reason when it votes 2.
int endTxn(Sess* sess, int failMsg) {
  // A failed exchange is logged under the caller's message number, so define and delete share this
  // code. A reason given with an abort vote is returned as the return code without being logged
  // here.
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  const int rc = cuEndTxn(sess, &vote, &reason);
  if (rc != RC_OK) {
    logged(failMsg, rc);
    return rc;
  }
  return vote == TXN_VOTE_ABORT && reason != 0 ? static_cast<int>(reason) : static_cast<int>(RC_OK);
}

// Builds both forms of the define verb and runs the transaction around it. Names are converted
// before cuBeginTxn, so a path that is too long is refused with no transaction opened.
int defineRule(Sess* sess, bool enhanced, uint8_t repository, const qsChar* node,
               const qsChar* owner, const cuRulePath* path) {
  if (TR_ON(TR_VERBINFO)) trNlPrintf(__FILE__, __LINE__, MSG_RULE_DEF_ENTRY);
  WirePath wp;
  int rc = wirePath(sess, path, &wp);
  if (rc != RC_OK) return rc;
  rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    logged(MSG_RULE_DEF_BEGIN_FAILED, rc);
    return rc;
  }
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  const uint32_t fixed = enhanced ? VBLEN_AuthDefEnhanced : VBLEN_AuthDef;
  VerbBuilder b(v, fixed, sess);
  const int utf8 = path != nullptr && path->unicodeNames ? 1 : 0;
  const uint32_t fsId = path != nullptr ? path->fsID : 0;
  v[4] = repository;
  // The offsets after the repository are relative to this position. The enhanced form inserts a
  // version byte and a 16-bit code page, 3 bytes in all, so the node descriptor moves from 5 to 8
  // and the file space id from 13 to 16.
  uint32_t at = 5;
  if (enhanced) {
    v[5] = 1;
    putU16BE(v + 6, utf8 ? CU_CODEPAGE_UTF8 : 0);
    at = 8;
  }
  rc = b.text(at, FK_NODE, cuAsciiUpperCopy(node).c_str(), CU_WILDCARDS_ENCODE);
  if (rc == RC_OK) rc = b.text(at + 4, FK_OWNER, owner, CU_WILDCARDS_ENCODE);
  putU32BE(v + at + 8, fsId);
  // The UTF-8 flag applies to hl and ll only; node and owner are sent without it.
  if (rc == RC_OK) rc = b.text(at + 12, FK_HL, wp.hl.c_str(), CU_WILDCARDS_ENCODE, utf8);
  if (rc == RC_OK) rc = b.text(at + 16, FK_LL, wp.ll.c_str(), CU_WILDCARDS_ENCODE, utf8);
  if (rc == RC_OK && !b.fitsShortHeader()) rc = RC_NAME_TOO_LONG;
  if (rc != RC_OK) return rc;
  const uint32_t len = b.finish(enhanced ? VB_AuthDefEnhanced : VB_AuthDef);
  if (TR_ON(TR_VERBINFO)) trNlPrintf(__FILE__, __LINE__, MSG_RULE_DEF_SENDING, static_cast<int>(len));
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) {
    logged(MSG_RULE_DEF_SEND_FAILED, rc);
    return rc;
  }
  return endTxn(sess, MSG_RULE_DEF_END_FAILED);
}

}  // namespace

// The parameter order differs from cuAuthDefEnhanced: owner comes first and node later. Both are
// qsChar pointers, so the compiler will not notice a swap.
int cuAuthDef(const qsChar* owner, Sess* sess, uint8_t repository, const qsChar* node,
              const cuRulePath* path) {
  return defineRule(sess, false, repository, node, owner, path);
}

// Falls back to the plain verb when the server lacks the enhanced one. Otherwise it defines the
// enhanced rule and, for a path without a file space id, a plain rule as well.
int cuAuthDefEnhanced(Sess* sess, uint8_t repository, const qsChar* node, const qsChar* owner,
                      cuRulePath* path) {
  if (!sessTestFuncMap(sess, FUNC_AUTH_DEF_ENHANCED)) return cuAuthDef(owner, sess, repository, node, path);
  const int rc = defineRule(sess, true, repository, node, owner, path);
  if (rc != RC_OK) return rc;
  // A rule tied to one file space is complete here. A null path or an fsID of 0 goes on to the
  // second rule, which runs in a transaction of its own and supplies the code returned.
  if (path != nullptr && path->fsID != 0) return RC_OK;
  TRACE(TR_UNICODE, "Wild card access rule : sending the MB version\n");
  // This changes the caller's structure, and the flag stays 0 after the return. It makes
  // defineRule send hl and ll of the second rule without UTF-8.
  if (path != nullptr) path->unicodeNames = 0;
  return cuAuthDef(owner, sess, repository, node, path);
}

// Opens the transaction and sends the query but does not end it. The caller then calls
// cuGetAuthQryResp until it returns something other than 0, since the server's EndTxn closes the
// list.
int cuAuthQry(Sess* sess) {
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    logged(MSG_RULE_QRY_BEGIN_FAILED, rc);
    return rc;
  }
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  verbPutHeader(v, VB_AuthQry, VBLEN_AuthQry);
  if (TR_ON(TR_VERBINFO)) trNlPrintf(__FILE__, __LINE__, MSG_RULE_QRY_SENDING);
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) logged(MSG_RULE_QRY_SEND_FAILED, rc);
  return rc;
}

// Reads one verb per call: 0 delivers a rule, RC_FINISHED marks the normal end of the list, and
// RC_NOT_FOUND means there were no matching rules. The caller supplies node and owner buffers of
// SESS_NAME_CHARS characters.
int cuGetAuthQryResp(Sess* sess, uint32_t* ruleNum, uint8_t* repository, qsChar* node,
                     qsChar* owner, cuRulePath* path) {
  if (TR_ON(TR_VERBINFO)) trNlPrintf(__FILE__, __LINE__, MSG_RULE_RESP_ENTRY);
  uint8_t* v = nullptr;
  int rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) {
    logged(MSG_RULE_RESP_RECV_FAILED, rc);
    return rc;
  }
  const uint32_t code = verbCode(v);
  const uint32_t len = verbLength(v);
  // The end of the list arrives as an EndTxn in place of a reply, so it is recognised before the
  // reply codes. Any vote other than abort is the normal end.
  if (code == VB_EndTxn && len >= VBLEN_EndTxn) {
    if (v[4] != TXN_VOTE_ABORT) return RC_FINISHED;
    // Finding nothing is an ordinary outcome, so it is not logged, and the names are emptied so
    // that the caller does not show those of an earlier rule.
    if (v[5] == RC_NOT_FOUND) {
      node[0] = 0;
      owner[0] = 0;
      return RC_NOT_FOUND;
    }
    logged(MSG_RULE_RESP_ABORTED, v[5]);
    return v[5];
  }
  // Each code is paired with the least length of its own form, which makes the fixed offsets below
  // readable without further tests.
  const bool plain = code == VB_AuthQryResp && len >= VBLEN_AuthQryResp;
  const bool enhanced = code == VB_AuthQryRespEnhanced && len >= VBLEN_AuthQryRespEnhanced;
  if (!plain && !enhanced) {
    logged(MSG_RULE_RESP_UNEXPECTED, static_cast<int>(code));
    return RC_UNEXPECTED_VERB;
  }
  // Field offsets of the two forms.
  const uint32_t fixed = plain ? VBLEN_AuthQryResp : VBLEN_AuthQryRespEnhanced;
  // The enhanced form shifts the first fields by 1 byte. Its 16-bit code page at offset 18, after
  // the owner descriptor, adds 2 more, so the file space id moves from 17 to 20.
  const uint32_t oRule = plain ? 4 : 5, oRepos = plain ? 8 : 9, oNode = plain ? 9 : 10,
                 oOwner = plain ? 13 : 14, oFs = plain ? 17 : 20, oHl = plain ? 21 : 24,
                 oLl = plain ? 25 : 28;
  const int utf8 = enhanced && getU16BE(v + 18) == CU_CODEPAGE_UTF8 ? 1 : 0;
  // path is also an input here: its unicodeNames as the caller left it decides how the owner is
  // decoded, while the other texts follow the code page in the verb.
  const int ownerUtf8 = enhanced && path != nullptr && path->unicodeNames ? 1 : 0;
  const uint32_t rule = getU32BE(v + oRule);
  const uint8_t repos = v[oRepos];
  // The byte limit allows four bytes for each character, the longest UTF-8 sequence, while the
  // output is bounded by its own buffer size.
  rc = verbReadText(sess, v, fixed, oNode, kNameMax * 4, FK_NODE, node, SESS_NAME_CHARS, utf8,
                    "cuGetAuthQryResp");
  if (rc == RC_OK) {
    rc = verbReadText(sess, v, fixed, oOwner, kNameMax * 4, FK_OWNER, owner, SESS_NAME_CHARS,
                      ownerUtf8, "cuGetAuthQryResp");
  }
  auto hl = std::make_unique<qsChar[]>(CU_RULE_NAME_CHARS);
  auto ll = std::make_unique<qsChar[]>(CU_RULE_NAME_CHARS);
  if (rc == RC_OK) {
    rc = verbReadText(sess, v, fixed, oHl, CU_MAX_FIELD_BYTES, FK_HL, hl.get(), CU_RULE_NAME_CHARS,
                      utf8, "cuGetAuthQryResp");
  }
  if (rc == RC_OK) {
    rc = verbReadText(sess, v, fixed, oLl, CU_MAX_FIELD_BYTES, FK_LL, ll.get(), CU_RULE_NAME_CHARS,
                      utf8, "cuGetAuthQryResp");
  }
  // Any decoding failure becomes an unexpected verb, as the reply cannot be used; only a lack of
  // memory keeps its own code.
  if (rc != RC_OK) return rc == RC_NO_MEMORY ? rc : static_cast<int>(RC_UNEXPECTED_VERB);
  // Wildcards are decoded after the text has been converted and before the path is split, so the
  // delimiter handling sees the names in client form.
  cuDecodeWildcards(node);
  cuDecodeWildcards(owner);
  cuDecodeWildcards(hl.get());
  cuDecodeWildcards(ll.get());
  *ruleNum = rule;
  *repository = repos;
  // With a null path the names have still been read and checked, but only the rule number,
  // repository, node and owner are handed back.
  if (path != nullptr) {
    path->fsID = getU32BE(v + oFs);
    // A path without a delimiter falls back to the backslash, so the split below has a character
    // to work with.
    const qsChar delim = path->dirDelim != 0 ? path->dirDelim : u'\\';
    // Undoes what wirePath did for the server: the delimiter at the end of hl goes back to the
    // front of ll. It works on the local buffers, so on failure the caller's hl and ll stay
    // untouched.
    rc = ExtractSlashHack(hl.get(), ll.get(), CU_RULE_NAME_CHARS, delim, sessGetClientType(sess));
    if (rc != RC_OK) return rc;
    std::memcpy(path->hl, hl.get(), sizeof(qsChar) * CU_RULE_NAME_CHARS);
    std::memcpy(path->ll, ll.get(), sizeof(qsChar) * CU_RULE_NAME_CHARS);
    path->hl[CU_RULE_NAME_CHARS - 1] = 0;
    path->ll[CU_RULE_NAME_CHARS - 1] = 0;
    path->hasNames = 1;
  }
  if (TR_ON(TR_VERBINFO)) {
    trNlPrintf(__FILE__, __LINE__, MSG_RULE_RESP_INFO, static_cast<int>(rule),
               cuAccessRuleReposName(repos), node, owner);
  }
  return RC_OK;
}

// Runs a whole transaction for one rule, named by the number that cuGetAuthQryResp delivered.
// Unlike the query, it waits for the server's vote through endTxn.
int cuAuthDel(Sess* sess, uint32_t ruleNum) {
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    logged(MSG_RULE_DEL_BEGIN_FAILED, rc);
    return rc;
  }
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  std::memset(v, 0, VBLEN_AuthDel);
  putU32BE(v + 4, ruleNum);
  verbPutHeader(v, VB_AuthDel, VBLEN_AuthDel);
  if (TR_ON(TR_VERBINFO)) trNlPrintf(__FILE__, __LINE__, MSG_RULE_DEL_SENDING, static_cast<int>(VBLEN_AuthDel));
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) {
    logged(MSG_RULE_DEL_SEND_FAILED, rc);
    return rc;
  }
  return endTxn(sess, MSG_RULE_DEL_END_FAILED);
}

// Sends the request only; cuProxyNodeOpResp reads the answer. No transaction is opened for it.
int cuProxyNodeBegin(Sess* sess, const qsChar* targetNode) {
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  VerbBuilder b(v, VBLEN_ProxyNodeBegin, sess);
  v[12] = 1;
  const std::u16string target = cuAsciiUpperCopy(targetNode);
  int rc = b.text(13, FK_NODE, target.c_str(), CU_WILDCARDS_ENCODE);
  const qsChar* platform = sessGetString(sess, sessAttrId::platform);
  // The platform comes from the session and is sent as literal text, while the target node goes
  // with wildcards encoded.
  if (rc == RC_OK) rc = b.text(17, FK_NODE, platform, CU_WILDCARDS_LITERAL);
  if (rc != RC_OK) return rc;
  // The affinity id is the one the session holds, which cuProxyNodeOpResp replaces with the
  // server's value after a successful operation.
  putU16BE(v + 21, sessGetUint16(sess, sessAttrId::proxyAffinityID));
  b.finish(VB_ProxyNodeBegin);
  if (TR_ON(TR_VERBINFO) || TR_ON(TR_PROXY)) {
    TRACEW(1, u"Sending a ProxyNodeBegin verb: targetNode = %s current platform = %s\n",
                 target.c_str(), platform != nullptr ? platform : u"");
  }
  return sessSendVerb(sess, v);
}

int cuProxyNodeEnd(Sess* sess) {
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // The fixed part is cleared first, since the buffer is shared with other verbs and only byte 12
  // and the header are set afterwards.
  std::memset(v, 0, VBLEN_ProxyNodeEnd);
  v[12] = 1;
  verbPutHeader(v, VB_ProxyNodeEnd, VBLEN_ProxyNodeEnd);
  if (TR_ON(TR_VERBINFO) || TR_ON(TR_PROXY)) TRACE(1, "Sending a ProxyNodeEnd verb.\n");
  return sessSendVerb(sess, v);
}

// Reads the answer to a proxy operation and stores what it grants in the session. The result code
// and both names are checked before the first value is stored.
int cuProxyNodeOpResp(Sess* sess) {
  uint8_t* v = nullptr;
  int rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) {
    TRACE(TR_PROXY, "cuProxyNodeOpResp: something is wrong %d\n", rc);
    return rc;
  }
  if (verbCode(v) != VB_ProxyNodeOpResp || verbLength(v) < VBLEN_ProxyNodeOpResp) {
    TRACE(TR_PROXY, "cuProxyNodeOpResp: unable to receive verb rc %d\n", RC_UNEXPECTED_VERB);
    return RC_UNEXPECTED_VERB;
  }
  const uint16_t opRc = getU16BE(v + 14);
  // The server's result is added to a base, which keeps it apart from the client's own codes:
  // result 3 is returned as RC_PROXY_RESULT_BASE + 3. The session is left unchanged in that case.
  if (opRc != 0) return RC_PROXY_RESULT_BASE + opRc;
  qsChar platform[SESS_SERVER_PLATFORM_CHARS] = {};
  qsChar nodeName[SESS_NAME_CHARS] = {};
  rc = verbReadText(sess, v, VBLEN_ProxyNodeOpResp, 20, SESS_SERVER_PLATFORM_CHARS - 1, FK_NODE,
                    platform, SESS_SERVER_PLATFORM_CHARS, 0, "cuProxyNodeOpResp");
  if (rc != RC_OK) return rc;
  // The node name is read only to check that its field is well formed; it is not stored.
  rc = verbReadText(sess, v, VBLEN_ProxyNodeOpResp, 16, kNameMax, FK_NODE, nodeName,
                    SESS_NAME_CHARS, 0, "cuProxyNodeOpResp");
  if (rc != RC_OK) return rc;
  sessSetString(sess, sessAttrId::serverPlatform, platform);
  TRACE(TR_PROXY, "cuProxyNodeOpResp: ProxyOperation rc %d\n", static_cast<int>(opRc));
  sessSetUint16(sess, sessAttrId::proxyAffinityID, getU16BE(v + 40));
  sessSetProxyResp(sess, v[24], v[25], v[26], v[27], v[28], getU16BE(v + 29), v[31], v[32],
                   getU16BE(v + 33), v[35]);
  const uint8_t* field = nullptr;
  uint16_t evLen = 0;
  rc = cuGetCheckedField(v, verbLength(v), VBLEN_ProxyNodeOpResp, 36, 0xFFFF, &field, &evLen,
                         "cuProxyNodeOpResp");
  if (rc != RC_OK) return rc;
  // A vector of length zero is skipped, so the session's present one is not replaced.
  if (evLen != 0) {
    // The nothrow form turns a failed allocation into RC_NO_MEMORY instead of an exception.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[2 * size_t{evLen}]);
    if (!copy) {
      trNlLogPrintf(__FILE__, __LINE__, TR_PROXY, MSG_EVENT_VECTOR_MEMORY);
      return RC_NO_MEMORY;
    }
    std::memcpy(copy.get(), field, evLen);
    sessSetEventVector(sess, copy.get(), evLen);
  }
  return RC_OK;
}
