// No-query restore requests, restartable restores and their cancelling.
#include "session/verbs/cu_nqr.h"

#include <cstring>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/string/str_funcs.h"
#include "common/trace/instr.h"
#include "common/trace/trace.h"
#include "common/trace/verb_table.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "host/utf.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_txn.h"
#include "session/wire/verb_builder.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"
#include "trace/verb_codes.h"

namespace {

// Sends restore requests that name a path, lists restartable restores and cancels one of them.
// Both forms of the no-query request go through one builder driven by a table of offsets, and the
// server's function map picks the form. Paths are first brought to a common shape and folded, then
// converted by the verb builder. A listing is requested once and read reply by reply until the
// server's EndTxn; the session number and start time from a reply are what a cancel sends back.
constexpr int kInstrDataVerb = 14;
constexpr size_t kNameMax = SESS_NAME_CHARS - 1;
const char16_t kSystemStateSpace[] = u"\\SystemState\\NULL\\";

void logged(int msg, int rc) { trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, msg, rc); }

const char* mountWaitText(uint8_t w) { return w == 2 ? "true" : "false"; }
const char* restartText(uint8_t r) {
  return r == NQR_RESTART_YES ? "true" : r == NQR_RESTART_DELETE ? "delete" : "false";
}

std::u16string textOf(const qsChar* t) { return t != nullptr ? std::u16string(t) : std::u16string(); }

// The upper-casing for the server on a copy.
void upperForServer(Sess* sess, std::u16string* s, int caseSensitive) {
  if (s->empty()) return;
  cuUpperCaseForServer(s->data(), sessGetClientType(sess), &caseSensitive);
}
void lower(std::u16string* s) {
  if (!s->empty()) StrLwr(s->data());
}

// hl and ll as the restore requests send them (before conversion): hl
// ends with the delimiter unless it ends with '*', ll loses its leading
// delimiter; the system-state file space keeps part of hl in lower case.
struct NqrPath {
  std::u16string hl, ll;
};

NqrPath preparePath(Sess* sess, const cuNqrFileSpec* fs, bool systemStateRule) {
  NqrPath p;
  const qsChar delim = fs->dirDelim != 0 ? fs->dirDelim : u'\\';
  p.hl = textOf(fs->hl);
  if (p.hl.empty()) {
    p.hl.assign(1, delim);
  } else if (p.hl.back() != u'*' && p.hl.back() != delim) {
    p.hl.push_back(delim);
  }
  p.ll = textOf(fs->ll);
  if (!p.ll.empty() && p.ll.front() == delim) p.ll.erase(0, 1);
  const int cs = fs->caseSensitive;
  // The search is case-sensitive and finds the text anywhere in the file-space name. A null name
  // gives an empty text and so takes the ordinary path.
  if (systemStateRule && textOf(fs->fs).find(kSystemStateSpace) != std::u16string::npos) {
    const size_t bar = p.hl.find(u'|');
    if (bar != std::u16string::npos) {
      // The part before the bar is forced to lower case and the part after it follows the ordinary
      // folding rule, so where upper-casing applies ABC|def becomes abc|DEF.
      std::u16string before = p.hl.substr(0, bar), after = p.hl.substr(bar + 1);
      lower(&before);
      upperForServer(sess, &after, cs);
      p.hl = before + u'|' + after;
    } else if (p.hl.size() >= 2 && p.hl[0] == u'\\' && p.hl[1] == u'\\') {
      // Without a bar, an hl that begins with two backslashes goes entirely to lower case.
      lower(&p.hl);
    } else {
      upperForServer(sess, &p.hl, cs);
    }
  } else {
    upperForServer(sess, &p.hl, cs);
  }
  upperForServer(sess, &p.ll, cs);
  return p;
}

// A failMsg of 0 leaves the reporting to the caller. The instrumentation pair encloses just the
// send, so printing the verb stays outside the measured section.
int sendDataVerb(Sess* sess, uint8_t* v, int failMsg) {
  if (TR_ON(TR_VERBDETAIL)) trPrintVerb(__FILE__, __LINE__, v);
  instrBegin(kInstrDataVerb);
  const int rc = sessSendVerb(sess, v);
  instrEnd(kInstrDataVerb);
  if (rc != RC_OK && failMsg != 0) logged(failMsg, rc);
  return rc;
}

