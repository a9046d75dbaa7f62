// The objects database of the snapshot-manager mode: per node, every
// backed-up version of every object (file space, directory name, file
// name), indexed by name and by its 64-bit object id, each object with a
// versions entry (count, active version, oldest version), and a global
// entry with the id counter. Layout and keys: zrmdb_format.h; the open,
// close, recovery and save protocol: zrmdb_file.h.
//
// Invariants the changes keep: an object has at most one active version,
// which its versions entry names (0 none); the versions entry counts the
// object's versions and names the oldest; every version has an object id
// entry naming its file space, directory and file. Ids are never handed
// out twice; an id whose text ("%d%08d") would not be its own (a low half
// of 10^8 or more) is never handed out: the database is then full (111).
//
// Bounds (109, never a cut): a directory name of 1,023 characters, a file
// name of 254, a file-space name of 1,024, an owner of 63, a domain, class
// or copy-group name of 29, object information of 1,536 bytes, a key below
// 2,303 characters.
//
// Changes that touch several versions (a rename, a group's delete) are
// ordered so that a failure part-way leaves every version found under one
// name and the same call done again completes them.
//
// Calling order: ZrmDbObjDbInit once; Open for a node, operations, Close.
// The holder (zrmdb_holder.h) keeps one node's database open at a time.
// Every operation sets lastResult.
//
// Thread-safety: one recursive mutex serialises the operations (and the
// cache object's walks, which may not run beside its record operations);
// open and close have their own.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vserver/zrmdb/zrmdb_file.h"
#include "vserver/zrmdb/zrmdb_fs_db.h"
#include "vserver/zrmdb/zrmdb_np_db.h"

// Object types as masks match them: 0xFF matches 1 and 2, 0xFB 20 and 21,
// 0xFE any type, another value only itself.
bool zrmdbMatchObjectType(uint8_t type, uint8_t mask);

// The text of an object id: "0" for 0, else "%d%08d" of its high and low
// halves; false (no text) when the low half is 10^8 or more.
bool zrmdbObjIdText(uint64_t id, std::u16string* out);
// The id of a text: the last eight digits are the low half, the digits
// before them the high half. False for a text that is no id's.
bool zrmdbParseObjIdText(std::u16string_view text, uint64_t* id);

// Query criteria; fields not used are zero.
struct ZrmDbObjQueryCriteria {
  qsChar fsName[1025] = {};   // empty: fsId is used, and the name is written back
  uint32_t fsId = 0;
  qsChar dirName[1025] = {};  // exact name or pattern (* any run, ? one character)
  qsChar fileName[256] = {};
  uint64_t groupId = 0;       // nonzero: the members of this group
  uint8_t objState = 0xFF;    // 1 active, 2 inactive, 0xFF any
  uint32_t mcNum = 0;         // 0 any
  uint32_t cgNum = 0;         // 0 any
  uint8_t groupType = 0xFF;   // 0xFF any
  uint8_t objTypeMask = 0xFE;
  qsDate date = {};           // not used by the query
  uint64_t objId = 0;         // nonzero: this version directly
};

// One version as queries give it: the names, the file space's id and code
// page, the class and copy-group numbers of its binding (0 unknown) and
// the 1,880 bytes of object data of its entry (offsets from 37 of the
// record, zrmdb_format.h).
struct ZrmDbObjQueryResult {
  std::u16string fsName, dirName, fileName;
  uint32_t fsId = 0, cgNum = 0, mcNum = 0;
  uint16_t codePage = 0;
  uint8_t objData[zdbfmt::kObDataSize] = {};

  uint8_t state() const;
  void insertDate(qsDate* d) const;
  void expireDate(qsDate* d) const;
  uint16_t infoLength() const;
  uint8_t objType() const;
  uint64_t objId() const;
  uint64_t groupId() const;
  uint8_t groupType() const;
  bool isLeader() const;
  std::u16string owner() const;
  std::u16string domain() const;
  std::u16string mgmtClass() const;
  std::u16string copyGroup() const;
  const uint8_t* info() const;
};

// The 85 bytes of an object's versions entry from its offset 37.
struct ZrmDbObjVersionInfo {
  uint8_t bytes[zdbfmt::kVerInfoSize] = {};
  uint16_t count() const;
  uint64_t activeId() const;
  uint64_t oldestId() const;
  void oldestDate(qsDate* d) const;
  std::u16string activeClass() const;
};

using ZrmDbVersionList = std::vector<std::unique_ptr<ZrmDbObjQueryResult>>;

struct ZrmDbGroupMember;
using ZrmDbGroupMemberList = std::vector<ZrmDbGroupMember>;
struct ZrmDbGroupMember {
  std::unique_ptr<ZrmDbObjQueryResult> result;
  uint16_t level = 0;
  std::unique_ptr<ZrmDbGroupMemberList> subList;  // its members when it leads a group
};

