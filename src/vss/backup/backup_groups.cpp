/*
 * Brings the group leaders of a VSS backup request to their final state on the server and finds
 * the component a given leader belongs to. The request is found by its handle, or all requests are
 * tried in turn, and the work is then a walk over its components. Each component keeps its leader
 * ids and their records in arrays indexed by destination minus one. The update swaps re-linked
 * leader ids in the component itself, so a later close acts on the new ids. File specs are built
 * for each verb and freed here, except the one a look-up hands to its caller.
 */
#include "vss/backup/backup_groups.h"

#include <cstring>

#include "backup/txn/group_leader.h"
#include "backup/walk/obj_enum_group.h"
#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "diskmap/lpm_manager.h"
#include "diskmap/snap_version_info.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_wire.h"
#include "fileio/names/file_spec.h"
#include "session/core/sess.h"
#include "session/verbs/cu_event_log.h"
#include "vss/backup/local_backups.h"
#include "vss/names/vss_fs_names.h"
#include "vss/names/vss_leader_names.h"
#include "vss/records/vss_request.h"
#include "vss/requestor/vss_report.h"
#include "vss/requestor/vss_requestor.h"

namespace {

constexpr uint8_t kGroupObjType = 20;
constexpr int32_t kVssSystemObjectType = 0x4000000;

// Holds the session's lock for a walk.
struct SessionLock {
  Sess* sess;
  explicit SessionLock(Sess* s) : sess(s) { sessLock(sess, GETLOCK); }
  ~SessionLock() { sessLock(sess, FREELOCK); }
  // A copy would free the session's lock a second time, so copying is ruled out. The destructor
  // frees it on early returns as well.
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;
};

// Null when there is no list or no request at that handle; callers must test for it.
vssRequest* requestOf(VssRequestor* requestor, uint8_t handle) {
  qsLinkedList* list = requestor->requestList;
  qsListNode* node = list != nullptr ? list->getAt(list, handle) : nullptr;
  return node != nullptr ? static_cast<vssRequest*>(list->getData(list, node)) : nullptr;
}

// The function cannot end the walk, so callers that need to stop keep a flag and return at once
// for the remaining components. It must not remove the component it is given, as the next node is
// reached from it.
template <typename F>
void forEachComponent(vssRequest* request, F f) {
  qsLinkedList* list = request->componentList;
  if (list == nullptr) return;
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n))
    f(*static_cast<vssComponent_t*>(list->getData(list, n)));
}

// The caller owns the spec and must free it with fmDeleteFileSpec; null means no memory.
fileSpec* groupSpec(const vssComponent_t& c, const std::u16string& hl, const std::u16string& ll) {
  fileSpec* s = fmNewFileSpec(c.fsName.c_str(), hl.c_str(), ll.c_str());
  if (s == nullptr) return nullptr;
  fmSetFsID(s, static_cast<uint32_t>(c.fsId));
  fmSetGroupFlag(s, 1);
  fmSetSystemObjectType(s, kVssSystemObjectType);
  // The leaders were made with their names as spelled (baCreateGroupLeader):
  // their updates and renames name them alike, not upper-cased.
  s->bIsFSCaseSensitive = 1;
  return s;
}

// Whether a component's full path lies within (or is) an ancestor's:
// equal, or the ancestor's path followed by "\" (so "Top\DB10" is not
// within "Top\DB1").
bool within(const std::u16string& path, const std::u16string& ancestor) {
  // The helper takes the ancestor first, the reverse of the order here.
  return vssGroupPathWithin(ancestor, path);
}

}  // namespace

void vssComponentLeaderNames(const vssComponent_t& c, const qsDate& date, uint8_t destination, std::u16string* hl,
                             std::u16string* ll) {
  // The date decides which backup's group is named: close and update pass the component's own
  // backup date, the look-up for re-linked groups the previous one.
  const qsChar* writer = c.usage == VSS_USAGE_SYSTEM_STATE ? c.writerName.c_str() : nullptr;
  vssBuildGroupLeaderNames(c.logicalPath.c_str(), c.componentName.c_str(), writer, c.caption.c_str(), date,
                           destination, c.backupType, c.ancestryLevel, hl, ll, c.isWriterComponent, 0);
}

