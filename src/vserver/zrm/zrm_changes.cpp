// The snapshot-manager mode's inventory changes inside a transaction:
// file spaces registered and updated, versions inserted (alone or in a
// group), updated, rebound, renamed, expired and deleted. None is answered
// by itself: the first failure of the transaction stays in txnRc and the
// client's EndTxn answers it.
#include <cstring>
#include <memory>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "vserver/vs_cu_fields.h"
#include "vserver/vs_session.h"
#include "vserver/zrm/zrm_session_manager.h"
#include "vserver/zrmdb/policy_enforcer.h"
#include "vserver/zrmdb/zrmdb_fs_db.h"
#include "vserver/zrmdb/zrmdb_holder.h"
#include "vserver/zrmdb/zrmdb_np_db.h"
#include "vserver/zrmdb/zrmdb_obj_db.h"

namespace {

// Handed to the opens of the file space database and of the proxy node database. The object
// database is reached through dbHolderP->ObjDbLockAndOpen, which takes no wait from here.
constexpr int kWaitSeconds = 60;
// The one class name that GetMCToUse does not take literally: it stands for whichever class the
// policy domain marks as its default.
constexpr qsChar kDefaultClass[] = u"DEFAULT";

std::string mb(const DString& d) { return host::toUtf8(std::u16string_view(d.wideStr())); }

// A missing buffer gives a null pointer here and a length of 0 from lengthOf, so the two always
// agree when passed side by side. The buffer keeps ownership: the pointer is good only while the
// decoded message structure lives.
const uint8_t* bytesOf(const std::unique_ptr<DFccBuffer>& b) { return b ? b->data : nullptr; }
uint16_t lengthOf(const std::unique_ptr<DFccBuffer>& b) {
  return b ? static_cast<uint16_t>(b->length) : 0;
}

// The code a failed database call left (115 when it left none).
int failureOf(const ZrmDbFile* db) { return db->lastResult != 0 ? db->lastResult : RC_INVALID_FORMAT; }

}  // namespace

// ---- file spaces -----------------------------------------------------------

int DccZRMVirtualServerSessionManager::DoFSAdd(DccVirtualServerSession* s) {
  // A verb refused here, or one that cannot be decoded below, is reported by the return code
  // alone. keepTxnRc is called only for failures from the database work onwards.
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  vsSmFSAdd a;
  int rc = codecP->vscuGetFSAdd(s, vscu::heldVerb(s), &a);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoFSAdd failure getting message data vscuGetFSAdd rc=%d\n", rc);
    return rc;
  }
  // An add insists on the info buffer even when decoding succeeded. DoFSUpd differs: there a
  // missing buffer is passed on as null with length 0.
  if (a.fsInfo == nullptr) return RC_NO_MEMORY;
  const DString& node = s->sessGetString(vsAttr::node);
  rc = ZrmDbFilespaceDatabaseP->ZrmDbFSDbOpen(node.wideStr(), 1, kWaitSeconds, 0);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoFSAdd failed to open filespace database for node %s, rc=%d\n",
          mb(node).c_str(), rc);
    keepTxnRc(rc);
    return rc;
  }
  // The new file space id doubles as the success flag. An id of 0 means failure, and the reason is
  // then in the database object's lastResult. It is fetched before the close, while lastResult
  // still belongs to this add.
  const uint32_t id = ZrmDbFilespaceDatabaseP->ZrmDbFSDbAdd(
      a.fsName.wideStr(), a.fsType.wideStr(), a.dirDelimiter, a.codePage, a.capacity, a.occupancy,
      lengthOf(a.fsInfo), bytesOf(a.fsInfo));
  rc = id != 0 ? 0 : failureOf(ZrmDbFilespaceDatabaseP);
  ZrmDbFilespaceDatabaseP->ZrmDbFSDbClose(0);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoFSAdd failed to add filespace %s for node %s, rc=%d\n",
          mb(a.fsName).c_str(), mb(node).c_str(), rc);
    keepTxnRc(rc);
    return rc;
  }
  // The objects database files versions under the file space's id: its
  // list of file spaces is read anew.
  if (dbHolderP->openNode() == std::u16string_view(node.wideStr()) &&
      dbHolderP->ObjDbLockAndOpen(node.wideStr()) == 0) {
    // Reached only if the holder already has this node's object database open; a database open for
    // another node is left alone. If the lock cannot be had, the refresh is skipped and the add
    // still returns 0, since the file space is already stored.
    ZrmDbObjectDatabaseP->refreshFSList();
    dbHolderP->ObjDbUnlock();
  }
  return 0;
}

