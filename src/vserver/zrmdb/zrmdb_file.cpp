/*
 * Carries a database file through its open, use, close, save and recovery. setNames fixes file_
 * and the gtex, which lockFile, checkRecovery and openAndCheck then work on; openAndCheck fills
 * ctrl_, stampOpen writes it with this process's pid, and closeFileReal clears the pid, closes the
 * file and gives up the lock. The pid and the file's own state are what tell a later open that the
 * last user did not finish. Saves work on closed files and produce the copy that
 * ZrmDbCheckRecovery later puts back, so both sides depend on the same suffix, control record and
 * closed state.
 */
#include "vserver/zrmdb/zrmdb_file.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "cache/btree/btree_file.h"
#include "cache/btree/btree_format.h"
#include "cache/btree/cache_object_format.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/threads.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "vserver/zrmdb/gtex.h"

using namespace zdbfmt;

namespace {

#define ZR_TRACE(...) TRACE(TR_ZRMDB, __VA_ARGS__)
#define ZR_LOG(...) TRLOG(TR_ZRMDB, __VA_ARGS__)

std::string mb(std::u16string_view s) { return host::toUtf8(s); }

// ---- claims ----

struct Claims {
  // Guards owners; cv is signalled after a claim has been erased, so that waiters look the file up
  // again.
  std::mutex m;
  std::condition_variable cv;
  std::map<std::u16string, const void*> owners;
};
// The table is built at the first call, so it does not depend on the order in which static objects
// of other units are initialised.
Claims& claims() {
  static Claims c;
  return c;
}

// ---- whole-file copies ----

// Copies from (a client name) whole into a temporary file beside to, which
// then replaces to in one rename. 0 or a Win32 code.
uint32_t copyWhole(const std::u16string& from, const std::u16string& to) {
  std::string src, dst;
  if (!zrmdbLinuxPath(from, &src) || !zrmdbLinuxPath(to, &dst)) return host::kErrPathNotFound;
  std::unique_ptr<host::File> in;
  uint32_t rc = host::fileSystem().open(src, host::kOpenRead, 0, &in);
  if (rc != 0) return rc;
  host::AtomicReplace out(dst);
  rc = out.begin();
  if (rc != 0) {
    in->close();
    return rc;
  }
  // The file moves in pieces of 64 KiB, so memory use does not grow with its size.
  std::string buf(65536, '\0');
  uint64_t pos = 0;
  for (;;) {
    size_t got = 0;
    rc = in->pread(buf.data(), buf.size(), pos, &got);
    // The end of the file is a read of zero bytes with rc 0; a failed read leaves rc set. Both
    // leave the loop here and are told apart after it, where the temporary file is either
    // abandoned or committed.
    if (rc != 0 || got == 0) break;
    size_t done = 0;
    // A write may take fewer bytes than offered. With 65536 read and 40000 written, the next turn
    // writes the other 25536 at pos + 40000.
    while (done < got && rc == 0) {
      size_t w = 0;
      rc = out.file()->pwrite(buf.data() + done, got - done, pos + done, &w);
      // A write that reports success but takes nothing would keep this loop turning for ever, so
      // it counts as a full disk.
      if (rc == 0 && w == 0) rc = host::kErrDiskFull;
      done += w;
    }
    if (rc != 0) break;
    pos += got;
  }
  in->close();
  if (rc != 0) {
    out.abandon();
    return rc;
  }
  return out.commit();
}

// Renames with replacement, then syncs the directory that holds the new name, so that the rename
// itself is on disk. A code from the sync comes after the rename has already taken place.
uint32_t renameOver(const std::u16string& from, const std::u16string& to) {
  std::string a, b;
  if (!zrmdbLinuxPath(from, &a) || !zrmdbLinuxPath(to, &b)) return host::kErrPathNotFound;
  uint32_t rc = host::fileSystem().rename(a, b, true);
  if (rc != 0) return rc;
  // The directory of "/a/b" is "/a"; for "/b" the slash is at 0 and one character is kept, giving
  // "/"; a name without a slash gives ".".
  size_t slash = b.find_last_of('/');
  return host::fileSystem().syncDir(slash == std::string::npos ? std::string(".")
                                                               : b.substr(0, slash == 0 ? 1 : slash));
}

// Used after a failure whose code is already being reported, so the outcome of the removal is
// dropped; the file may not exist.
void removeQuietly(const std::u16string& name) {
  std::string p;
  if (zrmdbLinuxPath(name, &p)) host::fileSystem().remove(p);
}

// True while another open (another process or object) holds the file's lock.
bool fileInUse(const std::u16string& name) {
  // The probe opens the file and tries its lock; EAGAIN is the answer that another holder has it.
  // A file that cannot be opened counts as not in use.
  std::unique_ptr<btFile> f;
  if (btFile::openThroughFileSystem(mb(name), false, &f) != 0) return false;
  return f->tryLock() == EAGAIN;
}

std::string dateText(const qsDate& d) {
  char buf[64] = {};
  qsDateToString(&d, buf);
  return buf;
}

// All bytes zero stands for a date that was never set. A new control record is zeroed and given no
// save date, which is how a file that was never saved is recognised.
bool dateIsZero(const qsDate& d) {
  static const qsDate zero{};
  return std::memcmp(&d, &zero, sizeof d) == 0;
}

}  // namespace

