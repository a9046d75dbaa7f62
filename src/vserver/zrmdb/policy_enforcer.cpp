/*
 * Queues object ids per session and node, then thins out the stored versions of those objects to
 * the limits of their copy group. EnforcePolicy works on a copy of the queue, which
 * DoEnforcePolicyForVSDB feeds id by id to enforceOne, where the deletions happen.
 * PerformDataStoreExpiration reaches the same code with a list that DoExpirationForVSDB gathers
 * from the active objects of the node's file spaces. mutex_ guards the queues and the set of
 * expired nodes; it is not held during database work.
 */
#include "vserver/zrmdb/policy_enforcer.h"

#include <cstring>
#include <memory>

#include "common/nls/dates.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "host/utf.h"
#include "vserver/zrmdb/zrmdb_obj_db.h"

using namespace zdbfmt;

namespace {

constexpr const char* kEnforce = "DccPolicyEnforcer::EnforcePolicy";
constexpr const char* kDoEnforce = "DccPolicyEnforcer::DoEnforcePolicyForVSDB";
constexpr const char* kExpire = "DccPolicyEnforcer::PerformDataStoreExpiration";
constexpr const char* kDoExpire = "DccPolicyEnforcer::DoExpirationForVSDB";
constexpr const char* kAdd = "DccPolicyEnforcer::AddObjectToPolicyList";

// Null becomes an empty name, which AddObjectToPolicyList and the two enforcing entry points
// refuse.
std::u16string wide(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

int exiting(const char* fn, int rc) {
  TRACE(TR_EXIT, "%s(): Exiting, rc = <%d>.\n", fn, rc);
  return rc;
}

// A date whose bytes are all zero counts as not set.
bool dateSet(const qsDate& d) {
  static const qsDate zero{};
  return std::memcmp(&d, &zero, sizeof d) != 0;
}

// A policy look-up that failed: the enforcement stops and keeps its list.
constexpr int kPolicyFailed = 1;

}  // namespace

// The database is borrowed: the destructor forgets the pointer and does not close or free it, so
// it must outlive its use here.
DccPolicyEnforcer::DccPolicyEnforcer(int dataStoreType, ZrmDbObjectDatabase* dataStore)
    : dataStoreType_(dataStoreType), dataStore_(dataStore) {}

DccPolicyEnforcer::~DccPolicyEnforcer() {
  dataStoreType_ = 0;
  dataStore_ = nullptr;
}

int DccPolicyEnforcer::AddObjectToPolicyList(const void* session, const qsChar* node, uint64_t objId) {
  TRACE(TR_ENTER, "%s(): Entered... objId = %s\n", kAdd, zrmdbIdText(objId).c_str());
  const std::u16string n = wide(node);
  if (session == nullptr || n.empty()) {
    TRACE(TR_GENERAL, "%s(): Invalid parameter passed in. Exiting, rc = <%d>.\n", kAdd, 0);
    return exiting(kAdd, RC_INVALID_PARM);
  }
  std::lock_guard<std::mutex> g(mutex_);
  try {
    // The first id of a session and node creates their list. Duplicates are kept, and the order of
    // arrival matters to DoEnforcePolicyForVSDB, which starts from the end.
    lists_[Key(session, n)].push_back(objId);
  } catch (...) {
    TRACE(TR_GENERAL, "%s(): No Memory to allocate objIdP\n", kAdd);
    return exiting(kAdd, RC_NO_MEMORY);
  }
  return exiting(kAdd, 0);
}

// A pair without a list counts as 0. So does a null node, as no list is ever stored under an empty
// name.
size_t DccPolicyEnforcer::GetPolicyListCount(const void* session, const qsChar* node) const {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = lists_.find(Key(session, wide(node)));
  return it == lists_.end() ? 0 : it->second.size();
}

void DccPolicyEnforcer::DropPolicyLists(const void* session) {
  std::lock_guard<std::mutex> g(mutex_);
  for (auto it = lists_.begin(); it != lists_.end();) {
    // Drops the session's lists for every node. erase returns the next element, which keeps the
    // walk valid after a removal.
    it = it->first.first == session ? lists_.erase(it) : std::next(it);
  }
}

// expired_ holds the nodes that need no expiration, so a node that was never entered answers true.
bool DccPolicyEnforcer::ExpirationRequired(const qsChar* node) const {
  std::lock_guard<std::mutex> g(mutex_);
  return expired_.count(wide(node)) == 0;
}

// PerformDataStoreExpiration does not call this itself; until someone does, each call for the node
// runs the expiration again.
void DccPolicyEnforcer::ClearExpirationRequired(const qsChar* node) {
  std::lock_guard<std::mutex> g(mutex_);
  expired_.insert(wide(node));
}

bool DccPolicyEnforcer::storeReady(const qsChar* node) const {
  return dataStore_ != nullptr && dataStore_->isOpenFlag() && dataStore_->nodeName() == wide(node);
}

int DccPolicyEnforcer::EnforcePolicy(const void* session, const qsChar* node) {
  TRACE(TR_ENTER, "%s(): Entered... dataStoreType = %d, dataStoreP = %p\n", kEnforce, dataStoreType_,
        static_cast<void*>(dataStore_));
  const std::u16string n = wide(node);
  if (dataStoreType_ == 0 || dataStore_ == nullptr || session == nullptr || n.empty()) {
    TRACE(TR_GENERAL, "%s(): Invalid parameter passed in. Exiting, rc = <%d>.\n", kEnforce, RC_INVALID_PARM);
    return exiting(kEnforce, RC_INVALID_PARM);
  }
  // Copied under the mutex and worked on without it, so other threads can go on queueing while the
  // database is busy.
  std::vector<uint64_t> ids;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = lists_.find(Key(session, n));
    if (it != lists_.end()) ids = it->second;
  }
  if (ids.empty()) {
    TRACE(TR_GENERAL, "%s(): Nothing to do at this time. Exiting.\n", kEnforce);
    return exiting(kEnforce, 0);
  }
  // Any other type answers 0 and leaves the queue in place.
  if (dataStoreType_ != 1) {
    TRACE(TR_GENERAL, "%s(): Unknown dataStoreType passed In. No operation done.\n", kEnforce);
    return exiting(kEnforce, 0);
  }
  // The ids belong to the node's own file: never to another node's that
  // happens to be open.
  if (!storeReady(node)) {
    TRACE(TR_GENERAL, "%s(): the objects database of node '%s' is not the open one; nothing enforced.\n",
          kEnforce, host::toUtf8(n).c_str());
    return exiting(kEnforce, RC_INVALID_PARM);
  }
  int rc = DoEnforcePolicyForVSDB(&ids);
  if (rc != 0)
    TRACE(TR_GENERAL, "%s(): doFunction for dataStoreType = %d, returned rc = <%d>.\n", kEnforce,
          dataStoreType_, rc);
  // The list comes back empty unless a policy look-up failed; in that case the queue stays for a
  // later call. After a failed query it is empty as well, so the queue goes although rc is not 0.
  if (ids.empty()) {
    std::lock_guard<std::mutex> g(mutex_);
    lists_.erase(Key(session, n));
  }
  return exiting(kEnforce, rc);
}

