// The objects database: construction, open and close, keys and ids, the
// file-space and policy lists, the global entry and the dump.
#include "vserver/zrmdb/zrmdb_obj_db.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "host/utf.h"
#include "vserver/zrmdb/zrmdb_obj_internal.h"

using namespace zdbfmt;
using namespace zrmdb_obj;

namespace {

// Runs the objects database as a whole: opens and closes its file, builds and splits the text
// keys, reads and writes records, hands out object ids and holds the file-space and policy lists
// in memory. ZrmDbObjDbInit has to succeed before ZrmDbObjDbOpen, which names and locks the file,
// checks it, takes the counters from the control record and then fills both lists. Nested opens
// are counted, and the file is really closed by the last close or a forced one. openClose_ guards
// opening and closing, op_ guards records and counters, and openClose_ is taken first where both
// are held.
const ZrmDbKind kObjKind = {kTypeObjects, kDbNameObjects, "ZrmDbObjDbOpen", &TR_ZRMDBOBJDB,
                            &TF_ZRMDBFORCEOBJDBRECOVERY};

}  // namespace

// ---- helpers shared by the objects database's files ----

namespace zrmdb_obj {

// Null becomes an empty string, so callers cover both cases with a single empty() test.
std::u16string wide(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }
std::string mb(std::u16string_view s) { return host::toUtf8(s); }

// Gives a zero-filled record of kDataSize bytes with only the header set, so numbers that are not
// filled in later read as 0 and texts as empty. writeRecord passes on a bare pointer, so records
// have to keep this full size.
std::string makeRecord(uint32_t type) {
  std::string r(kDataSize, '\0');
  uint8_t* p = bytes(r);
  putU32LE(p + kRhMagic, kMagic);
  std::memcpy(p + kRhVersion, kVersion, sizeof kVersion);
  putU32LE(p + kRhType, type);
  return r;
}

// Stores length and offset by turns for file space, directory, file and id, in the order in which
// buildObjectKey fills them. Index 3, for example, is the directory's offset and lands 6 bytes
// into the table.
void putParts(std::string& r, const uint16_t* parts) {
  for (int i = 0; i < 8; ++i) putU16LE(bytes(r) + kRhKeyParts + 2 * i, parts[i]);
}

// Each name must fit its own field, and all of them together must fit a key. The sum is the
// 10-unit prefix, three separators of 2 and 18 for the longest id text: names of 4, 3 and 5 units
// need 46. The strict comparison leaves at least one unit of the key free.
bool fitsFields(std::u16string_view fs, std::u16string_view dir, std::u16string_view file) {
  return fs.size() <= kFsNameChars && dir.size() <= kDirBytes / 2 - 1 &&
         file.size() <= kFileBytes / 2 - 1 &&
         10 + fs.size() + 2 + dir.size() + 2 + file.size() + 2 + 18 < kKeySize;
}

}  // namespace zrmdb_obj

// ---- object types and id texts ----

bool zrmdbMatchObjectType(uint8_t type, uint8_t mask) {
  // 0xFF, 0xFB and 0xFE are special values and not bit masks; another value must equal the type.
  // Type 20 passes 0xFB, 0xFE and 20 itself, but not 0xFF.
  switch (mask) {
    case 0xFF: return type == 1 || type == 2;
    case 0xFB: return type == 20 || type == 21;
    case 0xFE: return true;
    default: return type == mask;
  }
}

// Writes the upper 32 bits in decimal, followed by the lower 32 bits as eight digits. Id 5 becomes
// "000000005", and the id with upper half 1 and lower half 5 becomes "100000005". Id 0 is the
// exception and becomes plain "0", the text used in the keys of versions entries.
bool zrmdbObjIdText(uint64_t id, std::u16string* out) {
  if (id == 0) {
    *out = u"0";
    return true;
  }
  uint32_t hi = static_cast<uint32_t>(id >> 32), lo = static_cast<uint32_t>(id & 0xFFFFFFFFu);
  // The lower half must stay under kIdLowLimit, and the upper half must fit a signed int, as both
  // are printed with %d. Other ids have no text, and the key builders fail for them.
  if (lo >= kIdLowLimit || hi > 0x7FFFFFFFu) return false;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d%08d", static_cast<int>(hi), static_cast<int>(lo));
  *out = host::toUtf16(buf);
  return true;
}

