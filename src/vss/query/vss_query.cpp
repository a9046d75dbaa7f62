/*
 * Turns the server's replies about VSS backups into vssQueryRespEntry records. A backup query
 * finds the top-level group leaders and gives each a request string; that string and the object id
 * then drive a member query, which can be repeated one level further down. vssHandleAllQuery joins
 * the two and refreshes each backup from its state object. The query functions open a transaction
 * on the session, send one query and read the replies to their end before the next query starts.
 * File-space ids come from the caller, a file spec or the correspondence table, which has to be
 * loaded beforehand.
 */
#include "vss/query/vss_query.h"

#include <cstring>
#include <memory>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "diskmap/snap_version_info.h"
#include "fileio/attrib/attrib_query.h"
#include "fileio/attrib/attrib_wire.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/file_spec_names.h"
#include "operation/inventory/corr_table.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/policy_set.h"
#include "session/core/sess.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_txn.h"
#include "vss/backup/local_backups.h"
#include "vss/names/vss_fs_names.h"
#include "vss/query/vss_request_str.h"
#include "vss/records/vss_request.h"
#include "vss/requestor/vss_report.h"
#include "vss/writers/vss_writer_components.h"

namespace {

// Compared with the whole high-level name, whereas kStatePrefix is matched just after the first
// character and kTempLeader is searched for anywhere in the name.
constexpr char16_t kMetadataHl[] = u"\\VSS_METADATA";
constexpr char16_t kStatePrefix[] = u"BACKUP_STATE";
constexpr char16_t kTempLeader[] = u"\\\\\\QLN_TEMP_GROUP_LEADER";
// The system-object type of every name record of a VSS query.
constexpr int32_t kVssSystemObjectType = 0x4000000;
// The owner of every VSS group object (baCreateGroupLeader inserts them
// with none).
constexpr qsChar kLeaderOwner[] = u"";
// The ordering of the backup queries.
constexpr uint8_t kQueryOrdering = 2;

// Owns one file spec and frees it on whichever return path is taken. Copying is disabled because
// two holders of one pointer would delete it twice.
struct SpecHolder {
  fileSpec* spec = nullptr;
  SpecHolder() = default;
  explicit SpecHolder(fileSpec* s) : spec(s) {}
  ~SpecHolder() {
    if (spec != nullptr) fmDeleteFileSpec(spec);
  }
  SpecHolder(const SpecHolder&) = delete;
  SpecHolder& operator=(const SpecHolder&) = delete;
};

// Lets optional names be handled as strings: null becomes the empty string, where constructing a
// u16string from null would be undefined.
std::u16string text(const qsChar* s) { return s == nullptr ? std::u16string() : std::u16string(s); }

// Compares from index 1 to step over the leading separator, so "\BACKUP_STATE1" matches. The size
// test comes first because compare() throws when its start lies beyond the end, as it would for an
// empty name.
bool isStateName(const std::u16string& hl) {
  return hl.size() > 1 && hl.compare(1, std::char_traits<char16_t>::length(kStatePrefix), kStatePrefix) == 0;
}

// A reply read with its record; the group list freed with the reply.
struct Reply {
  uint32_t fsID = 0;
  // Both name buffers are allocated once, zeroed, and reused by each read, so a caller has to copy
  // a name it wants to keep beyond the next reply.
  std::unique_ptr<qsChar[]> hl{new qsChar[CU_QRY_HL_CHARS]()};
  std::unique_ptr<qsChar[]> ll{new qsChar[CU_QRY_LL_CHARS]()};
  Attrib attrib{};
  ServerAttrib sa{};
  uint8_t isLeader = 0;
  ~Reply() { cuClearServerAttrib(&sa); }
  // Reads the next reply into the same object. The group list of the previous reply is released
  // and the attributes and leader flag are zeroed first, so that nothing of one object shows up in
  // the next.
  int read(Sess* sess, int utf8) {
    cuClearServerAttrib(&sa);
    std::memset(&attrib, 0, sizeof attrib);
    isLeader = 0;
    return fioGetBackQryResp(sess, &fsID, hl.get(), ll.get(), &attrib, nullptr, &sa, utf8, nullptr, &isLeader, 1,
                             nullptr, nullptr, nullptr);
  }
  // Told in a group other than its own: a member, not a top-level object.
  bool inOtherGroup() const {
    // A group id equal to the object's own id does not count: object 7 in group 7 is top-level,
    // while object 7 with a group 9, here or in the list below, is a member.
    if (sa.groupObjId != 0 && sa.groupObjId != sa.objId) return true;
    for (uint16_t i = 0; i < sa.groupCount && sa.groups != nullptr; ++i)
      if (sa.groups[i].id != sa.objId) return true;
    return false;
  }
};

// Not found counts as a normal end, so a query that matches nothing succeeds with an empty result
// instead of failing.
bool endOfReplies(int rc) { return rc == RC_FINISHED || rc == RC_NOT_FOUND; }

// The file-space id of spec, else of its name in corr. 0 with the id;
// 109 without either.
int fileSpaceId(const fileSpec* spec, const qsChar* fsName, uint32_t given, ctObject* corr, uint32_t* id) {
  *id = given != 0 ? given : (spec != nullptr ? spec->fsID : 0);
  // An explicit id wins over the one in the spec, and the table is consulted only when both are 0.
  // That is why a null table is acceptable as long as an id is known.
  if (*id != 0) return RC_OK;
  if (corr == nullptr) return RC_INVALID_PARM;
  corrEntry* e = corr->ctFindItem(0, fsName);
  *id = e != nullptr ? e->fsID : 0;
  // A name that is missing from the table still returns RC_OK, with the id 0; the caller has to
  // test the id as well as the code.
  return RC_OK;
}

// Joins path, caption and component name as "path|caption|name". componentOfDisplay takes the
// third field out again, so the order and the separator must change in both places together.
void displayOfComponent(const vssComponent_t& c, vssQueryRespEntry* e) {
  e->displayString = c.logicalPath + u"|" + c.caption + u"|" + c.componentName;
}

}  // namespace

