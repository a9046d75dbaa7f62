/*
 * Keeps policies (domains, policy sets, management classes, copy groups), user nodes and proxy
 * rules as keyed records in one ZrmDbFile. Opening loads the last class and copy-group numbers,
 * and a new file first gets a STANDARD policy. An add checks its arguments, fills a record from
 * newRecord and writes it under a key made of a prefix and its names; the deletes build the same
 * keys. A query copies the matching records into a handle, which is then read without the file.
 * Record operations run under operation_, walks also under walk_, and open and close under
 * openClose_.
 */
#include "vserver/zrmdb/zrmdb_np_db.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "host/utf.h"

using namespace zdbfmt;

namespace {

#define NP_TRACE(...) TRACE(TR_ZRMDBNPDB, __VA_ARGS__)
#define NP_LOG(...) TRLOG(TR_ZRMDBNPDB, __VA_ARGS__)

const ZrmDbKind kNpKind = {kTypeNodeProxy, kDbNameNodeProxy, "ZrmDbNodeProxyDbOpen", &TR_ZRMDBNPDB,
                           &TF_ZRMDBFORCENPDBRECOVERY};

// Policy names: the objects database's fields hold 29 characters.
constexpr size_t kPolicyNameMax = 29;
constexpr size_t kNodeMax = 63;
// Counted in UTF-16 characters, two bytes each, less one for a terminator. The user-node limits
// follow the same sum: a field of 96 bytes takes 47 characters.
constexpr size_t kDescriptionMax = kNpDescriptionBytes / 2 - 1;

// Null becomes an empty string, so the operations refuse a missing and an empty name with the same
// test.
std::u16string wide(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }
std::string mb(std::u16string_view s) { return host::toUtf8(s); }

const std::u16string kSep = u"::";

bool isStandard(const std::u16string& s) { return StriCmp(s.c_str(), u"STANDARD") == 0; }

// The key part table: (length, offset) pairs of the names of the key.
void putParts(uint8_t* r, std::initializer_list<std::pair<size_t, size_t>> parts) {
  // Each pair takes four bytes, the length first and the offset two bytes on, both little-endian;
  // namesOf reads them back in the same layout.
  size_t at = kRhKeyParts;
  for (const auto& p : parts) {
    putU16LE(r + at, static_cast<uint16_t>(p.first));
    putU16LE(r + at + 2, static_cast<uint16_t>(p.second));
    at += 4;
  }
}

// The names of a key after its prefix, by the record's key part table when
// it fits the key, else split at "::".
std::vector<std::u16string> namesOf(std::u16string_view key, size_t prefix, size_t count,
                                    const uint8_t* r) {
  std::vector<std::u16string> out;
  bool fits = true;
  for (size_t i = 0; i < count && fits; ++i) {
    size_t len = getU16LE(r + kRhKeyParts + 4 * i);
    size_t off = getU16LE(r + kRhKeyParts + 4 * i + 2);
    // The offset is tested first, so that key.size() - off cannot wrap below zero. One pair
    // outside the key discards the whole table.
    if (off > key.size() || len > key.size() - off) {
      fits = false;
      break;
    }
    out.emplace_back(key.substr(off, len));
  }
  if (fits) return out;
  out.clear();
  // A key shorter than its prefix gives no names at all, which nodeProxyQueryCallback sees by the
  // count and skips.
  if (key.size() < prefix) return out;
  std::u16string_view rest = key.substr(prefix);
  for (size_t i = 0; i < count; ++i) {
    // The last name takes all that is left, even with "::" in it: for two names, "A::B::C" gives
    // "A" and "B::C". When the separators run out early, the remaining names are empty, so the
    // count is still met.
    size_t at = i + 1 < count ? rest.find(u"::") : std::u16string_view::npos;
    out.emplace_back(rest.substr(0, at));
    rest = at == std::u16string_view::npos ? std::u16string_view() : rest.substr(at + 2);
  }
  return out;
}

bool tooLong(const std::u16string& s, size_t max) { return s.size() > max; }

}  // namespace

// ---- keys ----

std::u16string zrmdbDomainKey(std::u16string_view d) {
  return std::u16string(kDomainKeyPrefix) + std::u16string(d);
}
std::u16string zrmdbPolicySetKey(std::u16string_view d, std::u16string_view s) {
  // A key repeats the names of every level above it, so sets of the same name in two domains are
  // separate records. Each kind has a prefix constant of its own.
  return std::u16string(kSetKeyPrefix) + std::u16string(d) + kSep + std::u16string(s);
}
std::u16string zrmdbClassKey(std::u16string_view d, std::u16string_view s, std::u16string_view c) {
  return std::u16string(kClassKeyPrefix) + std::u16string(d) + kSep + std::u16string(s) + kSep +
         std::u16string(c);
}
std::u16string zrmdbCopyGroupKey(std::u16string_view d, std::u16string_view s, std::u16string_view c,
                                 std::u16string_view g) {
  return std::u16string(kGroupKeyPrefix) + std::u16string(d) + kSep + std::u16string(s) + kSep +
         std::u16string(c) + kSep + std::u16string(g);
}
std::u16string zrmdbProxyRuleKey(std::u16string_view t, std::u16string_view a) {
  return std::u16string(kRuleKeyPrefix) + std::u16string(t) + kSep + std::u16string(a);
}
std::u16string zrmdbUserNodeKey(std::u16string_view n) {
  return std::u16string(kUserKeyPrefix) + std::u16string(n);
}

// ---- results ----

