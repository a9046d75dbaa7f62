// The archive verbs.
#include "session/verbs/cu_archive_verbs.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_insert_services.h"
#include "session/wire/verb_builder.h"
#include "session/wire/verb_strings.h"
#include "trace/verb_codes.h"

namespace {

// Compares without regard to ASCII case and needs both names to end together: "Default" matches,
// "DEFAULT1" does not. A shorter name stops at its own terminator, which differs from the expected
// letter, so nothing is read past its end.
bool isDefaultName(const qsChar* name) {
  static const char16_t kDefault[] = u"DEFAULT";
  if (name == nullptr) return false;
  size_t i = 0;
  for (; kDefault[i] != 0; ++i) {
    qsChar c = name[i];
    if (c >= u'a' && c <= u'z') c = static_cast<qsChar>(c - u'a' + u'A');
    if (c != kDefault[i]) return false;
  }
  return name[i] == 0;
}

}  // namespace

bool cuServerLevelAtLeast(Sess* sess, uint16_t version, uint16_t release, uint16_t level,
                          uint16_t subLevel) {
  uint16_t have[4] = {};
  sessGetServerLevel(sess, &have[0], &have[1], &have[2], &have[3]);
  const uint16_t want[4] = {version, release, level, subLevel};
  for (int i = 0; i < 4; ++i) {
    if (have[i] != want[i]) return have[i] > want[i];
  }
  return true;
}