// Undoes zrmdbObjIdText: the last eight digits are the lower half and the digits before them the
// upper half, so "100000005" gives 1 and 5. The longest text accepted is 18 digits, 10 for the
// upper half and 8 for the lower. *id is written only on success.
bool zrmdbParseObjIdText(std::u16string_view text, uint64_t* id) {
  if (text.empty() || text.size() > 18) return false;
  for (char16_t c : text)
    if (c < u'0' || c > u'9') return false;
  if (text == u"0") {
    *id = 0;
    return true;
  }
  // Apart from "0", a text needs at least nine digits, one for the upper half and eight for the
  // lower. This also keeps the substr arithmetic below from going under zero.
  if (text.size() < 9) return false;
  uint64_t hi = 0, lo = 0;
  for (char16_t c : text.substr(0, text.size() - 8)) hi = hi * 10 + (c - u'0');
  for (char16_t c : text.substr(text.size() - 8)) lo = lo * 10 + (c - u'0');
  // Ten digits can hold more than the upper half allows, so the range is tested after the sum. The
  // sum itself cannot overflow 64 bits with so few digits.
  if (hi > 0x7FFFFFFFu) return false;
  *id = (hi << 32) | lo;
  return true;
}

// ---- results ----

uint8_t ZrmDbObjQueryResult::state() const { return objData[kObState - kRhBody]; }
// objData holds a record from kRhBody on, without the header, while the kOb constants count from
// the start of the record. That is why each getter here subtracts kRhBody; a new getter has to do
// the same.
void ZrmDbObjQueryResult::insertDate(qsDate* d) const { qsDateLoad(objData + (kObInsertDate - kRhBody), d); }
void ZrmDbObjQueryResult::expireDate(qsDate* d) const { qsDateLoad(objData + (kObExpireDate - kRhBody), d); }
uint16_t ZrmDbObjQueryResult::infoLength() const { return getU16LE(objData + (kObInfoLen - kRhBody)); }
uint8_t ZrmDbObjQueryResult::objType() const { return objData[kObType - kRhBody]; }
uint64_t ZrmDbObjQueryResult::objId() const { return getU64LE(objData + (kObId - kRhBody)); }
uint64_t ZrmDbObjQueryResult::groupId() const { return getU64LE(objData + (kObGroupId - kRhBody)); }
uint8_t ZrmDbObjQueryResult::groupType() const { return objData[kObGroupType - kRhBody]; }
// Only the value 1 marks a leader; another non-zero byte does not.
bool ZrmDbObjQueryResult::isLeader() const { return objData[kObLeader - kRhBody] == 1; }
std::u16string ZrmDbObjQueryResult::owner() const {
  return zrmdbGetText(objData, kObOwner - kRhBody, kOwnerBytes);
}
std::u16string ZrmDbObjQueryResult::domain() const {
  return zrmdbGetText(objData, kObDomain - kRhBody, kPolicyNameBytes);
}
std::u16string ZrmDbObjQueryResult::mgmtClass() const {
  return zrmdbGetText(objData, kObClass - kRhBody, kPolicyNameBytes);
}
std::u16string ZrmDbObjQueryResult::copyGroup() const {
  return zrmdbGetText(objData, kObCopyGroup - kRhBody, kPolicyNameBytes);
}
const uint8_t* ZrmDbObjQueryResult::info() const { return objData + (kObInfo - kRhBody); }

// These getters read a block with a layout of its own, described by the kVi constants, so no
// header offset is subtracted here.
uint16_t ZrmDbObjVersionInfo::count() const { return getU16LE(bytes + kViCount); }
uint64_t ZrmDbObjVersionInfo::activeId() const { return getU64LE(bytes + kViActiveId); }
uint64_t ZrmDbObjVersionInfo::oldestId() const { return getU64LE(bytes + kViOldestId); }
void ZrmDbObjVersionInfo::oldestDate(qsDate* d) const { qsDateLoad(bytes + kViOldestDate, d); }
std::u16string ZrmDbObjVersionInfo::activeClass() const {
  return zrmdbGetText(bytes, kViActiveClass, kPolicyNameBytes);
}

// ---- construction ----

ZrmDbObjectDatabase::ZrmDbObjectDatabase(uint16_t keySize, uint16_t dataSize)
    : ZrmDbFile(kObjKind, keySize, dataSize, kDbidObjects) {
  // With the nothrow form a failed allocation leaves a null pointer instead of throwing. The
  // constructor cannot return a code, so the failure waits in lastResult, where ZrmDbObjDbInit
  // finds it.
  fsDb_.reset(new (std::nothrow) ZrmDbFilespaceDatabase(keySize, dataSize));
  npDb_.reset(new (std::nothrow) ZrmDbNodeProxyDatabase(keySize, dataSize));
  if (!fsDb_ || !npDb_) lastResult = RC_NO_MEMORY;
}

