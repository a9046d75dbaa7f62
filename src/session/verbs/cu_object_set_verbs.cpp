// The object-set verbs.
#include "session/verbs/cu_object_set_verbs.h"

#include <cstring>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_txn.h"
#include "session/wire/verb_builder.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"
#include "trace/verb_codes.h"

namespace {

// Sends the object-set requests and parses their replies. Each request function fills the
// session's send buffer through a VerbBuilder, gives up at the first field that fails and sends
// only a complete verb. The list readers take one reply per call and show the received verb to
// listControl first, so the end of the transaction, a Confirm or a volume request comes back as a
// result code before a reply field is read. Of the three queries only cuFSObjectSetQry opens a
// transaction itself; the other two send just their verb.
constexpr int kKindAscii = 11;
constexpr int kKindFsName = 5;
constexpr uint8_t kReasonNoMatch = 2;
constexpr uint8_t kReasonNoMedia = 42;

// The verbs that end or interrupt a reply list: the reader's result, or
// -1 for any other verb. fsReader logs an abort as a message, the others
// trace it.
int listControl(const uint8_t* v, const char* parser, bool fsReader) {
  const uint32_t code = verbCode(v);
  // The length is tested before bytes 4 and 5 are read. An EndTxn that is too short falls through
  // to -1, and the readers then refuse it as an unexpected verb; a short GetVolumeInfo goes the
  // same way.
  if (code == VB_EndTxn && verbLength(v) >= VBLEN_EndTxn) {
    if (v[4] == TXN_VOTE_COMMIT) return RC_FINISHED;
    // Reasons 2 and 42 skip only the logging: the vote and reason still go through cuTxnOutcome
    // below, so the caller learns of them from the result.
    if (v[5] != kReasonNoMatch && v[5] != kReasonNoMedia) {
      if (fsReader) {
        trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_FS_QRY_ABORTED, v[5]);
      } else {
        TRACE(TR_VERBINFO, "%s: Server aborted txn, reason: %d\n", parser, v[5]);
      }
    }
    return cuTxnOutcome(v[4], v[5]);
  }
  if (code == VB_Confirm) return RC_OBJSET_CONFIRM;
  if (code == VB_GetVolumeInfo && verbLength(v) >= VBLEN_GetVolumeInfo) {
    if (v[13] == 1) return RC_OBJSET_VOLUME_FIRST;
    if (v[13] == 3) return RC_OBJSET_VOLUME_LAST;
    return RC_OBJSET_VOLUME_OTHER;
  }
  // The callers take any result of 0 or more as final and return it, so a control result added
  // above must not be negative.
  return -1;
}

int outOfSequence(const char* parser) {
  TRACE(TR_VERBINFO, "%s: Out of sequence verb received; EndTxn wanted\n", parser);
  return RC_UNEXPECTED_VERB;
}

// Receives the next reply of a list: 0 with *verb a reply of the code at
// least fixed bytes long, else the reader's result.
int receiveReply(Sess* sess, uint32_t code, uint32_t fixed, const char* parser, uint8_t** verb) {
  int rc = sessRecvVerb(sess, verb);
  if (rc != RC_OK) return rc;
  const int control = listControl(*verb, parser, false);
  if (control >= 0) return control;
  if (verbCode(*verb) != code) return outOfSequence(parser);
  // The readers use fixed offsets without further tests, up to v[96] in cuObjectSetQryResp, so a
  // reply shorter than its fixed part has to stop here.
  return verbLength(*verb) < fixed ? static_cast<int>(RC_UNEXPECTED_VERB) : static_cast<int>(RC_OK);
}

// The capacity passed on is the constant, not a size taken from dest, so each dest must be an
// array of at least CU_OBJSET_TEXT_CHARS characters.
int readAscii(Sess* s, uint8_t* v, uint32_t fixed, uint32_t at, qsChar* dest, const char* parser) {
  return verbReadText(s, v, fixed, at, 0xFFFF, kKindAscii, dest, CU_OBJSET_TEXT_CHARS, 0, parser);
}

void getDate(const uint8_t* at, qsDate* out) { std::memcpy(out, at, kQsDateBytes); }

}  // namespace