// ---- control record -------------------------------------------------------------

uint32_t zrmdbCtrlType(const uint8_t* ctrl) { return getU32LE(ctrl + kCrDbType); }

void zrmdbCtrlGetDate(const uint8_t* ctrl, size_t offset, qsDate* d) { qsDateLoad(ctrl + offset, d); }

void zrmdbCtrlSetDate(uint8_t* ctrl, size_t offset, const qsDate* d) { qsDateStore(d, ctrl + offset); }

// Reads 16-bit little-endian units up to a zero unit or the end of the field, so a field filled
// without a terminator is still bounded. An odd last byte is ignored: 5 bytes give at most 2
// characters.
std::u16string zrmdbGetText(const uint8_t* rec, size_t offset, size_t bytes) {
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    char16_t c = static_cast<char16_t>(getU16LE(rec + offset + i));
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

// Clearing the whole field first leaves no tail of a longer earlier text. A field of 8 bytes takes
// at most 3 characters, which keeps the last unit zero; bytes must be at least 2, since the limit
// is computed unsigned.
void zrmdbPutText(uint8_t* rec, size_t offset, size_t bytes, std::u16string_view text) {
  std::memset(rec + offset, 0, bytes);
  size_t n = text.size();
  if (n > bytes / 2 - 1) n = bytes / 2 - 1;
  for (size_t i = 0; i < n; ++i) putU16LE(rec + offset + 2 * i, text[i]);
}

int ZrmDbReadCtrlRec(const qsChar* fileName, uint8_t* ctrl, int* state) {
  if (fileName == nullptr || fileName[0] == 0 || ctrl == nullptr) return -1;
  // Cleared before the read, so a caller that goes on after a failure finds zeros here;
  // ZrmDbCheckRecovery loads the save date from ctrl even when the record was damaged.
  std::memset(ctrl, 0, kCtrlSize);
  uint8_t record[cofmt::kRecordSize];
  int rc = dbReadCtrlRec(fileName, record, state);
  if (rc != 0) return rc;
  // The databases' control record lies inside the cache file's own record, at kCallerData. It is
  // copied out before the checks below, so ctrl is filled even when the magic or version is
  // refused.
  std::memcpy(ctrl, record + cofmt::kCallerData, kCtrlSize);
  if (getU32LE(ctrl + kCrMagic) != kMagic) return RC_BT_BAD_MAGIC;
  if (std::memcmp(ctrl + kCrVersion, kVersion, sizeof kVersion) != 0) return RC_ZRMDB_DOWNLEVEL;
  return 0;
}

int ZrmDbCheckRecovery(const qsChar* fileName, int* restored, int force) {
  if (fileName == nullptr || fileName[0] == 0) return -1;
  if (restored != nullptr) *restored = 0;
  const std::u16string file(fileName);
  const std::string fileMb = mb(file);
  uint8_t ctrl[kCtrlSize];
  // -1 stands for a state not learnt, and shows as such in the traces.
  int state = -1;
  int rc = ZrmDbReadCtrlRec(fileName, ctrl, &state);
  // Remembers whether the fields of ctrl mean anything; rc is reused further down for the saved
  // copy.
  bool readable = rc == 0;
  bool restore = false;
  switch (rc) {
    case 0:
      // A readable record is not enough: a state other than closed means that the last user did
      // not finish, so the contents are replaced although the record looks right. Force matters
      // only for a file that was closed.
      if (state != btfmt::dbClosed) {
        ZR_TRACE("ZrmDbCheckRecovery(): '%s' was not closed (state %d), restoring it.\n",
                 fileMb.c_str(), state);
        restore = true;
      } else if (force == 1) {
        ZR_TRACE("ZrmDbCheckRecovery(): recovery of '%s' forced.\n", fileMb.c_str());
        restore = true;
      }
      break;
    case RC_FILE_NOT_FOUND:
      return 0;
    // A down-level file is left as it is and its code handed back, instead of being overwritten by
    // a saved copy.
    case RC_BT_RESET:
    case RC_BT_CACHE_DOWNLEVEL:
    case RC_ZRMDB_DOWNLEVEL:
      ZR_LOG("ZrmDbCheckRecovery(): '%s' is a down-level database (rc=%d), it cannot be recovered.\n",
             fileMb.c_str(), rc);
      return rc;
    case RC_BT_BAD_MAGIC:
    case RC_BT_CORRUPT:
      ZR_LOG("ZrmDbCheckRecovery(): '%s' is damaged (rc=%d), restoring it.\n", fileMb.c_str(), rc);
      restore = true;
      break;
    // Any other code, such as a read error, does not show that the contents are damaged, so
    // nothing is replaced on its account.
    default:
      ZR_LOG("ZrmDbCheckRecovery(): control record of '%s' cannot be read, rc=%d.\n",
             fileMb.c_str(), rc);
      return rc;
  }
  if (!restore) return 0;
  // A file another open still holds is in use, not left behind: it is
  // never replaced under its user.
  if (fileInUse(file)) {
    ZR_LOG("ZrmDbCheckRecovery(): '%s' is open elsewhere; it is not restored.\n", fileMb.c_str());
    return RC_BT_STILL_OPEN;
  }
  qsDate saved{};
  zrmdbCtrlGetDate(ctrl, kCrLastSave, &saved);
  // The zero date counts only when the record could be read; after damage the zeros may just be
  // the cleared buffer, and the saved copy is still looked for.
  if (readable && dateIsZero(saved)) {
    ZR_LOG("ZrmDbCheckRecovery(): '%s' has never been saved; it cannot be restored.\n",
           fileMb.c_str());
    return RC_ZRMDB_NOT_RESTORED;
  }
  const std::u16string saveName = file + kSaveSuffix;
  uint8_t saveCtrl[kCtrlSize];
  int saveState = -1;
  rc = ZrmDbReadCtrlRec(saveName.c_str(), saveCtrl, &saveState);
  // The saved copy is examined before anything is written: it must have a valid record and be
  // closed itself. Otherwise the file stays untouched.
  if (rc != 0 || saveState != btfmt::dbClosed) {
    ZR_LOG("ZrmDbCheckRecovery(): no whole saved copy of '%s' (rc=%d, state %d).\n",
           fileMb.c_str(), rc, saveState);
    return RC_ZRMDB_NOT_RESTORED;
  }
  // A damaged record says nothing of the save: the copy's own date tells.
  if (!readable || dateIsZero(saved)) zrmdbCtrlGetDate(saveCtrl, kCrLastSave, &saved);
  // The present file is set aside before it is replaced. If this copy fails the function stops, so
  // the only instance of the damaged data is not overwritten.
  uint32_t err = copyWhole(file, file + kCorruptSuffix);
  if (err != 0) {
    ZR_LOG("ZrmDbCheckRecovery(): copy of '%s' to its damaged copy failed, rc=%u.\n",
           fileMb.c_str(), err);
    return RC_ZRMDB_NOT_RESTORED;
  }
  err = copyWhole(saveName, file);
  if (err != 0) {
    ZR_LOG("ZrmDbCheckRecovery(): restore of '%s' from its saved copy failed, rc=%u.\n",
           fileMb.c_str(), err);
    return RC_ZRMDB_NOT_RESTORED;
  }
  // Set once the replacement has succeeded; every earlier return leaves it 0.
  if (restored != nullptr) *restored = 1;
  trNlLogPrintf(__FILE__, __LINE__, TR_ZRMDB, 1700, fileMb.c_str(), dateText(saved).c_str());
  return 0;
}

// ---- names -----------------------------------------------------------------------------

bool zrmdbNameIsSafe(std::u16string_view name, size_t maxChars) {
  if (name.empty() || name.size() > maxChars) return false;
  // Two dots in a row are refused anywhere, so "a..b" fails while "a.b" passes. The name becomes
  // part of a path, where ".." would lead out of the directory.
  if (name.find(u"..") != std::u16string_view::npos) return false;
  for (char16_t c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case u'\\': case u'/': case u':': case u'*': case u'?':
      case u'"': case u'<': case u'>': case u'|':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::u16string zrmdbDatabaseDir(const qsChar* dir) {
  std::u16string d = dir != nullptr ? dir : u"";
  if (d.empty()) {
    d = u".\\";
  } else if (d.back() != u'\\') {
    d.push_back(u'\\');
  }
  return d + kDirName;
}

bool zrmdbLinuxPath(const std::u16string& name, std::string* out) {
  return host::volumes().toLinux(name, out) == 0;
}

int zrmdbMakeDir(const std::u16string& dir) {
  std::string lp;
  if (!zrmdbLinuxPath(dir, &lp)) return host::kErrPathNotFound;
  host::FileSystem& fs = host::fileSystem();
  // Creates each prefix that ends before a slash, then the whole path. For "/a/b" that is "/a" at
  // i = 2 and "/a/b" at i = 4; starting at 1 skips the root.
  for (size_t i = 1; i <= lp.size(); ++i) {
    if (i < lp.size() && lp[i] != '/') continue;
    uint32_t rc = fs.mkdir(lp.substr(0, i), 0700);
    // Levels that already exist are passed over and keep their permissions; 0700 applies to those
    // made here.
    if (rc != 0 && rc != host::kErrAlreadyExists && rc != host::kErrFileExists) return static_cast<int>(rc);
  }
  return 0;
}

int zrmdbAppendText(const std::u16string& fileName, const std::string& text) {
  std::string lp;
  if (!zrmdbLinuxPath(fileName, &lp)) return host::kErrPathNotFound;
  std::unique_ptr<host::File> f;
  uint32_t rc = host::fileSystem().open(
      lp, host::kOpenWrite | host::kOpenCreate | host::kOpenAppend, 0600, &f);
  if (rc != 0) return static_cast<int>(rc);
  size_t done = 0;
  while (done < text.size() && rc == 0) {
    size_t w = 0;
    rc = f->write(text.data() + done, text.size() - done, &w);
    if (rc == 0 && w == 0) rc = host::kErrDiskFull;
    done += w;
  }
  // Closing can report a write failure that the writes did not, so its code is returned when they
  // succeeded. The first error wins otherwise.
  uint32_t crc = f->close();
  return static_cast<int>(rc != 0 ? rc : crc);
}

std::string zrmdbIdText(uint64_t id) {
  char buf[32];
  // The high half comes first: 0x0000000500000007 prints as "5.7". Both halves are printed signed,
  // so a low half of 0xFFFFFFFF shows as -1.
  std::snprintf(buf, sizeof buf, "%d.%d", static_cast<int>(id >> 32), static_cast<int>(id & 0xFFFFFFFFu));
  return buf;
}

std::string zrmdbDateText(const qsDate& d) { return dateText(d); }

// ---- claims ------------------------------------------------------------------------------

int zrmdbClaimFile(const std::u16string& file, const void* owner, int waitSeconds) {
  Claims& c = claims();
  std::unique_lock<std::mutex> g(c.m);
  // Counts waits of one lock slice each. A value of 2 gives two waits and three looks at the
  // table; 0 or less gives a single look.
  int slices = waitSeconds > 0 ? waitSeconds : 0;
  for (;;) {
    auto it = c.owners.find(file);
    if (it == c.owners.end()) {
      c.owners.emplace(file, owner);
      return 0;
    }
    // Claims are not counted: an owner that claims twice still gives the file up with one release.
    if (it->second == owner) return 0;
    if (slices-- <= 0) return RC_LOCK_TIMEOUT;
    // The wait gives up the mutex meanwhile. Afterwards the table is searched again from the
    // start, because another waiter may have claimed the file first.
    c.cv.wait_for(g, std::chrono::milliseconds(psLockSliceMs()));
  }
}

void zrmdbReleaseFile(const std::u16string& file, const void* owner) {
  Claims& c = claims();
  {
    std::lock_guard<std::mutex> g(c.m);
    auto it = c.owners.find(file);
    // A release by anyone but the owner changes nothing, so a late or repeated release cannot drop
    // a claim that has since passed to another object.
    if (it == c.owners.end() || it->second != owner) return;
    c.owners.erase(it);
  }
  // Wakes all waiters, since they may be waiting for different files and a single wake-up could
  // reach the wrong one. The mutex is already free, so they need not block on it again.
  c.cv.notify_all();
}

// ---- ZrmDbFile -----------------------------------------------------------------------------

ZrmDbFile::ZrmDbFile(const ZrmDbKind& kind, uint16_t keySize, uint16_t dataSize, uint8_t dbid)
    : cacheObject(dataSize, keySize, dbid, nullptr, 0),
      kind_(kind),
      dataSize_(dataSize),
      keySize_(keySize),
      dbidArg_(dbid) {}

// Gives back what is still held, unlocking the gtex before destroying it. The closing work is not
// run from here: the derived part is already gone, and its writeDump could no longer be reached.
ZrmDbFile::~ZrmDbFile() {
  if (claimHeld_) zrmdbReleaseFile(file_, this);
  if (gtexHeld_ && gtex_ != nullptr) gtex_->Unlock();
  if (gtex_ != nullptr) gtex::DestroyGtex(gtex_);
}

int ZrmDbFile::initFiles(const qsChar* dir, int reclaimDays, int saveDays) {
  dir_ = zrmdbDatabaseDir(dir);
  // A test flag that is set wins over the caller's value. The results stay in the members because
  // openAndCheck overwrites ctrl_ from the file and needs them again.
  reclaimDays_ = TF_ZRMDBRECLAIMINTERVAL.set ? TF_ZRMDBRECLAIMINTERVAL.value : reclaimDays;
  saveDays_ = TF_ZRMDBSAVEINTERVAL.set ? TF_ZRMDBSAVEINTERVAL.value : saveDays;
  int rc = zrmdbMakeDir(dir_);
  if (rc != 0) {
    TRLOG(*kind_.traceFlag, "%s(): unable to create the databases' directory '%s', rc=%d .\n",
          kind_.openName, mb(dir_).c_str(), rc);
    return rc;
  }
  std::memset(ctrl_, 0, sizeof ctrl_);
  std::memcpy(ctrl_ + kCrVersion, kVersion, sizeof kVersion);
  putU16LE(ctrl_ + kCrReclaimInterval, static_cast<uint16_t>(reclaimDays_));
  putU16LE(ctrl_ + kCrSaveInterval, static_cast<uint16_t>(saveDays_));
  return 0;
}

int ZrmDbFile::setNames(const std::u16string& file, const std::u16string& lock) {
  gtex* g = nullptr;
  // The new gtex is made before the old one is destroyed, so a failure leaves the earlier names
  // and gtex in use. Call this without the lock held, as the old gtex goes away here.
  int rc = gtex::CreateGtex(&g, lock.c_str());
  if (rc != 0) {
    lastResult = rc;
    return -1;
  }
  if (gtex_ != nullptr) gtex::DestroyGtex(gtex_);
  gtex_ = g;
  file_ = file;
  lock_ = lock;
  namesSet_ = true;
  return 0;
}

void ZrmDbFile::forgetNames() {
  // A held gtex is kept, because unlockFile still needs it.
  if (gtex_ != nullptr && !gtexHeld_) {
    gtex::DestroyGtex(gtex_);
    gtex_ = nullptr;
  }
  namesSet_ = false;
}

// Takes the gtex between processes first, then the claim within this process. With wait other than
// 1 the gtex is skipped and the claim gets one look without waiting.
int ZrmDbFile::lockFile(int wait, int waitSeconds) {
  const std::string lockMb = mb(lock_);
  if (wait == 1 && gtex_ != nullptr) {
    openerTid_ = psThreadSelf();
    // The wait is kept within 2 to 65535 seconds so that it fits 16 bits: 0 becomes 2 and 70000
    // becomes 65535.
    uint16_t secs = static_cast<uint16_t>(waitSeconds < 2 ? 2 : waitSeconds > 65535 ? 65535 : waitSeconds);
    int rc = gtex_->Lock(secs);
    if (rc == RC_LOCK_TIMEOUT) {
      TRLOG(*kind_.traceFlag, "%s(): timed out waiting to acquire '%s' open mutex.\n", kind_.openName,
            lockMb.c_str());
    } else if (rc != 0) {
      TRLOG(*kind_.traceFlag, "%s(): error %d acquiring '%s' open mutex.\n", kind_.openName, rc,
            lockMb.c_str());
    }
    if (rc != 0) {
      lastResult = rc;
      return rc;
    }
    gtexHeld_ = true;
  }
  int rc = zrmdbClaimFile(file_, this, wait == 1 ? waitSeconds : 0);
  if (rc != 0) {
    TRLOG(*kind_.traceFlag, "%s(): timed out waiting for '%s', open in this process.\n",
          kind_.openName, mb(file_).c_str());
    // Gives back the gtex taken above. claimHeld_ is still false, so the other object's claim is
    // not touched.
    unlockFile();
    lastResult = rc;
    return rc;
  }
  claimHeld_ = true;
  return 0;
}

// Releases in the reverse order of lockFile. The two flags let it follow a partial lock and make a
// second call do nothing.
void ZrmDbFile::unlockFile() {
  if (claimHeld_) {
    zrmdbReleaseFile(file_, this);
    claimHeld_ = false;
  }
  if (gtexHeld_) {
    gtexHeld_ = false;
    gtex_->Unlock();
  }
}

bool ZrmDbFile::firstOpenOf() {
  for (const Opened& o : opened_) {
    if (o.file == file_) return false;
  }
  // The lock's name is kept with the file's because saveOne must lock the file later, when file_
  // and lock_ may name another one.
  opened_.push_back({file_, lock_});
  return true;
}

int ZrmDbFile::checkRecovery(int force, int* restored) {
  int forced = force;
  // The test flag works once: it is cleared before the check runs, so later checks are not forced
  // by it, even if this one fails.
  if (kind_.forceRecovery != nullptr && kind_.forceRecovery->set) {
    forced = 1;
    kind_.forceRecovery->set = 0;
  }
  int rc = ZrmDbCheckRecovery(file_.c_str(), restored, forced);
  if (rc != 0) {
    TRLOG(*kind_.traceFlag, "%s(): recovery check of '%s' failed, rc=%d .\n", kind_.openName,
          mb(file_).c_str(), rc);
    lastResult = rc;
    return -1;
  }
  return 0;
}

int ZrmDbFile::openAndCheck(bool* isNew) {
  *isNew = false;
  const std::string path = mb(file_);
  if (dbOpen(path.c_str(), 0) != 1) {
    TRLOG(*kind_.traceFlag, "%s(): error opening database '%s', dbOpen(): result=%d.\n",
          kind_.openName, path.c_str(), lastResult);
    // Callers read the reason from lastResult, so a failed open must not leave it 0.
    if (lastResult == 0) lastResult = -1;
    return -1;
  }
  std::memcpy(ctrl_, dbGetCtrlData(), kCtrlSize);
  uint32_t type = zrmdbCtrlType(ctrl_);
  // A new file's record is set up in ctrl_ alone; it reaches the file with the next writeCtrl,
  // which stampOpen does.
  if (type == kTypeNew) {
    TRACE(*kind_.traceFlag,
          "%s(): Created new database, initializing control record and default entries ...\n",
          kind_.openName);
    std::memset(ctrl_, 0, sizeof ctrl_);
    putU32LE(ctrl_ + kCrDbType, kind_.dbType);
    std::memcpy(ctrl_ + kCrVersion, kVersion, sizeof kVersion);
    putU32LE(ctrl_ + kCrMagic, kMagic);
    putU16LE(ctrl_ + kCrFixed256, kFixed256);
    putU16LE(ctrl_ + kCrReclaimInterval, static_cast<uint16_t>(reclaimDays_));
    putU16LE(ctrl_ + kCrSaveInterval, static_cast<uint16_t>(saveDays_));
    zrmdbPutText(ctrl_, kCrDbName, kCrDbNameBytes, kind_.dbName);
    zrmdbPutText(ctrl_, kCrPlatform, kCrPlatformBytes, kPlatform);
    // The reclaim interval counts from the creation, so the first close does not reclaim at once
    // unless the interval or the test flag asks for it. The save date stays zero, which makes the
    // first save due.
    qsDate now;
    qsDateNow(&now);
    zrmdbCtrlSetDate(ctrl_, kCrLastReclaim, &now);
    std::memcpy(ctrl_ + kCrFuncBitmap, kFuncBitmap, sizeof kFuncBitmap);
    *isNew = true;
    lastCloseNormal_ = true;
    return 0;
  }
  // Closes before setting the code, because dbClose changes lastResult itself and would hide the
  // reason for the refusal.
  auto refuse = [&](int code) {
    dbClose();
    lastResult = code;
    return -1;
  };
  if (type != kind_.dbType) {
    TRLOG(*kind_.traceFlag, "%s(): Integrity check failed, unexpected db type of %u, expected %u .\n",
          kind_.openName, type, kind_.dbType);
    return refuse(-1);
  }
  uint32_t magic = getU32LE(ctrl_ + kCrMagic);
  if (magic != kMagic) {
    TRLOG(*kind_.traceFlag, "%s(): Integrity check failed, expected magic number of %x, got %x .\n",
          kind_.openName, kMagic, magic);
    return refuse(-1);
  }
  if (std::memcmp(ctrl_ + kCrVersion, kVersion, sizeof kVersion) != 0) {
    TRLOG(*kind_.traceFlag, "%s(): down-level database version %u.%u.%u.%u .\n", kind_.openName,
          ctrl_[kCrVersion], ctrl_[kCrVersion + 1], ctrl_[kCrVersion + 2], ctrl_[kCrVersion + 3]);
    return refuse(RC_ZRMDB_DOWNLEVEL);
  }
  uint32_t pid = getU32LE(ctrl_ + kCrPid);
  // A pid left in the record means that closeFileReal did not get to clear it. That is noted for
  // lastCloseNormal() and logged, but the open goes on.
  lastCloseNormal_ = pid == 0;
  if (pid != 0) {
    TRLOG(*kind_.traceFlag, "%s(): Previous process %u ended without closing the database '%s' .\n",
          kind_.openName, pid, path.c_str());
  }
  // The object's own intervals stand (the initialisation and the test
  // flags set them).
  putU16LE(ctrl_ + kCrReclaimInterval, static_cast<uint16_t>(reclaimDays_));
  return 0;
}

// The pid written here marks the file as in use until closeFileReal writes 0. A null node name
// leaves the stored one as it was.
int ZrmDbFile::stampOpen(const std::u16string* target, const std::u16string* agent) {
  qsDate now;
  qsDateNow(&now);
  zrmdbCtrlSetDate(ctrl_, kCrLastAccess, &now);
  putU32LE(ctrl_ + kCrPid, host::currentProcessId());
  if (target != nullptr) zrmdbPutText(ctrl_, kCrTargetNode, kCrNodeBytes, *target);
  if (agent != nullptr) zrmdbPutText(ctrl_, kCrAgentNode, kCrNodeBytes, *agent);
  return writeCtrl();
}

int ZrmDbFile::writeCtrl() {
  // The outcome is read from lastResult, the cache object's own result field.
  dbSetCtrlData(ctrl_, static_cast<uint16_t>(kCtrlSize));
  if (lastResult != 0) return -1;
  return 0;
}

uint8_t* ZrmDbFile::newRecord(uint32_t entryType) {
  // The same buffer is handed out each time and wiped here, so a record must be stored before the
  // next call.
  std::memset(rec_, 0, sizeof rec_);
  putU32LE(rec_ + kRhMagic, kMagic);
  std::memcpy(rec_ + kRhVersion, kVersion, sizeof kVersion);
  putU32LE(rec_ + kRhType, entryType);
  return rec_;
}

// The base has no records to print; a derived database overrides this to produce its dump.
void ZrmDbFile::writeDump(const std::u16string&) {}

void ZrmDbFile::closeFileReal(testFlag* dump, const char* dumpFile) {
  qsDate last{}, now{};
  zrmdbCtrlGetDate(ctrl_, kCrLastReclaim, &last);
  qsDateNow(&now);
  uint32_t days = qsDateDiffDays(&now, &last);
  // The day count is widened to a signed type before it meets the signed interval. With an
  // interval of 7, a reclaim 7 days ago is due and one 6 days ago is not.
  if (static_cast<int64_t>(days) >= reclaimDays_ || TF_ZRMDBRECLAIMSPACE.set) {
    std::u16string keep;
    if (TF_ZRMDBRECLAIMSPACE.set && TF_ZRMDBRECLAIMSPACE.text != nullptr)
      keep = host::toUtf16(TF_ZRMDBRECLAIMSPACE.text);
    int rc = dbReclaimSpace(keep.empty() ? 0 : 1, keep.empty() ? nullptr : keep.c_str());
    if (rc == 0) {
      // The date moves only after a successful reclaim, so a failed one is tried again at the next
      // close.
      zrmdbCtrlSetDate(ctrl_, kCrLastReclaim, &now);
    } else {
      TRLOG(*kind_.traceFlag, "%s(): space reclaim of '%s' failed, rc=%d .\n", kind_.openName,
            mb(file_).c_str(), rc);
    }
  }
  // The dump reads the open database, so it comes before the close; it and the control record are
  // skipped if the database is no longer open here.
  if (dump != nullptr && dump->set && isDbOpen()) writeDump(dir_ + u"\\" + host::toUtf16(dumpFile));
  putU32LE(ctrl_ + kCrPid, 0);
  if (isDbOpen()) writeCtrl();
  dbClose();
  if (lastResult != 0)
    TRLOG(*kind_.traceFlag, "%s(): close of '%s' failed, rc=%d .\n", kind_.openName,
          mb(file_).c_str(), lastResult);
  // Released last and whatever the close returned, so the next opener does not meet a file still
  // being written.
  unlockFile();
}

int ZrmDbFile::saveOne(const Opened& f, int waitSeconds) {
  const std::string name = mb(f.file);
  uint8_t ctrl[kCtrlSize];
  int state = -1;
  int rc = ZrmDbReadCtrlRec(f.file.c_str(), ctrl, &state);
  if (rc != 0 || state != btfmt::dbClosed) {
    // A file that has since been removed gives its code without a log line.
    if (rc != RC_FILE_NOT_FOUND)
      TRLOG(*kind_.traceFlag, "%s(): database '%s' cannot be saved, rc=%d, state %d .\n",
            kind_.openName, name.c_str(), rc, state);
    return rc != 0 ? rc : -1;
  }
  qsDate last{}, now{};
  zrmdbCtrlGetDate(ctrl, kCrLastSave, &last);
  qsDateNow(&now);
  // With an interval of 1, a save made today (difference 0) is skipped and one from yesterday is
  // repeated. A zero date is always due.
  if (!dateIsZero(last) && static_cast<int64_t>(qsDateDiffDays(&now, &last)) < saveDays_) return 0;
  // The save holds the file as an open does.
  std::u16string keptFile = file_, keptLock = lock_;
  // lockFile, unlockFile and dbOpen's callers work on the members, so they are pointed at this
  // file for the time of the save and put back by restoreNames on each way out.
  file_ = f.file;
  lock_ = f.lock;
  gtex* keptGtex = gtex_;
  gtex_ = nullptr;
  if (gtex::CreateGtex(&gtex_, lock_.c_str()) != 0) gtex_ = nullptr;
  auto restoreNames = [&]() {
    if (gtex_ != nullptr) gtex::DestroyGtex(gtex_);
    gtex_ = keptGtex;
    file_ = keptFile;
    lock_ = keptLock;
  };
  rc = lockFile(1, waitSeconds);
  if (rc != 0) {
    TRLOG(*kind_.traceFlag, "%s(): database '%s' not saved: its lock could not be had, rc=%d .\n",
          kind_.openName, name.c_str(), rc);
    restoreNames();
    return rc;
  }
  // The copy is made from the closed file, checked whole and stamped with
  // its save before it takes the saved copy's name; the file itself is
  // opened only for the moment its control record takes the date, so a
  // crash in the save costs the file nothing.
  const std::u16string saveName = f.file + kSaveSuffix;
  const std::u16string temp = saveName + u".tmp";
  const std::string tempMb = mb(temp);
  uint32_t err = copyWhole(f.file, temp);
  rc = err != 0 ? static_cast<int>(err) : 0;
  if (rc == 0) {
    cacheObject copy(dataSize_, keySize_, dbidArg_, nullptr, 0);
    if (copy.lastResult != 0 || copy.dbOpen(tempMb.c_str(), 0) != 1) {
      rc = copy.lastResult != 0 ? copy.lastResult : -1;
    } else {
      // The callback does nothing; the query is run to make the cache object read through the
      // records, so that an unreadable one shows up before the copy is accepted.
      rc = copy.dbQuery([](const qsChar*, const uint8_t*, void*) { return 0; }, nullptr, nullptr);
      uint8_t stamped[kCtrlSize];
      std::memcpy(stamped, copy.dbGetCtrlData(), kCtrlSize);
      // The copy must look like a file closed in order, as it may later take the place of the live
      // one: no pid, and the date of this save.
      putU32LE(stamped + kCrPid, 0);
      zrmdbCtrlSetDate(stamped, kCrLastSave, &now);
      putU16LE(stamped + kCrSaveInterval, static_cast<uint16_t>(saveDays_));
      if (rc == 0) {
        copy.dbSetCtrlData(stamped, static_cast<uint16_t>(kCtrlSize));
        rc = copy.lastResult;
      }
      copy.dbClose();
      // A failed close also rejects the copy. The rename waits until it is closed, since recovery
      // accepts only a saved copy in the closed state.
      if (rc == 0) rc = copy.lastResult;
    }
  }
  if (rc == 0) {
    err = renameOver(temp, saveName);
    rc = static_cast<int>(err);
  }
  if (rc != 0) {
    TRLOG(*kind_.traceFlag, "%s(): save of database '%s' failed, rc=%d .\n", kind_.openName,
          name.c_str(), rc);
    removeQuietly(temp);
  } else if (dbOpen(name.c_str(), 0) == 1) {
    // Starts from the record just read from this file, not from ctrl_, which may still hold that
    // of another file the object had open.
    uint8_t live[kCtrlSize];
    std::memcpy(live, dbGetCtrlData(), kCtrlSize);
    zrmdbCtrlSetDate(live, kCrLastSave, &now);
    putU16LE(live + kCrSaveInterval, static_cast<uint16_t>(saveDays_));
    dbSetCtrlData(live, static_cast<uint16_t>(kCtrlSize));
    dbClose();
  } else {
    // The copy is already in place, so rc stays 0; without the new date in the file the next save
    // is simply due again.
    TRLOG(*kind_.traceFlag, "%s(): database '%s' cannot be opened to record its save, rc=%d .\n",
          kind_.openName, name.c_str(), lastResult);
  }
  // Must come before restoreNames, which destroys the gtex being unlocked and changes the file_
  // that names the claim.
  unlockFile();
  restoreNames();
  return rc;
}

void ZrmDbFile::saveOpenedFiles(int waitSeconds) {
  // Each result is dropped, so one file that cannot be saved does not keep the others from their
  // turn.
  for (const Opened& f : opened_) saveOne(f, waitSeconds);
}