// Flattens one reply into an entry that can outlive it. Each of spec, sAttr and attrib may be
// null; the fields they would fill then keep their defaults from the reset at the top.
void VssCreateQueryRespEntry(const qsChar* hl, const qsChar* ll, const fileSpec* spec,
                             const ServerAttrib* sAttr, const Attrib* attrib, uint8_t isGroupLeader,
                             vssQueryRespEntry* e) {
  *e = vssQueryRespEntry{};
  e->fsName = spec != nullptr ? text(spec->fs) : u"";
  e->fsId = spec != nullptr ? spec->fsID : 0;
  e->hl = text(hl);
  e->ll = text(ll);
  e->isGroupLeader = isGroupLeader;
  if (sAttr != nullptr) {
    e->serverAttr = *sAttr;
    // The struct copy above also copied the pointer to the group list, which belongs to the reply
    // and is freed at its next read. Dropping pointer and count together keeps the entry from
    // referring to freed memory.
    e->serverAttr.groups = nullptr;
    e->serverAttr.groupCount = 0;
    e->objType = sAttr->objType;
    e->objId = sAttr->objId;
    std::memcpy(e->restoreOrder, sAttr->restoreOrder.w, sizeof e->restoreOrder);
    e->activeState = sAttr->objState;
    std::memcpy(&e->insertDate, sAttr->insDate, sizeof e->insertDate);
    std::memcpy(&e->expirationDate, sAttr->expDate, sizeof e->expirationDate);
    e->groupType = sAttr->groupType;
    e->groupId = sAttr->groupObjId;
  }
  if (attrib != nullptr) {
    e->attrib = *attrib;
    // The management class pointer is not kept in the entry; its name is copied further down from
    // the source attrib, which still has the pointer.
    e->attrib.mcEntry = nullptr;
    e->copyGroupId = attrib->cgNum;
    e->mgmtClassId = attrib->mcNum;
    e->size = attrib->fileSize;
    // Only the low three bits of the type are the kind: a type of 0x0A gives 2.
    e->objKind = static_cast<uint8_t>(attrib->type & 7);
    if (attrib->mcEntry != nullptr && attrib->mcEntry->name != nullptr) e->mgmtClassName = attrib->mcEntry->name;
    // The dependent attributes are read as snapshot information only when their version says so.
    // Otherwise backup date, group fields and selectable stay at their defaults.
    if (attrib->dep.attribVersion == snapinfo::kVersion) {
      // The decoder works on the network form, so the attributes are converted back into a byte
      // block of snapinfo::kBytes before decoding.
      uint8_t block[snapinfo::kBytes] = {};
      lbDepAttribToNet(block, &attrib->dep);
      const snapVersionInfo info = snapInfoDecode(block);
      e->backupDate = info.backupDate;
      e->groupInfoByte = info.provider;
      e->groupFlags = info.status;
      e->groupInfoWord = info.copyType;
      e->selectable = (info.status & VSS_GROUP_SELECTABLE) != 0 ? 1 : 0;
    }
  }
  // Relies on objType having been set above. vssQueryBackup replaces this value with the backup
  // type parsed from the names.
  e->entryType = e->objType == VSS_OBJ_GROUP_LEADER ? VSS_ENTRY_GROUP : VSS_ENTRY_OBJECT;
}

