// The snapshot-manager inventory members of the codec: the parsers of the
// file-space, query, insert, update, rebind, rename, delete, group and
// retrieve verbs, and the builder of BackQryRespEnhanced3.
#include <cstring>
#include <vector>

#include "common/trace/trace.h"
#include "common/trace/verb_table.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"
#include "trace/verb_codes.h"
#include "vserver/vs_cu.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_inventory_format.h"
#include "vserver/vs_signon_format.h"

namespace {

constexpr int kKindFsName = 0, kKindHl = 1, kKindLl = 2, kKindNewHl = 6, kKindNewLl = 7,
              kKindOwner = 8, kKindName = 9, kKindOwnText = 11;
// Code-page kinds as the conversions take them; the session's peer attribute is compared with the
// same numbers.
constexpr int kAscii = 21, kEbcdic = 22;
// One text field: 8,192 characters and a terminator.
constexpr size_t kTextChars = VS_LONG_TEXT_CHARS + 1;

// One verb being read: the verb checked once, its fields in turn, the
// first failure kept (later steps do nothing), and the verb handed back at
// the end of the scope on every path.
class Parse {
 public:
  // A null out is refused before the verb is looked at, yet the destructor still hands the verb
  // back. Callers therefore give up the verb whatever the result.
  Parse(DccVirtualServerSession* s, uint8_t* v, uint32_t code, uint32_t fixed, const char* op,
        const void* out)
      : s_(s), v_(v), fixed_(fixed), op_(op) {
    vscu::enter(op);
    // Any attribute value other than 22 counts as ASCII, so an unexpected code page does not fail
    // the parse by itself.
    codePage_ = s->sessGetUint8(vsAttr::peerCodePage) == kEbcdic ? kEbcdic : kAscii;
    if (out == nullptr) {
      rc_ = RC_INVALID_PARM;
      return;
    }
    rc_ = vscu::checkVerb(v, code, fixed, op);
    if (rc_ == 0 && TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, v);
  }
  // When the buffer object holds this same verb it must let go first, or it would keep a pointer
  // to a buffer already handed back. A different verb held there is left alone.
  ~Parse() {
    if (vscu::heldVerb(s_) == v_) vscu::release(s_);
    s_->returnSessionBuffer(v_);
  }
  // A copy would hand the same verb back twice.
  Parse(const Parse&) = delete;
  Parse& operator=(const Parse&) = delete;

  bool ok() const { return rc_ == 0; }
  int rc() const { return rc_; }
  const uint8_t* v() const { return v_; }

  // A name in its kind's set: node-like names and owners in the peer's.
  Parse& text(uint32_t desc, int kind, DString* out) {
    // On a failure out keeps its former value, since getString stores only after the conversion
    // has worked.
    if (rc_ == 0) rc_ = vscu::getString(v_, fixed_, desc, kind, codePage_, out, op_);
    return *this;
  }
  // A file-space, high- or low-level name, judged by its own tag, with the
  // wire's wildcards restored.
  Parse& tagged(uint32_t desc, int kind, DString* out) {
    const uint8_t* b = nullptr;
    uint16_t n = 0;
    if (!field(desc, &b, &n)) return *this;
    if (n == 0) {
      *out = DString();
      return *this;
    }
    // The tag sits at the end of the field and counts in n. The length test comes first because,
    // in a field shorter than the tag, the comparison would start before the field's first byte.
    const bool utf8 = n >= UTF8_FIELD_TAG_LEN &&
                      std::memcmp(b + n - UTF8_FIELD_TAG_LEN, UTF8_FIELD_TAG, UTF8_FIELD_TAG_LEN) == 0;
    std::vector<qsChar> t(kTextChars, 0);
    rc_ = cuExtractStringField(kind, t.data(), t.size(), b, n, 0, codePage_, utf8 ? 1 : 0);
    if (rc_ != 0) return *this;
    // Works on converted characters, so it has to follow the conversion.
    cuDecodeWildcards(t.data());
    *out = DString(t.data());
    return *this;
  }
  // Two required names, stored only when both converted.
  Parse& names(uint32_t hlDesc, int hlKind, uint32_t llDesc, int llKind, DString* hl,
               DString* ll) {
    // The locals hold back the first name: if hl converts and ll fails, neither output changes.
    DString h, l;
    tagged(hlDesc, hlKind, &h).tagged(llDesc, llKind, &l);
    if (rc_ == 0) {
      *hl = h;
      *ll = l;
    }
    return *this;
  }
  // A raw field as a new buffer of exactly its length.
  Parse& raw(uint32_t desc, std::unique_ptr<DFccBuffer>* out) {
    const uint8_t* b = nullptr;
    uint16_t n = 0;
    if (!field(desc, &b, &n)) return *this;
    // An empty field yields a buffer object of length 0, not a null pointer, and for that case
    // alone a null data pointer is accepted.
    std::unique_ptr<DFccBuffer> buf(new_BufferObj(n));
    if (buf == nullptr || (n > 0 && buf->data == nullptr)) {
      rc_ = RC_NO_MEMORY;
      return *this;
    }
    if (n > 0) std::memcpy(buf->data, b, n);
    buf->length = n;
    // The cursor ends behind the bytes, unlike vscu::getRaw, which leaves it at the start. Code
    // that reads from the cursor must set it back first.
    buf->cursor = buf->data + n;
    *out = std::move(buf);
    return *this;
  }
  // The bytes under a descriptor, checked against the verb.
  bool field(uint32_t desc, const uint8_t** b, uint16_t* n) {
    // The pointer lands inside the verb, so it must not be used once this Parse has gone out of
    // scope. After an earlier failure b and n stay as the caller initialised them.
    if (rc_ == 0) rc_ = cuGetCheckedField(v_, verbLength(v_), fixed_, desc, 0xFFFF, b, n, op_);
    return rc_ == 0;
  }

