// The backup disk cache as a request uses it: the decision, the key size,
// the rebuild after an overflow, the expiry of what the walk never met.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "backup/control/backup_spec.h"
#include "backup/txn/txn_item.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/compare.h"
#include "backup/walk/inventory_load.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/request_rc.h"
#include "cache/btree/ba_cache.h"
#include "cache/btree/ba_cache_format.h"
#include "common/nls/dates.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_format.h"
#include "fileio/names/file_spec.h"
#include "host/byte_order.h"
#include "operation/progress/tasklet_status.h"
#include "options/policy_set.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/signon/sc_check.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_name_spec.h"

namespace {

constexpr qsChar kDelimiter = u'\\';
// The server keeps file-space statistics (the longest path among them).
constexpr int kFuncFsStatistics = 38;
// The status sub-event of the cache's creation.
constexpr int32_t kStatusCreatingCache = 39;

bool isDirectory(const Attrib& a) {
  return (a.type & BA_CLASS_MASK) == BA_CLASS_PLAIN && (a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
}

void turnOff(backupSpec* request, const char* why) {
  TRACE(TR_BACACHE, "BaInitDiskCache(): turning diskcache off: %s.\n", why);
  request->useDiskCache = 0;
}

// The longest path the server's record of the file space holds (0 when
// the server keeps no statistics or the record cannot be read).
uint32_t serverLongestPath(Sess* sess, const fileSpec* spec) {
  if (sess == nullptr || !sessTestFuncMap(sess, kFuncFsStatistics)) return RC_OK;
  if (cuFSQry(sess, nullptr, spec->fs, 0) != RC_OK) return RC_OK;
  uint32_t longest = 0;
  cuFSQryEntry entry{};
  int rc;
  while ((rc = cuGetFSQryResp(sess, &entry)) == RC_OK)
    if (entry.fsID == spec->fsID) longest = entry.maxPathLength;
  return rc == RC_FINISHED || rc == RC_NOT_FOUND ? longest : 0;
}

// A new cache of the key size opened for the request's file space: 0 with
// the request's cache set, or the failure (nothing left).
int openCache(backupSpec* request, uint16_t keySize) {
  auto* cache = new (std::nothrow) baCache(keySize, BA_CACHE_RECORD_SIZE);
  if (cache == nullptr) return RC_NO_MEMORY;
  int rc = cache->constructResult;
  if (rc == RC_OK)
    rc = cache->baCacheInit(request->fileSpecP->fs, request->diskCacheLocation, nullptr, nullptr);
  if (rc != RC_OK) {
    delete cache;
    return rc;
  }
  request->diskCacheP = cache;
  request->diskCacheState = 1;
  return RC_OK;
}

// The request's failure to make or open its cache: reported, counted,
// recorded; the request ends (140).
int cacheFailed(baRequestCtx* ctx, backupSpec* request, int rc) {
  baReportFsFailure(ctx, request, rc, true);
  tlSetFuncSpecRC(ctx->list, rc);
  return RC_GO_ON;
}

// The expiry query's user data: the cache's own part first.
struct ExpiryWalk {
  baCacheQueryData head;
  baRequestCtx* ctx;
  backupSpec* request;
  int failure;  // the expiry's failure that ended the query
};

// baExpireCacheEntry, its failure kept: the query answers 0 whenever its
// callback (not the database) ended it.
int expireKeepingFailure(const qsChar* key, const uint8_t* entry, void* data) {
  const int rc = baExpireCacheEntry(key, entry, data);
  if (rc != RC_OK) static_cast<ExpiryWalk*>(data)->failure = rc;
  return rc;
}

// The cache's per-entry status report (98) as the backup callback takes it.
int reportExamined(int code, void* record, void* argument) {
  auto* w = static_cast<ExpiryWalk*>(argument);
  auto* r = static_cast<baCacheStatusRecord*>(record);
  TBTxn item{};
  item.objName = w->request->fileSpecP;
  if (r != nullptr) attribFromImage(r->attrib, &item.attrib);
  return baReport(w->ctx, code, &item);
}

}  // namespace

uint16_t baDiskCacheKeySize(uint32_t serverLongestPath, uint32_t statsLongestPath) {
  if (TF_DBKEYSIZE.set != 0 && TF_DBKEYSIZE.value > 0 && TF_DBKEYSIZE.value <= 0xFFFF)
    return static_cast<uint16_t>(TF_DBKEYSIZE.value);
  const uint32_t longest = std::max(serverLongestPath, statsLongestPath);
  if (longest == 0) return BA_CACHE_DEFAULT_KEY_SIZE;
  return static_cast<uint16_t>(
      std::clamp<uint32_t>(longest + 1, BA_CACHE_MIN_KEY_SIZE, 0xFFFF));
}

int BaInitDiskCache(baRequestCtx* ctx, backupSpec* request) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  if (request->useDiskCache == 0) return RC_OK;
  if (request->isEntireFilespace == 0) {
    turnOff(request, "not Entire filespace");
    return RC_OK;
  }
  if (request->requestType != BA_REQ_INCREMENTAL) {
    turnOff(request, "not incremental backup");
    return RC_OK;
  }
  const qsChar* owner = ctx->sess != nullptr ? sessGetString(ctx->sess, sessAttrId::owner) : nullptr;
  if (owner != nullptr && owner[0] != 0) {
    TRACE(TR_BACACHE, "BaInitDiskCache(): turning diskcache off: not the root user.\n");
    request->useDiskCache = 0;
    baReportFsFailure(ctx, request, RC_BA_CACHE_NOT_ROOT, false);
    return RC_OK;
  }
  DccStatusRecord status{};
  status.head[0] = 1;
  status.subEvent = kStatusCreatingCache;
  status.spec = request->fileSpecP;
  baReport(ctx, BCB_STATUS, &status);
  sessLock(ctx->sess, GETLOCK);
  const uint32_t serverLongest = serverLongestPath(ctx->sess, request->fileSpecP);
  sessLock(ctx->sess, FREELOCK);
  // The statistics file's longest path joins once the request carries it.
  const uint16_t keySize = baDiskCacheKeySize(serverLongest, 0);
  TRACE(TR_BACACHE, "BaInitDiskCache(): key size %u\n", static_cast<unsigned>(keySize));
  const int rc = openCache(request, keySize);
  return rc == RC_OK ? RC_OK : cacheFailed(ctx, request, rc);
}