// Lists the top-level backups of one file space. Entries are gathered in a local vector and moved
// to out only after the reply list has ended well, so a failure leaves out as it was.
int vssQueryBackup(const qsChar* request, const fileSpec* spec, uint8_t activeState,
                   const qsDate* pitDate, uint8_t objType, uint8_t destination, ctObject* corr,
                   std::vector<vssQueryRespEntry>* out, Sess* sess, uint32_t passThrough,
                   int useSpecNames) {
  static const char kFn[] = "vssQueryBackup";
  if (request == nullptr || spec == nullptr || sess == nullptr || out == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "An invalid parameter was passed");
    return RC_INVALID_PARM;
  }
  // A date whose year is 0 counts as no date, so callers may pass an empty qsDate instead of null.
  const bool pit = pitDate != nullptr && qsDateYear(pitDate) != 0;
  TRACE(TR_VSS, "%s(): query '%s' fs '%s' active state %d pit %d\n", kFn, vssU8(request).c_str(),
        vssU8(spec->fs).c_str(), activeState, pit ? 1 : 0);
  // A version that was current at the given date may be inactive today, so a point-in-time query
  // has to look at all states whatever the caller asked for.
  if (pit) activeState = VSS_QRY_STATE_ALL;
  std::u16string hl, ll;
  if (useSpecNames) {
    hl = text(spec->hl);
    ll = text(spec->ll);
  } else {
    // Builds the search pattern from the destination. With a spec name of "\X", the server
    // destination gives "\QLN*\X", the local one "\LOCAL*\X", and any other value "\*\X"; the
    // low-level name then matches everything.
    hl = u"\\";
    if (destination == VSS_DEST_SERVER) hl += u"QLN";
    else if (destination == VSS_DEST_LOCAL) hl += u"LOCAL";
    hl += u"*" + text(spec->hl);
    ll = u"\\*";
  }
  SpecHolder q(fmNewFileSpec(text(spec->fs).c_str(), hl.c_str(), ll.c_str()));
  if (q.spec == nullptr) {
    VSS_REPORT(kFn, RC_NO_MEMORY, "No memory to allocate file spec");
    return RC_NO_MEMORY;
  }
  fmSetGroupFlag(q.spec, 1);
  fmSetSystemObjectType(q.spec, kVssSystemObjectType);
  uint32_t fsId = 0;
  if (fileSpaceId(spec, spec->fs, 0, corr, &fsId) != RC_OK) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "expect a valid serverCorrTableP");
    return RC_INVALID_PARM;
  }
  // The lookup succeeded but the table has no such file space, so there is nothing to ask the
  // server for.
  if (fsId == 0) {
    TRACE(TR_VSS, "%s(): VSS fsID is 0\n", kFn);
    return RC_NOT_FOUND;
  }
  fmSetFsID(q.spec, fsId);
  cuNameSpec view;
  // The view is taken after the group flag, object type and file-space id have been set on the
  // spec, since the query is sent from the view. q stays alive for the whole function.
  fmGetNameSpec(q.spec, &view);
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    VSS_REPORT(kFn, rc, "cuBeginTxn() returned '%d'", rc);
    return rc;
  }
  rc = cuBackQryEnh(sess, sessGetString(sess, sessAttrId::nodeName), &view, objType, 0, 0,
                    kLeaderOwner, activeState, kQueryOrdering, pit ? pitDate : nullptr, 0,
                    0, passThrough);
  if (rc != RC_OK) {
    VSS_REPORT(kFn, rc, "cuBackQry() returned '%d'", rc);
    return rc;
  }
  std::vector<vssQueryRespEntry> found;
  Reply r;
  int failed = RC_OK;
  for (;;) {
    rc = r.read(sess, 0);
    if (rc != RC_OK) break;
    // After a name has failed to parse, the remaining replies are still read and discarded, so
    // that none is left on the session for the next query to pick up.
    if (failed != RC_OK) continue;  // read the list to its end
    const std::u16string rhl = r.hl.get();
    if (r.inOtherGroup()) {
      TRACE(TR_VSS, "%s(): not top level group, skipping..\n", kFn);
      continue;
    }
    if (rhl.find(kTempLeader) != std::u16string::npos) continue;  // a group still open
    vssQueryRespEntry e;
    VssCreateQueryRespEntry(r.hl.get(), r.ll.get(), q.spec, &r.sa, &r.attrib, r.isLeader, &e);
    // Only top-level objects get this far, so the group id copied from the reply is cleared; the
    // entry belongs to no parent.
    e.groupId = 0;
    vssComponent_t component;
    const int prc = vssParseCompGroupName(&component, fmGetAccessFsName(q.spec), r.hl.get(), r.ll.get());
    if (prc != RC_OK) {
      VSS_REPORT(kFn, prc, "vssParseCompGroupName() returned '%d'", prc);
      failed = prc;
      continue;
    }
    displayOfComponent(component, &e);
    e.backupDest = component.backupDest;
    e.entryType = component.backupType;
    // Uses the backup date and object id filled in by VssCreateQueryRespEntry, so it has to come
    // after that call.
    vssCreateRestRequestStr(spec->fs, r.hl.get(), r.ll.get(), e.backupDate, e.objId, &e.requestString);
    found.push_back(std::move(e));
  }
  // Tested before rc, which by now holds only the code that ended the loop and would hide the
  // parse error.
  if (failed != RC_OK) return failed;
  if (!endOfReplies(rc)) {
    VSS_REPORT(kFn, rc, "cuGetBackQryResp() returned '%d'", rc);
    return rc;
  }
  for (vssQueryRespEntry& e : found) out->push_back(std::move(e));
  return RC_OK;
}

