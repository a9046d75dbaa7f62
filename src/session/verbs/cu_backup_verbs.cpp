// The backup verbs.
#include "session/verbs/cu_backup_verbs.h"

#include <unicode/uchar.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/nls/msg_numbers.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_insert_services.h"
#include "session/wire/verb_builder.h"
#include "session/wire/verb_strings.h"
#include "trace/verb_codes.h"

namespace {

// The client type that renameObject tests for: with it a rename keeps the merge value at byte 26,
// even on a server that has FUNC_FORCE_RENAME_MERGE.
constexpr int kCtCLAPI = 4;

void traceInsert(Sess*, const std::u16string& hl, const std::u16string& ll, uint8_t objType,
                 uint32_t mgmtClass, uint32_t copyGroup) {
  if (!TR_ON(TR_VERBINFO)) return;
  qsChar type[24];
  cuObjectTypeName(type, 24, objType);
  trNlPrintf(__FILE__, __LINE__, MSG_BACK_INS_OBJECT, hl.c_str(), ll.c_str());
  trNlPrintf(__FILE__, __LINE__, MSG_BACK_INS_TYPE, type);
  trNlPrintf(__FILE__, __LINE__, MSG_BACK_INS_CLASS, static_cast<int>(mgmtClass),
             static_cast<int>(copyGroup));
}

// The file-space name an insert sends and the name whose id and UTF-8 flag
// go with it.
struct InsertFs {
  std::u16string name;
  // Borrowed from the caller, spec or fsSpec. insert takes fsID and groupFlag from here, not from
  // its own spec, so that the id and the UTF-8 flag match the file space that was chosen.
  const cuNameSpec* owner;
};

// The first match wins: fsSpec when useFsSpec is exactly 1, then the group name, the Mac HFS name,
// the auxiliary name and last the plain file-space name. In the first case the id and flag come
// from fsSpec as well, while hl and ll are still taken from spec. In the others they come from
// spec, even though the name may not be spec->fs.
InsertFs insertFsName(const cuNameSpec* spec, const cuNameSpec* fsSpec, int useFsSpec) {
  if (fsSpec != nullptr && useFsSpec == 1) return {cuText(fsSpec->fs), fsSpec};
  if (!cuIsEmpty(spec->groupFsName)) return {cuText(spec->groupFsName), spec};
  if (spec->bIsMacHfsFS == 1) return {cuText(spec->macHfsFsName), spec};
  if (!cuIsEmpty(spec->auxName)) return {cuText(spec->auxName), spec};
  return {cuText(spec->fs), spec};
}

// True when a group name is set, is not the same text as fs, and bNoResolve is 0. insertHl and
// queryNames both rely on it to decide whether the member's own file space must be kept in front
// of hl.
bool groupNameDiffers(const cuNameSpec* spec) {
  return !cuIsEmpty(spec->groupFsName) && cuText(spec->groupFsName) != cuText(spec->fs) &&
         spec->bNoResolve == 0;
}

// The high-level name of cuBackIns: hl, or the file-space prefix and hl
// for a group file space.
std::u16string insertHl(const cuNameSpec* spec) {
  const std::u16string hl = cuText(spec->hl);
  // The prefix is added for a workWord8 of 31, 32 or 33 and no other value. With group name "/vg",
  // fs "/data", hl "/dir", workWord8 32 and no alias in use, the result is "/data/dir", so the
  // path still tells which file space within the group it came from.
  if (!groupNameDiffers(spec) || spec->workWord8 < 31 || spec->workWord8 > 33) return hl;
  std::u16string prefix;
  if (spec->bUseVolAlias == 1 || spec->workWords7_1 == 1) {
    prefix = cuText(spec->aliasFsName);
  } else {
    prefix = cuText(spec->fs);
    // Upper-cases the copied prefix in place. hl is appended afterwards and keeps its case.
    if (spec->bUncForm == 1) cuUpperCaseName(prefix.data());
  }
  return prefix + hl;
}

// The recognition token of the enhanced inserts: sent, or left out with
// the bypass flag.
struct Token {
  // Points at the caller's CU_RECOG_TOKEN_LEN bytes without copying them, so the caller's token
  // must stay valid until the verb is built.
  const uint8_t* bytes = nullptr;  // null: not sent
  uint8_t bypass = 0;
};

// There are three outcomes. A real token is passed on with bypass 0. A real token under the
// BYPASSRECOGTOKEN trace flag is withheld with bypass 1. A null or all-zero token is not sent, and
// bypassRecogCheck decides by object type whether the bypass flag is set.
Token recognitionToken(const uint8_t* token, uint8_t objType) {
  Token t;
  const bool zero = token == nullptr || cuAllZero(token, CU_RECOG_TOKEN_LEN);
  if (!zero && TF_BYPASSRECOGTOKEN.set) {
    TRACE(TR_VERBINFO, "Bypassing subfile recognition token.\n");
    t.bypass = 1;
  } else if (zero) {
    t.bypass = cuInsert().bypassRecogCheck(objType) == 1 ? 1 : 0;
  } else {
    t.bytes = token;
  }
  return t;
}

// Lower-cases a name character by character (BMP characters whose case
// round-trips).
void lowerCase(qsChar* p, size_t n) {
  for (size_t i = 0; i < n && p[i] != 0; ++i) {
    const UChar32 lo = u_tolower(p[i]);
    // The round-trip test leaves a character alone when lower-casing would lose what it was. The
    // Kelvin sign U+212A lowers to "k", but "k" goes back up to "K" (U+004B), so it stays. The
    // 0xFFFF bound keeps the result within one qsChar, so the length of the name does not change.
    if (lo != p[i] && lo <= 0xFFFF && u_toupper(lo) == p[i]) p[i] = static_cast<qsChar>(lo);
  }
}

// The high-level name of the backup queries, after the file-space prefix
// (BackQry only), InsertSlashHack and its case rule.
int queryNames(Sess* sess, const cuNameSpec* spec, bool withPrefix, std::u16string* hl,
               std::u16string* ll) {
  std::u16string h = cuText(spec->hl);
  const bool aliasBar = spec->workWords2_3 != 0;
  std::u16string alias;
  if (withPrefix && groupNameDiffers(spec)) {
    if (spec->bUseVolAlias == 1 || spec->workWords7_1 == 1) {
      // The bar is appended when workWords2_3 is set. It marks where the alias ends: the steps
      // below search for it to choose the case rule, and the length of alias, bar included, is
      // used to restore the prefix at the end.
      alias = cuText(spec->aliasFsName) + (aliasBar ? u"|" : u"");
      h = alias + h;
    } else {
      h = cuText(spec->fs) + h;
    }
  }
  int rc = cuWireNames(sess, h.c_str(), spec->ll, spec->dirDelim, false, 0, hl, ll);
  if (rc != RC_OK) return rc;
  const std::u16string fs = cuText(spec->fs);
  const size_t bar = hl->find(u'|');
  // The case rule has three branches. For a SystemState file space the part before the bar (or the
  // whole name without one) is lower-cased and the rest is folded by the server rule. A name that
  // begins with two backslashes and has no bar is lower-cased whole. Any other name is folded by
  // the server rule alone.
  if (fs.find(u"\\SystemState\\NULL\\") != std::u16string::npos) {
    const size_t cut = bar == std::u16string::npos ? hl->size() : bar;
    lowerCase(hl->data(), cut);
    if (cut < hl->size()) {
      std::u16string rest = hl->substr(cut);
      cuFoldForServer(sess, &rest, spec->bIsFSCaseSensitive);
      *hl = hl->substr(0, cut) + rest;
    }
  } else if (bar == std::u16string::npos && hl->size() >= 2 && (*hl)[0] == u'\\' &&
             (*hl)[1] == u'\\') {
    lowerCase(hl->data(), hl->size());
  } else {
    cuFoldForServer(sess, hl, spec->bIsFSCaseSensitive);
  }
  // The steps above may have changed the case of the alias, so its original spelling is written
  // back over the first alias.size() characters. This relies on the alias still standing at the
  // front with its length unchanged. The size test keeps replace from touching a shorter name.
  if (aliasBar && !alias.empty() && hl->size() >= alias.size()) {
    hl->replace(0, alias.size(), alias);
  }
  cuFoldForServer(sess, ll, spec->bIsFSCaseSensitive);
  return RC_OK;
}

// The UTF-8 byte count of a wide text.
size_t utf8Length(const qsChar* text) {
  // Called with no destination, just to obtain the byte count. Null text counts as empty, and a
  // negative result is reported as 0 bytes.
  const long n = qstr::WideToMb(nullptr, text != nullptr ? text : u"", 0);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

// The verbs are built in place in this session buffer. Callers must test for null and return
// RC_COMM_GONE before they write to it.
uint8_t* buffer(Sess* sess) { return sessGetBuffer(sess); }

// Sends the verb when it fits its short header (else 119).
int finishShort(VerbBuilder& b, uint32_t code) {
  // Tested before the header is written. A caller gets RC_NAME_TOO_LONG and must not send what is
  // in the buffer.
  if (!b.fitsShortHeader()) return RC_NAME_TOO_LONG;
  b.finish(code);
  return RC_OK;
}

}  // namespace

// ---- Inserts ------------------------------------------------------------------------

namespace {

// One insert: the enhanced forms with their extra fields (token, client
// data header, key), or the basic ones.
struct Insert {
  const cuNameSpec* spec;
  uint8_t objType;
  uint32_t mgmtClass, copyGroup;
  const qsChar* owner;
  const uint8_t* objInfo;
  uint16_t objInfoLen;
  uint64_t sizeEstimate;
  uint8_t mountWait;
  // Selects the enhanced verb codes and whether the token, client data header, key and group
  // prefix are used. insertFsName reads fsSpec and useFsSpec whatever the value here, which is why
  // cuBackInsBasic passes null and 0 for them.
  bool enhanced;
  const uint8_t* recogToken;
  const cuNameSpec* fsSpec;
  int useFsSpec;
  const uint8_t* clientDataHdr;
  uint16_t clientDataHdrLen;
};

// Two choices set the verb: enhanced or basic comes from the caller, normalised or by id from the
// server and the file-space name. The names, token, key and policy names are prepared first, then
// the fixed part and its fields are written into the session buffer, and the verb is sent if no
// step failed.
int insert(Sess* sess, const Insert& a) {
  const cuNameSpec* spec = a.spec;
  if (!cuInvariant(a.mgmtClass != 0, "mgmtClass != NULL_MGMTCLASS") ||
      !cuInvariant(a.copyGroup != 0, "copyGroup != NULL_COPYGROUP")) {
    return RC_INVALID_PARM;
  }
  const InsertFs fs = insertFsName(spec, a.fsSpec, a.useFsSpec);
  const int utf8 = fs.owner->groupFlag;
  // The normalised form identifies the file space by name, so it needs a name and a server with
  // FUNC_NORMALISED_VERBS, and the trace flag NONORMVERB must be off. Otherwise the id form is
  // used, and that cannot work with a file space whose fsID is still 0.
  const bool normalised =
      !TF_NONORMVERB.set && !fs.name.empty() && sessTestFuncMap(sess, FUNC_NORMALISED_VERBS);
  if (!normalised && !cuInvariant(fs.owner->fsID != 0, "fsID != NULL_FSID")) {
    return RC_INVALID_PARM;
  }
  std::u16string hl, ll;
  const std::u16string prefixed = a.enhanced ? insertHl(spec) : cuText(spec->hl);
  int rc = cuWireNames(sess, prefixed.c_str(), spec->ll, spec->dirDelim, false, 0, &hl, &ll);
  if (rc != RC_OK) return rc;
  const Token token = a.enhanced ? recognitionToken(a.recogToken, a.objType) : Token{};
  const bool withHdr = a.enhanced && a.clientDataHdrLen != 0 && a.clientDataHdr != nullptr;
  // The key has a field in the enhanced normalised layout alone, at offset 82. For the other forms
  // encKeyText is neither converted nor sent.
  const bool withKey = a.enhanced && normalised && sessTestFuncMap(sess, FUNC_INSERT_ENC_KEY) &&
                       !cuIsEmpty(spec->encKeyText);
  std::vector<uint8_t> key;
  if (withKey) {
    rc = cuMakeKeyField(sess, spec->encKeyText, &key);
    if (rc != RC_OK) return rc;
  }
  cuPolicyNames names;
  if (normalised) {
    // The normalised verb carries the policy names found here instead of the numeric ids.
    // copyGroup then serves just for the check at the top and for the trace.
    rc = cuGetPolicyNames(sess, a.mgmtClass, 0, &names);
    if (rc != RC_OK) {
      cuWipe(&key);
      return rc;
    }
  }
  uint8_t* v = buffer(sess);
  if (v == nullptr) {
    cuWipe(&key);
    return RC_COMM_GONE;
  }
  traceInsert(sess, hl, ll, a.objType, a.mgmtClass, a.copyGroup);
  // A null objInfo gives an empty field whatever objInfoLen says.
  const uint16_t infoLen = a.objInfo != nullptr ? a.objInfoLen : 0;
  uint32_t code = 0;
  // From here a failing step sets rc and the later variable fields are skipped, instead of
  // returning at once. Both branches therefore reach the cuWipe below them. The fixed bytes are
  // still written after a failure, which does no harm because the verb is not sent.
  if (normalised) {
    code = a.enhanced ? VB_BackInsNormEnhanced : VB_BackInsNorm;
    VerbBuilder b(v, a.enhanced ? VBLEN_BackInsNormEnhanced : VBLEN_BackInsNorm, sess);
    // The value 3 depends on the server's function and the enhanced form, not on whether this
    // insert has a key. Without a key, field 82 is simply left unset.
    v[4] = a.enhanced && sessTestFuncMap(sess, FUNC_INSERT_ENC_KEY) ? 3 : 0;
    rc = cuPutNormalisedNames(&b, sess, names, fs.name, a.objType, hl, ll, utf8);
    // The limit is checked on the field as built, since encoding can make it longer than the wide
    // name suggests.
    if (rc == RC_OK && a.enhanced && b.fieldLength(26) > CU_MAX_LL_BYTES) rc = RC_NAME_TOO_LONG;
    if (rc == RC_OK && !cuIsEmpty(a.owner)) rc = b.owner(38, a.owner, CU_WILDCARDS_LITERAL, false);
    if (rc == RC_OK) rc = b.raw(42, a.objInfo, infoLen);
    cuPutU64(v + 46, a.sizeEstimate);
    v[62] = a.mountWait;
    if (a.enhanced) {
      v[73] = withHdr ? 1 : 0;
      if (rc == RC_OK && token.bytes != nullptr) rc = b.raw(78, token.bytes, CU_RECOG_TOKEN_LEN);
      if (rc == RC_OK && withHdr) rc = b.raw(74, a.clientDataHdr, a.clientDataHdrLen);
      if (rc == RC_OK && withKey) rc = b.raw(82, key.data(), key.size());
      v[86] = token.bypass;
    }
    if (rc == RC_OK) rc = finishShort(b, code);
  } else {
    // This form sends the numeric ids: file space at 4, copy group at 17, management class at 21.
    // The file-space name chosen above is not sent, only the id that belongs to it.
    code = a.enhanced ? VB_BackInsEnhanced : VB_BackIns;
    VerbBuilder b(v, a.enhanced ? VBLEN_BackInsEnhanced : VBLEN_BackIns, sess);
    putU32BE(v + 4, fs.owner->fsID);
    v[8] = a.objType;
    rc = b.text(9, FK_HL, hl.c_str(), CU_WILDCARDS_LITERAL, utf8);
    if (rc == RC_OK) rc = b.text(13, FK_LL, ll.c_str(), CU_WILDCARDS_LITERAL, utf8);
    putU32BE(v + 17, a.copyGroup);
    putU32BE(v + 21, a.mgmtClass);
    if (rc == RC_OK && !cuIsEmpty(a.owner)) rc = b.owner(25, a.owner, CU_WILDCARDS_LITERAL, false);
    if (rc == RC_OK) rc = b.raw(29, a.objInfo, infoLen);
    cuPutU64(v + 33, a.sizeEstimate);
    v[42] = a.mountWait;
    if (a.enhanced) {
      if (rc == RC_OK && token.bytes != nullptr) rc = b.raw(43, token.bytes, CU_RECOG_TOKEN_LEN);
      v[47] = withHdr ? 1 : 0;
      if (rc == RC_OK && withHdr) rc = b.raw(48, a.clientDataHdr, a.clientDataHdrLen);
    }
    if (rc == RC_OK) rc = finishShort(b, code);
  }
  cuWipe(&key);
  if (rc != RC_OK) return rc;
  rc = cuSendLogged(sess, v, MSG_BACK_INS_SEND_FAILED);
  // The length is read from the header before memset clears it, so the whole verb is wiped, fixed
  // part and fields. It has to come after the send, which reads from the same buffer.
  if (withKey) std::memset(v, 0, verbLength(v));  // the enciphered key
  return rc;
}

}  // namespace

int cuBackIns(Sess* sess, const cuNameSpec* spec, uint8_t objType, uint32_t mgmtClass,
              uint32_t copyGroup, const qsChar* owner, const uint8_t* objInfo,
              uint16_t objInfoLen, uint64_t sizeEstimate, uint8_t mountWait,
              const uint8_t* recogToken, const cuNameSpec* fsSpec, int useFsSpec,
              const uint8_t* clientDataHdr, uint16_t clientDataHdrLen) {
  // A server without logical groups gets the basic insert. The token, the fsSpec choice and the
  // client data header are then dropped, and hl goes without the group prefix.
  if (!sessTestFuncMap(sess, FUNC_LOGICAL_GROUPS)) {
    return cuBackInsBasic(sess, spec, objType, mgmtClass, copyGroup, owner, objInfo, objInfoLen,
                          sizeEstimate, mountWait);
  }
  return insert(sess, {spec, objType, mgmtClass, copyGroup, owner, objInfo, objInfoLen,
                       sizeEstimate, mountWait, true, recogToken, fsSpec, useFsSpec, clientDataHdr,
                       clientDataHdrLen});
}

int cuBackInsBasic(Sess* sess, const cuNameSpec* spec, uint8_t objType, uint32_t mgmtClass,
                   uint32_t copyGroup, const qsChar* owner, const uint8_t* objInfo,
                   uint16_t objInfoLen, uint64_t sizeEstimate, uint8_t mountWait) {
  // The enhanced flag is false, but insert still chooses between the normalised and the id form
  // for this server.
  return insert(sess, {spec, objType, mgmtClass, copyGroup, owner, objInfo, objInfoLen,
                       sizeEstimate, mountWait, false, nullptr, nullptr, 0, nullptr, 0});
}

// ---- Updates, rebinds, deletes, renames -----------------------------------------------

// The stored object an update, rebind or delete names: file space, type,
// wire names and copy group, at the same offsets in all three verbs.
static int putStoredObject(VerbBuilder& b, const cuNameSpec* spec, uint8_t objType,
                           const std::u16string& hl, const std::u16string& ll, uint32_t copyGroup) {
  uint8_t* v = b.fixed();
  putU32BE(v + 4, spec->fsID);
  v[8] = objType;
  putU32BE(v + 17, copyGroup);
  int rc = b.text(9, FK_HL, hl.c_str(), CU_WILDCARDS_LITERAL, spec->groupFlag);
  if (rc == RC_OK) rc = b.text(13, FK_LL, ll.c_str(), CU_WILDCARDS_LITERAL, spec->groupFlag);
  return rc;
}

// A null newOwner or newObjInfo leaves its field unset, while a non-null pointer is written even
// if it is empty. actionVector is sent as given and is not derived from the two pointers.
int cuBackUpd(Sess* sess, const cuNameSpec* spec, uint8_t objType, uint32_t copyGroup,
              const qsChar* newOwner, const uint8_t* newObjInfo, uint16_t newObjInfoLen,
              uint16_t actionVector) {
  if (!cuInvariant(spec->fsID != 0, "fsID != NULL_FSID") ||
      !cuInvariant(copyGroup != 0, "copyGroup != NULL_COPYGROUP")) {
    return RC_INVALID_PARM;
  }
  std::u16string hl, ll;
  int rc = cuWireNames(sess, spec->hl, spec->ll, spec->dirDelim, false, 0, &hl, &ll);
  if (rc != RC_OK) return rc;
  uint8_t* v = buffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  VerbBuilder b(v, VBLEN_BackUpd, sess);
  rc = putStoredObject(b, spec, objType, hl, ll, copyGroup);
  putU16BE(v + 21, actionVector);
  if (rc == RC_OK && newOwner != nullptr) rc = b.owner(23, newOwner, CU_WILDCARDS_LITERAL, false);
  if (rc == RC_OK && newObjInfo != nullptr) rc = b.raw(27, newObjInfo, newObjInfoLen);
  if (rc == RC_OK) rc = finishShort(b, VB_BackUpd);
  if (rc != RC_OK) return rc;
  if (TR_ON(TR_VERBINFO)) {
    trNlPrintf(__FILE__, __LINE__, MSG_BACK_UPD_OBJECT, hl.c_str(), ll.c_str());
    trNlPrintf(__FILE__, __LINE__, MSG_ARCH_UPD_PARTS, newOwner != nullptr ? "yes" : "no",
               newObjInfo != nullptr ? "yes" : "no");
  }
  return cuSendLogged(sess, v, MSG_ARCH_UPD_SEND_FAILED);
}

int cuBackRebind(Sess* sess, const cuNameSpec* spec, uint8_t objType, uint32_t copyGroup,
                 uint32_t newMgmtClass) {
  if (!cuInvariant(spec->fsID != 0, "fsID != NULL_FSID") ||
      !cuInvariant(copyGroup != 0, "copyGroup != NULL_COPYGROUP") ||
      !cuInvariant(newMgmtClass != 0, "mgmtClass != NULL_MGMTCLASS")) {
    return RC_INVALID_PARM;
  }
  std::u16string hl, ll;
  int rc = cuWireNames(sess, spec->hl, spec->ll, spec->dirDelim, true, spec->bIsFSCaseSensitive,
                       &hl, &ll);
  if (rc != RC_OK) return rc;
  uint8_t* v = buffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  VerbBuilder b(v, VBLEN_BackRebind, sess);
  rc = putStoredObject(b, spec, objType, hl, ll, copyGroup);
  putU32BE(v + 21, newMgmtClass);
  if (rc == RC_OK) rc = finishShort(b, VB_BackRebind);
  if (rc != RC_OK) return rc;
  return cuSendLogged(sess, v, MSG_BACK_REBIND_SEND_FAILED);
}

int cuBackDel(Sess* sess, const cuNameSpec* spec, uint8_t objType, uint32_t copyGroup) {
  if (!cuInvariant(spec->fsID != 0, "fsID != NULL_FSID") ||
      !cuInvariant(copyGroup != 0, "copyGroup != NULL_COPYGROUP")) {
    return RC_INVALID_PARM;
  }
  if (spec->groupFlag == 1) {
    const size_t hlBytes = utf8Length(spec->hl), llBytes = utf8Length(spec->ll);
    // A leading delimiter of ll is counted with hl instead. For an hl of 10 bytes and an ll of 6
    // that begins with the delimiter, the test uses 11 and 5, each plus the UTF-8 tag. The check
    // precedes the conversion so that an overlong name can be traced with its file space and
    // sizes.
    const size_t moved = !cuIsEmpty(spec->ll) && spec->ll[0] == spec->dirDelim ? 1 : 0;
    if (hlBytes + moved + UTF8_FIELD_TAG_LEN > CU_MAX_HL_BYTES ||
        llBytes - moved + UTF8_FIELD_TAG_LEN > CU_MAX_LL_BYTES) {
      if (TR_ON(TR_FILEOPS)) {
        TRACE(TR_FILEOPS, "cuBackDel(): The filename for '%s%s%s'  is too long (hl=%d ll=%d).\n",
              cuMbText(spec->fs).c_str(), cuMbText(spec->hl).c_str(), cuMbText(spec->ll).c_str(),
              static_cast<int>(hlBytes), static_cast<int>(llBytes));
      }
      return RC_NAME_TOO_LONG;
    }
  }
  std::u16string hl, ll;
  int rc = cuWireNames(sess, spec->hl, spec->ll, spec->dirDelim, true, spec->bIsFSCaseSensitive,
                       &hl, &ll);
  if (rc != RC_OK) return rc;
  uint8_t* v = buffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  VerbBuilder b(v, VBLEN_BackDel, sess);
  rc = putStoredObject(b, spec, objType, hl, ll, copyGroup);
  if (rc == RC_OK) rc = finishShort(b, VB_BackDel);
  if (rc != RC_OK) return rc;
  return cuSendLogged(sess, v, MSG_BACK_DEL_SEND_FAILED);
}

namespace {

// BackRename (plain: backslash delimiter, code-page form, the old ll
// encoded) or BackRenameEnhanced (one byte further on, the caller's
// delimiter and UTF-8 flag, nothing encoded, the merge flags).
int renameObject(Sess* sess, bool enhanced, uint8_t utf8, uint32_t fsID, uint8_t objType,
                 const qsChar* oldHl, const qsChar* oldLl, const qsChar* newHl,
                 const qsChar* newLl, uint8_t merge, qsChar delimiter, int32_t caseSensitive) {
  if (!cuInvariant(fsID != 0, "fsID != NULL_FSID")) return RC_INVALID_PARM;
  // Compares the names as the caller gave them, before the case rule is applied. A rename to the
  // same names succeeds without sending a verb, while names that differ in case alone still go on
  // to the conversion.
  if (cuText(oldHl) == cuText(newHl) && cuText(oldLl) == cuText(newLl)) return RC_OK;
  std::u16string hl, ll, nhl, nll;
  int rc = cuWireNames(sess, oldHl, oldLl, delimiter, true, caseSensitive, &hl, &ll);
  if (rc == RC_OK) rc = cuWireNames(sess, newHl, newLl, delimiter, true, caseSensitive, &nhl, &nll);
  if (rc != RC_OK) return rc;
  uint8_t* v = buffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  VerbBuilder b(v, enhanced ? VBLEN_BackRenameEnhanced : VBLEN_BackRename, sess);
  // The enhanced verb has an extra byte at 4, so its fields move up by one. The file space is at 5
  // instead of 4, the type at 9 instead of 8, and the four names start at 10, 14, 18 and 22
  // instead of 9, 13, 17 and 21. The merge flags follow at 26.
  const uint32_t at = enhanced ? 5 : 4;
  putU32BE(v + at, fsID);
  v[at + 4] = objType;
  rc = b.text(at + 5, FK_HL, hl.c_str(), CU_WILDCARDS_LITERAL, utf8);
  if (rc == RC_OK) {
    rc = b.text(at + 9, FK_LL, ll.c_str(), enhanced ? CU_WILDCARDS_LITERAL : CU_WILDCARDS_ENCODE, utf8);
  }
  if (rc == RC_OK) rc = b.text(at + 13, FK_NEW_HL, nhl.c_str(), CU_WILDCARDS_LITERAL, utf8);
  if (rc == RC_OK) rc = b.text(at + 17, FK_NEW_LL, nll.c_str(), CU_WILDCARDS_LITERAL, utf8);
  if (enhanced) {
    // With force, byte 4 is 1 and merge goes to byte 27; otherwise byte 4 is 0 and merge goes to
    // byte 26. The two must change together, because the value is written to just one of the two
    // places.
    const bool force =
        sessTestFuncMap(sess, FUNC_FORCE_RENAME_MERGE) && sessGetClientType(sess) != kCtCLAPI;
    v[4] = force ? 1 : 0;
    v[force ? 27 : 26] = merge;
  }
  if (rc == RC_OK) rc = finishShort(b, enhanced ? VB_BackRenameEnhanced : VB_BackRename);
  if (rc != RC_OK) return rc;
  return cuSendLogged(sess, v, MSG_ARCH_UPD_SEND_FAILED);
}

}  // namespace

int cuBackRename(Sess* sess, uint32_t fsID, uint8_t objType, const qsChar* oldHl,
                 const qsChar* oldLl, const qsChar* newHl, const qsChar* newLl) {
  return renameObject(sess, false, 0, fsID, objType, oldHl, oldLl, newHl, newLl, 0, u'\\', 0);
}

int cuBackRenameEnhanced(Sess* sess, uint8_t utf8, uint32_t fsID, uint8_t objType,
                         const qsChar* oldHl, const qsChar* oldLl, const qsChar* newHl,
                         const qsChar* newLl, uint8_t merge, qsChar delimiter,
                         int32_t caseSensitive) {
  // There is no fallback to the plain rename. The test comes first, so such a server gives
  // RC_DOWNLEVEL_SERVER even when old and new names are equal.
  if (!sessTestFuncMap(sess, FUNC_RENAME_ENHANCED)) return RC_DOWNLEVEL_SERVER;
  return renameObject(sess, true, utf8, fsID, objType, oldHl, oldLl, newHl, newLl, merge, delimiter,
                      caseSensitive);
}

// ---- Queries ------------------------------------------------------------------------------

int cuBackQry(Sess* sess, const qsChar* node, const cuNameSpec* spec, uint8_t objType,
              uint32_t mgmtClass, uint32_t copyGroup, const qsChar* owner, uint8_t objState,
              uint8_t ordering, const qsDate* pitDate, int selective) {
  std::u16string hl, ll;
  // Asks for the file-space prefix, so members of a group file space are looked up under names
  // that include their own file space or alias.
  int rc = queryNames(sess, spec, true, &hl, &ll);
  if (rc != RC_OK) return rc;
  uint8_t* v = buffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  const int mode = selective ? CU_WILDCARDS_SELECTIVE : CU_WILDCARDS_ENCODE;
  VerbBuilder b(v, VBLEN_BackQry, sess);
  if (node != nullptr) rc = b.text(4, FK_NODE, cuAsciiUpperCopy(node).c_str());
  putU32BE(v + 8, spec->fsID);
  v[12] = objType;
  if (rc == RC_OK) rc = b.text(13, FK_HL, hl.c_str(), mode, spec->groupFlag);
  if (rc == RC_OK) rc = b.text(17, FK_LL, ll.c_str(), mode, spec->groupFlag);
  putU32BE(v + 21, copyGroup);
  putU32BE(v + 25, mgmtClass);
  if (rc == RC_OK) rc = b.owner(29, owner, CU_WILDCARDS_ENCODE, true);
  // A point-in-time date overrides the state filter. With objState 1 and no date, 1 is sent; with
  // a date, 255 is sent whatever the caller asked for. cuBackQryEnh follows the same rule.
  v[33] = cuNoDate(pitDate) ? objState : 255;
  v[35] = ordering;
  cuPutDate(v + 36, pitDate);
  if (rc == RC_OK) rc = finishShort(b, VB_BackQry);
  if (rc != RC_OK) return rc;
  return cuSendLogged(sess, v, MSG_BACK_QRY_SEND_FAILED);
}

int cuBackQryEnh(Sess* sess, const qsChar* node, const cuNameSpec* spec, uint8_t objType,
                 uint32_t mgmtClass, uint32_t copyGroup, const qsChar* owner, uint8_t objState,
                 uint8_t ordering, const qsDate* pitDate, int selective, uint64_t versionId,
                 uint32_t tocSetToken) {
  // The plain query has no fields for versionId and tocSetToken, so they are not sent to such a
  // server. selective is passed as 0 so that wildcards are encoded just as in the enhanced query.
  if (!sessTestFuncMap(sess, FUNC_LOGICAL_GROUPS)) {
    return cuBackQry(sess, node, spec, objType, mgmtClass, copyGroup, owner, objState, ordering,
                     pitDate, 0);
  }
  (void)selective;  // the enhanced query always encodes
  std::u16string hl, ll;
  int rc = queryNames(sess, spec, false, &hl, &ll);
  if (rc != RC_OK) return rc;
  uint8_t* v = buffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  VerbBuilder b(v, VBLEN_BackQryEnhanced3, sess);
  if (node != nullptr) rc = b.text(12, FK_NODE, cuAsciiUpperCopy(node).c_str());
  putU32BE(v + 16, spec->fsID);
  v[20] = objType;
  if (rc == RC_OK) rc = b.text(21, FK_HL, hl.c_str(), CU_WILDCARDS_ENCODE, spec->groupFlag);
  if (rc == RC_OK) rc = b.text(25, FK_LL, ll.c_str(), CU_WILDCARDS_ENCODE, spec->groupFlag);
  putU32BE(v + 29, copyGroup);
  putU32BE(v + 33, mgmtClass);
  if (rc == RC_OK) rc = b.owner(37, owner, CU_WILDCARDS_ENCODE, true);
  v[41] = cuNoDate(pitDate) ? objState : 255;
  cuPutDate(v + 42, pitDate);
  cuPutU64(v + 49, versionId);
  v[57] = objType == OBJ_TYPE_GROUP_MEMBER ? GROUP_TYPE_PEER : GROUP_TYPE_NONE;
  v[59] = ordering;
  putU32BE(v + 60, tocSetToken);
  // finishShort is not used here. The fields of this verb start at 12 rather than 4, behind a
  // longer header, so the short-header limit is not tested.
  if (rc != RC_OK) return rc;
  b.finish(VB_BackQryEnhanced3);
  return cuSendLogged(sess, v, MSG_BACK_QRY_SEND_FAILED);
}

int cuBackActiveQry(Sess* sess, uint32_t fsID, uint8_t objType) {
  if (!cuInvariant(fsID != 0, "fsID != NULL_FSID")) return RC_INVALID_PARM;
  uint8_t* v = buffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  // The verb has no variable fields and is written without a VerbBuilder, so bytes left from an
  // earlier verb in the buffer must be cleared here.
  std::memset(v, 0, VBLEN_BackActiveQry);
  putU32BE(v + 4, fsID);
  v[8] = objType;
  verbPutHeader(v, VB_BackActiveQry, VBLEN_BackActiveQry);
  if (TR_ON(TR_VERBINFO)) {
    qsChar type[24];
    cuObjectTypeName(type, 24, objType);
    trNlPrintf(__FILE__, __LINE__, MSG_BACK_ACTIVE_QRY, static_cast<unsigned>(fsID), type);
  }
  return cuSendLogged(sess, v, MSG_BACK_ACTIVE_QRY_FAILED);
}

int cuBackQryGroups(Sess* sess, const qsChar* node, const qsChar* owner, uint32_t fsID,
                    uint8_t groupType, uint64_t groupLeader, uint8_t objType, uint8_t objState,
                    const cuNameSpec* spec, uint32_t tocSetToken) {
  std::u16string hl;
  // spec supplies just the path, with its delimiter, case rule and UTF-8 flag; the file space
  // comes from the fsID argument. A path "\dir" is sent as "\dir\" and one that already ends in
  // the delimiter is unchanged. Without a path the hl field stays unset.
  if (spec != nullptr && !cuIsEmpty(spec->hl)) {
    hl = cuText(spec->hl);
    if (hl.back() != spec->dirDelim) hl.push_back(spec->dirDelim);
    cuFoldForServer(sess, &hl, spec->bIsFSCaseSensitive);
  }
  uint8_t* v = buffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  VerbBuilder b(v, VBLEN_BackQryGroups, sess);
  v[4] = 2;
  int rc = RC_OK;
  if (node != nullptr) rc = b.text(5, FK_NODE, cuAsciiUpperCopy(node).c_str());
  putU32BE(v + 9, fsID);
  if (rc == RC_OK && owner != nullptr) rc = b.owner(13, owner, CU_WILDCARDS_ENCODE, false);
  v[17] = groupType;
  cuPutU64(v + 18, groupLeader);
  v[26] = objType;
  if (rc == RC_OK && !hl.empty()) {
    // spec is not null here, because hl is filled only from a non-null spec.
    rc = b.text(27, FK_HL, hl.c_str(), CU_WILDCARDS_ENCODE, spec->groupFlag);
  }
  v[31] = objState;
  putU32BE(v + 32, tocSetToken);
  if (rc == RC_OK) rc = finishShort(b, VB_BackQryGroups);
  if (rc != RC_OK) return rc;
  return cuSendLogged(sess, v, MSG_BACK_QRY_SEND_FAILED);
}

int cuPITReconQry(Sess* sess, const qsChar* node, uint32_t fsID, uint8_t objType, uint8_t action,
                  const qsDate* fromDate, const qsDate* toDate) {
  uint8_t* v = buffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  VerbBuilder b(v, VBLEN_PITReconQry, sess);
  int rc = RC_OK;
  if (node != nullptr) {
    // The name is upper-cased in a local copy, so the caller's text is left as it was.
    std::u16string n = cuText(node);
    cuUpperCaseName(n.data());
    rc = b.text(4, FK_NODE, n.c_str());
  }
  putU32BE(v + 8, fsID);
  v[12] = objType;
  v[13] = action;
  // A date takes seven bytes, so the start of the range fills 14 to 20 and its end follows
  // directly at 21.
  cuPutDate(v + 14, fromDate);
  cuPutDate(v + 21, toDate);
  if (rc == RC_OK) rc = finishShort(b, VB_PITReconQry);
  if (rc != RC_OK) return rc;
  return cuSendLogged(sess, v, MSG_BACK_QRY_SEND_FAILED);
}

// ---- Groups -------------------------------------------------------------------------------

int cuGroupHandler(Sess* sess, uint16_t action, uint8_t groupType, uint64_t leaderId,
                   qsLinkedList* members) {
  if (action < GROUP_ACTION_BEGIN || action > GROUP_ACTION_REMOVE || groupType > GROUP_TYPE_ATTR) {
    return RC_INVALID_PARM;
  }
  // Open and close carry no leader and no members; leaderId and the list are ignored for them. The
  // other actions also need FUNC_GROUPS_51 on the server.
  const bool withLeader = action != GROUP_ACTION_OPEN && action != GROUP_ACTION_CLOSE;
  if (!sessTestFuncMap(sess, FUNC_LOGICAL_GROUPS) ||
      (withLeader && !sessTestFuncMap(sess, FUNC_GROUPS_51))) {
    TRACE(TR_GROUPS, "cuGroupHandler: server downlevel.\n");
    return RC_DOWNLEVEL_SERVER;
  }
  std::vector<uint64_t> ids;
  if (withLeader && members != nullptr) {
    for (qsListNode* n = members->getNext(members, nullptr); n != nullptr;
         n = members->getNext(members, n)) {
      const auto* id = static_cast<const uint64_t*>(members->getData(members, n));
      // An entry without data is kept as id 0, so the count sent equals the number of list
      // entries.
      ids.push_back(id != nullptr ? *id : 0);
    }
  }
  // The ids must fit both the verb buffer and the 16-bit length of their field. By the second
  // limit 8191 ids (65528 bytes) pass and 8192 (65536 bytes) are refused. Testing here keeps the
  // narrowing cast below from cutting off the length and cuPutIdList from writing past the buffer.
  if (VBLEN_GroupHandler + 8 * ids.size() > VERB_BUFFER_LEN || 8 * ids.size() > 0xFFFF) {
    return RC_INVALID_PARM;
  }
  uint8_t* v = buffer(sess);
  if (v == nullptr) return RC_COMM_GONE;
  std::memset(v, 0, VBLEN_GroupHandler);
  putU16BE(v + 12, action);
  v[14] = groupType;
  if (withLeader) {
    v[15] = 1;
    cuPutU64(v + 16, leaderId);
    if (!ids.empty()) {
      // Count, offset and length describe the id list, which starts right behind the fixed part at
      // offset 0 of the data area. Three ids give count 3 and length 24. With no ids these bytes
      // stay zero.
      putU32BE(v + 24, static_cast<uint32_t>(ids.size()));
      putU16BE(v + 28, 0);
      putU16BE(v + 30, static_cast<uint16_t>(8 * ids.size()));
      cuPutIdList(v + VBLEN_GroupHandler, ids.data(), static_cast<uint32_t>(ids.size()));
    }
  }
  // The total length includes the ids, so that they are sent along with the fixed part.
  verbPutHeader(v, VB_GroupHandler, static_cast<uint32_t>(VBLEN_GroupHandler + 8 * ids.size()));
  const int rc = sessSendVerb(sess, v);
  if (rc != RC_OK) TRACE(TR_GROUPS, "Received rc: %d trying to send VB_GroupHandler\n", rc);
  return rc;
}
