/*
 * Stores the changes between two snapshots as fixed-size records in the cache object's keyed file
 * and walks them for a caller. A creator calls dbCreate and then addChange for each name; a reader
 * calls SnapdiffDBQuery, which decodes each record and passes it to the callback, and then
 * SnapdiffDBClose. The open flag ties these together: dbCreate sets it, the close clears it, and
 * the query and the destructor test it. Database results are kept raw in lastDbResult and mapped
 * by mapDBResult for the caller.
 */
#include "snapshot/snapdiff_db.h"

#include <cstring>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "snapshot/snapdiff_db_format.h"

namespace {

// The cache's result when the database is not open.
constexpr int kNotOpen = 13;

// Travels through dbQuery as its user pointer and brings the callback's result back to
// SnapdiffDBQuery.
struct QueryWalk {
  SnapdiffDBCallback callback;
  void* userData;
  int callbackRc = 0;
};

// The decoded change lives on this stack frame, so a callback must copy what it wants to keep.
int walkRecord(const qsChar* key, const uint8_t* data, void* user) {
  auto* w = static_cast<QueryWalk*>(user);
  const snapdiffChange change = snapdiffDecode(data);
  w->callbackRc = w->callback(key, &change, w->userData);
  return w->callbackRc;
}

}  // namespace

void snapdiffEncode(const snapdiffChange& c, uint8_t* r) {
  // Clears the two reserved gaps, bytes 13 to 20 and 29 to 32, which no line below writes.
  std::memset(r, 0, sdfmt::kRecordSize);
  putU32LE(r + sdfmt::kAction, c.action);
  r[sdfmt::kObjectType] = c.objectType;
  putU64LE(r + sdfmt::kCreated, c.created);
  putU64LE(r + sdfmt::kModified, c.modified);
  r[sdfmt::kFlags] = c.flags;
}

snapdiffChange snapdiffDecode(const uint8_t* r) {
  snapdiffChange c{};
  c.action = getU32LE(r + sdfmt::kAction);
  c.objectType = r[sdfmt::kObjectType];
  c.created = getU64LE(r + sdfmt::kCreated);
  c.modified = getU64LE(r + sdfmt::kModified);
  c.flags = r[sdfmt::kFlags];
  return c;
}

int mapDBResult(int code) {
  int rc;
  switch (code) {
    case 0: rc = 0; break;
    case 12: rc = RC_NO_MEMORY; break;
    case 28: rc = 700; break;
    case 119: rc = 702; break;
    default: rc = 701; break;
  }
  TRACE(TR_SNAPDIFFDB, "mapDBResult(): mapped db result code %d to retcode %d .\n", code, rc);
  return rc;
}

SnapdiffDB::SnapdiffDB(const void* data, uint16_t length, uint16_t batch)
    : cacheObject(static_cast<uint16_t>(sdfmt::kRecordSize), sdfmt::kMaxKeyChars, sdfmt::kDbid, nullptr, 0),
      batchSize(batch) {
  if (data != nullptr && length != 0) {
    // ctrlLen is set only together with a successful copy. If the allocation fails, the object
    // still works, but without control data.
    ctrlData = static_cast<uint8_t*>(MEM_CALLOC(1, length));
    if (ctrlData != nullptr) {
      std::memcpy(ctrlData, data, length);
      ctrlLen = length;
    }
  }
}

SnapdiffDB::~SnapdiffDB() {
  // A database still open is closed with its file kept; to remove the file, SnapdiffDBClose must
  // be called with the delete mode first.
  if (open != 0) SnapdiffDBClose(SNAPDIFF_CLOSE_KEEP);
  if (ctrlData != nullptr) MEM_FREE(ctrlData);
}

int SnapdiffDB::dbCreate(const char* path) {
  if (path == nullptr) return RC_INVALID_PARM;
  const int ok = dbOpen(path, 1);
  lastDbResult = static_cast<uint32_t>(lastResult);
  // dbOpen answers 0 on failure. The -1 keeps a failure without a recorded result from being
  // mapped to success: it becomes 701.
  if (ok == 0) return mapDBResult(lastResult != 0 ? lastResult : -1);
  open = 1;
  return RC_OK;
}

int SnapdiffDB::addChange(const qsChar* name, const snapdiffChange& change) {
  uint8_t record[sdfmt::kRecordSize];
  snapdiffEncode(change, record);
  const int rc = dbUpdEntry(name, record);
  lastDbResult = static_cast<uint32_t>(lastResult);
  if (rc == 0) return RC_OK;
  // A returned 119 wins, then the recorded result, then rc itself. So rc 119 gives 702 whatever
  // lastResult is, and another rc with lastResult 28 gives 700.
  return mapDBResult(rc == 119 ? 119 : lastResult != 0 ? lastResult : rc);
}

int SnapdiffDB::SnapdiffDBQuery(SnapdiffDBCallback callback, void* userData, int mode) {
  if (callback == nullptr) return RC_INVALID_PARM;
  if (open == 0) {
    lastDbResult = kNotOpen;
    return mapDBResult(kNotOpen);
  }
  TRACE(TR_SNAPDIFFDB, "SnapdiffDBQuery(): mode %d\n", mode);
  // callbackRc starts at 0, so a nonzero value after the walk came from the callback.
  QueryWalk walk{callback, userData};
  const int rc = dbQuery(walkRecord, nullptr, &walk);
  lastDbResult = static_cast<uint32_t>(lastResult);
  if (rc == 0) return RC_OK;
  // A walk the callback ended gives the callback's result.
  if (walk.callbackRc != 0 && lastResult == 0) return walk.callbackRc;
  return mapDBResult(lastResult != 0 ? lastResult : rc);
}

void SnapdiffDB::SnapdiffDBClose(int mode) {
  if (mode == SNAPDIFF_CLOSE_DELETE) {
    TRACE(TR_SNAPDIFFDB, "SnapdiffDBClose(): Deleting '%s'\n", fileName().c_str());
    dbDelete();
  } else {
    TRACE(TR_SNAPDIFFDB, "SnapdiffDBClose(): Closing '%s'\n", fileName().c_str());
    // The control data goes into the file, so it must be set before dbClose.
    if (ctrlData != nullptr) dbSetCtrlData(ctrlData, ctrlLen);
    dbClose();
  }
  lastDbResult = static_cast<uint32_t>(lastResult);
  open = 0;
}
