// The readers of inventory replies: backup, archive, archive-description
// and reconciliation lists, and their API forms.
#include "session/verbs/cu_query_resp.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "options/opt_struct.h"
#include "options/policy_set.h"
#include "platform/gui_hooks.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/verbs/cu_txn.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"
#include "trace/verb_codes.h"

namespace {

// These numbers are looked up with sessTestFuncMap, so a reader relies on the fields behind them
// only when the session's function map has the function.
enum : int {
  kFuncUtf8Fields = 19,
  kFuncGroups = 29,
};

constexpr uint8_t kReasonNoMatch = 2;
// Compared with the 16-bit code page of an archive description reply; a match makes its texts
// convert with flag 1 instead of 0.
constexpr uint16_t kCodePageUcs2 = 0x7000;
constexpr uint8_t kObjTypeFile = 1;
constexpr uint8_t kObjTypeDelta = 9;
constexpr uint8_t kObjTypeImageBase = 13;
constexpr uint8_t kObjTypeImageDelta = 14;
constexpr uint8_t kGroupTypeDelta = 1;
// One entry on the wire is a type byte and two 32-bit id halves, 1 + 4 + 4 bytes, without padding,
// so it can't be overlaid with GroupEntry.
constexpr size_t kGroupEntryBytes = 9;
constexpr size_t kAllVersionsLimit = 512;
// The cut head and the extension together keep 489 characters; "..." and the 19-character stamp
// add 22, which gives 511 and stays below the limit of 512.
constexpr size_t kAllVersionsKeep = 489;

// No real offset is negative, so -1 can't collide with one. An offset that may be kNone must be
// tested before use, because the Reply accessors would read in front of the verb.
constexpr int kNone = -1;

// Where a reply kind keeps its fields (kNone: absent).
struct Layout {
  // The tables below fill this struct by position, so a member added, removed or moved here must
  // be followed in each table. fixed is both the least length a reply may have and the start of
  // its data area.
  uint32_t code;
  uint32_t fixed;
  bool archive;
  int fsID, objType, hl, ll, copyGroup, mgmtClass, owner, versHi, versLo;
  // restoreWords is 2 or 5, or 0 where the reply has no restore order; Reply::order uses it to
  // choose the form.
  int restore, restoreWords;
  int mediaClass, objState, insDate, expDate, descr, objInfo;
  int groupType, groupObjHi, groupObjLo, baseRestore, baseObjInfo, isGroupLeader, tocStatus,
      groupInfo;
  int retentionInitiated, objHeld;
};

// The restore order here is the two-word form at 37, so mediaClass follows at 45. In the enhanced
// replies five words move it to 57.
const Layout kBackQryResp = {VB_BackQryResp, VBLEN_BackQryResp, false, 4, 8, 9, 13, 17, 21, 25,
                             29, 33, 37, 2, 45, 46, 47, 54, kNone, 62, kNone, kNone, kNone, kNone,
                             kNone, kNone, kNone, kNone, kNone, kNone};
const Layout kBackQryRespEnh2 = {VB_BackQryRespEnhanced2, VBLEN_BackQryRespEnhanced2, false, 4, 8,
                                 9, 13, 17, 21, 25, 29, 33, 37, 5, 57, 58, 59, 66, kNone, 74,
                                 kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone,
                                 kNone};
const Layout kBackQryRespEnh3 = {VB_BackQryRespEnhanced3, VBLEN_BackQryRespEnhanced3, false, 4, 8,
                                 9, 13, 17, 21, 25, 29, 33, 37, 5, 57, 58, 59, 66, kNone, 74, 78,
                                 79, 83, 87, 107, 111, 112, 113, kNone, kNone};
// This reply has no file space, object type, id, restore order or media class, so the decoders
// leave those outputs at their cleared values.
const Layout kBackActiveQryResp = {VB_BackActiveQryResp, VBLEN_BackActiveQryResp, false, kNone,
                                   kNone, 4, 8, 12, 16, 20, kNone, kNone, kNone, 0, kNone, kNone,
                                   24, kNone, kNone, 32, kNone, kNone, kNone, kNone, kNone, kNone,
                                   kNone, kNone, kNone, kNone};
const Layout kArchQryResp = {VB_ArchQryResp, VBLEN_ArchQryResp, true, 4, 8, 9, 13, 17, 21, 25, 29,
                             33, 37, 2, 45, kNone, 46, 53, 60, 65, kNone, kNone, kNone, kNone,
                             kNone, kNone, kNone, kNone, kNone, kNone};
const Layout kArchQryRespEnh2 = {VB_ArchQryRespEnhanced2, VBLEN_ArchQryRespEnhanced2, true, 4, 8,
                                 9, 13, 17, 21, 25, 29, 33, 37, 5, 57, kNone, 58, 65, 72, 77,
                                 kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, 81, 82};
// Only names, id, restore order and block are present. Without a management class and an insertion
// date, classFields gives a null mcEntry and hasBackupDate false.
const Layout kPitResp = {VB_PITReconQryResp, VBLEN_PITReconQryResp, false, kNone, kNone, 5, 9,
                         kNone, kNone, kNone, 13, 17, 21, 5, kNone, kNone, kNone, kNone, kNone, 41,
                         kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone};
const Layout kPitRespEnh = {VB_PITReconQryRespEnh, VBLEN_PITReconQryRespEnh, false, kNone, 45, 5,
                            9, kNone, kNone, kNone, 13, 17, 21, 5, kNone, kNone, kNone, kNone,
                            kNone, 41, 46, 47, 51, 55, 75, kNone, kNone, kNone, kNone, kNone};

// Returns the address of a static table, or null for a code that does not belong to this list. The
// address itself matters: decodeObject recognises the reconciliation replies by comparing it.
const Layout* backLayout(uint32_t code) {
  switch (code) {
    case VB_BackQryResp: return &kBackQryResp;
    case VB_BackQryRespEnhanced2: return &kBackQryRespEnh2;
    case VB_BackQryRespEnhanced3: return &kBackQryRespEnh3;
    case VB_BackActiveQryResp: return &kBackActiveQryResp;
    default: return nullptr;
  }
}
const Layout* archLayout(uint32_t code) {
  switch (code) {
    case VB_ArchQryResp: return &kArchQryResp;
    case VB_ArchQryRespEnhanced2: return &kArchQryRespEnh2;
    default: return nullptr;
  }
}
const Layout* pitLayout(uint32_t code) {
  switch (code) {
    case VB_PITReconQryResp: return &kPitResp;
    case VB_PITReconQryRespEnh: return &kPitRespEnh;
    default: return nullptr;
  }
}

// One received reply and the session it came on.
struct Reply {
  Sess* sess;
  // Points into the session's receive buffer, so a Reply and the block pointers taken from it last
  // only until the next receive on the session.
  uint8_t* v;
  uint32_t length;
  const Layout* L;
  const char* who;