int cuObjectDescQry(Sess* sess, uint8_t objectSetType, const qsChar* node, const qsChar* owner,
                    const qsDate* insLower, const qsDate* insUpper, const qsChar* descr) {
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  VerbBuilder b(v, VBLEN_ObjectDescQry, sess);
  v[4] = 1;
  // The order of these calls is the order of the strings in the data area: node, description,
  // owner. Once one fails, the rc tests skip the rest.
  int rc = b.text(5, FK_NODE, cuAsciiUpperCopy(node).c_str());
  if (rc == RC_OK) rc = b.text(9, FK_NODE_AFTER, descr, CU_WILDCARDS_ENCODE);
  if (rc == RC_OK) rc = b.owner(13, owner, CU_WILDCARDS_ENCODE, true);
  // The fixed fields are stored whatever rc holds; the return below comes before finish and send,
  // so a partly filled verb never leaves.
  cuPutDate(v + 17, insLower);
  cuPutDate(v + 24, insUpper);
  v[31] = objectSetType;
  // The short header has a 16-bit length, which several texts can exceed together even when each
  // one fits. cuObjectSetQuery, whose verb has the extended header, makes no such test.
  if (rc == RC_OK && !b.fitsShortHeader()) rc = RC_NAME_TOO_LONG;
  if (rc != RC_OK) return rc;
  b.finish(VB_ObjectDescQry);
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "cuObjectDescQry: Received rc: %d trying to send ObjectDescQry verb\n", rc);
  }
  return rc;
}

int cuObjectDescQryResp(Sess* sess, cuObjectDesc* out) {
  static const char* kParser = "cuObjectDescQryResp";
  // Cleared before receiving, so a call that ends in a control code leaves an empty record instead
  // of the previous entry.
  std::memset(out, 0, sizeof *out);
  uint8_t* v = nullptr;
  int rc = receiveReply(sess, VB_ObjectDescQryResp, VBLEN_ObjectDescQryResp, kParser, &v);
  if (rc != RC_OK) return rc;
  rc = readAscii(sess, v, VBLEN_ObjectDescQryResp, 5, out->descr, kParser);
  if (rc == RC_OK) rc = readAscii(sess, v, VBLEN_ObjectDescQryResp, 9, out->owner, kParser);
  if (rc != RC_OK) return rc;
  getDate(v + 13, &out->insDate);
  out->descrVer = v[20];
  out->objectSetType = v[21];
  return RC_OK;
}

int cuObjectSetQuery(Sess* sess, const qsChar* node, const qsChar* owner,
                     const qsChar* objectSetName, uint8_t objectSetType, const qsChar* descr,
                     const qsDate* insLower, const qsDate* insUpper, const qsDate* expLower,
                     const qsDate* expUpper, uint8_t dataType, uint8_t tocReqd) {
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  VerbBuilder b(v, VBLEN_ObjectSetQuery, sess);
  v[12] = 2;
  // The upper-casing works in place, so it is done on a local copy and the caller's name stays as
  // it was.
  std::u16string name = cuText(objectSetName);
  cuUpperCaseName(name.data());
  int rc = b.text(13, FK_NODE, cuAsciiUpperCopy(node).c_str());
  if (rc == RC_OK) rc = b.owner(17, owner, CU_WILDCARDS_ENCODE, true);
  if (rc == RC_OK) rc = b.text(21, FK_NODE, name.c_str(), CU_WILDCARDS_ENCODE);
  v[25] = objectSetType;
  if (rc == RC_OK) rc = b.text(26, kKindAscii, descr, CU_WILDCARDS_ENCODE);
  cuPutDate(v + 30, insLower);
  cuPutDate(v + 37, insUpper);
  cuPutDate(v + 44, expLower);
  cuPutDate(v + 51, expUpper);
  v[58] = dataType;
  v[59] = tocReqd;
  if (rc != RC_OK) return rc;
  b.finish(VB_ObjectSetQuery);
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "cuObjectSetQuery: Received rc: %d trying to send ObjectSetQuery verb\n", rc);
  }
  return rc;
}