ZrmDbObjectDatabase::~ZrmDbObjectDatabase() {
  // The forced close ends all nested opens at once. The mutexes go last, because the close still
  // locks them.
  if (initialised_) {
    ZrmDbObjDbClose(1);
    saveOpenedFiles(10);
  }
  if (mutexMade_) {
    psMutexDestroy(&op_);
    psMutexDestroy(&openClose_);
  }
}

int ZrmDbObjectDatabase::ZrmDbObjDbInit(const qsChar* dir, int reclaimDays, int saveDays) {
  if (initialised_) return 0;
  // An earlier failure ends the call here. After the constructor's RC_NO_MEMORY this matters,
  // since fsDb_ or npDb_ is null and is used further down.
  if (lastResult != 0) return lastResult;
  if (!mutexMade_) {
    if (psMutexInit(&op_, 0, nullptr) != 0 || psMutexInit(&openClose_, 0, nullptr) != 0) {
      lastResult = -1;
      return -1;
    }
    // The mutexes are marked as made on their own, apart from initialised_, so that the destructor
    // frees them even when a later step of this method fails.
    mutexMade_ = true;
  }
  int rc = initFiles(dir, reclaimDays, saveDays);
  if (rc == 0) rc = fsDb_->ZrmDbFSDbInit(dir, 7, 1);
  if (rc == 0) rc = npDb_->ZrmDbNodeProxyDbInit(dir, 7, 1);
  if (rc != 0) {
    lastResult = rc;
    return rc;
  }
  lastObjId_ = numObjects_ = 0;
  initialised_ = true;
  lastResult = 0;
  return 0;
}

// ---- open and close ----

int ZrmDbObjectDatabase::ZrmDbObjDbOpen(const qsChar* node, const qsChar* agent, int wait,
                                        int instance, int waitSeconds, int force) {
  if (!initialised_) {
    TRLOG(TR_ZRMDBOBJDB, "ZrmDbObjDbOpen(): Fatal error - database object hasn't been initialized .\n");
    lastResult = -1;
    return -1;
  }
  ZrmDbLock oc(&openClose_);
  if (!oc.ok()) {
    lastResult = -1;
    return -1;
  }
  // An open database is only counted, and each such open needs a close of its own before the file
  // is really closed.
  if (openFlag_) {
    ++openCount_;
    lastResult = 0;
    return 0;
  }
  const std::u16string n = wide(node), a = wide(agent);
  if (n.empty()) {
    TRLOG(TR_ZRMDBOBJDB, "ZrmDbObjDbOpen(): Fatal error - A node name must be specified to open the database .\n");
    lastResult = -1;
    return -1;
  }
  // Node and agent become part of a file name and a lock name, so they are checked first. The
  // upper limit of 9999 keeps the instance within the four digits printed below: 7 becomes "0007".
  if (!zrmdbNameIsSafe(n) || (!a.empty() && !zrmdbNameIsSafe(a)) || instance < 0 || instance > 9999) {
    TRLOG(TR_ZRMDBOBJDB, "ZrmDbObjDbOpen(): the node name '%s' cannot name a database file .\n",
          mb(n).c_str());
    lastResult = RC_INVALID_PARM;
    return -1;
  }
  char number[8];
  std::snprintf(number, sizeof number, "%04d", instance);
  const std::u16string num = host::toUtf16(number);
  // The file name and the lock name are built from the same node, instance and agent, so each
  // database file has a lock of its own.
  if (setNames(directory() + u"\\" + kFilePrefix + n + u"_" + num + a + kObjectsSuffix + kDbSuffix,
               std::u16string(kObjectsLock) + u"_" + n + u"_" + num + a) != 0) {
    TRLOG(TR_ZRMDBOBJDB, "ZrmDbObjDbOpen(): Fatal error - unable to create mutex .\n");
    return -1;
  }
  int rc = lockFile(wait, waitSeconds);
  if (rc != 0) {
    forgetNames();
    return rc;
  }
  // Undoes the lock and the names after a failure. lastResult is saved around the clean-up so that
  // the caller sees the cause and not what the clean-up left there. It does not close the file:
  // once openAndCheck has succeeded, dbClose has to come first.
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
  }
  bool isNew = false;
  if (openAndCheck(&isNew) != 0) return fail();
  node_ = n;
  agent_ = a;
  // A new database starts both counters at 0 and gets its global entry at once. An existing one
  // takes them from the control record, where updateObjInfo puts them on each change.
  if (isNew) {
    lastObjId_ = numObjects_ = 0;
    if (updateObjInfo() != 0) {
      dbClose();
      return fail();
    }
  } else {
    lastObjId_ = getU64LE(ctrlRec() + kCrObjLastId);
    numObjects_ = getU64LE(ctrlRec() + kCrObjCount);
  }
  if (stampOpen(&n, &a) != 0) {
    dbClose();
    return fail();
  }
  // The lists: a database whose policy or file spaces cannot be read is
  // closed again, and its lock given up.
  rc = refreshPolicyList();
  if (rc == 0) rc = refreshFSList();
  if (rc != 0) {
    TRLOG(TR_ZRMDBOBJDB, "ZrmDbObjDbOpen(): loading the policy and file-space lists failed, rc=%d .\n", rc);
    lastResult = rc;
    // The process id is cleared and the control record written while the file is still open.
    putU32LE(ctrl() + kCrPid, 0);
    writeCtrl();
    dbClose();
    fsList_.reset();
    policyList_.reset();
    // Set again because the calls above may have changed lastResult, and fail() keeps whatever
    // value it finds.
    lastResult = rc;
    return fail();
  }
  // The flag and the count are set last, so a failed open is never taken for an open database by a
  // later open or close.
  openCount_ = 1;
  openFlag_ = true;
  lastResult = 0;
  return 0;
}