  // u32, u8, date and order do not check the offset. They rely on readReply or apiReply having
  // refused any verb shorter than the fixed part.
  uint32_t u32(int at) const { return getU32BE(v + at); }
  uint8_t u8(int at) const { return v[at]; }
  void date(int at, uint8_t out[7]) const { std::memcpy(out, v + at, 7); }
  // The bytes of a variable field, checked against the verb.
  int field(int descAt, uint32_t capacity, uint8_t** bytes, uint16_t* len) const {
    // descAt is the place of the 4-byte descriptor, not of the data. The bytes handed back lie
    // inside the verb and are not copied, so the caller must not free them.
    const uint8_t* f = nullptr;
    const int rc = cuGetCheckedField(v, length, L->fixed, static_cast<uint32_t>(descAt), capacity,
                                     &f, len, who);
    *bytes = const_cast<uint8_t*>(f);
    return rc;
  }
  int text(int descAt, int kind, qsChar* out, size_t chars, int utf8Flag) const {
    uint8_t* f = nullptr;
    uint16_t len = 0;
    int rc = field(descAt, 0xFFFF, &f, &len);
    if (rc != RC_OK) return rc;
    // An empty field becomes an empty string without going through the conversion, so out needs
    // room for at least the terminator.
    if (len == 0) {
      out[0] = 0;
      return RC_OK;
    }
    return cuExtractSessStringField(kind, out, chars, f, len, sess, utf8Flag, sess->clientType);
  }
  wideNum order(int at, int words) const {
    wideNum n{};
    // w[0] is the most significant word, so a two-word order goes into the last two: for offset 37
    // the word at 37 becomes w[3], the one at 41 w[4], and w[0] to w[2] stay 0. Short and long
    // orders then compare as the same kind of number.
    if (words == 2) {
      n.w[3] = u32(at);
      n.w[4] = u32(at + 4);
    } else {
      for (int i = 0; i < 5; ++i) n.w[i] = u32(at + 4 * i);
    }
    return n;
  }
};

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. hi
// 1 and lo 2 give 0x100000002.
uint64_t id64(uint32_t hi, uint32_t lo) { return (static_cast<uint64_t>(hi) << 32) | lo; }

// hl and ll: extracted, the delimiter moved back to the front of ll.
int names(const Reply& r, qsChar* hl, qsChar* ll, int utf8Flag, qsChar fallbackDelimiter) {
  // hl must be extracted before its length is taken, because its last character tells which
  // delimiter this name uses.
  int rc = r.text(r.L->hl, FK_HL, hl, CU_QRY_HL_CHARS, utf8Flag);
  if (rc == RC_OK) rc = r.text(r.L->ll, FK_LL, ll, CU_QRY_LL_CHARS, utf8Flag);
  if (rc != RC_OK) return rc;
  const size_t n = StrLen(hl);
  // An empty hl shows no delimiter, so the caller's fallback counts. The reconciliation reader
  // passes a backslash; the others pass 0, and ll is then left as it was extracted.
  const qsChar delimiter = n > 0 ? hl[n - 1] : fallbackDelimiter;
  if (n == 0 && fallbackDelimiter == 0) return RC_OK;
  rc = ExtractSlashHack(hl, ll, CU_QRY_LL_CHARS, delimiter, r.sess->clientType);
  // Whatever code the delimiter move fails with, the caller sees the code of a malformed reply.
  return rc == RC_OK ? RC_OK : RC_UNEXPECTED_VERB;
}

// "%s-SM[yyyymmddhhmmss]%s": the version's insertion date in a file's name.
void allVersionsName(qsChar* ll, const uint8_t insDate[7]) {
  const std::u16string old(ll);
  // ext keeps its dot and head keeps the whole name, so the extension appears twice: "a.txt"
  // inserted on 2020-01-02 at 03:04:05 becomes "a.txt-SM[20200102030405].txt". Without a dot, ext
  // is empty and the stamp ends the name.
  const size_t dot = old.rfind(u'.');
  const std::u16string ext = dot == std::u16string::npos ? std::u16string() : old.substr(dot);
  std::u16string head = old;
  const char* more = "";
  // The 20 stands for the 19 characters of the stamp and one more. A name of 480 characters with a
  // 4-character extension gives 504 and stays whole; one of 490 gives 514 and is cut to 485.
  if (old.size() + ext.size() + 20 >= kAllVersionsLimit) {
    // The test keeps the unsigned subtraction from wrapping when the extension alone takes 489
    // characters or more; head is then empty.
    head = old.substr(0, kAllVersionsKeep > ext.size() ? kAllVersionsKeep - ext.size() : 0);
    more = "...";
  }
  // Date bytes are not checked for range, but even a five-digit year and three-digit parts make 28
  // characters, which fit.
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%s-SM[%4d%02d%02d%02d%02d%02d]", more,
                static_cast<int>(getU16BE(insDate)), insDate[2], insDate[3], insDate[4],
                insDate[5], insDate[6]);
  std::u16string out = head;
  for (const char* c = stamp; *c != 0; ++c) out.push_back(static_cast<qsChar>(*c));
  out += ext;
  // The result goes back into the caller's ll, so it must fit the CU_QRY_LL_CHARS buffer with its
  // terminator.
  if (out.size() >= CU_QRY_LL_CHARS) out.resize(CU_QRY_LL_CHARS - 1);
  std::memcpy(ll, out.c_str(), (out.size() + 1) * sizeof(qsChar));
}

