// The backup-set members of the codec: the client's queries about a
// backup set and their answers, the volume exchange of the media session,
// and the readers of the records a backup set's volumes hold.
#include <cstring>
#include <vector>

#include "common/trace/trace.h"
#include "common/trace/verb_table.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/byte_order.h"
#include "session/verbs/objset_media_format.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"
#include "trace/verb_codes.h"
#include "vserver/vs_cu.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_inventory_format.h"
#include "vserver/vs_signon_format.h"

namespace {

// The fs-name, hl and ll kinds are passed with a variable UTF-8 flag; the text and name kinds are
// passed with the flag off throughout this code. Choosing the wrong kind changes how the string
// codec treats the bytes, so the reading and the writing side of a verb should agree on it.
constexpr int kBsKindFsName = 5, kBsKindHl = 1, kBsKindLl = 2, kBsKindText = 11,
              kBsKindName = 9;
constexpr int kBsAscii = 21;
// One more than the longest text, so that a text of VS_LONG_TEXT_CHARS characters still leaves a
// zero behind it in the zeroed buffer that BsReader::text builds its string from.
constexpr size_t kBsTextChars = VS_LONG_TEXT_CHARS + 1;

// The bytes of one variable field of a verb whose bounds were checked.
struct BsField {
  // Points into the verb itself and owns nothing, so it must not be used once the verb's buffer
  // has been returned or overwritten. A default-made field is null with length 0.
  const uint8_t* bytes = nullptr;
  uint16_t length = 0;
};

// A query's verdict: the file-space name ends in the whole tag.
bool taggedByTag(const BsField& f) {
  // The length is tested first so that the compare can't start in front of the field. A field that
  // is shorter than the tag, an empty one included, counts as untagged.
  return f.length >= UTF8_FIELD_TAG_LEN &&
         std::memcmp(f.bytes + f.length - UTF8_FIELD_TAG_LEN, UTF8_FIELD_TAG,
                     UTF8_FIELD_TAG_LEN) == 0;
}

// The table of contents' verdict: four bytes of the tag at the field's end
// (its bytes 1, 2, 6 and 7).
bool taggedByFourBytes(const BsField& f) {
  // The lowest index read below is seven bytes before the end, so a shorter field is refused here.
  if (f.length < 7) return false;
  // e is one past the last byte, which makes the offsets negative. In a field of 10 bytes the test
  // looks at bytes 3, 4, 8 and 9, and the two bytes between the pairs (5, 6 and 7 hold the middle)
  // are not compared.
  const uint8_t* e = f.bytes + f.length;
  return e[-7] == 0xFF && e[-6] == 0xFE && e[-2] == 0xFF && e[-1] == 0xFE;
}

// One verb being read: its bounds checked once, its fields in turn, the
// first failure kept (later steps do nothing). badRc is what a field
// outside the verb gives: 136 for a peer's verb, 49 for media.
class BsReader {
 public:
  // For records from the media: the verb code is not compared here, so the caller must already
  // know which record it holds. Whatever checkBounds reports is replaced by badRc.
  BsReader(const uint8_t* v, uint32_t fixed, const char* op, int badRc)
      : v_(v), fixed_(fixed), op_(op), badRc_(badRc) {
    vscu::enter(op);
    if (vscu::checkBounds(v, fixed, op) != 0) rc_ = badRc;
  }
  // For verbs from the peer: the code is checked along with the bounds, and here checkVerb's own
  // return code is kept. badRc_ then applies to the variable fields.
  BsReader(const uint8_t* v, uint32_t code, uint32_t fixed, const char* op)
      : v_(v), fixed_(fixed), op_(op), badRc_(RC_UNEXPECTED_VERB) {
    vscu::enter(op);
    rc_ = vscu::checkVerb(v, code, fixed, op);
    // The dump runs after the check has passed, because printing a verb relies on its header and
    // lengths being consistent.
    if (rc_ == 0 && TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, v);
  }

  bool ok() const { return rc_ == 0; }
  int rc() const { return rc_; }
  // Lets a caller add a failure of its own, such as a field too long for its target. An earlier
  // failure wins, so the code returned names the first thing that went wrong.
  void fail(int rc) {
    if (rc_ == 0) rc_ = rc;
  }
  const uint8_t* v() const { return v_; }