// Offsets of the fields the two no-query restore forms share.
struct NqrLayout {
  // Apart from fixed, code and name, these are offsets from the start of the verb. The tables
  // below fill the members by position, so a member added or moved here needs the same change in
  // both tables.
  uint32_t fixed, code;
  uint32_t node, fsID, objType, owner, pit, migr, confirms, acl, mountWait, qualCount,
      qualStart, topDir, restart, maxTxn, minSize, options, processLAN, timeStamp, agent;
  const char* name;
};
constexpr NqrLayout kPlain = {VBLEN_NoQueryRestore, VB_NoQueryRestore, 4, 8, 12, 13, 17, 24, 25,
                              26, 27, 28, 30, 32, 33, 34, 38, 42, 46, 47, 54, "cuNoQryRestore"};
// From node to agent each offset is 9 more than in the plain table, for instance options at 51
// instead of 42. Byte 12, which the builder sets for this form, lies just before them.
constexpr NqrLayout kEnhanced = {VBLEN_NoQueryRestoreEnh, VB_NoQueryRestoreEnh, 13, 17, 21, 22,
                                 26, 33, 34, 35, 36, 37, 39, 41, 42, 43, 47, 51, 55, 56, 63,
                                 "cuNoQryRestoreEnh"};

// L must be kPlain or kEnhanced itself, not a copy: the code tells the forms apart by the object's
// address, and a copy would match neither, losing the system-state rule, the byte at 12 and the
// header-size test.
int buildAndSendNqr(const NqrLayout& L, Sess* sess, const cuNqrFileSpec* fs, const qsChar* node,
                    const qsChar* owner, const NqrRestoreInfo* info, uint8_t restart,
                    const uint8_t* options, uint16_t optionsLength, const qsDate* pit,
                    const uint8_t* processLAN, const qsDate* timeStamp, const qsChar* stAgentName) {
  // Checked before the session's buffer is touched. Id 0 stands for no file space, so a request
  // without an id is refused here.
  if (fs == nullptr || info == nullptr || fs->fsID == 0) {
    TRACE(TR_GENERAL, "%s: assertion fileSpec->fsID != NULL_FSID failed\n", L.name);
    return RC_INVALID_PARM;
  }
  const NqrPath path = preparePath(sess, fs, &L == &kEnhanced);
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  VerbBuilder b(v, L.fixed, sess);
  if (&L == &kEnhanced) v[12] = 1;
  int rc = RC_OK;
  if (node != nullptr) rc = b.text(L.node, FK_NODE, cuAsciiUpperCopy(node).c_str(), CU_WILDCARDS_LITERAL);
  putU32BE(v + L.fsID, fs->fsID);
  v[L.objType] = info->objType;
  if (rc == RC_OK) rc = b.text(L.owner, FK_OWNER, owner != nullptr ? owner : u"", CU_WILDCARDS_ENCODE);
  if (pit != nullptr) std::memcpy(v + L.pit, pit, kQsDateBytes);
  // Without this server function the three fields are left unwritten, even if the caller gave
  // values for them.
  const bool agentFields = sessTestFuncMap(sess, FUNC_NQR_STORAGE_AGENT) == 1;
  if (agentFields) {
    if (processLAN != nullptr) v[L.processLAN] = *processLAN;
    if (timeStamp != nullptr) std::memcpy(v + L.timeStamp, timeStamp, kQsDateBytes);
    if (rc == RC_OK && stAgentName != nullptr)
      rc = b.text(L.agent, FK_NODE, stAgentName, CU_WILDCARDS_ENCODE);
  }
  v[L.migr] = 0;
  v[L.confirms] = info->confirmsRequested;
  v[L.acl] = info->aclInfoRequested;
  v[L.mountWait] = info->mountWait;
  v[L.topDir] = info->includeTopDir;
  v[L.restart] = restart;
  putU32BE(v + L.maxTxn, info->maxTxnByteLimit);
  putU32BE(v + L.minSize, info->minFileSize);
  const int utf8 = fs->unicodeNames ? 1 : 0;
  // This is the number of data bytes used so far, so it must be taken after node, owner and agent
  // name and before the two entries. If those texts took 30 bytes, hl's entry begins 30 bytes into
  // the data area.
  const uint16_t qualStart = b.dataUsed();
  if (rc == RC_OK) rc = b.entry(FK_HL, path.hl.c_str(), CU_WILDCARDS_ENCODE, utf8);
  if (rc == RC_OK) rc = b.entry(FK_LL, path.ll.c_str(), CU_WILDCARDS_ENCODE, utf8);
  // One qualifier is one pair of entries, hl then ll.
  putU16BE(v + L.qualCount, 1);
  putU16BE(v + L.qualStart, qualStart);
  // A null options pointer forces the length to 0, whatever optionsLength says.
  if (rc == RC_OK) rc = b.raw(L.options, options, options != nullptr ? optionsLength : 0);
  if (rc == RC_OK && &L == &kPlain && !b.fitsShortHeader()) rc = RC_NAME_TOO_LONG;
  if (rc != RC_OK) return rc;
  b.finish(L.code);
  if (TR_ON(TR_VERBINFO)) {
    trPrintf(__FILE__, __LINE__, "%s: Repository: %s, objType: %u, mountWait: %s, restart: %s\n",
             L.name, "BACKUP", static_cast<unsigned>(info->objType), mountWaitText(info->mountWait),
             restartText(restart));
    if (agentFields && timeStamp != nullptr) {
      char date[kQsDateTextMax] = {}, time[kQsDateTextMax] = {};
      qsDateFormat(timeStamp, date, time);
      trPrintf(__FILE__, __LINE__, "%s: timestamp date: %s, time: %s\n", L.name, date, time);
    }
  }
  return sendDataVerb(sess, v, MSG_NQR_SEND_FAILED);
}

