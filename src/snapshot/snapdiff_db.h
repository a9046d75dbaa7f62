// SnapdiffDB: the change database of a snapshot-difference backup as the
// program sees it. The snapshot plug-in compares the base snapshot of a
// NAS volume with a new difference snapshot and hands back this keyed
// record database of the changes, one record per object name (records in
// snapdiff_db_format.h). The backup engine walks it once with
// SnapdiffDBQuery and then closes it (keeping the file) or deletes it with
// SnapdiffDBClose; after either it is not open and must not be queried.
//
// The plug-in side (the snapshot plug-ins built here and the tests' fake)
// creates and fills it with dbCreate and addChange.
//
// Thread-safety: the cache object's locks serialise the operations; one
// thread walks it.
#pragma once

#include <cstdint>

#include "cache/btree/cache_object.h"
#include "common/string/qschar.h"

// One change record, decoded.
struct snapdiffChange {
  uint32_t action;      // 0 created, 1 modified, 2 deleted, else other
  uint8_t objectType;   // 1 file, else a directory (2), a link (5)
  uint64_t created;     // seconds since 1970
  uint64_t modified;
  uint8_t flags;        // bit 0: the name holds characters outside 7-bit ASCII
};

enum : uint32_t { SNAPDIFF_CREATED = 0, SNAPDIFF_MODIFIED = 1, SNAPDIFF_DELETED = 2 };
enum : int { SNAPDIFF_QUERY_ENTIRE = 0 };
enum : int { SNAPDIFF_CLOSE_KEEP = 0, SNAPDIFF_CLOSE_DELETE = 1 };

// The query's callback: (name, change, user data) -> 0 goes on; any other
// value ends the walk and is the query's result.
using SnapdiffDBCallback = int (*)(const qsChar* name, const snapdiffChange* change, void* userData);

// The record's bytes from a change and back (snapdiff_db_format.h).
void snapdiffEncode(const snapdiffChange& change, uint8_t* record);
snapdiffChange snapdiffDecode(const uint8_t* record);

class SnapdiffDB : public cacheObject {
 public:
  // ctrlData: the control data (ctrlLen bytes, copied; may be null);
  // batchSize: the change log's lines between two column headers.
  SnapdiffDB(const void* ctrlData, uint16_t ctrlLen, uint16_t batchSize);
  ~SnapdiffDB() override;
  SnapdiffDB(const SnapdiffDB&) = delete;
  SnapdiffDB& operator=(const SnapdiffDB&) = delete;

  // The plug-in's side: a new database file at path (replacing one there);
  // 0, or mapDBResult of the cache's result.
  int dbCreate(const char* path);
  // Inserts or replaces the change of name: 0, or mapDBResult.
  int addChange(const qsChar* name, const snapdiffChange& change);

  // Calls callback for every record in key order (mode 0, the entire
  // database). 0; the callback's own non-zero result when it ended the
  // walk; mapDBResult of the database's result when the walk failed (701
  // for a database that is not open).
  int SnapdiffDBQuery(SnapdiffDBCallback callback, void* userData, int mode);
  // Mode 1 deletes the database (its file goes); any other mode stores the
  // control data in the file and closes it. Either way it is no longer
  // open.
  void SnapdiffDBClose(int mode);

  uint32_t lastDbResult = 0;
  uint16_t batchSize;
  uint16_t ctrlLen = 0;
  uint32_t open = 0;
  uint8_t* ctrlData = nullptr;  // owned, ctrlLen bytes, or null
};

// 0 stays 0; 12 is 102 (out of memory); 28 is 700; 119 is 702; any other
// code 701.
int mapDBResult(int code);
