// The snapshot-manager mode's inventory queries: FSQry from the file-space
// database, BackQry, BackQryEnhanced3 and BackQryGroups from the objects
// database, one answer a record and the server's EndTxn after them; and
// ObjRtrv, which this mode refuses (it keeps no object data).
#include <cstring>
#include <memory>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "trace/verb_codes.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_inventory_format.h"
#include "vserver/vs_session.h"
#include "vserver/zrm/zrm_session_manager.h"
#include "vserver/zrmdb/policy_enforcer.h"
#include "vserver/zrmdb/zrmdb_format.h"
#include "vserver/zrmdb/zrmdb_fs_db.h"
#include "vserver/zrmdb/zrmdb_holder.h"
#include "vserver/zrmdb/zrmdb_obj_db.h"

namespace {

constexpr int kWaitSeconds = 60;
constexpr uint16_t kUtf8CodePage = vsFSQryRespEnhanced::utf8CodePage;

// The view avoids a copy of the text before conversion; the result is used for trace lines only.
std::string mb(const DString& d) { return host::toUtf8(std::u16string_view(d.wideStr())); }

// Copies text into a terminated criteria field of n characters (cut).
template <size_t n>
void setField(qsChar (&field)[n], const DString& text) {
  // One place is kept for the terminator: with n of 4, "abcdef" is stored as "abc" and a zero. The
  // cut is silent, so a longer name is searched by its beginning.
  const size_t len = static_cast<size_t>(text.length()) < n - 1 ? static_cast<size_t>(text.length()) : n - 1;
  std::memcpy(field, text.wideStr(), len * sizeof(qsChar));
  field[len] = 0;
}

DString dstr(const std::u16string& s) { return DString(s.c_str()); }

}  // namespace

// The session's node is returned whatever the verb names, so a peer can't query another node by
// naming it; a mismatch is only traced. The result refers to the session's own string, which is
// why callers that need it for longer take a copy.
const DString& DccZRMVirtualServerSessionManager::nodeOf(DccVirtualServerSession* s,
                                                         const DString& named, const char* verb) {
  const DString& node = s->sessGetString(vsAttr::node);
  if (named.length() > 0 && named.compareTo(node) != 0)
    TRACE(TR_VERBINFO, "%s names node '%s'; answered for the session's node '%s'\n", verb,
          mb(named).c_str(), mb(node).c_str());
  return node;
}

