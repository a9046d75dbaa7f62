/*
 * Turns a client's verbs into plain structs and plain structs into answer verbs, working directly
 * on the session's buffers. A request goes through a Reading, which checks code and length, copies
 * fields out of the data area, keeps the first failure and hands the buffer back as the getter
 * returns. An answer goes through a Reply, which lays its fixed part and its fields over the verb
 * the buffer object already holds, so a verb must be held before a send method is called.
 * Multi-byte numbers are big-endian on the wire. A getter's output counts only when it returns 0;
 * after a failure it may be partly filled.
 */
#include "server_cu.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/byte_order.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "server_verb_format.h"
#include "session/verbs/data_verb_format.h"
#include "session/verbs/objset_media_format.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"
#include "trace/verb_codes.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_identity.h"
#include "vserver/vs_inventory_format.h"
#include "vserver/vs_session.h"

namespace qelserver {

namespace {

// Passed to both the extracting and the inserting string call, so untagged text is read and
// written under the same setting.
constexpr int kAscii = 21;
// String kinds of the fields read and written here.
constexpr int kKindFsName = 0, kKindHl = 1, kKindLl = 2, kKindDescr = 3, kKindOwner = 8,
              kKindName = 9;
// Used on the answer side alone: the file-space type and the sign-on platform text go out under
// it, while requests carry their file-space type under kKindName.
constexpr int kKindOwnText = 11;
// A name of one field: 8,192 characters and a terminator.
constexpr size_t kNameChars = 8193;

// Hands the verb back, letting the buffer object go of it when it holds it.
void handBack(DccVirtualServerSession* s, uint8_t* verb) {
  // The buffer object may hold another verb, or none, by the time this one is handed back, so its
  // hold is dropped only when it is on this very verb. The buffer itself goes back to the session
  // in either case.
  if (vscu::heldVerb(s) == verb) vscu::release(s);
  s->returnSessionBuffer(verb);
}

// Text of a field's bytes in the kind's set; names of kinds 0, 1 and 2 and
// descriptions are judged by their own tag.
int decodeText(const uint8_t* b, size_t n, int kind, std::u16string* out) {
  // Clearing first makes a zero-length field read as an empty string with return code 0, whatever
  // the caller's string held before.
  out->clear();
  if (n == 0) return 0;
  // Owners and plain names are left out, so bytes at their end that happen to match the tag are
  // still taken as text.
  const bool taggable =
      kind == kKindFsName || kind == kKindHl || kind == kKindLl || kind == kKindDescr;
  // The tag sits at the end of the field, not at its start. The length test comes first because a
  // field shorter than the tag would otherwise be compared from before its first byte.
  const bool tagged = taggable && n >= UTF8_FIELD_TAG_LEN &&
                      std::memcmp(b + n - UTF8_FIELD_TAG_LEN, UTF8_FIELD_TAG, UTF8_FIELD_TAG_LEN) == 0;
  // One spare element past the longest name, filled with zeros, keeps the text terminated for the
  // assignment below.
  std::vector<qsChar> text(kNameChars, 0);
  const int rc = cuExtractStringField(kind, text.data(), text.size(), b, n, 0, kAscii, tagged ? 1 : 0);
  if (rc != 0) return rc;
  // Takes the text up to its first zero character, so the conversion needs to return no length.
  // Fields that may hold zero bytes go through Reading::bytes instead.
  out->assign(text.data());
  return 0;
}

// One verb being read: its checks and fields in turn, the first failure
// kept (later steps do nothing), and the verb handed back at the end of
// the scope on every path.
class Reading {
 public:
  // Takes over the duty to return the verb: from here on the getter's caller must not touch it
  // again, whether the read succeeds or fails.
  Reading(DccVirtualServerSession* s, uint8_t* v, const char* op) : s_(s), v_(v), op_(op) {
    vscu::enter(op);
  }
  // Runs after the getter's return value has been worked out, so rc() is still read from a live
  // object. Whatever a getter gives its caller must be copied out before this, since pointers into
  // the verb end here.
  ~Reading() { handBack(s_, v_); }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  // A null verb reads as code 0 instead of being dereferenced, which lets getters choose a form by
  // code before they have checked anything.
  uint32_t code() const { return v_ != nullptr ? verbCode(v_) : 0; }
  // The verb is of the code and its length lies within its bounds.
  Reading& is(uint32_t code, uint32_t fixed) {
    // Has to precede the field steps, because they measure the data area from fixed_, which is 0
    // until is() or bounds() sets it.
    if (rc_ == 0) rc_ = vscu::checkVerb(v_, code, fixed, op_);
    fixed_ = fixed;
    return *this;
  }
  // Only the bounds (the caller chose the code).
  Reading& bounds(uint32_t fixed) {
    // Null is tested here because a caller that picked its code through code() may still hold no
    // verb, and the length check needs one.
    if (rc_ == 0) rc_ = v_ == nullptr ? RC_UNEXPECTED_VERB : vscu::checkBounds(v_, fixed, op_);
    fixed_ = fixed;
    return *this;
  }
  // Marks the verb as unexpected, but an earlier failure keeps its own code. It returns the
  // Reading so that a getter can leave with refuse().rc() in one step.
  Reading& refuse() {
    if (rc_ == 0) rc_ = RC_UNEXPECTED_VERB;
    return *this;
  }
  // The base of the other field steps. On success *bytes points into the verb itself and is good
  // only while this Reading lives; after a failure the lookup is skipped, so callers preset both
  // outputs.
  Reading& field(uint32_t desc, const uint8_t** bytes, uint16_t* len) {
    if (rc_ == 0) rc_ = cuGetCheckedField(v_, verbLength(v_), fixed_, desc, 0xFFFF, bytes, len, op_);
    return *this;
  }
  // Copies by length, so zero bytes inside the field survive. The target is left as it was when
  // this or an earlier step failed.
  Reading& bytes(uint32_t desc, std::string* out) {
    const uint8_t* b = nullptr;
    uint16_t n = 0;
    if (field(desc, &b, &n).ok()) out->assign(reinterpret_cast<const char*>(b), n);
    return *this;
  }
  // rc_ can be overwritten by the decoding because that happens only while it is still 0, so no
  // earlier failure is lost.
  Reading& text(uint32_t desc, int kind, std::u16string* out) {
    const uint8_t* b = nullptr;
    uint16_t n = 0;
    if (field(desc, &b, &n).ok()) rc_ = decodeText(b, n, kind, out);
    return *this;
  }
  // A list of object ids (high then low half each) under the descriptor.
  Reading& ids(uint32_t desc, std::vector<uint64_t>* out) {
    const uint8_t* b = nullptr;
    uint16_t n = 0;
    if (!field(desc, &b, &n).ok()) return *this;
    // An id takes 8 bytes, so 24 bytes give three ids, while 20 bytes are refused rather than read
    // as two ids and a remainder. A list of zero length passes and gives an empty vector.
    if (n % 8 != 0) return refuse();
    out->clear();
    for (uint16_t i = 0; i < n; i += 8) out->push_back(getU64BE(b + i));
    return *this;
  }
  bool ok() const { return rc_ == 0; }
  int rc() const { return rc_; }
  const uint8_t* v() const { return v_; }
  uint32_t fixed() const { return fixed_; }

