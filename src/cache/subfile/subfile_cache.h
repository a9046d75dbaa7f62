// The subfile cache object: one per process, shared by use count between
// the backup's consumer threads, saved and destroyed when the last user
// lets go. It decides how each file is sent (whole, as a delta against a
// cached base, or whole and then cached), caches bases by the byte method
// (a full copy, files up to min(cache size / 3, 3 MB)) or the block method
// (block signatures, files up to 2 GB), and makes the deltas.
//
// File names handed out (base, delta and temporary files) are Linux paths
// in the cache directory. Entry paths are the client's wide names.
//
// Thread-safety: every public member may be called from any thread; the
// table work runs under the object's lock (ccLock), the copying and delta
// making outside it. The lock is never taken again by its holder (a debug
// check), so it behaves alike whether the platform mutex is recursive.
#pragma once

#include <cstdint>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cache/subfile/subfile_db.h"

// What the cache takes from the options in force.
struct dcOptions {
  int subfileBackup = 0;       // SUBFILEBACKUP: 1 yes
  uint32_t cacheSizeMb = 10;   // SUBFILECACHESIZE: 1 to 1,024
  std::u16string cachePath;    // SUBFILECACHEPATH; empty: the default directory
  // The server and node of the session (the cache's owner, cache_owner.h);
  // empty: not known, and the start-up clean-up does not run.
  std::u16string serverName, nodeName;
};

// The start-up clean-up's view of the server: fills *known with the ids
// of the node's file spaces the server manages and answers true, or
// answers false when they could not all be loaded (nothing is removed).
using dcFileSpaceLookup = std::function<bool(std::vector<uint32_t>* known)>;

class dcObj_t {
 public:
  dcObj_t(std::string dir, uint64_t cacheSize);

  // on 1 locks, 0 unlocks. 0.
  uint32_t ccLock(int on);

  // The decision for one file (see the code for the order of the checks):
  // 0 send it whole, do not cache; 1 send a delta against the entry at
  // *key; 2 send it whole and cache it with ccAddFile at *key. *rc gets
  // the reason. excluded: the include-exclude list's EXCLUDE.SUBFILE
  // matched the file (the caller asks the list). hash (32 bytes) gets the
  // base's hash when the entry was checked against its meta file.
  uint8_t ccShouldDeltaEncode(const std::u16string& path, bool groupMember, int32_t* key,
                              uint32_t* rc, uint8_t hash[32], bool excluded, bool encrypted,
                              uint64_t size, bool noDelta);
  // Caches the file at localPath (or altSource when not empty) as the
  // base of logicalPath at key. flags bit 0: an existing entry may be
  // replaced. attributes: the object's type word (0x40 must be set; low
  // three bits 1, a plain file). 0 or a code; any failure after the entry
  // was made removes it with its files.
  uint32_t ccAddFile(const std::string& localPath, const std::u16string& logicalPath,
                     const std::string& altSource, uint32_t flags, uint64_t size,
                     uint16_t attributes, uint32_t fsId, int32_t key, uint8_t hash[32]);

  uint32_t ccGetBasePath(int32_t key, std::string* path);
  uint8_t ccGetMethod(int32_t key);
  // what 1 clears dirty, 2 sets dirty, 3 sets in use, 4 clears in use.
  uint32_t ccSetEntryFlag(int32_t key, int what);
  uint32_t ccSetRatio(uint64_t deltaSize, uint64_t fileSize, int32_t key);
  void ccNewDeltaName(std::string* path);
  void ccNewTempName(std::string* path);
  uint32_t ccFileSize(const std::string& path, uint64_t* size);
  uint32_t ccDbMakeConsistent(int32_t key, uint8_t hash[32]);
  uint32_t ccUpdateMetaFile(int32_t key, uint8_t hash[32]);

  // Properties by id, as the header and the object hold them: 32-bit
  // ids 2 (the database: 0 held open, 0xFFFFFFFF not), 9 table size, 10
  // epoch, 11 entry count, 13 and 14 the LRU stack's bottom and top, 15
  // version, 17 header length (38), 18 the byte delta's window (16), 19
  // its hash modulus (0x100000); 64-bit ids 8 bytes used and 12 cache
  // size. Set: 8, 10, 11, 12, 13, 14; adjust (op 0 add, 1 subtract): 8,
  // 10, 11. The names, the header, the table and the file-space list are
  // read through db(). Any other id: 109, nothing changed. Callers hold
  // ccLock.
  uint32_t ccGetProperty(uint8_t id, uint32_t* value);
  uint32_t ccGetProperty64(uint8_t id, uint64_t* value);
  uint32_t ccSetProperty(uint8_t id, uint64_t value);
  uint32_t ccAdjustProperty(int op, uint8_t id, uint64_t amount);
  // The cache keeps no verification file: 4526, traced.
  uint32_t ccDbVerify(int flag, uint32_t value);

  uint32_t dcBlock2Delta(const std::string& sigPath, const std::string& filePath,
                         const std::string& deltaPath, uint64_t size);
  uint32_t dcHPCPDiff(const std::string& basePath, const std::string& filePath,
                      const std::string& deltaPath);

  // The database under the lock's protection; callers that use it hold
  // ccLock.
  SubfileDb& db() { return db_; }

 private:
  friend dcObj_t* dc_NewDcObj(const dcOptions&, const dcFileSpaceLookup&, int, uint32_t*);
  friend void dc_ReleaseDcObj(dcObj_t*);

  SubfileDb db_;
  std::mutex lock_;
  std::atomic<std::thread::id> holder_{};
  uint32_t deltaNames_ = 0, tempNames_ = 0;
};

// The shared object, created on first use (flags bit 0 or bit 2 skips the
// start-up clean-up; the backup passes 2). A new cache is recorded as the
// options' server's and node's; the start-up clean-up runs only for a
// cache recorded as theirs. Null with *rc: 4503 subfile
// backup is off; 131 the anchor is down (dcAnchorTerm); 4551 the directory cannot be made; 932 another process
// holds the cache; the database's codes.
dcObj_t* dc_NewDcObj(const dcOptions& options, const dcFileSpaceLookup& fileSpaces, int flags,
                     uint32_t* rc);
// Drops one use; the last saves the database and destroys the object.
void dc_ReleaseDcObj(dcObj_t* obj);

// The process's anchor of the shared object, set up by the client's
// start-up and taken down by its shut-down. It stands from the process's
// start; dcAnchorInit sets it up again after dcAnchorTerm (and does
// nothing while it stands). While it is down dc_NewDcObj answers 131. An
// object still in use when it goes down stays as it is, and its last
// release still saves the database and frees it.
void dcAnchorInit();
void dcAnchorTerm();

// The default cache directory: the installation's directory (the value
// "Path" of the client's registry key) with "\cache", else ".\cache".
std::u16string psDefaultCacheDir();
// The directory made when missing (one level): 0, or 4551.
uint32_t psEnsureDir(const std::string& linuxPath);