// Tests the two flags itself, so that the trace can tell a missing sign-on from a missing
// transaction. Sign-on is looked at first, so with both missing only that one is reported.
int DccZRMVirtualServerSessionManager::DoFSUpd(DccVirtualServerSession* s) {
  if (signedOn == 0 || inTxn == 0) {
    TRACE(TR_VERBINFO, signedOn == 0
                           ? "DoFSUpd protocol violation , received verb outside of signon\n"
                           : "DoFSUpd protocol violation , received verb outside of transaction\n");
    return RC_PROTOCOL_VIOLATION;
  }
  vsSmFSUpd u;
  int rc = codecP->vscuGetFSUpd(s, vscu::heldVerb(s), &u);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoFSUpd failure getting message data vscuGetFSUpd rc=%d\n", rc);
    return rc;
  }
  const DString& node = s->sessGetString(vsAttr::node);
  rc = ZrmDbFilespaceDatabaseP->ZrmDbFSDbOpen(node.wideStr(), 1, kWaitSeconds, 0);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoFSUpd failed to open filespace database for node %s, rc=%d\n",
          mb(node).c_str(), rc);
  } else {
    // The update takes the delimiter by address, as it does capacity and occupancy, so the value
    // needs a variable of its own. The three null arguments are fields for which this verb
    // supplies no value. actionVector is passed on as received; nothing here filters it.
    const uint16_t delimiter = u.dirDelimiter;
    rc = ZrmDbFilespaceDatabaseP->ZrmDbFSDbUpdate(u.fsID, u.actionVector, u.fsName.wideStr(),
                                                  u.fsType.wideStr(), &delimiter, nullptr, nullptr,
                                                  nullptr, &u.capacity, &u.occupancy,
                                                  lengthOf(u.fsInfo), bytesOf(u.fsInfo));
    if (rc != 0)
      TRACE(TR_VERBINFO, "DoFSUpd failed call to ZrmDbFSDbUpdate for node %s, rc=%d\n",
            mb(node).c_str(), rc);
    ZrmDbFilespaceDatabaseP->ZrmDbFSDbClose(0);
  }
  // Open failures, update failures and success all meet here, so keepTxnRc must accept 0 as well
  // as an error.
  keepTxnRc(rc);
  return rc;
}

// ---- inserts -----------------------------------------------------------------