// A name field of a received verb into dest (SESS_NAME_CHARS characters),
// without the UTF-8 tag; dest null: checked, not kept.
int readName(Sess* sess, uint8_t* v, uint32_t fixed, uint32_t desc, int kind, qsChar* dest) {
  qsChar scratch[SESS_NAME_CHARS];
  return verbReadText(sess, v, fixed, desc, kNameMax * 4, kind, dest != nullptr ? dest : scratch,
                      SESS_NAME_CHARS, 0, "cuGetRestoreQryResp");
}

// Every qualifier entry (two per qualifier) must lie inside the verb.
bool qualifiersInside(const uint8_t* v, uint32_t len, uint32_t fixed, uint32_t count,
                      uint32_t start) {
  // Sixty-four bits keep the sum from wrapping, since the enhanced form supplies a full 32-bit
  // start.
  uint64_t at = uint64_t{fixed} + start;
  for (uint64_t i = 0; i < uint64_t{count} * 2; ++i) {
    // The two length bytes must lie inside the verb before they are read. Entries of 3 and 5 bytes
    // move the position on by 5 and then 7, and an entry ending exactly at len is still accepted.
    if (at + 2 > len) return false;
    at += 2 + getU16BE(v + at);
    if (at > len) return false;
  }
  return true;
}

}  // namespace

int cuNoQryRestore(Sess* sess, const cuNqrFileSpec* fileSpec, const qsChar* node,
                   const qsChar* owner, const NqrRestoreInfo* info, uint8_t restart,
                   const uint8_t* options, uint16_t optionsLength, const qsDate* pitRestDate,
                   const uint8_t* processLAN, const qsDate* timeStamp, const qsChar* stAgentName) {
  if (sessTestFuncMap(sess, FUNC_NQR_ENHANCED) == 1) {
    return cuNoQryRestoreEnh(sess, fileSpec, node, owner, info, restart, options, optionsLength,
                             pitRestDate, processLAN, timeStamp, stAgentName);
  }
  return buildAndSendNqr(kPlain, sess, fileSpec, node, owner, info, restart, options, optionsLength,
                         pitRestDate, processLAN, timeStamp, stAgentName);
}

int cuNoQryRestoreEnh(Sess* sess, const cuNqrFileSpec* fileSpec, const qsChar* node,
                      const qsChar* owner, const NqrRestoreInfo* info, uint8_t restart,
                      const uint8_t* options, uint16_t optionsLength, const qsDate* pitRestDate,
                      const uint8_t* processLAN, const qsDate* timeStamp,
                      const qsChar* stAgentName) {
  return buildAndSendNqr(kEnhanced, sess, fileSpec, node, owner, info, restart, options,
                         optionsLength, pitRestDate, processLAN, timeStamp, stAgentName);
}

