/*
 * Keeps a node's file spaces in one database file, each as two records: an entry under its name
 * with its properties, and an entry under its id that leads back to the name. An object is
 * initialised once, then opened for one node at a time; further opens of that node only raise a
 * count, and the file is closed when the count runs out or the close is forced. Adding, renaming
 * and deleting change both records and must keep them in step. Nested locks are taken in the order
 * walk_, operation_, fsid_, fsinfo_. Queries copy their results into a handle, so they hold no
 * lock while the caller reads them.
 */
#include "vserver/zrmdb/zrmdb_fs_db.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "host/utf.h"
#include "vserver/zrmdb/gtex.h"

using namespace zdbfmt;

namespace {

#define FS_TRACE(...) TRACE(TR_ZRMDBFSDB, __VA_ARGS__)
#define FS_LOG(...) TRLOG(TR_ZRMDBFSDB, __VA_ARGS__)

const ZrmDbKind kFsKind = {kTypeFilespaces, kDbNameFilespaces, "ZrmDbFSDbOpen", &TR_ZRMDBFSDB,
                           &TF_ZRMDBFORCEFSDBRECOVERY};

std::string mb(std::u16string_view s) { return host::toUtf8(s); }

// A query answers with a record, null or the marker CACHE_QUERY_FAILED. The marker is not null but
// is no record either, so a plain null check before reading through the pointer is not enough.
bool usable(const uint8_t* p) { return p != nullptr && p != CACHE_QUERY_FAILED; }

// Null becomes the empty string, so the callers need one test to refuse both a null and an empty
// name.
std::u16string wide(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

}  // namespace

// The name follows the 13 characters of "::FILESPACE::" unchanged; the query and the dump get it
// back by cutting off that prefix.
std::u16string zrmdbFilespaceKey(std::u16string_view name) {
  return std::u16string(kFilespaceKeyPrefix) + std::u16string(name);
}

// The id is padded to eight digits: id 7 gives "::FSID::00000007". The entry is found by this
// exact text, so every writer and reader of id entries has to build the key here.
std::u16string zrmdbFsIdKey(uint32_t fsid) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08u", fsid);
  return std::u16string(kFsIdKeyPrefix) + host::toUtf16(digits);
}

// ---- ZrmDbFSInfo ----

uint32_t ZrmDbFSInfo::fsId() const { return getU32LE(info + kFiId); }
uint16_t ZrmDbFSInfo::codePage() const { return getU16LE(info + kFiCodePage); }
// The kFs offsets count from the start of the record, but info holds only the block that starts at
// 37, hence the subtraction: the delimiter at 41 is read from info + 4, the capacity at 91 from
// info + 54.
uint16_t ZrmDbFSInfo::delimiter() const { return getU16LE(info + (kFsDelimiter - kFsInfoBlock)); }
uint16_t ZrmDbFSInfo::infoLength() const { return getU16LE(info + (kFsInfoLen - kFsInfoBlock)); }
uint64_t ZrmDbFSInfo::capacity() const { return getU64LE(info + (kFsCapacity - kFsInfoBlock)); }
uint64_t ZrmDbFSInfo::occupancy() const { return getU64LE(info + (kFsOccupancy - kFsInfoBlock)); }
std::u16string ZrmDbFSInfo::type() const {
  return zrmdbGetText(info, kFsType - kFsInfoBlock, kFsTypeBytes);
}

// ---- construction ----

ZrmDbFilespaceDatabase::ZrmDbFilespaceDatabase(uint16_t keySize, uint16_t dataSize)
    : ZrmDbFile(kFsKind, keySize, dataSize, kDbidFilespaces) {}

// The forced close comes first because it still takes the openClose_ and fsinfo_ mutexes; they can
// be destroyed only after it. Outstanding opens do not delay it, as force closes the file whatever
// the count is.
ZrmDbFilespaceDatabase::~ZrmDbFilespaceDatabase() {
  if (initialised_) {
    ZrmDbFSDbClose(1);
    saveOpenedFiles(10);
  }
  if (mutexesMade_) {
    psMutex* all[] = {&walk_, &operation_, &fsid_, &fsinfo_, &openClose_};
    for (psMutex* m : all) psMutexDestroy(m);
  }
}

// Once this has succeeded, a further call returns 0 and ignores its arguments, so the directory
// and the intervals cannot be changed later. A nonzero lastResult from before ends it at once with
// that same code.
int ZrmDbFilespaceDatabase::ZrmDbFSDbInit(const qsChar* dir, int reclaimDays, int saveDays) {
  if (initialised_) return 0;
  if (lastResult != 0) return lastResult;
  if (!mutexesMade_) {
    psMutex* all[] = {&walk_, &operation_, &fsid_, &fsinfo_, &openClose_};
    for (psMutex* m : all) {
      if (psMutexInit(m, 0, nullptr) != 0) {
        lastResult = -1;
        return -1;
      }
    }
    mutexesMade_ = true;
  }
  int rc = initFiles(dir, reclaimDays, saveDays);
  if (rc != 0) {
    lastResult = rc;
    return rc;
  }
  lastFsId_ = numFs_ = 0;
  initialised_ = true;
  lastResult = 0;
  return 0;
}