 private:
  DccVirtualServerSession* s_;
  uint8_t* v_;
  uint32_t fixed_;
  const char* op_;
  int codePage_ = kAscii;
  int rc_ = 0;
};

uint64_t u64(const uint8_t* at) { return getU64BE(at); }
// Copies seven bytes as they lie, with no change of byte order, so qsDate has to begin with them
// in the verb's order.
void date(const uint8_t* at, qsDate* d) { std::memcpy(d, at, 7); }

}  // namespace

// In the body the bare names are offsets from vsFSAdd, while the names behind out-> are members of
// the record; several parsers below do the same. Strings are stored as they are read, so after a
// failure the record can be partly filled, and only a result of 0 makes it usable.
int DccVirtualServerCU::vscuGetFSAdd(DccVirtualServerSession* s, uint8_t* verb, vsSmFSAdd* out) {
  using namespace vsFSAdd;
  Parse p(s, verb, VB_FSAdd, VBLEN_FSAdd, "vscuGetFSAdd", out);
  // Has to come before the first use of out, which is null when the constructor refused it.
  if (!p.ok()) return p.rc();
  p.tagged(fsName, kKindFsName, &out->fsName).text(fsType, kKindName, &out->fsType);
  p.raw(fsInfo, &out->fsInfo);
  // The fixed values are taken last, so a bad name, type or info field leaves them untouched.
  if (p.ok()) {
    const uint8_t* v = p.v();
    out->dirDelimiter = v[dirDelimiter];
    out->codePage = static_cast<uint16_t>(getU16BE(v + codePage));
    out->occupancy = u64(v + occupancy);
    out->capacity = u64(v + capacity);
  }
  return p.rc();
}

int DccVirtualServerCU::vscuGetFSQry(DccVirtualServerSession* s, uint8_t* verb, vsSmFSQry* out) {
  static const char op[] = "DccVirtualServerCU::vscuGetFSQry";
  int rc = 0;
  {
    // The inner scope hands the verb back before the exit trace is written; rc is copied out while
    // p still exists.
    Parse p(s, verb, VB_FSQry, VBLEN_FSQry, "vscuGetFSQry", out);
    // Keeps a null out from being used to form the member addresses; the steps themselves would do
    // nothing after a failure.
    if (p.ok())
      p.text(vsFSQry::node, kKindName, &out->node)
          .tagged(vsFSQry::fsName, kKindFsName, &out->fsName);
    rc = p.rc();
  }
  TRACE(TR_EXIT, "%s(): Exiting ...  rc=%d\n", op, rc);
  return rc;
}