// The caller must hold openClose_. With two opens and force 0, the first close lowers the count to
// 1, saves the counters and the control record and leaves the file open; the second one closes it.
// With force set, the count does not matter.
void ZrmDbObjectDatabase::closeLocked(int force) {
  if (!openFlag_) return;
  bool real = openCount_ < 2 || force != 0;
  --openCount_;
  {
    // The counters are saved before the file is closed, since they are set to 0 afterwards and the
    // next open reads them back from the control record.
    ZrmDbLock g(&op_);
    updateObjInfo();
  }
  if (!real) {
    writeCtrl();
    return;
  }
  closeFileReal(&TF_ZRMDBDUMPOBJDB, "objdbdump.out");
  openCount_ = 0;
  lastObjId_ = numObjects_ = 0;
  forgetNames();
  openFlag_ = false;
  lastCloseNormal_ = true;
  fsList_.reset();
  policyList_.reset();
  node_.clear();
  agent_.clear();
}

void ZrmDbObjectDatabase::ZrmDbObjDbClose(int force, int) {
  ZrmDbLock oc(&openClose_);
  if (!oc.ok()) return;
  closeLocked(force);
}

// ---- keys ----

bool ZrmDbObjectDatabase::buildObjectKey(std::u16string_view fs, uint16_t* parts, std::u16string* key,
                                         std::u16string_view dir, std::u16string_view file,
                                         uint64_t id) {
  // Joins prefix, file space, directory, file and id text with separators. Empty names are
  // refused, and so is an id without a text. Length is not tested here, so names from outside have
  // to pass fitsFields first.
  if (fs.empty() || dir.empty() || file.empty() || key == nullptr) return false;
  std::u16string idText;
  if (!zrmdbObjIdText(id, &idText)) return false;
  key->clear();
  key->reserve(16 + fs.size() + dir.size() + file.size() + idText.size());
  key->append(kObjectKeyPrefix);
  key->append(fs);
  key->append(kKeySep);
  key->append(dir);
  key->append(kKeySep);
  key->append(file);
  key->append(kKeySep);
  key->append(idText);
  if (parts != nullptr) {
    // The offsets follow from a prefix of 10 units and separators of 2. Names of 4, 3 and 5 units
    // with a nine-digit id give {4, 10, 3, 16, 5, 21, 9, 28}.
    const size_t dirOff = fs.size() + 12, fileOff = dirOff + dir.size() + 2,
                 idOff = fileOff + file.size() + 2;
    const size_t v[8] = {fs.size(), 10, dir.size(), dirOff, file.size(), fileOff, idText.size(), idOff};
    for (int i = 0; i < 8; ++i) parts[i] = static_cast<uint16_t>(v[i]);
  }
  return true;
}