// ---- open and close ----

int ZrmDbFilespaceDatabase::ZrmDbFSDbOpen(const qsChar* node, int wait, int waitSeconds, int force) {
  if (!initialised_) {
    FS_LOG("ZrmDbFSDbOpen(): Fatal error - database object hasn't been initialized .\n");
    lastResult = -1;
    return -1;
  }
  const std::u16string n = wide(node);
  // The number of waits for another node's close. With wait 1 and waitSeconds 3 the loop waits
  // three times and gives up at the fourth look; with any other wait value, or no seconds, it
  // gives up at the first.
  int slices = wait == 1 && waitSeconds > 0 ? waitSeconds : 0;
  for (;;) {
    ZrmDbLock oc(&openClose_);
    if (!oc.ok()) {
      lastResult = -1;
      return -1;
    }
    if (openFlag_ && n == node_) {
      ++openCount_;
      lastResult = 0;
      return 0;
    }
    if (!openFlag_) break;
    // Open for another node: wait for its real close.
    if (slices-- <= 0) {
      FS_LOG("ZrmDbFSDbOpen(): timed out waiting for the database of node '%s' to be closed.\n",
             mb(node_).c_str());
      lastResult = RC_LOCK_TIMEOUT;
      return RC_LOCK_TIMEOUT;
    }
    std::unique_lock<std::mutex> g(closedMu_);
    closed_.wait_for(g, std::chrono::milliseconds(psLockSliceMs()));
  }
  ZrmDbLock oc(&openClose_);
  // The lock taken inside the loop ended with the break, so the state seen there may be out of
  // date and is examined again under the new lock. From here to the return the lock is held
  // without a gap.
  if (openFlag_) {  // another thread opened it meanwhile
    if (n == node_) {
      ++openCount_;
      lastResult = 0;
      return 0;
    }
    lastResult = RC_LOCK_TIMEOUT;
    return RC_LOCK_TIMEOUT;
  }
  if (n.empty()) {
    FS_LOG("ZrmDbFSDbOpen(): Fatal error - A node name must be specified to open the database .\n");
    lastResult = -1;
    return -1;
  }
  // The name becomes part of a file path and of a lock name, so it is checked before either is
  // built.
  if (!zrmdbNameIsSafe(n)) {
    FS_LOG("ZrmDbFSDbOpen(): the node name '%s' cannot name a database file .\n", mb(n).c_str());
    lastResult = RC_INVALID_PARM;
    return -1;
  }
  // The names are those of this open's node, whatever an earlier failed
  // open left.
  if (setNames(directory() + u"\\" + kFilePrefix + n + kFilespacesSuffix + kDbSuffix,
               std::u16string(kFilespacesLock) + n) != 0) {
    FS_LOG("ZrmDbFSDbOpen(): Fatal error - unable to create mutex .\n");
    return -1;
  }
  node_ = n;
  int rc = lockFile(wait, waitSeconds);
  if (rc != 0) {
    forgetNames();
    return rc;
  }
  // Undoes the file lock and the names, and so may be used only after lockFile has succeeded. The
  // result is put aside first because the clean-up calls could overwrite the code that tells why
  // the open failed. Where the file is already open, dbClose has to come before it.
  auto fail = [&]() {
    int keep = lastResult;
    unlockFile();
    forgetNames();
    lastResult = keep;
    return -1;
  };
  if (firstOpenOf()) {
    int restored = 0;
    if (checkRecovery(force, &restored) != 0) return fail();
    // When this database was replaced by its saved copy, the node's objects database is restored
    // as well. If that fails the open fails too, and its code is kept in lastResult.
    if (restored == 1) {
      rc = recoverObjectsDb(n);
      if (rc != 0) {
        lastResult = rc;
        return fail();
      }
    }
  }
  // A new file starts both counters at 0 and gets its global entry at once. For an existing file
  // they come from the control record, not from the global entry, though updateFSInfo writes both.
  bool isNew = false;
  if (openAndCheck(&isNew) != 0) return fail();
  if (isNew) {
    lastFsId_ = numFs_ = 0;
    if (updateFSInfo() != 0) {
      dbClose();
      return fail();
    }
  } else {
    lastFsId_ = getU32LE(ctrlRec() + kCrFsLastId);
    numFs_ = getU32LE(ctrlRec() + kCrFsCount);
  }
  std::u16string none;
  if (stampOpen(&n, &none) != 0) {
    dbClose();
    return fail();
  }
  // Set only after every step has succeeded. A failed open leaves openFlag_ false, so the next
  // caller starts from the beginning and does not join a half-opened file.
  openCount_ = 1;
  openFlag_ = true;
  lastResult = 0;
  return 0;
}