int DccVirtualServerCU::vscuGetFSUpd(DccVirtualServerSession* s, uint8_t* verb, vsSmFSUpd* out) {
  using namespace vsFSUpd;
  Parse p(s, verb, VB_FSUpd, VBLEN_FSUpd, "vscuGetFSUpd", out);
  if (!p.ok()) return p.rc();
  if (p.ok()) {
    // Stored before the strings are read, so these two are set even when a later field turns out
    // bad.
    out->fsID = getU32BE(p.v() + fsID);
    out->actionVector = static_cast<uint16_t>(getU16BE(p.v() + actionVector));
  }
  p.tagged(fsName, kKindFsName, &out->fsName).text(fsType, kKindName, &out->fsType);
  p.raw(fsInfo, &out->fsInfo);
  if (p.ok()) {
    // These values are copied whatever actionVector says; telling which of them apply is left to
    // the caller.
    const uint8_t* v = p.v();
    out->dirDelimiter = v[dirDelimiter];
    out->occupancy = u64(v + occupancy);
    out->capacity = u64(v + capacity);
  }
  return p.rc();
}

// Fills the same record as vscuGetBackQryEnhanced3 but leaves versId, groupType and tocSetToken as
// the caller had them. They need a value before the call if they are read after it.
int DccVirtualServerCU::vscuGetBackQry(DccVirtualServerSession* s, uint8_t* verb,
                                       vsSmBackQry* out) {
  using namespace vsBackQry;
  Parse p(s, verb, VB_BackQry, VBLEN_BackQry, "vscuGetBackQry", out);
  if (!p.ok()) return p.rc();
  p.text(node, kKindName, &out->node);
  if (p.ok()) {
    out->fsID = getU32BE(p.v() + fsID);
    out->objType = p.v()[objType];
  }
  // The node and owner are converted by the peer's code page alone, while these two are also
  // judged by their own tags, and are stored as a pair or not at all.
  p.names(hl, kKindHl, ll, kKindLl, &out->hl, &out->ll);
  if (p.ok()) {
    out->copyGroup = getU32BE(p.v() + copyGroup);
    out->mgmtClass = getU32BE(p.v() + mgmtClass);
  }
  p.text(owner, kKindOwner, &out->owner);
  if (p.ok()) {
    const uint8_t* v = p.v();
    out->objState = v[objState];
    out->defunct = v[defunct];
    out->ordering = v[ordering];
    date(v + pitRestDate, &out->pitRestDate);
  }
  return p.rc();
}

// Takes the same steps as vscuGetBackQry with the offsets of vsBackQryEnhanced3, and fills versId,
// groupType and tocSetToken as well. What follows the owner is stored only if all the strings
// converted.
int DccVirtualServerCU::vscuGetBackQryEnhanced3(DccVirtualServerSession* s, uint8_t* verb,
                                                vsSmBackQry* out) {
  using namespace vsBackQryEnhanced3;
  Parse p(s, verb, VB_BackQryEnhanced3, VBLEN_BackQryEnhanced3, "vscuGetBackQryEnhanced3", out);
  if (!p.ok()) return p.rc();
  p.text(node, kKindName, &out->node);
  if (p.ok()) {
    out->fsID = getU32BE(p.v() + fsID);
    out->objType = p.v()[objType];
  }
  p.names(hl, kKindHl, ll, kKindLl, &out->hl, &out->ll);
  if (p.ok()) {
    out->copyGroup = getU32BE(p.v() + copyGroup);
    out->mgmtClass = getU32BE(p.v() + mgmtClass);
  }
  p.text(owner, kKindOwner, &out->owner);
  if (p.ok()) {
    const uint8_t* v = p.v();
    out->objState = v[objState];
    date(v + pitRestDate, &out->pitRestDate);
    out->versId = u64(v + versId);
    out->groupType = v[groupType];
    out->defunct = v[defunct];
    out->ordering = v[ordering];
    out->tocSetToken = getU32BE(v + tocSetToken);
  }
  return p.rc();
}