int cuObjNoQryRestore(Sess* sess, const qsChar* setNode, const qsChar* setOwner,
                      const qsChar* objectSetName, uint8_t objectSetType, const qsChar* node,
                      const qsChar* owner, uint8_t objType, const cuNqrFileSpec* fileSpec,
                      uint8_t includeTopDir, uint8_t confirmsRequested, uint32_t minFileSize,
                      uint32_t maxTxnByteLimit, uint8_t lastRequested, uint32_t tocSetToken) {
  // The id serves only as a precondition here: this verb names the file space by text and does not
  // carry the number.
  if (fileSpec == nullptr || fileSpec->fsID == 0) {
    TRACE(TR_GENERAL, "cuObjNoQryRestore: assertion fileSpec->fsID != NULL_FSID failed\n");
    return RC_INVALID_PARM;
  }
  // The system-state rule is off, so both parts of the path take the ordinary folding.
  const NqrPath path = preparePath(sess, fileSpec, false);
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  VerbBuilder b(v, VBLEN_ObjectNoQueryRestore, sess);
  // This flag applies to every text of the verb, unlike in buildAndSendNqr, where only hl and ll
  // use it.
  const int utf8 = fileSpec->unicodeNames ? 1 : 0;
  v[12] = 2;
  std::u16string setName = textOf(objectSetName);
  cuUpperCaseName(setName.data());
  const qsChar* fsName = fileSpec->bIsMacHfsFS ? fileSpec->macHfsName : fileSpec->fs;
  int rc = RC_OK;
  if (setNode != nullptr)
    rc = b.text(13, FK_NODE, cuAsciiUpperCopy(setNode).c_str(), CU_WILDCARDS_LITERAL, utf8);
  if (rc == RC_OK)
    rc = b.text(17, FK_NODE, setOwner != nullptr ? setOwner : u"", CU_WILDCARDS_ENCODE, utf8);
  if (rc == RC_OK && objectSetName != nullptr)
    rc = b.text(21, FK_NODE, setName.c_str(), CU_WILDCARDS_LITERAL, utf8);
  v[25] = objectSetType;
  if (rc == RC_OK && node != nullptr)
    rc = b.text(26, FK_NODE, cuAsciiUpperCopy(node).c_str(), CU_WILDCARDS_LITERAL, utf8);
  if (rc == RC_OK) rc = b.text(30, FK_OWNER, owner != nullptr ? owner : u"", CU_WILDCARDS_ENCODE, utf8);
  v[34] = objType;
  if (rc == RC_OK) rc = b.text(35, FK_FSNAME, fsName != nullptr ? fsName : u"", CU_WILDCARDS_ENCODE, utf8);
  if (rc == RC_OK) rc = b.text(39, FK_HL, path.hl.c_str(), CU_WILDCARDS_ENCODE, utf8);
  if (rc == RC_OK) rc = b.text(43, FK_LL, path.ll.c_str(), CU_WILDCARDS_ENCODE, utf8);
  if (rc != RC_OK) return rc;
  v[54] = includeTopDir;
  v[55] = confirmsRequested;
  putU32BE(v + 56, minFileSize);
  putU32BE(v + 60, maxTxnByteLimit);
  v[64] = lastRequested;
  putU32BE(v + 65, tocSetToken);
  b.finish(VB_ObjectNoQueryRestore);
  if (TR_ON(TR_VERBINFO)) {
    // These conversions serve only the trace, hence their place inside the test. Set name and path
    // are shown after folding, but the two nodes are shown as passed in, before their
    // upper-casing.
    const std::string sn = host::toUtf8(textOf(setNode)), so = host::toUtf8(textOf(setOwner)),
                      on = host::toUtf8(setName), n = host::toUtf8(textOf(node)), o = host::toUtf8(textOf(owner)),
                      f = host::toUtf8(textOf(fsName)), h = host::toUtf8(path.hl), l = host::toUtf8(path.ll);
    trPrintf(__FILE__, __LINE__, "cuObjNoQryRestore: version: '%u', setNode: '%s', setOwner: '%s'\n",
             2u, sn.c_str(), so.c_str());
    if (objectSetName != nullptr) {
      trPrintf(__FILE__, __LINE__, "                          objectSetName: '%s', objectSetType: '%u'\n",
               on.c_str(), static_cast<unsigned>(objectSetType));
    } else {
      trPrintf(__FILE__, __LINE__, "cuObjNoQryRestore: objectSetName is NULL\n");
    }
    trPrintf(__FILE__, __LINE__, "                          node: '%s', owner: '%s', objType: '%u'\n",
             n.c_str(), o.c_str(), static_cast<unsigned>(objType));
    trPrintf(__FILE__, __LINE__, "                          fsName: '%s', hl: '%s', ll: '%s'\n",
             f.c_str(), h.c_str(), l.c_str());
    trPrintf(__FILE__, __LINE__, "                          includeTopDir: '%u', confirmsRequested: '%u'\n",
             static_cast<unsigned>(includeTopDir), static_cast<unsigned>(confirmsRequested));
    trPrintf(__FILE__, __LINE__, "                          minFileSize: '%lu', maxTxnByteLimit: '%lu'\n",
             static_cast<unsigned long>(minFileSize), static_cast<unsigned long>(maxTxnByteLimit));
    trPrintf(__FILE__, __LINE__, "                          lastRequested: '%u'\n",
             static_cast<unsigned>(lastRequested));
  }
  // Message 0 keeps sendDataVerb quiet about a failure; the trace line below reports it instead.
  rc = sendDataVerb(sess, v, 0);
  if (rc != RC_OK)
    TRACE(TR_SESSION, "cuObjNoQryRestore: Received rc: %d trying to send ObjNoQryRestore verb\n", rc);
  return rc;
}