int DccZRMVirtualServerSessionManager::GetMCToUse(const DString& domain, const DString& mcName,
                                                  DString* toUse) {
  static const char fn[] = "GetMCToUse";
  TRACE(TR_ENTER,
        "%s(): Entered....\n   domain       = %s\n   mcName       = %s\n   mcNameToUse  = %s\n", fn,
        mb(domain).c_str(), mb(mcName).c_str(), toUse != nullptr ? mb(*toUse).c_str() : "");
  // An empty class name is refused, not treated as the default; a caller that wants the default
  // has to send DEFAULT.
  if (mcName.length() == 0 || toUse == nullptr) {
    TRACE(TR_VERBINFO, "%s(): Invalid Paramenters Entered. Exiting", fn);
    return RC_INVALID_PARM;
  }
  // An explicit class is copied unchecked: "GOLD" comes back as "GOLD" without the proxy node
  // database being opened, whether or not the domain has such a class.
  if (mcName.compareTo(DString(kDefaultClass)) != 0) {
    *toUse = mcName;
    return 0;
  }
  int rc = ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbOpen(1, kWaitSeconds, 0);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "%s(): Cannot open proxy node data base rc=%d\n", fn, rc);
    return rc;
  }
  auto c = std::make_unique<ZrmDbPolicyCriteria>();
  // At most 30 characters are copied, and no terminator is written. A domain name of 8 characters
  // copies 16 bytes; one of 35 is cut to 30, or 60 bytes. What follows a shorter name is whatever
  // the freshly made criteria hold there.
  const size_t n = static_cast<size_t>(domain.length()) < 30 ? static_cast<size_t>(domain.length()) : 30;
  std::memcpy(c->domain, domain.wideStr(), n * sizeof(qsChar));
  std::u16string candidate;
  ZrmDbNodeProxyQueryHandle* h = ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbQueryBegin(kNpQueryClass, c.get());
  if (h == nullptr) {
    TRACE(TR_VERBINFO, "%s(): Error in ZrmDbNodeProxyDbQueryBegin, qhp is NULL\n", fn);
    rc = -1;
  } else {
    ZrmDbNpResult* r = nullptr;
    // Any nonzero code ends the loop. RC_ZRMDB_QUERY_END is the normal end and becomes 0 below;
    // any other code stays as the error. The loop does not stop at the first default entry, so if
    // several are flagged the last one wins.
    while ((rc = ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbGetNextQueryResult(h, &r)) == 0) {
      // Results arrive as the base type, so an entry of another type fails the cast and is passed
      // over, though it is still freed below. The class name is copied into candidate because the
      // entry does not outlive this round.
      if (auto* e = dynamic_cast<ZrmDbPolicyEntry*>(r); e != nullptr && e->isDefault())
        candidate = e->mgmtClass;
      ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbFreeQueryResult(kNpQueryClass, r);
      r = nullptr;
    }
    if (rc == RC_ZRMDB_QUERY_END) rc = 0;
    ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbQueryEnd(h);
  }
  ZrmDbNodeProxyDbObjP->ZrmDbNodeProxyDbClose(0);
  if (rc == 0) {
    // A domain without a default class counts as a failure. toUse is written only on success, so
    // the caller's string is unchanged after any error.
    if (candidate.empty()) rc = -1;
    else *toUse = DString(candidate.c_str());
  }
  TRACE(TR_EXIT, "%s(): Exiting ... rc = <%d>.\n", fn, rc);
  return rc;
}