// Once the verb is decoded, every path ends in one EndTxn that carries outcome, and the same value
// is returned. The violations and decoding errors before that return without an EndTxn.
int DccZRMVirtualServerSessionManager::DoFSQry(DccVirtualServerSession* s) {
  if (signedOn == 0) {
    TRACE(TR_VERBINFO, "DoFSQry protocol violation , received verb before signon\n");
    return RC_PROTOCOL_VIOLATION;
  }
  if (inTxn == 0) {
    TRACE(TR_VERBINFO, "DoFSQry protocol violation , received verb outside of transaction\n");
    return RC_PROTOCOL_VIOLATION;
  }
  vsSmFSQry q;
  uint8_t* v = vscu::heldVerb(s);
  int rc = codecP->vscuGetFSQry(s, v, &q);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoFSQry failure getting message data vscuGetFSQry rc=%d\n", rc);
    return rc;
  }
  const DString node = nodeOf(s, q.node, "FSQry");
  int outcome = 0, answers = 0;
  rc = ZrmDbFilespaceDatabaseP->ZrmDbFSDbOpen(node.wideStr(), 1, kWaitSeconds, 0);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoFSQry failed to open filespace database for node %s, rc=%d\n",
          mb(node).c_str(), rc);
    outcome = rc;
  } else {
    // Only a lone "*" means all file spaces and becomes a null pattern; any other text goes to the
    // database as it stands.
    const bool all = q.fsName.compareTo(DString(u"*")) == 0;
    if (all) TRACE(TR_VERBINFO, "DoFSQry query ALL filespaces [%s]\n", mb(q.fsName).c_str());
    else TRACE(TR_VERBINFO, "DoFSQry query filespaces matching [%s]\n", mb(q.fsName).c_str());
    ZrmDbFSQueryHandle* h = ZrmDbFilespaceDatabaseP->ZrmDbFSDbQueryBegin(all ? nullptr : q.fsName.wideStr());
    if (h == nullptr) {
      TRACE(TR_VERBINFO, "DoFSQry ZrmDbFSDbQueryBegin failed for node %s\n", mb(node).c_str());
    } else {
      ZrmDbFSInfo* r = nullptr;
      int next = 0;
      while ((next = ZrmDbFilespaceDatabaseP->ZrmDbFSDbGetNextQueryResult(h, &r)) == 0) {
        // Frees the record at the end of each pass, including the two breaks. The answer's fields
        // must therefore be filled and sent while owned is in scope.
        std::unique_ptr<ZrmDbFSInfo, void (*)(ZrmDbFSInfo*)> owned(
            r, ZrmDbFilespaceDatabase::ZrmDbFSDbFreeQueryResult);
        // Each answer needs its own buffer; the one before it has been sent.
        if (freshBuffer(s) != 0) {
          TRACE(TR_VERBINFO, "DoFSQry failed to get new buffer %d\n", RC_UNEXPECTED_VERB);
          outcome = RC_UNEXPECTED_VERB;
          break;
        }
        vsSmFSQryResp a;
        a.fsName = dstr(r->name);
        a.fsID = r->fsId();
        a.fsType = dstr(r->type());
        // A stored length above the maximum counts as 0, so the information is left out rather
        // than cut, and the copy below can't run past the field.
        const uint16_t infoLen = r->infoLength() <= zdbfmt::kFsInfoMax ? r->infoLength() : 0;
        // Offsets are given from a common base, so subtracting the block's start yields the
        // position within r->info; the two dates below use the same step.
        const uint8_t* info = r->info + (zdbfmt::kFsInfo - zdbfmt::kFsInfoBlock);
        a.fsInfo.assign(info, info + infoLen);
        a.dirDelimiter = static_cast<uint8_t>(r->delimiter());
        a.codePage = r->codePage();
        // The date is copied as its seven raw bytes, so the field in the answer must have the same
        // layout as the stored one.
        std::memcpy(&a.backStartDate, r->info + (zdbfmt::kFsBackupStart - zdbfmt::kFsInfoBlock), 7);
        std::memcpy(&a.backCompleteDate, r->info + (zdbfmt::kFsBackupComplete - zdbfmt::kFsInfoBlock), 7);
        a.occupancy = r->occupancy();
        a.capacity = r->capacity();
        rc = codecP->vscuSendFSQryRespEnhanced(s, a);
        if (rc != 0) {
          TRACE(TR_VERBINFO, "DoFSQry failed to send FSQryResp\n");
          outcome = rc;
          break;
        }
        ++answers;
      }
      // After a break next is still 0, so testing outcome first keeps the send error from being
      // overwritten. When the walk itself ended, any code but the normal end is a failure.
      if (outcome == 0 && next != RC_ZRMDB_QUERY_END) outcome = next;
      ZrmDbFilespaceDatabaseP->ZrmDbFSDbQueryEnd(h);
    }
    ZrmDbFilespaceDatabaseP->ZrmDbFSDbClose(0);
  }
  // A query that ran cleanly but sent nothing is reported as not found, so the peer can tell it
  // from one with answers.
  if (outcome == 0 && answers == 0) outcome = RC_NOT_FOUND;
  rc = SendEndTxn(s, outcome);
  if (rc != 0) TRACE(TR_VERBINFO, "DoFSQry SendEndTxn returned rc=%d\n", rc);
  inTxn = 0;
  return outcome;
}

