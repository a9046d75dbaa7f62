// The file-space database of the snapshot-manager mode: per node, the
// node's file spaces with the attributes the client registers and the
// numeric id under which the objects database files their objects.
// Layout, names and keys: zrmdb_format.h; the open, close, recovery and
// save protocol: zrmdb_file.h.
//
// Calling order: ZrmDbFSDbInit once; then Open, any operations, Close;
// opens for one node nest (an open count). An open for another node waits
// for the real close of the one before (up to its wait, then 964): the
// object serves one node at a time and never hands out another node's
// file. Every operation sets lastResult.
//
// Thread-safety: every operation may be called from any thread; the
// object's mutexes (walk, operation, fsid, fsinfo, open-close, taken in
// that order) serialise them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vserver/zrmdb/zrmdb_file.h"

// One file space as queries and look-ups give it: the name and the 641
// bytes of the file-space entry from its offset 37 (zrmdb_format.h).
struct ZrmDbFSInfo {
  std::u16string name;
  uint8_t info[zdbfmt::kFsInfoBlockSize] = {};

  uint32_t fsId() const;
  uint16_t codePage() const;
  uint16_t delimiter() const;
  uint16_t infoLength() const;
  uint64_t capacity() const;
  uint64_t occupancy() const;
  std::u16string type() const;
};

// A query's results, every one taken before the begin returned; any
// number of them.
struct ZrmDbFSQueryHandle {
  std::deque<std::unique_ptr<ZrmDbFSInfo>> results;
  std::u16string name;
  int resultType = 6;
};

using ZrmDbFSList = std::vector<ZrmDbFSInfo>;

class ZrmDbFilespaceDatabase : public ZrmDbFile {
 public:
  // The holder passes 2,303 and 2,599.
  ZrmDbFilespaceDatabase(uint16_t keySize, uint16_t dataSize);
  // Closes (forced) and saves every file the object opened.
  ~ZrmDbFilespaceDatabase() override;

  // Directory, mutexes, intervals (ZRMDBRECLAIMINTERVAL and
  // ZRMDBSAVEINTERVAL override). A second call answers 0.
  int ZrmDbFSDbInit(const qsChar* dir, int reclaimDays, int saveDays);
  // 0; -1 (not initialised, no or an unsafe node name (lastResult 109), a
  // failed recovery or open or integrity check); 964 or the lock's code.
  int ZrmDbFSDbOpen(const qsChar* node, int wait, int waitSeconds, int force);
  void ZrmDbFSDbClose(int force);

  // The id of the file space of that name, added when new (ids from 1, in
  // order, never handed out twice). 0 when nothing could be added: an
  // empty name, a name over 1,024 characters, a type over 32, information
  // over 513 bytes (lastResult 109), a failed look-up or write (lastResult
  // the database's code).
  uint32_t ZrmDbFSDbAdd(const qsChar* name, const qsChar* type, uint16_t delimiter,
                        uint16_t codePage, uint64_t capacity, uint64_t occupancy,
                        uint16_t infoLength, const uint8_t* info);
  // Changes the fields actionVector selects (0x01 name, 0x02 type, 0x04
  // information, 0x08 backup start date, 0x10 backup complete date, 0x20
  // occupancy, 0x40 capacity, 0x80 delimiter, 0x800 maximum path length,
  // 0x1000 object count), each only when its argument is given. 0; -1 for
  // fsid 0 or a failed rename; 104 no such file space; 108 a new name
  // another file space has; 109 a value over its field; the write's code.
  int ZrmDbFSDbUpdate(uint32_t fsid, uint32_t actionVector, const qsChar* newName,
                      const qsChar* type, const uint16_t* delimiter, const uint32_t* maxPath,
                      const uint32_t* objectCount, const qsDate* date, const uint64_t* capacity,
                      const uint64_t* occupancy, uint16_t infoLength, const uint8_t* info);
  // 0; 104 no such file space; -1 an empty name; the delete's code.
  int ZrmDbFSDbDelete(const qsChar* name);

  // The 641 bytes of the named file space. 0, 104, -1 (empty arguments or
  // a database error, lastResult the code).
  int zrmdbFSDbGetFSInfo(const qsChar* name, uint8_t* info);
  // The name of file space fsid into out (outChars with the terminator):
  // out, or null (fsid 0, unknown id with lastResult 104, an error).
  qsChar* zrmdbFSDbGetFSName(uint32_t fsid, qsChar* out, size_t outChars);

  // Every file space (name null or empty) or the named one. Null on
  // failure (lastResult says why).
  ZrmDbFSQueryHandle* ZrmDbFSDbQueryBegin(const qsChar* name);
  // 0 with a result the caller now owns (free it with
  // ZrmDbFSDbFreeQueryResult), 947 when no more, -1 for no handle or out.
  int ZrmDbFSDbGetNextQueryResult(ZrmDbFSQueryHandle* handle, ZrmDbFSInfo** out);
  void ZrmDbFSDbQueryEnd(ZrmDbFSQueryHandle* handle);
  static void ZrmDbFSDbFreeQueryResult(ZrmDbFSInfo* info);
  // Every file space in key order, or null (102, -1).
  std::unique_ptr<ZrmDbFSList> ZrmDbFsDbLoadFSList();

  // Appends the dump of the open database to the file.
  void ZrmDbFSDbDump(const qsChar* fileName);

  const std::u16string& nodeName() const { return node_; }
  uint32_t lastUsedFsId() const { return lastFsId_; }
  uint32_t numberOfFs() const { return numFs_; }

 private:
  void writeDump(const std::u16string& path) override;
  uint32_t createNewFSID(const std::u16string& name);
  int updateFSInfo();
  int recoverObjectsDb(const std::u16string& node);
  int closeLocked(int force);

  bool mutexesMade_ = false;
  psMutex walk_{}, operation_{}, fsid_{}, fsinfo_{}, openClose_{};
  std::u16string node_;
  uint32_t lastFsId_ = 0;
  uint32_t numFs_ = 0;
  std::mutex closedMu_;
  std::condition_variable closed_;
};

// The key of a file space and of a file-space id.
std::u16string zrmdbFilespaceKey(std::u16string_view name);
std::u16string zrmdbFsIdKey(uint32_t fsid);