// Lists the group leaders inside group groupId and, if stateInfo is given, reports the backup's
// state object through it. As in vssQueryBackup, out is extended only on success; stateInfo may
// already be filled when an error is returned.
int vssQueryGroupMembers(const qsChar* request, uint64_t groupId, ctObject* corr,
                         std::vector<vssQueryRespEntry>* out, Sess* sess, int metadata,
                         vssBackupStateInfo* stateInfo, const fileSpec* filter, uint32_t fsId,
                         uint32_t passThrough) {
  static const char kFn[] = "vssQueryGroupMembers";
  if (request == nullptr || sess == nullptr || out == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "An invalid parameter was passed");
    return RC_INVALID_PARM;
  }
  const std::u16string req(request);
  std::u16string fs;
  {
    // The request needs a non-empty file space, a non-empty second field and something other than
    // "^" after the second caret. "FS^A^B" has its carets at 2 and 4 and passes with fs "FS";
    // "FS^^B" and "^A^B" are refused. Only the file space is used here, as the group itself comes
    // from groupId.
    const size_t a = req.find(u'^');
    const size_t b = a == std::u16string::npos ? a : req.find(u'^', a + 1);
    if (a == 0 || b == std::u16string::npos || b == a + 1 || b + 1 >= req.size() || req[b + 1] == u'^') {
      VSS_REPORT(kFn, RC_NOT_FOUND, "Missing top-level group info");
      return RC_NOT_FOUND;
    }
    fs = req.substr(0, a);
  }
  SpecHolder q(fmNewFileSpec(fs.c_str(), u"", u""));
  if (q.spec == nullptr) {
    VSS_REPORT(kFn, RC_NO_MEMORY, "No memory to allocate file spec");
    return RC_NO_MEMORY;
  }
  fmSetGroupFlag(q.spec, 1);
  fmSetSystemObjectType(q.spec, kVssSystemObjectType);
  uint32_t id = 0;
  if (fileSpaceId(nullptr, fs.c_str(), fsId, corr, &id) != RC_OK) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "expect a valid serverCorrTableP");
    return RC_INVALID_PARM;
  }
  fmSetFsID(q.spec, id);
  cuNameSpec view;
  // The view is filled only for a filter, and the query below receives null instead of the
  // unfilled view when there is none.
  if (filter != nullptr) fmGetNameSpec(filter, &view);
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) {
    VSS_REPORT(kFn, rc, "cuBeginTxn() returned '%d'", rc);
    return rc;
  }
  rc = cuBackQryGroups(sess, sessGetString(sess, sessAttrId::nodeName), kLeaderOwner, id,
                       GROUP_TYPE_PEER, groupId, VSS_QRY_ANY_VSS_OBJECT, VSS_QRY_STATE_ALL,
                       filter != nullptr ? &view : nullptr, passThrough);
  if (rc != RC_OK) {
    VSS_REPORT(kFn, rc, "cuBackQueryGroups() returned '%d'", rc);
    return rc;
  }
  std::vector<vssQueryRespEntry> found;
  Reply r;
  int failed = RC_OK;
  for (;;) {
    rc = r.read(sess, 0);
    if (rc != RC_OK) break;
    if (failed != RC_OK) continue;
    // Components within a backup are themselves group leaders; plain objects of the group are
    // passed over.
    if (!r.isLeader) {
      TRACE(TR_VSS, "%s(): not a group leader, skipping...\n", kFn);
      continue;
    }
    const std::u16string rhl = r.hl.get();
    const bool state = isStateName(rhl);
    // Done before the metadata test below, so a caller that wants no metadata entries still gets
    // the state. If several state objects match, the last one read wins.
    if (state && stateInfo != nullptr) {
      vssQueryRespEntry s;
      VssCreateQueryRespEntry(r.hl.get(), r.ll.get(), q.spec, &r.sa, &r.attrib, r.isLeader, &s);
      stateInfo->found = true;
      stateInfo->backupDate = s.backupDate;
      stateInfo->size = s.size;
      stateInfo->groupInfoByte = s.groupInfoByte;
      stateInfo->groupFlags = s.groupFlags;
      stateInfo->groupInfoWord = s.groupInfoWord;
    }
    // These three kinds carry no component name: metadata, state and the group's own objects. They
    // must not reach vssParseCompGroupName, where an error would fail the whole query.
    const bool other = rhl == kMetadataHl || state || r.sa.objType == VSS_OBJ_GROUP_OWN;
    if (other && !metadata) continue;
    vssQueryRespEntry e;
    VssCreateQueryRespEntry(r.hl.get(), r.ll.get(), q.spec, &r.sa, &r.attrib, r.isLeader, &e);
    // The parent is the group that was asked for, whatever group id the reply carried.
    e.groupId = groupId;
    if (!other) {
      vssComponent_t component;
      const int prc = vssParseCompGroupName(&component, fmGetAccessFsName(q.spec), r.hl.get(), r.ll.get());
      if (prc != RC_OK) {
        VSS_REPORT(kFn, prc, "vssParseCompGroupName() returned '%d'", prc);
        failed = prc;
        continue;
      }
      displayOfComponent(component, &e);
      // Appends the member's id to the parent's string: "FS^A^B" becomes "FS^A^B^" and the id
      // text. The first two carets stay in place, so the result is accepted as a request for the
      // next level down.
      e.requestString = req + u"^" + vssObjectIdText(e.objId);
    } else {
      e.displayString = e.objType == VSS_OBJ_GROUP_OWN ? e.ll : e.hl + e.ll;
    }
    found.push_back(std::move(e));
  }
  if (failed != RC_OK) return failed;
  if (!endOfReplies(rc)) {
    VSS_REPORT(kFn, rc, "cuGetBackQryResp() returned '%d'", rc);
    return rc;
  }
  for (vssQueryRespEntry& e : found) out->push_back(std::move(e));
  return RC_OK;
}