  // After a failure this gives a null field of length 0 and does not look at the verb, so calls
  // can be chained and the result asked for once at the end.
  BsField field(uint32_t desc) {
    BsField f;
    if (rc_ != 0) return f;
    // The field is located through its descriptor at desc, relative to the end of the fixed part,
    // and checked against the verb's own length. The helper's return code is dropped in favour of
    // badRc_, so callers see one code for a malformed verb.
    if (cuGetCheckedField(v_, verbLength(v_), fixed_, desc, 0xFFFF, &f.bytes, &f.length, op_) != 0)
      rc_ = badRc_;
    return f;
  }
  // A text field of the kind, UTF-8 when utf8 (for the taggable kinds),
  // wildcards restored when wild. Stored when it converted; out may be null.
  BsReader& text(uint32_t desc, int kind, bool utf8, bool wild, DString* out) {
    // The field's bounds are checked even when out is null, so an optional output does not hide a
    // malformed verb; what is skipped is the conversion.
    const BsField f = field(desc);
    if (rc_ != 0 || out == nullptr) return *this;
    // An empty field stores an empty string, so an output that held an older value is cleared
    // rather than left alone.
    if (f.length == 0) {
      *out = DString();
      return *this;
    }
    // A zeroed heap buffer: the text is long for a stack frame, and the zeros end the string.
    std::vector<qsChar> t(kBsTextChars, 0);
    const int rc =
        cuExtractStringField(kind, t.data(), t.size(), f.bytes, f.length, 0, kBsAscii, utf8 ? 1 : 0);
    // Here the converter's own code is kept, unlike in field(). The output stays as it was, but
    // outputs filled earlier in the same chain keep their new values.
    if (rc != 0) {
      rc_ = rc;
      return *this;
    }
    // Runs on the converted characters in place, before the string is made from them. Queries ask
    // for this, since their names may be patterns; the media readers don't, so stored names come
    // out as recorded.
    if (wild) cuDecodeWildcards(t.data());
    *out = DString(t.data());
    return *this;
  }

 private:
  const uint8_t* v_;
  uint32_t fixed_;
  // Kept as a bare pointer, so it has to outlive the reader. The callers pass literals or static
  // arrays.
  const char* op_;
  int badRc_;
  // Zero while nothing has failed. The default matters for the bounds constructor, which assigns
  // it just on failure.
  int rc_ = 0;
};

// Appends a text at the data area's running end and writes its descriptor
// (wildcards left as they are; UTF-8 with the tag when utf8).
int bsPutText(uint8_t* v, uint32_t fixed, uint16_t* running, uint32_t desc, const DString* text,
              int kind, bool utf8) {
  // Stays 0 for a null or empty text, and the descriptor below is then written with length 0.
  uint16_t written = 0;
  if (text != nullptr && !text->isEmpty()) {
    // The codec takes a writable pointer, so it gets a private copy with the terminator (the + 1),
    // and the caller's text can't be changed by it.
    std::vector<qsChar> copy(text->wideStr(), text->wideStr() + text->length() + 1);
    // The data area starts behind the fixed part. With fixed at 30 and 100 bytes already placed,
    // the text goes to v + 130 and may take VERB_BUFFER_LEN - 130 bytes.
    const size_t room = VERB_BUFFER_LEN - fixed - *running;
    const int rc = cuInsertStringField(kind, 1, copy.data(), v + fixed + *running, room, &written,
                                       0, kBsAscii, utf8 ? 1 : 0);
    if (rc != 0) return rc;
  }
  // Written last, once the length is known. The running end counts data bytes alone, which is why
  // senders pass fixed + running as the verb's total length.
  cuSetVerbFieldDesc(v + desc, running, written);
  return 0;
}

uint32_t u32(const uint8_t* at) { return getU32BE(at); }

}  // namespace

// ---- Queries from the client ----------------------------------------------

int DccVirtualServerCU::vscuGetObjectDescQryRequest(DccVirtualServerSession* s, DString* node,
                                                    uint8_t* objectSetType) {
  static const char op[] = "vscuGetObjectDescQryRequest";
  BsReader r(vscu::heldVerb(s), VB_ObjectDescQry, VBLEN_ObjectDescQry, op);
  // The texts of this query carry no tag and no wildcards, so both flags are off. The type byte is
  // stored just when the text before it was read without failure.
  r.text(vsObjectDescQry::node, kBsKindText, false, false, node);
  if (r.ok() && objectSetType != nullptr) *objectSetType = r.v()[vsObjectDescQry::objectSetType];
  if (r.ok()) TRACE(TR_VERBINFO, "%s: Received an ObjectDescQryRequest\n", op);
  return r.rc();
}