// Restores the objects database of instance 0 without an agent: for node N1 the file is
// "QlnZrm__N1_0000.ObjectsDB.QlnZrmDb" and the lock "Global\ZrmDbObjectsLock__N1_0000". The file
// is guarded twice, by the cross-process lock and then by a claim within this process, and the two
// are given back in reverse order. Returns 0 or the first error.
int ZrmDbFilespaceDatabase::recoverObjectsDb(const std::u16string& node) {
  char number[8];
  std::snprintf(number, sizeof number, "%04d", 0);
  const std::u16string num = host::toUtf16(number);
  const std::u16string file =
      directory() + u"\\" + kFilePrefix + node + u"_" + num + kObjectsSuffix + kDbSuffix;
  const std::u16string lock = std::u16string(kObjectsLock) + u"_" + node + u"_" + num;
  gtex* g = nullptr;
  int rc = gtex::CreateGtex(&g, lock.c_str());
  if (rc != 0) return rc;
  rc = g->Lock(10);
  if (rc == RC_LOCK_TIMEOUT)
    FS_LOG("recoverObjectsDb(): timed out waiting to acquire '%s' open mutex.\n", mb(lock).c_str());
  if (rc == 0) {
    // Another object of this process has the objects file open: it is not
    // replaced under it.
    rc = zrmdbClaimFile(file, this, 10);
    if (rc == 0) {
      int restored = 0;
      rc = ZrmDbCheckRecovery(file.c_str(), &restored, 1);
      zrmdbReleaseFile(file, this);
    } else {
      FS_LOG("recoverObjectsDb(): '%s' is open in this process; it is not restored.\n",
             mb(file).c_str());
    }
    g->Unlock();
  }
  // Reached whether or not the lock was obtained, so the lock object is released on each path
  // after its creation. Its own result counts only if nothing failed before.
  int drc = gtex::DestroyGtex(g);
  return rc != 0 ? rc : drc;
}

// The caller must hold openClose_. With openCount_ at 2 and no force, the count drops to 1, the
// counters and the control record are written and the file stays open. With a count of 1, or with
// force, the file is really closed and the node, names and counters are cleared, so that the
// object can be opened for another node.
int ZrmDbFilespaceDatabase::closeLocked(int force) {
  if (!openFlag_) return 0;
  bool real = openCount_ < 2 || force != 0;
  --openCount_;
  updateFSInfo();
  if (!real) {
    writeCtrl();
    return 0;
  }
  closeFileReal(&TF_ZRMDBDUMPFSDB, "fsdbdump.out");
  openCount_ = 0;
  lastFsId_ = numFs_ = 0;
  lastCloseNormal_ = true;
  forgetNames();
  openFlag_ = false;
  node_.clear();
  {
    std::lock_guard<std::mutex> g(closedMu_);
  }
  closed_.notify_all();
  return 0;
}

void ZrmDbFilespaceDatabase::ZrmDbFSDbClose(int force) {
  ZrmDbLock oc(&openClose_);
  if (!oc.ok()) return;
  closeLocked(force);
}

// ---- counters ----

uint32_t ZrmDbFilespaceDatabase::createNewFSID(const std::u16string& name) {
  if (name.empty()) return 0;
  ZrmDbLock g(&fsid_);
  if (!g.ok()) return 0;
  uint32_t id = lastFsId_ + 1;
  // After 0xFFFFFFFF the addition wraps to 0, which would mean "no id". Ids are not reused, so the
  // database counts as full from then on, however many file spaces were deleted.
  if (id == 0) {
    lastResult = RC_ZRMDB_FULL;
    return 0;
  }
  uint8_t* r = newRecord(kFsFsId);
  // The key part table: the eight padded digits of the id, which start at character 8, behind
  // "::FSID::".
  putU16LE(r + kRhKeyParts, 8);
  putU16LE(r + kRhKeyParts + 2, 8);
  zrmdbPutText(r, kFsIdName, kFsIdNameBytes, name);
  if (dbUpdEntry(zrmdbFsIdKey(id).c_str(), r) != 0) return 0;
  // The counters move only once the entry is stored, so a failed update uses up no id.
  ++numFs_;
  lastFsId_ = id;
  updateFSInfo();
  return id;
}