// Works in two ways. A non-zero groupId lists that group's members and returns; otherwise the
// backups are listed and then each is completed from its state object.
int vssHandleAllQuery(const qsChar* request, const fileSpec* spec, uint8_t activeState,
                      const qsDate* pitDate, uint8_t objType, uint8_t destination, uint64_t groupId,
                      std::vector<vssQueryRespEntry>* out, Sess* sess, int metadata, ctObject* corr,
                      uint32_t passThrough, int useSpecNames) {
  static const char kFn[] = "vssHandleAllQuery";
  // out must start empty because the loop at the end walks all of it and would query again for
  // entries that were there before. Without a file-space id in the spec, the table is needed to
  // find one.
  if (request == nullptr || sess == nullptr || out == nullptr || !out->empty() ||
      ((spec == nullptr || spec->fsID == 0) && corr == nullptr)) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "Invalid parameter passed");
    return RC_INVALID_PARM;
  }
  int rc;
  if (groupId != 0) {
    rc = vssQueryGroupMembers(request, groupId, corr, out, sess, metadata, nullptr, nullptr,
                              spec != nullptr ? spec->fsID : 0, passThrough);
    if (rc != RC_OK)
      VSS_REPORT(kFn, rc, "vssQueryGroupMemmbers() for token '%s' returned '%d'", vssU8(request).c_str(), rc);
    return rc;
  }
  if (spec == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "Invalid parameter passed");
    return RC_INVALID_PARM;
  }
  const optStruct* opt = optGetGlobalOptions();
  // Missing global options are treated like a normal run, so the reconcile request is skipped only
  // when asrmode is set.
  if (opt == nullptr || !opt->v.asrmode) {
    rc = vssRequestLPMReconcile(sess, 0);
    if (rc != RC_OK) {
      VSS_REPORT(kFn, rc, "vssInformLpmOfQuery() returned rc = '%d'", rc);
      return rc;
    }
  }
  rc = vssQueryBackup(request, spec, activeState, pitDate, objType, destination, corr, out, sess, passThrough,
                      useSpecNames);
  if (rc != RC_OK) {
    VSS_REPORT(kFn, rc, "vssQueryBackup() for token '%s' returned '%d'", vssU8(request).c_str(), rc);
    return rc;
  }
  // Narrows the member queries below to state objects, so the other members of each backup need
  // not be sent.
  SpecHolder filter(fmNewFileSpec(u"", u"\\BACKUP_STATE*", u""));
  if (filter.spec == nullptr) {
    VSS_REPORT(kFn, RC_NO_MEMORY, "No memory to allocate file spec");
    return RC_NO_MEMORY;
  }
  fmSetGroupFlag(filter.spec, 1);
  for (vssQueryRespEntry& e : *out) {
    // Cleared for each backup: one without a state object keeps nothing of
    // the backup before it.
    vssBackupStateInfo info;
    // Receives the members only because the call requires a vector; what is used is info. An error
    // here returns with the backups already in out, some of them not yet completed.
    std::vector<vssQueryRespEntry> members;
    rc = vssQueryGroupMembers(e.requestString.c_str(), e.objId, corr, &members, sess, metadata, &info, filter.spec,
                              e.fsId, passThrough);
    if (rc != RC_OK) {
      VSS_REPORT(kFn, rc, "vssQueryGroupMemmbers() for token '%s' returned '%d'", vssU8(e.requestString).c_str(),
                 rc);
      return rc;
    }
    // The values in the state object replace those decoded from the group leader. A backup without
    // one keeps the leader's values.
    if (info.found) {
      e.backupDate = info.backupDate;
      e.size = info.size;
      e.groupInfoByte = info.groupInfoByte;
      e.groupFlags = info.groupFlags;
      e.groupInfoWord = info.groupInfoWord;
    }
  }
  return RC_OK;
}