uint32_t ZrmDbPolicyEntry::mcNum() const { return getU32LE(data + kPdMcNumber); }
uint32_t ZrmDbPolicyEntry::cgNum() const { return getU32LE(data + kPdCgNumber); }
bool ZrmDbPolicyEntry::isDefault() const { return getU32LE(data + kPdMcDefault) == 1; }
uint16_t ZrmDbPolicyEntry::verExists() const { return getU16LE(data + kPdVerExists); }
uint16_t ZrmDbPolicyEntry::verDeleted() const { return getU16LE(data + kPdVerDeleted); }
uint16_t ZrmDbPolicyEntry::retExtra() const { return getU16LE(data + kPdRetExtra); }
uint16_t ZrmDbPolicyEntry::retOnly() const { return getU16LE(data + kPdRetOnly); }
uint16_t ZrmDbPolicyEntry::backRetDays() const { return getU16LE(data + kPdRetDays); }
bool ZrmDbPolicyEntry::active() const { return getU32LE(data + kPdSetActive) == 1; }
std::u16string ZrmDbPolicyEntry::description() const {
  return zrmdbGetText(data, kPdDescription, kNpDescriptionBytes);
}
// The kUn offsets count from the start of the record, while data begins at kUnData; each getter
// therefore subtracts kUnData. npDumpCallback has the whole record and uses the offsets as they
// are.
bool ZrmDbUserNodeEntry::isAdmin() const { return getU32LE(data + (kUnIsAdmin - kUnData)) == 1; }
std::u16string ZrmDbUserNodeEntry::domain() const { return zrmdbGetText(data, kUnDomain - kUnData, 62); }
std::u16string ZrmDbUserNodeEntry::platform() const {
  return zrmdbGetText(data, kUnPlatform - kUnData, 96);
}
std::u16string ZrmDbUserNodeEntry::ipAddress() const {
  return zrmdbGetText(data, kUnIpAddress - kUnData, 128);
}
std::u16string ZrmDbUserNodeEntry::port() const { return zrmdbGetText(data, kUnPort - kUnData, 64); }
void ZrmDbUserNodeEntry::lastAccess(qsDate* d) const { qsDateLoad(data + (kUnLastAccess - kUnData), d); }

// ---- construction, open, close ----

ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDatabase(uint16_t keySize, uint16_t dataSize)
    : ZrmDbFile(kNpKind, keySize, dataSize, kDbidNodeProxy) {}

// The forced close ends every nested open, and the save comes after it. The mutexes are destroyed
// last because the close still takes openClose_; mutexesMade_ is false when the initialisation
// never got that far.
ZrmDbNodeProxyDatabase::~ZrmDbNodeProxyDatabase() {
  if (initialised_) {
    ZrmDbNodeProxyDbClose(1);
    saveOpenedFiles(10);
  }
  if (mutexesMade_) {
    psMutex* all[] = {&walk_, &operation_, &openClose_};
    for (psMutex* m : all) psMutexDestroy(m);
  }
}

// Has to be the first call on the object. A lastResult other than 0 is returned at once, so a
// failed initialisation is not tried again, and an open attempted beforehand, which leaves -1,
// makes this call answer -1 too.
int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbInit(const qsChar* dir, int reclaimDays, int saveDays) {
  if (initialised_) return 0;
  if (lastResult != 0) return lastResult;
  int rc = initFiles(dir, reclaimDays, saveDays);
  if (rc != 0) {
    lastResult = rc;
    return rc;
  }
  if (setNames(directory() + u"\\" + kFilePrefix + kNodeProxyFile + kDbSuffix, kNodeProxyLock) != 0)
    return lastResult;
  if (!mutexesMade_) {
    psMutex* all[] = {&walk_, &operation_, &openClose_};
    for (psMutex* m : all) {
      if (psMutexInit(m, 0, nullptr) != 0) {
        lastResult = -1;
        return -1;
      }
    }
    mutexesMade_ = true;
  }
  lastMc_ = lastCg_ = 0;
  // Leaves the recovery check to the first open. The flag is cleared only after the check
  // succeeds, so an open that fails there repeats it next time.
  recoveryPending_ = true;
  initialised_ = true;
  lastResult = 0;
  return 0;
}

// The first open locks the file, runs a pending recovery, opens and checks the database, loads or
// creates the policy numbers and stamps the open; each step needs the one before. Further opens
// only raise openCount_, and each needs its own close. A failed file lock gives the lock's code,
// while later failures give -1 with the reason in lastResult.
int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbOpen(int wait, int waitSeconds, int force) {
  if (!initialised_) {
    NP_LOG("ZrmDbNodeProxyDbOpen(): Fatal error - database object hasn't been initialized .\n");
    lastResult = -1;
    return -1;
  }
  ZrmDbLock oc(&openClose_);
  if (!oc.ok()) {
    lastResult = -1;
    return -1;
  }
  if (openFlag_) {
    ++openCount_;
    lastResult = 0;
    return 0;
  }
  int rc = lockFile(wait, waitSeconds);
  if (rc != 0) return rc;
  auto fail = [&]() {
    // The reason for the failure is kept across unlockFile, which may set lastResult itself.
    int keep = lastResult;
    unlockFile();
    lastResult = keep;
    return -1;
  };
  firstOpenOf();
  if (recoveryPending_) {
    int restored = 0;
    if (checkRecovery(force, &restored) != 0) return fail();
    recoveryPending_ = false;
  }
  bool isNew = false;
  if (openAndCheck(&isNew) != 0) return fail();
  if (isNew) {
    lastMc_ = lastCg_ = 0;
    // The zero counters are stored before the default policy is written, so its class and its copy
    // group both get number 1. A failure closes the database first and then gives up the file
    // lock.
    if (updatePolicyNumbers() != 0 || writeDefaultPolicy() != 0) {
      dbClose();
      return fail();
    }
  } else {
    // The control record is the copy of the counters that counts on opening; updatePolicyNumbers
    // keeps it current.
    lastMc_ = getU16LE(ctrlRec() + kCrNpLastMc);
    lastCg_ = getU16LE(ctrlRec() + kCrNpLastCg);
  }
  if (stampOpen(nullptr, nullptr) != 0) {
    dbClose();
    return fail();
  }
  // Set only after every step has succeeded, so a failed open leaves the object closed and the
  // next call starts from the beginning.
  openCount_ = 1;
  openFlag_ = true;
  lastResult = 0;
  return 0;
}

// Undoes one open. With a count of 2 and no force, the count drops to 1, the control record is
// written and the file stays open. With a count of 1, or with force at any count, the file is
// really closed. Without an open it does nothing.
void ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbClose(int force) {
  ZrmDbLock oc(&openClose_);
  if (!oc.ok() || !openFlag_) return;
  bool real = openCount_ < 2 || force != 0;
  --openCount_;
  if (!real) {
    writeCtrl();
    return;
  }
  closeFileReal(&TF_ZRMDBDUMPNPDB, "nodeproxydb.out");
  // Needed after a forced close, which takes off just one: from 3 nested opens the count would
  // stand at 2.
  openCount_ = 0;
  openFlag_ = false;
  lastCloseNormal_ = true;
}