// Splits a key by the stored part table if there is one that fits, and by the separators
// otherwise. The table is preferred because a name may itself contain "::". Null outputs are
// skipped, and none is written unless the whole key could be read.
int ZrmDbObjectDatabase::parseObjectKey(std::u16string_view key, std::u16string* fs,
                                        std::u16string* dir, std::u16string* file, uint64_t* id,
                                        const uint8_t* partTable) {
  const size_t prefix = std::u16string_view(kObjectKeyPrefix).size();
  if (key.size() <= prefix || key.substr(0, prefix) != kObjectKeyPrefix) return -1;
  std::u16string_view parts[4];
  bool fits = partTable != nullptr;
  for (int i = 0; i < 4 && fits; ++i) {
    size_t len = getU16LE(partTable + 4 * i), off = getU16LE(partTable + 4 * i + 2);
    // The length is compared with what is left after the offset, and not added to it, so a damaged
    // table cannot point past the key. One bad pair drops the whole table, and all four parts are
    // then found by the separators.
    if (off > key.size() || len > key.size() - off) {
      fits = false;
    } else {
      parts[i] = key.substr(off, len);
    }
  }
  // Cuts at the first three separators and takes the rest as the id. A file named "a::b" would be
  // cut after "a", leaving "b::000000007" as the id text, which does not parse, so the result is
  // -1.
  if (!fits) {
    std::u16string_view rest = key.substr(prefix);
    for (int i = 0; i < 4; ++i) {
      size_t at = i < 3 ? rest.find(u"::") : std::u16string_view::npos;
      if (i < 3 && at == std::u16string_view::npos) return -1;
      parts[i] = rest.substr(0, at);
      rest = i < 3 ? rest.substr(at + 2) : std::u16string_view();
    }
  }
  uint64_t parsed = 0;
  if (!zrmdbParseObjIdText(parts[3], &parsed)) return -1;
  if (fs != nullptr) fs->assign(parts[0]);
  if (dir != nullptr) dir->assign(parts[1]);
  if (file != nullptr) file->assign(parts[2]);
  if (id != nullptr) *id = parsed;
  return 0;
}

// Id 0 is refused here although it has a text, because it stands for a versions entry and never
// for an object.
bool ZrmDbObjectDatabase::buildOBJIDKey(std::u16string* key, uint64_t id) {
  std::u16string text;
  if (id == 0 || key == nullptr || !zrmdbObjIdText(id, &text)) return false;
  *key = std::u16string(kObjIdKeyPrefix) + text;
  return true;
}

int ZrmDbObjectDatabase::parseOBJIDKey(std::u16string_view key, uint64_t* id) {
  const std::u16string_view prefix(kObjIdKeyPrefix);
  if (id == nullptr || key.size() <= prefix.size() || key.substr(0, prefix.size()) != prefix) return -1;
  return zrmdbParseObjIdText(key.substr(prefix.size()), id) ? 0 : -1;
}

// ---- records ----

int ZrmDbObjectDatabase::readRecord(const std::u16string& key, std::string* out) {
  // Two results must be told apart: CACHE_QUERY_FAILED is a failed query, null an entry that does
  // not exist. The data is copied out, so callers can change the record without touching the
  // database's own buffer. A miss also sets lastResult, so a caller that accepts one has to reset
  // it.
  const uint8_t* d = dbQueryEntry(key.c_str());
  if (d == CACHE_QUERY_FAILED) return lastResult != 0 ? lastResult : -1;
  if (d == nullptr) return lastResult = RC_FILE_NOT_FOUND;
  out->assign(reinterpret_cast<const char*>(d), kDataSize);
  return 0;
}

int ZrmDbObjectDatabase::writeRecord(const std::u16string& key, const std::string& rec) {
  if (dbUpdEntry(key.c_str(), reinterpret_cast<const uint8_t*>(rec.data())) != 0)
    return lastResult != 0 ? lastResult : -1;
  return 0;
}

// ---- the global entry and ids ----

int ZrmDbObjectDatabase::updateObjInfo() {
  // Writes the counters twice, to the global entry and to the control record, which is where an
  // open reads them. The control record gets them even if the global entry fails. Callers such as
  // createObjId already hold op_, so the lock must allow the same thread to take it again.
  ZrmDbLock g(&op_);
  std::string r = makeRecord(kObjGlobal);
  putU64LE(bytes(r) + kObjGlLastId, lastObjId_);
  putU64LE(bytes(r) + kObjGlCount, numObjects_);
  int rc = writeRecord(kGlobalKey, r);
  putU64LE(ctrl() + kCrObjLastId, lastObjId_);
  putU64LE(ctrl() + kCrObjCount, numObjects_);
  if (rc != 0) TRLOG(TR_ZRMDBOBJDB, "updateObjInfo(): global entry update failed, rc=%d .\n", rc);
  return rc;
}

