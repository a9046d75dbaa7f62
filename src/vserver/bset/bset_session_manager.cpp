/*
 * Drives one backup-set conversation as a loop over the client's verbs, with a state machine that
 * goes from Identify through SignOn to the signed-on state and ends at SignOff. Each received verb
 * moves from the session's receive cell to its buffer object, where the codec and the request
 * handlers work on it; whatever is still held afterwards goes back to the pool. An open
 * transaction changes how unexpected verbs are answered. Handlers reach the backup set through a
 * media session that is made at first need, stored on the session and deleted when the loop ends.
 */
#include "vserver/bset/bset_session_manager.h"

#include <new>

#include "common/trace/trace.h"
#include "common/trace/verb_table.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "trace/verb_codes.h"
#include "vserver/media/pvr_session.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_session.h"
#include "vserver/vs_stubs.h"

namespace {

constexpr int kBsetAscii = 21;
// A handler's result that keeps the conversation going like 0.
constexpr int kBsetGoOn = 3002;
// The states of a conversation.
enum : int { kBsetIdentify = 0, kBsetSignOn = 1, kBsetSignedOn = 2, kBsetEnd = 8 };
// Names are compared as at most 64 characters.
constexpr int kBsetNameChars = 64;

// The connection's media session, owned by its session (attribute 17).
class BsetMediaHolder : public vsOwnedObject {
 public:
  // The holder can exist with a null media when only this inner allocation fails, so vsOpenMedia
  // tests both.
  explicit BsetMediaHolder(DccVirtualServerSession* s) : media(new (std::nothrow) DccPvrSession(s)) {}
  // Runs before the unique_ptr deletes the media session, so the volume is dismounted while that
  // session still exists.
  ~BsetMediaHolder() override {
    if (media != nullptr) media->dismountVolume();
  }
  std::unique_ptr<DccPvrSession> media;
};

// Detaches the buffer from the buffer object before returning it, so the session does not keep
// pointing at a buffer the pool has. With nothing held it does nothing, which lets SignOff drop
// early and the loop drop again.
void bsetDropHeld(DccVirtualServerSession* s) {
  uint8_t* held = vscu::heldVerb(s);
  if (held == nullptr) return;
  s->holdVerb(nullptr);
  s->returnSessionBuffer(held);
}

}  // namespace

vsModeManager* vsNewBackupSetManager(int* rc) {
  auto* m = new (std::nothrow) BsetSessionManager();
  if (m == nullptr && rc != nullptr) *rc = RC_NO_MEMORY;
  return m;
}

// The codes 42 and 253 of LocateObjectSet pass through, 101 for a volume the user gave up becomes
// 3, and the group from 109 to 4210 becomes 43. A code not listed becomes 1, for example 49.
int BsetSessionManager::vsMapRcToReason(int rc) {
  switch (rc) {
    case 0: return 0;
    case 2: return 2;
    case 42: return 42;
    case 101: return 3;
    case 109: case 110: case 112: case 114: case 4203: case 4204: case 4205: case 4206:
    case 4207: case 4210: return 43;
    case 253: return 253;
    default: return 1;
  }
}

int BsetSessionManager::vsOpenMedia(DccVirtualServerSession* s, DccPvrSession** media) {
  *media = nullptr;
  // An owned object of another type gives null here and is treated as if there were no media
  // session yet.
  auto* holder = dynamic_cast<BsetMediaHolder*>(static_cast<vsOwnedObject*>(s->sessGetPointer(vsAttr::ownedObject)));
  if (holder == nullptr) {
    holder = new (std::nothrow) BsetMediaHolder(s);
    if (holder == nullptr || holder->media == nullptr) {
      delete holder;
      s->sessSetPointer(vsAttr::ownedObject, nullptr);
      return RC_NO_MEMORY;
    }
    s->sessSetPointer(vsAttr::ownedObject, holder);
  }
  *media = holder->media.get();
  return holder->media->mountVolume(s, 1, 1);
}

int BsetSessionManager::vsBsetSignOn(DccVirtualServerSession* s) {
  vscuSignOn signOn;
  uint8_t* v = vscu::heldVerb(s);
  int rc = codec_.vscuGetSignOn(s, v, kBsetAscii, &signOn);
  bsetDropHeld(s);
  if (rc != 0) return rc;
  s->sessSetString(vsAttr::node, signOn.id);

  v = nullptr;
  rc = s->sessRecvVerb(&v);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "Rc from sessRecv() = %d\n", rc);
    s->returnSessionBuffer(v);
    return rc;
  }
  // Moves the buffer from the receive cell to the buffer object, so that it has one owner: left in
  // the cell, it could be returned to the pool a second time.
  s->holdVerb(v);
  s->clearCurRecvBufferP(v);
  vscuSignOnEnhanced enhanced;
  rc = codec_.vscuGetSignOnEnhanced(s, v, kBsetAscii, &enhanced);
  if (rc != 0) {
    bsetDropHeld(s);
    return rc;
  }
  s->sessSetString(vsAttr::userid, enhanced.userid);
  rc = codec_.vscuSendSignOnEnhancedResp(s, 0);
  bsetDropHeld(s);
  if (rc != 0) return rc;

  if (s->holdFreshBuffer() != 0) return RC_UNEXPECTED_VERB;
  rc = codec_.vscuSendSignOnResp(s, 0, 0);
  bsetDropHeld(s);
  if (rc != 0) return rc;

  if (s->holdFreshBuffer() != 0) return RC_UNEXPECTED_VERB;
  // Longer names count as equal when their first 64 characters agree.
  const DString node = signOn.id.left(kBsetNameChars);
  const DString user = enhanced.userid.left(kBsetNameChars);
  const qsDate zero{};
  if (node.compareTo(user) != 0) {
    rc = codec_.vscuSendAuthResult(s, &zero, 1);
  } else {
    rc = codec_.vscuSendAuthResultEx(s, &zero, &zero, 1, 1);
  }
  bsetDropHeld(s);
  return rc;
}