// Opens no transaction itself. The replies are read with cuGetRestoreQryResp until it returns
// something other than RC_OK.
int cuRestoreQry(Sess* sess, const qsChar* node, const qsChar* owner) {
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  VerbBuilder b(v, VBLEN_RestoreQry, sess);
  int rc = RC_OK;
  if (node != nullptr) rc = b.text(4, FK_NODE, cuAsciiUpperCopy(node).c_str(), CU_WILDCARDS_LITERAL);
  if (rc == RC_OK) rc = b.text(8, FK_OWNER, owner != nullptr ? owner : u"", CU_WILDCARDS_ENCODE);
  if (rc == RC_OK && !b.fitsShortHeader()) rc = RC_NAME_TOO_LONG;
  if (rc != RC_OK) return rc;
  b.finish(VB_RestoreQry);
  if (TR_ON(TR_VERBDETAIL)) trPrintVerb(__FILE__, __LINE__, v);
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) logged(MSG_RESTORE_QRY_FAILED, rc);
  return rc;
}

// Each call reads one verb. Every out pointer may be null; otherwise node and owner need room for
// SESS_NAME_CHARS characters, and owner's buffer is overwritten over that whole length.
int cuGetRestoreQryResp(Sess* sess, qsChar* node, qsChar* owner, NqrRestoreInfo* info,
                        const uint8_t** options, uint16_t* optionsLength) {
  uint8_t* v = nullptr;
  int rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) return rc;
  const uint32_t code = verbCode(v);
  const uint32_t len = verbLength(v);
  if (code == VB_EndTxn && len >= VBLEN_EndTxn) {
    // Any vote other than abort counts as the end of the list.
    if (v[4] != TXN_VOTE_ABORT) return RC_FINISHED;
    if (v[5] != 2) logged(MSG_FS_QRY_ABORTED, v[5]);
    return v[5];
  }
  // A known code with too short a length matches neither form, so the offsets below are read only
  // from a complete fixed part.
  const bool plain = code == VB_RestoreQryResp && len >= VBLEN_RestoreQryResp;
  const bool enhanced = code == VB_RestoreQryEnhResp && len >= VBLEN_RestoreQryEnhResp;
  if (!plain && !enhanced) {
    logged(MSG_NQR_UNEXPECTED, static_cast<int>(code));
    return RC_UNEXPECTED_VERB;
  }
  // The enhanced form moves every field 8 bytes on and widens
  // qualifierStart to 32 bits, moving what follows it 2 bytes more.
  const uint32_t fixed = plain ? VBLEN_RestoreQryResp : VBLEN_RestoreQryEnhResp;
  const uint32_t d = plain ? 0 : 8;
  // Fields before qualifierStart use d and those after it use e: objType is at 12 or 20,
  // includeTopDir at 39 or 49, maxTxnByteLimit at 41 or 51.
  const uint32_t e = plain ? 0 : 10;
  const uint32_t qualCount = getU16BE(v + 35 + d);
  const uint32_t qualStart = plain ? getU16BE(v + 37) : getU32BE(v + 45);
  const uint8_t* opts = nullptr;
  uint16_t optsLen = 0;
  if (!qualifiersInside(v, len, fixed, qualCount, qualStart) ||
      cuGetCheckedField(v, len, fixed, 49 + e, 0xFFFF, &opts, &optsLen, "cuGetRestoreQryResp") != RC_OK) {
    TRACE(TR_VERBINFO, "cuGetRestoreQryResp: Invalid field(s) in a verb\n");
    return RC_UNEXPECTED_VERB;
  }
  qsChar ownerText[SESS_NAME_CHARS] = {};
  rc = readName(sess, v, fixed, 4 + d, FK_NODE, node);
  if (rc == RC_OK) rc = readName(sess, v, fixed, 13 + d, FK_OWNER, ownerText);
  // A memory shortage keeps its own code, since the reply itself may be sound; every other
  // decoding failure counts as a malformed verb.
  if (rc != RC_OK) return rc == RC_NO_MEMORY ? rc : static_cast<int>(RC_UNEXPECTED_VERB);
  if (owner != nullptr) {
    if (ownerText[0] == 0x18) ownerText[0] = 0;
    std::memcpy(owner, ownerText, sizeof ownerText);
  }
  if (info != nullptr) {
    std::memcpy(&info->restStartTime, v + 17 + d, kQsDateBytes);
    std::memcpy(&info->pitRestDate, v + 24 + d, kQsDateBytes);
    info->objType = v[12 + d];
    info->requestMigrInfo = v[31 + d];
    info->confirmsRequested = v[32 + d];
    info->aclInfoRequested = v[33 + d];
    info->mountWait = v[34 + d];
    info->includeTopDir = v[39 + e];
    info->maxTxnByteLimit = getU32BE(v + 41 + e);
    info->minFileSize = getU32BE(v + 45 + e);
    // sessionNum and restStartTime together are what cuCancelRestore sends, so keep both unchanged
    // if the restore may be cancelled.
    info->sessionNum = getU32BE(v + 53 + e);
  }
  // This points into the received verb and is no copy, so use or copy it before that buffer is
  // filled again. An empty field gives null.
  if (options != nullptr) *options = optsLen != 0 ? opts : nullptr;
  if (optionsLength != nullptr) *optionsLength = optsLen;
  return RC_OK;
}

// restore must not be null, and its values should come from a reply read with cuGetRestoreQryResp.
int cuCancelRestore(Sess* sess, const NqrRestoreInfo* restore) {
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    TRACE(TR_SESSION, "cuCancelRestore: Received rc: %d from cuBeginTxn\n", rc);
    return rc;
  }
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  std::memset(v, 0, VBLEN_CancelRestore);
  putU32BE(v + 4, restore->sessionNum);
  std::memcpy(v + 8, &restore->restStartTime, kQsDateBytes);
  verbPutHeader(v, VB_CancelRestore, VBLEN_CancelRestore);
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) {
    TRACE(TR_SESSION, "cuCancelRestore: Received rc: %d trying to send CancelRestoreVerb\n", rc);
    return rc;
  }
  uint8_t vote = 0, reason = 0;
  // No vote is sent from here: the function waits for the server's EndTxn, whose vote decides the
  // result.
  rc = cuGetEndTxn(sess, &vote, &reason);
  if (rc != RC_OK) {
    TRACE(TR_SESSION, "cuCancelRestore: Received rc: %d trying to read a EndTxn verb\n", rc);
    return rc;
  }
  return vote == TXN_VOTE_ABORT ? static_cast<int>(reason) : static_cast<int>(RC_OK);
}