// Makes its list from the correspondence table alone, so the table must have been loaded by the
// caller. Entries are appended as they are found and remain in out if a later name fails to parse.
int vssQueryFS(std::vector<vssWriterComponent_t>* out, const qsChar* writerFilter,
               const qsChar* componentFilter, ctObject* corr, Sess* sess) {
  static const char kFn[] = "vssQueryFS";
  (void)sess;
  if (out == nullptr || corr == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "An invalid parameter was passed");
    return RC_INVALID_PARM;
  }
  const std::u16string writer = text(writerFilter), comp = text(componentFilter);
  for (corrEntry* e = corr->ctGetNextEntry(nullptr); e != nullptr; e = corr->ctGetNextEntry(e)) {
    // Other file-space types are skipped before parsing, since a name that does not parse ends the
    // walk with an error.
    if (e->fsType == nullptr || std::u16string(e->fsType) != u"VSS" || e->fsName == nullptr) continue;
    vssComponent_t c;
    const int rc = vssParseFSName(&c, e->fsName);
    if (rc != RC_OK) {
      VSS_REPORT(kFn, rc, "vssParseFSName() returned '%d'", rc);
      return rc;
    }
    // An empty or null filter matches everything; a given one must be equal, including case. The
    // component filter below works the same way.
    if (!writer.empty() && writer != c.writerName) {
      TRACE(TR_VSS, "%s(): writer '%s' skipped\n", kFn, vssU8(c.writerName).c_str());
      continue;
    }
    if (!comp.empty() && comp != c.componentName) {
      TRACE(TR_VSS, "%s(): component '%s' skipped\n", kFn, vssU8(c.componentName).c_str());
      continue;
    }
    vssWriterComponent_t w;
    w.type = c.usage;
    w.writerName = c.writerName;
    w.componentName = c.componentName;
    w.caption = c.caption;
    w.isWriter = 0;
    w.selectable = 1;
    w.level = 0;
    w.group = 0;
    // Here the request string is the plain file-space name, without carets;
    // vssQueryBackupsCallback uses it as the file space of a new spec and as a key into the table.
    w.requestString = e->fsName;
    out->push_back(std::move(w));
  }
  return RC_OK;
}