// Shared by the three backup queries, which differ only in the criteria they fill. The criteria
// stay the caller's and must live until this returns. It also ends the transaction, so callers
// must not send an EndTxn themselves.
int DccZRMVirtualServerSessionManager::runObjectQuery(DccVirtualServerSession* s,
                                                      ZrmDbObjQueryCriteria* c, const char* who) {
  const DString node = s->sessGetString(vsAttr::node);
  int outcome = 0, answers = 0;
  int rc = dbHolderP->ObjDbLockAndOpen(node.wideStr());
  if (rc != 0) {
    TRACE(TR_VERBINFO, "%s failed to open backup database for node %s, rc=%d\n", who,
          mb(node).c_str(), rc);
    outcome = rc;
  } else {
    // Runs before the query begins, so the walk sees the database as expiration left it. A failure
    // is only traced and the query goes on; the mark is cleared on success alone, so the
    // expiration stays due.
    rc = policyEnforcerP->PerformDataStoreExpiration(this, node.wideStr());
    if (rc != 0) TRACE(TR_VERBINFO, "%s failed to PerformDataStoreExpiration, rc=%d\n", who, rc);
    else policyEnforcerP->ClearExpirationRequired(node.wideStr());
    ZrmDbObjQueryHandle* h = ZrmDbObjectDatabaseP->ZrmDbObjDbQueryBegin(c);
    if (h == nullptr) {
      // The fallback matters when lastResult is 0: outcome would otherwise stay 0 and the failure
      // would be reported as not found.
      outcome = ZrmDbObjectDatabaseP->lastResult != 0 ? ZrmDbObjectDatabaseP->lastResult : RC_INVALID_FORMAT;
      TRACE(TR_VERBINFO, "%s ZrmDbObjDbQueryBegin failed for node %s\n", who, mb(node).c_str());
    } else {
      ZrmDbObjQueryResult* r = nullptr;
      int next = 0;
      while ((next = ZrmDbObjectDatabaseP->ZrmDbObjDbGetNextQueryResult(h, &r)) == 0) {
        std::unique_ptr<ZrmDbObjQueryResult, void (*)(ZrmDbObjQueryResult*)> owned(
            r, ZrmDbObjectDatabase::ZrmDbObjDbFreeQueryResult);
        // Leaving by break instead of returning lets the query end and the database be unlocked
        // below.
        if (freshBuffer(s) != 0) {
          TRACE(TR_VERBINFO, "%s failed to get new buffer %d\n", who, RC_UNEXPECTED_VERB);
          outcome = RC_UNEXPECTED_VERB;
          break;
        }
        vsSmBackQryResp a;
        a.fsID = r->fsId;
        a.objType = r->objType();
        a.hl = dstr(r->dirName);
        a.ll = dstr(r->fileName);
        a.copyGroup = r->cgNum;
        a.mgmtClass = r->mcNum;
        a.owner = dstr(r->owner());
        a.versId = r->objId();
        a.objState = r->state();
        r->insertDate(&a.insDate);
        r->expireDate(&a.expDate);
        // Same rule as for file spaces: an oversized length yields empty information, not a
        // shortened one.
        const uint16_t infoLen = r->infoLength() <= zdbfmt::kObInfoMax ? r->infoLength() : 0;
        a.objInfo.assign(r->info(), r->info() + infoLen);
        a.groupType = r->groupType();
        a.groupObjId = r->groupId();
        a.isGroupLeader = r->isLeader() ? 1 : 0;
        // True only for an exact match with the UTF-8 code page; any other value, 0 included,
        // gives false.
        a.utf8 = r->codePage == kUtf8CodePage;
        rc = codecP->vscuSendBackQryRespEnhanced3(s, a);
        if (rc != 0) {
          TRACE(TR_VERBINFO, "%s failed to send BackQryRespEnhanced3\n", who);
          outcome = rc;
          break;
        }
        ++answers;
      }
      if (outcome == 0 && next != RC_ZRMDB_QUERY_END) outcome = next;
      ZrmDbObjectDatabaseP->ZrmDbObjDbQueryEnd(h);
    }
    // Paired with the successful ObjDbLockAndOpen on every path through this branch, and done
    // before the EndTxn is sent.
    dbHolderP->ObjDbUnlock();
  }
  if (outcome == 0 && answers == 0) outcome = RC_NOT_FOUND;
  SendEndTxn(s, outcome);
  inTxn = 0;
  return outcome;
}