// One listed id: 0, or kPolicyFailed with *rc the policy look-up's code.
int DccPolicyEnforcer::enforceOne(uint64_t id, int* rc, std::set<uint64_t>* gone) {
  ZrmDbObjectDatabase* db = dataStore_;
  // A version this pass has deleted already (an object listed twice) is
  // no failure.
  if (gone->count(id) != 0) return 0;
  TRACE(TR_GENERAL, "%s(): Query object %s in VSDB\n", kDoEnforce, zrmdbIdText(id).c_str());
  std::unique_ptr<ZrmDbObjQueryResult> v(db->QueryObjectVersion(id, nullptr, nullptr, nullptr, nullptr));
  // Returns 0 with *rc set: the caller then does no further work but still clears its list, unlike
  // after kPolicyFailed. The fallback code keeps *rc from staying 0 when the database recorded no
  // error.
  if (!v) {
    *rc = db->lastResult != 0 ? db->lastResult : RC_VS_NO_OUTPUT;
    TRACE(TR_GENERAL, "%s(): QueryObjectVersion failed.\n", kDoEnforce);
    return 0;
  }
  if (v->groupId() != 0) {
    TRACE(TR_GENERAL, "%s: Skipping Policy for objId = %s. as this is a member of another group.\n",
          kDoEnforce, zrmdbIdText(id).c_str());
    return 0;
  }
  TRACE(TR_GENERAL, "%s: Doing Policy for objId = %s.\n", kDoEnforce, zrmdbIdText(id).c_str());
  uint8_t cg[kNpPolicyDataSize];
  int prc = db->getPolicyInfo(v->domain(), v->mgmtClass(), v->copyGroup(), kNpCopyGroup, cg);
  if (prc != 0) {
    TRACE(TR_GENERAL, "%s(): getPolicyInfo failed. Exiting, rc = <%d>.\n", kDoEnforce, prc);
    *rc = prc;
    return kPolicyFailed;
  }
  // Both limits are 16-bit little-endian fields of the copy group, so they lie between 0 and
  // 65535.
  const uint32_t verExists = getU16LE(cg + kPdVerExists);
  const uint32_t retExtra = getU16LE(cg + kPdRetExtra);
  auto list = db->ZrmDbObjDbLoadObjectVersionList(v->fsName, v->dirName, v->fileName, nullptr);
  if (!list) {
    *rc = db->lastResult != 0 ? db->lastResult : RC_VS_NO_OUTPUT;
    TRACE(TR_GENERAL, "%s(): ZrmDbObjDbLoadObjectVersionList failed.\n", kDoEnforce);
    return 0;
  }
  // The version limit: the oldest inactive versions that are no other
  // group's members go, one for each version over the limit.
  size_t excess = list->size() > verExists ? list->size() - verExists : 0;
  // Deletes from the front, so it relies on the list being ordered oldest first. If too few
  // versions qualify, the list stays over the limit.
  for (const auto& x : *list) {
    if (excess == 0) break;
    if (x->state() != kStateInactive || x->groupId() != 0) continue;
    int drc = db->ZrmDbObjDbDeleteObjectVersion(x->objId());
    if (drc != 0) TRACE(TR_GENERAL, "%s(): ZrmDbObjDbDeleteObjectVersion failed, rc=%d\n", kDoEnforce, drc);
    // Entered even when the deletion failed, so the retention pass below does not try the same
    // version again; a failure is traced and does not change *rc.
    gone->insert(x->objId());
    --excess;
  }
  // Retention: an inactive version kept more days than retain-extra since
  // it became inactive goes.
  TRACE(TR_GENERAL, "%s(): Now Traversing through list of versions.\n", kDoEnforce);
  // Read once, so the versions of this list are measured against the same day.
  qsDate today;
  qsDateNow(&today);
  for (const auto& x : *list) {
    if (gone->count(x->objId()) != 0 || x->state() != kStateInactive || x->groupId() != 0) continue;
    qsDate since;
    x->expireDate(&since);
    // Without a date of becoming inactive, the age counts from the insertion.
    if (!dateSet(since)) x->insertDate(&since);
    // The limit itself is still kept: with retExtra 30, a version of 30 days stays and one of 31
    // days goes.
    if (qsDateDiffDays(&today, &since) <= retExtra) continue;
    int drc = db->ZrmDbObjDbDeleteObjectVersion(x->objId());
    if (drc != 0) TRACE(TR_GENERAL, "%s(): ZrmDbObjDbDeleteObjectVersion failed, rc=%d\n", kDoEnforce, drc);
    gone->insert(x->objId());
  }
  return 0;
}