// Works out the version's place in a group, opens the node's object database, resolves the
// management class and inserts. Once ObjDbLockAndOpen has succeeded, each way out must go through
// ObjDbUnlock, as the two failure branches below do.
int DccZRMVirtualServerSessionManager::DoBackInsNormEnhanced(DccVirtualServerSession* s) {
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  vsSmBackIns in;
  int rc = codecP->vscuGetBackInsNormEnhanced(s, vscu::heldVerb(s), &in);
  if (rc != 0) {
    TRACE(TR_VERBINFO,
          "DoBackInsNormEnhanced failure getting message data vscuGetBackInsNormEnhanced rc=%d\n", rc);
    return rc;
  }
  // The verb's own group type and id are the starting point. The state left by an earlier
  // DoGroupHandler call may override them.
  uint8_t insType = in.groupType, leader = 0;
  uint64_t groupId = in.groupObjId;
  switch (groupAction) {
    case 1:
      insType = groupType;
      // Example: with action 1 pending, the first insert goes in with leader 1 and groupId taken
      // from groupLeaderId. If the database returns id 501, firstObjId becomes 501, and the next
      // insert goes in with leader 0 and groupId 501.
      if (firstObjStored == 0) {
        leader = 1;
        groupId = groupLeaderId;
      } else {
        groupId = firstObjId;
      }
      break;
    // The group already exists, so the version joins it under the leader id the client named. The
    // group type stays the one in this verb, whereas action 1 uses the type from the group verb.
    case 4: groupId = groupLeaderId; break;
    case 0: break;
    default:
      TRACE(TR_VERBINFO, "DoBackInsNormEnhanced - insert after unexpected group action %d\n",
            groupAction);
      break;
  }
  // The node is derived with the name carried in the verb, while the other handlers here use the
  // session's node. The open, the traces and the policy list below must all use this same value.
  const DString node = nodeOf(s, in.nodeName, "BackInsNormEnhanced");
  rc = dbHolderP->ObjDbLockAndOpen(node.wideStr());
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoBackInsNormEnhanced failed to open object database for node %s, rc=%d\n",
          mb(node).c_str(), rc);
    keepTxnRc(rc);
    return rc;
  }
  DString cls;
  // Runs with the object database already locked, and opens and closes the proxy node database
  // inside that lock. Keep this order in mind when adding code that needs both.
  rc = GetMCToUse(in.domainName, in.mgmtClassName, &cls);
  if (rc != 0) {
    TRACE(TR_VERBINFO,
          "DoBackInsNormEnhanced failed to GetMCToUse for node %s,domain %s,mc %s,name to use %s "
          "rc=%d\n",
          mb(node).c_str(), mb(in.domainName).c_str(), mb(in.mgmtClassName).c_str(),
          mb(cls).c_str(), rc);
    keepTxnRc(rc);
    dbHolderP->ObjDbUnlock();
    return rc;
  }
  const uint64_t id = ZrmDbObjectDatabaseP->ZrmDbObjDbInsertObject(
      in.fsName.wideStr(), in.hl.wideStr(), in.ll.wideStr(), in.objType, insType, leader, groupId,
      lengthOf(in.objInfo), in.owner.wideStr(), in.domainName.wideStr(), cls.wideStr(),
      in.copyGroupName.wideStr(), bytesOf(in.objInfo));
  if (id == 0) {
    // The reason is read before the unlock, while lastResult still describes the failed insert.
    rc = failureOf(ZrmDbObjectDatabaseP);
    keepTxnRc(rc);
    dbHolderP->ObjDbUnlock();
    return rc;
  }
  // Set only after the insert has succeeded. If the first insert of a group fails, firstObjStored
  // stays 0 and the next one is tried as leader.
  if (firstObjStored == 0 && groupAction == 1) {
    firstObjStored = 1;
    firstObjId = id;
  }
  // Only a version with neither a group type nor a group id is put on the policy list; leaders and
  // members are left out. A failure here is traced but not kept for the transaction: the version
  // is stored, and the insert still returns 0.
  if (insType == 0 && groupId == 0) {
    rc = policyEnforcerP->AddObjectToPolicyList(this, node.wideStr(), id);
    if (rc != 0) TRACE(TR_VERBINFO, "DoBackInsNormEnhanced - failed to AddObjectToPolicyList, rc=%d\n", rc);
  }
  dbHolderP->ObjDbUnlock();
  return 0;
}

// ---- changes of stored versions ------------------------------------------------

int DccZRMVirtualServerSessionManager::DoBackUpd(DccVirtualServerSession* s) {
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  vsSmBackUpd u;
  int rc = codecP->vscuGetBackUpd(s, vscu::heldVerb(s), &u);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoBackUpd failure getting message data vscuGetBackUpd rc=%d\n", rc);
    return rc;
  }
  const DString& node = s->sessGetString(vsAttr::node);
  rc = dbHolderP->ObjDbLockAndOpen(node.wideStr());
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoBackUpd failed to open backup object database , rc=%d\n", rc);
    keepTxnRc(rc);
    return rc;
  }
  // The target is found by file space id, names, object type and copy group, not by object id. As
  // with file spaces, actionVector is handed on untouched.
  rc = ZrmDbObjectDatabaseP->ZrmDbObjDbUpdateObject(u.fsID, u.hl.wideStr(), u.ll.wideStr(), u.objType,
                                                    u.copyGroup, u.actionVector, u.owner.wideStr(),
                                                    lengthOf(u.objInfo), bytesOf(u.objInfo));
  if (rc != 0) TRACE(TR_VERBINFO, "DoBackUpd ZrmDbObjDbUpdateObject failed t, rc=%d\n", rc);
  keepTxnRc(rc);
  dbHolderP->ObjDbUnlock();
  return rc;
}