// Stores both counters twice, in the global record and in the control record that the next open
// reads. ZrmDbNodeProxyDbAddMC and ZrmDbNodeProxyDbAddCG call it with operation_ already held, so
// it counts on the mutex letting its owner take it again.
int ZrmDbNodeProxyDatabase::updatePolicyNumbers() {
  ZrmDbLock g(&operation_);
  uint8_t* r = newRecord(kNpGlobal);
  putU16LE(r + kNpGlLastMc, lastMc_);
  putU16LE(r + kNpGlLastCg, lastCg_);
  int rc = dbUpdEntry(kGlobalKey, r);
  putU16LE(ctrl() + kCrNpLastMc, lastMc_);
  putU16LE(ctrl() + kCrNpLastCg, lastCg_);
  if (rc != 0) NP_LOG("updatePolicyNumbers(): failed .\n");
  return rc != 0 ? (lastResult != 0 ? lastResult : rc) : 0;
}

// Writes from the domain down to the copy group and stops at the first failure, whose code it
// returns. Mode 2 with allow 1 writes each entry whether or not it exists. The delete operations
// later refuse to remove exactly these four entries.
int ZrmDbNodeProxyDatabase::writeDefaultPolicy() {
  const qsChar* s = u"STANDARD";
  int rc = ZrmDbNodeProxyDbAddDomain(s, 30, u"Default Domain", 2, 1);
  if (rc == 0) rc = ZrmDbNodeProxyDbAddPS(s, s, 1, u"Default Policy Set", 2, 1);
  if (rc == 0) rc = ZrmDbNodeProxyDbAddMC(s, s, s, 1, u"Default Management Class", 2, 1, nullptr);
  if (rc == 0)
    rc = ZrmDbNodeProxyDbAddCG(s, s, s, s, 2, 1, 30, 60, u"Default Copy Group", 2, 1, nullptr);
  return rc;
}

// ---- adds ----

int ZrmDbNodeProxyDatabase::modeAllows(const std::u16string& key, int mode, int allow,
                                       const uint8_t** found) {
  *found = nullptr;
  // With allow set and a mode other than 0 and 1, the entry may be made or replaced, so no look-up
  // is needed and found stays null.
  if (allow != 0 && mode != 0 && mode != 1) return 0;
  const uint8_t* f = dbQueryEntry(key.c_str());
  // Null means a missing entry only when lastResult is RC_FILE_NOT_FOUND. Anything else is a
  // database error, and treating it as missing could overwrite an entry that could not be read.
  if (f == CACHE_QUERY_FAILED || (f == nullptr && lastResult != RC_FILE_NOT_FOUND)) {
    return lastResult != 0 ? lastResult : -1;
  }
  bool exists = f != nullptr;
  *found = f;
  // Mode 0 adds only, so an existing entry is refused even with allow set. Mode 1 changes only: a
  // missing entry gives RC_FILE_NOT_FOUND, and an existing one needs allow. The other modes arrive
  // here with allow 0 and behave like mode 0.
  if (mode == 0) return exists ? RC_FILE_EXISTS : 0;
  if (mode == 1) {
    if (!exists) return RC_FILE_NOT_FOUND;
    return allow != 0 ? 0 : RC_FILE_EXISTS;
  }
  return exists && allow == 0 ? RC_FILE_EXISTS : 0;
}

int ZrmDbNodeProxyDatabase::writeEntry(const char* op, const std::u16string& key) {
  // Writes the object's one record buffer, so the caller must have filled it for this key, with no
  // other newRecord in between.
  if (dbUpdEntry(key.c_str(), rec()) != 0) {
    NP_LOG("%s(): updated failed, result code = %d.\n", op, lastResult);
    return lastResult != 0 ? lastResult : -1;
  }
  lastResult = 0;
  return 0;
}

// Replacing a domain builds its record anew, so days and description both come from this call, and
// an empty description is stored as empty. The checks come before newRecord, so refused arguments
// touch no record.
int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbAddDomain(const qsChar* domain, uint16_t backRetDays,
                                                      const qsChar* description, int mode, int allow) {
  ZrmDbLock g(&operation_);
  const std::u16string d = wide(domain), desc = wide(description);
  if (d.empty()) {
    NP_LOG("ZrmDbNodeProxyDbAddDomain(): NULL or empty string .\n");
    return lastResult = -1;
  }
  if (tooLong(d, kPolicyNameMax) || tooLong(desc, kDescriptionMax)) return lastResult = RC_INVALID_PARM;
  const std::u16string key = zrmdbDomainKey(d);
  const uint8_t* found = nullptr;
  if (int rc = modeAllows(key, mode, allow, &found); rc != 0) return lastResult = rc;
  uint8_t* r = newRecord(kNpDomain);
  // The name starts right after the 13 characters of the domain prefix; for "STANDARD" the pair is
  // (8, 13).
  putParts(r, {{d.size(), 13}});
  putU16LE(r + kDomRetDays, backRetDays);
  zrmdbPutText(r, kNpDescription, kNpDescriptionBytes, desc);
  return writeEntry("ZrmDbNodeProxyDbAddDomain", key);
}

int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbAddPS(const qsChar* domain, const qsChar* policySet,
                                                  uint32_t active, const qsChar* description, int mode,
                                                  int allow) {
  ZrmDbLock g(&operation_);
  const std::u16string d = wide(domain), s = wide(policySet), desc = wide(description);
  if (d.empty() || s.empty()) {
    NP_LOG("ZrmDbNodeProxyDbAddPS(): NULL or empty string .\n");
    return lastResult = -1;
  }
  if (tooLong(d, kPolicyNameMax) || tooLong(s, kPolicyNameMax) || tooLong(desc, kDescriptionMax))
    return lastResult = RC_INVALID_PARM;
  const std::u16string key = zrmdbPolicySetKey(d, s);
  const uint8_t* found = nullptr;
  if (int rc = modeAllows(key, mode, allow, &found); rc != 0) return lastResult = rc;
  uint8_t* r = newRecord(kNpPolicySet);
  // The set's offset is the prefix of 13, the domain and the two characters of "::". For STANDARD
  // in STANDARD the pairs are (8, 13) and (8, 23).
  putParts(r, {{d.size(), 13}, {s.size(), d.size() + 15}});
  putU32LE(r + kSetActive, active);
  zrmdbPutText(r, kNpDescription, kNpDescriptionBytes, desc);
  return writeEntry("ZrmDbNodeProxyDbAddPS", key);
}