// Picks one of three verb forms from the server's functions and the file space name, gathers
// everything that can fail, and only then takes the send buffer and builds the verb. The
// enciphered key is held in a local vector that each exit after its creation wipes.
int cuArchIns(Sess* sess, const cuNameSpec* spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const qsChar* owner, const qsChar* descr,
              const uint8_t* objInfo, uint16_t objInfoLen, uint64_t sizeEstimate,
              uint8_t mountWait) {
  if (!cuInvariant(mgmtClass != 0, "mgmtClass != NULL_MGMTCLASS") ||
      !cuInvariant(copyGroup != 0, "copyGroup != NULL_COPYGROUP")) {
    return RC_INVALID_PARM;
  }
  // The first source that applies names the file space: the Mac HFS name when flagged, then the
  // auxiliary name, then the ordinary one. An empty result rules out both normalised forms, since
  // they identify the file space by name.
  std::u16string fs;
  if (spec->bIsMacHfsFS == 1) fs = cuText(spec->macHfsFsName);
  else if (!cuIsEmpty(spec->auxName)) fs = cuText(spec->auxName);
  else fs = cuText(spec->fs);
  const bool longForm = sessTestFuncMap(sess, FUNC_INSERT_ENC_KEY) && !fs.empty();
  const bool shortForm = !longForm && !TF_NONORMVERB.set && !fs.empty() &&
                         sessTestFuncMap(sess, FUNC_NORMALISED_VERBS);
  // Only the plain ArchIns identifies the file space by number, so an id of zero is refused for
  // that form alone.
  if (!longForm && !shortForm && !cuInvariant(spec->fsID != 0, "fsID != NULL_FSID")) {
    return RC_INVALID_PARM;
  }
  const int utf8 = spec->groupFlag;
  std::u16string hl, ll;
  // Literal names are converted here for an insert; cuArchQry calls the same helper with its query
  // flag set and with the case setting of the name spec.
  int rc = cuWireNames(sess, spec->hl, spec->ll, spec->dirDelim, false, 0, &hl, &ll);
  if (rc != RC_OK) return rc;
  std::vector<uint8_t> key;
  // Without key text the long form is still used, and its key descriptor is simply not filled.
  if (longForm && !cuIsEmpty(spec->encKeyText)) {
    rc = cuMakeKeyField(sess, spec->encKeyText, &key);
    if (rc != RC_OK) return rc;
  }
  // The normalised forms carry class and copy group by name, so the numeric ids are translated
  // first. The plain form sends the numbers and skips this lookup.
  cuPolicyNames names;
  if (longForm || shortForm) {
    rc = cuGetPolicyNames(sess, mgmtClass, 1, &names);
    // On a server with retention protection the name DEFAULT is replaced by the actual name of the
    // default class. The last character is then set to zero, so the name is terminated whatever
    // the service wrote.
    if (rc == RC_OK && sessTestFuncMap(sess, FUNC_RETENTION_PROTECTION) &&
        isDefaultName(names.cls.mgmtClass)) {
      rc = cuInsert().defaultClassName(sess, names.cls.mgmtClass, CU_POLICY_NAME_CHARS);
      names.cls.mgmtClass[CU_POLICY_NAME_CHARS - 1] = 0;
    }
    if (rc != RC_OK) {
      cuWipe(&key);
      return rc;
    }
  }
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) {
    cuWipe(&key);
    return RC_COMM_GONE;
  }
  if (TR_ON(TR_VERBINFO)) {
    trNlPrintf(__FILE__, __LINE__, MSG_ARCH_INS_OBJECT, hl.c_str(), ll.c_str());
    trNlPrintf(__FILE__, __LINE__, MSG_ARCH_INS_DESCR, cuText(descr).c_str());
    trNlPrintf(__FILE__, __LINE__, MSG_ARCH_INS_CLASS, static_cast<int>(mgmtClass),
               static_cast<int>(copyGroup));
  }
  const uint8_t* info = objInfo;
  // A null objInfo forces the length to zero, so a stray objInfoLen cannot make the builder read
  // from null.
  const uint16_t infoLen = objInfo != nullptr ? objInfoLen : 0;
  if (longForm || shortForm) {
    // The fixed length passed here sets where the data area begins: byte 83 for the long form, 70
    // for the short one.
    VerbBuilder b(v, longForm ? CU_ARCH_INS_NORM_LONG : CU_ARCH_INS_NORM_SHORT, sess);
    v[4] = longForm ? 2 : 0;
    rc = cuPutNormalisedNames(&b, sess, names, fs, objType, hl, ll, utf8);
    // Each step runs only while rc is still 0, so the first failure is kept and the rest are
    // skipped. The calls follow the order of the data area, so moving one would also move its
    // bytes on the wire.
    if (rc == RC_OK) rc = b.owner(38, owner, CU_WILDCARDS_LITERAL, false);
    if (rc == RC_OK) rc = b.text(42, FK_DESCRIPTION, descr, CU_WILDCARDS_LITERAL, utf8);
    if (rc == RC_OK) rc = b.raw(46, info, infoLen);
    cuPutU64(v + 50, sizeEstimate);
    v[66] = mountWait;
    // The key goes last, and its descriptor at offset 67 exists only in the long form; in the
    // short form those bytes are not a key descriptor.
    if (rc == RC_OK && longForm && !key.empty()) rc = b.raw(67, key.data(), key.size());
    // Checked after the last variable field, since only then is the total length known. finish
    // comes afterwards, so an oversized verb never gets its header.
    if (rc == RC_OK && !b.fitsShortHeader()) rc = RC_NAME_TOO_LONG;
    if (rc == RC_OK) b.finish(VB_ArchInsNorm);
  } else {
    // The older form has no name fields for node, domain or class, so its offsets differ from the
    // ones above and the two branches must be kept apart.
    VerbBuilder b(v, VBLEN_ArchIns, sess);
    putU32BE(v + 4, spec->fsID);
    v[8] = objType;
    rc = b.text(9, FK_HL, hl.c_str(), CU_WILDCARDS_LITERAL, utf8);
    if (rc == RC_OK) rc = b.text(13, FK_LL, ll.c_str(), CU_WILDCARDS_LITERAL, utf8);
    putU32BE(v + 17, copyGroup);
    putU32BE(v + 21, mgmtClass);
    if (rc == RC_OK) rc = b.owner(25, owner, CU_WILDCARDS_LITERAL, false);
    if (rc == RC_OK) rc = b.text(29, FK_DESCRIPTION, descr, CU_WILDCARDS_LITERAL, utf8);
    if (rc == RC_OK) rc = b.raw(33, info, infoLen);
    cuPutU64(v + 37, sizeEstimate);
    v[46] = mountWait;
    if (rc == RC_OK && !b.fitsShortHeader()) rc = RC_NAME_TOO_LONG;
    if (rc == RC_OK) b.finish(VB_ArchIns);
  }
  cuWipe(&key);
  if (rc != RC_OK) return rc;
  rc = cuSendLogged(sess, v, MSG_ARCH_INS_SEND_FAILED);
  // The length is read from the header before memset starts, so clearing the header along with the
  // rest is no problem. It happens whether or not the send succeeded.
  if (longForm) std::memset(v, 0, verbLength(v));  // the enciphered key
  return rc;
}