// Moves the named object to another management class, which the verb gives as a number. No default
// lookup through GetMCToUse takes place, unlike on insert.
int DccZRMVirtualServerSessionManager::DoBackRebind(DccVirtualServerSession* s) {
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  vsSmBackRebind b;
  int rc = codecP->vscuGetBackRebind(s, vscu::heldVerb(s), &b);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoBackRebind failure getting message data vscuGetBackRebind rc=%d\n", rc);
    return rc;
  }
  const DString& node = s->sessGetString(vsAttr::node);
  rc = dbHolderP->ObjDbLockAndOpen(node.wideStr());
  if (rc != 0) {
    keepTxnRc(rc);
    return rc;
  }
  rc = ZrmDbObjectDatabaseP->ZrmDbObjDbRebind(b.fsID, b.hl.wideStr(), b.ll.wideStr(), b.objType,
                                              b.copyGroup, b.newMgmtClass);
  if (rc != 0)
    TRACE(TR_VERBINFO,
          "DoBackRebind failure returned from ZrmDbObjDbRebind rc=%d hl[%s] ll[%s] objType:%d "
          "copyGroup:%d newMgmtClass:%d\n",
          rc, mb(b.hl).c_str(), mb(b.ll).c_str(), b.objType, static_cast<int>(b.copyGroup),
          static_cast<int>(b.newMgmtClass));
  dbHolderP->ObjDbUnlock();
  // Has to come before keepTxnRc, or an object that is not stored would fail the whole
  // transaction. The trace above still shows the original code.
  if (rc == RC_FILE_NOT_FOUND) rc = 0;  // nothing to rebind
  keepTxnRc(rc);
  return rc;
}

// Finds the versions now stored under the new name and puts each on the policy list. It takes no
// lock of its own, so the caller must hold the object database open and locked for this node. It
// returns nothing: problems are traced, and the rename keeps its own result.
void DccZRMVirtualServerSessionManager::DoAddObjIdToPolListAfterRename(const DString& node,
                                                                       uint32_t fsId,
                                                                       const DString& dir,
                                                                       const DString& file) {
  static const char fn[] = "DoAddObjIdToPolListAfterRename";
  TRACE(TR_ENTER,
        "%s(): Entered....\n   fsName       = %s\n   fsId         = %d\n   hl           = %s\n   "
        "ll           = %s\n",
        fn, "", static_cast<int>(fsId), mb(dir).c_str(), mb(file).c_str());
  // All three parts are needed to pin the query to one object. Without this check an empty value
  // would go into the criteria.
  if (fsId == 0 || dir.length() == 0 || file.length() == 0) {
    TRACE(TR_VERBINFO, "%s(): Invalid Paramenters Entered. Exiting", fn);
    return;
  }
  auto c = std::make_unique<ZrmDbObjQueryCriteria>();
  c->fsId = fsId;
  // Names are cut to 1024 characters for the directory and 255 for the file, which bounds the
  // copies into the criteria. As in GetMCToUse, no terminator is added.
  const size_t dn = static_cast<size_t>(dir.length()) < 1024 ? static_cast<size_t>(dir.length()) : 1024;
  const size_t fnn = static_cast<size_t>(file.length()) < 255 ? static_cast<size_t>(file.length()) : 255;
  std::memcpy(c->dirName, dir.wideStr(), dn * sizeof(qsChar));
  std::memcpy(c->fileName, file.wideStr(), fnn * sizeof(qsChar));
  c->objState = 1;
  c->objTypeMask = 0xFE;
  ZrmDbObjQueryHandle* h = ZrmDbObjectDatabaseP->ZrmDbObjDbQueryBegin(c.get());
  if (h == nullptr) {
    TRACE(TR_VERBINFO, "%s(): ZrmDbObjDbQueryBegin failed with rc = <%d>.\n", fn,
          failureOf(ZrmDbObjectDatabaseP));
    return;
  }
  ZrmDbObjQueryResult* r = nullptr;
  // Any nonzero code ends the loop, so the normal end and a read error look the same here. Ids
  // handed over before that stay on the list.
  while (ZrmDbObjectDatabaseP->ZrmDbObjDbGetNextQueryResult(h, &r) == 0) {
    const uint64_t id = r->objId();
    TRACE(TR_VERBINFO, "%s(): Adding objId = %lld to our Policy List.\n", fn,
          static_cast<long long>(id));
    // One id that cannot be added does not stop the others. The id was copied out above, so
    // freeing the result afterwards is fine.
    const int rc = policyEnforcerP->AddObjectToPolicyList(this, node.wideStr(), id);
    if (rc != 0) TRACE(TR_VERBINFO, "%s() - failed to AddObjectToPolicyList, rc=%d\n", fn, rc);
    ZrmDbObjectDatabase::ZrmDbObjDbFreeQueryResult(r);
    r = nullptr;
  }
  ZrmDbObjectDatabaseP->ZrmDbObjDbQueryEnd(h);
}