class ZrmDbObjectDatabase;

// A query in progress: the results of the walk are taken a batch at a
// time, so a query of any size answers without holding them all.
class ZrmDbObjQueryHandle {
 public:
  ZrmDbObjQueryCriteria criteria;
  int queryType = 8;
  int dirState = 0, fileState = 0;
  bool fsFound = false, dirMatched = false, fileMatched = false;

 private:
  friend class ZrmDbObjectDatabase;
  std::u16string fs, dir, file;             // the criteria's texts
  std::u16string dirUpper, fileUpper;       // partly wildcarded patterns, upper case
  std::deque<std::unique_ptr<ZrmDbObjQueryResult>> results;
  std::u16string startKey, lastKey;
  bool resuming = false, walkDone = false;
  int error = 0;
};

class ZrmDbObjectDatabase : public ZrmDbFile {
 public:
  // The holder passes 2,303 and 2,599; a failed construction leaves
  // lastResult 102.
  ZrmDbObjectDatabase(uint16_t keySize, uint16_t dataSize);
  // Closes (forced) and saves every file the object opened.
  ~ZrmDbObjectDatabase() override;

  // Directory, intervals, the private file-space and node-proxy databases
  // (with reclaim interval 7 and save interval 1). A second call answers 0.
  int ZrmDbObjDbInit(const qsChar* dir, int reclaimDays, int saveDays);
  // Opens the node's file (instance in four digits, agent appended when
  // given) and loads its file-space list and the policy list. 0; -1 (not
  // initialised, no or an unsafe name (lastResult 109), a failed recovery
  // or check); 964 or the lock's code; a list's failure: the file is
  // closed and the lock released again. Already open: counted, 0.
  int ZrmDbObjDbOpen(const qsChar* node, const qsChar* agent, int wait, int instance,
                     int waitSeconds, int force);
  void ZrmDbObjDbClose(int force, int ignored = 0);

  // ---- records, keys, ids and the lists ----
  // The object-space key; parts (eight u16, may be null) receives its key
  // part table. False for an empty name or an id without text.
  static bool buildObjectKey(std::u16string_view fs, uint16_t* parts, std::u16string* key,
                             std::u16string_view dir, std::u16string_view file, uint64_t id);
  // Splits an object-space key by its part table (when given and it fits
  // the key) or at "::". 0, or -1.
  static int parseObjectKey(std::u16string_view key, std::u16string* fs, std::u16string* dir,
                            std::u16string* file, uint64_t* id, const uint8_t* partTable);
  static bool buildOBJIDKey(std::u16string* key, uint64_t id);
  static int parseOBJIDKey(std::u16string_view key, uint64_t* id);

  int updateObjInfo();
  // A new id with its object id entry; 0 on failure (lastResult: -1 bad
  // names or an unknown file space, 111 full, the write's code).
  uint64_t createObjId(const qsChar* fs, const qsChar* dir, const qsChar* file);
  int getFSName(uint32_t fsid, std::u16string* name);
  int getFSInfo(const std::u16string& fs, uint8_t* info641);
  int getPolicyInfo(const std::u16string& domain, const std::u16string& cls,
                    const std::u16string& copyGroup, int entryType, uint8_t* data536);
  int getPolNameByNumber(uint32_t number, std::u16string* name, int entryType);
  int refreshFSList();
  int refreshPolicyList();
  // The names of the loaded file-space list, in its order.
  std::vector<std::u16string> fileSpaceNames() const;
  void ZrmDbObjDbDump(const qsChar* fileName);

  // ---- queries ----
  ZrmDbObjQueryHandle* ZrmDbObjDbQueryBegin(ZrmDbObjQueryCriteria* criteria);
  // 0 with a result the caller owns, 947 when no more, a walk's error,
  // -1 for no handle.
  int ZrmDbObjDbGetNextQueryResult(ZrmDbObjQueryHandle* handle, ZrmDbObjQueryResult** out);
  void ZrmDbObjDbQueryEnd(ZrmDbObjQueryHandle* handle);
  static void ZrmDbObjDbFreeQueryResult(ZrmDbObjQueryResult* result);
  // The version of an id; the outs (each may be null) receive copies of
  // its keys and records. Null when absent (104) or on an error.
  ZrmDbObjQueryResult* QueryObjectVersion(uint64_t id, std::u16string* objKey, std::string* objRec,
                                          std::u16string* idKey, std::string* idRec);
  int QueryObjectVersionInfo(const std::u16string& fs, const std::u16string& dir,
                             const std::u16string& file, ZrmDbObjVersionInfo* info,
                             std::u16string* key, std::string* rec);
  ZrmDbObjQueryResult* QueryActiveObject(const std::u16string& fs, const std::u16string& dir,
                                         const std::u16string& file);
  // Every version of the object in key order (oldest first); null when the
  // object is absent (104) or on an error.
  std::unique_ptr<ZrmDbVersionList> ZrmDbObjDbLoadObjectVersionList(const std::u16string& fs,
                                                                    const std::u16string& dir,
                                                                    const std::u16string& file,
                                                                    ZrmDbObjVersionInfo* info);
  // The group of a leader: at level 0 the leader first, then its members at
  // the same level 1; members that lead groups carry their own members at
  // the next level. A member met twice (groups that contain each other) is
  // listed once. Null: 104, -1, 102.
  std::unique_ptr<ZrmDbGroupMemberList> LoadGroupMemberList(uint64_t leaderId, uint16_t level);