// Finds an active group leader matching spec and writes its names back into spec. RC_OK with
// *groupId 0 means there was none; copyGroup and the names are then left unchanged.
int vssFindBackup(Sess* sess, fileSpec* spec, uint32_t* copyGroup, uint64_t* groupId, uint32_t passThrough) {
  static const char kFn[] = "vssFindBackup";
  if (sess == nullptr || spec == nullptr || copyGroup == nullptr || groupId == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "An invalid parameter was passed");
    return RC_INVALID_PARM;
  }
  *groupId = 0;
  cuNameSpec view;
  fmGetNameSpec(spec, &view);
  int rc = cuBeginTxn(sess);
  if (rc == RC_OK)
    rc = cuBackQryEnh(sess, sessGetString(sess, sessAttrId::nodeName), &view, VSS_OBJ_GROUP_LEADER, 0, 0,
                      kLeaderOwner, VSS_QRY_STATE_ACTIVE, kQueryOrdering, nullptr, 0, 0,
                      passThrough);
  if (rc != RC_OK) return rc;
  Reply r;
  std::u16string hl, ll;
  // Runs until the replies end instead of stopping at the first leader, which also empties the
  // session. With several leaders the last one read is the result.
  for (;;) {
    rc = r.read(sess, 0);
    if (rc != RC_OK) break;
    if (!r.isLeader) continue;
    hl = r.hl.get();
    ll = r.ll.get();
    *groupId = r.sa.objId;
    *copyGroup = r.attrib.cgNum;
  }
  if (!endOfReplies(rc)) return rc;
  // The names are changed only now, after the query that used them has ended, and only if a leader
  // was found.
  if (*groupId != 0 && (fmSetHl(spec, hl.c_str()) != RC_OK || fmSetLl(spec, ll.c_str()) != RC_OK))
    return RC_NO_MEMORY;
  return RC_OK;
}

namespace {

// The third "|" field of a component's display string.
std::u16string componentOfDisplay(const std::u16string& display) {
  // For "P|C|N" the bars are at 1 and 3 and the result is "N". With fewer than two bars the result
  // is empty; further bars stay part of the name.
  const size_t a = display.find(u'|');
  const size_t b = a == std::u16string::npos ? a : display.find(u'|', a + 1);
  return b == std::u16string::npos ? u"" : display.substr(b + 1);
}

// Folds only the letters a to z, by subtracting 32 ("a" 97 to "A" 65). All other characters,
// accented letters included, must be identical.
bool sameNoCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Searches three levels: the active server backups, their members named "Bootable", and the
// components below those. groupId is cleared at the start, while date is written only on a match.
int vssQueryForGroup(Sess* sess, const qsChar* fsName, const qsChar* hl, const qsChar* componentName,
                     uint64_t* groupId, qsDate* date, ctObject* corr, uint32_t passThrough,
                     int useSpecNames) {
  static const char kFn[] = "vssQueryForGroup";
  if (sess == nullptr || fsName == nullptr || componentName == nullptr || groupId == nullptr || date == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "An invalid parameter was passed");
    return RC_INVALID_PARM;
  }
  *groupId = 0;
  // The component name narrows the server query only when useSpecNames is 1; otherwise it is
  // compared with the results at the end.
  SpecHolder spec(fmNewFileSpec(fsName, hl != nullptr ? hl : u"", useSpecNames == 1 ? componentName : u""));
  if (spec.spec == nullptr) {
    VSS_REPORT(kFn, RC_NO_MEMORY, "No memory to allocate file spec");
    return RC_NO_MEMORY;
  }
  fmSetGroupFlag(spec.spec, 1);
  std::vector<vssQueryRespEntry> backups;
  int rc = vssHandleAllQuery(fsName, spec.spec, VSS_QRY_STATE_ACTIVE, nullptr, VSS_QRY_ANY_VSS_OBJECT,
                             VSS_DEST_SERVER, 0, &backups, sess, 0, corr, passThrough, useSpecNames);
  if (rc != RC_OK) return rc;
  const std::u16string wanted(componentName);
  for (const vssQueryRespEntry& b : backups) {
    std::vector<vssQueryRespEntry> members;
    rc = vssQueryGroupMembers(b.requestString.c_str(), b.objId, corr, &members, sess, 0, nullptr, nullptr, b.fsId,
                              passThrough);
    for (const vssQueryRespEntry& m : members) {
      // "Bootable" is matched without regard to case, but the wanted component name below must
      // match exactly.
      if (!sameNoCase(componentOfDisplay(m.displayString), u"Bootable")) continue;
      std::vector<vssQueryRespEntry> below;
      rc = vssQueryGroupMembers(m.requestString.c_str(), m.objId, corr, &below, sess, 0, nullptr, nullptr, b.fsId,
                                passThrough);
      for (const vssQueryRespEntry& c : below) {
        // The search goes on after a match, so the last matching component in reply order supplies
        // both id and date.
        if (componentOfDisplay(c.displayString) != wanted) continue;
        *groupId = c.objId;
        *date = c.backupDate;
      }
    }
  }
  return rc;
}