int readGroups(const Reply& r, int wantGroups, ServerAttrib* s) {
  // Groups are optional: a reply without the field, a caller that does not want them or a session
  // without the function is a success with no groups, not an error.
  if (r.L->groupInfo == kNone || !wantGroups || !sessTestFuncMap(r.sess, kFuncGroups)) return RC_OK;
  uint8_t* f = nullptr;
  uint16_t len = 0;
  int rc = r.field(r.L->groupInfo, 0xFFFF, &f, &len);
  // A field too short for one entry also leaves groups null with RC_OK.
  if (rc != RC_OK || len < kGroupEntryBytes) return rc;
  // Bytes after the last whole entry are ignored: 20 bytes give 2 entries. A 16-bit length allows
  // at most 7281 entries, so the count fits groupCount.
  const size_t count = len / kGroupEntryBytes;
  // The old pointer is overwritten, so groups must already have been freed; readReply does this
  // through clearOutputs and apicuGetBackQryResp through freeGroups. The new array belongs to the
  // caller.
  s->groups = static_cast<GroupEntry*>(MEM_CALLOC(count, sizeof(GroupEntry)));
  if (s->groups == nullptr) return RC_NO_MEMORY;
  s->groupCount = static_cast<uint16_t>(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* e = f + i * kGroupEntryBytes;
    s->groups[i].type = e[0];
    s->groups[i].id = id64(getU32BE(e + 1), getU32BE(e + 5));
  }
  return RC_OK;
}