int DccPolicyEnforcer::DoEnforcePolicyForVSDB(std::vector<uint64_t>* ids) {
  TRACE(TR_ENTER, "%s(): Entered...\n", kDoEnforce);
  int rc = 0;
  // Shared by the whole pass, because handling one id can delete versions that are listed further
  // on.
  std::set<uint64_t> gone;
  // The latest listed first, as a list that grows at its head is walked.
  for (auto it = ids->rbegin(); it != ids->rend(); ++it) {
    // After a failed query the remaining ids are passed over, and the list is cleared below all
    // the same.
    if (rc != 0) continue;
    // Leaves before the clear, so ids stays full and EnforcePolicy keeps its queue.
    if (enforceOne(*it, &rc, &gone) == kPolicyFailed) return exiting(kDoEnforce, rc);
  }
  ids->clear();
  return exiting(kDoEnforce, rc);
}

// Expects an empty list and fills it in full before anything is deleted, so no query is open while
// versions are being removed.
int DccPolicyEnforcer::DoExpirationForVSDB(std::vector<uint64_t>* ids) {
  TRACE(TR_ENTER, "%s(): Entered...\n", kDoExpire);
  if (!ids->empty()) {
    TRACE(TR_GENERAL, "%s(): Cannot Expire if in a middle of a transaction.\n", kDoExpire);
    return exiting(kDoExpire, -1);
  }
  ZrmDbObjectDatabase* db = dataStore_;
  int rc = 0;
  for (const std::u16string& fs : db->fileSpaceNames()) {
    TRACE(TR_GENERAL, "%s(): Query Returned fs '%s' ...\n", kDoExpire, host::toUtf8(fs).c_str());
    auto crit = std::make_unique<ZrmDbObjQueryCriteria>();
    // At most 1024 characters are copied, and no terminator with them.
    size_t n = fs.size() < 1024 ? fs.size() : 1024;
    std::memcpy(crit->fsName, fs.data(), n * sizeof(qsChar));
    // Only active versions are asked for; enforceOne loads the inactive ones of the same file from
    // each.
    crit->objState = kStateActive;
    crit->objTypeMask = 0xFE;
    ZrmDbObjQueryHandle* h = db->ZrmDbObjDbQueryBegin(crit.get());
    if (h == nullptr) {
      rc = db->lastResult != 0 ? db->lastResult : RC_VS_NO_OUTPUT;
      TRACE(TR_GENERAL, "%s(): ZrmDbObjDbQueryBegin failed with rc = <%d>.\n", kDoExpire, rc);
      // Gives up before any deletion, even if earlier file spaces have already added ids.
      return exiting(kDoExpire, rc);
    }
    ZrmDbObjQueryResult* r = nullptr;
    while ((rc = db->ZrmDbObjDbGetNextQueryResult(h, &r)) == 0) {
      // Group members are left out here, as enforceOne would skip them anyway.
      if (r->groupId() == 0) {
        TRACE(TR_GENERAL, "%s: Adding objId = %s to our Policy List.\n", kDoExpire,
              zrmdbIdText(r->objId()).c_str());
        ids->push_back(r->objId());
      }
      // Each result is freed inside the loop, since only its id is needed later.
      ZrmDbObjectDatabase::ZrmDbObjDbFreeQueryResult(r);
    }
    // The end of the results is the normal way out of the loop and counts as success.
    if (rc == RC_ZRMDB_QUERY_END) rc = 0;
    db->ZrmDbObjDbQueryEnd(h);
  }
  if (rc != 0) return exiting(kDoExpire, rc);
  return exiting(kDoExpire, DoEnforcePolicyForVSDB(ids));
}