// Renames within one file space, then hands the result to DoAddObjIdToPolListAfterRename, all
// under a single lock.
int DccZRMVirtualServerSessionManager::DoBackRenameEnhanced(DccVirtualServerSession* s) {
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  vsSmBackRename r;
  int rc = codecP->vscuGetBackRenameEnhanced(s, vscu::heldVerb(s), &r);
  if (rc != 0) {
    TRACE(TR_VERBINFO,
          "DoBackRenameEnhanced failure getting message data vscuGetBackRenameEnhanced rc=%d\n", rc);
    return rc;
  }
  const DString node = s->sessGetString(vsAttr::node);
  rc = dbHolderP->ObjDbLockAndOpen(node.wideStr());
  if (rc == 0) {
    rc = ZrmDbObjectDatabaseP->ZrmDbObjDbRenameObject(nullptr, r.fsID, r.hl.wideStr(), r.ll.wideStr(),
                                                      r.newhl.wideStr(), r.newll.wideStr());
    // The lookup uses the new names, since the rename has already taken effect. It must stay
    // before the unlock because the query runs on the same open database.
    if (rc == 0) DoAddObjIdToPolListAfterRename(node, r.fsID, r.newhl, r.newll);
    dbHolderP->ObjDbUnlock();
  }
  keepTxnRc(rc);
  return rc;
}

// Expires by name: file space, high and low level names, copy group and type pick the object.
// DoObjectDel, by contrast, removes one version by its id.
int DccZRMVirtualServerSessionManager::DoBackDel(DccVirtualServerSession* s) {
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  vsSmBackDel d;
  int rc = codecP->vscuGetBackDel(s, vscu::heldVerb(s), &d);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoBackDel failure getting message data vscuGetBackDel rc=%d\n", rc);
    return rc;
  }
  const DString& node = s->sessGetString(vsAttr::node);
  rc = dbHolderP->ObjDbLockAndOpen(node.wideStr());
  if (rc == 0) {
    rc = ZrmDbObjectDatabaseP->ZrmDbObjDbExpireObject(d.fsID, d.hl.wideStr(), d.ll.wideStr(),
                                                      d.copyGroup, d.objType);
    dbHolderP->ObjDbUnlock();
  }
  keepTxnRc(rc);
  return rc;
}

// The object id alone selects the version to delete, so no file space or name is needed. The
// session's node still decides which object database is searched.
int DccZRMVirtualServerSessionManager::DoObjectDel(DccVirtualServerSession* s) {
  if (!inTxnSignedOn()) return RC_PROTOCOL_VIOLATION;
  uint8_t repository = 0;
  uint64_t id = 0;
  int rc = codecP->vscuGetObjectDel(s, vscu::heldVerb(s), &repository, &id);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoObjectDel failure getting message data vscuGetObjectDel rc=%d\n", rc);
    return rc;
  }
  const DString& node = s->sessGetString(vsAttr::node);
  rc = dbHolderP->ObjDbLockAndOpen(node.wideStr());
  if (rc == 0) {
    rc = ZrmDbObjectDatabaseP->ZrmDbObjDbDeleteObjectVersion(id);
    if (rc != 0) TRACE(TR_VERBINFO, "DoObjectDel ZrmDbObjDbDeleteObjectVersion failed t, rc=%d\n", rc);
    dbHolderP->ObjDbUnlock();
  }
  keepTxnRc(rc);
  return rc;
}

// ---- groups ----------------------------------------------------------------------