 private:
  DccVirtualServerSession* s_;
  uint8_t* v_;
  const char* op_;
  // Length of the fixed part, and with it the offset where the data area begins. readQualifier
  // gets it through fixed() to resolve an offset it reads by hand.
  uint32_t fixed_ = 0;
  int rc_ = 0;
};

// One answer built over the verb the buffer object holds: the fixed part
// cleared, fields placed in turn (the first failure kept), sent by send().
class Reply {
 public:
  // Takes the verb from the buffer object, not from a parameter. Without a held verb the reply
  // starts out failed, the later steps do nothing and send() returns that code.
  Reply(DccVirtualServerSession* s, uint32_t fixed, const char* op)
      : s_(s), v_(vscu::heldVerb(s)), fixed_(fixed), op_(op) {
    vscu::enter(op);
    // Fixed bytes that a sender does not fill go out as zero because of this clearing. The data
    // area is left alone, since the length sent stops at the last byte placed there.
    if (v_ == nullptr) rc_ = RC_UNEXPECTED_VERB;
    else std::memset(v_, 0, fixed);
  }
  // Appends a text in the kind's set (tagged UTF-8 when utf8) at the
  // running end of the data area and writes its descriptor.
  Reply& text(uint32_t desc, const std::u16string& t, int kind, bool utf8 = false) {
    if (rc_ != 0) return *this;
    // The insert call is given a writable pointer, and the caller's string is const, so it works
    // on a copy.
    std::u16string copy = t;
    uint16_t written = 0;
    // An empty text skips the conversion but still gets its descriptor, with length 0 at the
    // current running end.
    if (!copy.empty()) {
      // The room shrinks with each field placed, so the conversion is told exactly how much of the
      // buffer lies behind the earlier fields.
      const size_t room = VERB_BUFFER_LEN - fixed_ - running_;
      rc_ = cuInsertStringField(kind, 1, copy.data(), v_ + fixed_ + running_, room, &written, 0,
                                kAscii, utf8 ? 1 : 0);
      if (rc_ != 0) return *this;
    }
    // Takes the running end by address and moves it past the field, so the order of the calls on a
    // Reply is the order of the bytes in the data area.
    cuSetVerbFieldDesc(v_ + desc, &running_, written);
    return *this;
  }
  Reply& raw(uint32_t desc, const std::string& bytes) {
    return raw(desc, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
  Reply& raw(uint32_t desc, const uint8_t* bytes, size_t n) {
    if (rc_ != 0) return *this;
    // The size is judged before anything is written and before the length is narrowed to 16 bits.
    // Oversized bytes leave the verb unchanged and the reply failed.
    if (n > VERB_MAX_LEN - fixed_ - running_) {
      rc_ = RC_NAME_TOO_LONG;
      return *this;
    }
    vscu::putRaw(v_, fixed_, &running_, desc, bytes, static_cast<uint16_t>(n));
    return *this;
  }
  // Appends bytes that no descriptor tells; *at gets their offset in the
  // data area.
  Reply& append(const std::string& bytes, uint16_t* at) {
    // For data that the verb locates by fields of its own. The caller gets the offset and must
    // write it into the fixed part; after a failure *at keeps its former value.
    if (rc_ != 0) return *this;
    if (bytes.size() > VERB_MAX_LEN - fixed_ - running_) {
      rc_ = RC_NAME_TOO_LONG;
      return *this;
    }
    *at = running_;
    std::memcpy(v_ + fixed_ + running_, bytes.data(), bytes.size());
    // There is no descriptor call here to move the running end, so it is moved by hand; otherwise
    // the next field would land on top of these bytes.
    running_ = static_cast<uint16_t>(running_ + bytes.size());
    return *this;
  }
  // The fixed part, to be filled by the caller while ok().
  uint8_t* v() { return v_; }
  bool ok() const { return rc_ == 0; }
  // Returns the first failure of the build without sending. In that case the buffer object goes on
  // holding the verb, because the release comes after this test.
  int send(uint32_t code, const char* sent) {
    if (rc_ != 0) return rc_;
    // The buffer object lets go before the verb is passed on, the same order that vscuSendData and
    // vscuSendDataArea keep.
    vscu::release(s_);
    // The length is the fixed part plus what was placed behind it: a fixed part of 30 bytes with
    // fields of 4 and 6 bytes goes out as 40.
    return vscu::send(s_, v_, code, fixed_ + running_, op_, true, sent);
  }

 private:
  DccVirtualServerSession* s_;
  uint8_t* v_;
  uint32_t fixed_;
  const char* op_;
  uint16_t running_ = 0;
  int rc_ = 0;
};

// Dates travel as seven raw bytes, copied without conversion or check. The array parameters are
// plain pointers to the compiler, so the callers must see to the seven bytes.
void putDate(uint8_t* at, const uint8_t date[7]) { std::memcpy(at, date, 7); }
void getDate(const uint8_t* at, uint8_t date[7]) { std::memcpy(date, at, 7); }

}  // namespace

// The usual shape of a getter: the check and the fields in one chain, then the numbers of the
// fixed part, then the kept code.
int StandInCU::vscuGetFSAdd(DccVirtualServerSession* s, uint8_t* v, vscuFSAdd* out) {
  Reading r(s, v, "vscuGetFSAdd");
  r.is(VB_FSAdd, VBLEN_FSAdd)
      .text(vsFSAdd::fsName, kKindFsName, &out->fsName)
      .text(vsFSAdd::fsType, kKindName, &out->fsType)
      .bytes(vsFSAdd::fsInfo, &out->fsInfo);
  // The fixed part is read only after the checks have passed, since v may be null or too short
  // before that.
  if (r.ok()) {
    out->dirDelimiter = v[vsFSAdd::dirDelimiter];
    out->codePage = static_cast<uint16_t>(getU16BE(v + vsFSAdd::codePage));
    out->occupancy = getU64BE(v + vsFSAdd::occupancy);
    out->capacity = getU64BE(v + vsFSAdd::capacity);
  }
  return r.rc();
}

// Reads both forms of the update with one set of offsets. The Ex form differs in its bounds and in
// two more numbers at the end of its fixed part.
int StandInCU::vscuGetFSUpd(DccVirtualServerSession* s, uint8_t* v, vscuFSUpd* out) {
  Reading r(s, v, "vscuGetFSUpd");
  const bool ex = r.code() == VB_FSUpdEx;
  if (ex || r.code() == VB_FSUpd) r.bounds(ex ? VBLEN_FSUpdEx : VBLEN_FSUpd);
  else r.refuse();
  // After a refusal these steps still run but do nothing, so the chain needs no test of its own.
  r.text(vsFSUpd::fsName, kKindFsName, &out->fsName)
      .text(vsFSUpd::fsType, kKindName, &out->fsType)
      .bytes(vsFSUpd::fsInfo, &out->fsInfo);
  if (r.ok()) {
    out->fsID = getU32BE(v + vsFSUpd::fsID);
    out->actionVector = static_cast<uint16_t>(getU16BE(v + vsFSUpd::actionVector));
    out->dirDelimiter = v[vsFSUpd::dirDelimiter];
    out->occupancy = getU64BE(v + vsFSUpd::occupancy);
    out->capacity = getU64BE(v + vsFSUpd::capacity);
    // A plain FSUpd does not have these two numbers, so reading them there would pick up bytes of
    // its data area. It reports 0 for both instead.
    out->maxPathLength = ex ? getU32BE(v + 47) : 0;
    out->objectCount = ex ? getU32BE(v + 51) : 0;
  }
  return r.rc();
}

// Both outputs are written together and only for a verb that passed; after a failure they keep
// what the caller put in them.
int StandInCU::vscuGetFSDel(DccVirtualServerSession* s, uint8_t* v, uint32_t* fsID,
                            uint8_t* repository) {
  Reading r(s, v, "vscuGetFSDel");
  if (r.is(VB_FSDel, VBLEN_FSDel).ok()) {
    *fsID = getU32BE(v + 4);
    *repository = v[8];
  }
  return r.rc();
}

// The two forms place node and file-space name at different offsets, so the descriptor is chosen
// per form while the decoding is shared.
int StandInCU::vscuGetFSQry(DccVirtualServerSession* s, uint8_t* v, vscuFSQry* out) {
  Reading r(s, v, "vscuGetFSQry");
  const bool enh = r.code() == VB_FSQryEnhanced;
  if (enh || r.code() == VB_FSQry) r.bounds(enh ? VBLEN_FSQryEnhanced : VBLEN_FSQry);
  else r.refuse();
  r.text(enh ? 13 : vsFSQry::node, kKindName, &out->node)
      .text(enh ? 17 : vsFSQry::fsName, kKindFsName, &out->fsName);
  // The plain form has no token and leaves the caller's value standing, so the caller should start
  // from an initialised struct.
  if (r.ok() && enh) out->tocSetToken = getU32BE(v + 21);
  return r.rc();
}

// Sends one file space. The code page both travels in the answer and decides whether the name is
// written as tagged UTF-8, so the two cannot disagree; the type text is sent untagged in either
// case.
int StandInCU::vscuSendFSQryRespEnhanced(DccVirtualServerSession* s, const vscuFSQryResp& in) {
  namespace F = vsFSQryRespEnhanced;
  Reply r(s, VBLEN_FSQryRespEnhanced, "vscuSendFSQryRespEnhanced");
  r.text(F::fsName, in.fsName, kKindFsName, in.codePage == FS_CODEPAGE_UTF8)
      .text(F::fsType, in.fsType, kKindOwnText)
      .raw(F::fsInfo, in.fsInfo);
  if (r.ok()) {
    uint8_t* v = r.v();
    putU32BE(v + F::fsID, in.fsID);
    v[F::dirDelimiter] = in.dirDelimiter;
    putU16BE(v + F::codePage, in.codePage);
    putDate(v + F::backStartDate, in.backStartDate);
    putDate(v + F::backCompleteDate, in.backCompleteDate);
    putDate(v + F::incrImageDate, in.incrImageDate);
    putU64BE(v + F::occupancy, in.occupancy);
    putU64BE(v + F::capacity, in.capacity);
    putU32BE(v + F::maxPathLength, in.maxPathLength);
    putU32BE(v + F::objectCount, in.objectCount);
  }
  return r.send(VB_FSQryRespEnhanced, "Sent an FSQryRespEnhanced");
}

// Accepts both forms of the transaction's end and widens the reason to 16 bits: the plain verb
// carries it in one byte, the enhanced one in two.
int StandInCU::vscuGetEndTxn(DccVirtualServerSession* s, uint8_t* v, uint8_t* vote,
                             uint16_t* reason) {
  Reading r(s, v, "vscuGetEndTxn");
  if (r.code() == VB_EndTxn && r.bounds(VBLEN_EndTxn).ok()) {
    *vote = v[4];
    *reason = v[5];
  } else if (r.code() == VB_EndTxnEnhanced && r.bounds(VBLEN_EndTxnEnhanced).ok()) {
    *vote = v[4];
    *reason = static_cast<uint16_t>(getU16BE(v + 5));
  } else {
    // Reached by a foreign code, but also by a right code whose length failed its bounds. In the
    // second case the code from bounds() stays, because refuse() does not replace an earlier
    // failure.
    r.refuse();
  }
  return r.rc();
}

// Handles two families of insert. One names the file space, copy group and management class by
// number, the other by text along with node and domain. Fields of the family that did not arrive
// are left untouched, so callers look at out->verb first.
int StandInCU::vscuGetBackIns(DccVirtualServerSession* s, uint8_t* v, vscuBackIns* out) {
  Reading r(s, v, "vscuGetBackIns");
  const uint32_t code = r.code();
  // Set before any check, so the caller learns the code even of a refused verb, and 0 for a null
  // one.
  out->verb = code;
  if (code == VB_BackIns || code == VB_BackInsEnhanced) {
    r.bounds(code == VB_BackIns ? VBLEN_BackIns : VBLEN_BackInsEnhanced)
        .text(9, kKindHl, &out->hl)
        .text(13, kKindLl, &out->ll)
        .text(25, kKindOwner, &out->owner)
        .bytes(29, &out->objInfo);
    // The plain BackIns has no descriptor at this offset, so the token is asked for in the
    // enhanced form alone.
    if (code == VB_BackInsEnhanced) r.bytes(43, &out->recogToken);
    if (r.ok()) {
      out->fsID = getU32BE(v + 4);
      out->objType = v[8];
      out->copyGroup = getU32BE(v + 17);
      out->mgmtClass = getU32BE(v + 21);
      out->sizeEstimate = getU64BE(v + 33);
    }
  } else if (code == VB_BackInsNorm || code == VB_BackInsNormEnhanced) {
    // BackInsNorm's fields lie where BackInsNormEnhanced's do.
    namespace N = vsBackInsNormEnhanced;
    // The shared offsets cover the fields read next. The key, the token and the group fields exist
    // in the enhanced form only and are guarded by this flag.
    const bool enh = code == VB_BackInsNormEnhanced;
    r.bounds(enh ? VBLEN_BackInsNormEnhanced : VBLEN_BackInsNorm)
        .text(N::nodeName, kKindName, &out->nodeName)
        .text(N::domainName, kKindName, &out->domainName)
        .text(N::fsName, kKindFsName, &out->fsName)
        .text(N::hl, kKindHl, &out->hl)
        .text(N::ll, kKindLl, &out->ll)
        .text(N::copyGroupName, kKindName, &out->copyGroupName)
        .text(N::mgmtClassName, kKindName, &out->mgmtClassName)
        .text(N::owner, kKindOwner, &out->owner)
        .bytes(N::objInfo, &out->objInfo);
    // Runs after the common chain, so a failure there keeps its code and these two steps are
    // skipped.
    if (enh) r.bytes(N::clientEncrKey, &out->clientEncrKey).bytes(N::recogToken, &out->recogToken);
    if (r.ok()) {
      out->objType = v[N::objType];
      out->sizeEstimate = getU64BE(v + N::sizeEstimate);
      if (enh) {
        out->groupType = v[N::groupType];
        out->groupObjId = getU64BE(v + N::groupObjId);
        out->bypassRecogToken = v[N::bypassRecogToken];
      }
    }
  } else {
    r.refuse();
  }
  return r.rc();
}

// The object is named by file-space number, type, copy group and its two name parts; whether such
// an object exists is for the caller to find out.
int StandInCU::vscuGetBackDel(DccVirtualServerSession* s, uint8_t* v, vscuBackDel* out) {
  Reading r(s, v, "vscuGetBackDel");
  r.is(VB_BackDel, VBLEN_BackDel)
      .text(vsBackDel::hl, kKindHl, &out->hl)
      .text(vsBackDel::ll, kKindLl, &out->ll);
  if (r.ok()) {
    out->fsID = getU32BE(v + vsBackDel::fsID);
    out->objType = v[vsBackDel::objType];
    out->copyGroup = getU32BE(v + vsBackDel::copyGroup);
  }
  return r.rc();
}

// Owner and object info are decoded whatever the action vector says. The vector is passed on as it
// came, so the caller decides which of them applies.
int StandInCU::vscuGetBackUpd(DccVirtualServerSession* s, uint8_t* v, vscuBackUpd* out) {
  Reading r(s, v, "vscuGetBackUpd");
  r.is(VB_BackUpd, VBLEN_BackUpd)
      .text(vsBackUpd::hl, kKindHl, &out->hl)
      .text(vsBackUpd::ll, kKindLl, &out->ll)
      .text(vsBackUpd::owner, kKindOwner, &out->owner)
      .bytes(vsBackUpd::objInfo, &out->objInfo);
  if (r.ok()) {
    out->fsID = getU32BE(v + vsBackUpd::fsID);
    out->objType = v[vsBackUpd::objType];
    out->copyGroup = getU32BE(v + vsBackUpd::copyGroup);
    out->actionVector = static_cast<uint16_t>(getU16BE(v + vsBackUpd::actionVector));
  }
  return r.rc();
}

// The object is named as in vscuGetBackDel, with the number of the new management class added.
// That number is not looked up here.
int StandInCU::vscuGetBackRebind(DccVirtualServerSession* s, uint8_t* v, vscuBackRebind* out) {
  Reading r(s, v, "vscuGetBackRebind");
  r.is(VB_BackRebind, VBLEN_BackRebind)
      .text(vsBackRebind::hl, kKindHl, &out->hl)
      .text(vsBackRebind::ll, kKindLl, &out->ll);
  if (r.ok()) {
    out->fsID = getU32BE(v + vsBackRebind::fsID);
    out->objType = v[vsBackRebind::objType];
    out->copyGroup = getU32BE(v + vsBackRebind::copyGroup);
    out->newMgmtClass = getU32BE(v + vsBackRebind::newMgmtClass);
  }
  return r.rc();
}

// Reads both rename forms through a single base offset. Each field lies at the same distance from
// fsID in both, so at plus that distance finds it in either form.
int StandInCU::vscuGetBackRename(DccVirtualServerSession* s, uint8_t* v, vscuBackRename* out) {
  Reading r(s, v, "vscuGetBackRename");
  const bool enhanced = r.code() == VB_BackRenameEnhanced;
  // BackRename's fields lie one byte before BackRenameEnhanced's (no
  // version byte).
  const uint32_t at = enhanced ? vsBackRenameEnhanced::fsID : vsBackRenameEnhanced::fsID - 1;
  // Any code other than the enhanced one is checked as a plain BackRename, so a foreign verb fails
  // in this step without a branch of its own.
  r.is(enhanced ? VB_BackRenameEnhanced : VB_BackRename,
       enhanced ? VBLEN_BackRenameEnhanced : VBLEN_BackRename)
      .text(at + (vsBackRenameEnhanced::hl - vsBackRenameEnhanced::fsID), kKindHl, &out->hl)
      .text(at + (vsBackRenameEnhanced::ll - vsBackRenameEnhanced::fsID), kKindLl, &out->ll)
      .text(at + (vsBackRenameEnhanced::newhl - vsBackRenameEnhanced::fsID), kKindHl, &out->newHl)
      .text(at + (vsBackRenameEnhanced::newll - vsBackRenameEnhanced::fsID), kKindLl, &out->newLl);
  // The enhanced form is taken in versions 0 and 1. A version of 2 is refused before the merge
  // byte is chosen, since the choice below knows just those two layouts.
  if (r.ok() && enhanced && v[4] > 1) r.refuse();
  if (r.ok()) {
    out->fsID = getU32BE(v + at);
    out->objType = v[at + (vsBackRenameEnhanced::objType - vsBackRenameEnhanced::fsID)];
    // Version 1 keeps the merge flag in the forceMerge byte and version 0 in the merge byte. The
    // plain form has neither and reports 0.
    out->merge = enhanced ? v[v[vsBackRenameEnhanced::version] == 1 ? vsBackRenameEnhanced::forceMerge
                                                                     : vsBackRenameEnhanced::merge]
                          : 0;
  }
  return r.rc();
}

int StandInCU::vscuGetStreamMarker(DccVirtualServerSession* s, uint8_t* v, uint8_t* kind) {
  Reading r(s, v, "vscuGetStreamMarker");
  r.is(VB_StreamMarker, VBLEN_StreamMarker);
  // The general check allows a range of lengths, but this verb has no data area, so it must be
  // exactly its fixed length.
  if (r.ok() && verbLength(v) != VBLEN_StreamMarker) r.refuse();
  if (r.ok()) {
    *kind = v[VBLEN_StreamMarker - 1];
    // Kinds 1 and 2 pass. A kind of 3 is refused although *kind already holds it, so the caller
    // has to go by the return code.
    if (*kind != 1 && *kind != 2) r.refuse();
  }
  return r.rc();
}

// Reads an action on a group: its leader and the ids of the objects concerned. An empty list
// passes when the count says 0 too.
int StandInCU::vscuGetGroupHandler(DccVirtualServerSession* s, uint8_t* v,
                                   vscuGroupHandler* out) {
  Reading r(s, v, "vscuGetGroupHandler");
  r.is(VB_GroupHandler, VBLEN_GroupHandler).ids(vsGroupHandler::objList, &out->ids);
  // The verb states its number of ids twice, as a count and through the length of the list. A
  // count of 3 with a list of 16 bytes, which is two ids, is refused instead of trusting one of
  // them.
  if (r.ok() && getU32BE(v + vsGroupHandler::objCount) != out->ids.size()) r.refuse();
  if (r.ok()) {
    out->action = static_cast<uint16_t>(getU16BE(v + vsGroupHandler::action));
    out->groupType = v[vsGroupHandler::groupType];
    out->leaderId = getU64BE(v + vsGroupHandler::leaderId);
  }
  return r.rc();
}

// The leader's id and the filters are handed over as they came; matching them against stored
// objects is the caller's part.
int StandInCU::vscuGetBackQryGroups(DccVirtualServerSession* s, uint8_t* v,
                                    vscuBackQryGroups* out) {
  Reading r(s, v, "vscuGetBackQryGroups");
  r.is(VB_BackQryGroups, VBLEN_BackQryGroups)
      .text(vsBackQryGroups::node, kKindName, &out->node)
      .text(vsBackQryGroups::owner, kKindOwner, &out->owner)
      .text(vsBackQryGroups::hl, kKindHl, &out->hl);
  if (r.ok()) {
    out->fsID = getU32BE(v + vsBackQryGroups::fsID);
    out->groupType = v[vsBackQryGroups::groupType];
    out->leaderId = getU64BE(v + vsBackQryGroups::grpLeader);
    out->objType = v[vsBackQryGroups::objType];
    out->objState = v[vsBackQryGroups::objState];
    out->tocSetToken = getU32BE(v + vsBackQryGroups::tocSetToken);
  }
  return r.rc();
}

// Checks four kinds of object-set query through one table and returns just the code and the
// object-set name. A further query of this sort needs a new row, not new code.
int StandInCU::vscuGetObjectSetQuery(DccVirtualServerSession* s, uint8_t* v,
                                     vscuObjectSetQuery* out) {
  Reading r(s, v, "vscuGetObjectSetQuery");
  // Each query: its fixed length, where its object-set name lies (0: none)
  // and every descriptor.
  struct Layout {
    uint32_t code, fixed, name;
    std::vector<uint32_t> fields;
  };
  static const Layout kLayouts[] = {
      {VB_ObjectDescQry, VBLEN_ObjectDescQry, 0, {5, 9, 13}},
      {VB_ObjectSetQuery, VBLEN_ObjectSetQuery, 21, {13, 17, 26}},
      {VB_ObjectSetContentsQuery, VBLEN_ObjectSetContentsQuery, 21, {13, 17, 26, 30, 35, 39, 43}},
      {VB_FSObjectSetQry, VBLEN_FSObjectSetQry, 12, {4, 8}},
  };
  // Set before the lookup, so it tells the caller which verb came even when no row matches.
  out->verb = r.code();
  const Layout* l = nullptr;
  for (const Layout& k : kLayouts)
    if (k.code == out->verb) l = &k;
  if (l == nullptr) return r.refuse().rc();
  r.bounds(l->fixed);
  std::string ignored;
  // These fields are read for their checks alone: a descriptor that points outside the verb fails
  // the query although its bytes are thrown away.
  for (uint32_t desc : l->fields) r.bytes(desc, &ignored);
  // A row with name 0 has no such field, as with ObjectDescQry, and leaves objectSetName as the
  // caller set it. For FSObjectSetQry the name is read through the descriptor at 12, after those
  // at 4 and 8 have passed.
  if (l->name != 0) r.text(l->name, kKindName, &out->objectSetName);
  return r.rc();
}

// The id list is located by hand here, from an offset and a length in the fixed part counted from
// LOADTOC_IDS, and not through field(). Its limits therefore have to be tested in this method.
int StandInCU::vscuGetLoadToc(DccVirtualServerSession* s, uint8_t* v, vscuLoadToc* out) {
  Reading r(s, v, "vscuGetLoadToc");
  r.is(VB_LoadToc, VBLEN_LoadToc);
  if (!r.ok()) return r.rc();
  if (getU16BE(v + 12) != LOADTOC_VERSION) return r.refuse().rc();
  // The list's bytes from byte 55 on, inside the verb.
  const uint32_t at = LOADTOC_IDS + getU16BE(v + 15), n = getU16BE(v + 17);
  // With offset 0 and length 16 the list covers bytes 55 to 70, so the verb must be at least 71
  // bytes long and two ids come out. Both inputs are 16-bit values, so the 32-bit sum cannot wrap.
  if (n % 8 != 0 || at + n > verbLength(v)) return r.refuse().rc();
  out->ids.clear();
  for (uint32_t i = 0; i < n; i += 8) out->ids.push_back(getU64BE(v + at + i));
  out->action = v[14];
  out->tocSetToken = getU32BE(v + 19);
  out->mergeActive = v[23];
  return r.rc();
}

// The answer is a fixed part with no data area, so the length sent is the fixed length alone.
int StandInCU::vscuSendLoadTocResp(DccVirtualServerSession* s, uint32_t tocSetToken, uint8_t status,
                                   uint16_t abortReason, uint8_t percent, uint16_t delay) {
  Reply r(s, VBLEN_LoadTocResp, "vscuSendLoadTocResp");
  if (r.ok()) {
    uint8_t* v = r.v();
    putU16BE(v + 12, LOADTOC_RESP_VERSION);
    putU32BE(v + 14, tocSetToken);
    v[18] = status;
    putU16BE(v + 19, abortReason);
    v[21] = percent;
    putU16BE(v + 22, delay);
  }
  return r.send(VB_LoadTocResp, "Sent a LoadTocResp");
}

// Takes the token as raw bytes, found by an offset counted from REMOTEOP_TOKEN and a length, much
// as vscuGetLoadToc finds its list.
int StandInCU::vscuGetRemoteOpProgress(DccVirtualServerSession* s, uint8_t* v, std::string* token) {
  Reading r(s, v, "vscuGetRemoteOpProgress");
  r.is(VB_RemoteOpProgress, VBLEN_RemoteOpProgress);
  if (!r.ok()) return r.rc();
  if (getU16BE(v + 12) != REMOTEOP_VERSION) return r.refuse().rc();
  const uint32_t at = REMOTEOP_TOKEN + getU16BE(v + 14), n = getU16BE(v + 16);
  // A token has 1 to 255 bytes and must end within the verb; an empty one is refused, so the
  // caller never gets 0 with an empty token.
  if (n == 0 || n > 255 || at + n > verbLength(v)) return r.refuse().rc();
  token->assign(reinterpret_cast<const char*>(v + at), n);
  return r.rc();
}

// Bytes 18 to 28 are not filled and go out as the zeros the Reply wrote.
int StandInCU::vscuSendRemoteOpProgressResp(DccVirtualServerSession* s, uint32_t processId,
                                            uint64_t bytesMoved, uint8_t status, uint8_t reason,
                                            uint8_t percent, uint16_t delay) {
  Reply r(s, VBLEN_RemoteOpProgressResp, "vscuSendRemoteOpProgressResp");
  if (r.ok()) {
    uint8_t* v = r.v();
    putU16BE(v + 12, REMOTEOP_RESP_VERSION);
    putU32BE(v + 14, processId);
    // The 64-bit count is sent as its high half, then its low half: 0x100000005 becomes 1 at byte
    // 29 and 5 at byte 33.
    putU32BE(v + 29, static_cast<uint32_t>(bytesMoved >> 32));
    putU32BE(v + 33, static_cast<uint32_t>(bytesMoved));
    v[37] = status;
    v[38] = reason;
    v[39] = percent;
    putU16BE(v + 40, delay);
  }
  return r.send(VB_RemoteOpProgressResp, "Sent a RemoteOpProgressResp");
}

// Two forms with different layouts fill one struct. Each offset is picked from the form's own
// namespace, so a field added here needs an offset from both, or a place in the branch of one
// form.
int StandInCU::vscuGetBackQry(DccVirtualServerSession* s, uint8_t* v, vscuBackQry* out) {
  namespace Q = vsBackQry;
  namespace E = vsBackQryEnhanced3;
  Reading r(s, v, "vscuGetBackQry");
  const bool enh = r.code() == VB_BackQryEnhanced3;
  if (enh || r.code() == VB_BackQry) r.bounds(enh ? VBLEN_BackQryEnhanced3 : VBLEN_BackQry);
  else r.refuse();
  r.text(enh ? E::node : Q::node, kKindName, &out->node)
      .text(enh ? E::hl : Q::hl, kKindHl, &out->hl)
      .text(enh ? E::ll : Q::ll, kKindLl, &out->ll)
      .text(enh ? E::owner : Q::owner, kKindOwner, &out->owner);
  if (r.ok()) {
    out->fsID = getU32BE(v + (enh ? E::fsID : Q::fsID));
    out->objType = v[enh ? E::objType : Q::objType];
    out->copyGroup = getU32BE(v + (enh ? E::copyGroup : Q::copyGroup));
    out->mgmtClass = getU32BE(v + (enh ? E::mgmtClass : Q::mgmtClass));
    out->objState = v[enh ? E::objState : Q::objState];
    // The version id, group type and token exist in the enhanced form alone; after a plain query
    // they hold whatever the caller set.
    if (enh) {
      getDate(v + E::pitRestDate, out->pitRestDate);
      out->versId = getU64BE(v + E::versId);
      out->groupType = v[E::groupType];
      out->ordering = v[E::ordering];
      out->tocSetToken = getU32BE(v + E::tocSetToken);
    } else {
      out->ordering = v[Q::ordering];
      getDate(v + Q::pitRestDate, out->pitRestDate);
    }
  }
  return r.rc();
}

int StandInCU::vscuGetBackActiveQry(DccVirtualServerSession* s, uint8_t* v, uint32_t* fsID,
                                    uint8_t* objType) {
  Reading r(s, v, "vscuGetBackActiveQry");
  if (r.is(VB_BackActiveQry, VBLEN_BackActiveQry).ok()) {
    *fsID = getU32BE(v + 4);
    *objType = v[8];
  }
  return r.rc();
}

// Sends one backup version, with its base object's details and group where it has them. The order
// of the field calls fixes the order of the data area, and group info comes last.
int StandInCU::vscuSendBackQryRespEnhanced3(DccVirtualServerSession* s,
                                            const vscuBackQryResp& in) {
  namespace R = vsBackQryRespEnhanced3;
  Reply r(s, VBLEN_BackQryRespEnhanced3, "vscuSendBackQryRespEnhanced3");
  r.text(R::hl, in.hl, kKindHl, in.utf8)
      .text(R::ll, in.ll, kKindLl, in.utf8)
      .text(R::owner, in.owner, kKindOwner)
      .raw(R::objInfo, in.objInfo);
  // When there is no base object info the step is skipped, so its descriptor stays wholly zero
  // instead of pointing at the running end with length 0.
  if (!in.baseObjInfo.empty()) r.raw(R::baseObjInfo, in.baseObjInfo);
  if (r.ok()) {
    uint8_t* v = r.v();
    putU32BE(v + R::fsID, in.fsID);
    v[R::objType] = in.objType;
    putU32BE(v + R::copyGroup, in.copyGroup);
    putU32BE(v + R::mgmtClass, in.mgmtClass);
    putU64BE(v + R::versId, in.versId);
    for (uint32_t i = 0; i < R::restoreOrders; ++i)
      putU32BE(v + R::restoreOrder + 4 * i, in.restoreOrder[i]);
    v[R::mediaClass] = in.mediaClass;
    v[R::objState] = in.objState;
    putDate(v + R::insDate, in.insDate);
    putDate(v + R::expDate, in.expDate);
    v[R::groupType] = in.groupType;
    putU64BE(v + R::groupObjId, in.groupObjId);
    for (uint32_t i = 0; i < R::restoreOrders; ++i)
      putU32BE(v + R::baseRestoreOrder + 4 * i, in.baseRestoreOrder[i]);
    v[R::isGroupLeader] = in.isGroupLeader;
  }
  std::string groupInfo = in.groupInfo;
  // Group info supplied by the caller is sent as it is. Otherwise an entry is made up here, but
  // only for an object of type 1 that belongs to a group; in other cases the descriptor stays
  // zero.
  if (groupInfo.empty() && in.groupObjId != 0 && in.objType == 1) {
    // The first byte gets the entry's type and the initialiser sets the rest to zero. The group's
    // id then fills bytes 1 to 8.
    uint8_t entry[R::groupInfoLength] = {R::groupInfoType};
    putU64BE(entry + 1, in.groupObjId);
    groupInfo.assign(reinterpret_cast<const char*>(entry), sizeof entry);
  }
  if (!groupInfo.empty()) r.raw(R::groupInfo, groupInfo);
  return r.send(VB_BackQryRespEnhanced3, "Sent an BackQryRespEnhanced3");
}

// Takes the same struct as the full answer but sends fewer of its fields: file-space number, type,
// state and version id are not among them.
int StandInCU::vscuSendBackActiveQryResp(DccVirtualServerSession* s, const vscuBackQryResp& in) {
  Reply r(s, VBLEN_BackActiveQryResp, "vscuSendBackActiveQryResp");
  r.text(4, in.hl, kKindHl, in.utf8)
      .text(8, in.ll, kKindLl, in.utf8)
      .text(20, in.owner, kKindOwner)
      .raw(32, in.objInfo);
  if (r.ok()) {
    uint8_t* v = r.v();
    putU32BE(v + 12, in.copyGroup);
    putU32BE(v + 16, in.mgmtClass);
    putDate(v + 24, in.insDate);
  }
  return r.send(VB_BackActiveQryResp, "Sent a BackActiveQryResp");
}

// Handles the archive insert by numbers and the one by names. As in vscuGetBackIns, out->verb
// tells which fields were filled.
int StandInCU::vscuGetArchIns(DccVirtualServerSession* s, uint8_t* v, vscuArchIns* out) {
  Reading r(s, v, "vscuGetArchIns");
  const uint32_t code = r.code();
  out->verb = code;
  if (code == VB_ArchIns) {
    r.bounds(VBLEN_ArchIns)
        .text(9, kKindHl, &out->hl)
        .text(13, kKindLl, &out->ll)
        .text(25, kKindOwner, &out->owner)
        .text(29, kKindDescr, &out->descr)
        .bytes(33, &out->objInfo);
    if (r.ok()) {
      out->fsID = getU32BE(v + 4);
      out->objType = v[8];
      out->copyGroup = getU32BE(v + 17);
      out->mgmtClass = getU32BE(v + 21);
      out->sizeEstimate = getU64BE(v + 37);
    }
  } else if (code == VB_ArchInsNorm && verbLength(v) > 4 &&
             (v[4] == ARCH_INS_NORM_SHORT || v[4] == ARCH_INS_NORM_LONG)) {
    // Byte 4 tells the short form from the long one, and it was read only after the code and a
    // length above 4 were confirmed. Another value in that byte ends in the refusal below.
    const bool longForm = v[4] == ARCH_INS_NORM_LONG;
    r.bounds(longForm ? kArchInsNormLongLen : kArchInsNormShortLen)
        .text(5, kKindName, &out->nodeName)
        .text(13, kKindName, &out->domainName)
        .text(17, kKindFsName, &out->fsName)
        .text(22, kKindHl, &out->hl)
        .text(26, kKindLl, &out->ll)
        .text(30, kKindName, &out->copyGroupName)
        .text(34, kKindName, &out->mgmtClassName)
        .text(38, kKindOwner, &out->owner)
        .text(42, kKindDescr, &out->descr)
        .bytes(46, &out->objInfo);
    // The short form has no key descriptor, so its clientEncrKey is left untouched.
    if (longForm) r.bytes(67, &out->clientEncrKey);
    if (r.ok()) {
      out->objType = v[21];
      out->sizeEstimate = getU64BE(v + 50);
    }
  } else {
    r.refuse();
  }
  return r.rc();
}

// The four dates bound a range of insertion and a range of expiry, lower before upper. They are
// copied without a check that lower comes first.
int StandInCU::vscuGetArchQry(DccVirtualServerSession* s, uint8_t* v, vscuArchQry* out) {
  Reading r(s, v, "vscuGetArchQry");
  r.is(VB_ArchQry, VBLEN_ArchQry)
      .text(4, kKindName, &out->node)
      .text(13, kKindHl, &out->hl)
      .text(17, kKindLl, &out->ll)
      .text(29, kKindOwner, &out->owner)
      .text(62, kKindDescr, &out->descr);
  if (r.ok()) {
    out->fsID = getU32BE(v + 8);
    out->objType = v[12];
    out->copyGroup = getU32BE(v + 21);
    out->mgmtClass = getU32BE(v + 25);
    out->ordering = v[33];
    // Four dates of seven bytes fill bytes 34 to 61 without a gap, which is why the description's
    // descriptor lies at 62.
    getDate(v + 34, out->insLower);
    getDate(v + 41, out->insUpper);
    getDate(v + 48, out->expLower);
    getDate(v + 55, out->expUpper);
  }
  return r.rc();
}

// Shares its struct with vscuGetArchQry but fills just the node, description, owner and insertion
// range. The caller must not read the other members after this call.
int StandInCU::vscuGetArchDescQry(DccVirtualServerSession* s, uint8_t* v, vscuArchQry* out) {
  Reading r(s, v, "vscuGetArchDescQry");
  r.is(VB_ArchDescQry, VBLEN_ArchDescQry)
      .text(4, kKindName, &out->node)
      .text(8, kKindDescr, &out->descr)
      .text(12, kKindOwner, &out->owner);
  if (r.ok()) {
    getDate(v + 16, out->insLower);
    getDate(v + 23, out->insUpper);
  }
  return r.rc();
}

// The name parts and the description follow in.utf8, while the owner goes out untagged.
int StandInCU::vscuSendArchQryRespEnhanced2(DccVirtualServerSession* s,
                                            const vscuArchQryResp& in) {
  Reply r(s, VBLEN_ArchQryRespEnhanced2, "vscuSendArchQryRespEnhanced2");
  r.text(9, in.hl, kKindHl, in.utf8)
      .text(13, in.ll, kKindLl, in.utf8)
      .text(25, in.owner, kKindOwner)
      .text(72, in.descr, kKindDescr, in.utf8)
      .raw(77, in.objInfo);
  if (r.ok()) {
    uint8_t* v = r.v();
    putU32BE(v + 4, in.fsID);
    v[8] = in.objType;
    putU32BE(v + 17, in.copyGroup);
    putU32BE(v + 21, in.mgmtClass);
    putU64BE(v + 29, in.versId);
    // Five numbers of four bytes take up bytes 37 to 56, right up to the media class at 57.
    for (int i = 0; i < 5; ++i) putU32BE(v + 37 + 4 * i, in.restoreOrder[i]);
    v[57] = in.mediaClass;
    putDate(v + 58, in.insDate);
    putDate(v + 65, in.expDate);
    v[81] = in.retentionInitiated;
    v[82] = in.objHeld;
  }
  return r.send(VB_ArchQryRespEnhanced2, "Sent an ArchQryRespEnhanced2");
}

// One code page governs the tagging of both the description and the file-space name, and it is
// sent along at byte 28 so that it matches the form of the texts.
int StandInCU::vscuSendArchDescQryResp(DccVirtualServerSession* s, const vscuArchDescQryResp& in) {
  Reply r(s, VBLEN_ArchDescQryResp, "vscuSendArchDescQryResp");
  const bool utf8 = in.codePage == FS_CODEPAGE_UTF8;
  r.text(4, in.descr, kKindDescr, utf8).text(8, in.fsName, kKindFsName, utf8).text(16, in.owner, kKindOwner);
  if (r.ok()) {
    uint8_t* v = r.v();
    putU32BE(v + 12, in.fsID);
    putDate(v + 20, in.insDate);
    v[27] = in.descrVer;
    putU16BE(v + 28, in.codePage);
  }
  return r.send(VB_ArchDescQryResp, "Sent an ArchDescQryResp");
}

// Message text and inserts are copied as raw bytes, not decoded, and the character-set byte is
// handed over beside them for whoever reads them.
int StandInCU::vscuGetEventLog(DccVirtualServerSession* s, uint8_t* v, vscuEventLog* out) {
  Reading r(s, v, "vscuGetEventLog");
  r.is(VB_EventLog, VBLEN_EventLog)
      .bytes(10, &out->inserts)
      .bytes(14, &out->msgText)
      .bytes(18, &out->sourceTrail);
  if (r.ok()) {
    out->eventNum = static_cast<uint16_t>(getU16BE(v + 4));
    out->severity = v[6];
    out->numInserts = static_cast<uint16_t>(getU16BE(v + 7));
    out->charSet = v[9];
  }
  return r.rc();
}

// The event vector is the single field of the data area. The remaining values sit in the fixed
// part, and bytes not set here go out as zero.
int StandInCU::vscuSendSignOnEResp(DccVirtualServerSession* s, uint8_t resultCode,
                                   const std::string& eventVector, uint16_t maxNumMP,
                                   uint32_t commTimeout, uint8_t subfileBackup) {
  Reply r(s, VBLEN_SignOnEResp, "vscuSendSignOnEResp");
  r.raw(5, eventVector);
  if (r.ok()) {
    uint8_t* v = r.v();
    v[4] = resultCode;
    putU32BE(v + 9, commTimeout);
    putU16BE(v + 13, kVsUseridAuths);
    v[17] = subfileBackup;
    putU16BE(v + 20, maxNumMP);
  }
  return r.send(VB_SignOnEResp, "Sent an SignOnResp");
}

// Platform, compression and encryption come from constants, the same for every client. The result,
// registration method, delete rights, authentication and group limit come from the caller.
int StandInCU::vscuSendSignOnResp(DccVirtualServerSession* s, const vscuSignOnRights& in) {
  Reply r(s, VBLEN_SignOnResp, "vscuSendSignOnResp");
  r.text(4, kVsSignOnPlatform, kKindOwnText);
  if (r.ok()) {
    uint8_t* v = r.v();
    v[8] = in.resultCode;
    v[9] = in.regMethod;
    v[10] = kVsCompression;
    v[11] = kVsEncryption;
    v[12] = in.archDelete ? SIGNON_RIGHT_YES : SIGNON_RIGHT_NO;
    v[13] = in.backDelete ? SIGNON_RIGHT_YES : SIGNON_RIGHT_NO;
    v[14] = SIGNON_RIGHT_NO;  // no disaster-backup deletes
    v[15] = in.authentication;
    putU16BE(v + 16, in.txnGroupLimit);
  }
  return r.send(VB_SignOnResp, "Sent an SignOnResp");
}

int StandInCU::vscuGetOpenReg(DccVirtualServerSession* s, uint8_t* v, std::string* password,
                              std::string* contact) {
  Reading r(s, v, "vscuGetOpenReg");
  r.is(VB_OpenReg, VBLEN_OpenReg).bytes(4, password).bytes(8, contact);
  // The password and contact have been copied out by now, and the buffer is about to go back to
  // the session, so the data area is wiped to keep the password from lingering there. The check
  // has already made sure that the length is not below the fixed part.
  if (r.ok()) std::memset(v + VBLEN_OpenReg, 0, verbLength(v) - VBLEN_OpenReg);  // the password
  return r.rc();
}

// Both verifiers are copied as raw bytes; comparing the old one is left to the caller.
int StandInCU::vscuGetVerUpd(DccVirtualServerSession* s, uint8_t* v, std::string* oldVerifier,
                             std::string* newVerifier) {
  Reading r(s, v, "vscuGetVerUpd");
  return r.is(VB_VerUpd, VBLEN_VerUpd).bytes(4, oldVerifier).bytes(8, newVerifier).rc();
}

// The verb carries nothing to read, but it still has to be checked and its buffer handed back, and
// the Reading does both. vscuGetAuthQry and vscuGetProxyNodeEnd work the same way.
int StandInCU::vscuGetOptQry(DccVirtualServerSession* s, uint8_t* v) {
  Reading r(s, v, "vscuGetOptQry");
  return r.is(VB_OptQry, VBLEN_OptQry).rc();
}

int StandInCU::vscuSendOptQryResp(DccVirtualServerSession* s, const std::string& optData) {
  Reply r(s, VBLEN_OptQryResp, "vscuSendOptQryResp");
  return r.raw(4, optData).send(VB_OptQryResp, "Sent an OptQryResp");
}

// The enhanced form puts three more bytes after the repository byte, two of which are the code
// page. A plain rule reports code page 0.
int StandInCU::vscuGetAuthDef(DccVirtualServerSession* s, uint8_t* v, vscuAuthRule* out) {
  Reading r(s, v, "vscuGetAuthDef");
  const bool enh = r.code() == VB_AuthDefEnhanced;
  // With the shift the node's descriptor moves from 5 to 8 and the file-space number from 13 to
  // 16. The repository stays at 4 in both forms, so it is read without b.
  const uint32_t b = enh ? 3 : 0;  // node and the fields after it lie 3 further
  if (enh || r.code() == VB_AuthDef) r.bounds(enh ? VBLEN_AuthDefEnhanced : VBLEN_AuthDef);
  else r.refuse();
  r.text(5 + b, kKindName, &out->node)
      .text(9 + b, kKindOwner, &out->owner)
      .text(17 + b, kKindHl, &out->hl)
      .text(21 + b, kKindLl, &out->ll);
  if (r.ok()) {
    out->repository = v[4];
    out->codePage = enh ? static_cast<uint16_t>(getU16BE(v + 6)) : 0;
    out->fsID = getU32BE(v + 13 + b);
  }
  return r.rc();
}

int StandInCU::vscuGetAuthDel(DccVirtualServerSession* s, uint8_t* v, uint32_t* ruleNum) {
  Reading r(s, v, "vscuGetAuthDel");
  if (r.is(VB_AuthDel, VBLEN_AuthDel).ok()) *ruleNum = getU32BE(v + 4);
  return r.rc();
}

int StandInCU::vscuGetAuthQry(DccVirtualServerSession* s, uint8_t* v) {
  Reading r(s, v, "vscuGetAuthQry");
  return r.is(VB_AuthQry, VBLEN_AuthQry).rc();
}

int StandInCU::vscuGetProxyNodeEnd(DccVirtualServerSession* s, uint8_t* v) {
  Reading r(s, v, "vscuGetProxyNodeEnd");
  return r.is(VB_ProxyNodeEnd, VBLEN_ProxyNodeEnd).rc();
}

// Answers in the enhanced form whichever form defined the rule. The rule's code page decides
// whether its two name parts are tagged, and is sent with them.
int StandInCU::vscuSendAuthQryRespEnhanced(DccVirtualServerSession* s, const vscuAuthRule& in) {
  Reply r(s, VBLEN_AuthQryRespEnhanced, "vscuSendAuthQryRespEnhanced");
  const bool utf8 = in.codePage == FS_CODEPAGE_UTF8;
  r.text(10, in.node, kKindName)
      .text(14, in.owner, kKindOwner)
      .text(24, in.hl, kKindHl, utf8)
      .text(28, in.ll, kKindLl, utf8);
  if (r.ok()) {
    uint8_t* v = r.v();
    v[4] = 1;
    putU32BE(v + 5, in.ruleNum);
    v[9] = in.repository;
    putU16BE(v + 18, in.codePage);
    putU32BE(v + 20, in.fsID);
  }
  return r.send(VB_AuthQryRespEnhanced, "Sent an AuthQryRespEnhanced");
}

// Appends to *data and does not replace it, so successive verbs build up one content. The caller
// clears the string between objects.
int StandInCU::vscuGetData(DccVirtualServerSession* s, uint8_t* v, std::string* data) {
  Reading r(s, v, "vscuGetData");
  const uint32_t code = r.code();
  if (code != VB_Data && code != VB_ExtData) return r.refuse().rc();
  // The two codes have headers of different lengths, and the content starts right after the
  // header.
  const uint32_t header = code == VB_Data ? VERB_BASIC_HEADER_LEN : VERB_EXT_HEADER_LEN;
  // The bounds check has made sure that the verb is no shorter than its header, so the subtraction
  // cannot go below zero. A verb that is just a header adds nothing.
  if (r.bounds(header).ok())
    data->append(reinterpret_cast<const char*>(v + header), verbLength(v) - header);
  return r.rc();
}

// ---- Retrieve, deletes and retention ------------------------------------------------

int StandInCU::vscuGetObjRtrv(DccVirtualServerSession* s, uint8_t* v, vscuObjRtrv* out) {
  // Both forms give a list of object ids. The table-of-contents token comes with the enhanced form
  // alone and is otherwise left as the caller set it.
  Reading r(s, v, "vscuGetObjRtrv");
  out->enhanced = r.code() == VB_ObjRtrvEnhanced;
  if (out->enhanced) {
    r.bounds(VBLEN_ObjRtrvEnhanced);
    // ok() is asked first because the version bytes may be read only from a verb that passed its
    // bounds.
    if (r.ok() && getU16BE(v + 12) != 1) r.refuse();  // verbVersion
    r.ids(20, &out->ids);
    if (r.ok()) {
      out->repository = v[14];
      out->mountWait = v[15];
      out->tocSetToken = getU32BE(v + 16);
    }
  } else if (r.code() == VB_ObjRtrv) {
    r.bounds(VBLEN_ObjRtrv).ids(vsObjRtrv::idList, &out->ids);
    if (r.ok()) {
      out->repository = v[vsObjRtrv::repository];
      out->mountWait = v[vsObjRtrv::mountWait];
    }
  } else {
    r.refuse();
  }
  return r.rc();
}

int StandInCU::vscuGetObjectDel(DccVirtualServerSession* s, uint8_t* v, uint8_t* repository,
                                uint64_t* id) {
  Reading r(s, v, "vscuGetObjectDel");
  if (r.is(VB_ObjectDel, VBLEN_ObjectDel).ok()) {
    *repository = v[vsObjectDel::repository];
    *id = getU64BE(v + vsObjectDel::versId);
  }
  return r.rc();
}

int StandInCU::vscuGetArchDel(DccVirtualServerSession* s, uint8_t* v, uint64_t* id) {
  Reading r(s, v, "vscuGetArchDel");
  if (r.is(VB_ArchDel, VBLEN_ArchDel).ok()) *id = getU64BE(v + 4);
  return r.rc();
}

// Like vscuGetBackUpd, it decodes owner, info and description regardless of the action vector,
// which goes to the caller unread.
int StandInCU::vscuGetArchUpd(DccVirtualServerSession* s, uint8_t* v, vscuArchUpd* out) {
  Reading r(s, v, "vscuGetArchUpd");
  r.is(VB_ArchUpd, VBLEN_ArchUpd)
      .text(14, kKindOwner, &out->owner)
      .bytes(18, &out->objInfo)
      .text(22, kKindDescr, &out->descr);
  if (r.ok()) {
    out->id = getU64BE(v + 4);
    out->actionVector = static_cast<uint16_t>(getU16BE(v + 12));
  }
  return r.rc();
}

int StandInCU::vscuGetObjectSignal(DccVirtualServerSession* s, uint8_t* v, uint8_t* signalType,
                                   std::vector<uint64_t>* ids) {
  Reading r(s, v, "vscuGetObjectSignal");
  // The signal type is written only when the id list has passed as well, so a refused list leaves
  // *signalType alone.
  if (r.is(VB_ObjectSignal, VBLEN_ObjectSignal).ids(14, ids).ok()) *signalType = v[13];
  return r.rc();
}

// ---- No-query restores ------------------------------------------------------------

namespace {

// Where the two forms of the no-query restore keep their fields: the
// enhanced one 9 bytes further, from node on.
struct NqrFields {
  // nqrFields fills these members by position, so a member moved or inserted here needs the same
  // change in its list.
  uint32_t node, fsID, objType, owner, pit, confirms, acl, mountWait, qualCount, qualStart, topDir,
      restart, maxTxn, minSize, options, processLAN, timeStamp;
};
// Called with 0 for the plain form and 9 for the enhanced one: node moves from 4 to 13 and
// qualCount from 28 to 37.
constexpr NqrFields nqrFields(uint32_t b) {
  return {4 + b,  8 + b,  12 + b, 13 + b, 17 + b, 25 + b, 26 + b, 27 + b, 28 + b,
          30 + b, 32 + b, 33 + b, 34 + b, 38 + b, 42 + b, 46 + b, 47 + b};
}

// The one qualifier (hl and ll entries) at its offset in the data area:
// its bytes as they came, and its names. 0 or 136.
int readQualifier(const uint8_t* v, uint32_t fixed, uint32_t count, uint32_t start,
                  std::string* raw, std::u16string* hl, std::u16string* ll) {
  const uint32_t len = verbLength(v);
  // Just one qualifier is accepted. The start is tested against the verb's length before a pointer
  // is made from it, so p never begins beyond end.
  if (count != 1 || fixed + start > len) return RC_UNEXPECTED_VERB;
  const uint8_t* p = v + fixed + start;
  const uint8_t* end = v + len;
  std::u16string* names[2] = {hl, ll};
  for (int i = 0; i < 2; ++i) {
    // Each entry is a two-byte length followed by that many bytes. Both parts are tested against
    // what remains before they are read, so a cut-off entry is refused.
    if (end - p < 2) return RC_UNEXPECTED_VERB;
    const uint16_t n = static_cast<uint16_t>(getU16BE(p));
    if (static_cast<size_t>(end - p - 2) < n) return RC_UNEXPECTED_VERB;
    // The first entry is decoded as hl and the second as ll, so their order on the wire matters.
    // An hl decoded before a faulty ll stays in the output.
    const int rc = decodeText(p + 2, n, i == 0 ? kKindHl : kKindLl, names[i]);
    if (rc != 0) return rc;
    p += 2 + n;
  }
  // The copy includes the length prefixes: an hl of 3 bytes and an ll of 4 give 2 + 3 + 2 + 4 = 11
  // bytes. In that form it can be placed in an answer unchanged.
  raw->assign(reinterpret_cast<const char*>(v + fixed + start), p - (v + fixed + start));
  return 0;
}

}  // namespace

// Picks the form, turns it into a set of offsets, and from there on reads both forms with the same
// code.
int StandInCU::vscuGetNoQueryRestore(DccVirtualServerSession* s, uint8_t* v,
                                     vscuNoQueryRestore* out) {
  Reading r(s, v, "vscuGetNoQueryRestore");
  out->enhanced = r.code() == VB_NoQueryRestoreEnh;
  if (out->enhanced) {
    r.bounds(VBLEN_NoQueryRestoreEnh);
    if (r.ok() && v[12] != 1) r.refuse();  // version
  } else if (r.code() == VB_NoQueryRestore) {
    r.bounds(VBLEN_NoQueryRestore);
  } else {
    r.refuse();
  }
  // Also computed for a refused verb, which does no harm as the steps below then do nothing.
  const NqrFields f = nqrFields(out->enhanced ? 9 : 0);
  r.text(f.node, kKindName, &out->node).text(f.owner, kKindOwner, &out->owner).bytes(f.options, &out->options);
  // Must stand before readQualifier, which works on v directly and knows nothing of the failure
  // kept in r.
  if (!r.ok()) return r.rc();
  const int rc = readQualifier(v, r.fixed(), getU16BE(v + f.qualCount), getU16BE(v + f.qualStart),
                               &out->qualifier, &out->hl, &out->ll);
  if (rc != 0) return rc;
  out->fsID = getU32BE(v + f.fsID);
  out->objType = v[f.objType];
  getDate(v + f.pit, out->pitRestDate);
  out->confirmsRequested = v[f.confirms];
  out->aclInfoRequested = v[f.acl];
  out->mountWait = v[f.mountWait];
  out->includeTopDir = v[f.topDir];
  out->restart = v[f.restart];
  out->maxTxnByteLimit = getU32BE(v + f.maxTxn);
  out->minFileSize = getU32BE(v + f.minSize);
  out->processLAN = v[f.processLAN];
  getDate(v + f.timeStamp, out->timeStamp);
  return 0;
}

// Names an object set by node, owner and name, and the objects wanted from it by a second node and
// owner, file space and name parts. The set's owner is decoded as a plain name, the objects' owner
// under the owner kind.
int StandInCU::vscuGetObjectNoQueryRestore(DccVirtualServerSession* s, uint8_t* v, vscuObjectNoQueryRestore* out) {
  Reading r(s, v, "vscuGetObjectNoQueryRestore");
  r.is(VB_ObjectNoQueryRestore, VBLEN_ObjectNoQueryRestore)
      .text(13, kKindName, &out->setNode)
      .text(17, kKindName, &out->setOwner)
      .text(21, kKindName, &out->setName)
      .text(26, kKindName, &out->node)
      .text(30, kKindOwner, &out->owner)
      .text(35, kKindFsName, &out->fsName)
      .text(39, kKindHl, &out->hl)
      .text(43, kKindLl, &out->ll);
  if (r.ok()) {
    out->setType = v[25];
    out->objType = v[34];
    out->includeTopDir = v[54];
    out->confirmsRequested = v[55];
    out->minFileSize = getU32BE(v + 56);
    out->maxTxnByteLimit = getU32BE(v + 60);
    out->lastRequested = v[64];
    out->tocSetToken = getU32BE(v + 65);
  }
  return r.rc();
}

int StandInCU::vscuGetRestoreQry(DccVirtualServerSession* s, uint8_t* v, std::u16string* node,
                                 std::u16string* owner) {
  Reading r(s, v, "vscuGetRestoreQry");
  return r.is(VB_RestoreQry, VBLEN_RestoreQry).text(4, kKindName, node).text(8, kKindOwner, owner).rc();
}

// A restore is identified by its session number together with its seven-byte start time, and both
// are returned for the caller to match.
int StandInCU::vscuGetCancelRestore(DccVirtualServerSession* s, uint8_t* v, uint32_t* sessionNum,
                                    uint8_t restStartTime[7]) {
  Reading r(s, v, "vscuGetCancelRestore");
  if (r.is(VB_CancelRestore, VBLEN_CancelRestore).ok()) {
    *sessionNum = getU32BE(v + 4);
    getDate(v + 8, restStartTime);
  }
  return r.rc();
}

int StandInCU::vscuSendRestoreQryResp(DccVirtualServerSession* s, const vscuRestoreQryResp& in) {
  Reply r(s, VBLEN_RestoreQryResp, "vscuSendRestoreQryResp");
  // The data area: node, owner, the qualifier (told by its count at 35 and
  // its start at 37, without a descriptor), the options.
  uint16_t qualStart = 0;
  // append() stands between the owner and the options because the qualifier lies there. With 4
  // bytes of node and 6 of owner, qualStart becomes 10.
  r.text(4, in.node, kKindName).text(13, in.owner, kKindOwner).append(in.qualifier, &qualStart).raw(49, in.options);
  if (r.ok()) {
    uint8_t* v = r.v();
    putU32BE(v + 8, in.fsID);
    v[12] = in.objType;
    putDate(v + 17, in.restStartTime);
    putDate(v + 24, in.pitRestDate);
    v[32] = in.confirmsRequested;
    v[33] = in.aclInfoRequested;
    v[34] = in.mountWait;
    // There is one qualifier per restore, the same count that readQualifier insists on. The start
    // written next counts from the beginning of the data area, as it does there.
    putU16BE(v + 35, 1);
    putU16BE(v + 37, qualStart);
    v[39] = in.includeTopDir;
    v[40] = in.restart;
    putU32BE(v + 41, in.maxTxnByteLimit);
    putU32BE(v + 45, in.minFileSize);
    putU32BE(v + 53, in.sessionNum);
  }
  return r.send(VB_RestoreQryResp, "Sent a RestoreQryResp");
}

// Describes an object to the client with the verb clients use for their own enhanced inserts. Here
// the insertion date is filled in as well, which vscuGetBackIns does not read.
int StandInCU::vscuSendObjectHeader(DccVirtualServerSession* s, const vscuObjectHeader& in) {
  Reply r(s, VBLEN_BackInsNormEnhanced, "vscuSendObjectHeader");
  r.text(5, in.nodeName, kKindName)
      .text(13, in.domainName, kKindName)
      .text(17, in.fsName, kKindFsName, in.utf8)
      .text(22, in.hl, kKindHl, in.utf8)
      .text(26, in.ll, kKindLl, in.utf8)
      .text(30, in.copyGroupName, kKindName)
      .text(34, in.mgmtClassName, kKindName)
      .text(38, in.owner, kKindOwner)
      .raw(42, in.objInfo)
      .raw(82, in.clientEncrKey);
  if (r.ok()) {
    uint8_t* v = r.v();
    v[21] = in.objType;
    putU64BE(v + 46, in.sizeEstimate);
    putDate(v + 54, in.insDate);
    v[63] = in.groupType;
    putU64BE(v + 64, in.groupObjId);
  }
  return r.send(VB_BackInsNormEnhanced, "Sent an object header");
}

// Takes the same description of an object as vscuSendObjectHeader, with the object's id added, and
// lays it out as an entry of a backup set.
int StandInCU::vscuSendObjectInsNorm(DccVirtualServerSession* s, const vscuObjectHeader& in, uint64_t objId) {
  namespace f = vsObjectInsNorm;
  Reply r(s, VBLEN_ObjectInsNorm, "vscuSendObjectInsNorm");
  r.text(f::nodeName, in.nodeName, kKindName)
      .text(f::domainName, in.domainName, kKindName)
      .text(f::fsName, in.fsName, kKindFsName, in.utf8)
      .text(f::hl, in.hl, kKindHl, in.utf8)
      .text(f::ll, in.ll, kKindLl, in.utf8)
      .text(f::copyGroupName, in.copyGroupName, kKindName)
      .text(f::mgmtClassName, in.mgmtClassName, kKindName)
      .text(f::owner, in.owner, kKindOwner)
      .raw(f::objInfo, in.objInfo);
  if (r.ok()) {
    uint8_t* v = r.v();
    v[f::version] = f::utf8MinVersion;  // the code page tells the names' form
    v[f::dirDelim] = !in.hl.empty() ? static_cast<uint8_t>(in.hl.back()) : '\\';
    v[f::objType] = in.objType;
    putU64BE(v + f::sizeEstimate, in.sizeEstimate);
    putDate(v + f::insertDate, in.insDate);
    putU64BE(v + f::objId, objId);
    // Has to agree with the in.utf8 that tagged the names above, since the version byte is the
    // same for both forms of text.
    putU16BE(v + f::codepage, in.utf8 ? f::utf8CodePage : 0);
    v[f::objState] = 1;  // active
  }
  return r.send(VB_ObjectInsNorm, "Sent a backup set's entry");
}

// ---- The data verbs ----------------------------------------------------------------

int StandInCU::vscuSendBeginObjData(DccVirtualServerSession* s, uint64_t id, bool enhanced,
                                    const std::string& clientEncrKey) {
  // The plain form has no place for a key and ignores clientEncrKey, so a caller with a key to
  // send must ask for the enhanced form. Both carry the id in halves: 0x200000007 goes out as 2
  // and 7.
  if (!enhanced) {
    Reply r(s, VBLEN_BeginObjData, "vscuSendBeginObjData");
    if (r.ok()) {
      putU32BE(r.v() + BOD_VERS_ID_HI, static_cast<uint32_t>(id >> 32));
      putU32BE(r.v() + BOD_VERS_ID_LO, static_cast<uint32_t>(id));
    }
    return r.send(VB_BeginObjData, "Sent a BeginObjData");
  }
  Reply r(s, VBLEN_BeginObjDataEnhanced, "vscuSendBeginObjData");
  r.raw(BODE_CLIENT_ENCR_KEY, clientEncrKey);
  if (r.ok()) {
    uint8_t* v = r.v();
    v[BODE_VERSION] = BODE_VERSION_1;
    putU32BE(v + BODE_VERS_ID_HI, static_cast<uint32_t>(id >> 32));
    putU32BE(v + BODE_VERS_ID_LO, static_cast<uint32_t>(id));
  }
  return r.send(VB_BeginObjDataEnhanced, "Sent a BeginObjDataEnhanced");
}

// Copies the content in behind the header. It does not use raw(), as a Data verb has no
// descriptors and its content is known by the verb's length alone.
int StandInCU::vscuSendData(DccVirtualServerSession* s, const char* bytes, size_t n) {
  Reply r(s, VERB_BASIC_HEADER_LEN, "vscuSendData");
  // Content that does not fit is refused whole, not split, so the caller must cut it into pieces
  // beforehand.
  if (n > VERB_MAX_LEN - VERB_BASIC_HEADER_LEN) return RC_NAME_TOO_LONG;
  // With no verb held this call sends nothing; it merely returns the failure kept by the
  // constructor.
  if (!r.ok()) return r.send(VB_Data, "");
  std::memcpy(r.v() + VERB_BASIC_HEADER_LEN, bytes, n);
  vscu::release(s);
  return vscu::send(s, r.v(), VB_Data, static_cast<uint32_t>(VERB_BASIC_HEADER_LEN + n),
                    "vscuSendData", false, "Sent a Data verb");
}

// Lets a caller write content straight into the held verb and so saves the copy made by
// vscuSendData. At most VERB_MAX_LEN less the header may be written. After this comes
// vscuSendDataArea with the length, or vscuDropDataArea to give the verb up.
uint8_t* StandInCU::vscuDataArea(DccVirtualServerSession* s) {
  uint8_t* v = vscu::heldVerb(s);
  return v != nullptr ? v + VERB_BASIC_HEADER_LEN : nullptr;
}

// Sends what the caller placed through vscuDataArea. It builds no Reply, so nothing in the verb is
// cleared or copied here.
int StandInCU::vscuSendDataArea(DccVirtualServerSession* s, size_t n) {
  uint8_t* v = vscu::heldVerb(s);
  vscu::enter("vscuSendData");
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // On this return, too, the verb is still held, so the caller can drop it or send a shorter
  // length.
  if (n > VERB_MAX_LEN - VERB_BASIC_HEADER_LEN) return RC_NAME_TOO_LONG;
  vscu::release(s);
  return vscu::send(s, v, VB_Data, static_cast<uint32_t>(VERB_BASIC_HEADER_LEN + n), "vscuSendData",
                    false, "Sent a Data verb");
}

// Ends a vscuDataArea that has nothing to send. Without a held verb it does nothing, so it may be
// called on a path where the verb is already gone.
void StandInCU::vscuDropDataArea(DccVirtualServerSession* s) {
  if (uint8_t* v = vscu::heldVerb(s)) handBack(s, v);
}

// Closes what vscuSendBeginObjData opened: the id goes out in the same two halves, followed by the
// reason the object ended.
int StandInCU::vscuSendEndObjData(DccVirtualServerSession* s, uint64_t id, uint8_t reason) {
  Reply r(s, VBLEN_EndObjData, "vscuSendEndObjData");
  if (r.ok()) {
    uint8_t* v = r.v();
    putU32BE(v + EOD_VERS_ID_HI, static_cast<uint32_t>(id >> 32));
    putU32BE(v + EOD_VERS_ID_LO, static_cast<uint32_t>(id));
    v[EOD_ABORT_REASON] = reason;
  }
  return r.send(VB_EndObjData, "Sent an EndObjData");
}

int StandInCU::vscuSendEndNoQueryRestore(DccVirtualServerSession* s, uint8_t reason) {
  Reply r(s, VBLEN_EndNoQueryRestore, "vscuSendEndNoQueryRestore");
  if (r.ok()) r.v()[ENQR_ABORT_REASON] = reason;
  return r.send(VB_EndNoQueryRestore, "Sent an EndNoQueryRestore");
}

int StandInCU::vscuSendEndObjectNoQueryRestore(DccVirtualServerSession* s, uint8_t reason) {
  Reply r(s, VBLEN_EndObjectNoQueryRestore, "vscuSendEndObjectNoQueryRestore");
  if (r.ok()) r.v()[EONQR_ABORT_REASON] = reason;
  return r.send(VB_EndObjectNoQueryRestore, "Sent an EndObjectNoQueryRestore");
}

// The time stamp is copied as its seven raw bytes, and the two path values are sent as the caller
// gives them.
int StandInCU::vscuSendRestoreObjectInfo(DccVirtualServerSession* s, uint16_t lanFreePath,
                                         uint16_t lanPath, const uint8_t timeStamp[7]) {
  Reply r(s, VBLEN_RestoreObjectInfo, "vscuSendRestoreObjectInfo");
  if (r.ok()) {
    uint8_t* v = r.v();
    v[ROI_VERSION] = ROI_VERSION_1;
    putU16BE(v + ROI_LAN_FREE_PATH, lanFreePath);
    putU16BE(v + ROI_LAN_PATH, lanPath);
    putDate(v + ROI_TIME_STAMP, timeStamp);
  }
  return r.send(VB_RestoreObjectInfo, "Sent a RestoreObjectInfo");
}

// Carries texts alone, so there is no fixed part to fill before sending. The object's names follow
// its utf8 flag, while device class and volume are sent untagged.
int StandInCU::vscuSendMediaMount(DccVirtualServerSession* s, const std::u16string& devClass,
                                  const std::u16string& volume, const vscuObjectHeader& object) {
  Reply r(s, VBLEN_MediaMount, "vscuSendMediaMount");
  r.text(MM_DEV_CLASS, devClass, kKindName)
      .text(MM_VOLUME, volume, kKindName)
      .text(MM_FS_NAME, object.fsName, kKindFsName, object.utf8)
      .text(MM_HL, object.hl, kKindHl, object.utf8)
      .text(MM_LL, object.ll, kKindLl, object.utf8);
  return r.send(VB_MediaMount, "Sent a MediaMount");
}

// Reads the client's answer in the middle of a stream, where one of three verbs may come. *code is
// set even for a refused verb, *resp only for an accepted one.
int StandInCU::vscuGetStreamAnswer(DccVirtualServerSession* s, uint8_t* v, uint32_t* code,
                                   uint8_t* resp) {
  Reading r(s, v, "vscuGetStreamAnswer");
  *code = r.code();
  if (*code == VB_MediaMountResp) r.bounds(VBLEN_MediaMountResp);
  else if (*code == VB_EndTxnResp) r.bounds(VBLEN_EndTxnResp);
  else if (*code == VB_ConfirmRespNum) r.bounds(VBLEN_ConfirmRespNum);
  else r.refuse();
  if (r.ok()) *resp = v[4];  // MMR_RESP, ETR_RESP and CRN_RESP alike
  return r.rc();
}

}  // namespace qelserver
