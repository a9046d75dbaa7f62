// What the three snapshot-manager databases have in common: where their
// files lie, the control record each file carries (zrmdb_format.h), its
// reading, the recovery of a file that a process left open or that is
// damaged, the cross-process lock around every open, and the save of every
// file a database object opened, at its destruction.
//
// Paths are the client's names ("C:\dir\file", UTF-16); the host's volume
// table maps them. Results follow the databases' convention: 0, -1 for
// invalid arguments or a failed check, or a code (104 absent, 152 read
// error, 224 to 226 down-level, 227 and 228 damaged, 229 in use, 230 not
// restored, 964 lock time-out, 109 a name that cannot be a file's).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cache/btree/cache_object.h"
#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "platform/ps_thread.h"
#include "vserver/zrmdb/zrmdb_format.h"

class gtex;
struct testFlag;

// ---- the control record ----------------------------------------------------

// Reads the control record of a database file without opening it for use:
// ctrl receives the 532 bytes, state the file's state (0 closed, 1 opened,
// 2 damaged; unchanged when unknown). 0; -1 for an empty name or no
// output; 227 wrong magic, 226 a version other than 1.1.0.0 (the record is
// in ctrl for both); the file's own codes 104, 152, 224, 225, 227, 228, 942.
int ZrmDbReadCtrlRec(const qsChar* fileName, uint8_t* ctrl, int* state);

// Restores the file from its saved copy (fileName ".SaveDb") when the last
// process that used it did not close it, when it is damaged, or, for a
// closed file, when force is 1. *restored is 1 when the file was replaced.
// The damaged file is kept as fileName ".CorruptDb". The saved copy takes
// the file's name in one rename once it is whole on disk, so the file is
// at every moment either the damaged one or the whole copy; message 1700
// tells the file and the date of the copy, whose later changes are lost.
// 0 (also for a missing file: nothing to do); -1 empty name; 224 to 226
// down-level, not recoverable; 229 the file is open (locked) elsewhere;
// 230 no whole saved copy, a file never saved, or a copy that failed.
int ZrmDbCheckRecovery(const qsChar* fileName, int* restored, int force);

// Reads and writes the fields of a control record (532 bytes).
uint32_t zrmdbCtrlType(const uint8_t* ctrl);
void zrmdbCtrlGetDate(const uint8_t* ctrl, size_t offset, qsDate* d);
void zrmdbCtrlSetDate(uint8_t* ctrl, size_t offset, const qsDate* d);
std::u16string zrmdbGetText(const uint8_t* rec, size_t offset, size_t bytes);
// Writes text (at most bytes/2 - 1 characters, the terminator, zeros to the
// end of the field). The caller has checked the length.
void zrmdbPutText(uint8_t* rec, size_t offset, size_t bytes, std::u16string_view text);

// ---- names ---------------------------------------------------------------------

// True when a node (or agent) name may become part of a file and lock
// name: 1 to maxChars characters, no control character, none of \ / : * ?
// " < > |, no "..".
bool zrmdbNameIsSafe(std::u16string_view name, size_t maxChars = zdbfmt::kNodeChars);
// The databases' directory for the initialisation's directory: dir, a
// backslash unless it ends in one (".\" for an empty dir), ".QlnZrmDatabases".
std::u16string zrmdbDatabaseDir(const qsChar* dir);
// Creates the directory and every missing one above it, owner-only (0700).
// 0 or the system's code.
int zrmdbMakeDir(const std::u16string& dir);
// The Linux path of a client name; false when it does not map.
bool zrmdbLinuxPath(const std::u16string& name, std::string* out);

// Appends text (UTF-8) to the file of that client name, creating it
// owner-only. 0 or the system's code.
int zrmdbAppendText(const std::u16string& fileName, const std::string& text);
// "%d.%d" of a 64-bit value's halves, as traces and dumps print ids.
std::string zrmdbIdText(uint64_t id);
// The date as dumps print it.
std::string zrmdbDateText(const qsDate& d);

// A recursive platform mutex held for a scope (nothing when null or when
// the lock fails: ok() says).
class ZrmDbLock {
 public:
  explicit ZrmDbLock(psMutex* m) : m_(m), ok_(m == nullptr || psMutexLock(m, 0) == 0) {}
  ~ZrmDbLock() {
    if (m_ != nullptr && ok_) psMutexUnlock(m_);
  }
  ZrmDbLock(const ZrmDbLock&) = delete;
  ZrmDbLock& operator=(const ZrmDbLock&) = delete;
  bool ok() const { return ok_; }

 private:
  psMutex* m_;
  bool ok_;
};

// ---- one database file -------------------------------------------------------------

// How one kind of database differs from the others.
struct ZrmDbKind {
  uint32_t dbType;            // zdbfmt::DbType
  const char16_t* dbName;     // of the control record
  const char* openName;       // "ZrmDbObjDbOpen", for the texts of the open
  uint8_t* traceFlag;         // TR_ZRMDBOBJDB and its kin
  testFlag* forceRecovery;    // ZRMDBFORCEOBJDBRECOVERY and its kin
};