int DccZRMVirtualServerSessionManager::DoGroupActionAssignTo(DccVirtualServerSession* s,
                                                             uint8_t type, uint64_t leader,
                                                             uint32_t count,
                                                             const std::vector<uint64_t>* list) {
  if (list == nullptr) {
    TRACE(TR_VERBINFO, "DoGroupActionAssignTo - objListP is null, invalid parameter\n");
    return RC_INVALID_PARM;
  }
  const DString& node = s->sessGetString(vsAttr::node);
  // Failures in this method are only returned, not kept with keepTxnRc; DoGroupHandler passes them
  // on through SendEndTxn.
  int rc = dbHolderP->ObjDbLockAndOpen(node.wideStr());
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoGroupActionAssignTo failed to open backup object database for node %s, rc=%d\n",
          mb(node).c_str(), rc);
    return rc;
  }
  uint32_t assigned = 0;
  // Stops at the first failure and does not undo earlier assignments. For ids 11, 12 and 13 with
  // 12 failing, 11 stays assigned, assigned is 1 and 13 is never tried. An empty list leaves rc at
  // 0 from the open.
  for (uint64_t id : *list) {
    TRACE(TR_VERBINFO, "DoGroupActionAssignTo Assign object %lld to group %lld group type %d\n",
          static_cast<long long>(id), static_cast<long long>(leader), type);
    rc = ZrmDbObjectDatabaseP->ZrmDbObjDbAssignToGroup(leader, id, type);
    if (rc != 0) {
      TRACE(TR_VERBINFO,
            "DoGroupActionAssignTo Assign failed object %lld to group %lld group type %d rc=%d\n",
            static_cast<long long>(id), static_cast<long long>(leader), type, rc);
      break;
    }
    ++assigned;
  }
  // A mismatch is only traced and does not change rc: a count of 3 with two ids that both succeed
  // still returns 0. The same trace also appears when the loop broke off early.
  if (assigned != count)
    TRACE(TR_VERBINFO,
          "DoGroupActionAssignTo object count in verb indicates %d objects but only %d were in the list\n",
          static_cast<int>(count), static_cast<int>(assigned));
  dbHolderP->ObjDbUnlock();
  return rc;
}

// Either prepares a group for the inserts that follow or assigns stored versions to one at once,
// depending on the action in the verb.
int DccZRMVirtualServerSessionManager::DoGroupHandler(DccVirtualServerSession* s) {
  if (signedOn == 0 || inTxn == 0) {
    TRACE(TR_VERBINFO, signedOn == 0
                           ? "DoGroupHandler protocol violation , received verb outside of signon\n"
                           : "DoGroupHandler protocol violation , received verb outside of transaction\n");
    return RC_PROTOCOL_VIOLATION;
  }
  vsSmGroupHandler g;
  std::vector<uint64_t> ids;
  int rc = codecP->vscuGetGroupHandler(s, vscu::heldVerb(s), &g, &ids);
  if (rc != 0) {
    TRACE(TR_VERBINFO, "DoGroupHandler failure getting message data vscuGetGroupHandler rc=%d\n", rc);
    return rc;
  }
  // Actions 1 and 4 touch no database. They only record state, which DoBackInsNormEnhanced reads
  // on each later insert, so this verb must come before the inserts it is meant for.
  if (g.action == 1 || g.action == 4) {
    groupAction = g.action;
    groupType = g.groupType;
    groupLeaderId = g.leaderId;
    firstObjId = 0;
    // A new group of the server's choosing takes its own first insert as
    // leader, not the one of a group before it in the transaction.
    if (g.action == 1) firstObjStored = 0;
  } else if (g.action == 5) {
    // Action 5 works on versions already stored and leaves the recorded group state alone, so
    // inserts after it still follow the last action 1 or 4. An action other than these three
    // changes nothing and returns 0.
    rc = DoGroupActionAssignTo(s, g.groupType, g.leaderId, g.objCount, &ids);
  }
  if (rc == 0) return 0;
  // Only a failed assignment gets here, as decoding errors have returned above. Unlike the other
  // handlers, which leave a database failure to keepTxnRc, this one calls SendEndTxn straight away
  // with the code.
  SendEndTxn(s, rc);
  return rc;
}