// Adds or replaces a class. An existing class keeps its number, and number is then left untouched;
// a new class takes the next one and reports it there once the entry and the counters are written.
// Description and default flag always come from this call.
int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbAddMC(const qsChar* domain, const qsChar* policySet,
                                                  const qsChar* mgmtClass, uint32_t isDefault,
                                                  const qsChar* description, int mode, int allow,
                                                  uint32_t* number) {
  ZrmDbLock g(&operation_);
  const std::u16string d = wide(domain), s = wide(policySet), c = wide(mgmtClass),
                       desc = wide(description);
  if (d.empty() || s.empty() || c.empty()) return lastResult = -1;
  if (tooLong(d, kPolicyNameMax) || tooLong(s, kPolicyNameMax) || tooLong(c, kPolicyNameMax) ||
      tooLong(desc, kDescriptionMax))
    return lastResult = RC_INVALID_PARM;
  const std::u16string key = zrmdbClassKey(d, s, c);
  const uint8_t* found = dbQueryEntry(key.c_str());
  if (found == CACHE_QUERY_FAILED || (found == nullptr && lastResult != RC_FILE_NOT_FOUND)) {
    NP_LOG("ZrmDbNodeProxyDbAddMC(): query failure, db result = %d .\n", lastResult);
    return lastResult != 0 ? lastResult : -1;
  }
  // Both values are taken now because modeAllows sets found again, to null for mode 2 with allow
  // 1. Reading the old number after that call would lose it.
  const bool exists = found != nullptr;
  const uint32_t oldNumber = exists ? getU32LE(found + kMcNumber) : 0;
  if (int rc = modeAllows(key, mode, allow, &found); rc != 0) return lastResult = rc;
  uint8_t* r = newRecord(kNpClass);
  // Class keys have a prefix of 12 characters. With STANDARD three times the offsets are 12, 22
  // and 32.
  putParts(r, {{d.size(), 12}, {s.size(), d.size() + 14}, {c.size(), d.size() + 14 + s.size() + 2}});
  zrmdbPutText(r, kNpDescription, kNpDescriptionBytes, desc);
  putU32LE(r + kMcDefault, isDefault);
  uint32_t num = oldNumber;
  if (!exists) {
    // The counter is stored in 16 bits, so 65,535 is the last number. Going on would wrap to 0,
    // which the query criteria use for "no number given".
    if (lastMc_ == 0xFFFF) return lastResult = RC_ZRMDB_FULL;
    num = ++lastMc_;
  }
  putU32LE(r + kMcNumber, num);
  int rc = writeEntry("ZrmDbNodeProxyDbAddMC", key);
  if (rc != 0) return rc;
  if (!exists) {
    // The counters are saved after the entry, and only for a new class, since a replaced one uses
    // up no number.
    rc = updatePolicyNumbers();
    if (rc != 0) return lastResult = rc;
    if (number != nullptr) *number = num;
  }
  return lastResult = 0;
}

// Works like ZrmDbNodeProxyDbAddMC with a counter of its own, but starts from the stored policy
// data instead of an empty record. The four version and retention values are always replaced.
int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbAddCG(const qsChar* domain, const qsChar* policySet,
                                                  const qsChar* mgmtClass, const qsChar* copyGroup,
                                                  uint16_t verExists, uint16_t verDeleted,
                                                  uint16_t retExtra, uint16_t retOnly,
                                                  const qsChar* description, int mode, int allow,
                                                  uint32_t* number) {
  ZrmDbLock g(&operation_);
  const std::u16string d = wide(domain), s = wide(policySet), c = wide(mgmtClass),
                       cg = wide(copyGroup), desc = wide(description);
  if (d.empty() || s.empty() || c.empty() || cg.empty()) return lastResult = -1;
  if (tooLong(d, kPolicyNameMax) || tooLong(s, kPolicyNameMax) || tooLong(c, kPolicyNameMax) ||
      tooLong(cg, kPolicyNameMax) || tooLong(desc, kDescriptionMax))
    return lastResult = RC_INVALID_PARM;
  const std::u16string key = zrmdbCopyGroupKey(d, s, c, cg);
  const uint8_t* found = dbQueryEntry(key.c_str());
  if (found == CACHE_QUERY_FAILED || (found == nullptr && lastResult != RC_FILE_NOT_FOUND)) {
    NP_LOG("ZrmDbNodeProxyDbAddCG(): query failure, db result = %d .\n", lastResult);
    return lastResult != 0 ? lastResult : -1;
  }
  const bool exists = found != nullptr;
  // All zeros for a new group. The old data is copied out before modeAllows resets found and
  // newRecord starts the new record.
  uint8_t old[kNpPolicyDataSize] = {};
  if (exists) std::memcpy(old, found + kNpPolicyData, kNpPolicyDataSize);
  if (int rc = modeAllows(key, mode, allow, &found); rc != 0) return lastResult = rc;
  uint8_t* r = newRecord(kNpCopyGroup);
  // The class's offset, used twice: 32 for STANDARD in STANDARD, which puts the group name at 32 +
  // 8 + 2 = 42.
  const size_t cOff = d.size() + 14 + s.size() + 2;
  putParts(r, {{d.size(), 12}, {s.size(), d.size() + 14}, {c.size(), cOff}, {cg.size(), cOff + c.size() + 2}});
  std::memcpy(r + kNpPolicyData, old, kNpPolicyDataSize);
  // An empty description keeps the one carried over from the old record.
  if (!desc.empty()) zrmdbPutText(r, kNpDescription, kNpDescriptionBytes, desc);
  putU16LE(r + kCgVerExists, verExists);
  putU16LE(r + kCgVerDeleted, verDeleted);
  putU16LE(r + kCgRetExtra, retExtra);
  putU16LE(r + kCgRetOnly, retOnly);
  uint32_t num = getU32LE(old + kPdCgNumber);
  if (!exists) {
    if (lastCg_ == 0xFFFF) return lastResult = RC_ZRMDB_FULL;
    num = ++lastCg_;
  }
  putU32LE(r + kCgNumber, num);
  int rc = writeEntry("ZrmDbNodeProxyDbAddCG", key);
  if (rc != 0) return rc;
  if (!exists) {
    rc = updatePolicyNumbers();
    if (rc != 0) return lastResult = rc;
    if (number != nullptr) *number = num;
  }
  return lastResult = 0;
}