int DccPolicyEnforcer::PerformDataStoreExpiration(const void* session, const qsChar* node) {
  TRACE(TR_ENTER, "%s(): Entered... dataStoreType = %d\n", kExpire, dataStoreType_);
  // Tested before the parameters, so a node already marked answers 0 even with a null session.
  if (!ExpirationRequired(node)) {
    TRACE(TR_GENERAL, "%s(): Expiration not required at this time. Exiting.\n", kExpire);
    return exiting(kExpire, 0);
  }
  const std::u16string n = wide(node);
  if (dataStoreType_ == 0 || dataStore_ == nullptr || session == nullptr || n.empty()) {
    TRACE(TR_GENERAL, "%s(): Invalid parameter passed in. Exiting, rc = <%d>.\n", kExpire, RC_INVALID_PARM);
    return exiting(kExpire, RC_INVALID_PARM);
  }
  if (dataStoreType_ != 1) {
    TRACE(TR_GENERAL, "%s(): Unknown dataStoreType passed In. No operation done.\n", kExpire);
    return exiting(kExpire, 0);
  }
  std::vector<uint64_t> ids;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = lists_.find(Key(session, n));
    if (it != lists_.end()) ids = it->second;
  }
  // Refused while the session still has ids queued for this node; EnforcePolicy or DropPolicyLists
  // has to clear them first.
  if (!ids.empty()) {
    TRACE(TR_GENERAL, "%s(): Cannot Expire if in a middle of a transaction.\n", kDoExpire);
    return exiting(kExpire, -1);
  }
  if (!storeReady(node)) return exiting(kExpire, RC_INVALID_PARM);
  // ids is empty here and local to this call, so the expiration never touches the stored queues.
  return exiting(kExpire, DoExpirationForVSDB(&ids));
}
