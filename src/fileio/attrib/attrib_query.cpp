// The inventory replies with their attribute blocks decoded.
#include "fileio/attrib/attrib_query.h"

#include <cstring>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib_block_format.h"
#include "fileio/volume/fs_state.h"
#include "host/utf.h"
#include "options/opt_struct.h"
#include "platform/gui_hooks.h"
#include "session/core/sess.h"
#include "trace/verb_codes.h"

namespace {

// Applied to attrFlags before the block is decoded: bits 0x04 and 0x40 (kFlagOldForm) are dropped
// and the two lowest set, so 0x45 becomes 0x03.
constexpr uint32_t kClearFlags = 0x44;
constexpr uint32_t kSetFlags = 0x03;
// Passes only from undecodable through decodeReply to readLoop, which turns it into another read
// or into RC_BAD_VERSION.
constexpr int kSkip = -1;  // read the next reply

std::string mb(const qsChar* w) { return w != nullptr ? host::toUtf8(w) : std::string(); }

// Which reader a reply came to, for the traces and the skip rule.
enum class Reader { kBack, kArch, kPit };

// Null is accepted because the base record is optional. The memset requires Attrib to stay
// trivially copyable.
void clearRecord(Attrib* a) {
  if (a != nullptr) std::memset(a, 0, sizeof *a);
}

// The server's fields into the record, then the block.
int decode(Attrib* a, const cuQryBlocks& b, const uint8_t* backupDate, const uint8_t* block,
           uint16_t length) {
  a->mcNum = b.mgmtClass;
  a->cgNum = b.copyGroup;
  a->mcEntry = b.mcEntry;
  // The base record comes here with a null date and so gets zeros; its other server fields are
  // those of the reply itself.
  if (backupDate != nullptr) std::memcpy(&a->backupDate, backupDate, sizeof a->backupDate);
  else std::memset(&a->backupDate, 0, sizeof a->backupDate);
  a->attrFlags = (a->attrFlags & ~kClearFlags) | kSetFlags;
  return NetToAttrib(a, block, length);
}

// What an undecodable block means for the reply: 0 (returned with the
// object), kSkip, or the rc.
int undecodable(Reader reader, const cuQryBlocks& b, uint32_t fsID, const qsChar* hl,
                const qsChar* ll, const Attrib* a, int rc) {
  // Only an unknown format is a matter for the skip rule; other failures go back unchanged and end
  // the read.
  if (rc != RC_BAD_VERSION) return rc;
  // Tested before the type, so for active-backup and point-in-time replies even a block of a newer
  // major is reported to the user and skipped.
  if (b.verb == VB_BackActiveQryResp || reader == Reader::kPit) {
    trNlLogPrintf(__FILE__, __LINE__, TR_VERBINFO, MSG_OBJINFO_UNREADABLE, fsID, hl, ll);
    psPumpGuiMessages(0);
    return kSkip;
  }
  const char* who = reader == Reader::kArch ? "cuGetArchQryResp" : "cuGetBackQryResp";
  // The object is still returned, and the type left in the record tells the caller that its
  // attributes could not be read.
  if (a->type == OBJINFO_TYPE_NEWER) {
    TRACE(TR_VERBINFO, "%s: Unknown objInfo header format: fsID = %lu, hl = %s, ll = %s\n", who,
          static_cast<unsigned long>(fsID), mb(hl).c_str(), mb(ll).c_str());
    return RC_OK;
  }
  TRACE(TR_VERBINFO, "%s(): Unknown attribs format for '%s%s', fsID:%lu, skipping\n", who,
        mb(hl).c_str(), mb(ll).c_str(), static_cast<unsigned long>(fsID));
  return kSkip;
}

// What decodeReply needs of one call: the caller's output buffers and the rules for this reader.
// readLoop holds its own copy, because fsID is filled in anew for each reply.
struct Decoded {
  Sess* sess;
  Reader reader;
  uint32_t fsID;
  qsChar* hl;
  qsChar* ll;
  Attrib* attrib;
  Attrib* baseAttrib;
  const ServerAttrib* sAttr;
  const int* caseSensitive;
  uint8_t* objInfo;
  uint16_t* objInfoLength;
  bool handUnreadable = false;
};

// The records of one reply from its blocks: 0, kSkip or an rc.
int decodeReply(const Decoded& d, const cuQryBlocks& b) {
  // Names of a file space stored as spelled are the server's own: a case
  // map would make an upper-cased object of earlier backups look like
  // another name.
  const bool asStored = d.caseSensitive != nullptr && *d.caseSensitive == 1;
  // A null caseSensitive counts as not stored as spelled, so the case maps are then applied unless
  // the session is of type ctCLAPI.
  const bool applyCase = d.sess->clientType != ctCLAPI && !asStored;
  int rc = decode(d.attrib, b, b.hasBackupDate ? d.sAttr->insDate : nullptr, b.objInfo,
                  b.objInfoLength);
  // An RC_OK from undecodable ends the reply here as well: no case map, raw copy or base record is
  // taken from a block that could not be read.
  if (rc != RC_OK) return undecodable(d.reader, b, d.fsID, d.hl, d.ll, d.attrib, rc);
  // Point-in-time replies of this verb stop after the main record; their names keep the server's
  // case and the base record stays cleared.
  if (b.verb == VB_PITReconQryResp) return RC_OK;
  if (applyCase)
    cuRestoreNameCase(b.objInfo, b.objInfoLength, d.hl, d.ll, attribBlockOs(b.objInfo, b.objInfoLength));
  if (b.verb == VB_BackQryRespEnhanced3 && d.objInfo != nullptr && d.objInfoLength != nullptr &&
      b.objInfoLength > attribblock::kHeader78) {
    // The caller gets the bytes behind the 22-byte header: a block of 181 gives 159. A block of 22
    // or less leaves the length at the 0 set by readLoop, and one too long for the buffer fails
    // before anything is copied.
    const size_t n = b.objInfoLength - attribblock::kHeader78;
    if (n > API_OBJINFO_MAX) return RC_UNEXPECTED_VERB;
    std::memcpy(d.objInfo, b.objInfo + attribblock::kHeader78, n);
    *d.objInfoLength = static_cast<uint16_t>(n);
  }
  if (b.hasBase && d.baseAttrib != nullptr) {
    // An unreadable base block follows the same rule as the main one, so it can make the whole
    // reply be skipped although the main record was decoded.
    rc = decode(d.baseAttrib, b, nullptr, b.baseObjInfo, b.baseObjInfoLength);
    if (rc != RC_OK) return undecodable(d.reader, b, d.fsID, d.hl, d.ll, d.baseAttrib, rc);
    if (applyCase)
      cuRestoreNameCase(b.baseObjInfo, b.baseObjInfoLength, d.hl, d.ll,
                        attribBlockOs(b.baseObjInfo, b.baseObjInfoLength));
  }
  return RC_OK;
}

// Reads replies until one holds an object this client can give.
template <typename ReadOne>
int readLoop(Decoded d, uint8_t* action, ServerAttrib* sAttr, ReadOne readOne) {
  // The loop ends only by a return, so the end of the replies has to arrive as a non-zero rc from
  // readOne.
  for (;;) {
    // Cleared on every pass, so nothing of a skipped reply shows in the next one.
    clearRecord(d.attrib);
    clearRecord(d.baseAttrib);
    if (d.objInfoLength != nullptr) *d.objInfoLength = 0;
    uint32_t fsID = 0;
    cuQryBlocks b{};
    int rc = readOne(&fsID, &b);
    if (rc != RC_OK) return rc;
    d.fsID = fsID;
    // With this action the blocks are not decoded: the caller gets the names and server fields the
    // reader filled in, with both records zero.
    if (action != nullptr && *action == 1 && d.reader == Reader::kPit) return RC_OK;
    rc = decodeReply(d, b);
    if (rc == kSkip && d.handUnreadable) {
      // Handed back with its names for the caller to tell of.
      clearRecord(d.attrib);
      clearRecord(d.baseAttrib);
      if (d.objInfoLength != nullptr) *d.objInfoLength = 0;
      return RC_BAD_VERSION;
    }
    if (rc == kSkip) continue;
    if (rc != RC_OK) {
      // On a hard failure no half-filled result is left: records, names and server attributes are
      // all emptied. The hand-back above differs in keeping the names.
      clearRecord(d.attrib);
      clearRecord(d.baseAttrib);
      if (d.hl != nullptr) d.hl[0] = 0;
      if (d.ll != nullptr) d.ll[0] = 0;
      cuClearServerAttrib(sAttr);
      return rc;
    }
    // Comes after decodeReply, so ll has already been through the case map.
    cuApplyAllVersionsName(&b, sAttr, d.ll);
    return RC_OK;
  }
}

// Unlike decodeReply this has no skip rule: any failure is traced and returned, whatever its code.
int apiDecode(const cuQryBlocks& b, const char* who, uint32_t fsID, const qsChar* hl,
              const qsChar* ll, ApiObjAttrib* objAttr, ApiQryAttrib* q) {
  const int rc = ApiNetToAttrib(b.objInfo, b.objInfoLength, objAttr);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "%s: unknown objInfo header format:%lx,%s,%s\n", who,
          static_cast<unsigned long>(fsID), mb(hl).c_str(), mb(ll).c_str());
    return rc;
  }
  // The size comes from the decoded block, so it is set only after a successful decode.
  if (q != nullptr) q->size = objAttr->size;
  return RC_OK;
}

}  // namespace

int fioGetBackQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll, Attrib* attrib,
                      Attrib* baseAttrib, ServerAttrib* sAttr, int utf8Flag, const int* caseSensitive,
                      uint8_t* isGroupLeader, int wantGroups, uint8_t* objInfo,
                      uint16_t* objInfoLength, uint8_t* mediaClass, bool handUnreadable) {
  if (sess == nullptr || fsID == nullptr || sAttr == nullptr || attrib == nullptr)
    return RC_INVALID_PARM;
  // The 0 stands in for fsID until the first reply is read; the lambda hands the real one to
  // readLoop, which uses it in messages.
  const Decoded d{sess,    Reader::kBack, 0,     hl,      ll, attrib, baseAttrib, sAttr,
                  caseSensitive, objInfo, objInfoLength, handUnreadable};
  return readLoop(d, nullptr, sAttr, [&](uint32_t* id, cuQryBlocks* b) {
    const int rc = cuGetBackQryResp(sess, fsID, hl, ll, b, sAttr, utf8Flag, isGroupLeader,
                                    wantGroups, mediaClass);
    *id = *fsID;
    return rc;
  });
}

int fioGetArchQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll, Attrib* attrib,
                      ServerAttrib* sAttr, qsChar* description, int utf8Flag,
                      uint8_t* mediaClass, bool handUnreadable) {
  if (sess == nullptr || fsID == nullptr || sAttr == nullptr || attrib == nullptr)
    return RC_INVALID_PARM;
  // Archive replies have no base record, raw copy or caseSensitive setting here, so those steps of
  // decodeReply fall away.
  const Decoded d{sess, Reader::kArch, 0, hl, ll, attrib, nullptr, sAttr, nullptr, nullptr, nullptr,
                  handUnreadable};
  return readLoop(d, nullptr, sAttr, [&](uint32_t* id, cuQryBlocks* b) {
    const int rc = cuGetArchQryResp(sess, fsID, hl, ll, b, sAttr, description, utf8Flag, mediaClass);
    *id = *fsID;
    return rc;
  });
}

int fioGetPITReconQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll, Attrib* attrib,
                          Attrib* baseAttrib, ServerAttrib* sAttr, uint8_t* action, int utf8Flag,
                          const int* caseSensitive) {
  if (sess == nullptr || fsID == nullptr || sAttr == nullptr || attrib == nullptr)
    return RC_INVALID_PARM;
  // handUnreadable is fixed to false: an unreadable object is reported and the next reply read,
  // never handed back.
  const Decoded d{sess,          Reader::kPit, 0,       hl,     ll, attrib, baseAttrib, sAttr,
                  caseSensitive, nullptr,      nullptr, false};
  // action serves twice: the reader fills it for each reply, then readLoop tests it before
  // decoding.
  return readLoop(d, action, sAttr, [&](uint32_t* id, cuQryBlocks* b) {
    const int rc = cuGetPITReconQryResp(sess, fsID, hl, ll, b, sAttr, action, utf8Flag);
    *id = *fsID;
    return rc;
  });
}

// Reads exactly one reply per call; an undecodable block is returned as an error instead of being
// passed over.
int fioApiGetBackQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll, ApiObjAttrib* objAttr,
                         ServerAttrib* sAttr, ApiQryAttrib* qryAttr, int utf8Flag,
                         ApiObjAttrib* baseObjAttr, uint8_t* isGroupLeader, uint8_t* tocStatus,
                         int wantGroups) {
  if (objAttr == nullptr) return RC_INVALID_PARM;
  cuQryBlocks b{};
  int rc = apicuGetBackQryResp(sess, fsID, hl, ll, &b, sAttr, qryAttr, utf8Flag, isGroupLeader,
                               tocStatus, wantGroups);
  if (rc != RC_OK) return rc;
  rc = apiDecode(b, "apicuGetBackQryResp", *fsID, hl, ll, objAttr, qryAttr);
  if (rc == RC_OK && b.hasBase && baseObjAttr != nullptr)
    rc = ApiNetToAttrib(b.baseObjInfo, b.baseObjInfoLength, baseObjAttr);
  // Covers a failure of either block, so server attributes are not left beside an object whose
  // base could not be decoded.
  if (rc != RC_OK) cuClearServerAttrib(sAttr);
  return rc;
}

int fioApiGetArchQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll, ApiObjAttrib* objAttr,
                         ServerAttrib* sAttr, qsChar* description, ApiQryAttrib* qryAttr,
                         int utf8Flag) {
  if (objAttr == nullptr) return RC_INVALID_PARM;
  cuQryBlocks b{};
  int rc = apicuGetArchQryResp(sess, fsID, hl, ll, &b, sAttr, description, qryAttr, utf8Flag);
  if (rc != RC_OK) return rc;
  return apiDecode(b, "apicuGetArchQryResp", *fsID, hl, ll, objAttr, qryAttr);
}