uint64_t ZrmDbObjectDatabase::createObjId(const qsChar* fs, const qsChar* dir, const qsChar* file) {
  ZrmDbLock g(&op_);
  const std::u16string f = wide(fs), d = wide(dir), n = wide(file);
  if (f.empty() || d.empty() || n.empty()) {
    lastResult = -1;
    return 0;
  }
  uint8_t info[kFsInfoBlockSize];
  // The file space must be in the loaded list, because the id entry stores its number and not its
  // name. A delete by id later turns that number back into the name through getFSName.
  if (getFSInfo(f, info) != 0) {
    lastResult = -1;
    return 0;
  }
  const uint64_t id = lastObjId_ + 1;
  std::u16string key;
  // No text for the next id means that the ids have run out, and the insert fails with
  // RC_ZRMDB_FULL.
  if (!buildOBJIDKey(&key, id)) {
    TRLOG(TR_ZRMDBOBJDB, "createObjId(): object id %s has no text of its own: the database is full .\n",
          zrmdbIdText(id).c_str());
    lastResult = RC_ZRMDB_FULL;
    return 0;
  }
  std::string r = makeRecord(kObjObjId);
  putU32LE(bytes(r) + kOiFsId, getU32LE(info + kFiId));
  zrmdbPutText(bytes(r), kOiDir, kDirBytes, d);
  zrmdbPutText(bytes(r), kOiFile, kFileBytes, n);
  if (writeRecord(key, r) != 0) return 0;
  // The counters move only after the id entry is stored, so an id whose write failed is tried
  // again by the next insert.
  lastObjId_ = id;
  ++numObjects_;
  updateObjInfo();
  lastResult = 0;
  return id;
}

// ---- the lists ----

int ZrmDbObjectDatabase::refreshFSList() {
  ZrmDbLock g(&op_);
  fsList_.reset();
  // The node name is taken from the control record and not from node_. The file-space database is
  // open only while the list is loaded.
  const std::u16string node = zrmdbGetText(ctrlRec(), kCrTargetNode, kCrNodeBytes);
  int rc = fsDb_->ZrmDbFSDbOpen(node.c_str(), 1, 60, 0);
  if (rc != 0) return fsDb_->lastResult != 0 ? fsDb_->lastResult : -1;
  fsList_ = fsDb_->ZrmDbFsDbLoadFSList();
  fsDb_->ZrmDbFSDbClose(0);
  if (!fsList_) return -1;
  // Each file space gets a start entry under the key with directory "0", file "0" and id 0,
  // holding a copy of its information block. As this runs at every open, the copies follow the
  // current list. A name that cannot form a key is passed over.
  for (const ZrmDbFSInfo& fs : *fsList_) {
    std::u16string key;
    uint16_t parts[8];
    if (!buildObjectKey(fs.name, parts, &key, u"0", u"0", 0)) continue;
    std::string r = makeRecord(kObjFsStart);
    putParts(r, parts);
    std::memcpy(bytes(r) + kObjFsInfo, fs.info, kFsInfoBlockSize);
    if (writeRecord(key, r) != 0) return lastResult != 0 ? lastResult : -1;
  }
  return 0;
}

int ZrmDbObjectDatabase::refreshPolicyList() {
  ZrmDbLock g(&op_);
  policyList_.reset();
  int rc = npDb_->ZrmDbNodeProxyDbOpen(1, 60, 0);
  if (rc != 0) return npDb_->lastResult != 0 ? npDb_->lastResult : -1;
  // The loaded list is kept after the database is closed, so later policy lookups need no file
  // access. A null list is reported as -1, which makes the open fail.
  policyList_ = npDb_->ZrmDbNodeProxyDbLoadPolicyList();
  npDb_->ZrmDbNodeProxyDbClose(0);
  return policyList_ ? 0 : -1;
}

std::vector<std::u16string> ZrmDbObjectDatabase::fileSpaceNames() const {
  std::vector<std::u16string> out;
  if (fsList_)
    for (const ZrmDbFSInfo& fs : *fsList_) out.push_back(fs.name);
  return out;
}

int ZrmDbObjectDatabase::getFSName(uint32_t fsid, std::u16string* name) {
  // -1 stands for a bad argument or a list that is not loaded, RC_FILE_NOT_FOUND for a number that
  // the list does not have.
  if (fsid == 0 || name == nullptr || !fsList_) return -1;
  for (const ZrmDbFSInfo& fs : *fsList_) {
    if (fs.fsId() == fsid) {
      *name = fs.name;
      return 0;
    }
  }
  return RC_FILE_NOT_FOUND;
}

// Copies kFsInfoBlockSize bytes, so the caller's buffer must have at least that size; it is left
// untouched unless the name is found.
int ZrmDbObjectDatabase::getFSInfo(const std::u16string& name, uint8_t* info641) {
  if (name.empty() || info641 == nullptr || !fsList_) return -1;
  for (const ZrmDbFSInfo& fs : *fsList_) {
    if (fs.name == name) {
      std::memcpy(info641, fs.info, kFsInfoBlockSize);
      return 0;
    }
  }
  return RC_FILE_NOT_FOUND;
}

