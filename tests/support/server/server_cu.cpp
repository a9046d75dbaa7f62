#include "server_cu.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/byte_order.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "server_verb_format.h"
#include "session/verb_fields.h"
#include "session/verb_strings.h"
#include "trace/verb_codes.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_identity.h"
#include "vserver/vs_session.h"

namespace qelserver {

namespace {

constexpr int kAscii = 21;
// String kinds of the fields read and written here.
constexpr int kKindFsName = 0, kKindHl = 1, kKindLl = 2, kKindDescr = 3, kKindOwner = 8,
              kKindName = 9;
constexpr int kKindOwnText = 11;
// A name of one field: 8,192 characters and a terminator.
constexpr size_t kNameChars = 8193;

// Hands the verb back, letting the buffer object go of it when it holds it.
void handBack(DccVirtualServerSession* s, uint8_t* verb) {
  if (vscu::heldVerb(s) == verb) vscu::release(s);
  s->returnSessionBuffer(verb);
}

// The checked bytes of a variable field.
int field(const uint8_t* v, uint32_t fixed, uint32_t desc, const uint8_t** bytes, uint16_t* len,
          const char* op) {
  return cuGetCheckedField(v, verbLength(v), fixed, desc, 0xFFFF, bytes, len, op);
}

int getBytes(const uint8_t* v, uint32_t fixed, uint32_t desc, std::string* out, const char* op) {
  const uint8_t* b = nullptr;
  uint16_t n = 0;
  const int rc = field(v, fixed, desc, &b, &n, op);
  if (rc == 0) out->assign(reinterpret_cast<const char*>(b), n);
  return rc;
}

// A text field of the kind; names of kinds 0, 1 and 2 and descriptions
// are judged by their own tag.
int getText(const uint8_t* v, uint32_t fixed, uint32_t desc, int kind, std::u16string* out,
            const char* op) {
  const uint8_t* b = nullptr;
  uint16_t n = 0;
  int rc = field(v, fixed, desc, &b, &n, op);
  if (rc != 0) return rc;
  out->clear();
  if (n == 0) return 0;
  const bool taggable =
      kind == kKindFsName || kind == kKindHl || kind == kKindLl || kind == kKindDescr;
  const bool tagged = taggable && n >= UTF8_FIELD_TAG_LEN &&
                      std::memcmp(b + n - UTF8_FIELD_TAG_LEN, UTF8_FIELD_TAG, UTF8_FIELD_TAG_LEN) == 0;
  std::vector<qsChar> text(kNameChars, 0);
  rc = cuExtractStringField(kind, text.data(), text.size(), b, n, 0, kAscii, tagged ? 1 : 0);
  if (rc != 0) return rc;
  out->assign(text.data());
  return 0;
}

// Appends a text in the kind's set (tagged UTF-8 when utf8) at the running
// end of the data area and writes its descriptor.
int putText(uint8_t* v, uint32_t fixed, uint16_t* running, uint32_t desc, const std::u16string& t,
            int kind, bool utf8) {
  std::u16string copy = t;
  uint16_t written = 0;
  if (!copy.empty()) {
    const size_t room = VERB_BUFFER_LEN - fixed - *running;
    const int rc = cuInsertStringField(kind, 1, copy.data(), v + fixed + *running, room, &written,
                                       0, kAscii, utf8 ? 1 : 0);
    if (rc != 0) return rc;
  }
  cuSetVerbFieldDesc(v + desc, running, written);
  return 0;
}

// Checks the verb against the codes allowed, and its bounds.
int check(uint8_t* v, uint32_t fixed, const char* op) { return vscu::checkBounds(v, fixed, op); }

}  // namespace

int StandInCU::vscuGetFSAdd(DccVirtualServerSession* s, uint8_t* v, vscuFSAdd* out) {
  static const char op[] = "vscuGetFSAdd";
  vscu::enter(op);
  int rc = vscu::checkVerb(v, VB_FSAdd, VBLEN_FSAdd, op);
  const uint32_t f = VBLEN_FSAdd;
  if (rc == 0) rc = getText(v, f, 4, kKindFsName, &out->fsName, op);
  if (rc == 0) rc = getText(v, f, 8, kKindName, &out->fsType, op);
  if (rc == 0) rc = getBytes(v, f, 12, &out->fsInfo, op);
  if (rc == 0) {
    out->dirDelimiter = v[16];
    out->codePage = static_cast<uint16_t>(getU16BE(v + 17));
    out->occupancy = getU64BE(v + 19);
    out->capacity = getU64BE(v + 27);
  }
  handBack(s, v);
  return rc;
}

int StandInCU::vscuGetFSUpd(DccVirtualServerSession* s, uint8_t* v, vscuFSUpd* out) {
  static const char op[] = "vscuGetFSUpd";
  vscu::enter(op);
  const uint32_t code = v != nullptr ? verbCode(v) : 0;
  const uint32_t f = code == VB_FSUpdEx ? VBLEN_FSUpdEx : VBLEN_FSUpd;
  int rc = code == VB_FSUpd || code == VB_FSUpdEx ? check(v, f, op) : RC_UNEXPECTED_VERB;
  if (rc == 0) rc = getText(v, f, 10, kKindFsName, &out->fsName, op);
  if (rc == 0) rc = getText(v, f, 14, kKindName, &out->fsType, op);
  if (rc == 0) rc = getBytes(v, f, 18, &out->fsInfo, op);
  if (rc == 0) {
    out->fsID = getU32BE(v + 4);
    out->actionVector = static_cast<uint16_t>(getU16BE(v + 8));
    out->dirDelimiter = v[22];
    out->occupancy = getU64BE(v + 23);
    out->capacity = getU64BE(v + 31);
    out->maxPathLength = code == VB_FSUpdEx ? getU32BE(v + 47) : 0;
    out->objectCount = code == VB_FSUpdEx ? getU32BE(v + 51) : 0;
  }
  handBack(s, v);
  return rc;
}

int StandInCU::vscuGetFSDel(DccVirtualServerSession* s, uint8_t* v, uint32_t* fsID,
                            uint8_t* repository) {
  static const char op[] = "vscuGetFSDel";
  vscu::enter(op);
  const int rc = vscu::checkVerb(v, VB_FSDel, VBLEN_FSDel, op);
  if (rc == 0) {
    *fsID = getU32BE(v + 4);
    *repository = v[8];
  }
  handBack(s, v);
  return rc;
}

int StandInCU::vscuGetFSQry(DccVirtualServerSession* s, uint8_t* v, vscuFSQry* out) {
  static const char op[] = "vscuGetFSQry";
  vscu::enter(op);
  const uint32_t code = v != nullptr ? verbCode(v) : 0;
  const bool enh = code == VB_FSQryEnhanced;
  const uint32_t f = enh ? VBLEN_FSQryEnhanced : VBLEN_FSQry;
  int rc = code == VB_FSQry || enh ? check(v, f, op) : RC_UNEXPECTED_VERB;
  if (rc == 0) rc = getText(v, f, enh ? 13 : 4, kKindName, &out->node, op);
  if (rc == 0) rc = getText(v, f, enh ? 17 : 8, kKindFsName, &out->fsName, op);
  handBack(s, v);
  return rc;
}

int StandInCU::vscuSendFSQryRespEnhanced(DccVirtualServerSession* s, const vscuFSQryResp& in) {
  static const char op[] = "vscuSendFSQryRespEnhanced";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  const uint32_t f = VBLEN_FSQryRespEnhanced;
  std::memset(v, 0, f);
  const bool utf8 = in.codePage == FS_CODEPAGE_UTF8;
  uint16_t running = 0;
  int rc = putText(v, f, &running, 4, in.fsName, kKindFsName, utf8);
  if (rc == 0) rc = putText(v, f, &running, 12, in.fsType, kKindOwnText, false);
  if (rc != 0) return rc;
  if (in.fsInfo.size() > 0xFFFF) return RC_NAME_TOO_LONG;
  vscu::putRaw(v, f, &running, 16, reinterpret_cast<const uint8_t*>(in.fsInfo.data()),
               static_cast<uint16_t>(in.fsInfo.size()));
  putU32BE(v + 8, in.fsID);
  v[20] = in.dirDelimiter;
  putU16BE(v + 21, in.codePage);
  std::memcpy(v + 23, in.backStartDate, 7);
  std::memcpy(v + 30, in.backCompleteDate, 7);
  putU64BE(v + 37, in.occupancy);
  putU64BE(v + 45, in.capacity);
  putU32BE(v + 68, in.maxPathLength);
  putU32BE(v + 72, in.objectCount);
  vscu::release(s);
  return vscu::send(s, v, VB_FSQryRespEnhanced, f + running, op, true,
                    "Sent an FSQryRespEnhanced");
}

int StandInCU::vscuGetEndTxn(DccVirtualServerSession* s, uint8_t* v, uint8_t* vote,
                             uint16_t* reason) {
  static const char op[] = "vscuGetEndTxn";
  vscu::enter(op);
  const uint32_t code = v != nullptr ? verbCode(v) : 0;
  int rc = RC_UNEXPECTED_VERB;
  if (code == VB_EndTxn && (rc = check(v, VBLEN_EndTxn, op)) == 0) {
    *vote = v[4];
    *reason = v[5];
  } else if (code == VB_EndTxnEnhanced && (rc = check(v, VBLEN_EndTxnEnhanced, op)) == 0) {
    *vote = v[4];
    *reason = static_cast<uint16_t>(getU16BE(v + 5));
  }
  handBack(s, v);
  return rc;
}

int StandInCU::vscuGetBackIns(DccVirtualServerSession* s, uint8_t* v, vscuBackIns* out) {
  static const char op[] = "vscuGetBackIns";
  vscu::enter(op);
  const uint32_t code = v != nullptr ? verbCode(v) : 0;
  out->verb = code;
  int rc = 0;
  if (code == VB_BackIns || code == VB_BackInsEnhanced) {
    const uint32_t f = code == VB_BackIns ? VBLEN_BackIns : VBLEN_BackInsEnhanced;
    rc = check(v, f, op);
    if (rc == 0) rc = getText(v, f, 9, kKindHl, &out->hl, op);
    if (rc == 0) rc = getText(v, f, 13, kKindLl, &out->ll, op);
    if (rc == 0) rc = getText(v, f, 25, kKindOwner, &out->owner, op);
    if (rc == 0) rc = getBytes(v, f, 29, &out->objInfo, op);
    if (rc == 0) {
      out->fsID = getU32BE(v + 4);
      out->objType = v[8];
      out->copyGroup = getU32BE(v + 17);
      out->mgmtClass = getU32BE(v + 21);
      out->sizeEstimate = getU64BE(v + 33);
    }
  } else if (code == VB_BackInsNorm || code == VB_BackInsNormEnhanced) {
    const uint32_t f = code == VB_BackInsNorm ? VBLEN_BackInsNorm : VBLEN_BackInsNormEnhanced;
    rc = check(v, f, op);
    if (rc == 0) rc = getText(v, f, 5, kKindName, &out->nodeName, op);
    if (rc == 0) rc = getText(v, f, 13, kKindName, &out->domainName, op);
    if (rc == 0) rc = getText(v, f, 17, kKindFsName, &out->fsName, op);
    if (rc == 0) rc = getText(v, f, 22, kKindHl, &out->hl, op);
    if (rc == 0) rc = getText(v, f, 26, kKindLl, &out->ll, op);
    if (rc == 0) rc = getText(v, f, 30, kKindName, &out->copyGroupName, op);
    if (rc == 0) rc = getText(v, f, 34, kKindName, &out->mgmtClassName, op);
    if (rc == 0) rc = getText(v, f, 38, kKindOwner, &out->owner, op);
    if (rc == 0) rc = getBytes(v, f, 42, &out->objInfo, op);
    if (rc == 0) {
      out->objType = v[21];
      out->sizeEstimate = getU64BE(v + 46);
      if (code == VB_BackInsNormEnhanced) {
        out->groupType = v[63];
        out->groupObjId = getU64BE(v + 64);
      }
    }
  } else {
    rc = RC_UNEXPECTED_VERB;
  }
  handBack(s, v);
  return rc;
}

int StandInCU::vscuGetBackDel(DccVirtualServerSession* s, uint8_t* v, vscuBackDel* out) {
  static const char op[] = "vscuGetBackDel";
  vscu::enter(op);
  int rc = vscu::checkVerb(v, VB_BackDel, VBLEN_BackDel, op);
  if (rc == 0) rc = getText(v, VBLEN_BackDel, 9, kKindHl, &out->hl, op);
  if (rc == 0) rc = getText(v, VBLEN_BackDel, 13, kKindLl, &out->ll, op);
  if (rc == 0) {
    out->fsID = getU32BE(v + 4);
    out->objType = v[8];
    out->copyGroup = getU32BE(v + 17);
  }
  handBack(s, v);
  return rc;
}

int StandInCU::vscuGetBackQry(DccVirtualServerSession* s, uint8_t* v, vscuBackQry* out) {
  static const char op[] = "vscuGetBackQry";
  vscu::enter(op);
  const uint32_t code = v != nullptr ? verbCode(v) : 0;
  const bool enh = code == VB_BackQryEnhanced3;
  const uint32_t f = enh ? VBLEN_BackQryEnhanced3 : VBLEN_BackQry;
  const uint32_t b = enh ? 8 : 0;  // the enhanced fields lie 8 further, from node on
  int rc = code == VB_BackQry || enh ? check(v, f, op) : RC_UNEXPECTED_VERB;
  if (rc == 0) rc = getText(v, f, 4 + b, kKindName, &out->node, op);
  if (rc == 0) rc = getText(v, f, 13 + b, kKindHl, &out->hl, op);
  if (rc == 0) rc = getText(v, f, 17 + b, kKindLl, &out->ll, op);
  if (rc == 0) rc = getText(v, f, 29 + b, kKindOwner, &out->owner, op);
  if (rc == 0) {
    out->fsID = getU32BE(v + 8 + b);
    out->objType = v[12 + b];
    out->copyGroup = getU32BE(v + 21 + b);
    out->mgmtClass = getU32BE(v + 25 + b);
    out->objState = v[33 + b];
    if (enh) {
      std::memcpy(out->pitRestDate, v + 42, 7);
      out->versId = getU64BE(v + 49);
      out->groupType = v[57];
      out->ordering = v[59];
    } else {
      out->ordering = v[35];
      std::memcpy(out->pitRestDate, v + 36, 7);
    }
  }
  handBack(s, v);
  return rc;
}

int StandInCU::vscuGetBackActiveQry(DccVirtualServerSession* s, uint8_t* v, uint32_t* fsID,
                                    uint8_t* objType) {
  static const char op[] = "vscuGetBackActiveQry";
  vscu::enter(op);
  const int rc = vscu::checkVerb(v, VB_BackActiveQry, VBLEN_BackActiveQry, op);
  if (rc == 0) {
    *fsID = getU32BE(v + 4);
    *objType = v[8];
  }
  handBack(s, v);
  return rc;
}

int StandInCU::vscuSendBackQryRespEnhanced3(DccVirtualServerSession* s,
                                            const vscuBackQryResp& in) {
  static const char op[] = "vscuSendBackQryRespEnhanced3";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  const uint32_t f = VBLEN_BackQryRespEnhanced3;
  std::memset(v, 0, f);
  uint16_t running = 0;
  int rc = putText(v, f, &running, 9, in.hl, kKindHl, in.utf8);
  if (rc == 0) rc = putText(v, f, &running, 13, in.ll, kKindLl, in.utf8);
  if (rc == 0) rc = putText(v, f, &running, 25, in.owner, kKindOwner, false);
  if (rc != 0) return rc;
  if (in.objInfo.size() > 0xFFFF) return RC_NAME_TOO_LONG;
  vscu::putRaw(v, f, &running, 74, reinterpret_cast<const uint8_t*>(in.objInfo.data()),
               static_cast<uint16_t>(in.objInfo.size()));
  putU32BE(v + 4, in.fsID);
  v[8] = in.objType;
  putU32BE(v + 17, in.copyGroup);
  putU32BE(v + 21, in.mgmtClass);
  putU64BE(v + 29, in.versId);
  for (int i = 0; i < 5; ++i) putU32BE(v + 37 + 4 * i, in.restoreOrder[i]);
  v[57] = in.mediaClass;
  v[58] = in.objState;
  std::memcpy(v + 59, in.insDate, 7);
  std::memcpy(v + 66, in.expDate, 7);
  vscu::release(s);
  return vscu::send(s, v, VB_BackQryRespEnhanced3, f + running, op, true,
                    "Sent an BackQryRespEnhanced3");
}

int StandInCU::vscuSendBackActiveQryResp(DccVirtualServerSession* s, const vscuBackQryResp& in) {
  static const char op[] = "vscuSendBackActiveQryResp";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  const uint32_t f = VBLEN_BackActiveQryResp;
  std::memset(v, 0, f);
  uint16_t running = 0;
  int rc = putText(v, f, &running, 4, in.hl, kKindHl, in.utf8);
  if (rc == 0) rc = putText(v, f, &running, 8, in.ll, kKindLl, in.utf8);
  if (rc == 0) rc = putText(v, f, &running, 20, in.owner, kKindOwner, false);
  if (rc != 0) return rc;
  if (in.objInfo.size() > 0xFFFF) return RC_NAME_TOO_LONG;
  vscu::putRaw(v, f, &running, 32, reinterpret_cast<const uint8_t*>(in.objInfo.data()),
               static_cast<uint16_t>(in.objInfo.size()));
  putU32BE(v + 12, in.copyGroup);
  putU32BE(v + 16, in.mgmtClass);
  std::memcpy(v + 24, in.insDate, 7);
  vscu::release(s);
  return vscu::send(s, v, VB_BackActiveQryResp, f + running, op, true,
                    "Sent a BackActiveQryResp");
}

int StandInCU::vscuGetArchIns(DccVirtualServerSession* s, uint8_t* v, vscuArchIns* out) {
  static const char op[] = "vscuGetArchIns";
  vscu::enter(op);
  const uint32_t code = v != nullptr ? verbCode(v) : 0;
  out->verb = code;
  int rc = RC_UNEXPECTED_VERB;
  if (code == VB_ArchIns) {
    const uint32_t f = VBLEN_ArchIns;
    rc = check(v, f, op);
    if (rc == 0) rc = getText(v, f, 9, kKindHl, &out->hl, op);
    if (rc == 0) rc = getText(v, f, 13, kKindLl, &out->ll, op);
    if (rc == 0) rc = getText(v, f, 25, kKindOwner, &out->owner, op);
    if (rc == 0) rc = getText(v, f, 29, kKindDescr, &out->descr, op);
    if (rc == 0) rc = getBytes(v, f, 33, &out->objInfo, op);
    if (rc == 0) {
      out->fsID = getU32BE(v + 4);
      out->objType = v[8];
      out->copyGroup = getU32BE(v + 17);
      out->mgmtClass = getU32BE(v + 21);
      out->sizeEstimate = getU64BE(v + 37);
    }
  } else if (code == VB_ArchInsNorm && verbLength(v) > 4 &&
             (v[4] == ARCH_INS_NORM_SHORT || v[4] == ARCH_INS_NORM_LONG)) {
    const uint32_t f = v[4] == ARCH_INS_NORM_LONG ? kArchInsNormLongLen : kArchInsNormShortLen;
    rc = check(v, f, op);
    if (rc == 0) rc = getText(v, f, 5, kKindName, &out->nodeName, op);
    if (rc == 0) rc = getText(v, f, 13, kKindName, &out->domainName, op);
    if (rc == 0) rc = getText(v, f, 17, kKindFsName, &out->fsName, op);
    if (rc == 0) rc = getText(v, f, 22, kKindHl, &out->hl, op);
    if (rc == 0) rc = getText(v, f, 26, kKindLl, &out->ll, op);
    if (rc == 0) rc = getText(v, f, 30, kKindName, &out->copyGroupName, op);
    if (rc == 0) rc = getText(v, f, 34, kKindName, &out->mgmtClassName, op);
    if (rc == 0) rc = getText(v, f, 38, kKindOwner, &out->owner, op);
    if (rc == 0) rc = getText(v, f, 42, kKindDescr, &out->descr, op);
    if (rc == 0) rc = getBytes(v, f, 46, &out->objInfo, op);
    if (rc == 0 && f == kArchInsNormLongLen) {
      // The key is checked as a field and not kept.
      std::string key;
      rc = getBytes(v, f, 67, &key, op);
      std::fill(key.begin(), key.end(), '\0');
    }
    if (rc == 0) {
      out->objType = v[21];
      out->sizeEstimate = getU64BE(v + 50);
    }
  }
  handBack(s, v);
  return rc;
}

int StandInCU::vscuGetArchQry(DccVirtualServerSession* s, uint8_t* v, vscuArchQry* out) {
  static const char op[] = "vscuGetArchQry";
  vscu::enter(op);
  const uint32_t f = VBLEN_ArchQry;
  int rc = vscu::checkVerb(v, VB_ArchQry, f, op);
  if (rc == 0) rc = getText(v, f, 4, kKindName, &out->node, op);
  if (rc == 0) rc = getText(v, f, 13, kKindHl, &out->hl, op);
  if (rc == 0) rc = getText(v, f, 17, kKindLl, &out->ll, op);
  if (rc == 0) rc = getText(v, f, 29, kKindOwner, &out->owner, op);
  if (rc == 0) rc = getText(v, f, 62, kKindDescr, &out->descr, op);
  if (rc == 0) {
    out->fsID = getU32BE(v + 8);
    out->objType = v[12];
    out->copyGroup = getU32BE(v + 21);
    out->mgmtClass = getU32BE(v + 25);
    out->ordering = v[33];
    std::memcpy(out->insLower, v + 34, 7);
    std::memcpy(out->insUpper, v + 41, 7);
    std::memcpy(out->expLower, v + 48, 7);
    std::memcpy(out->expUpper, v + 55, 7);
  }
  handBack(s, v);
  return rc;
}

int StandInCU::vscuGetArchDescQry(DccVirtualServerSession* s, uint8_t* v, vscuArchQry* out) {
  static const char op[] = "vscuGetArchDescQry";
  vscu::enter(op);
  const uint32_t f = VBLEN_ArchDescQry;
  int rc = vscu::checkVerb(v, VB_ArchDescQry, f, op);
  if (rc == 0) rc = getText(v, f, 4, kKindName, &out->node, op);
  if (rc == 0) rc = getText(v, f, 8, kKindDescr, &out->descr, op);
  if (rc == 0) rc = getText(v, f, 12, kKindOwner, &out->owner, op);
  if (rc == 0) {
    std::memcpy(out->insLower, v + 16, 7);
    std::memcpy(out->insUpper, v + 23, 7);
  }
  handBack(s, v);
  return rc;
}

int StandInCU::vscuSendArchQryRespEnhanced2(DccVirtualServerSession* s,
                                            const vscuArchQryResp& in) {
  static const char op[] = "vscuSendArchQryRespEnhanced2";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  const uint32_t f = VBLEN_ArchQryRespEnhanced2;
  std::memset(v, 0, f);
  uint16_t running = 0;
  int rc = putText(v, f, &running, 9, in.hl, kKindHl, in.utf8);
  if (rc == 0) rc = putText(v, f, &running, 13, in.ll, kKindLl, in.utf8);
  if (rc == 0) rc = putText(v, f, &running, 25, in.owner, kKindOwner, false);
  if (rc == 0) rc = putText(v, f, &running, 72, in.descr, kKindDescr, in.utf8);
  if (rc != 0) return rc;
  if (in.objInfo.size() > VERB_BUFFER_LEN - f - running) return RC_NAME_TOO_LONG;
  vscu::putRaw(v, f, &running, 77, reinterpret_cast<const uint8_t*>(in.objInfo.data()),
               static_cast<uint16_t>(in.objInfo.size()));
  putU32BE(v + 4, in.fsID);
  v[8] = in.objType;
  putU32BE(v + 17, in.copyGroup);
  putU32BE(v + 21, in.mgmtClass);
  putU64BE(v + 29, in.versId);
  for (int i = 0; i < 5; ++i) putU32BE(v + 37 + 4 * i, in.restoreOrder[i]);
  v[57] = in.mediaClass;
  std::memcpy(v + 58, in.insDate, 7);
  std::memcpy(v + 65, in.expDate, 7);
  vscu::release(s);
  return vscu::send(s, v, VB_ArchQryRespEnhanced2, f + running, op, true,
                    "Sent an ArchQryRespEnhanced2");
}

int StandInCU::vscuSendArchDescQryResp(DccVirtualServerSession* s, const vscuArchDescQryResp& in) {
  static const char op[] = "vscuSendArchDescQryResp";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  const uint32_t f = VBLEN_ArchDescQryResp;
  std::memset(v, 0, f);
  const bool utf8 = in.codePage == FS_CODEPAGE_UTF8;
  uint16_t running = 0;
  int rc = putText(v, f, &running, 4, in.descr, kKindDescr, utf8);
  if (rc == 0) rc = putText(v, f, &running, 8, in.fsName, kKindFsName, utf8);
  if (rc == 0) rc = putText(v, f, &running, 16, in.owner, kKindOwner, false);
  if (rc != 0) return rc;
  putU32BE(v + 12, in.fsID);
  std::memcpy(v + 20, in.insDate, 7);
  v[27] = in.descrVer;
  putU16BE(v + 28, in.codePage);
  vscu::release(s);
  return vscu::send(s, v, VB_ArchDescQryResp, f + running, op, true, "Sent an ArchDescQryResp");
}

int StandInCU::vscuGetEventLog(DccVirtualServerSession* s, uint8_t* v, vscuEventLog* out) {
  static const char op[] = "vscuGetEventLog";
  vscu::enter(op);
  const uint32_t f = VBLEN_EventLog;
  int rc = vscu::checkVerb(v, VB_EventLog, f, op);
  if (rc == 0) rc = getBytes(v, f, 10, &out->inserts, op);
  if (rc == 0) rc = getBytes(v, f, 14, &out->msgText, op);
  if (rc == 0) rc = getBytes(v, f, 18, &out->sourceTrail, op);
  if (rc == 0) {
    out->eventNum = static_cast<uint16_t>(getU16BE(v + 4));
    out->severity = v[6];
    out->numInserts = static_cast<uint16_t>(getU16BE(v + 7));
    out->charSet = v[9];
  }
  handBack(s, v);
  return rc;
}

int StandInCU::vscuSendSignOnEResp(DccVirtualServerSession* s, uint8_t resultCode,
                                   const std::string& eventVector) {
  static const char op[] = "vscuSendSignOnEResp";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  const uint32_t f = VBLEN_SignOnEResp;
  std::memset(v, 0, f);
  uint16_t running = 0;
  vscu::putRaw(v, f, &running, 5, reinterpret_cast<const uint8_t*>(eventVector.data()),
               static_cast<uint16_t>(eventVector.size()));
  v[4] = resultCode;
  putU32BE(v + 9, kVsCommTimeout);
  putU16BE(v + 13, kVsUseridAuths);
  vscu::release(s);
  return vscu::send(s, v, VB_SignOnEResp, f + running, op, true, "Sent an SignOnResp");
}

int StandInCU::vscuGetOpenReg(DccVirtualServerSession* s, uint8_t* v, std::string* password,
                              std::string* contact) {
  static const char op[] = "vscuGetOpenReg";
  vscu::enter(op);
  int rc = vscu::checkVerb(v, VB_OpenReg, VBLEN_OpenReg, op);
  if (rc == 0) rc = getBytes(v, VBLEN_OpenReg, 4, password, op);
  if (rc == 0) rc = getBytes(v, VBLEN_OpenReg, 8, contact, op);
  if (rc == 0) std::memset(v + VBLEN_OpenReg, 0, verbLength(v) - VBLEN_OpenReg);  // the password
  handBack(s, v);
  return rc;
}

int StandInCU::vscuGetVerUpd(DccVirtualServerSession* s, uint8_t* v, std::string* oldVerifier,
                             std::string* newVerifier) {
  static const char op[] = "vscuGetVerUpd";
  vscu::enter(op);
  int rc = vscu::checkVerb(v, VB_VerUpd, VBLEN_VerUpd, op);
  if (rc == 0) rc = getBytes(v, VBLEN_VerUpd, 4, oldVerifier, op);
  if (rc == 0) rc = getBytes(v, VBLEN_VerUpd, 8, newVerifier, op);
  handBack(s, v);
  return rc;
}

int StandInCU::vscuGetOptQry(DccVirtualServerSession* s, uint8_t* v) {
  static const char op[] = "vscuGetOptQry";
  vscu::enter(op);
  const int rc = vscu::checkVerb(v, VB_OptQry, VBLEN_OptQry, op);
  handBack(s, v);
  return rc;
}

int StandInCU::vscuSendOptQryResp(DccVirtualServerSession* s, const std::string& optData) {
  static const char op[] = "vscuSendOptQryResp";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  const uint32_t f = VBLEN_OptQryResp;
  if (optData.size() > VERB_MAX_LEN - f) return RC_NAME_TOO_LONG;
  std::memset(v, 0, f);
  uint16_t running = 0;
  vscu::putRaw(v, f, &running, 4, reinterpret_cast<const uint8_t*>(optData.data()),
               static_cast<uint16_t>(optData.size()));
  vscu::release(s);
  return vscu::send(s, v, VB_OptQryResp, f + running, op, true, "Sent an OptQryResp");
}

int StandInCU::vscuGetAuthDef(DccVirtualServerSession* s, uint8_t* v, vscuAuthRule* out) {
  static const char op[] = "vscuGetAuthDef";
  vscu::enter(op);
  const uint32_t code = v != nullptr ? verbCode(v) : 0;
  const bool enh = code == VB_AuthDefEnhanced;
  const uint32_t f = enh ? VBLEN_AuthDefEnhanced : VBLEN_AuthDef;
  const uint32_t b = enh ? 3 : 0;  // node and the fields after it lie 3 further
  int rc = code == VB_AuthDef || enh ? check(v, f, op) : RC_UNEXPECTED_VERB;
  if (rc == 0) rc = getText(v, f, 5 + b, kKindName, &out->node, op);
  if (rc == 0) rc = getText(v, f, 9 + b, kKindOwner, &out->owner, op);
  if (rc == 0) rc = getText(v, f, 17 + b, kKindHl, &out->hl, op);
  if (rc == 0) rc = getText(v, f, 21 + b, kKindLl, &out->ll, op);
  if (rc == 0) {
    out->repository = v[4];
    out->codePage = enh ? static_cast<uint16_t>(getU16BE(v + 6)) : 0;
    out->fsID = getU32BE(v + 13 + b);
  }
  handBack(s, v);
  return rc;
}

int StandInCU::vscuGetAuthDel(DccVirtualServerSession* s, uint8_t* v, uint32_t* ruleNum) {
  static const char op[] = "vscuGetAuthDel";
  vscu::enter(op);
  const int rc = vscu::checkVerb(v, VB_AuthDel, VBLEN_AuthDel, op);
  if (rc == 0) *ruleNum = getU32BE(v + 4);
  handBack(s, v);
  return rc;
}

int StandInCU::vscuGetAuthQry(DccVirtualServerSession* s, uint8_t* v) {
  static const char op[] = "vscuGetAuthQry";
  vscu::enter(op);
  const int rc = vscu::checkVerb(v, VB_AuthQry, VBLEN_AuthQry, op);
  handBack(s, v);
  return rc;
}

int StandInCU::vscuGetProxyNodeEnd(DccVirtualServerSession* s, uint8_t* v) {
  static const char op[] = "vscuGetProxyNodeEnd";
  vscu::enter(op);
  const int rc = vscu::checkVerb(v, VB_ProxyNodeEnd, VBLEN_ProxyNodeEnd, op);
  handBack(s, v);
  return rc;
}

int StandInCU::vscuSendAuthQryRespEnhanced(DccVirtualServerSession* s, const vscuAuthRule& in) {
  static const char op[] = "vscuSendAuthQryRespEnhanced";
  vscu::enter(op);
  uint8_t* v = vscu::heldVerb(s);
  if (v == nullptr) return RC_UNEXPECTED_VERB;
  const uint32_t f = VBLEN_AuthQryRespEnhanced;
  std::memset(v, 0, f);
  const bool utf8 = in.codePage == FS_CODEPAGE_UTF8;
  uint16_t running = 0;
  int rc = putText(v, f, &running, 10, in.node, kKindName, false);
  if (rc == 0) rc = putText(v, f, &running, 14, in.owner, kKindOwner, false);
  if (rc == 0) rc = putText(v, f, &running, 24, in.hl, kKindHl, utf8);
  if (rc == 0) rc = putText(v, f, &running, 28, in.ll, kKindLl, utf8);
  if (rc != 0) return rc;
  v[4] = 1;
  putU32BE(v + 5, in.ruleNum);
  v[9] = in.repository;
  putU16BE(v + 18, in.codePage);
  putU32BE(v + 20, in.fsID);
  vscu::release(s);
  return vscu::send(s, v, VB_AuthQryRespEnhanced, f + running, op, true,
                    "Sent an AuthQryRespEnhanced");
}

int StandInCU::vscuGetData(DccVirtualServerSession* s, uint8_t* v, std::string* data) {
  static const char op[] = "vscuGetData";
  const uint32_t code = v != nullptr ? verbCode(v) : 0;
  int rc = RC_UNEXPECTED_VERB;
  if (code == VB_Data || code == VB_ExtData) {
    const uint32_t header = code == VB_Data ? VERB_BASIC_HEADER_LEN : VERB_EXT_HEADER_LEN;
    rc = check(v, header, op);
    if (rc == 0)
      data->append(reinterpret_cast<const char*>(v + header), verbLength(v) - header);
  }
  handBack(s, v);
  return rc;
}

}  // namespace qelserver