// Builds the answer over the verb the session holds, so everything needed from the request must
// have been copied out before this call. On a failure before the release the session goes on
// holding the buffer.
int DccVirtualServerCU::vscuSendObjectDescQryResp(DccVirtualServerSession* s,
                                                  const DString& description) {
  using namespace vsObjectDescQryResp;
  static const char op[] = "vscuSendObjectDescQryResp";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  // Clears the fixed part and nothing more; the data area is overwritten as texts are appended,
  // and the total length ends at the last appended byte.
  std::memset(v, 0, VBLEN_ObjectDescQryResp);
  uint16_t running = 0;
  int rc = bsPutText(v, VBLEN_ObjectDescQryResp, &running, descr, &description, kBsKindText, false);
  if (rc != 0) return rc;
  // The owner is sent as an empty field. Its descriptor is written after the description's, so
  // that it refers to the current end of the data.
  cuSetVerbFieldDesc(v + owner, &running, 0);
  v[descrVer] = descrVerValue;
  vscu::release(s);
  return vscu::send(s, v, VB_ObjectDescQryResp, VBLEN_ObjectDescQryResp + running, op, true,
                    "Sent an ObjectDescQryResp");
}

int DccVirtualServerCU::vscuGetObjectSetQueryRequest(DccVirtualServerSession* s, DString* node,
                                                     DString* owner, DString* objectSetName,
                                                     DString* descr, uint8_t* objectSetType,
                                                     uint8_t* objectSetDataType,
                                                     uint8_t* tocReqd) {
  namespace f = vsObjectSetQuery;
  static const char op[] = "vscuGetObjectSetQueryRequest";
  // The three byte outputs are required and refused before the verb is touched; the four strings
  // may be null.
  if (objectSetType == nullptr || objectSetDataType == nullptr || tocReqd == nullptr)
    return RC_INVALID_PARM;
  BsReader r(vscu::heldVerb(s), VB_ObjectSetQuery, VBLEN_ObjectSetQuery, op);
  r.text(f::node, kBsKindText, false, false, node)
      .text(f::owner, kBsKindText, false, false, owner)
      .text(f::objectSetName, kBsKindText, false, false, objectSetName)
      .text(f::descr, kBsKindText, false, false, descr);
  // The bytes are stored after every string has been read, so on a failure they are unchanged,
  // while some of the strings may already be set.
  if (!r.ok()) return r.rc();
  *objectSetType = r.v()[f::objectSetType];
  *objectSetDataType = r.v()[f::objectSetDataType];
  *tocReqd = r.v()[f::tocReqd];
  TRACE(TR_VERBINFO, "%s: Received an ObjectSetQueryRequest\n", op);
  return 0;
}

// Sends the held verb exactly as it stands. Unlike the other senders it passes no code and no
// length, so whoever filled the buffer must have completed the header too.
int DccVirtualServerCU::vscuSendObjectSetQueryResp(DccVirtualServerSession* s) {
  static const char op[] = "vscuSendObjectSetQueryResp";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  vscu::release(s);
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, v);
  const int rc = s->sessSendVerb(v);
  if (rc == 0) TRACE(TR_VERBINFO, "%s: Sent an ObjectSetInsNorm\n", op);
  return rc;
}

int DccVirtualServerCU::vscuGetObjectSetContentsQueryRequest(
    DccVirtualServerSession* s, DString* setNode, DString* setOwner, DString* objectSetName,
    uint8_t* objectSetType, DString* node, DString* owner, uint8_t* objType, DString* fsName,
    DString* hl, DString* ll) {
  namespace f = vsObjectSetContentsQuery;
  static const char op[] = "vscuGetObjectSetContentsQueryRequest";
  if (objectSetType == nullptr || objType == nullptr) return RC_INVALID_PARM;
  BsReader r(vscu::heldVerb(s), VB_ObjectSetContentsQuery, VBLEN_ObjectSetContentsQuery, op);
  // The tag at the end of the file-space name decides for three fields: fsName, hl and ll. It has
  // to be read before they are converted. If the field is out of bounds, the failure is kept and
  // the whole chain below does nothing.
  const bool utf8 = taggedByTag(r.field(f::fsName));
  r.text(f::setNode, kBsKindText, false, false, setNode)
      .text(f::setOwner, kBsKindText, false, false, setOwner)
      .text(f::objectSetName, kBsKindText, false, false, objectSetName)
      .text(f::node, kBsKindText, false, false, node)
      .text(f::owner, kBsKindText, false, false, owner)
      .text(f::fsName, kBsKindFsName, utf8, true, fsName)
      .text(f::hl, kBsKindHl, utf8, true, hl)
      .text(f::ll, kBsKindLl, utf8, true, ll);
  if (!r.ok()) return r.rc();
  *objectSetType = r.v()[f::objectSetType];
  *objType = r.v()[f::objType];
  TRACE(TR_VERBINFO, "%s: Received an ObjectSetContentsQueryRequest\n", op);
  return 0;
}