void freeGroups(ServerAttrib* s) {
  if (s != nullptr && s->groups != nullptr) MEM_FREE(s->groups);
  if (s != nullptr) {
    // Resetting pointer and count makes a second call harmless and keeps later readers off freed
    // entries.
    s->groups = nullptr;
    s->groupCount = 0;
  }
}

// The outputs of one backup, archive or reconciliation reply.
struct Outputs {
  // A null pointer marks an output the caller did not ask for. blocks and sAttr are the exception:
  // decodeObject writes through them untested, and the public readers refuse null for them.
  uint32_t* fsID;
  qsChar* hl;
  qsChar* ll;
  cuQryBlocks* blocks;
  ServerAttrib* sAttr;
  int utf8Flag;
  uint8_t* isGroupLeader;
  int wantGroups;
  uint8_t* mediaClass;
  qsChar* description;
  uint8_t* action;
};

void clearOutputs(const Outputs& o) {
  if (o.fsID != nullptr) *o.fsID = 0;
  if (o.hl != nullptr) o.hl[0] = 0;
  if (o.ll != nullptr) o.ll[0] = 0;
  if (o.blocks != nullptr) *o.blocks = cuQryBlocks{};
  // This frees the groups sAttr points to, so the caller must zero the record before its first
  // call; an uninitialised pointer would be freed here.
  cuClearServerAttrib(o.sAttr);
  if (o.mediaClass != nullptr) *o.mediaClass = 0;
  if (o.isGroupLeader != nullptr) *o.isGroupLeader = 0;
  if (o.description != nullptr) o.description[0] = 0;
}

// The class fields of a reply: numbers and the policy set's record.
void classFields(const Reply& r, uint32_t secondSet, cuQryBlocks* b) {
  const Layout& L = *r.L;
  // The verb code goes along because cuApplyAllVersionsName later decides by it; the codes of
  // these lists fit one byte.
  b->verb = static_cast<uint8_t>(L.code);
  b->mgmtClass = L.mgmtClass != kNone ? r.u32(L.mgmtClass) : 0;
  b->copyGroup = L.copyGroup != kNone ? r.u32(L.copyGroup) : 0;
  PolicySetObj* ps = r.sess->policySet;
  // mcEntry is null without a policy set or for a reply without a management class. secondSet
  // travels in findByNumber's pointer argument as a plain number, 1 from decodeObject and 0 from
  // apiDecode, and points to nothing.
  b->mcEntry = ps != nullptr && L.mgmtClass != kNone
                   ? ps->findByNumber(ps, b->mgmtClass, reinterpret_cast<const void*>(
                                                            static_cast<uintptr_t>(secondSet)))
                   : nullptr;
  b->hasBackupDate = L.insDate != kNone;
}