int ZrmDbObjectDatabase::getPolicyInfo(const std::u16string& domain, const std::u16string& cls,
                                       const std::u16string& copyGroup, int entryType,
                                       uint8_t* data536) {
  if (domain.empty() || cls.empty() || (entryType != kNpClass && entryType != kNpCopyGroup) ||
      !policyList_)
    return -1;
  for (const ZrmDbPolicyEntry& e : *policyList_) {
    // Domain and class must match for both entry types, the copy group only for kNpCopyGroup. The
    // insert can therefore pass an empty copy group when it looks for a class. A null data536
    // turns the call into a plain test for existence.
    if (e.entryType != static_cast<uint32_t>(entryType) || e.domain != domain || e.mgmtClass != cls) continue;
    if (entryType == kNpCopyGroup && e.copyGroup != copyGroup) continue;
    if (data536 != nullptr) std::memcpy(data536, e.data, kNpPolicyDataSize);
    return 0;
  }
  return RC_FILE_NOT_FOUND;
}

int ZrmDbObjectDatabase::getPolNameByNumber(uint32_t number, std::u16string* name, int entryType) {
  if (number == 0 || name == nullptr || (entryType != kNpClass && entryType != kNpCopyGroup) ||
      !policyList_)
    return -1;
  // The first entry with the number wins. The type is compared first, as class and copy group
  // numbers are separate fields and the same number may occur in both.
  for (const ZrmDbPolicyEntry& e : *policyList_) {
    if (e.entryType != static_cast<uint32_t>(entryType)) continue;
    if (entryType == kNpClass && e.mcNum() == number) {
      *name = e.mgmtClass;
      return 0;
    }
    if (entryType == kNpCopyGroup && e.cgNum() == number) {
      *name = e.copyGroup;
      return 0;
    }
  }
  return RC_FILE_NOT_FOUND;
}

// ---- dump ----

namespace {

// Adds the text of one entry to the string behind user, in a form chosen by the record type.
// Numbers and short fields go through the fixed line buffer, while object names are added to the
// string directly, so their length is not bound by that buffer.
int objDumpCallback(const qsChar* key, const uint8_t* d, void* user) {
  auto* text = static_cast<std::string*>(user);
  char line[1024];
  auto field = [](const uint8_t* r, size_t off, size_t bytes) {
    std::string s = host::toUtf8(zrmdbGetText(r, off, bytes));
    return s.empty() ? std::string("(not set)") : s;
  };
  *text += host::toUtf8(std::u16string_view(key)) + " ";
  switch (getU32LE(d + kRhType)) {
    case kObjGlobal:
      *text += "  (number of objects=" + zrmdbIdText(getU64LE(d + kObjGlCount)) +
               ", last used object id=" + zrmdbIdText(getU64LE(d + kObjGlLastId)) + ")\n";
      break;
    case kObjFsStart:
      *text += "(Filespace start entry)\n";
      break;
    case kObjVersions: {
      qsDate od;
      qsDateLoad(d + kVerOldestDate, &od);
      std::snprintf(line, sizeof line,
                    "(versions=%d, active objid=%s, active mc=%s, oldest objid=%s, oldest obj ins "
                    "date=%s)\n",
                    getU16LE(d + kVerCount), zrmdbIdText(getU64LE(d + kVerActiveId)).c_str(),
                    field(d, kVerActiveClass, kPolicyNameBytes).c_str(),
                    zrmdbIdText(getU64LE(d + kVerOldestId)).c_str(), zrmdbDateText(od).c_str());
      *text += line;
      break;
    }
    case kObjObject: {
      std::u16string fs, dir, file;
      // The part table from the record's header goes along, so names that contain "::" are split
      // correctly. If the key cannot be split, the three names are printed empty.
      ZrmDbObjectDatabase::parseObjectKey(std::u16string_view(key), &fs, &dir, &file, nullptr,
                                          d + kRhKeyParts);
      qsDate ins, exp;
      qsDateLoad(d + kObInsertDate, &ins);
      qsDateLoad(d + kObExpireDate, &exp);
      const uint8_t state = d[kObState];
      const uint64_t id = getU64LE(d + kObId), group = getU64LE(d + kObGroupId);
      *text += "\n   fs           = '" + host::toUtf8(fs) + "'\n   hl           = '" +
               host::toUtf8(dir) + "'\n   ll           = '" + host::toUtf8(file) + "'\n";
      std::snprintf(line, sizeof line,
                    "   object id    = %s\n   group id     = %s\n   group leader = %d\n"
                    "   obj state    = %d (%s)\n   obj type     = %d\n   group type   = %d\n",
                    zrmdbIdText(id).c_str(), zrmdbIdText(group).c_str(), d[kObLeader], state,
                    state == kStateActive ? "Active" : "Inactive", d[kObType], d[kObGroupType]);
      *text += line;
      *text += "   owner        = " + field(d, kObOwner, kOwnerBytes) + "\n   domain       = " +
               field(d, kObDomain, kPolicyNameBytes) + "\n   mc name      = " +
               field(d, kObClass, kPolicyNameBytes) + "\n   cg name      = " +
               field(d, kObCopyGroup, kPolicyNameBytes) + "\n";
      std::snprintf(line, sizeof line, "   Insert Date  = %s\n   Expire Date  = %s\n   obj info len = %d\n",
                    zrmdbDateText(ins).c_str(), zrmdbDateText(exp).c_str(), getU16LE(d + kObInfoLen));
      *text += line;
      // A member prints the group id it stores. A leader prints its own object id, because that is
      // the id its members refer to.
      if (group != 0) *text += "Peer Group Member, GroupId: " + zrmdbIdText(group) + "\n";
      if (d[kObLeader] == 1) *text += "Peer Group Leader, GroupId: " + zrmdbIdText(id) + "\n";
      *text += "\n";
      break;
    }
    case kObjObjId: {
      uint64_t id = 0;
      ZrmDbObjectDatabase::parseOBJIDKey(std::u16string_view(key), &id);
      std::snprintf(line, sizeof line, "(objid=%s, fsid=%d, hl='", zrmdbIdText(id).c_str(),
                    static_cast<int>(getU32LE(d + kOiFsId)));
      *text += line;
      *text += host::toUtf8(zrmdbGetText(d, kOiDir, kDirBytes)) + "', ll='" +
               host::toUtf8(zrmdbGetText(d, kOiFile, kFileBytes)) + "')\n";
      break;
    }
    default:
      *text += "\n";
      break;
  }
  return 0;
}

}  // namespace