int DccVirtualServerCU::vscuSendObjectSetTOCResp(DccVirtualServerSession* s,
                                                 const DString* fsName, const DString* hl,
                                                 const DString* ll, bool utf8) {
  namespace f = vsObjectSetTOC;
  static const char op[] = "vscuSendObjectSetTOCResp";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  std::memset(v, 0, VBLEN_ObjectSetTOC);
  v[f::version] = f::answerVersion;
  uint16_t running = 0;
  int rc = 0;
  // A null name is skipped and keeps the zero descriptor from the clearing, while an empty one
  // gets a descriptor of length 0 at the running end. The names are appended in the order fsName,
  // hl, ll, and the first failure stops the rest.
  if (fsName != nullptr) rc = bsPutText(v, VBLEN_ObjectSetTOC, &running, f::fsName, fsName, kBsKindFsName, utf8);
  if (rc == 0 && hl != nullptr) rc = bsPutText(v, VBLEN_ObjectSetTOC, &running, f::hl, hl, kBsKindHl, utf8);
  if (rc == 0 && ll != nullptr) rc = bsPutText(v, VBLEN_ObjectSetTOC, &running, f::ll, ll, kBsKindLl, utf8);
  if (rc != 0) return rc;
  vscu::release(s);
  return vscu::send(s, v, VB_ObjectSetTOC, VBLEN_ObjectSetTOC + running, op, true, nullptr);
}

int DccVirtualServerCU::vscuGetObjectSetFsQueryRequest(DccVirtualServerSession* s, DString* node,
                                                       DString* fsName, DString* objSetName,
                                                       uint8_t* volType, uint8_t* dataType,
                                                       uint8_t* tagged) {
  namespace f = vsFSObjectSetQry;
  static const char op[] = "vscuGetObjectSetFsQueryRequest";
  BsReader r(vscu::heldVerb(s), VB_FSObjectSetQry, VBLEN_FSObjectSetQry, op);
  const bool utf8 = taggedByTag(r.field(f::fsName));
  r.text(f::node, kBsKindText, false, false, node)
      .text(f::fsName, kBsKindFsName, utf8, true, fsName)
      .text(f::objSetName, kBsKindText, false, false, objSetName);
  if (!r.ok()) return r.rc();
  if (volType != nullptr) *volType = r.v()[f::volType];
  if (dataType != nullptr) *dataType = r.v()[f::dataType];
  // Hands the tag's verdict to the caller, whose answer can then be written in the same form
  // through the utf8 member of vsBsFsAnswer.
  if (tagged != nullptr) *tagged = utf8 ? 1 : 0;
  if (TR_UNICODE || TR_VERBINFO) {
    // Every output may be null, so each line of this trace has a substitute: NULL for a string and
    // 0 for the volume type.
    trPrintf(__FILE__, __LINE__, "FSQuery Node       : %s\n", node != nullptr ? node->narrowStr() : "NULL");
    trPrintf(__FILE__, __LINE__, "FSQuery ObjSetPath : %s\n",
                 objSetName != nullptr ? objSetName->narrowStr() : "NULL");
    trPrintf(__FILE__, __LINE__, "FSQuery VolumeType : %u\n", volType != nullptr ? unsigned{*volType} : 0u);
    trPrintf(__FILE__, __LINE__, "FSQuery Fs         : %s\n", fsName != nullptr ? fsName->narrowStr() : "NULL");
    trPrintf(__FILE__, __LINE__, "FSQuery Tag        : %s\n", utf8 ? "Yes" : "No");
  }
  TRACE(TR_VERBINFO, "%s: Received an FSQuery Request\n", op);
  return 0;
}