// The part of a database object that is its file: a cache object of
// 2,599-byte records under keys below 2,303 characters, with the control
// record, the open count, the cross-process lock (held from the open to
// the real close) and the list of every file it opened.
//
// Within a process two database objects never have one file open at once:
// an open waits (up to its wait) until another object of the process has
// closed the file, as a process waits for another's lock; the recovery
// check, which may replace the file, therefore never runs under an object
// that has it open.
//
// Thread-safety: the derived databases serialise their calls (their
// mutexes); these members are called under them.
class ZrmDbFile : public cacheObject {
 public:
  ZrmDbFile(const ZrmDbKind& kind, uint16_t keySize, uint16_t dataSize, uint8_t dbid);
  ~ZrmDbFile() override;
  ZrmDbFile(const ZrmDbFile&) = delete;
  ZrmDbFile& operator=(const ZrmDbFile&) = delete;

  // The control record in memory (532 bytes); it reaches the file with
  // writeCtrl() and the close.
  const uint8_t* ctrlRec() const { return ctrl_; }
  bool isOpenFlag() const { return openFlag_; }
  int openCount() const { return openCount_; }
  bool lastCloseNormal() const { return lastCloseNormal_; }
  const std::u16string& dbFileName() const { return file_; }
  const std::u16string& directory() const { return dir_; }
  int reclaimInterval() const { return reclaimDays_; }
  int saveInterval() const { return saveDays_; }

 protected:
  // The directory (created owner-only) and the intervals, each overridden
  // by ZRMDBRECLAIMINTERVAL and ZRMDBSAVEINTERVAL when they carry a value.
  int initFiles(const qsChar* dir, int reclaimDays, int saveDays);
  // The file and lock names and the gtex of the lock (made or shared by
  // name). 0, or -1 (lastResult 109 for unsafe names, the gtex's code).
  int setNames(const std::u16string& file, const std::u16string& lock);
  void forgetNames();
  bool namesSet() const { return namesSet_; }

  // The steps of an open, each releasing what it took when it fails:
  // takes the lock (wait 1: at most waitSeconds; 964 on time-out, else the
  // lock's code) and this process's claim of the file.
  int lockFile(int wait, int waitSeconds);
  void unlockFile();
  // Records the file among those this object opened; true the first time.
  bool firstOpenOf();
  // The recovery check, forced with the kind's test flag (then cleared) or
  // force. 0, or -1 with lastResult the check's code.
  int checkRecovery(int force, int* restored);
  // Opens the file and checks its control record: *isNew for a new file
  // (db type 0, the control record initialised in memory). 0, or -1.
  int openAndCheck(bool* isNew);
  // Stamps the open into the control record (access date, pid, target and
  // agent node unless null) and writes it. 0 or -1.
  int stampOpen(const std::u16string* target, const std::u16string* agent);
  // Writes the control record. 0 or -1.
  int writeCtrl();
  // The real close: reclaims space when due, writes the dump when asked
  // (writeDump), clears the pid, writes the control record, closes the file
  // and releases the lock and the claim.
  void closeFileReal(testFlag* dump, const char* dumpFile);
  // The dump of the open database into a file of the databases' directory.
  virtual void writeDump(const std::u16string& path);
  // The save of every file this object opened, at its destruction: a
  // closed file whose last save is at least the save interval ago (or that
  // was never saved) is copied whole to ".SaveDb" under its lock. The copy
  // is read through before it takes that name: a file that does not read
  // whole never replaces the saved copy.
  void saveOpenedFiles(int waitSeconds);

  uint8_t* ctrl() { return ctrl_; }
  uint8_t* rec() { return rec_; }
  // A record buffer with the common header of an entry type.
  uint8_t* newRecord(uint32_t entryType);

  const ZrmDbKind kind_;
  bool initialised_ = false;
  int openCount_ = 0;
  bool openFlag_ = false;
  uint32_t openerTid_ = 0;
  bool lastCloseNormal_ = true;

 private:
  struct Opened {
    std::u16string file, lock;
  };
  int saveOne(const Opened& f, int waitSeconds);

  uint16_t dataSize_, keySize_;
  uint8_t dbidArg_;
  uint8_t ctrl_[zdbfmt::kCtrlSize] = {};
  uint8_t rec_[zdbfmt::kDataSize] = {};
  std::u16string dir_;
  int reclaimDays_ = 7;
  int saveDays_ = 1;
  std::u16string file_, lock_;
  bool namesSet_ = false;
  gtex* gtex_ = nullptr;
  bool gtexHeld_ = false;
  bool claimHeld_ = false;
  std::vector<Opened> opened_;
};

// The in-process claims of database files (see ZrmDbFile): 0 once owner
// holds the file's claim (again, for the same owner), 964 when another
// owner kept it for waitSeconds (0: no wait).
int zrmdbClaimFile(const std::u16string& file, const void* owner, int waitSeconds);
void zrmdbReleaseFile(const std::u16string& file, const void* owner);