// One backup, archive or reconciliation reply.
int decodeObject(const Reply& r, const Outputs& o) {
  const Layout& L = *r.L;
  ServerAttrib* s = o.sAttr;
  cuQryBlocks* b = o.blocks;
  const bool pit = &L == &kPitResp || &L == &kPitRespEnh;
  // The action is read before the names, since it later decides whether the block is read at all.
  if (pit && o.action != nullptr) *o.action = r.u8(4);
  int rc = names(r, o.hl, o.ll, o.utf8Flag, pit ? u'\\' : 0);
  if (rc != RC_OK) return rc;

  if (L.fsID != kNone && o.fsID != nullptr) *o.fsID = r.u32(L.fsID);
  if (L.objType != kNone) s->objType = r.u8(L.objType);
  // Testing versHi is enough, as the tables give both halves of the id or neither.
  if (L.versHi != kNone) s->objId = id64(r.u32(L.versHi), r.u32(L.versLo));
  if (L.restore != kNone) s->restoreOrder = r.order(L.restore, L.restoreWords);
  if (L.insDate != kNone) r.date(L.insDate, s->insDate);
  if (L.expDate != kNone) r.date(L.expDate, s->expDate);
  // Archive replies carry no state byte and their objects count as active (1). Other replies
  // without one give 0.
  s->objState = L.archive ? 1 : (L.objState != kNone ? r.u8(L.objState) : 0);
  if (L.mediaClass != kNone && o.mediaClass != nullptr) *o.mediaClass = r.u8(L.mediaClass);
  classFields(r, 1, b);
  // With action 1 nothing after this point is read, so objInfo keeps the null from clearOutputs,
  // and the group fields of the enhanced reply stay 0 too. When the caller passes no action
  // pointer, the block is read.
  if (pit && o.action != nullptr && *o.action == 1) return RC_OK;

  uint8_t* block = nullptr;
  rc = r.field(L.objInfo, 0xFFFF, &block, &b->objInfoLength);
  if (rc != RC_OK) return rc;
  // The block is lent from the receive buffer; the caller must use or copy it before it calls a
  // reader again.
  b->objInfo = block;
  if (&L == &kPitResp) return RC_OK;

  if (L.groupType != kNone) {
    s->groupType = r.u8(L.groupType);
    s->groupObjId = id64(r.u32(L.groupObjHi), r.u32(L.groupObjLo));
    // A base version is read only for an object of type 9 in a group of type 1; for other objects
    // baseRestoreOrder stays 0 and hasBase false.
    const bool groupedDelta = s->groupType == kGroupTypeDelta && s->objType == kObjTypeDelta;
    if (groupedDelta) s->baseRestoreOrder = r.order(L.baseRestore, 5);
    if (L.isGroupLeader != kNone && o.isGroupLeader != nullptr) *o.isGroupLeader = r.u8(L.isGroupLeader);
    // The groups may be allocated from here on. A later failure does not free them here but
    // through clearOutputs in readReply.
    rc = readGroups(r, o.wantGroups, s);
    if (rc != RC_OK) return rc;
    if (groupedDelta) {
      uint8_t* base = nullptr;
      rc = r.field(L.baseObjInfo, 0xFFFF, &base, &b->baseObjInfoLength);
      if (rc != RC_OK) return rc;
      b->baseObjInfo = base;
      b->hasBase = true;
    }
  }
  if (L.descr != kNone && o.description != nullptr) {
    rc = r.text(L.descr, FK_DESCRIPTION, o.description, CU_QRY_DESCR_CHARS, o.utf8Flag);
    if (rc != RC_OK) return rc;
  }
  if (L.retentionInitiated != kNone) {
    s->retentionInitiated = r.u8(L.retentionInitiated);
    s->objHeld = r.u8(L.objHeld);
  }
  return RC_OK;
}

// What an EndTxn ends a list with: 121, or the abort reason (logged unless
// it is the ordinary "no match").
int endOfList(const uint8_t* v, int abortedMsg) {
  // Byte 4 is the vote and byte 5 the reason; callers have checked that the verb is long enough
  // for both. The reason itself becomes the return code, so an empty list that the server aborts
  // with "no match" gives 2.
  if (v[4] != TXN_VOTE_ABORT) return RC_FINISHED;
  if (v[5] != kReasonNoMatch) trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, abortedMsg, v[5]);
  return v[5];
}

// One reply of the backup, archive and reconciliation readers.
int readReply(Sess* sess, const Outputs& o, const Layout* (*layoutOf)(uint32_t), const char* who,
              int abortedMsg, int outOfSequenceMsg) {
  // Clearing comes before the receive, so after the end of the list or a receive error the caller
  // does not find the previous object's values or block pointers, and the groups of the last call
  // are released.
  clearOutputs(o);
  uint8_t* v = nullptr;
  int rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) return rc;
  const uint32_t code = verbCode(v);
  const uint32_t length = verbLength(v);
  // The end is tested before the table lookup because EndTxn has no layout. An EndTxn that is too
  // short falls through and is refused as out of sequence.
  if (code == VB_EndTxn && length >= VBLEN_EndTxn) return endOfList(v, abortedMsg);
  const Layout* L = layoutOf(code);
  if (L == nullptr) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, outOfSequenceMsg, code);
    return RC_UNEXPECTED_VERB;
  }
  // This check must stay ahead of decodeObject: the fixed fields are read without further tests,
  // and only variable fields are checked one by one.
  if (length < L->fixed) {
    TRACE(TR_VERBINFO, "%s: Invalid field(s) in a verb\n", who);
    return RC_UNEXPECTED_VERB;
  }
  const Reply r{sess, v, length, L, who};
  rc = decodeObject(r, o);
  // A reply that fails halfway leaves no partial object: groups already allocated are freed and
  // the block pointers go back to null.
  if (rc != RC_OK) clearOutputs(o);
  return rc;
}

}  // namespace

const char* cuMediaClassName(int mediaClass) {
  switch (mediaClass) {
    case 16: return "fixed";
    case 32: return "library";
    case 48: return "network";
    case 64: return "shelf";
    case 80: return "offsite";
    case 240: return "unavailable";
    default: return "UNKNOWN";
  }
}