int vssUpdateGroups(VssRequestor* requestor, uint8_t handle, Sess* sess) {
  static const char kFn[] = "vssUpdateGroups";
  if (requestor == nullptr || requestor->exportMode) return RC_OK;
  TRACE(TR_VSS, "%s(): Update group for request handle '%d'\n", kFn, handle);
  if (requestor->requestList == nullptr || sess == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "Can't find request list");
    return RC_INVALID_PARM;
  }
  // Declared outside the locked block because the registrations further down still use it after
  // the lock is released.
  vssRequest* request = nullptr;
  {
    SessionLock lock(sess);
    request = requestOf(requestor, handle);
    if (request == nullptr) {
      VSS_REPORT(kFn, RC_INVALID_PARM, "Can't find node in request list");
      return RC_INVALID_PARM;
    }
    TRACE(TR_VSS, "%s(): updating group for request '%s'\n", kFn, vssU8(request->name).c_str());
    // Own bytes, and the groups the engine re-linked to the previous backup.
    forEachComponent(request, [](vssComponent_t& c) {
      for (void* o : c.objectList) {
        const auto* g = static_cast<const baEnumGroup*>(o);
        if (g == nullptr) continue;
        // Adds to what the component already holds, so a second call for the same request would
        // count these bytes again.
        c.ownBytes += g->byteTotal;
        if (!g->relinked) continue;
        const vssObjectId leader{g->leaderIdLo, g->leaderIdHi};
        for (vssObjectId& id : c.groupLeaderId)
          if (id == leader) {
            // From here on the component refers to the previous backup's group, which is why the
            // id is replaced and not just marked.
            id = vssObjectId{g->serverIdLo, g->serverIdHi};
            // The flag stands for the whole component: once it is set, the update below passes
            // over both destinations.
            c.leaderReplaced = 1;
          }
      }
    });
    // Totals: each component and every one within it.
    forEachComponent(request, [request](vssComponent_t& c) {
      // A pass of its own, since every component's own bytes must be complete first. A path is
      // within itself, so its own bytes count too. With 10 bytes in "Top", 5 in "Top\DB1" and 7 in
      // "Top\DB10", the totals are 22, 5 and 7.
      forEachComponent(request, [&c](vssComponent_t& other) {
        if (within(other.fullPath, c.fullPath)) c.totalBytes += other.ownBytes;
      });
    });
    int failedRc = RC_OK;
    forEachComponent(request, [&](vssComponent_t& c) {
      if (failedRc != RC_OK) return;
      for (uint8_t d = VSS_DEST_LOCAL; d <= VSS_DEST_SERVER; ++d) {
        // Id 0 means that no leader exists for this destination.
        if (c.groupLeaderId[d - 1].value() == 0 || c.leaderReplaced) continue;
        std::u16string hl, ll;
        // The leader of a top component is updated under its backup-state names, the lower ones
        // under their own leader names.
        if (c.ancestryLevel == 1) vssGetBackupStateNames(d, c.backupDate, &hl, &ll);
        else vssComponentLeaderNames(c, c.backupDate, d, &hl, &ll);
        fileSpec* spec = groupSpec(c, hl, ll);
        if (spec == nullptr) {
          VSS_REPORT(kFn, RC_NO_MEMORY, "Allocate memory for file spec.\n");
          failedRc = RC_NO_MEMORY;
          return;
        }
        // A copy, because the component's kept record is read again by the close and by the
        // look-up and must not take on the new size and flags.
        Attrib record = c.leaderAttrib[d - 1];
        TRACE(TR_VSS, "%s(): updating group leader '%s', mc='%d', cg='%d'\n", kFn, vssU8(hl + ll).c_str(),
              static_cast<int>(record.mcNum), static_cast<int>(record.cgNum));
        record.fileSize = c.totalBytes;
        // The group block is turned into bytes and decoded to get at its parts. Date and
        // destination type go back as they were; only the status passes through
        // vssGroupUpdatedFlags.
        uint8_t block[snapinfo::kBytes] = {};
        lbDepAttribToNet(block, &record.dep);
        const snapVersionInfo info = snapInfoDecode(block);
        vssGroupBlockToAttrib(info.backupDate, info.destType, vssGroupUpdatedFlags(info.status), &record);
        const int rc = baUpdateGroupLeader(sess, spec, kGroupObjType, &record);
        if (rc != RC_OK)
          VSS_REPORT(kFn, rc, "baUpdateGroupLeader() for file '%s' returned rc=%d", vssU8(hl + ll).c_str(), rc);
        fmDeleteFileSpec(spec);
      }
      // Logged once per top component and not per destination, even where an update was reported
      // as failed or was skipped.
      if (c.ancestryLevel == 1) {
        std::u16string application, instance;
        vssGetReportNames(c.caption, c.writerName, &application, c.componentName, c.backupType, &instance,
                          nullptr);
        cuLogEvent(EVENT_TO_SERVER, sess, MSG_VSS_BACKUP_ENDED, vssU8(application).c_str(),
                   vssU8(instance).c_str());
      }
    });
    // Only a lack of memory gets here; it also keeps the registrations from being committed.
    if (failedRc != RC_OK) return failedRc;
  }
  if (vssSkipLocalPolicy() || requestor->importMode) return RC_OK;
  if (requestor->localPolicyManagerP == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "vssRequestor->GetLPM() is NULL.");
    return RC_INVALID_PARM;
  }
  bool stop = false;
  forEachComponent(request, [&](vssComponent_t& c) {
    if (stop) return;
    if (c.backupDest == VSS_DEST_LOCAL) {
      TRACE(TR_VSS, "%s(): Backup dest is LOCAL only. Skipping lpmCommitBackupRegistration.\n", kFn);
      // Ends the walk for all the components that follow, not just for this one.
      stop = true;
      return;
    }
    // Only the server's container id is tested; the local one is passed on below even when it is
    // 0.
    if (c.containerObjectId[VSS_DEST_SERVER - 1].value() == 0) {
      TRACE(TR_VSS, "%s(): dcObjId was zero. Won't do anything!\n", kFn);
      return;
    }
    // The order is fixed by the destination index: local first, then server.
    const uint64_t ids[2] = {c.containerObjectId[0].value(), c.containerObjectId[1].value()};
    const int rc = requestor->localPolicyManagerP->lpmCommitBackupRegistration(sess, ids);
    if (rc != RC_OK) VSS_REPORT(kFn, rc, "lpmCommitBackupRegistration returned rc=%d", rc);
  });
  return RC_OK;
}

