// The objects database's changes of single versions: insert, update,
// expire and delete.
#include <cstring>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "vserver/zrmdb/zrmdb_obj_db.h"
#include "vserver/zrmdb/zrmdb_obj_internal.h"

using namespace zdbfmt;
using namespace zrmdb_obj;

// Adds, changes, retires and removes versions of stored objects, keeping three kinds of entry in
// step: the id entry, the object entry, and the versions entry with the count, the oldest id and
// the active id of one name. Insert writes the id entry through createObjId, then the object, then
// the versions entry. Delete removes them again and rebuilds the versions entry from what is left.
// Records are read whole, changed in a copy and written back while op_ is held. Insert reports a
// failure by returning 0, the other methods by a code that is also kept in lastResult.
#define OB_LOG(...) TRLOG(TR_ZRMDBOBJDB, __VA_ARGS__)

namespace {

// Field sizes are in bytes and leave room for a closing zero, so bytes / 2 - 1 UTF-16 units fit: a
// 64-byte field takes 31 units, and a text of 32 is too long.
bool tooLong(const std::u16string& s, size_t bytes) { return s.size() > bytes / 2 - 1; }

}  // namespace

uint64_t ZrmDbObjectDatabase::ZrmDbObjDbInsertObject(
    const qsChar* fs, const qsChar* dir, const qsChar* file, uint8_t objType, uint8_t groupType,
    uint8_t leader, uint64_t groupId, uint16_t infoLength, const qsChar* owner, const qsChar* domain,
    const qsChar* mgmtClass, const qsChar* copyGroup, const uint8_t* info) {
  const std::u16string f = wide(fs), d = wide(dir), n = wide(file);
  if (f.empty() || d.empty() || n.empty() || owner == nullptr || domain == nullptr ||
      mgmtClass == nullptr || copyGroup == nullptr || info == nullptr) {
    lastResult = -1;
    return 0;
  }
  const std::u16string ow = owner, dm = domain, cl = mgmtClass, cg = copyGroup;
  // All lengths are tested before the first write. createObjId stores an id entry early on, and a
  // name refused after that would leave the entry without its object.
  if (!fitsFields(f, d, n) || tooLong(ow, kOwnerBytes) || tooLong(dm, kPolicyNameBytes) ||
      tooLong(cl, kPolicyNameBytes) || tooLong(cg, kPolicyNameBytes) || infoLength > kObInfoMax) {
    OB_LOG("ZrmDbObjDbInsertObject(): a name or the object information exceeds its field .\n");
    lastResult = RC_INVALID_PARM;
    return 0;
  }
  bool rebind = false;
  uint64_t newId = 0;
  {
    ZrmDbLock g(&op_);
    std::u16string verKey;
    uint16_t verParts[8];
    // Id 0 gives the key of the versions entry. It cannot clash with a version's own key, because
    // createObjId hands out lastObjId_ + 1 and so starts at 1. verParts is kept for the write at
    // the end of the block.
    buildObjectKey(f, verParts, &verKey, d, n, 0);
    std::string ver;
    int rc = readRecord(verKey, &ver);
    const bool first = rc == RC_FILE_NOT_FOUND;
    // Not found only means that this is the name's first version. Any other read error ends the
    // insert before something has been written.
    if (rc != 0 && !first) {
      lastResult = rc;
      return 0;
    }
    if (first) {
      ver = makeRecord(kObjVersions);
    } else if (!cl.empty() && cl != zrmdbGetText(bytes(ver), kVerActiveClass, kPolicyNameBytes)) {
      rebind = true;
    }
    // The id is needed first, since both the object's key and its record contain it. createObjId
    // also counts the new object, so numObjects_ must not be raised here again.
    newId = createObjId(f.c_str(), d.c_str(), n.c_str());
    if (newId == 0) return 0;
    qsDate now;
    qsDateNow(&now);
    std::u16string key;
    uint16_t parts[8];
    buildObjectKey(f, parts, &key, d, n, newId);
    // The record starts zero-filled, so the expire date of the new active version stays zero
    // without being set.
    std::string r = makeRecord(kObjObject);
    uint8_t* p = bytes(r);
    putParts(r, parts);
    p[kObState] = kStateActive;
    qsDateStore(&now, p + kObInsertDate);
    putU16LE(p + kObInfoLen, infoLength);
    if (infoLength > 0) std::memcpy(p + kObInfo, info, infoLength);
    p[kObType] = objType;
    putU64LE(p + kObId, newId);
    putU64LE(p + kObGroupId, groupId);
    // A group id overrides the caller's group type: groupId 12 with groupType 5 stores
    // kGroupTypeMember, while groupId 0 stores the 5.
    p[kObGroupType] = groupId != 0 ? kGroupTypeMember : groupType;
    p[kObLeader] = leader;
    zrmdbPutText(p, kObOwner, kOwnerBytes, ow);
    zrmdbPutText(p, kObDomain, kPolicyNameBytes, dm);
    zrmdbPutText(p, kObClass, kPolicyNameBytes, cl);
    zrmdbPutText(p, kObCopyGroup, kPolicyNameBytes, cg);
    if (writeRecord(key, r) != 0) return 0;
    uint8_t* v = bytes(ver);
    // Only the first version sets the oldest id and date. Later inserts leave them alone, as a new
    // version is never older than the ones already there.
    if (first) {
      putU64LE(v + kVerOldestId, newId);
      qsDateStore(&now, v + kVerOldestDate);
    } else if (uint64_t active = getU64LE(v + kVerActiveId); active != 0) {
      // The version that was active until now is retired with the same time that the new one has
      // as its insert date, so one ends exactly where the next begins. If its object entry is
      // gone, the step is passed over and the insert goes on.
      std::u16string ak;
      buildObjectKey(f, nullptr, &ak, d, n, active);
      std::string ar;
      if (readRecord(ak, &ar) == 0) {
        bytes(ar)[kObState] = kStateInactive;
        qsDateStore(&now, bytes(ar) + kObExpireDate);
        if (writeRecord(ak, ar) != 0) return 0;
      }
    }
    // With count 2 and active id 7, inserting id 9 gives count 3 and active id 9. A versions
    // record fresh from makeRecord has count 0, so the first insert makes it 1.
    putU16LE(v + kVerCount, static_cast<uint16_t>(getU16LE(v + kVerCount) + 1));
    putU64LE(v + kVerActiveId, newId);
    zrmdbPutText(v, kVerActiveClass, kPolicyNameBytes, cl);
    putParts(ver, verParts);
    if (writeRecord(verKey, ver) != 0) return 0;
  }
  // Rebinding waits until the new version is fully stored and the block above has given up its
  // lock. A class or copy group that the policy list does not have is passed as number 0. A
  // failure is only logged, because the insert itself has succeeded and its id must still reach
  // the caller.
  if (rebind) {
    uint8_t data[kNpPolicyDataSize];
    uint32_t mcNum = 0, cgNum = 0;
    if (getPolicyInfo(dm, cl, u"", kNpClass, data) == 0) mcNum = getU32LE(data + kPdMcNumber);
    if (getPolicyInfo(dm, cl, cg, kNpCopyGroup, data) == 0) cgNum = getU32LE(data + kPdCgNumber);
    uint8_t fsInfo[kFsInfoBlockSize];
    uint32_t fsid = getFSInfo(f, fsInfo) == 0 ? getU32LE(fsInfo + kFiId) : 0;
    int rc = ZrmDbObjDbRebind(fsid, d.c_str(), n.c_str(), 0xFE, cgNum, mcNum);
    if (rc != 0) OB_LOG("ZrmDbObjDbInsertObject(): rebinding the older versions failed, rc=%d .\n", rc);
  }
  lastResult = 0;
  return newId;
}