void cuClearServerAttrib(ServerAttrib* sAttr) {
  if (sAttr == nullptr) return;
  // The groups go first, because the reset below overwrites the only pointer to them.
  freeGroups(sAttr);
  *sAttr = ServerAttrib{};
}

void cuApplyAllVersionsName(const cuQryBlocks* blocks, const ServerAttrib* sAttr, qsChar* ll) {
  // ll is rewritten in place and can grow, so it needs the full CU_QRY_LL_CHARS of room. Callers
  // must have blocks and sAttr filled from the same reply, since verb, type and date are taken
  // from them.
  if (TF_GETALLVERSIONS.set && ll != nullptr && sAttr->objType == kObjTypeFile &&
      (blocks->verb == VB_BackQryRespEnhanced3 || blocks->verb == VB_ArchQryRespEnhanced2))
    allVersionsName(ll, sAttr->insDate);
}

int cuGetBackQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll, cuQryBlocks* blocks,
                     ServerAttrib* sAttr, int utf8Flag, uint8_t* isGroupLeader, int wantGroups,
                     uint8_t* mediaClass) {
  // Parameters are refused before anything is received, so such a call takes no verb from the
  // session and leaves the outputs as they were.
  if (fsID == nullptr) {
    TRLOG(TR_VERBINFO, "fsIDP != NULL\n");
    return RC_INVALID_PARM;
  }
  if (sAttr == nullptr) {
    TRLOG(TR_VERBINFO, "sAttrP != NULL\n");
    return RC_INVALID_PARM;
  }
  if (blocks == nullptr) return RC_INVALID_PARM;
  const Outputs o{fsID, hl, ll, blocks, sAttr, utf8Flag, isGroupLeader, wantGroups, mediaClass,
                  nullptr, nullptr};
  return readReply(sess, o, backLayout, "cuGetBackQryResp", MSG_BACK_ABORTED,
                   MSG_NQR_UNEXPECTED);
}

int cuGetArchQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll, cuQryBlocks* blocks,
                     ServerAttrib* sAttr, qsChar* description, int utf8Flag, uint8_t* mediaClass) {
  if (fsID == nullptr || sAttr == nullptr || blocks == nullptr) return RC_INVALID_PARM;
  const Outputs o{fsID, hl, ll, blocks, sAttr, utf8Flag, nullptr, 0, mediaClass, description, nullptr};
  return readReply(sess, o, archLayout, "cuGetArchQryResp", MSG_ARCH_ABORTED,
                   MSG_ARCH_OUT_OF_SEQUENCE);
}

int cuGetPITReconQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll, cuQryBlocks* blocks,
                         ServerAttrib* sAttr, uint8_t* action, int utf8Flag) {
  if (fsID == nullptr) {
    TRLOG(TR_VERBINFO, "fsIDP != NULL\n");
    return RC_INVALID_PARM;
  }
  if (sAttr == nullptr) {
    TRLOG(TR_VERBINFO, "sAttrP != NULL\n");
    return RC_INVALID_PARM;
  }
  if (blocks == nullptr) return RC_INVALID_PARM;
  const Outputs o{fsID, hl, ll, blocks, sAttr, utf8Flag, nullptr, 0, nullptr, nullptr, action};
  return readReply(sess, o, pitLayout, "cuGetPITReconQryResp", MSG_BACK_ABORTED,
                   MSG_NQR_UNEXPECTED);
}