int DccVirtualServerCU::vscuGetGroupHandler(DccVirtualServerSession* s, uint8_t* verb,
                                            vsSmGroupHandler* out,
                                            std::vector<uint64_t>* members) {
  using namespace vsGroupHandler;
  Parse p(s, verb, VB_GroupHandler, VBLEN_GroupHandler, "vscuGetGroupHandler", out);
  if (!p.ok()) return p.rc();
  const uint8_t* list = nullptr;
  uint16_t listLength = 0;
  // The list is checked before anything is stored, so a bad descriptor leaves both out and members
  // untouched.
  if (!p.field(objList, &list, &listLength)) return p.rc();
  const uint8_t* v = p.v();
  out->action = static_cast<uint16_t>(getU16BE(v + action));
  out->groupType = v[groupType];
  out->leaderId = u64(v + leaderId);
  out->objCount = getU32BE(v + objCount);
  // The identifiers are appended to what members already holds; a caller that wants only this
  // verb's must pass an empty vector, and one that wants none may pass null.
  if (members != nullptr) {
    // The count is limited by the bytes present: with an objCount of 5 and room for 3 whole
    // identifiers, 3 are added, and a partial one at the end is dropped. out->objCount still says
    // 5, so it can differ from the number added.
    const uint32_t held = listLength / idLength;
    const uint32_t n = out->objCount < held ? out->objCount : held;
    for (uint32_t i = 0; i < n; ++i) {
      const uint64_t id = u64(list + idLength * i);
      TRACE(TR_VERBINFO, "vscuGetGroupHandler adding objID:%lld to list\n",
            static_cast<long long>(id));
      members->push_back(id);
    }
  }
  return p.rc();
}

// Fixed values are stored between the strings, so a failure leaves the record filled up to the
// field that failed. A bad owner, for instance, leaves node and fsID set but groupType, grpLeader
// and objType unchanged.
int DccVirtualServerCU::vscuGetBackQryGroups(DccVirtualServerSession* s, uint8_t* verb,
                                             vsSmBackQryGroups* out) {
  using namespace vsBackQryGroups;
  Parse p(s, verb, VB_BackQryGroups, VBLEN_BackQryGroups, "vscuGetBackQryGroups", out);
  if (!p.ok()) return p.rc();
  p.text(node, kKindName, &out->node);
  if (p.ok()) out->fsID = getU32BE(p.v() + fsID);
  p.text(owner, kKindOwner, &out->owner);
  if (p.ok()) {
    out->groupType = p.v()[groupType];
    out->grpLeader = u64(p.v() + grpLeader);
    out->objType = p.v()[objType];
  }
  // A single name has no partner to wait for, so it goes straight into the record.
  p.tagged(hl, kKindHl, &out->hl);
  if (p.ok()) {
    out->objState = p.v()[objState];
    out->tocSetToken = getU32BE(p.v() + tocSetToken);
  }
  return p.rc();
}

int DccVirtualServerCU::vscuGetBackInsNormEnhanced(DccVirtualServerSession* s, uint8_t* verb,
                                                   vsSmBackIns* out) {
  using namespace vsBackInsNormEnhanced;
  Parse p(s, verb, VB_BackInsNormEnhanced, VBLEN_BackInsNormEnhanced,
          "vscuGetBackInsNormEnhanced", out);
  if (!p.ok()) return p.rc();
  // The chain needs no tests between its steps: once one fails, the rest do nothing, and the first
  // failure is what p.rc() returns.
  p.text(nodeName, kKindName, &out->nodeName)
      .text(platform, kKindName, &out->platform)
      .text(domainName, kKindName, &out->domainName)
      .tagged(fsName, kKindFsName, &out->fsName);
  // A plain store is not covered by the chain's own check, so it needs this test.
  if (p.ok()) out->objType = p.v()[objType];
  p.names(hl, kKindHl, ll, kKindLl, &out->hl, &out->ll)
      .text(copyGroupName, kKindName, &out->copyGroupName)
      .text(mgmtClassName, kKindName, &out->mgmtClassName)
      .text(owner, kKindOwner, &out->owner)
      .raw(objInfo, &out->objInfo);
  // Apart from objType, the fixed values wait for the whole chain, including the info buffer,
  // which can also fail for lack of memory.
  if (p.ok()) {
    const uint8_t* v = p.v();
    out->sizeEstimate = u64(v + sizeEstimate);
    date(v + backupDate, &out->backupDate);
    out->spaceWait = v[spaceWait];
    out->mountWait = v[mountWait];
    out->groupType = v[groupType];
    out->groupObjId = u64(v + groupObjId);
    out->objBackState = v[objBackState];
    out->sendClientHdr = v[sendClientHdr];
    out->bypassRecogToken = v[bypassRecogToken];
  }
  return p.rc();
}