int baRebuildDiskCache(baRequestCtx* ctx, backupSpec* request, int loadFiles) {
  if (ctx == nullptr || request == nullptr) return RC_INVALID_PARM;
  baReportFsFailure(ctx, request, RC_BA_KEY_TOO_LONG, false);
  baDestroyDiskCache(request);
  request->useDiskCache = 1;
  int rc = openCache(request, BA_CACHE_DEFAULT_KEY_SIZE);
  if (rc != RC_OK) return rc;
  if (ctx->sess != nullptr && (rc = checkSession(ctx->sess, 0)) != RC_OK) return rc;
  rc = FillDirTree(ctx, BA_LOAD_DIRS, request);
  if (rc == RC_OK && loadFiles != 0) rc = FillDirTree(ctx, BA_LOAD_FILES, request);
  return rc;
}

void baCacheEntryImage(const Attrib& attrib, uint8_t* image) {
  attribToImage(attrib, image);
  auto put32 = [image](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(bafmt::kImageClassNumber, attrib.mcNum);
  put32(bafmt::kImageCopyGroupNumber, attrib.cgNum);
  qsDateStore(&attrib.backupDate, image + bafmt::kImageBackupDate);
  // The record's Linux part (its status-change time) compares too.
  if (attrib.dep.linuxVersion != 0) {
    uint8_t* part = image + bafmt::kImageLinuxPart;
    image[bafmt::kImageLinuxMark] = 1;
    part[0] = attrib.dep.linuxVersion;
    part[1] = attrib.dep.linuxFlags;
    putU64LE(part + 2, static_cast<uint64_t>(attrib.dep.changeTimeNs));
  }
}

void baCacheEntryAttrib(baRequestCtx* ctx, const uint8_t* entry, Attrib* attrib, uint32_t* idHi,
                        uint32_t* idLo) {
  auto u32 = [entry](size_t at) {
    return uint32_t{entry[at]} | uint32_t{entry[at + 1]} << 8 | uint32_t{entry[at + 2]} << 16 |
           uint32_t{entry[at + 3]} << 24;
  };
  if (idHi != nullptr) *idHi = u32(bafmt::kIdHi);
  if (idLo != nullptr) *idLo = u32(bafmt::kIdLo);
  if (attrib == nullptr) return;
  const uint8_t* image = entry + bafmt::kAttrib;
  attribFromImage(image, attrib);
  attrib->mcNum = u32(bafmt::kAttrib + bafmt::kImageClassNumber);
  attrib->cgNum = u32(bafmt::kAttrib + bafmt::kImageCopyGroupNumber);
  qsDateLoad(image + bafmt::kImageBackupDate, &attrib->backupDate);
  if (image[bafmt::kImageLinuxMark] == 1) {
    const uint8_t* part = image + bafmt::kImageLinuxPart;
    attrib->dep.linuxVersion = part[0];
    attrib->dep.linuxFlags = part[1];
    attrib->dep.changeTimeNs = static_cast<int64_t>(getU64LE(part + 2));
    std::memset(attrib->dep.extVersion6, 0, sizeof attrib->dep.extVersion6);
  }
  // Those bytes are the record's reserved bytes, zero in every other store:
  // left in place they would make every cached object differ from the
  // local one (the comparison looks at them).
  std::memset(attrib->reserved, 0, sizeof attrib->reserved);
  // The class record is the session's policy set's.
  PolicySetObj* ps = ctx != nullptr && ctx->sess != nullptr ? ctx->sess->policySet : nullptr;
  attrib->mcEntry = ps != nullptr && ps->findByNumber != nullptr
                        ? ps->findByNumber(ps, attrib->mcNum, nullptr)
                        : nullptr;
}

int baExpireCacheEntry(const qsChar* key, const uint8_t* entry, void* walkData) {
  auto* w = static_cast<ExpiryWalk*>(walkData);
  if (key == nullptr || entry == nullptr || w == nullptr) return RC_INVALID_PARM;
  Attrib attrib{};
  baCacheEntryAttrib(w->ctx, entry, &attrib, nullptr, nullptr);
  const bool dir = isDirectory(attrib);
  if ((w->request->filesOnly != 0 && dir) || (w->request->dirsOnly != 0 && !dir)) return RC_OK;
  const std::u16string k = key;
  const size_t cut = k.rfind(kDelimiter);
  const std::u16string hl = cut == std::u16string::npos ? u"" : k.substr(0, cut);
  const std::u16string ll = cut == std::u16string::npos ? k : k.substr(cut);
  fileSpec* spec = fmFileSpecDup(w->request->fileSpecP);
  if (spec == nullptr) return RC_NO_MEMORY;
  int rc = fmSetHl(spec, hl.c_str());
  if (rc == RC_OK) rc = fmSetLl(spec, ll.c_str());
  if (rc == RC_OK) rc = baQueueExpire(w->ctx, w->request, &attrib, spec);
  if (rc == RC_OK) {
    TBTxn item{};
    item.objName = spec;
    item.attrib = attrib;
    const int answer = baReport(w->ctx, BCB_PROCESSED, &item);
    if (answer != RC_GO_ON) rc = answer;
  }
  fmDeleteFileSpec(spec);
  return rc;
}

int baExpireUninspected(baRequestCtx* ctx, backupSpec* request) {
  if (ctx == nullptr || request == nullptr || request->diskCacheP == nullptr) return RC_INVALID_PARM;
  ExpiryWalk w{};
  w.head.request = reinterpret_cast<void**>(request);
  w.head.status = reportExamined;
  w.head.statusArg = &w;
  w.ctx = ctx;
  w.request = request;
  int rc = request->diskCacheP->baCacheQuery(expireKeepingFailure, &w.head, 0, nullptr);
  if (rc == RC_OK) rc = w.failure;
  baReport(ctx, BCB_CACHE_QUERY_END, nullptr);
  return rc;
}

void baDestroyDiskCache(backupSpec* request) {
  if (request == nullptr || request->diskCacheP == nullptr) return;
  baCache* cache = request->diskCacheP;
  if (cache->cacheOpen()) cache->baCacheClose(TF_PRESERVECACHEDB.set != 0 ? 0 : 1);
  delete cache;
  request->diskCacheP = nullptr;
  request->diskCacheState = 0;
}
