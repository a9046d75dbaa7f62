// The file-space verbs.
#include "session/verbs/cu_fs_verbs.h"

#include <cstring>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_txn.h"
#include "session/wire/verb_builder.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"
#include "trace/verb_codes.h"

namespace {

// Builds and sends the requests that add, change, delete and query file spaces, and decodes the
// replies to a query. A change opens a transaction, fills the session's buffer, sends it and
// closes the transaction through one common ending, so its result is the server's verdict and not
// merely a successful send. A query leaves its transaction open, and the caller then reads replies
// one by one until the server's EndTxn. The plain and extended forms of a verb share one builder,
// where a flag picks offsets, length and code.
constexpr size_t kObjectSetInfoCopy = 16;

void logRc(int msg, int rc) { trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, msg, rc); }

// The delimiter as one byte: its multibyte form, an ASCII byte of kind 11.
uint8_t delimiterByte(qsChar delimiter) {
  // The zero after the character ends the text for cuMbText. A backslash comes back as the single
  // byte 0x5C; U+00E9 takes two bytes in UTF-8 and so gives 0, as does a zero delimiter, whose
  // text is empty.
  const qsChar text[2] = {delimiter, 0};
  const std::string mb = cuMbText(text);
  return mb.size() == 1 ? static_cast<uint8_t>(mb[0]) : 0;
}

// Ends the transaction of one change: the outcome, or the failing code.
int endChange(Sess* sess, int failMsg) {
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  const int rc = cuEndTxn(sess, &vote, &reason);
  if (rc != RC_OK) {
    logRc(failMsg, rc);
    return rc;
  }
  // A completed exchange can still carry an abort, so the vote is turned into a result instead of
  // returning RC_OK outright.
  return cuTxnOutcome(vote, reason);
}

// Serves both FSUpd and FSUpdEx. A null pointer means that its field is not written, while
// actionVector goes out exactly as given, so the caller must keep its bits in step with the
// arguments it passes.
int update(Sess* sess, bool extended, uint32_t fsID, uint16_t actionVector, const qsChar* name,
           const qsChar* type, const uint8_t* info, uint16_t infoLength, const uint64_t* capacity,
           const uint64_t* occupancy, const qsChar* delimiter, uint8_t utf8,
           const uint32_t* maxPathLength, const uint32_t* objectCount) {
  // Only these two bits demand a name: 0x0200 with an empty name is refused, while a vector
  // without either bit passes with name null. The test stands before cuBeginTxn so that a refusal
  // leaves no transaction open.
  if ((actionVector & (CU_FSUPD_NAME | CU_FSUPD_RENAME)) != 0 && cuIsEmpty(name)) {
    TRACE(TR_VERBINFO, "cuFSUpd: an empty filespace name passed!\n");
    return RC_INVALID_NAME;
  }
  if (TR_ON(TR_VERBINFO)) {
    trNlPrintf(__FILE__, __LINE__, MSG_FS_UPD_ARGS, static_cast<unsigned>(fsID),
               static_cast<unsigned>(actionVector));
    trNlPrintf(__FILE__, __LINE__, MSG_FS_UPD_FIELDS, cuText(name).c_str(), cuText(type).c_str());
  }
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    logRc(MSG_FS_UPD_BEGIN_FAILED, rc);
    return rc;
  }
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  VerbBuilder b(v, extended ? VBLEN_FSUpdEx : VBLEN_FSUpd, sess);
  putU32BE(v + 4, fsID);
  putU16BE(v + 8, actionVector);
  if (name != nullptr) rc = b.text(10, FK_ARCH_FSNAME, name, CU_WILDCARDS_ENCODE, utf8);
  if (rc == RC_OK && type != nullptr) rc = b.text(14, FK_NODE, type, CU_WILDCARDS_ENCODE, utf8);
  if (rc == RC_OK && info != nullptr) rc = b.raw(18, info, infoLength);
  if (delimiter != nullptr) v[22] = delimiterByte(*delimiter);
  if (occupancy != nullptr) cuPutU64(v + 23, *occupancy);
  if (capacity != nullptr) cuPutU64(v + 31, *capacity);
  // Offsets 47 and 51 belong to the longer fixed part of FSUpdEx. In FSUpd, whose fixed part is 39
  // bytes, they would fall into the data area and overwrite the texts there.
  if (extended && maxPathLength != nullptr) putU32BE(v + 47, *maxPathLength);
  if (extended && objectCount != nullptr) putU32BE(v + 51, *objectCount);
  if (rc == RC_OK && !b.fitsShortHeader()) rc = RC_NAME_TOO_LONG;
  if (rc != RC_OK) return rc;
  b.finish(extended ? VB_FSUpdEx : VB_FSUpd);
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) {
    logRc(MSG_FS_UPD_SEND_FAILED, rc);
    return rc;
  }
  return endChange(sess, MSG_FS_UPD_END_FAILED);
}