// Null members of the answer mean "not given": the matching bytes keep the zeros from the
// clearing, or the field is sent empty.
int DccVirtualServerCU::vscuSendObjectSetFsQueryResp(DccVirtualServerSession* s,
                                                     const vsBsFsAnswer& in) {
  namespace f = vsFSQryRespEnhanced;
  static const char op[] = "vscuSendObjectSetFsQueryResp";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  constexpr uint32_t fixed = VBLEN_FSQryRespEnhanced;
  std::memset(v, 0, fixed);
  uint16_t running = 0;
  int rc = bsPutText(v, fixed, &running, f::fsName, in.fsName, kBsKindFsName, in.utf8);
  if (rc == 0) rc = bsPutText(v, fixed, &running, f::fsType, in.fsType, kBsKindText, false);
  if (rc != 0) return rc;
  // putRaw is not told how much room there is, so the limit is enforced here, after the two texts
  // have taken their share of the buffer.
  if (in.fsInfo != nullptr && in.fsInfoLength > VERB_BUFFER_LEN - fixed - running)
    return RC_INVALID_PARM;
  vscu::putRaw(v, fixed, &running, f::fsInfo, in.fsInfo, in.fsInfo != nullptr ? in.fsInfoLength : 0);
  if (in.fsID != nullptr) putU32BE(v + f::fsID, *in.fsID);
  if (in.dirDelimiter != nullptr) v[f::dirDelimiter] = *in.dirDelimiter;
  if (in.codePage != nullptr) putU16BE(v + f::codePage, *in.codePage);
  // Dates travel as 7 raw bytes, copied without conversion, here and in the table-of-contents
  // reader.
  if (in.backStartDate != nullptr) std::memcpy(v + f::backStartDate, in.backStartDate, 7);
  if (in.backCompleteDate != nullptr) std::memcpy(v + f::backCompleteDate, in.backCompleteDate, 7);
  if (in.incrImageDate != nullptr) std::memcpy(v + f::incrImageDate, in.incrImageDate, 7);
  if (in.fsRenameState != nullptr) v[f::fsRenameState] = *in.fsRenameState;
  vscu::release(s);
  return vscu::send(s, v, VB_FSQryRespEnhanced, fixed + running, op, true,
                    "Sent an FSQueryRespEnhancedVerb");
}

int DccVirtualServerCU::vscuGetObjectNoQueryRestoreRequest(DccVirtualServerSession* s,
                                                           vsBsRestoreRequest* out) {
  namespace f = vsObjectNoQueryRestore;
  static const char op[] = "vscuGetObjectNoQueryRestoreRequest";
  if (out == nullptr) return RC_INVALID_PARM;
  BsReader r(vscu::heldVerb(s), VB_ObjectNoQueryRestore, VBLEN_ObjectNoQueryRestore, op);
  const BsField fs = r.field(f::fsName);
  // Stops before out is touched: with an unreadable file-space name there is no verdict on the
  // tag, and out->utf8 would mean nothing.
  if (!r.ok()) return r.rc();
  const bool utf8 = taggedByTag(fs);
  out->utf8 = utf8 ? 1 : 0;
  r.text(f::objectSetName, kBsKindText, false, false, &out->objectSetName)
      .text(f::node, kBsKindText, false, false, &out->node)
      .text(f::owner, kBsKindText, false, false, &out->owner);
  if (r.ok()) {
    const uint8_t type = r.v()[f::objType];
    // The wire has its own value for "every type", which is translated here; other type bytes pass
    // unchanged.
    out->objType = type == f::typeEveryWire ? f::typeEvery : type;
  }
  r.text(f::fsName, kBsKindFsName, utf8, true, &out->fsName)
      .text(f::hl, kBsKindHl, utf8, true, &out->hl)
      .text(f::ll, kBsKindLl, utf8, true, &out->ll);
  // On a failure out may be partly filled, so the caller should use it just when 0 comes back.
  if (!r.ok()) return r.rc();
  out->lastRequested = r.v()[f::lastRequested];
  out->dataType = r.v()[f::dataType];
  TRACE(TR_VERBINFO, "%s: Received an ObjectNoQueryRestore Request\n", op);
  return 0;
}

int DccVirtualServerCU::vscuSendEndObjectNoQueryResp(DccVirtualServerSession* s,
                                                     uint8_t abortReasonCode) {
  static const char op[] = "vscuSendEndObjectNoQueryResp";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  std::memset(v, 0, VBLEN_EndObjectNoQueryRestore);
  v[vsEndObjectNoQueryRestore::abortReasonCode] = abortReasonCode;
  vscu::release(s);
  return vscu::send(s, v, VB_EndObjectNoQueryRestore, VBLEN_EndObjectNoQueryRestore, op, true,
                    "Sent an EndTxn");
}

// ---- Volumes of a backup set ----------------------------------------------

