// DccPolicyEnforcer: the backup copy group's limits, applied by the
// snapshot-manager mode to its own objects database as a server applies
// them. During a transaction the session manager lists the ids of the
// objects it inserts or renames; at the transaction's end EnforcePolicy
// trims each listed object to its copy group's versions-data-exists limit
// (oldest inactive versions first) and deletes the inactive versions kept
// longer than its retain-extra-versions days. PerformDataStoreExpiration
// lists every active object of the node and does the same.
//
// What it keeps to:
//   - a policy list per session and node: ids are enforced only in the
//     database of the node they were listed for, and only while that
//     node's database is the open one;
//   - an active version is never deleted, nor a group member by itself (a
//     group goes with its leader);
//   - an inactive version's retention counts from the day it became
//     inactive (its expire date, else its insert date);
//   - the versions-data-deleted and retain-only-version values are not
//     applied;
//   - no expiration pass while a transaction of the session has listed ids.
//
// Thread-safety: every operation may be called from any thread; the lists
// have their own lock, the database work runs under the holder's lock that
// the caller holds (zrmdb_holder.h).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/string/qschar.h"

class ZrmDbObjectDatabase;

class DccPolicyEnforcer {
 public:
  // dataStoreType 1 is the objects database ("VSDB"); any other non-zero
  // type is accepted and does nothing.
  DccPolicyEnforcer(int dataStoreType, ZrmDbObjectDatabase* dataStore);
  ~DccPolicyEnforcer();
  DccPolicyEnforcer(const DccPolicyEnforcer&) = delete;
  DccPolicyEnforcer& operator=(const DccPolicyEnforcer&) = delete;

  // session tells the callers apart (the session manager passes itself);
  // node is the node whose objects database holds the id. 0; 109 for no
  // session or node; 102 without memory.
  int AddObjectToPolicyList(const void* session, const qsChar* node, uint64_t objId);
  size_t GetPolicyListCount(const void* session, const qsChar* node) const;
  // Enforces the list of (session, node) and empties it. The objects
  // database must be open for node (109 otherwise, the list kept). 0; 109
  // for a missing type, store or name; a look-up's code (the rest of the
  // list passed over); a policy look-up's code at once (the list kept).
  int EnforcePolicy(const void* session, const qsChar* node);
  // Lists every active object of node's open database and enforces them,
  // while expiration is required for node. 0; -1 while the session's list
  // for node holds ids; 109; a query's code.
  int PerformDataStoreExpiration(const void* session, const qsChar* node);
  // The backup-query handlers clear it after an expiration that answered
  // 0: the pass then runs once per node and process.
  bool ExpirationRequired(const qsChar* node) const;
  void ClearExpirationRequired(const qsChar* node);
  // Forgets every list of the session (its end).
  void DropPolicyLists(const void* session);

  int dataStoreType() const { return dataStoreType_; }

 private:
  using Key = std::pair<const void*, std::u16string>;
  int DoEnforcePolicyForVSDB(std::vector<uint64_t>* ids);
  int DoExpirationForVSDB(std::vector<uint64_t>* ids);
  int enforceOne(uint64_t id, int* rc, std::set<uint64_t>* gone);
  bool storeReady(const qsChar* node) const;

  int dataStoreType_;
  ZrmDbObjectDatabase* dataStore_;
  mutable std::mutex mutex_;
  std::map<Key, std::vector<uint64_t>> lists_;
  std::set<std::u16string> expired_;
};