// Appends one file spec per VSS file space of the node. The caller owns the specs and frees them
// with fmDeleteFileSpec, including those already appended when an error is returned.
int vssQueryBackupsCallback(Sess* sess, std::vector<fileSpec*>* specs) {
  static const char kFn[] = "vssQueryBackupsCallback";
  if (sess == nullptr || specs == nullptr) {
    VSS_REPORT(kFn, RC_INVALID_PARM, "Invalid parameter passed to function.");
    return RC_INVALID_PARM;
  }
  ctObject* corr = new_CorrSTable(sessGetString(sess, sessAttrId::nodeName), nullptr, 0, 0, nullptr, 0);
  if (corr == nullptr) {
    VSS_REPORT(kFn, RC_NO_MEMORY, "No memory to allocate correspondence table");
    return RC_NO_MEMORY;
  }
  // Deletes the table on each of the returns below.
  struct TableHolder {
    ctObject* t;
    ~TableHolder() { delete_CorrSTable(t); }
  } holder{corr};
  // The table has to be filled before vssQueryFS walks it and ctFindItem searches it.
  int rc = corr->ctGetTable(sess);
  if (rc != RC_OK) return rc;
  std::vector<vssWriterComponent_t> spaces;
  if ((rc = vssQueryFS(&spaces, nullptr, nullptr, corr, sess)) != RC_OK) return rc;
  for (const vssWriterComponent_t& w : spaces) {
    // A component "X" with caption "C" gives the names "\*X" and "\C".
    const std::u16string hl = u"\\*" + w.componentName, ll = u"\\" + w.caption;
    fileSpec* spec = fmNewFileSpec(w.requestString.c_str(), hl.c_str(), ll.c_str());
    if (spec == nullptr) {
      TRACE(TR_VSS, "%s(): fmNewFileSpec() failed\n", kFn);
      return RC_NO_MEMORY;
    }
    fmSetGroupFlag(spec, 1);
    fmSetSystemObjectType(spec, kVssSystemObjectType);
    corrEntry* e = corr->ctFindItem(0, w.requestString.c_str());
    if (e == nullptr || e->fsID == 0) {
      TRACE(TR_VSS, "%s(): VSS fsID is 0\n", kFn);
      // Until push_back hands it over, the spec belongs to this loop and has to be freed on each
      // error return.
      fmDeleteFileSpec(spec);
      return RC_NOT_FOUND;
    }
    fmSetFsID(spec, e->fsID);
    std::vector<vssQueryRespEntry> backups;
    rc = vssQueryBackup(w.requestString.c_str(), spec, VSS_QRY_STATE_ACTIVE, nullptr, VSS_QRY_ANY_VSS_OBJECT,
                        VSS_DEST_BOTH, corr, &backups, sess, 0, 0);
    if (rc != RC_OK) {
      fmDeleteFileSpec(spec);
      return rc;
    }
    // When the file space has backups, the spec gets the low-level name of the last one and a
    // wildcard for the high-level name. Without backups it keeps the names built from component
    // and caption.
    if (!backups.empty() && !backups.back().hl.empty()) {
      if (fmSetHl(spec, u"\\*") != RC_OK || fmSetLl(spec, backups.back().ll.c_str()) != RC_OK) {
        fmDeleteFileSpec(spec);
        return RC_NO_MEMORY;
      }
    }
    specs->push_back(spec);
  }
  // A node without VSS file spaces yields one spec with empty names, so a successful call adds at
  // least one element.
  if (spaces.empty()) {
    fileSpec* spec = fmNewFileSpec(u"", u"", u"");
    if (spec == nullptr) return RC_NO_MEMORY;
    specs->push_back(spec);
  }
  return RC_OK;
}