// Writes the two counters to the global entry and to the control record. The control record is set
// even if the entry fails, as the next open takes the counters from there. It must run after each
// change of lastFsId_ or numFs_.
int ZrmDbFilespaceDatabase::updateFSInfo() {
  ZrmDbLock g(&fsinfo_);
  uint8_t* r = newRecord(kFsGlobal);
  putU32LE(r + kFsGlLastId, lastFsId_);
  putU32LE(r + kFsGlCount, numFs_);
  int rc = dbUpdEntry(kGlobalKey, r);
  putU32LE(ctrl() + kCrFsLastId, lastFsId_);
  putU32LE(ctrl() + kCrFsCount, numFs_);
  if (rc != 0) FS_LOG("updateFSInfo(): global entry update failed, db result = %d .\n", lastResult);
  return rc;
}

// ---- changes ----

uint32_t ZrmDbFilespaceDatabase::ZrmDbFSDbAdd(const qsChar* name, const qsChar* type,
                                              uint16_t delimiter, uint16_t codePage,
                                              uint64_t capacity, uint64_t occupancy,
                                              uint16_t infoLength, const uint8_t* info) {
  ZrmDbLock g(&operation_);
  const std::u16string n = wide(name), t = wide(type);
  if (n.empty()) {
    lastResult = -1;
    return 0;
  }
  // The type field has 66 bytes, so 66 / 2 - 1 = 32 characters fit beside the terminator. A name
  // of 1,024 characters fits the id entry, whose name field has 2,599 - 37 = 2,562 bytes. Too long
  // a value is refused rather than cut: a shortened name in the id entry would no longer lead to
  // the entry under the full name.
  if (n.size() > kFsNameChars || t.size() > kFsTypeBytes / 2 - 1 || infoLength > kFsInfoMax ||
      (infoLength > 0 && info == nullptr)) {
    FS_LOG("ZrmDbFSDbAdd(): a value exceeds its field (name %d, type %d characters, fsinfo %d bytes) .\n",
           static_cast<int>(n.size()), static_cast<int>(t.size()), infoLength);
    lastResult = RC_INVALID_PARM;
    return 0;
  }
  const std::u16string key = zrmdbFilespaceKey(n);
  const uint8_t* found = dbQueryEntry(key.c_str());
  if (usable(found)) {
    uint32_t id = getU32LE(found + kFsId);
    lastResult = 0;
    return id;
  }
  // Only a clear "not found" allows a new entry. If a failed query were taken for a missing name,
  // an existing file space would get a second id and its entry would be overwritten.
  if (found == CACHE_QUERY_FAILED || lastResult != RC_FILE_NOT_FOUND) {
    FS_LOG("ZrmDbFSDbAdd(): query failure, db result = %d .\n", lastResult);
    return 0;
  }
  uint32_t id = createNewFSID(n);
  if (id == 0) {
    FS_LOG("ZrmDbFSDbAdd(): error obtaining new fsid .\n");
    if (lastResult == 0) lastResult = -1;
    return 0;
  }
  uint8_t* r = newRecord(kFsFilespace);
  putU32LE(r + kFsId, id);
  if (!t.empty()) zrmdbPutText(r, kFsType, kFsTypeBytes, t);
  if (infoLength > 0) std::memcpy(r + kFsInfo, info, infoLength);
  putU16LE(r + kFsInfoLen, infoLength);
  putU16LE(r + kFsDelimiter, delimiter);
  putU16LE(r + kFsCodePage, codePage);
  putU64LE(r + kFsCapacity, capacity);
  putU64LE(r + kFsOccupancy, occupancy);
  putU16LE(r + kRhKeyParts, static_cast<uint16_t>(n.size()));
  putU16LE(r + kRhKeyParts + 2, 13);
  if (dbUpdEntry(key.c_str(), r) != 0) {
    int keep = lastResult;
    FS_LOG("ZrmDbFSDbAdd():  update failed, db result code=%d .\n", keep);
    // The id entry of a file space that was not added goes again.
    ZrmDbLock f(&fsid_);
    // Only the number of file spaces goes back; lastFsId_ stays, so the id is skipped. By now
    // fsid_ has been free for a moment, and the count is changed under the lock again.
    if (dbDelEntry(zrmdbFsIdKey(id).c_str()) == 0) {
      --numFs_;
      updateFSInfo();
    }
    lastResult = keep;
    return 0;
  }
  lastResult = 0;
  return id;
}

