// The objects database's changes beyond one version: rebinding, groups
// and renaming.
#include <cstring>
#include <map>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "vserver/zrmdb/zrmdb_obj_db.h"
#include "vserver/zrmdb/zrmdb_obj_internal.h"

using namespace zdbfmt;
using namespace zrmdb_obj;

#define OB_LOG(...) TRLOG(TR_ZRMDBOBJDB, __VA_ARGS__)

// ---- rebinding ----

int ZrmDbObjectDatabase::RebindObjectVersion(uint64_t id, const std::u16string& cls) {
  ZrmDbLock g(&op_);
  if (id == 0 || cls.empty()) return lastResult = -1;
  // The field holds two bytes a character and keeps one character free for the terminator, so a
  // longer name is refused rather than cut.
  if (cls.size() > kPolicyNameBytes / 2 - 1) return lastResult = RC_INVALID_PARM;
  std::u16string key;
  std::string r;
  std::unique_ptr<ZrmDbObjQueryResult> v(QueryObjectVersion(id, &key, &r, nullptr, nullptr));
  if (!v) return lastResult != 0 ? lastResult : RC_FILE_NOT_FOUND;
  // A version already bound to the class costs no write, so a group or object rebind that stopped
  // on an error can be run again over the versions it had finished.
  if (v->mgmtClass() == cls) return lastResult = 0;
  zrmdbPutText(bytes(r), kObClass, kPolicyNameBytes, cls);
  if (int rc = writeRecord(key, r); rc != 0) return lastResult = rc;
  if (v->state() == kStateActive) {
    std::u16string verKey;
    std::string ver;
    if (int rc = QueryObjectVersionInfo(v->fsName, v->dirName, v->fileName, nullptr, &verKey, &ver); rc != 0)
      return lastResult = rc;
    zrmdbPutText(bytes(ver), kVerActiveClass, kPolicyNameBytes, cls);
    if (int rc = writeRecord(verKey, ver); rc != 0) return lastResult = rc;
  }
  return lastResult = 0;
}

// Depth first: each member is rebound, then the members it leads. It takes no lock of its own;
// each RebindObjectVersion locks for itself. The first error ends the walk, and the versions
// before it keep the new class.
int ZrmDbObjectDatabase::RebindGroup(ZrmDbGroupMemberList* list, const std::u16string& cls, int depth) {
  if (list == nullptr) return lastResult = -1;
  for (ZrmDbGroupMember& m : *list) {
    int rc = RebindObjectVersion(m.result->objId(), cls);
    if (rc != 0) return rc;
    if (m.subList) {
      rc = RebindGroup(m.subList.get(), cls, depth + 1);
      if (rc != 0) return rc;
    }
  }
  return lastResult = 0;
}

// Turns the policy numbers into names, then rebinds the versions of the object that match both the
// type mask and the copy group. The mutex is recursive, so the nested calls can lock it again
// while it is held here.
int ZrmDbObjectDatabase::ZrmDbObjDbRebind(uint32_t fsid, const qsChar* dir, const qsChar* file,
                                          uint8_t typeMask, uint32_t cgNum, uint32_t mcNum) {
  ZrmDbLock g(&op_);
  const std::u16string d = wide(dir), n = wide(file);
  if (d.empty() || n.empty() || fsid == 0 || mcNum == 0) return lastResult = -1;
  std::u16string fs, cgName, cls;
  if (int rc = getFSName(fsid, &fs); rc != 0) return lastResult = rc;
  if (cgNum != 0)
    if (int rc = getPolNameByNumber(cgNum, &cgName, kNpCopyGroup); rc != 0) return lastResult = rc;
  if (int rc = getPolNameByNumber(mcNum, &cls, kNpClass); rc != 0) return lastResult = rc;
  auto list = ZrmDbObjDbLoadObjectVersionList(fs, d, n, nullptr);
  if (!list) return lastResult;
  for (const auto& v : *list) {
    // The copy group is compared by name, as records store names and not numbers. With cgNum 0
    // there is no name to compare and no version is selected.
    if (!zrmdbMatchObjectType(v->objType(), typeMask) || cgNum == 0 || v->copyGroup() != cgName) continue;
    int rc;
    if (v->isLeader()) {
      // Level 0 makes the list start with the leader itself, so RebindGroup covers the leader
      // along with its members and needs no separate call for it.
      auto members = LoadGroupMemberList(v->objId(), 0);
      rc = members ? RebindGroup(members.get(), cls, 0) : lastResult;
    } else {
      rc = RebindObjectVersion(v->objId(), cls);
    }
    if (rc != 0) return lastResult = rc;
  }
  return lastResult = 0;
}