  // ---- changes ----
  uint64_t ZrmDbObjDbInsertObject(const qsChar* fs, const qsChar* dir, const qsChar* file,
                                  uint8_t objType, uint8_t groupType, uint8_t leader, uint64_t groupId,
                                  uint16_t infoLength, const qsChar* owner, const qsChar* domain,
                                  const qsChar* mgmtClass, const qsChar* copyGroup,
                                  const uint8_t* info);
  int ZrmDbObjDbUpdateObject(uint32_t fsid, const qsChar* dir, const qsChar* file, uint8_t typeMask,
                             uint32_t cgNum, uint32_t actions, const qsChar* owner,
                             uint16_t infoLength, const uint8_t* info);
  int ZrmDbObjDbExpireObject(uint32_t fsid, const qsChar* dir, const qsChar* file, uint32_t cgNum,
                             uint8_t typeMask);
  // Deletes the version, or the whole group when it leads one.
  int ZrmDbObjDbDeleteObjectVersion(uint64_t id);
  // Deletes this version; with promote 1 the newest remaining one becomes
  // active when the active one goes.
  int ZrmDbObjDbDeleteObjectVersion(uint64_t id, int promote);
  int ZrmDbObjDbRebind(uint32_t fsid, const qsChar* dir, const qsChar* file, uint8_t typeMask,
                       uint32_t cgNum, uint32_t mcNum);
  int RebindObjectVersion(uint64_t id, const std::u16string& mgmtClass);
  int RebindGroup(ZrmDbGroupMemberList* list, const std::u16string& mgmtClass, int depth);
  // Deletes the members (each sub-group before its leader) and the leader
  // last, so that the same delete done again finds what is left.
  int DeleteGroup(ZrmDbGroupMemberList* list, int depth);
  int ZrmDbObjDbAssignToGroup(uint64_t groupId, uint64_t objId, uint8_t groupType);
  int ZrmDbObjDbRenameObject(const qsChar* fs, uint32_t fsid, const qsChar* oldDir,
                             const qsChar* oldFile, const qsChar* newDir, const qsChar* newFile);

  uint64_t lastUsedObjId() const { return lastObjId_; }
  uint64_t numberOfObjects() const { return numObjects_; }
  const std::u16string& nodeName() const { return node_; }

 private:
  void writeDump(const std::u16string& path) override;
  int walkBatch(ZrmDbObjQueryHandle* h);
  static int objectQueryCallback(const qsChar* key, const uint8_t* data, void* user);
  bool objQueryCompare(const uint8_t* objData, const ZrmDbObjQueryCriteria& c);
  bool matchMC(const std::u16string& cls, const std::u16string& domain, uint32_t mcNum);
  bool matchCG(const std::u16string& cg, const std::u16string& domain, uint32_t cgNum,
               const std::u16string& cls);
  ZrmDbObjQueryResult* allocQueryResult(const std::u16string& fs, const std::u16string& dir,
                                        const std::u16string& file, const uint8_t* objData);
  int readRecord(const std::u16string& key, std::string* out);
  int writeRecord(const std::u16string& key, const std::string& rec);
  int deleteOne(uint64_t id, int promote, const ZrmDbObjQueryResult* where = nullptr);
  int deleteList(ZrmDbGroupMemberList* list, int depth);
  int loadMembers(std::unique_ptr<ZrmDbObjQueryResult> leader, uint16_t level, std::set<uint64_t>* seen,
                  std::unique_ptr<ZrmDbGroupMemberList>* out);
  int rewriteVersions(const std::u16string& fs, const std::u16string& dir, const std::u16string& file,
                      uint64_t deletedId, bool wasActive, int promote);
  void closeLocked(int force);

  bool mutexMade_ = false;
  psMutex op_{}, openClose_{};
  std::unique_ptr<ZrmDbFilespaceDatabase> fsDb_;
  std::unique_ptr<ZrmDbNodeProxyDatabase> npDb_;
  std::unique_ptr<ZrmDbFSList> fsList_;
  std::unique_ptr<ZrmDbPolicyList> policyList_;
  std::u16string node_, agent_;
  uint64_t lastObjId_ = 0;
  uint64_t numObjects_ = 0;
};