// Loads the name's version list, then reads each matching version again through QueryObjectVersion
// to get its key and whole record, so fields that are not being changed are written back as they
// were. Bit 1 of actions replaces the owner and bit 2 the object information; 3 does both, and a
// value with neither bit is refused. The loop stops at the first failure, and versions written
// before it keep their change.
int ZrmDbObjectDatabase::ZrmDbObjDbUpdateObject(uint32_t fsid, const qsChar* dir, const qsChar* file,
                                                uint8_t typeMask, uint32_t cgNum, uint32_t actions,
                                                const qsChar* owner, uint16_t infoLength,
                                                const uint8_t* info) {
  ZrmDbLock g(&op_);
  const std::u16string d = wide(dir), n = wide(file);
  if (d.empty() || n.empty() || fsid == 0 || (actions & 3) == 0 || ((actions & 1) && owner == nullptr) ||
      ((actions & 2) && (infoLength < 1 || infoLength > kObInfoMax || info == nullptr)))
    return lastResult = -1;
  const std::u16string ow = owner != nullptr ? owner : u"";
  if (tooLong(ow, kOwnerBytes)) return lastResult = RC_INVALID_PARM;
  std::u16string fs, cgName;
  if (int rc = getFSName(fsid, &fs); rc != 0) return lastResult = rc;
  if (cgNum != 0)
    if (int rc = getPolNameByNumber(cgNum, &cgName, kNpCopyGroup); rc != 0) return lastResult = rc;
  auto list = ZrmDbObjDbLoadObjectVersionList(fs, d, n, nullptr);
  if (!list) return lastResult;
  int rc = 0;
  for (const auto& v : *list) {
    if (!zrmdbMatchObjectType(v->objType(), typeMask) || cgNum == 0 || v->copyGroup() != cgName) continue;
    std::u16string key;
    std::string r;
    std::unique_ptr<ZrmDbObjQueryResult> got(QueryObjectVersion(v->objId(), &key, &r, nullptr, nullptr));
    if (!got) {
      rc = lastResult != 0 ? lastResult : RC_FILE_NOT_FOUND;
      break;
    }
    if (actions & 1) zrmdbPutText(bytes(r), kObOwner, kOwnerBytes, ow);
    // Length and bytes belong together: going from 10 bytes to 4 overwrites only the first 4 and
    // leaves the old rest in the record, so readers must go by kObInfoLen.
    if (actions & 2) {
      putU16LE(bytes(r) + kObInfoLen, infoLength);
      std::memcpy(bytes(r) + kObInfo, info, infoLength);
    }
    rc = writeRecord(key, r);
    if (rc != 0) break;
  }
  return lastResult = rc;
}