void ZrmDbObjectDatabase::writeDump(const std::u16string& path) { ZrmDbObjDbDump(path.c_str()); }

void ZrmDbObjectDatabase::ZrmDbObjDbDump(const qsChar* fileName) {
  if (fileName == nullptr || fileName[0] == 0) return;
  // Held to the end, so the counters in the head and the entries below it belong to the same
  // state.
  ZrmDbLock g(&op_);
  const uint8_t* c = ctrlRec();
  char bitmap[40] = {};
  // Two hex digits for each of 16 bytes make 32 characters; the size of 3 leaves room for the
  // closing zero, which the next round overwrites.
  for (int i = 0; i < 16; ++i) std::snprintf(bitmap + 2 * i, 3, "%02x", c[kCrFuncBitmap + i]);
  qsDate reclaim{}, save{}, access{};
  zrmdbCtrlGetDate(c, kCrLastReclaim, &reclaim);
  zrmdbCtrlGetDate(c, kCrLastSave, &save);
  zrmdbCtrlGetDate(c, kCrLastAccess, &access);
  const int saveDays = getU16LE(c + kCrSaveInterval);
  std::string agent = mb(zrmdbGetText(c, kCrAgentNode, kCrNodeBytes));
  if (agent.empty()) agent = "(not set)";
  char head[2048];
  std::snprintf(head, sizeof head,
                "\n\nPelorn Objects Database Dump\n\n   db name           = %s\n"
                "   db platform       = %s\n   db version        = %d.%d.%d.%d\n"
                "   db magic          = 0x%04x\n   db func bitmap    = 0x%s\n"
                "   target node       = %s\n   agent node        = %s\n"
                "   number of objects = %s\n   last used objid   = %s\n"
                "   reclaim interval  = %d day(s)\n   last reclaim date = %s\n"
                "   save interval     = %d %s\n   last save date    = %s\n"
                "   last access date  = %s\n\n",
                mb(zrmdbGetText(c, kCrDbName, kCrDbNameBytes)).c_str(),
                mb(zrmdbGetText(c, kCrPlatform, kCrPlatformBytes)).c_str(), c[kCrVersion],
                c[kCrVersion + 1], c[kCrVersion + 2], c[kCrVersion + 3], getU32LE(c + kCrMagic), bitmap,
                mb(zrmdbGetText(c, kCrTargetNode, kCrNodeBytes)).c_str(), agent.c_str(),
                zrmdbIdText(numObjects_).c_str(), zrmdbIdText(lastObjId_).c_str(),
                getU16LE(c + kCrReclaimInterval), zrmdbDateText(reclaim).c_str(), saveDays,
                saveDays == 0 ? "(always save)" : "day(s)", zrmdbDateText(save).c_str(),
                zrmdbDateText(access).c_str());
  std::string text = head;
  // The whole dump is gathered in memory and then added to the file in one go, so earlier dumps in
  // the same file are kept.
  dbQuery(objDumpCallback, nullptr, &text);
  zrmdbAppendText(fileName, text);
}