int DccVirtualServerCU::vscuGetObjRtrv(DccVirtualServerSession* s, uint8_t* verb,
                                       uint8_t* repository, uint8_t* mountWait) {
  // Both outputs are optional; the check of the record does not apply.
  static const uint8_t kAny = 0;
  // The address of kAny only satisfies the constructor's null test; nothing is written through it.
  Parse p(s, verb, VB_ObjRtrv, VBLEN_ObjRtrv, "vscuGetObjRtrv", &kAny);
  if (!p.ok()) return p.rc();
  if (p.ok()) {
    // The offsets are qualified because the parameters bear the same names and would hide them.
    if (repository != nullptr) *repository = p.v()[vsObjRtrv::repository];
    if (mountWait != nullptr) *mountWait = p.v()[vsObjRtrv::mountWait];
  }
  return p.rc();
}

int DccVirtualServerCU::vscuGetBackUpd(DccVirtualServerSession* s, uint8_t* verb,
                                       vsSmBackUpd* out) {
  using namespace vsBackUpd;
  Parse p(s, verb, VB_BackUpd, VBLEN_BackUpd, "vscuGetBackUpd", out);
  if (!p.ok()) return p.rc();
  if (p.ok()) {
    out->fsID = getU32BE(p.v() + fsID);
    out->objType = p.v()[objType];
  }
  p.names(hl, kKindHl, ll, kKindLl, &out->hl, &out->ll);
  if (p.ok()) {
    out->copyGroup = getU32BE(p.v() + copyGroup);
    out->actionVector = static_cast<uint16_t>(getU16BE(p.v() + actionVector));
  }
  // Read last, so a failure here leaves the identifiers, names and action vector already stored.
  p.text(owner, kKindOwner, &out->owner).raw(objInfo, &out->objInfo);
  return p.rc();
}

int DccVirtualServerCU::vscuGetBackRebind(DccVirtualServerSession* s, uint8_t* verb,
                                          vsSmBackRebind* out) {
  using namespace vsBackRebind;
  Parse p(s, verb, VB_BackRebind, VBLEN_BackRebind, "vscuGetBackRebind", out);
  if (!p.ok()) return p.rc();
  if (p.ok()) {
    out->fsID = getU32BE(p.v() + fsID);
    out->objType = p.v()[objType];
  }
  p.names(hl, kKindHl, ll, kKindLl, &out->hl, &out->ll);
  // The class to bind to is stored only after both names, so a failed parse does not pair a new
  // class with names left from before.
  if (p.ok()) {
    out->copyGroup = getU32BE(p.v() + copyGroup);
    out->newMgmtClass = getU32BE(p.v() + newMgmtClass);
  }
  return p.rc();
}

int DccVirtualServerCU::vscuGetBackRenameEnhanced(DccVirtualServerSession* s, uint8_t* verb,
                                                  vsSmBackRename* out) {
  using namespace vsBackRenameEnhanced;
  Parse p(s, verb, VB_BackRenameEnhanced, VBLEN_BackRenameEnhanced, "vscuGetBackRenameEnhanced",
          out);
  if (!p.ok()) return p.rc();
  if (p.ok()) {
    out->fsID = getU32BE(p.v() + fsID);
    out->objType = p.v()[objType];
  }
  // Four names belong together here, more than names() covers, so they are gathered in locals and
  // stored with the merge flags only when all four converted. If newll fails, out keeps its old
  // names, although fsID and objType have already been replaced.
  DString h, l, nh, nl;
  p.tagged(hl, kKindHl, &h).tagged(ll, kKindLl, &l).tagged(newhl, kKindNewHl, &nh);
  p.tagged(newll, kKindNewLl, &nl);
  if (p.ok()) {
    out->hl = h;
    out->ll = l;
    out->newhl = nh;
    out->newll = nl;
    out->merge = p.v()[merge];
    out->forceMerge = p.v()[forceMerge];
  }
  return p.rc();
}

int DccVirtualServerCU::vscuGetObjectDel(DccVirtualServerSession* s, uint8_t* verb,
                                         uint8_t* repository, uint64_t* versId) {
  // Gives the constructor a non-null address, as repository and versId may each be null.
  static const uint8_t kAny = 0;
  Parse p(s, verb, VB_ObjectDel, VBLEN_ObjectDel, "vscuGetObjectDel", &kAny);
  if (!p.ok()) return p.rc();
  if (p.ok()) {
    if (repository != nullptr) *repository = p.v()[vsObjectDel::repository];
    if (versId != nullptr) *versId = u64(p.v() + vsObjectDel::versId);
  }
  return p.rc();
}