// Turns the active version inactive and clears the active id in the versions entry, leaving the
// version itself stored. A cgNum of 0 accepts every copy group; otherwise the active version must
// belong to the named one, and its type must pass typeMask, or the result is RC_FILE_NOT_FOUND.
int ZrmDbObjectDatabase::ZrmDbObjDbExpireObject(uint32_t fsid, const qsChar* dir, const qsChar* file,
                                                uint32_t cgNum, uint8_t typeMask) {
  ZrmDbLock g(&op_);
  const std::u16string d = wide(dir), n = wide(file);
  if (d.empty() || n.empty() || fsid == 0) return lastResult = -1;
  std::u16string fs, cgName;
  if (int rc = getFSName(fsid, &fs); rc != 0) return lastResult = rc;
  if (cgNum != 0)
    if (int rc = getPolNameByNumber(cgNum, &cgName, kNpCopyGroup); rc != 0) return lastResult = rc;
  ZrmDbObjVersionInfo vi;
  std::u16string verKey;
  std::string ver;
  if (int rc = QueryObjectVersionInfo(fs, d, n, &vi, &verKey, &ver); rc != 0) return lastResult = rc;
  // With no active version there is nothing to expire, and that counts as success, so a repeated
  // expire returns 0.
  if (vi.activeId() == 0) return lastResult = 0;
  std::u16string key;
  std::string r;
  std::unique_ptr<ZrmDbObjQueryResult> a(QueryObjectVersion(vi.activeId(), &key, &r, nullptr, nullptr));
  if (!a) return lastResult != 0 ? lastResult : RC_FILE_NOT_FOUND;
  if ((cgNum != 0 && a->copyGroup() != cgName) || !zrmdbMatchObjectType(a->objType(), typeMask))
    return lastResult = RC_FILE_NOT_FOUND;
  bytes(r)[kObState] = kStateInactive;
  putU64LE(bytes(ver) + kVerActiveId, 0);
  // The object goes first. If the versions entry then cannot be written, it still names this
  // version as active, and the same call done again finds it and completes both changes.
  if (int rc = writeRecord(key, r); rc != 0) return lastResult = rc;
  if (int rc = writeRecord(verKey, ver); rc != 0) return lastResult = rc;
  return lastResult = 0;
}