int DccVirtualServerCU::vscuSendGetVolumeInfoRequest(DccVirtualServerSession* s,
                                                     uint8_t volumeOrder, uint8_t volumeNumber) {
  namespace f = vsGetVolumeInfo;
  static const char op[] = "vscuSendGetVolumeInfoRequest";
  vscu::enter(op);
  // This call starts an exchange, so it takes a fresh buffer from the session instead of writing
  // over the held verb. The reply is read by vscuGetGetVolumeInfoResp.
  uint8_t* v = s->getSessionBuffer();
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  std::memset(v, 0, VBLEN_GetVolumeInfo);
  v[f::version] = f::versionValue;
  v[f::volumeOrder] = volumeOrder;
  v[f::volumeNumber] = volumeNumber;
  return vscu::send(s, v, VB_GetVolumeInfo, VBLEN_GetVolumeInfo, op, true,
                    "Sent a GetVolumeInfo Request");
}

int DccVirtualServerCU::vscuGetGetVolumeInfoResp(DccVirtualServerSession* s,
                                                 vsBsVolumeInfo* out) {
  namespace f = vsGetVolumeInfoResp;
  static const char op[] = "vscuGetGetVolumeInfoResp";
  vscu::enter(op);
  // Refused before anything is received, so the reply is still waiting on the session in that
  // case.
  if (out == nullptr) return RC_INVALID_PARM;
  uint8_t* v = nullptr;
  int rc = vscu::receive(s, &v);
  if (rc != 0) return rc;
  // Declared outside the block because it is needed after the buffer has gone back. The reader and
  // the field inside the block point into that buffer and end with it.
  DString name;
  {
    BsReader r(v, VB_GetVolumeInfoResp, VBLEN_GetVolumeInfoResp, op);
    const BsField specs = r.field(f::recSpecs);
    // recSpecs has a fixed size, and the length comes from the peer. A longer field fails the
    // whole reply instead of being cut, and the copy below is then not reached.
    if (r.ok() && specs.length > sizeof out->recSpecs) r.fail(RC_UNEXPECTED_VERB);
    r.text(f::volumeName, kBsKindText, false, false, &name);
    if (r.ok()) {
      // Anything but the tape class is taken as a file volume, so the caller meets just two
      // values.
      out->volumeType = v[f::volumeType] == f::classTape ? f::classTape : f::classFile;
      std::memset(out->recSpecs, 0, sizeof out->recSpecs);
      if (specs.length > 0) std::memcpy(out->recSpecs, specs.bytes, specs.length);
      out->recSpecsLength = specs.length;
    }
    rc = r.rc();
  }
  // Returned on success and on failure alike. Everything wanted from v has been copied by now.
  s->returnSessionBuffer(v);
  if (rc != 0) return rc;
  // A reply without a volume name is how the peer declines, and it is reported as an abort. The
  // type and the record specs in out have been overwritten by then, but the volume name has not.
  if (name.isEmpty()) return RC_ABORT_BY_CLIENT;
  out->volumeName = name;
  TRACE(TR_VERBINFO, "%s: Received a GetVolumeInfoResp\n", op);
  return 0;
}

// ---- Records of the media ------------------------------------------------