// Adds a node or refreshes it; there is no mode, so an existing node is never an error. Stored
// data is carried over first, and empty texts leave their fields as they were. isAdmin has no such
// "keep" value and is written on every call.
int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbAddUser(const qsChar* node, int updateAccessTime,
                                                    const qsChar* platform, const qsChar* ipAddress,
                                                    const qsChar* port, const qsChar* domain,
                                                    uint32_t isAdmin) {
  ZrmDbLock g(&operation_);
  const std::u16string n = wide(node), pl = wide(platform), ip = wide(ipAddress), pt = wide(port),
                       dm = wide(domain);
  if (n.empty()) return lastResult = -1;
  // Each limit is half the field's bytes less one: 96, 128, 64 and 62 bytes give 47, 63, 31 and 30
  // characters.
  if (tooLong(n, kNodeMax) || tooLong(pl, 47) || tooLong(ip, 63) || tooLong(pt, 31) || tooLong(dm, 30))
    return lastResult = RC_INVALID_PARM;
  const std::u16string key = zrmdbUserNodeKey(n);
  const uint8_t* found = dbQueryEntry(key.c_str());
  if (found == CACHE_QUERY_FAILED || (found == nullptr && lastResult != RC_FILE_NOT_FOUND)) {
    NP_LOG("ZrmDbNodeProxyDbAddUser(): query failure, db result = %d .\n", lastResult);
    return lastResult != 0 ? lastResult : -1;
  }
  uint8_t old[kUnDataSize];
  const bool exists = found != nullptr;
  if (exists) std::memcpy(old, found + kUnData, kUnDataSize);
  uint8_t* r = newRecord(kNpUserNode);
  putParts(r, {{n.size(), 12}});
  if (exists) std::memcpy(r + kUnData, old, kUnDataSize);
  std::memcpy(r + kUnFixed, kUnFixedBytes, sizeof kUnFixedBytes);
  // An empty value means "not given" and a value equal to the stored one is left alone, so the
  // field is rewritten only for a real change.
  auto set = [&](const std::u16string& v, size_t off, size_t bytes) {
    if (!v.empty() && v != zrmdbGetText(r, off, bytes)) zrmdbPutText(r, off, bytes, v);
  };
  set(pl, kUnPlatform, 96);
  set(ip, kUnIpAddress, 128);
  set(pt, kUnPort, 64);
  set(dm, kUnDomain, 62);
  putU32LE(r + kUnIsAdmin, isAdmin);
  // Any value but 1 leaves the last-access date that was carried over.
  if (updateAccessTime == 1) {
    qsDate now;
    qsDateNow(&now);
    qsDateStore(&now, r + kUnLastAccess);
  }
  return writeEntry("ZrmDbNodeProxyDbAddUser", key);
}

// Adding a rule that exists simply writes it again and answers 0. The names are not checked
// against the user nodes, so a rule may name a node without an entry.
int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbAddProxyRule(const qsChar* target, const qsChar* agent) {
  ZrmDbLock g(&operation_);
  const std::u16string t = wide(target), a = wide(agent);
  if (t.empty() || a.empty()) return lastResult = -1;
  if (tooLong(t, kNodeMax) || tooLong(a, kNodeMax)) return lastResult = RC_INVALID_PARM;
  uint8_t* r = newRecord(kNpProxyRule);
  putParts(r, {{t.size(), 13}, {a.size(), t.size() + 15}});
  const std::u16string key = zrmdbProxyRuleKey(t, a);
  if (dbUpdEntry(key.c_str(), r) != 0) {
    NP_LOG("ZrmDbNodeProxyDbAddProxyRule(): update failed, db result = %d .\n", lastResult);
    return lastResult != 0 ? lastResult : -1;
  }
  return lastResult = 0;
}

// ---- deletes ----

int ZrmDbNodeProxyDatabase::deleteEntry(const char* op, const std::u16string& key) {
  // The entry is looked for first, so that a missing one gives RC_FILE_NOT_FOUND, apart from a
  // look-up that failed for another reason, whose code is returned.
  if (!dbEntryExists(key.c_str())) {
    if (lastResult != RC_FILE_NOT_FOUND) return lastResult != 0 ? lastResult : -1;
    return lastResult = RC_FILE_NOT_FOUND;
  }
  if (dbDelEntry(key.c_str()) != 0) {
    NP_LOG("%s(): Delete failed, result code = %d.\n", op, lastResult);
    return lastResult != 0 ? lastResult : -1;
  }
  return lastResult = 0;
}

// Deletes the domain's own record; its sets, classes and groups have separate keys and are not
// looked at here.
int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbDeleteDomain(const qsChar* domain) {
  ZrmDbLock g(&operation_);
  const std::u16string d = wide(domain);
  if (d.empty()) return lastResult = -1;
  if (isStandard(d)) {
    NP_LOG("ZrmDbNodeProxyDbDeleteDomain(): Do NOT delete the default domain.\n");
    return lastResult = -1;
  }
  return deleteEntry("ZrmDbNodeProxyDbDeleteDomain", zrmdbDomainKey(d));
}

int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbDeletePS(const qsChar* domain, const qsChar* policySet) {
  ZrmDbLock g(&operation_);
  const std::u16string d = wide(domain), s = wide(policySet);
  if (d.empty() || s.empty()) return lastResult = -1;
  // Refused only when both names are STANDARD, so another set in the STANDARD domain can be
  // deleted. The class and copy-group deletes extend the test to three and four names.
  if (isStandard(d) && isStandard(s)) {
    NP_LOG("ZrmDbNodeProxyDbDeletePS(): Do NOT delete the default policy set.\n");
    return lastResult = -1;
  }
  return deleteEntry("ZrmDbNodeProxyDbDeletePS", zrmdbPolicySetKey(d, s));
}

int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbDeleteMC(const qsChar* domain, const qsChar* policySet,
                                                     const qsChar* mgmtClass) {
  ZrmDbLock g(&operation_);
  const std::u16string d = wide(domain), s = wide(policySet), c = wide(mgmtClass);
  if (d.empty() || s.empty() || c.empty()) return lastResult = -1;
  if (isStandard(d) && isStandard(s) && isStandard(c)) {
    NP_LOG("ZrmDbNodeProxyDbDeleteMC(): Do NOT delete the default management class.\n");
    return lastResult = -1;
  }
  return deleteEntry("ZrmDbNodeProxyDbDeleteMC", zrmdbClassKey(d, s, c));
}