// The versions entry after a version's delete, from the versions that are
// left (the deleted one left out, should its entry still be there): their
// number, the oldest, the active one (the newest when the active one went
// and promote is 1). No version left: the entry goes.
int ZrmDbObjectDatabase::rewriteVersions(const std::u16string& fs, const std::u16string& dir,
                                         const std::u16string& file, uint64_t deletedId,
                                         bool wasActive, int promote) {
  std::u16string verKey;
  std::string ver;
  int rc = QueryObjectVersionInfo(fs, dir, file, nullptr, &verKey, &ver);
  // A missing versions entry is a success: an earlier try at the same delete may already have
  // removed it.
  if (rc == RC_FILE_NOT_FOUND) return 0;
  if (rc != 0) return rc;
  auto list = ZrmDbObjDbLoadObjectVersionList(fs, dir, file, nullptr);
  if (!list) return lastResult != 0 ? lastResult : -1;
  // In a delete by walk the object entry is removed only after this call, so the deleted version
  // can still be in the list and would be counted, or even promoted.
  std::erase_if(*list, [&](const auto& v) { return v->objId() == deletedId; });
  if (list->empty()) return dbDelEntry(verKey.c_str()) == 0 ? 0 : (lastResult != 0 ? lastResult : -1);
  uint8_t* v = bytes(ver);
  putU16LE(v + kVerCount, static_cast<uint16_t>(list->size()));
  // This relies on the list running from oldest to newest: front() is taken as the oldest here and
  // back() as the newest below. Another order would corrupt both fields.
  const ZrmDbObjQueryResult& oldest = *list->front();
  putU64LE(v + kVerOldestId, oldest.objId());
  std::memcpy(v + kVerOldestDate, oldest.objData + (kObInsertDate - kRhBody), kQsDateBytes);
  // The second test serves a repeated delete whose object entry is already gone: wasActive is
  // false then, but the versions entry still names the id. Deleting active version 9 out of 4, 7
  // and 9 with promote 1 gives count 2 and oldest 4, and 7 becomes active with its expire date
  // zeroed. With any other promote value the active id stays 0.
  if (wasActive || getU64LE(v + kVerActiveId) == deletedId) {
    putU64LE(v + kVerActiveId, 0);
    if (promote == 1) {
      const ZrmDbObjQueryResult& newest = *list->back();
      std::u16string nk;
      std::string nr;
      buildObjectKey(fs, nullptr, &nk, dir, file, newest.objId());
      if (readRecord(nk, &nr) == 0) {
        bytes(nr)[kObState] = kStateActive;
        std::memset(bytes(nr) + kObExpireDate, 0, kQsDateBytes);
        if (int wrc = writeRecord(nk, nr); wrc != 0) return wrc;
        putU64LE(v + kVerActiveId, newest.objId());
        zrmdbPutText(v, kVerActiveClass, kPolicyNameBytes, newest.mgmtClass());
      }
    }
  }
  return writeRecord(verKey, ver);
}