// The action vector is sent as the caller gives it and is not derived from the pointers, so the
// caller keeps the two in step. A new owner and description, for example, go with 0x0001 | 0x0004
// = 0x0005.
int cuArchUpd(Sess* sess, uint8_t utf8, uint64_t objectId, const qsChar* newOwner,
              const uint8_t* newObjInfo, uint16_t newObjInfoLen, const qsChar* newDescr,
              uint16_t actionVector) {
  // Components compare in order: 3.1.2.1 is older than 3.1.10.0.
  if (!cuServerLevelAtLeast(sess, 3, 1, 2, 1)) return RC_DOWNLEVEL_SERVER;
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  VerbBuilder b(v, VBLEN_ArchUpd, sess);
  cuPutU64(v + 4, objectId);
  putU16BE(v + 12, actionVector);
  int rc = RC_OK;
  if (newOwner != nullptr) rc = b.owner(14, newOwner, CU_WILDCARDS_LITERAL, false);
  // The test is for null and not for length, so a non-null objInfo of length zero still goes
  // through the builder.
  if (rc == RC_OK && newObjInfo != nullptr) rc = b.raw(18, newObjInfo, newObjInfoLen);
  if (rc == RC_OK && newDescr != nullptr) {
    rc = b.text(22, FK_DESCRIPTION, newDescr, CU_WILDCARDS_ENCODE, utf8);
  }
  if (rc == RC_OK && !b.fitsShortHeader()) rc = RC_NAME_TOO_LONG;
  if (rc != RC_OK) return rc;
  b.finish(VB_ArchUpd);
  if (TR_ON(TR_VERBINFO)) {
    trNlPrintf(__FILE__, __LINE__, MSG_ARCH_UPD_PARTS, newOwner != nullptr ? "yes" : "no",
               newObjInfo != nullptr ? "yes" : "no");
  }
  return cuSendLogged(sess, v, MSG_ARCH_UPD_SEND_FAILED);
}

// The fixed part holds the whole verb, so no builder is needed. The trace shows the id as two
// halves: 0x0000000500000007 appears as 5 and 7.
int cuArchDel(Sess* sess, uint64_t objectId) {
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  std::memset(v, 0, VBLEN_ArchDel);
  cuPutU64(v + 4, objectId);
  verbPutHeader(v, VB_ArchDel, VBLEN_ArchDel);
  if (TR_ON(TR_VERBINFO)) {
    trNlPrintf(__FILE__, __LINE__, MSG_ARCH_DEL, static_cast<unsigned>(objectId >> 32),
               static_cast<unsigned>(objectId));
  }
  return cuSendLogged(sess, v, MSG_ARCH_DEL_SEND_FAILED);
}

// Sends the query only; the caller reads the replies. Names, owner and description go with
// wildcards encoded, so that patterns keep their meaning, where the insert sends them as literal
// text.
int cuArchQry(Sess* sess, const qsChar* node, const cuNameSpec* spec, uint8_t objType,
              uint32_t mgmtClass, uint32_t copyGroup, const qsChar* owner, uint8_t ordering,
              const qsDate* insLower, const qsDate* insUpper, const qsDate* expLower,
              const qsDate* expUpper, const qsChar* descr) {
  std::u16string hl, ll;
  int rc = cuWireNames(sess, spec->hl, spec->ll, spec->dirDelim, true, spec->bIsFSCaseSensitive,
                       &hl, &ll);
  if (rc != RC_OK) return rc;
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  const int utf8 = spec->groupFlag;
  VerbBuilder b(v, VBLEN_ArchQry, sess);
  // Node names are sent in upper case, so the caller may pass any ASCII case.
  rc = b.text(4, FK_NODE, cuAsciiUpperCopy(node).c_str());
  putU32BE(v + 8, spec->fsID);
  v[12] = objType;
  if (rc == RC_OK) rc = b.text(13, FK_HL, hl.c_str(), CU_WILDCARDS_ENCODE, utf8);
  if (rc == RC_OK) rc = b.text(17, FK_LL, ll.c_str(), CU_WILDCARDS_ENCODE, utf8);
  putU32BE(v + 21, copyGroup);
  putU32BE(v + 25, mgmtClass);
  if (rc == RC_OK) rc = b.owner(29, owner, CU_WILDCARDS_ENCODE, true);
  v[33] = ordering;
  cuPutDate(v + 34, insLower);
  cuPutDate(v + 41, insUpper);
  cuPutDate(v + 48, expLower);
  cuPutDate(v + 55, expUpper);
  if (rc == RC_OK) rc = b.text(62, FK_DESCRIPTION, descr, CU_WILDCARDS_ENCODE, utf8);
  // Several long patterns together can exceed the short header even when each one fits its own
  // field, hence the test on the total.
  if (rc == RC_OK && !b.fitsShortHeader()) rc = RC_NAME_TOO_LONG;
  if (rc != RC_OK) return rc;
  b.finish(VB_ArchQry);
  return cuSendLogged(sess, v, MSG_ARCH_QRY_SEND_FAILED);
}