int BsetSessionManager::vsSessionManager(DccVirtualServerSession* s) {
  TRACE(TR_ENTER, "=============> Entering vsSessionManager()\n");
  if (s->getBufferObject() == nullptr) return RC_NO_MEMORY;
  int state = kBsetIdentify;
  bool inTxn = false;
  int result = 0;
  for (;;) {
    TRACE(TR_VERBINFO, "About to get next verb from client\n");
    uint8_t* v = nullptr;
    int rc = s->sessRecvVerb(&v);
    if (rc != 0) {
      TRACE(TR_VERBINFO, "Rc from sessRecv() = %d\n", rc);
      s->returnSessionBuffer(v);
      result = rc;
      break;
    }
    bsetDropHeld(s);
    s->holdVerb(v);
    s->clearCurRecvBufferP(v);
    const uint32_t code = verbCode(v);
    const bool ext = v[VERB_HDR_TYPE] == VERB_TYPE_EXTENDED;
    TRACE(TR_VERBINFO, "Got the verb: verbType = %X, verbLen = %d, verbIsExt = %s, verbSize= %d\n",
          code, static_cast<int>(verbLength(v)), ext ? "TRUE" : "FALSE", ext ? 12 : 4);

    // A verb counts as taken until a branch clears this flag. Ping is answered before Identify and
    // after the sign-on, but not between them, where SignOn is the one verb accepted.
    bool found = true;
    int next = state;
    rc = 0;
    if (state == kBsetIdentify || state == kBsetSignedOn) {
      if (code == VB_Ping) {
        rc = codec_.vscuGetPingRequest(s);
        if (rc == 0) rc = codec_.vscuSendPingResp(s);
      } else if (state == kBsetIdentify && code == VB_Identify) {
        rc = codec_.vscuGetIdentifyRequest(s);
        if (rc == 0) rc = codec_.vscuSendIdentifyResp(s);
        next = kBsetSignOn;
      } else if (state == kBsetSignedOn) {
        switch (code) {
          case VB_BeginTxn:
            rc = codec_.vscuGetBeginTxnRequest(s);
            inTxn = true;
            break;
          // Unlike the four requests below, this one leaves inTxn as it is, so a following verb
          // can still be answered as the end of the transaction.
          case VB_FSObjectSetQry: rc = DoObjectSetFsQuery(s); break;
          case VB_ObjectDescQry: rc = DoObjectDescQuery(s); inTxn = false; break;
          case VB_ObjectNoQueryRestore: rc = DoObjectNoQueryRestore(s); inTxn = false; break;
          case VB_ObjectSetContentsQuery: rc = DoObjectSetContentsQuery(s); inTxn = false; break;
          case VB_ObjectSetQuery: rc = DoObjectSetQuery(s); inTxn = false; break;
          case VB_OptQry:
            if (inTxn) {
              rc = codec_.vscuSendEndTxnResp(s, 0);
              inTxn = false;
            } else {
              rc = RC_PROTOCOL_VIOLATION;
            }
            break;
          case VB_SignOff:
            bsetDropHeld(s);
            next = kBsetEnd;
            break;
          default: found = false; break;
        }
      } else {
        found = false;
      }
    } else if (state == kBsetSignOn && code == VB_SignOn) {
      rc = vsBsetSignOn(s);
      next = kBsetSignedOn;
    } else {
      found = false;
    }

    if (!found) {
      // inTxn can be set only in the signed-on state. There a verb that no case takes is answered
      // with EndTxnResp and the loop goes on; outside a transaction the same verb ends the
      // conversation with 113.
      if (inTxn) {
        // The EndTxn that closes the client's transaction.
        rc = codec_.vscuSendEndTxnResp(s, 0);
        inTxn = false;
        bsetDropHeld(s);
        if (rc != 0) {
          result = rc;
          break;
        }
        continue;
      }
      TRACE(TR_VERBINFO, "vsSessionManager: verb %X is not taken in state %d\n", code, state);
      bsetDropHeld(s);
      result = RC_PROTOCOL_VIOLATION;
      break;
    }
    // What a handler neither sent nor handed back goes back to the pool.
    bsetDropHeld(s);
    state = next;
    if ((rc != 0 && rc != kBsetGoOn) || state == kBsetEnd) {
      result = rc;
      break;
    }
  }
  // The connection's media session ends with it.
  if (auto* holder = dynamic_cast<BsetMediaHolder*>(static_cast<vsOwnedObject*>(s->sessGetPointer(vsAttr::ownedObject)))) {
    // Cleared before the delete, so the session does not hold a dangling pointer while the volume
    // is dismounted.
    s->sessSetPointer(vsAttr::ownedObject, nullptr);
    delete holder;
  }
  return result;
}