int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbDeleteCG(const qsChar* domain, const qsChar* policySet,
                                                     const qsChar* mgmtClass, const qsChar* copyGroup) {
  ZrmDbLock g(&operation_);
  const std::u16string d = wide(domain), s = wide(policySet), c = wide(mgmtClass), cg = wide(copyGroup);
  if (d.empty() || s.empty() || c.empty() || cg.empty()) return lastResult = -1;
  if (isStandard(d) && isStandard(s) && isStandard(c) && isStandard(cg)) {
    NP_LOG("ZrmDbNodeProxyDbDeleteCG(): Do NOT delete the default copygroup.\n");
    return lastResult = -1;
  }
  return deleteEntry("ZrmDbNodeProxyDbDeleteCG", zrmdbCopyGroupKey(d, s, c, cg));
}

int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbDeleteProxyRule(const qsChar* target, const qsChar* agent) {
  ZrmDbLock g(&operation_);
  const std::u16string t = wide(target), a = wide(agent);
  if (t.empty() || a.empty()) return lastResult = -1;
  return deleteEntry("ZrmDbNodeProxyDbDeleteProxyRule", zrmdbProxyRuleKey(t, a));
}

// ---- queries ----

namespace {

// Carries one query through dbQuery's user pointer: the handle that collects the results and the
// criteria, of which only the one for the query type is read.
struct NpWalk {
  ZrmDbNodeProxyQueryHandle* h;
  ZrmDbPolicyCriteria policy;
  ZrmDbProxyRuleCriteria rule;
  std::u16string node;
  int rc = 0;
};

// An empty criterion accepts every name. Otherwise the comparison is exact, with no wildcards and
// no folding of case.
bool matches(const qsChar* want, const std::u16string& have) {
  return want[0] == 0 || std::u16string_view(want) == have;
}

// This table and the next two are indexed by query type and must keep the same order. A new type
// needs an entry in each, and the 0 to 5 range tests raised.
const uint32_t kEntryOfQuery[] = {kNpDomain, kNpPolicySet, kNpClass, kNpCopyGroup, kNpProxyRule,
                                  kNpUserNode};
// Key prefix lengths, used by namesOf only when it has to split the key; they match the first
// offsets that the adds store.
const size_t kPrefixOfQuery[] = {13, 13, 12, 12, 13, 12};
const size_t kNamesOfQuery[] = {1, 2, 3, 4, 2, 1};

// Runs for each record of the walk and adds a copy of every match to the handle. A record of
// another kind, or one that fails the criteria, answers 0 because skipping is no error. Non-zero
// is kept for an unknown query type and for lack of memory, and makes the query fail.
int nodeProxyQueryCallback(const qsChar* key, const uint8_t* data, void* user) {
  auto* w = static_cast<NpWalk*>(user);
  const int type = w->h->queryType;
  if (type < 0 || type > 5) return -1;
  if (getU32LE(data + kRhType) != kEntryOfQuery[type]) return 0;
  std::vector<std::u16string> names =
      namesOf(std::u16string_view(key), kPrefixOfQuery[type], kNamesOfQuery[type], data);
  if (names.size() != kNamesOfQuery[type]) return 0;
  std::unique_ptr<ZrmDbNpResult> result;
  try {
    if (type <= kNpQueryCopyGroup) {
      const ZrmDbPolicyCriteria& c = w->policy;
      bool ok = matches(c.domain, names[0]);
      if (type >= kNpQueryPolicySet) ok = ok && matches(c.policySet, names[1]);
      // A matching number takes the class whatever its domain, set and class names are; with mcNum
      // 0 or a different number the names decide.
      if (type == kNpQueryClass) {
        if (c.mcNum != 0 && c.mcNum == getU32LE(data + kMcNumber)) {
          ok = true;
        } else {
          ok = ok && matches(c.mgmtClass, names[2]);
        }
      }
      // The same rule for copy groups: a matching cgNum outweighs all four names, else each of
      // them has to match.
      if (type == kNpQueryCopyGroup) {
        if (c.cgNum != 0 && c.cgNum == getU32LE(data + kCgNumber)) {
          ok = true;
        } else {
          ok = ok && matches(c.mgmtClass, names[2]) && matches(c.copyGroup, names[3]);
        }
      }
      if (!ok) return 0;
      auto* e = new (std::nothrow) ZrmDbPolicyEntry;
      // Turned into an exception so that this failure and one from a string or the result list end
      // in the same handler, which keeps exceptions from passing through dbQuery.
      if (e == nullptr) throw std::bad_alloc();
      result.reset(e);
      e->domain = names[0];
      if (names.size() > 1) e->policySet = names[1];
      if (names.size() > 2) e->mgmtClass = names[2];
      if (names.size() > 3) e->copyGroup = names[3];
      e->entryType = kEntryOfQuery[type];
      // The result holds its own copy, so it stays valid after the walk and after later changes to
      // the record.
      std::memcpy(e->data, data + kNpPolicyData, kNpPolicyDataSize);
    } else if (type == kNpQueryProxyRule) {
      if (!matches(w->rule.target, names[0]) || !matches(w->rule.agent, names[1])) return 0;
      auto* e = new (std::nothrow) ZrmDbProxyRuleEntry;
      if (e == nullptr) throw std::bad_alloc();
      result.reset(e);
      e->target = names[0];
      e->agent = names[1];
    } else {
      if (!w->node.empty() && w->node != names[0]) return 0;
      auto* e = new (std::nothrow) ZrmDbUserNodeEntry;
      if (e == nullptr) throw std::bad_alloc();
      result.reset(e);
      e->node = names[0];
      std::memcpy(e->data, data + kUnData, kUnDataSize);
    }
    w->h->results.push_back(std::move(result));
  } catch (...) {
    NP_LOG("nodeProxyQueryCallback(): memory allocation error .\n");
    return RC_NO_MEMORY;
  }
  return 0;
}

// chars includes the terminator: with 31, at most 30 characters are copied and a longer text is
// cut. Null gives an empty string, which matches treats as no criterion.
void copyWide(qsChar* to, size_t chars, const qsChar* from) {
  size_t i = 0;
  if (from != nullptr)
    for (; i + 1 < chars && from[i] != 0; ++i) to[i] = from[i];
  to[i] = 0;
}

}  // namespace