int vssCloseGroups(VssRequestor* requestor, uint8_t handle, uint8_t destinations, Sess* sess) {
  static const char kFn[] = "vssCloseGroups";
  if (requestor == nullptr || requestor->exportMode) return RC_OK;
  if (requestor->requestList == nullptr || sess == nullptr) return RC_INVALID_PARM;
  // Taken before the request is looked up, so the list is read under the lock as well.
  SessionLock lock(sess);
  vssRequest* request = requestOf(requestor, handle);
  if (request == nullptr) return RC_INVALID_PARM;
  TRACE(TR_VSS, "%s(): close group for request handle '%d' backup dest '%d'\n", kFn, handle, destinations);
  int failedRc = RC_OK;
  forEachComponent(request, [&](vssComponent_t& c) {
    if (failedRc != RC_OK) return;
    for (uint8_t d = VSS_DEST_LOCAL; d <= VSS_DEST_SERVER; ++d) {
      const vssObjectId id = c.groupLeaderId[d - 1];
      // Here d serves both as bit and as index: destinations 3 closes both groups, 2 passes over d
      // = 1 and closes the server's. A component whose backup state was not created is left alone.
      if ((destinations & d) == 0 || id.value() == 0 || !c.backupStateCreated) continue;
      std::u16string hl, ll;
      vssComponentLeaderNames(c, c.backupDate, d, &hl, &ll);
      fileSpec* spec = groupSpec(c, hl, ll);
      if (spec == nullptr) {
        VSS_REPORT(kFn, RC_NO_MEMORY, "Allocate memory for file spec.\n");
        failedRc = RC_NO_MEMORY;
        return;
      }
      const Attrib& record = c.leaderAttrib[d - 1];
      TRACE(TR_VSS, "%s(): closing group leader '%s', mc='%d', cg='%d'\n", kFn, vssU8(hl + ll).c_str(),
            static_cast<int>(record.mcNum), static_cast<int>(record.cgNum));
      // Unlike the update, the close also passes the leader's id, together with the class and copy
      // group numbers of the kept record.
      const int rc = baCloseGroupLeader(sess, spec, kGroupObjType, id.lo, id.hi, record.mcNum, record.cgNum);
      if (rc != RC_OK)
        VSS_REPORT(kFn, rc, "baCloseGroupLeader() for file '%s' returned rc=%d", vssU8(hl + ll).c_str(), rc);
      fmDeleteFileSpec(spec);
    }
  });
  return failedRc;
}