int DccVirtualServerCU::vscuGetBackDel(DccVirtualServerSession* s, uint8_t* verb,
                                       vsSmBackDel* out) {
  using namespace vsBackDel;
  Parse p(s, verb, VB_BackDel, VBLEN_BackDel, "vscuGetBackDel", out);
  if (!p.ok()) return p.rc();
  if (p.ok()) {
    out->fsID = getU32BE(p.v() + fsID);
    out->objType = p.v()[objType];
  }
  p.names(hl, kKindHl, ll, kKindLl, &out->hl, &out->ll);
  // Set only when both names converted, whereas fsID and objType are stored before them.
  if (p.ok()) out->copyGroup = getU32BE(p.v() + copyGroup);
  return p.rc();
}

// Builds the answer in the verb buffer the session holds: variable fields first, then the fixed
// values, then the send. Whatever is needed from the verb that lay there must have been read out
// before the call, since the buffer is overwritten. An error while building returns before the
// release, so nothing is sent and the buffer stays held.
int DccVirtualServerCU::vscuSendBackQryRespEnhanced3(DccVirtualServerSession* s,
                                                     const vsSmBackQryResp& in) {
  using namespace vsBackQryRespEnhanced3;
  static const char op[] = "vscuSendBackQryRespEnhanced3";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  constexpr uint32_t fixed = VBLEN_BackQryRespEnhanced3;
  // Only the fixed part is cleared. The data area may keep old bytes behind the running end, but
  // the length sent stops there.
  std::memset(v, 0, fixed);
  uint16_t running = 0;
  // Fields that are not given (empty) keep a zero descriptor. hl and ll
  // in ASCII, or UTF-8 with the tag; literal characters.
  auto name = [&](uint32_t desc, int kind, const DString& text, int utf8) -> int {
    if (text.length() == 0) return 0;
    // The added 1 brings the terminator along with the text.
    std::vector<qsChar> copy(text.wideStr(), text.wideStr() + text.length() + 1);
    uint16_t written = 0;
    // Destination and room both move with running, so the fields lie one behind the other. With 20
    // bytes written, the next field starts at v + fixed + 20 and has 20 bytes less room.
    const int rc = cuInsertStringField(kind, 1, copy.data(), v + fixed + running,
                                       VERB_MAX_LEN - fixed - running, &written, 0, kAscii, utf8);
    // A failed insert gets no descriptor and does not move the running end.
    if (rc == 0) cuSetVerbFieldDesc(v + desc, &running, written);
    return rc;
  };
  auto bytes = [&](uint32_t desc, const uint8_t* b, size_t n) -> int {
    if (n == 0) return 0;
    // putRaw makes no check of room, and the test must come before n is narrowed to 16 bits, where
    // a large size would lose its upper part.
    if (n > VERB_MAX_LEN - fixed - running) return RC_NAME_TOO_LONG;
    vscu::putRaw(v, fixed, &running, desc, b, static_cast<uint16_t>(n));
    return 0;
  };
  // Each step runs only while rc is 0, and the order of these calls is the order of the fields in
  // the data area.
  int rc = name(hl, kKindHl, in.hl, in.utf8 ? 1 : 0);
  if (rc == 0) rc = name(ll, kKindLl, in.ll, in.utf8 ? 1 : 0);
  if (rc == 0) rc = name(owner, kKindOwner, in.owner, 0);
  if (rc == 0) rc = bytes(objInfo, in.objInfo.data(), in.objInfo.size());
  if (rc == 0) rc = bytes(baseObjInfo, in.baseObjInfo.data(), in.baseObjInfo.size());
  if (rc == 0) {
    // Group information given by the caller wins; otherwise it is made from the group identifier,
    // but only for an objType of 1 and an identifier other than 0.
    if (!in.groupInfo.empty()) {
      rc = bytes(groupInfo, in.groupInfo.data(), in.groupInfo.size());
    } else if (in.groupObjId != 0 && in.objType == 1) {
      // The type byte is followed by the identifier as eight big-endian bytes: a groupObjId of
      // 0x0102 gives zeros in made[1] to made[6], 0x01 in made[7] and 0x02 in made[8].
      uint8_t made[groupInfoLength] = {groupInfoType};
      putU64BE(made + 1, in.groupObjId);
      rc = bytes(groupInfo, made, sizeof made);
    }
  }
  if (rc != 0) return rc;
  putU32BE(v + fsID, in.fsID);
  v[objType] = in.objType;
  putU32BE(v + copyGroup, in.copyGroup);
  putU32BE(v + mgmtClass, in.mgmtClass);
  putU64BE(v + versId, in.versId);
  // Both arrays are written in step as 4-byte big-endian numbers, so entry 2 lies 8 bytes into
  // each.
  for (uint32_t i = 0; i < restoreOrders; ++i) {
    putU32BE(v + restoreOrder + 4 * i, in.restoreOrder[i]);
    putU32BE(v + baseRestoreOrder + 4 * i, in.baseRestoreOrder[i]);
  }
  v[mediaClass] = in.mediaClass;
  v[objState] = in.objState;
  // Dates go out as seven raw bytes, the counterpart of date() in the parsers.
  std::memcpy(v + insDate, &in.insDate, 7);
  std::memcpy(v + expDate, &in.expDate, 7);
  v[defunct] = in.defunct;
  v[groupType] = in.groupType;
  putU64BE(v + groupObjId, in.groupObjId);
  v[isGroupLeader] = in.isGroupLeader;
  v[tocStatus] = in.tocStatus;
  // Placed after the last error return, so a failed build does not lose the buffer. The local v
  // still leads to it for the send.
  vscu::release(s);
  // By now running covers all appended fields, which makes fixed + running the length of the whole
  // verb.
  const int sent = vscu::send(s, v, VB_BackQryRespEnhanced3, fixed + running, op, true, nullptr);
  if (sent == 0) TRACE(TR_VERBINFO, "vscuSendBackQryRespEnhanced3: Sent an BackQryRespEnhanced3\n");
  return sent;
}