// Changes only what actionVector selects: 0x01 name, 0x02 type, 0x04 information, 0x08 backup
// start, 0x10 backup completion, 0x20 occupancy, 0x40 capacity, 0x80 delimiter, 0x800 longest
// path, 0x1000 object count. A selected value that is null or empty leaves its field alone. Both
// backup dates take the same date argument, so different dates need two calls.
int ZrmDbFilespaceDatabase::ZrmDbFSDbUpdate(uint32_t fsid, uint32_t actionVector,
                                            const qsChar* newName, const qsChar* type,
                                            const uint16_t* delimiter, const uint32_t* maxPath,
                                            const uint32_t* objectCount, const qsDate* date,
                                            const uint64_t* capacity, const uint64_t* occupancy,
                                            uint16_t infoLength, const uint8_t* info) {
  ZrmDbLock g(&operation_);
  if (fsid == 0) {
    lastResult = -1;
    return -1;
  }
  qsChar nameBuf[kFsNameChars + 1];
  if (zrmdbFSDbGetFSName(fsid, nameBuf, kFsNameChars + 1) == nullptr) {
    FS_LOG("ZrmDbFSDbUpdate(): unable to lookup fsid %d, rc=%d.\n", static_cast<int>(fsid),
           lastResult);
    return lastResult != 0 ? lastResult : -1;
  }
  const std::u16string current = nameBuf;
  const std::u16string nn = wide(newName), t = wide(type);
  bool rename = (actionVector & 0x01) && !nn.empty() && nn != current;
  if ((rename && nn.size() > kFsNameChars) || ((actionVector & 0x02) && t.size() > kFsTypeBytes / 2 - 1) ||
      ((actionVector & 0x04) && infoLength > kFsInfoMax)) {
    FS_LOG("ZrmDbFSDbUpdate(): a value exceeds its field .\n");
    lastResult = RC_INVALID_PARM;
    return RC_INVALID_PARM;
  }
  const std::u16string key = zrmdbFilespaceKey(current);
  const uint8_t* found = dbQueryEntry(key.c_str());
  if (!usable(found)) {
    lastResult = RC_FILE_NOT_FOUND;
    return RC_FILE_NOT_FOUND;
  }
  // The changes are made in a copy of the whole record, so fields that were not selected keep
  // their values, and a rename refused below leaves the database as it was.
  uint8_t r[kDataSize];
  std::memcpy(r, found, kDataSize);
  if (rename) {
    const std::u16string newKey = zrmdbFilespaceKey(nn);
    if (dbEntryExists(newKey.c_str())) {
      FS_LOG("ZrmDbFSDbUpdate(): file space '%s' exists; '%s' is not renamed to it.\n",
             mb(nn).c_str(), mb(current).c_str());
      lastResult = RC_FILE_EXISTS;
      return RC_FILE_EXISTS;
    }
    // "Does not exist" is also the answer when the look-up itself failed; only lastResult tells
    // the two apart.
    if (lastResult != RC_FILE_NOT_FOUND) {
      FS_LOG("ZrmDbFSDbUpdate(): query failure, db result = %d .\n", lastResult);
      return lastResult;
    }
  }
  if ((actionVector & 0x02) && !t.empty()) zrmdbPutText(r, kFsType, kFsTypeBytes, t);
  if ((actionVector & 0x04) && infoLength > 0 && info != nullptr) {
    std::memcpy(r + kFsInfo, info, infoLength);
    putU16LE(r + kFsInfoLen, infoLength);
  }
  if ((actionVector & 0x08) && date != nullptr) qsDateStore(date, r + kFsBackupStart);
  if ((actionVector & 0x10) && date != nullptr) qsDateStore(date, r + kFsBackupComplete);
  if ((actionVector & 0x20) && occupancy != nullptr) putU64LE(r + kFsOccupancy, *occupancy);
  if ((actionVector & 0x40) && capacity != nullptr) putU64LE(r + kFsCapacity, *capacity);
  if ((actionVector & 0x80) && delimiter != nullptr) putU16LE(r + kFsDelimiter, *delimiter);
  if ((actionVector & 0x800) && maxPath != nullptr) putU32LE(r + kFsMaxPath, *maxPath);
  if ((actionVector & 0x1000) && objectCount != nullptr) putU32LE(r + kFsObjCount, *objectCount);
  if (!rename) {
    if (dbUpdEntry(key.c_str(), r) != 0) {
      FS_LOG("ZrmDbFSDbUpdate():  update failed, db result code=%d .\n", lastResult);
      return lastResult != 0 ? lastResult : -1;
    }
    lastResult = 0;
    return 0;
  }
  // A rename: the entry under its new name first, then the id entry names
  // it, then the old entry goes. A failure on the way leaves the file space
  // found by its id (under the old name until the id entry changes), and
  // the same update done again completes it.
  putU16LE(r + kRhKeyParts, static_cast<uint16_t>(nn.size()));
  putU16LE(r + kRhKeyParts + 2, 13);
  if (dbUpdEntry(zrmdbFilespaceKey(nn).c_str(), r) != 0) {
    FS_LOG("ZrmDbFSDbUpdate(): Rename failed. \n");
    lastResult = -1;
    return -1;
  }
  const std::u16string idKey = zrmdbFsIdKey(fsid);
  const uint8_t* idEntry = dbQueryEntry(idKey.c_str());
  if (!usable(idEntry)) {
    FS_LOG("ZrmDbFSDbUpdate(): Rename failed. \n");
    lastResult = -1;
    return -1;
  }
  uint8_t ir[kDataSize];
  std::memcpy(ir, idEntry, kDataSize);
  zrmdbPutText(ir, kFsIdName, kFsIdNameBytes, nn);
  if (dbUpdEntry(idKey.c_str(), ir) != 0 || dbDelEntry(key.c_str()) != 0) {
    FS_LOG("ZrmDbFSDbUpdate(): Rename failed. \n");
    lastResult = -1;
    return -1;
  }
  lastResult = 0;
  return 0;
}