// Sends the request only. On success the transaction stays open, and the caller must go on with
// cuGetFSQryResp until it returns something other than RC_OK.
int query(Sess* sess, bool extended, const qsChar* node, const qsChar* pattern, uint8_t utf8,
          uint32_t tocSetToken) {
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    logRc(MSG_FS_QRY_BEGIN_FAILED, rc);
    return rc;
  }
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  VerbBuilder b(v, extended ? VBLEN_FSQryEnhanced : VBLEN_FSQry, sess);
  // Node and pattern sit side by side in both forms, so one base offset is enough: 13 and 17 when
  // enhanced, 4 and 8 when plain.
  const uint32_t at = extended ? 13 : 4;
  if (extended) {
    v[12] = 1;
    putU32BE(v + 21, tocSetToken);
  }
  if (node != nullptr) rc = b.text(at, FK_NODE, cuAsciiUpperCopy(node).c_str());
  if (rc == RC_OK && pattern != nullptr) {
    rc = b.text(at + 4, FK_ARCH_FSNAME, pattern, CU_WILDCARDS_ENCODE, utf8);
  }
  if (rc == RC_OK && !b.fitsShortHeader()) rc = RC_NAME_TOO_LONG;
  if (rc != RC_OK) return rc;
  b.finish(extended ? VB_FSQryEnhanced : VB_FSQry);
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) {
    if (extended) {
      TRACE(TR_VERBINFO, "received rc: %d trying to send FSQryEnhanced verb\n", rc);
    } else {
      logRc(MSG_FS_QRY_SEND_FAILED, rc);
    }
  }
  return rc;
}

void getDate(const uint8_t* at, qsDate* out) { std::memcpy(out, at, kQsDateBytes); }

}  // namespace

int cuFSAdd(Sess* sess, const qsChar* name, const qsChar* type, const uint8_t* info,
            uint16_t infoLength, qsChar delimiter, uint16_t codePage, uint64_t capacity,
            uint64_t occupancy) {
  if (cuIsEmpty(name)) {
    TRACE(TR_VERBINFO, "cuFSAdd: an empty filespace name passed!\n");
    return RC_INVALID_NAME;
  }
  if (info != nullptr && infoLength != CU_FS_INFO_FULL && infoLength != CU_FS_INFO_SHORT &&
      infoLength != CU_FS_INFO_SHORTEST) {
    TRACE(TR_VERBINFO, "cuFSAdd: unexpected file space information length %u\n",
          static_cast<unsigned>(infoLength));
  }
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    logRc(MSG_FS_ADD_BEGIN_FAILED, rc);
    return rc;
  }
  // Both conditions are needed: the code page must say UTF-8 and the server must know tagged
  // names. Without the server function the names go untagged, though the code page field still
  // carries the caller's value.
  const int utf8 = sessTestFuncMap(sess, FUNC_UTF8_TAGGED) && codePage == CU_FS_CODEPAGE_UTF8 ? 1 : 0;
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  VerbBuilder b(v, VBLEN_FSAdd, sess);
  rc = b.text(4, FK_ARCH_FSNAME, name, CU_WILDCARDS_ENCODE, utf8);
  if (rc == RC_OK && type != nullptr) rc = b.text(8, FK_NODE, type, CU_WILDCARDS_ENCODE, utf8);
  if (rc == RC_OK && info != nullptr) rc = b.raw(12, info, infoLength);
  v[16] = delimiterByte(delimiter);
  putU16BE(v + 17, codePage);
  cuPutU64(v + 19, occupancy);
  cuPutU64(v + 27, capacity);
  if (rc == RC_OK && !b.fitsShortHeader()) rc = RC_NAME_TOO_LONG;
  if (rc != RC_OK) return rc;
  b.finish(VB_FSAdd);
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) {
    logRc(MSG_FS_ADD_SEND_FAILED, rc);
    return rc;
  }
  return endChange(sess, MSG_FS_ADD_END_FAILED);
}

int cuFSUpd(Sess* sess, uint32_t fsID, uint16_t actionVector, const qsChar* name,
            const qsChar* type, const uint8_t* info, uint16_t infoLength,
            const uint64_t* capacity, const uint64_t* occupancy, const qsChar* delimiter,
            uint8_t utf8) {
  return update(sess, false, fsID, actionVector, name, type, info, infoLength, capacity, occupancy,
                delimiter, utf8, nullptr, nullptr);
}

int cuFSUpdEx(Sess* sess, uint32_t fsID, uint16_t actionVector, const qsChar* name,
              const qsChar* type, const uint8_t* info, uint16_t infoLength,
              const uint64_t* capacity, const uint64_t* occupancy, const qsChar* delimiter,
              uint8_t utf8, const uint32_t* maxPathLength, const uint32_t* objectCount) {
  return update(sess, true, fsID, actionVector, name, type, info, infoLength, capacity, occupancy,
                delimiter, utf8, maxPathLength, objectCount);
}