int DccVirtualServerCU::vscuGetObjectSetTOC(const uint8_t* verb, vsBsTocEntry* e) {
  namespace f = vsObjectSetTOC;
  if (e == nullptr) return RC_INVALID_PARM;
  BsReader r(verb, VBLEN_ObjectSetTOC, "vscuGetObjectSetTOC", RC_MEDIA_NO_VERB);
  // The verdict on the tag governs fsName, hl and ll, so this field is read first. This reader
  // uses the four-byte test, where the queries compare the whole tag.
  const BsField fs = r.field(f::fsName);
  if (!r.ok()) return r.rc();
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  const bool utf8 = taggedByFourBytes(fs);
  e->utf8 = utf8 ? 1 : 0;
  const uint8_t* v = verb;
  e->entryType = v[f::entryType];
  e->objType = v[f::objType];
  e->volumeID = u32(v + f::volumeID);
  e->dirDelim = v[f::dirDelim];
  std::memcpy(&e->backStartDate, v + f::backStartDate, 7);
  std::memcpy(&e->backCompleteDate, v + f::backCompleteDate, 7);
  std::memcpy(&e->insertDate, v + f::insertDate, 7);
  // 64-bit values are stored high word first and kept as two halves. The bytes 00 00 00 01 00 00
  // 00 05 give Hi = 1 and Lo = 5, which is 4294967301.
  e->occupancyHi = u32(v + f::occupancy);
  e->occupancyLo = u32(v + f::occupancy + 4);
  e->capacityHi = u32(v + f::capacity);
  e->capacityLo = u32(v + f::capacity + 4);
  e->objIdHi = u32(v + f::objId);
  e->objIdLo = u32(v + f::objId + 4);
  e->seqNoHi = u32(v + f::seqNo);
  e->seqNoLo = u32(v + f::seqNo + 4);
  e->offsetHi = u32(v + f::offset);
  e->offsetLo = u32(v + f::offset + 4);
  e->groupType = v[f::groupType];
  e->groupObjIdHi = u32(v + f::groupObjId);
  e->groupObjIdLo = u32(v + f::groupObjId + 4);
  e->sizeEstimateHi = u32(v + f::sizeEstimate);
  e->sizeEstimateLo = u32(v + f::sizeEstimate + 4);
  // The fixed values above are already stored when a text fails here, so a return code other than
  // 0 means that the entry is incomplete.
  r.text(f::nodeName, kBsKindText, false, false, &e->nodeName)
      .text(f::fsName, kBsKindFsName, utf8, false, &e->fsName)
      .text(f::hl, kBsKindHl, utf8, false, &e->hl)
      .text(f::ll, kBsKindLl, utf8, false, &e->ll)
      .text(f::platform, kBsKindName, false, false, &e->platform)
      .text(f::domainName, kBsKindName, false, false, &e->domainName)
      .text(f::fsType, kBsKindName, false, false, &e->fsType)
      .text(f::copyGroupName, kBsKindName, false, false, &e->copyGroupName)
      .text(f::mgmtClassName, kBsKindName, false, false, &e->mgmtClassName);
  return r.rc();
}

namespace {

// Shared by the two index records, which have the same layout. The op name is passed in so that
// traces show the public member that was called.
int bsReadIndex(const uint8_t* verb, vsBsIndex* index, const char* op) {
  if (index == nullptr) return RC_INVALID_PARM;
  BsReader r(verb, VBLEN_ObjectSetTOCIndex, op, RC_MEDIA_NO_VERB);
  if (!r.ok()) return r.rc();
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  index->hi = u32(verb + vsObjectSetTOCIndex::tocIndex);
  index->lo = u32(verb + vsObjectSetTOCIndex::tocIndex + 4);
  return 0;
}

}  // namespace

int DccVirtualServerCU::vscuGetObjectSetTOCIndex(const uint8_t* verb, vsBsIndex* index) {
  return bsReadIndex(verb, index, "vscuGetObjectSetTOCIndex");
}

int DccVirtualServerCU::vscuGetObjectSetMTOCIndex(const uint8_t* verb, vsBsIndex* index) {
  // These asserts are what allows both records to go through one reader: if the offset or the
  // fixed length of either changes, the build stops here.
  static_assert(vsObjectSetMTOCIndex::mtocIndex == vsObjectSetTOCIndex::tocIndex);
  static_assert(VBLEN_ObjectSetMTOCIndex == VBLEN_ObjectSetTOCIndex);
  return bsReadIndex(verb, index, "vscuGetObjectSetMTOCIndex");
}