// Does the whole walk before returning, so the locks are not held while the caller reads the
// results. The caller owns the handle and gives it back through ZrmDbNodeProxyDbQueryEnd. Null
// means failure, with the code in lastResult; a query that finds nothing still gives a handle,
// with no results.
ZrmDbNodeProxyQueryHandle* ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbQueryBegin(int queryType,
                                                                              const void* criteria) {
  if (queryType < 0 || queryType > 5) {
    NP_LOG("ZrmDbNodeProxyDbQueryBegin(): Unknown/unsupported query type. \n");
    lastResult = -1;
    return nullptr;
  }
  ZrmDbLock w(&walk_);
  ZrmDbLock o(&operation_);
  auto* h = new (std::nothrow) ZrmDbNodeProxyQueryHandle;
  if (h == nullptr) {
    lastResult = RC_NO_MEMORY;
    return nullptr;
  }
  h->queryType = queryType;
  NpWalk walk;
  walk.h = h;
  if (criteria != nullptr) {
    // The type behind criteria depends on queryType: ZrmDbPolicyCriteria up to copy groups,
    // ZrmDbProxyRuleCriteria for rules, a plain node name for users. Nothing here can check it, so
    // the caller has to pass the right one.
    if (queryType <= kNpQueryCopyGroup) {
      const auto* c = static_cast<const ZrmDbPolicyCriteria*>(criteria);
      copyWide(walk.policy.domain, 31, c->domain);
      copyWide(walk.policy.policySet, 31, c->policySet);
      copyWide(walk.policy.mgmtClass, 31, c->mgmtClass);
      copyWide(walk.policy.copyGroup, 31, c->copyGroup);
      walk.policy.mcNum = c->mcNum;
      walk.policy.cgNum = c->cgNum;
    } else if (queryType == kNpQueryProxyRule) {
      const auto* c = static_cast<const ZrmDbProxyRuleCriteria*>(criteria);
      copyWide(walk.rule.target, 64, c->target);
      copyWide(walk.rule.agent, 64, c->agent);
    } else {
      walk.node = wide(static_cast<const qsChar*>(criteria));
    }
  }
  int rc = dbQuery(nodeProxyQueryCallback, nullptr, &walk);
  if (rc != 0) {
    NP_LOG("ZrmDbNodeProxyDbQueryBegin(): Query failed, rc=%d .\n", rc);
    // Deleting the handle also frees the results collected before the failure.
    delete h;
    lastResult = rc;
    return nullptr;
  }
  lastResult = 0;
  return h;
}

// Hands over the results in the order of the walk. Each one leaves the handle and belongs to the
// caller, who frees it with ZrmDbNodeProxyDbFreeQueryResult. No lock is taken, so two threads must
// not read one handle at the same time.
int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbGetNextQueryResult(ZrmDbNodeProxyQueryHandle* handle,
                                                                ZrmDbNpResult** out) {
  if (handle == nullptr || out == nullptr) return -1;
  *out = nullptr;
  if (handle->results.empty()) return RC_ZRMDB_QUERY_END;
  *out = handle->results.front().release();
  handle->results.pop_front();
  return 0;
}

// Frees the results not yet fetched as well; those already handed out stay with the caller. A null
// handle does nothing.
void ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbQueryEnd(ZrmDbNodeProxyQueryHandle* handle) {
  delete handle;
}

void ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbFreeQueryResult(int, ZrmDbNpResult* result) {
  delete result;
}

// Joins four queries into one list: domains, then sets, classes and copy groups. Each query locks
// for itself, so a change made by another thread in between can show up in the later parts only.
// On failure the partial list is dropped.
std::unique_ptr<ZrmDbPolicyList> ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbLoadPolicyList() {
  std::unique_ptr<ZrmDbPolicyList> list(new (std::nothrow) ZrmDbPolicyList);
  if (!list) {
    lastResult = RC_NO_MEMORY;
    return nullptr;
  }
  for (int type = kNpQueryDomain; type <= kNpQueryCopyGroup; ++type) {
    ZrmDbNodeProxyQueryHandle* h = ZrmDbNodeProxyDbQueryBegin(type, nullptr);
    if (h == nullptr) {
      NP_LOG("ZrmDbNodeProxyDbLoadPolicyList(): query of type %d failed .\n", type);
      // Replaces the query's own code, so callers see -1 here whatever the reason was.
      lastResult = -1;
      return nullptr;
    }
    try {
      // The cast holds because, for these four types, the callback makes nothing but
      // ZrmDbPolicyEntry objects.
      for (auto& r : h->results) list->push_back(*static_cast<ZrmDbPolicyEntry*>(r.get()));
    } catch (...) {
      delete h;
      lastResult = RC_NO_MEMORY;
      return nullptr;
    }
    delete h;
  }
  lastResult = 0;
  return list;
}

// ---- user nodes ----

int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbAddProxyRulesForUser(const qsChar* node, int kind) {
  const std::u16string n = wide(node);
  if (n.empty()) return lastResult = -1;
  ZrmDbNodeProxyQueryHandle* h = ZrmDbNodeProxyDbQueryBegin(kNpQueryUserNode, nullptr);
  // A failed node query counts as having no other nodes, and the answer is 0. The results of the
  // single adds below are not passed on either.
  if (h == nullptr) return lastResult = 0;
  for (auto& r : h->results) {
    const std::u16string& other = static_cast<ZrmDbUserNodeEntry*>(r.get())->node;
    // The node gets no rule with itself. For nodes A, B and C, a call for A with kind 0 adds A as
    // target with agents B and C; kind 1 adds the reverse pairs, and kind 2 both.
    if (other == n) continue;
    if (kind == 0 || kind == 2) ZrmDbNodeProxyDbAddProxyRule(n.c_str(), other.c_str());
    if (kind == 1 || kind == 2) ZrmDbNodeProxyDbAddProxyRule(other.c_str(), n.c_str());
  }
  delete h;
  return lastResult = 0;
}

// Deletes a node together with the proxy rules that name it as target or agent. The rules go first
// and the node's own entry last: a call that fails at the entry can be repeated, whereas a missing
// entry would end it at the check with RC_FILE_NOT_FOUND.
int ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbDeleteUser(const qsChar* node) {
  ZrmDbLock g(&operation_);
  const std::u16string n = wide(node);
  if (n.empty()) return lastResult = -1;
  const std::u16string key = zrmdbUserNodeKey(n);
  if (!dbEntryExists(key.c_str())) {
    if (lastResult != RC_FILE_NOT_FOUND) return lastResult != 0 ? lastResult : -1;
    return lastResult = RC_FILE_NOT_FOUND;
  }
  ZrmDbNodeProxyQueryHandle* h = ZrmDbNodeProxyDbQueryBegin(kNpQueryProxyRule, nullptr);
  if (h != nullptr) {
    for (auto& r : h->results) {
      auto* rule = static_cast<ZrmDbProxyRuleEntry*>(r.get());
      // The rule is deleted by the names stored in it, not by the caller's spelling, because the
      // delete has to rebuild its exact key.
      if (StriCmp(rule->target.c_str(), n.c_str()) == 0 || StriCmp(rule->agent.c_str(), n.c_str()) == 0)
        ZrmDbNodeProxyDbDeleteProxyRule(rule->target.c_str(), rule->agent.c_str());
    }
    delete h;
  }
  if (dbDelEntry(key.c_str()) != 0) return lastResult != 0 ? lastResult : -1;
  return lastResult = 0;
}