// Removes both entries of a file space. The id entry is looked up before anything is deleted, so
// if it is missing the name entry stays too. lastFsId_ is left alone, and the id is not given to a
// later file space.
int ZrmDbFilespaceDatabase::ZrmDbFSDbDelete(const qsChar* name) {
  ZrmDbLock g(&operation_);
  const std::u16string n = wide(name);
  if (n.empty()) {
    lastResult = -1;
    return -1;
  }
  ZrmDbLock f(&fsid_);
  const std::u16string key = zrmdbFilespaceKey(n);
  const uint8_t* found = dbQueryEntry(key.c_str());
  if (!usable(found)) {
    FS_LOG("ZrmDbFSDbDelete(): couldn't locate fs db entry '%s'.\n", mb(n).c_str());
    lastResult = RC_FILE_NOT_FOUND;
    return RC_FILE_NOT_FOUND;
  }
  const std::u16string idKey = zrmdbFsIdKey(getU32LE(found + kFsId));
  if (!usable(dbQueryEntry(idKey.c_str()))) {
    FS_LOG("ZrmDbFSDbDelete(): couldn't locate fsid db entry '%s'.\n", mb(idKey).c_str());
    lastResult = RC_FILE_NOT_FOUND;
    return RC_FILE_NOT_FOUND;
  }
  if (dbDelEntry(key.c_str()) != 0 || dbDelEntry(idKey.c_str()) != 0) {
    FS_LOG("ZrmDbFSDbDelete(): error deleting db entry '%s'.\n", mb(n).c_str());
    return lastResult != 0 ? lastResult : -1;
  }
  // The counter is unsigned; without the test a count of 0 would wrap to 4,294,967,295.
  if (numFs_ > 0) --numFs_;
  updateFSInfo();
  lastResult = 0;
  return 0;
}

// ---- look-ups ----

int ZrmDbFilespaceDatabase::zrmdbFSDbGetFSInfo(const qsChar* name, uint8_t* info) {
  ZrmDbLock g(&operation_);
  const std::u16string n = wide(name);
  if (n.empty() || info == nullptr) {
    lastResult = -1;
    return -1;
  }
  const uint8_t* found = dbQueryEntry(zrmdbFilespaceKey(n).c_str());
  if (found == nullptr) return RC_FILE_NOT_FOUND;
  if (found == CACHE_QUERY_FAILED) return -1;
  std::memcpy(info, found + kFsInfoBlock, kFsInfoBlockSize);
  lastResult = 0;
  return 0;
}

// outChars counts the terminator: a name of 10 characters needs 11. A buffer that is too small
// gets nothing, not a shortened name, and the result is null with RC_INVALID_PARM.
qsChar* ZrmDbFilespaceDatabase::zrmdbFSDbGetFSName(uint32_t fsid, qsChar* out, size_t outChars) {
  ZrmDbLock g(&fsid_);
  if (fsid == 0 || out == nullptr || outChars == 0) {
    lastResult = -1;
    return nullptr;
  }
  const uint8_t* found = dbQueryEntry(zrmdbFsIdKey(fsid).c_str());
  if (!usable(found)) return nullptr;
  std::u16string n = zrmdbGetText(found, kFsIdName, kFsIdNameBytes);
  if (n.size() + 1 > outChars) {
    lastResult = RC_INVALID_PARM;
    return nullptr;
  }
  std::memcpy(out, n.c_str(), (n.size() + 1) * sizeof(qsChar));
  lastResult = 0;
  return out;
}

// ---- queries ----