int DccVirtualServerCU::vscuGetObjectSetMTOC(const uint8_t* verb, vsBsMtocEntry* e) {
  namespace f = vsObjectSetMTOC;
  if (e == nullptr) return RC_INVALID_PARM;
  BsReader r(verb, VBLEN_ObjectSetMTOC, "vscuGetObjectSetMTOC", RC_MEDIA_NO_VERB);
  if (!r.ok()) return r.rc();
  if (TR_VERBINFO || TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  e->dataType = verb[f::dataType];
  e->objectSetVolIdx = u32(verb + f::objectSetVolIdx);
  e->objSetTocVolIdx = u32(verb + f::objSetTocVolIdx);
  r.text(f::nodeName, kBsKindText, false, false, &e->nodeName);
  return r.rc();
}

int DccVirtualServerCU::vscuGetObjectSetInsNorm(const uint8_t* verb, vsBsObjectSetHeader* h) {
  namespace f = vsObjectSetInsNorm;
  if (h == nullptr) return RC_INVALID_PARM;
  BsReader r(verb, VBLEN_ObjectSetInsNorm, "vscuGetObjectSetInsNorm", RC_MEDIA_NO_VERB);
  if (!r.ok()) return r.rc();
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  h->version = verb[f::version];
  h->protocol = verb[f::protocol];
  h->dataType = verb[f::dataType];
  r.text(f::nodeName, kBsKindText, false, false, &h->nodeName)
      .text(f::descr, kBsKindText, false, false, &h->descr);
  return r.rc();
}

int DccVirtualServerCU::vscuGetObjectInsNorm(const uint8_t* verb, vsBsObjectEntry* e) {
  namespace f = vsObjectInsNorm;
  if (e == nullptr) return RC_INVALID_PARM;
  BsReader r(verb, VBLEN_ObjectInsNorm, "vscuGetObjectInsNorm", RC_MEDIA_NO_VERB);
  if (!r.ok()) return r.rc();
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  e->version = verb[f::version];
  e->codepage = getU16BE(verb + f::codepage);
  e->objType = verb[f::objType];
  // Records of this kind are judged by their header, not by a tag on the name: both the version
  // and the code page must match before fsName, hl and ll are read as UTF-8.
  const bool utf8 = e->version >= f::utf8MinVersion && e->codepage == f::utf8CodePage;
  e->utf8 = utf8 ? 1 : 0;
  e->dirDelim = verb[f::dirDelim];
  const BsField info = r.field(f::objInfo);
  // Borrowed, not copied: objInfo points into verb, so the entry must not outlive the record's
  // buffer unless the caller copies these bytes.
  e->objInfo = info.bytes;
  e->objInfoLength = info.length;
  r.text(f::nodeName, kBsKindText, false, false, &e->nodeName)
      .text(f::fsName, kBsKindFsName, utf8, false, &e->fsName)
      .text(f::fsType, kBsKindText, false, false, &e->fsType)
      .text(f::owner, kBsKindText, false, false, &e->owner);
  // For this type hl and ll are not read, and the entry keeps whatever it held in them. A caller
  // that reuses an entry has to clear them or test objType first.
  if (e->objType != f::typeWithoutNames)
    r.text(f::hl, kBsKindHl, utf8, false, &e->hl).text(f::ll, kBsKindLl, utf8, false, &e->ll);
  return r.rc();
}

// Yields the object id at the head of framed data, as two halves; vscuGetEndFramedData does the
// same for the closing record. Matching ids tie the two together, and the comparison is left to
// the caller.
int DccVirtualServerCU::vscuGetFramedData(const uint8_t* verb, vsBsFramedPos* p) {
  if (p == nullptr) return RC_INVALID_PARM;
  BsReader r(verb, VBLEN_FramedData, "vscuGetFramedData", RC_MEDIA_NO_VERB);
  if (!r.ok()) return r.rc();
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  p->objIdHi = u32(verb + vsFramedData::objId);
  p->objIdLo = u32(verb + vsFramedData::objId + 4);
  return 0;
}

int DccVirtualServerCU::vscuGetEndFramedData(const uint8_t* verb, vsBsFramedPos* p) {
  if (p == nullptr) return RC_INVALID_PARM;
  BsReader r(verb, VBLEN_EndFramedData, "vscuGetEndFramedData", RC_MEDIA_NO_VERB);
  if (!r.ok()) return r.rc();
  if (TR_VERBDETAIL) trPrintVerb(__FILE__, __LINE__, verb);
  // Uses this record's own offset constant, since nothing here asserts that both framed records
  // share one layout.
  p->objIdHi = u32(verb + vsEndFramedData::objId);
  p->objIdLo = u32(verb + vsEndFramedData::objId + 4);
  return 0;
}

// Returns static literals, so the result needs no freeing and is not null. Codes outside the list
// give "Unknown", which makes it fit for messages about unexpected verbs.
const qsChar* DccVirtualServerCU::vscuVerbName(uint32_t code) {
  switch (code) {
    case VB_FramedData: return u"FramedData";
    case VB_EndFramedData: return u"EndFramedData";
    case VB_ObjectInsNorm: return u"ObjectInsNorm";
    case VB_ObjectSetInsNorm: return u"ObjectSetInsNorm";
    case VB_ObjectSetTOC: return u"ObjectSetTOC";
    case VB_ObjectSetTOCIndex: return u"ObjectSetTOCIndex";
    case VB_ObjectSetMTOC: return u"ObjectSetMTOC";
    case VB_ObjectSetMTOCIndex: return u"ObjectSetMTOCIndex";
    case VB_PSQryEnhanced: return u"PSQryEnhanced";
    case VB_QueryConfig: return u"QueryConfig";
    case VB_GetClientInfo: return u"GetClientInfo";
    case VB_FSObjectSetQry: return u"FSObjectSetQry";
    default: return u"Unknown";
  }
}