// Follows the same course as vscuSendBackQryRespEnhanced3: it needs a held verb, overwrites it,
// and gives it up only when the answer is complete.
int DccVirtualServerCU::vscuSendFSQryRespEnhanced(DccVirtualServerSession* s,
                                                  const vsSmFSQryResp& in) {
  using namespace vsFSQryRespEnhanced;
  static const char op[] = "vscuSendFSQryRespEnhanced";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  constexpr uint32_t fixed = VBLEN_FSQryRespEnhanced;
  std::memset(v, 0, fixed);
  uint16_t running = 0;
  int rc = 0;
  if (in.fsName.length() > 0) {
    std::vector<qsChar> copy(in.fsName.wideStr(), in.fsName.wideStr() + in.fsName.length() + 1);
    uint16_t written = 0;
    // The name is the first field, so running is still 0 and the destination needs no offset.
    // Whether it is written as UTF-8 follows from the file space's own code page.
    rc = cuInsertStringField(kKindFsName, 1, copy.data(), v + fixed, VERB_MAX_LEN - fixed, &written,
                             0, kAscii, in.codePage == utf8CodePage ? 1 : 0);
    if (rc == 0) cuSetVerbFieldDesc(v + fsName, &running, written);
  }
  // An empty type is skipped here and keeps its zeroed descriptor; putString would write one at
  // the running end.
  if (rc == 0 && in.fsType.length() > 0)
    rc = vscu::putString(v, fixed, &running, fsType, in.fsType.wideStr(), VS_LONG_TEXT_CHARS,
                         kKindOwnText, kAscii);
  if (rc == 0 && !in.fsInfo.empty()) {
    // An info field that does not fit is refused whole, not cut, and the answer is not sent.
    if (in.fsInfo.size() > VERB_MAX_LEN - fixed - running) rc = RC_NAME_TOO_LONG;
    else
      vscu::putRaw(v, fixed, &running, fsInfo, in.fsInfo.data(),
                   static_cast<uint16_t>(in.fsInfo.size()));
  }
  if (rc != 0) return rc;
  putU32BE(v + fsID, in.fsID);
  v[dirDelimiter] = in.dirDelimiter;
  putU16BE(v + codePage, in.codePage);
  std::memcpy(v + backStartDate, &in.backStartDate, 7);
  std::memcpy(v + backCompleteDate, &in.backCompleteDate, 7);
  putU64BE(v + occupancy, in.occupancy);
  putU64BE(v + capacity, in.capacity);
  // No error return lies between this and the send, so the buffer is not let go without an attempt
  // to send it.
  vscu::release(s);
  return vscu::send(s, v, VB_FSQryRespEnhanced, fixed + running, op, true,
                    "Sent an FSQryRespEnhanced");
}