int cuArchDescQry(Sess* sess, const qsChar* node, const qsChar* owner, const qsDate* insLower,
                  const qsDate* insUpper, const qsChar* descr, uint8_t utf8) {
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  VerbBuilder b(v, VBLEN_ArchDescQry, sess);
  int rc = RC_OK;
  // A null node skips the field altogether, whereas a null description or owner is handed to the
  // builder.
  if (node != nullptr) rc = b.text(4, FK_NODE, cuAsciiUpperCopy(node).c_str());
  if (rc == RC_OK) rc = b.text(8, FK_DESCRIPTION, descr, CU_WILDCARDS_ENCODE, utf8);
  if (rc == RC_OK) rc = b.owner(12, owner, CU_WILDCARDS_ENCODE, true);
  cuPutDate(v + 16, insLower);
  cuPutDate(v + 23, insUpper);
  if (rc == RC_OK && !b.fitsShortHeader()) rc = RC_NAME_TOO_LONG;
  if (rc != RC_OK) return rc;
  b.finish(VB_ArchDescQry);
  rc = sessSendVerb(sess, v);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "cuArchDescQry: Received rc: %d trying to send ArchQry verb\n", rc);
  }
  return rc;
}

// All checks on type and list come before the function test, so a bad argument is reported as such
// even on a server that lacks the verb. Nothing touches the send buffer until every check has
// passed.
int cuSignalObj(Sess* sess, uint8_t signalType, qsLinkedList* list) {
  if (signalType < SIGNAL_EVENT || signalType > SIGNAL_RELEASE) return RC_INVALID_PARM;
  std::vector<uint64_t> ids;
  if (list != nullptr) {
    for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
      const auto* id = static_cast<const uint64_t*>(list->getData(list, n));
      // An element without data still takes a place in the list, as id 0, so the count matches the
      // list.
      ids.push_back(id != nullptr ? *id : 0);
    }
  }
  // A group limit of 0 lets one object through, as it does a transaction.
  const size_t limit = std::max<size_t>(1, sessGetUint16(sess, sessAttrId::txnGroupLimit));
  // Three limits apply: the transaction group limit, the size of the verb buffer and the 16-bit
  // byte count of the descriptor. The last allows 8,191 ids (65,528 bytes), as 8,192 would need
  // 65,536.
  if (ids.size() > limit ||
      VBLEN_ObjectSignal + 8 * ids.size() > VERB_BUFFER_LEN || 8 * ids.size() > 0xFFFF) {
    return RC_INVALID_PARM;
  }
  if (!sessTestFuncMap(sess, FUNC_OBJECT_SIGNAL)) {
    TRACE(TR_VERBINFO, "cuSignalobj: server downlevel.\n");
    return RC_DOWNLEVEL_SERVER;
  }
  uint8_t* v = sessGetBuffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  std::memset(v, 0, VBLEN_ObjectSignal);
  v[13] = signalType;
  // With no ids the descriptor keeps the zeros from the memset, which gives an empty list.
  if (!ids.empty()) {
    putU16BE(v + 14, 0);
    putU16BE(v + 16, static_cast<uint16_t>(8 * ids.size()));
    cuPutIdList(v + VBLEN_ObjectSignal, ids.data(), static_cast<uint32_t>(ids.size()));
  }
  // Each id adds 8 bytes to the fixed 38, so three ids make a verb of 62 bytes.
  verbPutHeader(v, VB_ObjectSignal, static_cast<uint32_t>(VBLEN_ObjectSignal + 8 * ids.size()));
  const int rc = sessSendVerb(sess, v);
  if (rc != RC_OK) TRACE(TR_VERBINFO, "Received rc: %d trying to send VB_ObjectSignal\n", rc);
  return rc;
}