// ---- groups ----

int ZrmDbObjectDatabase::deleteList(ZrmDbGroupMemberList* list, int depth) {
  // The leader (the first entry of a level-1 list) goes last: a delete that
  // stops part-way leaves the leader, and the same delete done again finds
  // the members that are left.
  const size_t first = depth == 0 && !list->empty() && list->front().level == 1 ? 1 : 0;
  for (size_t i = first; i < list->size(); ++i) {
    ZrmDbGroupMember& m = (*list)[i];
    if (m.subList) {
      int rc = deleteList(m.subList.get(), depth + 1);
      if (rc != 0) return rc;
    }
    int rc = deleteOne(m.result->objId(), 1, m.result.get());
    if (rc != 0) return rc;
  }
  // The leader is found by its id when the delete is done again: its entries
  // go in the order of a delete by id.
  if (first == 1) return deleteOne(list->front().result->objId(), 1);
  return 0;
}

// Adds the lock and lastResult around deleteList, which handles neither itself. Pass depth 0 for a
// list loaded at level 0; with another depth the leader would be deleted first, in list order.
int ZrmDbObjectDatabase::DeleteGroup(ZrmDbGroupMemberList* list, int depth) {
  ZrmDbLock g(&op_);
  if (list == nullptr) return lastResult = -1;
  return lastResult = deleteList(list, depth);
}

// Both versions must exist and groupId must name a leader before anything is written. The record
// has room for one group id, so an earlier membership is replaced.
int ZrmDbObjectDatabase::ZrmDbObjDbAssignToGroup(uint64_t groupId, uint64_t objId, uint8_t) {
  ZrmDbLock g(&op_);
  std::unique_ptr<ZrmDbObjQueryResult> leader(QueryObjectVersion(groupId, nullptr, nullptr, nullptr, nullptr));
  if (!leader) return lastResult;
  if (!leader->isLeader()) return lastResult = -1;
  std::u16string key;
  std::string r;
  std::unique_ptr<ZrmDbObjQueryResult> v(QueryObjectVersion(objId, &key, &r, nullptr, nullptr));
  if (!v) return lastResult;
  putU64LE(bytes(r) + kObGroupId, groupId);
  bytes(r)[kObGroupType] = kGroupTypeMember;
  return lastResult = writeRecord(key, r);
}

// ---- renaming ----