int cuGetArchDescQryResp(Sess* sess, qsChar* description, qsChar* fsName, uint32_t* fsId,
                         qsChar* owner, uint8_t* insDate, uint8_t* descrVer, int confirmAnswer,
                         int* ucs2) {
  // Only fixed matters in this copy: Reply::field needs it to find the data area. The other
  // offsets are those of the archive reply and do not fit here, which is why the reads below use
  // literal offsets.
  static const Layout kDesc = [] {
    Layout l = kArchQryResp;
    l.code = VB_ArchDescQryResp;
    l.fixed = VBLEN_ArchDescQryResp;
    return l;
  }();
  static const char who[] = "cuGetArchDescQryResp";
  // Kept for one call only, so RC_QRY_DESC_STOPPED comes back when the stop and the EndTxn are met
  // in the same call.
  bool stopSent = false;
  for (;;) {
    uint8_t* v = nullptr;
    int rc = sessRecvVerb(sess, &v);
    if (rc != RC_OK) return rc;
    const uint32_t code = verbCode(v);
    const uint32_t length = verbLength(v);
    if (code == VB_Confirm) {
      // Any confirmAnswer other than 1 means stop. The loop goes on after the answer, as the
      // server still has to end the list, and a description that arrives after a stop is returned
      // as usual.
      const uint8_t resp = confirmAnswer == 1 ? 1 : 2;
      if (resp == 2) stopSent = true;
      rc = cuConfirmResp(sess, resp);
      if (rc != RC_OK) return rc;
      continue;
    }
    if (code == VB_ArchDescQryResp && length >= kDesc.fixed) {
      const Reply r{sess, v, length, &kDesc, who};
      int tag = 0;
      // The code page is taken into account only when the session has the function; otherwise the
      // texts are converted with tag 0 whatever these two bytes hold.
      if (sessTestFuncMap(sess, kFuncUtf8Fields) && getU16BE(v + 28) == kCodePageUcs2) tag = 1;
      if (ucs2 != nullptr) *ucs2 = tag;
      // The texts come first, and each is skipped once an earlier one has failed. On such an error
      // fsId, insDate and descrVer are not written, while ucs2 and earlier texts may already be.
      if (description != nullptr) rc = r.text(4, FK_DESCRIPTION, description, CU_QRY_DESCR_CHARS, tag);
      if (rc == RC_OK && fsName != nullptr) rc = r.text(8, FK_ARCH_FSNAME, fsName, CU_QRY_FSNAME_CHARS, tag);
      if (rc == RC_OK && owner != nullptr) rc = r.text(16, FK_OWNER, owner, CU_QRY_OWNER_CHARS, tag);
      if (rc != RC_OK) return rc;
      if (fsId != nullptr) *fsId = r.u32(12);
      if (insDate != nullptr) r.date(20, insDate);
      if (descrVer != nullptr) *descrVer = r.u8(27);
      return RC_OK;
    }
    if (code == VB_EndTxn && length >= VBLEN_EndTxn) {
      if (v[4] == TXN_VOTE_ABORT) {
        if (v[5] != kReasonNoMatch) trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_ARCH_ABORTED, v[5]);
        return v[5];
      }
      // The same end as in endOfList, written out here because a finished list must be told apart
      // from one this call has stopped.
      return stopSent ? RC_QRY_DESC_STOPPED : RC_FINISHED;
    }
    // A description or EndTxn shorter than its fixed part ends up here too, together with foreign
    // verbs.
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_ARCH_OUT_OF_SEQUENCE, code);
    return RC_UNEXPECTED_VERB;
  }
}

// ---- API forms ----

namespace {

// Receives and checks one verb but decodes nothing; out is filled only on RC_OK. Unlike in
// readReply, an unknown code and a short reply share one trace line and one return code.
int apiReply(Sess* sess, const Layout* (*layoutOf)(uint32_t), const char* who, int abortedMsg,
             Reply* out) {
  uint8_t* v = nullptr;
  int rc = sessRecvVerb(sess, &v);
  if (rc != RC_OK) return rc;
  const uint32_t code = verbCode(v);
  const uint32_t length = verbLength(v);
  if (code == VB_EndTxn && length >= VBLEN_EndTxn) return endOfList(v, abortedMsg);
  const Layout* L = layoutOf(code);
  if (L == nullptr || length < L->fixed) {
    TRACE(TR_VERBINFO, "%s: Out of sequence verb received. Verb # %x\n", who, code);
    return RC_UNEXPECTED_VERB;
  }
  *out = Reply{sess, v, length, L, who};
  return RC_OK;
}

int apiDecode(const Reply& r, uint32_t* fsID, qsChar* hl, qsChar* ll, cuQryBlocks* b,
              ServerAttrib* s, ApiQryAttrib* q, int utf8Flag) {
  // The records are reset here without freeing groups, so a pointer still held in s would be lost.
  const Layout& L = *r.L;
  *s = ServerAttrib{};
  *b = cuQryBlocks{};
  if (q != nullptr) *q = ApiQryAttrib{};
  int rc = names(r, hl, ll, utf8Flag, 0);
  // The owner is converted with flag 0 even when the caller's utf8Flag applies to the names.
  if (rc == RC_OK && q != nullptr && L.owner != kNone)
    rc = r.text(L.owner, FK_OWNER, q->owner, CU_QRY_OWNER_CHARS, 0);
  if (rc != RC_OK) return rc;
  if (L.fsID != kNone && fsID != nullptr) *fsID = r.u32(L.fsID);
  if (L.objType != kNone) s->objType = r.u8(L.objType);
  if (L.versHi != kNone) s->objId = id64(r.u32(L.versHi), r.u32(L.versLo));
  if (L.restore != kNone) s->restoreOrder = r.order(L.restore, L.restoreWords);
  if (L.insDate != kNone) r.date(L.insDate, s->insDate);
  if (L.expDate != kNone) r.date(L.expDate, s->expDate);
  s->objState = L.archive ? 1 : (L.objState != kNone ? r.u8(L.objState) : 0);
  classFields(r, 0, b);
  if (q != nullptr) {
    // The API record repeats the class fields, so this must follow classFields, which fills them
    // in b.
    q->mgmtClass = b->mgmtClass;
    q->copyGroup = b->copyGroup;
    q->mcEntry = b->mcEntry;
    if (L.insDate != kNone) r.date(L.insDate, q->insDate);
    if (L.mediaClass != kNone) q->mediaClass = r.u8(L.mediaClass);
    q->flags = (q->flags & ~0x04u) | 0x03u;
  }
  uint8_t* block = nullptr;
  rc = r.field(L.objInfo, 0xFFFF, &block, &b->objInfoLength);
  if (rc != RC_OK) return rc;
  b->objInfo = block;
  if (L.retentionInitiated != kNone) {
    s->retentionInitiated = r.u8(L.retentionInitiated);
    s->objHeld = r.u8(L.objHeld);
  }
  return RC_OK;
}

}  // namespace

int apicuGetBackQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll, cuQryBlocks* blocks,
                        ServerAttrib* sAttr, ApiQryAttrib* qryAttr, int utf8Flag,
                        uint8_t* isGroupLeader, uint8_t* tocStatus, int wantGroups) {
  if (fsID == nullptr || sAttr == nullptr || blocks == nullptr) return RC_INVALID_PARM;
  // This must happen before apiDecode overwrites the record. It also means that no old groups
  // remain when the receive fails or the list ends.
  freeGroups(sAttr);
  Reply r{};
  int rc = apiReply(sess, backLayout, "apicuGetBackQryResp", MSG_BACK_ABORTED, &r);
  if (rc != RC_OK) return rc;
  rc = apiDecode(r, fsID, hl, ll, blocks, sAttr, qryAttr, utf8Flag);
  // The other backup layouts have kNone for all the fields below, and reading those would go in
  // front of the verb.
  if (rc != RC_OK || r.L->code != VB_BackQryRespEnhanced3) return rc;
  const Layout& L = *r.L;
  sAttr->groupType = r.u8(L.groupType);
  sAttr->groupObjId = id64(r.u32(L.groupObjHi), r.u32(L.groupObjLo));
  if (isGroupLeader != nullptr) *isGroupLeader = r.u8(L.isGroupLeader);
  if (tocStatus != nullptr && sessTestFuncMap(sess, kFuncGroups)) *tocStatus = r.u8(L.tocStatus);
  rc = readGroups(r, wantGroups, sAttr);
  if (rc != RC_OK) return rc;
  // Here the object type alone decides, 13 or 14, while decodeObject asks for a type 9 object in a
  // group of type 1.
  if (sAttr->objType == kObjTypeImageBase || sAttr->objType == kObjTypeImageDelta) {
    sAttr->baseRestoreOrder = r.order(L.baseRestore, 5);
    uint8_t* base = nullptr;
    rc = r.field(L.baseObjInfo, 0xFFFF, &base, &blocks->baseObjInfoLength);
    if (rc != RC_OK) {
      // Only the groups are taken back on this error; the other outputs keep what was already
      // decoded, so the caller must go by the return code.
      freeGroups(sAttr);
      return rc;
    }
    blocks->baseObjInfo = base;
    // An empty base block counts as no base here, although baseObjInfo has been set.
    blocks->hasBase = blocks->baseObjInfoLength > 0;
  }
  return RC_OK;
}

int apicuGetArchQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll, cuQryBlocks* blocks,
                        ServerAttrib* sAttr, qsChar* description, ApiQryAttrib* qryAttr,
                        int utf8Flag) {
  if (fsID == nullptr || sAttr == nullptr || blocks == nullptr) return RC_INVALID_PARM;
  Reply r{};
  int rc = apiReply(sess, archLayout, "apicuGetArchQryResp", MSG_ARCH_ABORTED, &r);
  if (rc != RC_OK) return rc;
  rc = apiDecode(r, fsID, hl, ll, blocks, sAttr, qryAttr, utf8Flag);
  // Both archive layouts have a description, so its offset needs no kNone test. A failure here
  // comes after the other outputs have been filled.
  if (rc == RC_OK && description != nullptr)
    rc = r.text(r.L->descr, FK_DESCRIPTION, description, CU_QRY_DESCR_CHARS, utf8Flag);
  return rc;
}