int cuFSDel(Sess* sess, uint32_t fsID, uint8_t repository) {
  if (TR_ON(TR_VERBINFO)) {
    trNlPrintf(__FILE__, __LINE__, MSG_FS_DEL_INFO, static_cast<unsigned>(fsID),
               cuCopyTypeName(repository));
  }
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    logRc(MSG_FS_DEL_BEGIN_FAILED, rc);
    return rc;
  }
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  // The verb has no variable part, so it is laid out by hand: clear the fixed length, fill two
  // fields, then write the header with that same length.
  std::memset(v, 0, VBLEN_FSDel);
  putU32BE(v + 4, fsID);
  v[8] = repository;
  verbPutHeader(v, VB_FSDel, VBLEN_FSDel);
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) {
    logRc(MSG_FS_DEL_SEND_FAILED, rc);
    return rc;
  }
  return endChange(sess, MSG_FS_DEL_END_FAILED);
}

int cuFSQry(Sess* sess, const qsChar* node, const qsChar* pattern, uint8_t utf8) {
  return query(sess, false, node, pattern, utf8, 0);
}

int cuFSQryEnhanced(Sess* sess, const qsChar* node, const qsChar* pattern, uint8_t utf8,
                    uint32_t tocSetToken) {
  return query(sess, true, node, pattern, utf8, tocSetToken);
}

// Decodes straight from the received verb. After an error the entry may be partly filled, so its
// contents count only when the result is RC_OK.
int cuDecodeFSQryReply(Sess* sess, uint8_t* v, int nameKind, int typeKind, bool objectSet,
                       cuFSQryEntry* e, const char* parser) {
  std::memset(e, 0, sizeof *e);
  const uint32_t code = verbCode(v);
  const bool enhanced = code == VB_FSQryRespEnhanced;
  const uint32_t fixed = enhanced ? VBLEN_FSQryRespEnhanced : VBLEN_FSQryResp;
  if (verbLength(v) < fixed) {
    TRACE(TR_VERBINFO, "%s: Invalid field(s) in a verb\n", parser);
    return RC_UNEXPECTED_VERB;
  }
  // The code page is read ahead of the texts because it decides whether name and type are taken as
  // tagged UTF-8.
  e->codePage = getU16BE(v + 21);
  const int utf8 = e->codePage == CU_FS_CODEPAGE_UTF8 ? 1 : 0;
  int rc = verbReadText(sess, v, fixed, 4, 0xFFFF, nameKind, e->name, CU_FS_NAME_CHARS, utf8, parser);
  if (rc == RC_OK) {
    rc = verbReadText(sess, v, fixed, 12, 0xFFFF, typeKind, e->type, CU_FS_TYPE_CHARS, utf8, parser);
  }
  if (rc != RC_OK) return rc;
  const uint8_t* info = nullptr;
  uint16_t infoLen = 0;
  rc = cuGetCheckedField(v, verbLength(v), fixed, 16, objectSet ? 0xFFFF : CU_FS_INFO_MAX, &info,
                         &infoLen, parser);
  if (rc != RC_OK) return rc;
  // Object-set replies may carry a block larger than the entry's array, and this limit keeps the
  // copy inside it. Of a 282-byte block an object-set reply copies 16 bytes and an ordinary one
  // all 282, but infoLength says 282 in both cases.
  const size_t copy = objectSet && infoLen > kObjectSetInfoCopy ? kObjectSetInfoCopy : infoLen;
  if (copy != 0) std::memcpy(e->info, info, copy);
  e->infoLength = infoLen;
  e->fsID = getU32BE(v + 8);
  e->dirDelimiterByte = v[20];
  // An ASCII byte of kind 11 (no host code page): the character itself.
  if (!objectSet) e->dirDelimiter = v[20] < 0x80 ? static_cast<qsChar>(v[20]) : 0;
  getDate(v + 23, &e->backStartDate);
  getDate(v + 30, &e->backCompleteDate);
  // In a plain reply the data area begins at offset 53, so these offsets are read only from the
  // enhanced form.
  if (enhanced) {
    getDate(v + 53, &e->incrImageDate);
    if (sessTestFuncMap(sess, FUNC_UTF8_TAGGED)) e->fsRenameState = v[60];
    if (!objectSet) {
      getDate(v + 61, &e->deletionDate);
      e->maxPathLength = getU32BE(v + 68);
      e->objectCount = getU32BE(v + 72);
    }
  }
  return RC_OK;
}

int cuGetFSQryResp(Sess* sess, cuFSQryEntry* entry) {
  uint8_t* v = nullptr;
  int rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) {
    logRc(MSG_FS_QRY_RECV_FAILED, rc);
    return rc;
  }
  const uint32_t code = verbCode(v);
  // A commit vote is the normal end of the list. A truncated EndTxn fails the length test and ends
  // up as an unexpected verb.
  if (code == VB_EndTxn && verbLength(v) >= VBLEN_EndTxn) {
    if (v[4] == TXN_VOTE_COMMIT) return RC_FINISHED;
    if (v[5] != 2) logRc(MSG_FS_QRY_ABORTED, v[5]);
    return cuTxnOutcome(v[4], v[5]);
  }
  if (code == VB_FSQryResp || code == VB_FSQryRespEnhanced) {
    return cuDecodeFSQryReply(sess, v, FK_ARCH_FSNAME, FK_NODE, false, entry, "cuGetFSQryResp");
  }
  trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_FS_QRY_UNEXPECTED, static_cast<int>(code));
  return RC_UNEXPECTED_VERB;
}