int ZrmDbObjectDatabase::ZrmDbObjDbRenameObject(const qsChar* fsName, uint32_t fsid,
                                                const qsChar* oldDir, const qsChar* oldFile,
                                                const qsChar* newDir, const qsChar* newFile) {
  const std::u16string od = wide(oldDir), of = wide(oldFile), nd = wide(newDir), nf = wide(newFile);
  std::u16string fs = wide(fsName);
  if ((fs.empty() && fsid == 0) || od.empty() || of.empty() || nd.empty() || nf.empty())
    return lastResult = -1;
  ZrmDbLock g(&op_);
  // A nonzero fsid decides the file space, and the name passed in is then overwritten.
  if (fsid != 0)
    if (int rc = getFSName(fsid, &fs); rc != 0) return lastResult = rc;
  // Only the new names are measured, since the old ones are merely looked up.
  if (!fitsFields(fs, nd, nf)) return lastResult = RC_INVALID_PARM;
  if (od == nd && of == nf) return lastResult = 0;
  ZrmDbObjVersionInfo oldInfo;
  if (int rc = QueryObjectVersionInfo(fs, od, of, &oldInfo, nullptr, nullptr); rc != 0) return lastResult = rc;
  auto oldList = ZrmDbObjDbLoadObjectVersionList(fs, od, of, nullptr);
  if (!oldList) return lastResult;
  std::u16string newVerKey;
  std::string newVer;
  int rc = QueryObjectVersionInfo(fs, nd, nf, nullptr, &newVerKey, &newVer);
  const bool merging = rc == 0;
  // Not found just means that the new name is free; another code is a real failure and stops the
  // rename before any write.
  if (rc != 0 && rc != RC_FILE_NOT_FOUND) return lastResult = rc;
  std::unique_ptr<ZrmDbVersionList> newList;
  if (merging) {
    newList = ZrmDbObjDbLoadObjectVersionList(fs, nd, nf, nullptr);
    if (!newList) return lastResult;
  }
  const uint64_t oldActive = oldInfo.activeId();
  const std::u16string oldClass = oldInfo.activeClass();
  // Noted before the versions entry is overwritten below, since afterwards the class the new name
  // had is gone.
  const bool rebindDue =
      merging && zrmdbGetText(bytes(newVer), kVerActiveClass, kPolicyNameBytes) != oldClass;
  // The merged object: every version of both, counted once (a rename that
  // stopped part-way has moved some), the oldest by insert date.
  std::map<uint64_t, const ZrmDbObjQueryResult*> all;
  // Keyed by id, so a version present under both names counts once: ids 5 and 6 under the old name
  // with 6 and 7 under the new give a count of 3.
  for (const auto& v : *oldList) all.emplace(v->objId(), v.get());
  if (newList)
    for (const auto& v : *newList) all.emplace(v->objId(), v.get());
  const ZrmDbObjQueryResult* oldest = nullptr;
  for (const auto& [id, v] : all) {
    // Record offsets count from the start of the record while objData starts at kRhBody, hence the
    // subtraction. The map runs in ascending id order and the comparison is strict, so of equal
    // dates the lowest id wins.
    if (oldest == nullptr ||
        std::memcmp(v->objData + (kObInsertDate - kRhBody), oldest->objData + (kObInsertDate - kRhBody),
                    kQsDateBytes) < 0)
      oldest = v;
  }
  // 1. The versions entry under the new name first: every version found
  // there from now on is counted.
  std::string ver = merging ? newVer : makeRecord(kObjVersions);
  // Starting from a copy of the old entry carries over the fields that are not set below.
  if (!merging) QueryObjectVersionInfo(fs, od, of, nullptr, nullptr, &ver);
  uint16_t parts[8];
  // Id 0 gives the key of the versions entry. The part table describes the key's pieces, so it
  // must be rebuilt with the new names before the record is stored under them.
  buildObjectKey(fs, parts, &newVerKey, nd, nf, 0);
  putParts(ver, parts);
  uint8_t* v = bytes(ver);
  putU16LE(v + kVerCount, static_cast<uint16_t>(all.size()));
  putU64LE(v + kVerActiveId, oldActive);
  zrmdbPutText(v, kVerActiveClass, kPolicyNameBytes, oldClass);
  if (oldest != nullptr) {
    putU64LE(v + kVerOldestId, oldest->objId());
    std::memcpy(v + kVerOldestDate, oldest->objData + (kObInsertDate - kRhBody), kQsDateBytes);
  }
  if ((rc = writeRecord(newVerKey, ver)) != 0) return lastResult = rc;
  // One time is taken for the whole step, so the versions made inactive share the same expire
  // date.
  qsDate now;
  qsDateNow(&now);
  // 2. The new name's own active version gives way to the renamed one.
  if (newList) {
    for (const auto& nv : *newList) {
      // The renamed active version can already be here from a rename that stopped part-way; it
      // must stay active.
      if (nv->state() != kStateActive || nv->objId() == oldActive) continue;
      std::u16string k;
      std::string r;
      buildObjectKey(fs, nullptr, &k, nd, nf, nv->objId());
      if ((rc = readRecord(k, &r)) != 0) return lastResult = rc;
      bytes(r)[kObState] = kStateInactive;
      qsDateStore(&now, bytes(r) + kObExpireDate);
      if ((rc = writeRecord(k, r)) != 0) return lastResult = rc;
    }
  }
  // 3. Each version: its entry under the new name, its object id entry,
  // then the old entry goes.
  std::u16string rebindDomain, rebindGroup, rebindClass;
  for (const auto& ov : *oldList) {
    const uint64_t id = ov->objId();
    std::u16string oldKey, newKey, idKey;
    std::string r, ir;
    buildObjectKey(fs, nullptr, &oldKey, od, of, id);
    buildObjectKey(fs, parts, &newKey, nd, nf, id);
    buildOBJIDKey(&idKey, id);
    // Both records are read before either is written, so a failed read leaves this version
    // untouched under its old name.
    if ((rc = readRecord(oldKey, &r)) != 0 || (rc = readRecord(idKey, &ir)) != 0) return lastResult = rc;
    // The binding is kept now because the rebind runs only after all the moves and needs the
    // domain, class and copy group as names.
    if (rebindDue && id == oldActive) {
      rebindDomain = ov->domain();
      rebindGroup = ov->copyGroup();
      rebindClass = ov->mgmtClass();
    }
    putParts(r, parts);
    // The new entry exists before the id entry points to it, and the old one is deleted only after
    // that, so the id entry names an existing record at each step.
    if ((rc = writeRecord(newKey, r)) != 0) return lastResult = rc;
    zrmdbPutText(bytes(ir), kOiDir, kDirBytes, nd);
    zrmdbPutText(bytes(ir), kOiFile, kFileBytes, nf);
    if ((rc = writeRecord(idKey, ir)) != 0) return lastResult = rc;
    if (dbDelEntry(oldKey.c_str()) != 0) return lastResult = lastResult != 0 ? lastResult : -1;
  }
  // 4. The old name's versions entry last.
  std::u16string oldVerKey;
  buildObjectKey(fs, nullptr, &oldVerKey, od, of, 0);
  if (dbDelEntry(oldVerKey.c_str()) != 0) return lastResult = lastResult != 0 ? lastResult : -1;
  if (rebindDue && !rebindClass.empty()) {
    // ZrmDbObjDbRebind takes numbers, so the saved names are looked up again. A class that is not
    // found leaves mcNum at 0, which the rebind refuses with -1.
    uint8_t data[kNpPolicyDataSize], info[kFsInfoBlockSize];
    uint32_t mcNum = 0, cgNum = 0;
    if (getPolicyInfo(rebindDomain, rebindClass, u"", kNpClass, data) == 0) mcNum = getU32LE(data + kPdMcNumber);
    if (getPolicyInfo(rebindDomain, rebindClass, rebindGroup, kNpCopyGroup, data) == 0)
      cgNum = getU32LE(data + kPdCgNumber);
    uint32_t id = getFSInfo(fs, info) == 0 ? getU32LE(info + kFiId) : 0;
    // The mask 0xFE takes in every object type under the new name.
    rc = ZrmDbObjDbRebind(id, nd.c_str(), nf.c_str(), 0xFE, cgNum, mcNum);
    // The move is complete by now, so a failed rebind is only logged and the rename still answers
    // 0.
    if (rc != 0) OB_LOG("ZrmDbObjDbRenameObject(): rebinding the merged versions failed, rc=%d .\n", rc);
  }
  return lastResult = 0;
}