int cuObjectSetQryResp(Sess* sess, cuObjectSetRecord* out) {
  static const char* kParser = "cuObjectSetQryResp";
  // This also overwrites fsNameList without freeing it. A caller that reuses one record for a
  // whole list must free the previous name list before each call.
  std::memset(out, 0, sizeof *out);
  const uint32_t fixed = VBLEN_ObjectSetInsNorm;
  uint8_t* v = nullptr;
  int rc = receiveReply(sess, VB_ObjectSetInsNorm, fixed, kParser, &v);
  if (rc != RC_OK) return rc;
  // Pairs each descriptor's offset with the array that receives its text. The descriptor at 31 is
  // left out because its list has no fixed capacity and is allocated below.
  struct {
    uint32_t at;
    qsChar* dest;
  } texts[] = {{13, out->nodeName}, {17, out->platform},   {21, out->domainName},
               {25, out->objectSetName}, {35, out->descr}, {39, out->command},
               {43, out->langAttr},  {78, out->serverName}, {92, out->nodeNmList}};
  for (const auto& t : texts) {
    rc = readAscii(sess, v, fixed, t.at, t.dest, kParser);
    if (rc != RC_OK) return rc;
  }
  // Handled after the other texts, so none of their error returns has an allocation to release.
  const uint8_t* list = nullptr;
  uint16_t listLen = 0;
  rc = cuGetCheckedField(v, verbLength(v), fixed, 31, 0xFFFF, &list, &listLen, kParser);
  if (rc != RC_OK) return rc;
  if (listLen != 0) {
    // Room for one character per wire byte and the terminator: a field of 40 bytes gets 41
    // characters.
    const size_t chars = size_t{listLen} + 1;  // twice the field's bytes plus 2
    out->fsNameList = static_cast<qsChar*>(memAlloc(chars * sizeof(qsChar), __FILE__, __LINE__));
    if (out->fsNameList == nullptr) return RC_NO_MEMORY;
    rc = cuExtractSessStringField(kKindAscii, out->fsNameList, chars, const_cast<uint8_t*>(list),
                                  listLen, sess, 0, sessGetClientType(sess));
    if (rc != RC_OK) {
      // The pointer is reset as well, so a caller that frees the list after an error does not free
      // it twice.
      memFree(out->fsNameList, __FILE__, __LINE__);
      out->fsNameList = nullptr;
      return rc;
    }
  }
  // Nothing can fail from here on. After an error the numeric fields and the date are therefore
  // still zero, though some texts may already be filled.
  out->version = v[12];
  out->objectSetType = v[29];
  out->tocExists = v[30];
  out->retention = getU32BE(v + 47);
  getDate(v + 51, &out->generationDate);
  out->objId = cuGetU64(v + 58);
  out->protocol = v[82];
  out->dataType = v[83];
  out->baseObjId = cuGetU64(v + 84);
  out->baseDataType = v[96];
  return RC_OK;
}

int cuFSObjectSetQry(Sess* sess, const qsChar* node, const qsChar* fsName,
                     const qsChar* objSetName, const uint8_t* volType, int keepCase, uint8_t utf8) {
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_FS_QRY_BEGIN_FAILED, rc);
    return rc;
  }
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  VerbBuilder b(v, VBLEN_FSObjectSetQry, sess);
  // A null argument skips its call and leaves the descriptor zero, which is how the verb says that
  // the field was not given.
  if (node != nullptr) rc = b.text(4, FK_NODE, cuAsciiUpperCopy(node).c_str());
  if (rc == RC_OK && fsName != nullptr) {
    rc = b.text(8, FK_ARCH_FSNAME, fsName, CU_WILDCARDS_ENCODE, utf8);
  }
  if (rc == RC_OK && objSetName != nullptr) {
    std::u16string name = cuText(objSetName);
    if (!keepCase) cuUpperCaseName(name.data());
    rc = b.text(12, FK_NODE, name.c_str());
  }
  // A null volType and a given value of 0 look the same on the wire: byte 16 is zero in both
  // cases.
  if (volType != nullptr) v[16] = *volType;
  if (rc == RC_OK && !b.fitsShortHeader()) rc = RC_NAME_TOO_LONG;
  if (rc != RC_OK) return rc;
  b.finish(VB_FSObjectSetQry);
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) TRACE(TR_VERBINFO, "cuFSObjectSetQry:  error sending verb - rc = %d\n", rc);
  return rc;
}

int cuGetObjSetFSQryResp(Sess* sess, cuFSQryEntry* entry) {
  static const char* kParser = "cuGetObjSetFSQryResp";
  uint8_t* v = nullptr;
  const int rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "cuGetObjSetFSQryResp: error receiving verb %d\n", rc);
    return rc;
  }
  const int control = listControl(v, kParser, true);
  if (control >= 0) return control;
  const uint32_t code = verbCode(v);
  // Two reply layouts are accepted here, which is why this reader does not go through
  // receiveReply, which matches a single code.
  if (code == VB_FSQryRespEnhanced || code == VB_FSQryResp) {
    return cuDecodeFSQryReply(sess, v, kKindFsName, kKindAscii, true, entry, kParser);
  }
  trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_FS_QRY_UNEXPECTED, static_cast<int>(code));
  return RC_UNEXPECTED_VERB;
}

int cuSendGetVolumeInfoResp(Sess* sess, uint8_t volumeType, const qsChar* volumeName,
                            const uint8_t* recSpecs, uint16_t recSpecsLength) {
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  VerbBuilder b(v, VBLEN_GetVolumeInfoResp, sess);
  v[12] = 2;
  v[13] = volumeType;
  // The records go in before the name although their descriptor has the higher offset, because the
  // data area holds them in that order. Null recSpecs counts as length 0, whatever recSpecsLength
  // says.
  int rc = b.raw(18, recSpecs, recSpecs != nullptr ? recSpecsLength : 0);
  if (rc == RC_OK) rc = b.text(14, FK_NODE, volumeName);
  if (rc != RC_OK) return rc;
  b.finish(VB_GetVolumeInfoResp);
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO,
          "cuSendGetVolumeInfoResp: Received rc: %d trying to send GetVolumeInfoResp verb\n", rc);
  }
  return rc;
}