namespace {

// The walk passes every kind of record, so the global and id entries are skipped here. The handle
// owns each copy, and exceptions are turned into a return code so that none passes through the
// cache's walk.
int filespaceQueryCallback(const qsChar* key, const uint8_t* data, void* user) {
  if (getU32LE(data + kRhType) != kFsFilespace) return 0;
  auto* h = static_cast<ZrmDbFSQueryHandle*>(user);
  std::unique_ptr<ZrmDbFSInfo> info(new (std::nothrow) ZrmDbFSInfo);
  if (!info) return RC_NO_MEMORY;
  std::u16string_view k(key);
  const size_t prefix = std::u16string_view(kFilespaceKeyPrefix).size();
  // For a shorter key substr would throw, and the handler below would report that as lack of
  // memory and fail the whole query.
  if (k.size() < prefix) return 0;
  try {
    info->name.assign(k.substr(prefix));
    std::memcpy(info->info, data + kFsInfoBlock, kFsInfoBlockSize);
    h->results.push_back(std::move(info));
  } catch (...) {
    return RC_NO_MEMORY;
  }
  return 0;
}

}  // namespace

// Without a name all file spaces are collected, with a name just that one. The results are copies
// taken now, so later changes do not show in them. The handle belongs to the caller, who gives it
// back with ZrmDbFSDbQueryEnd.
ZrmDbFSQueryHandle* ZrmDbFilespaceDatabase::ZrmDbFSDbQueryBegin(const qsChar* name) {
  // The walk keeps the changes out too: the cache object's walk may not run
  // beside its record operations.
  ZrmDbLock w(&walk_);
  ZrmDbLock o(&operation_);
  auto* h = new (std::nothrow) ZrmDbFSQueryHandle;
  if (h == nullptr) {
    lastResult = RC_NO_MEMORY;
    return nullptr;
  }
  h->name = wide(name);
  if (!h->name.empty()) {
    std::unique_ptr<ZrmDbFSInfo> info(new (std::nothrow) ZrmDbFSInfo);
    if (!info) {
      delete h;
      lastResult = RC_NO_MEMORY;
      return nullptr;
    }
    // This call locks operation_ again while it is held here, so the mutex must let its owner in a
    // second time.
    int rc = zrmdbFSDbGetFSInfo(h->name.c_str(), info->info);
    if (rc == 0) {
      info->name = h->name;
      h->results.push_back(std::move(info));
    } else if (rc != RC_FILE_NOT_FOUND) {
      delete h;
      return nullptr;
    }
    lastResult = 0;
    return h;
  }
  int rc = dbQuery(filespaceQueryCallback, nullptr, h);
  if (rc != 0) {
    FS_LOG("ZrmDbFSDbQueryBegin(): Query failed, rc=%d .\n", rc);
    delete h;
    lastResult = rc;
    return nullptr;
  }
  lastResult = 0;
  return h;
}

int ZrmDbFilespaceDatabase::ZrmDbFSDbGetNextQueryResult(ZrmDbFSQueryHandle* handle,
                                                         ZrmDbFSInfo** out) {
  if (handle == nullptr || out == nullptr) return -1;
  *out = nullptr;
  if (handle->results.empty()) return RC_ZRMDB_QUERY_END;
  *out = handle->results.front().release();
  handle->results.pop_front();
  return 0;
}

void ZrmDbFilespaceDatabase::ZrmDbFSDbQueryEnd(ZrmDbFSQueryHandle* handle) { delete handle; }

void ZrmDbFilespaceDatabase::ZrmDbFSDbFreeQueryResult(ZrmDbFSInfo* info) { delete info; }

std::unique_ptr<ZrmDbFSList> ZrmDbFilespaceDatabase::ZrmDbFsDbLoadFSList() {
  std::unique_ptr<ZrmDbFSList> list(new (std::nothrow) ZrmDbFSList);
  if (!list) {
    lastResult = RC_NO_MEMORY;
    return nullptr;
  }
  ZrmDbFSQueryHandle* h = ZrmDbFSDbQueryBegin(nullptr);
  if (h == nullptr) {
    FS_LOG("ZrmDbFsDbLoadFSList()(): filespace query failed. \n");
    lastResult = -1;
    return nullptr;
  }
  try {
    for (auto& r : h->results) list->push_back(*r);
  } catch (...) {
    ZrmDbFSDbQueryEnd(h);
    lastResult = RC_NO_MEMORY;
    return nullptr;
  }
  ZrmDbFSDbQueryEnd(h);
  lastResult = 0;
  return list;
}

// ---- dump ----