int DccZRMVirtualServerSessionManager::DoBackQry(DccVirtualServerSession* s) {
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  vsSmBackQry q;
  const int rc = codecP->vscuGetBackQry(s, vscu::heldVerb(s), &q);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoBackQry failure getting message data vscuGetBackQry rc=%d\n", rc);
    return rc;
  }
  // Called for its trace of a mismatch only; runObjectQuery reads the session's node itself.
  nodeOf(s, q.node, "BackQry");
  auto c = std::make_unique<ZrmDbObjQueryCriteria>();
  c->fsId = q.fsID;
  setField(c->dirName, q.hl);
  setField(c->fileName, q.ll);
  c->objState = q.objState;
  c->mcNum = q.mgmtClass;
  c->cgNum = q.copyGroup;
  c->objTypeMask = q.objType;
  c->date = q.pitRestDate;
  // The criteria are on the heap and owned here; c.get() lends them for the length of the call.
  return runObjectQuery(s, c.get(), "DoBackQry");
}

// Differs from DoBackQry in the verb it decodes and in the group type, which also becomes a
// criterion here.
int DccZRMVirtualServerSessionManager::DoBackQryEnhanced3(DccVirtualServerSession* s) {
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  vsSmBackQry q;
  const int rc = codecP->vscuGetBackQryEnhanced3(s, vscu::heldVerb(s), &q);
  if (rc != 0) {
    TRACE(TR_VERBINFO,
          "DoBackQryEnhanced3 failure getting message data vscuGetBackQryEnhanced3 rc=%d\n", rc);
    return rc;
  }
  nodeOf(s, q.node, "BackQryEnhanced3");
  auto c = std::make_unique<ZrmDbObjQueryCriteria>();
  c->fsId = q.fsID;
  setField(c->dirName, q.hl);
  setField(c->fileName, q.ll);
  c->objState = q.objState;
  c->mcNum = q.mgmtClass;
  c->cgNum = q.copyGroup;
  c->groupType = q.groupType;
  c->objTypeMask = q.objType;
  c->date = q.pitRestDate;
  return runObjectQuery(s, c.get(), "DoBackQryEnhanced3");
}

// Selects by group leader within a file space and directory. File name, class, copy group and date
// aren't set from the verb, so they keep the values the criteria object starts with.
int DccZRMVirtualServerSessionManager::DoBackQryGroups(DccVirtualServerSession* s) {
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  vsSmBackQryGroups q;
  const int rc = codecP->vscuGetBackQryGroups(s, vscu::heldVerb(s), &q);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoBackQryGroups failure getting message data vscuGetBackQryGroups rc=%d\n",
          rc);
    return rc;
  }
  nodeOf(s, q.node, "BackQryGroups");
  auto c = std::make_unique<ZrmDbObjQueryCriteria>();
  c->fsId = q.fsID;
  setField(c->dirName, q.hl);
  c->groupId = q.grpLeader;
  c->objState = q.objState;
  c->groupType = q.groupType;
  c->objTypeMask = q.objType;
  return runObjectQuery(s, c.get(), "DoBackQryGroups");
}

// The verb is still decoded, so a malformed one gets its decoding error rather than the refusal.
// The two values read aren't used further.
int DccZRMVirtualServerSessionManager::DoObjRtrv(DccVirtualServerSession* s) {
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  uint8_t repository = 0, mountWait = 0;
  const int rc = codecP->vscuGetObjRtrv(s, vscu::heldVerb(s), &repository, &mountWait);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoObjRtrv failure getting message data vscuGetObjRtrv rc=%d\n", rc);
    return rc;
  }
  // The refusal travels in the EndTxn, with no response verb before it, and the same code is
  // returned to the caller.
  SendEndTxn(s, RC_ZRM_NO_RETRIEVE);
  inTxn = 0;
  return RC_ZRM_NO_RETRIEVE;
}