namespace {

// A component qualifies only if one of its enumeration requests names the leader and the leader is
// also among its own ids. The low half of the id comes first here.
int groupInfoOf(vssRequest* request, uint32_t leaderLo, uint32_t leaderHi, fileSpec** spec, Attrib* attrib) {
  static const char kFn[] = "vssGetGroupInfoForComponent";
  TRACE(TR_VSS, "%s(): get group info for request '%s' group '%u.%u'\n", kFn, vssU8(request->name).c_str(),
        leaderHi, leaderLo);
  const vssObjectId wanted{leaderLo, leaderHi};
  int rc = RC_OK;
  bool done = false;
  forEachComponent(request, [&](vssComponent_t& c) {
    if (done) return;
    bool hasRequest = false;
    for (void* o : c.objectList) {
      const auto* g = static_cast<const baEnumGroup*>(o);
      if (g != nullptr && g->leaderIdLo == leaderLo && g->leaderIdHi == leaderHi) hasRequest = true;
    }
    if (!hasRequest) return;
    for (uint8_t d = VSS_DEST_LOCAL; d <= VSS_DEST_SERVER && !done; ++d) {
      if (!(c.groupLeaderId[d - 1] == wanted)) continue;
      // Set before the spec is built, so that a failure ends the walk too and no later component
      // can overwrite the result.
      done = true;
      std::u16string hl, ll;
      // The group to be found belongs to the previous backup, so its names carry that date.
      vssComponentLeaderNames(c, c.previousBackupDate, d, &hl, &ll);
      *spec = groupSpec(c, hl, ll);
      if (*spec == nullptr) {
        VSS_REPORT(kFn, RC_NO_MEMORY, "Allocate memory for file spec.\n");
        rc = RC_NO_MEMORY;
        return;
      }
      *attrib = c.leaderAttrib[d - 1];
    }
  });
  return rc;
}

}  // namespace

// Leaves the spec pointer untouched when no component has the leader and still returns 0, so the
// caller should set it to null beforehand to tell the cases apart. The session is only checked for
// null; no lock is taken.
int vssGetGroupInfoForComponent(VssRequestor* requestor, uint8_t handle, Sess* sess, uint32_t leaderLo,
                                uint32_t leaderHi, fileSpec** spec, Attrib* attrib) {
  static const char kFn[] = "vssGetGroupInfoForComponent";
  TRACE(TR_VSS, "%s(): Get group info for request handle '%d'\n", kFn, handle);
  if (requestor == nullptr || requestor->requestList == nullptr || sess == nullptr || spec == nullptr ||
      attrib == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "Can't find request list");
    return RC_INVALID_PARM;
  }
  vssRequest* request = requestOf(requestor, handle);
  if (request == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "Can't find node in request list");
    return RC_INVALID_PARM;
  }
  return groupInfoOf(request, leaderLo, leaderHi, spec, attrib);
}

int vssGroupLeaderOfRequestor(VssRequestor* requestor, uint32_t leaderHi, uint32_t leaderLo, fileSpec** spec,
                              Attrib* attrib) {
  if (requestor == nullptr || requestor->requestList == nullptr || spec == nullptr || attrib == nullptr)
    return RC_INVALID_PARM;
  *spec = nullptr;
  // The spec pointer was cleared above because the loop tells a find from a miss by it; the return
  // code is 0 in both cases.
  qsLinkedList* list = requestor->requestList;
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
    // This function takes the high half of the id first, the helper the low half, so the two
    // change places in the call.
    const int rc = groupInfoOf(static_cast<vssRequest*>(list->getData(list, n)), leaderLo, leaderHi, spec, attrib);
    // Stops at the first request that has the leader, or at the first failure.
    if (rc != RC_OK || *spec != nullptr) return rc;
  }
  return RC_NOT_FOUND;
}