// One version's delete. Found by its id, its object entry goes first, then
// the versions entry is rewritten, its id entry last, so that a delete by
// id that stops on the way is finished by the same delete (the id entry
// still names the version).
// Found by a walk (where: a group's member), its id entry and its
// object's versions entry go first and its object entry last, so that the
// walk of the same delete done again still finds it.
int ZrmDbObjectDatabase::deleteOne(uint64_t id, int promote, const ZrmDbObjQueryResult* where) {
  std::u16string idKey;
  if (id == 0 || !buildOBJIDKey(&idKey, id)) return -1;
  std::string ir;
  int rc = readRecord(idKey, &ir);
  // A missing id entry is an error for a delete by id, as nothing else tells the names. With where
  // given, the names come from there and the delete goes on.
  if (rc != 0 && (rc != RC_FILE_NOT_FOUND || where == nullptr)) return rc;
  const bool haveId = rc == 0;
  std::u16string fs, dir, file;
  if (haveId) {
    if (int frc = getFSName(getU32LE(bytes(ir) + kOiFsId), &fs); frc != 0) return frc;
    dir = zrmdbGetText(bytes(ir), kOiDir, kDirBytes);
    file = zrmdbGetText(bytes(ir), kOiFile, kFileBytes);
  } else {
    fs = where->fsName;
    dir = where->dirName;
    file = where->fileName;
  }
  std::u16string objKey;
  if (!buildObjectKey(fs, nullptr, &objKey, dir, file, id)) return -1;
  std::string orr;
  rc = readRecord(objKey, &orr);
  if (rc != 0 && rc != RC_FILE_NOT_FOUND) return rc;
  const bool haveObject = rc == 0;
  const bool wasActive = haveObject && bytes(orr)[kObState] == kStateActive;
  auto fail = [&]() { return lastResult != 0 ? lastResult : -1; };
  auto versions = [&]() {
    int vrc = rewriteVersions(fs, dir, file, id, wasActive, promote);
    if (vrc != 0)
      OB_LOG("ZrmDbObjDbDeleteObjectVersion(): the versions entry of %s could not be rewritten, rc=%d .\n",
             zrmdbIdText(id).c_str(), vrc);
    return vrc;
  };
  if (where == nullptr) {
    if (haveObject && dbDelEntry(objKey.c_str()) != 0) return fail();
    if ((rc = versions()) != 0) return rc;
    if (haveId && dbDelEntry(idKey.c_str()) != 0) return fail();
  } else {
    if (haveId && dbDelEntry(idKey.c_str()) != 0) return fail();
    if ((rc = versions()) != 0) return rc;
    if (haveObject && dbDelEntry(objKey.c_str()) != 0) return fail();
  }
  // Reached only when every step has worked. A try that stopped half-way returned earlier, so the
  // version is taken off the count once, by the try that finishes. The test keeps the unsigned
  // counter from wrapping below 0.
  if (numObjects_ > 0) --numObjects_;
  updateObjInfo();
  return 0;
}

int ZrmDbObjectDatabase::ZrmDbObjDbDeleteObjectVersion(uint64_t id, int promote) {
  ZrmDbLock g(&op_);
  return lastResult = deleteOne(id, promote);
}

int ZrmDbObjectDatabase::ZrmDbObjDbDeleteObjectVersion(uint64_t id) {
  ZrmDbLock g(&op_);
  if (id == 0) return lastResult = -1;
  std::unique_ptr<ZrmDbObjQueryResult> v(QueryObjectVersion(id, nullptr, nullptr, nullptr, nullptr));
  if (!v) {
    if (lastResult != RC_FILE_NOT_FOUND) return lastResult;
    // The object id entry without its object: a delete that stopped half-way.
    return lastResult = deleteOne(id, 1);
  }
  // A single version or group member is deleted alone, and the newest version left is promoted if
  // it was the active one. A leader takes its group along: the members are looked up by the
  // leader's own id and handed to DeleteGroup.
  if (!v->isLeader()) return lastResult = deleteOne(id, 1);
  auto list = LoadGroupMemberList(id, 0);
  if (!list) return lastResult;
  return lastResult = DeleteGroup(list.get(), 0);
}