// ---- dump ----

namespace {

// Appends one line per record to the string behind user: the key, then the fields of its kind.
// Records of other kinds, such as the global one, show just their key. snprintf cuts a line to the
// buffer.
int npDumpCallback(const qsChar* key, const uint8_t* data, void* user) {
  auto* text = static_cast<std::string*>(user);
  char line[2048];
  auto field = [](const uint8_t* r, size_t off, size_t bytes) {
    std::string s = host::toUtf8(zrmdbGetText(r, off, bytes));
    return s.empty() ? std::string("(not set)") : s;
  };
  *text += host::toUtf8(std::u16string_view(key)) + " ";
  switch (getU32LE(data + kRhType)) {
    case kNpDomain:
      std::snprintf(line, sizeof line, "(backRetDays=%d, desc='%s')\n", getU16LE(data + kDomRetDays),
                    field(data, kNpDescription, kNpDescriptionBytes).c_str());
      break;
    case kNpPolicySet:
      std::snprintf(line, sizeof line, "(active=%s, desc='%s')\n",
                    getU32LE(data + kSetActive) == 1 ? "Yes" : "No",
                    field(data, kNpDescription, kNpDescriptionBytes).c_str());
      break;
    case kNpClass:
      std::snprintf(line, sizeof line, "(default=%s, mcNum=%d, desc='%s')\n",
                    getU32LE(data + kMcDefault) == 1 ? "Yes" : "No",
                    static_cast<int>(getU32LE(data + kMcNumber)),
                    field(data, kNpDescription, kNpDescriptionBytes).c_str());
      break;
    case kNpCopyGroup:
      std::snprintf(line, sizeof line,
                    "(cgNum=%d, verDataExists=%d, verDataDeleted=%d, verRetainExtra=%d, "
                    "verRetainOnly=%d, desc='%s')\n",
                    static_cast<int>(getU32LE(data + kCgNumber)), getU16LE(data + kCgVerExists),
                    getU16LE(data + kCgVerDeleted), getU16LE(data + kCgRetExtra),
                    getU16LE(data + kCgRetOnly), field(data, kNpDescription, kNpDescriptionBytes).c_str());
      break;
    case kNpUserNode: {
      qsDate d;
      qsDateLoad(data + kUnLastAccess, &d);
      std::snprintf(line, sizeof line,
                    " (isAdmin=%s, platform=%s, ipAddr=%s, port=%s, last access=%s, domain=%s, "
                    "desc='%s')\n",
                    getU32LE(data + kUnIsAdmin) == 1 ? "Yes" : "No",
                    field(data, kUnPlatform, 96).c_str(), field(data, kUnIpAddress, 128).c_str(),
                    field(data, kUnPort, 64).c_str(), zrmdbDateText(d).c_str(),
                    field(data, kUnDomain, 62).c_str(), field(data, kUnDescription, 510).c_str());
      break;
    }
    default:
      std::snprintf(line, sizeof line, "\n");
      break;
  }
  *text += line;
  return 0;
}

}  // namespace

// Lets the base class, which knows only a path, reach this database's own dump.
void ZrmDbNodeProxyDatabase::writeDump(const std::u16string& path) { ZrmDbNodeProxyDbDump(path.c_str()); }

void ZrmDbNodeProxyDatabase::ZrmDbNodeProxyDbDump(const qsChar* fileName) {
  if (fileName == nullptr || fileName[0] == 0) return;
  const uint8_t* c = ctrlRec();
  char bitmap[40] = {};
  // Sixteen bytes become 32 hex digits. Each call writes two digits and a terminator, which the
  // next call overwrites, so the last one ends the string.
  for (int i = 0; i < 16; ++i) std::snprintf(bitmap + 2 * i, 3, "%02x", c[kCrFuncBitmap + i]);
  qsDate reclaim{}, save{}, access{};
  zrmdbCtrlGetDate(c, kCrLastReclaim, &reclaim);
  zrmdbCtrlGetDate(c, kCrLastSave, &save);
  zrmdbCtrlGetDate(c, kCrLastAccess, &access);
  int saveDays = getU16LE(c + kCrSaveInterval);
  char head[2048];
  std::snprintf(head, sizeof head,
                "\n\nPelorn Node Proxy Database Dump\n\n   db name        = %s\n"
                "   db platform    = %s\n   db version     = %d.%d.%d.%d\n"
                "   db magic       = 0x%04x\n   db func bitmap = 0x%s\n   last MC number = %d\n"
                "   last CG number = %d\n   reclaim interval  = %d day(s)\n"
                "   last reclaim date = %s\n   save interval     = %d %s\n"
                "   last save date    = %s\n   last access date  = %s\n\n",
                mb(zrmdbGetText(c, kCrDbName, kCrDbNameBytes)).c_str(),
                mb(zrmdbGetText(c, kCrPlatform, kCrPlatformBytes)).c_str(), c[kCrVersion],
                c[kCrVersion + 1], c[kCrVersion + 2], c[kCrVersion + 3], getU32LE(c + kCrMagic), bitmap,
                lastMc_, lastCg_, getU16LE(c + kCrReclaimInterval), zrmdbDateText(reclaim).c_str(),
                saveDays, saveDays == 0 ? "(always save)" : "day(s)", zrmdbDateText(save).c_str(),
                zrmdbDateText(access).c_str());
  std::string text = head;
  {
    // The text is gathered under the locks, walk_ before operation_ as in
    // ZrmDbNodeProxyDbQueryBegin, and the scope ends before the file is written, so slow output
    // holds up no other operation. The result of the walk is not used: the header is written in
    // either case.
    ZrmDbLock w(&walk_);
    ZrmDbLock o(&operation_);
    dbQuery(npDumpCallback, nullptr, &text);
  }
  zrmdbAppendText(fileName, text);
}