namespace {

struct DumpWalk {
  std::string text;
};

int fsDumpCallback(const qsChar* key, const uint8_t* data, void* user) {
  auto* d = static_cast<DumpWalk*>(user);
  char line[512];
  d->text += host::toUtf8(std::u16string_view(key));
  d->text += " ";
  switch (getU32LE(data + kRhType)) {
    case kFsGlobal:
      std::snprintf(line, sizeof line, "  (number of fs=%d, last used fsid=%d)\n",
                    static_cast<int>(getU32LE(data + kFsGlCount)),
                    static_cast<int>(getU32LE(data + kFsGlLastId)));
      d->text += line;
      break;
    case kFsFilespace: {
      std::u16string_view k(key);
      std::string name = host::toUtf8(k.substr(std::u16string_view(kFilespaceKeyPrefix).size()));
      std::string type = host::toUtf8(zrmdbGetText(data, kFsType, kFsTypeBytes));
      if (type.empty()) type = "(not set)";
      uint64_t cap = getU64LE(data + kFsCapacity), occ = getU64LE(data + kFsOccupancy);
      // The name is added to the text directly, not through line: up to 1,024 characters would not
      // fit its 512 bytes. The type has at most 32 characters and does fit.
      d->text += "   (fsName='" + name + "')\n";
      d->text += "   fs name       = '" + name + "'\n";
      std::snprintf(line, sizeof line,
                    "   fsid          = %04d\n   type          = %s\n   code page     = 0x%x\n"
                    "   dir delimiter = 0x%02x\n   capacity      = %d.%d\n"
                    "   occupancy     = %d.%d\n   fsinfo length = %d\n\n",
                    static_cast<int>(getU32LE(data + kFsId)), type.c_str(),
                    getU16LE(data + kFsCodePage), getU16LE(data + kFsDelimiter),
                    static_cast<int>(cap >> 32), static_cast<int>(cap & 0xFFFFFFFFu),
                    static_cast<int>(occ >> 32), static_cast<int>(occ & 0xFFFFFFFFu),
                    getU16LE(data + kFsInfoLen));
      d->text += line;
      break;
    }
    case kFsFsId: {
      std::u16string_view k(key);
      int id = std::atoi(host::toUtf8(k.substr(std::u16string_view(kFsIdKeyPrefix).size())).c_str());
      std::snprintf(line, sizeof line, "   (fsid=%04d, fs name='", id);
      d->text += line;
      d->text += host::toUtf8(zrmdbGetText(data, kFsIdName, kFsIdNameBytes)) + "')\n";
      break;
    }
    default:
      break;
  }
  return 0;
}

}  // namespace

void ZrmDbFilespaceDatabase::writeDump(const std::u16string& path) {
  ZrmDbFSDbDump(path.c_str());
}

void ZrmDbFilespaceDatabase::ZrmDbFSDbDump(const qsChar* fileName) {
  if (fileName == nullptr || fileName[0] == 0) return;
  const uint8_t* c = ctrlRec();
  char bitmap[40] = {};
  // Each byte gives two hex digits and a terminator that the next round overwrites; the last
  // terminator lands at index 32 of the 40.
  for (int i = 0; i < 16; ++i) std::snprintf(bitmap + 2 * i, 3, "%02x", c[kCrFuncBitmap + i]);
  qsDate reclaim{}, save{}, access{};
  zrmdbCtrlGetDate(c, kCrLastReclaim, &reclaim);
  zrmdbCtrlGetDate(c, kCrLastSave, &save);
  zrmdbCtrlGetDate(c, kCrLastAccess, &access);
  int saveDays = getU16LE(c + kCrSaveInterval);
  char head[2048];
  std::snprintf(head, sizeof head,
                "\n\nPelorn Filespace Database Dump\n\n   db name           = %s\n"
                "   db platform       = %s\n   db version        = %d.%d.%d.%d\n"
                "   db magic          = 0x%04x\n   db func bitmap    = 0x%s\n"
                "   node name         = %s\n   number of fs      = %d\n"
                "   last used fsid    = %d\n   reclaim interval  = %d day(s)\n"
                "   last reclaim date = %s\n   save interval     = %d %s\n"
                "   last save date    = %s\n   last access date  = %s\n\n",
                mb(zrmdbGetText(c, kCrDbName, kCrDbNameBytes)).c_str(),
                mb(zrmdbGetText(c, kCrPlatform, kCrPlatformBytes)).c_str(), c[kCrVersion],
                c[kCrVersion + 1], c[kCrVersion + 2], c[kCrVersion + 3], getU32LE(c + kCrMagic),
                bitmap, mb(zrmdbGetText(c, kCrTargetNode, kCrNodeBytes)).c_str(),
                static_cast<int>(numFs_), static_cast<int>(lastFsId_),
                getU16LE(c + kCrReclaimInterval), zrmdbDateText(reclaim).c_str(), saveDays,
                saveDays == 0 ? "(always save)" : "day(s)", zrmdbDateText(save).c_str(),
                zrmdbDateText(access).c_str());
  DumpWalk d;
  d.text = head;
  {
    // The same two locks in the same order as in ZrmDbFSDbQueryBegin, to keep changes out during
    // the walk. The text is gathered in memory and written after they are released, so slow file
    // output does not hold up other callers.
    ZrmDbLock w(&walk_);
    ZrmDbLock o(&operation_);
    dbQuery(fsDumpCallback, nullptr, &d);
  }
  zrmdbAppendText(fileName, d.text);
}
