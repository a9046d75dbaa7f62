/*
 * Keeps the server's objects of one file space in a temporary keyed database, so that those the
 * walk did not meet can be listed afterwards. baCacheInit must come first, as it makes the
 * directory and opens the file; entries are then added with a mark, baCacheInspectEntry sets the
 * mark of the ones met, and baCacheQuery passes the rest to a callback. Database calls leave their
 * result in lastResult, which mapDBResult turns into the codes callers see. Closing, by call or by
 * the destructor, ends the file and tries to remove its directory.
 */
#include "cache/btree/ba_cache.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/trace/trace.h"
#include "host/threads.h"
#include "host/utf.h"

using namespace bafmt;

#define BA_TRACE(...) TRACE(TR_BACACHE, __VA_ARGS__)
#define BA_DIAG(...) trDiagPrintf(__FILE__, __LINE__, TR_BACACHE, __VA_ARGS__)

// A constructor cannot return a code, so the base class's result is kept in constructResult for
// the creator to check before using the cache.
baCache::baCache(uint16_t maxKeyLen, uint16_t dataSize)
    : cacheObject(dataSize, maxKeyLen, kDbId, nullptr, 0), dataSize_(dataSize) {
  constructResult = lastResult;
  if (constructResult != 0)
    BA_DIAG("baCache::baCache(): base cacheObject constructor returned %d.\n", constructResult);
}

baCache::~baCache() {
  // A cache still open is deleted and not just closed, since its content serves a single run.
  if (cacheOpen_) baCacheClose(1);
}

// 12 and 28 are the run-time library's numbers for lack of memory and of disk space. Codes without
// a case of their own end as RC_BA_CACHE_FAILED, and the trace is where the original number can
// still be seen.
int baCache::mapDBResult(int dbResult) {
  int rc;
  switch (dbResult) {
    case 0: rc = 0; break;
    case 12: rc = 102; break;
    case 28: rc = RC_BA_NO_SPACE; break;
    case 119: rc = RC_BA_KEY_TOO_LONG; break;
    default: rc = RC_BA_CACHE_FAILED; break;
  }
  BA_TRACE("mapDBResult(): mapped db result code %d to retcode %d .\n", dbResult, rc);
  return rc;
}

// Besides composing the name this creates the directory, so it fails when that cannot be made.
// Process 812 and thread 7 give "QlnCache__08120007.qlnDB".
bool baCache::baCacheGetDBFileName(const qsChar* directory, std::string* name) {
  if (!directory || !*directory) return false;
  std::string dir = host::toUtf8(directory);
  if (dir.back() != '\\' && dir.back() != '/') dir.push_back('\\');
  int err = btFile::makeDirs(dir);
  if (err) {
    BA_DIAG("baCacheGetDBFileName(): %s('%s') returned %d .\n", "fioMkDirPath", dir.c_str(), err);
    return false;
  }
  // The longest name takes 8 + 2 + 10 + 10 + 1 + 5 = 36 characters and a terminator, which fits.
  char file[64];
  std::snprintf(file, sizeof file, "%s__%04u%04u.%s", kFilePrefix, host::currentProcessId(),
                host::currentThreadId(), kFileExt);
  *name = dir + file;
  return true;
}

int baCache::baCacheInit(const qsChar* fsName, const qsChar* location, void*, void*) {
  std::u16string loc = location && *location ? std::u16string(location)
                       : fsName ? std::u16string(fsName) : std::u16string();
  std::u16string dir = loc;
  if (!dir.empty() && dir.back() != u'\\') dir.push_back(u'\\');
  dir += host::toUtf16(kDirName);
  // Leftovers of earlier runs go; a cache file that another live backup
  // holds open (locked) stays.
  btFile::removeUnlocked(host::toUtf8(dir), std::string(kFilePrefix) + "__",
                         std::string(".") + kFileExt);
  cacheDir_ = dir;
  std::string name;
  if (!baCacheGetDBFileName(dir.c_str(), &name)) {
    BA_DIAG("baCache::baCacheInit(): baCacheGetDBFileName('%s') returned bFalse.\n",
            host::toUtf8(dir).c_str());
    return RC_BA_CACHE_FAILED;
  }
  std::u16string fs = fsName ? std::u16string(fsName) : std::u16string();
  std::vector<uint8_t> ctrl;
  try {
    // 12 leading bytes, two per character and two for the terminator: a name of 5 characters takes
    // 24 bytes. The zero fill supplies both the leading part and the terminator.
    ctrl.assign(2 * fs.size() + 14, 0);
  } catch (const std::bad_alloc&) {
    BA_DIAG("baCache::baCacheInit(): qsMalloc() returned NULL.\n ");
    return 102;
  }
  for (size_t i = 0; i < fs.size(); ++i) putU16LE(ctrl.data() + kCtrlNameOffset + 2 * i, fs[i]);
  if (!dbOpen(name.c_str(), 1)) {
    BA_DIAG("baCache::baCacheInit(): dbOpen('%s') returned bFalse.\n.", name.c_str());
    return mapDBResult(lastResult);
  }
  cacheOpen_ = 1;
  // A file-space name too long for the control area is cut to the size the area offers.
  uint16_t len = ctrl.size() > cofmt::kCallerDataSize ? static_cast<uint16_t>(cofmt::kCallerDataSize)
                                                      : static_cast<uint16_t>(ctrl.size());
  dbSetCtrlData(ctrl.data(), len);
  return 0;
}

int baCache::baCacheAddEntry(const qsChar* key, const uint8_t* attrib, uint32_t idHi, uint32_t idLo,
                             uint32_t inspected) {
  // The buffer is never shorter than an entry, so the fixed offsets below stay inside it, and it
  // is as long as the database's records if those are larger. Without an attribute image that part
  // stays zero.
  std::vector<uint8_t> rec(dataSize_ > kEntrySize ? dataSize_ : kEntrySize, 0);
  putU32LE(rec.data() + kInspected, inspected);
  putU32LE(rec.data() + kIdHi, idHi);
  putU32LE(rec.data() + kIdLo, idLo);
  if (attrib) std::memcpy(rec.data() + kAttrib, attrib, kAttribSize);
  dbUpdEntry(key, rec.data());
  return mapDBResult(lastResult);
}

int baCache::baCacheQueryEntry(const qsChar* key, uint8_t* entry) {
  const uint8_t* data = dbQueryEntry(key);
  // A failed query and an absent key are told apart: the special pointer means failure, null means
  // no such entry.
  if (data == CACHE_QUERY_FAILED) {
    BA_DIAG("baCache::baCacheQueryEntry(): dbQueryEvent(): result code = %d .\n", lastResult);
    return mapDBResult(lastResult);
  }
  if (!data) return 104;
  // The data belongs to the database, so the caller gets a copy; entry must have room for
  // kEntrySize bytes.
  std::memcpy(entry, data, kEntrySize);
  return 0;
}

int baCache::baCacheInspectEntry(const qsChar* key, uint8_t* entry) {
  int rc = baCacheQueryEntry(key, entry);
  if (rc != 0) return rc;
  // Only the first meeting writes: the same ids and attributes go back under the key with the mark
  // set. The caller's copy still shows 0, which tells a first meeting from a repeated one.
  if (getU32LE(entry + kInspected) == 0) {
    rc = baCacheAddEntry(key, entry + kAttrib, getU32LE(entry + kIdHi), getU32LE(entry + kIdLo), 1);
    if (rc != 0) {
      BA_DIAG("baCache::baCacheInspectEntry(): baCacheAddEntry('%s') returned %d .\n ",
              host::toUtf8(key).c_str(), rc);
      return rc;
    }
  }
  return 0;
}

// Runs once per record the database visits. The order of the tests matters: the key limit ends the
// query first, the status callback then hears of the entry, and only after that are marked entries
// left out.
int baCache::queryCallback(const qsChar* key, const uint8_t* data, void* userData) {
  auto* self = static_cast<baCache*>(userData);
  QueryContext& q = self->query_;
  // With search key "/a/b" the entry "/a/b" passes, while "/a/b/c" and "/a/c" both compare greater
  // and end the query.
  if (q.entire == 0 && !q.key.empty() && std::u16string_view(key) > std::u16string_view(q.key)) {
    BA_TRACE("baCacheQueryCallback(): Key doesn't match search criteria, terminating query .\n");
    return 121;
  }
  if (q.userData && q.userData->status) {
    baCacheStatusRecord rec;
    rec.fileSpec = q.userData->request ? q.userData->request[0] : nullptr;
    std::memcpy(rec.attrib, data + kAttrib, kAttribSize);
    int answer = q.userData->status(98, &rec, q.userData->statusArg);
    // An answer other than 140 stops the query before the entry reaches the caller's callback.
    if (answer != 140) return answer;
  }
  if (q.reportAll == 0 && getU32LE(data + kInspected) == 1) {
    BA_TRACE("baCacheQueryCallback(): Inspected bit set, skipping entry '%s'.\n",
             host::toUtf8(key).c_str());
    return 0;
  }
  if (!q.callback) return 0;
  uint8_t copy[kEntrySize];
  std::memcpy(copy, data, kEntrySize);
  return q.callback(key, copy, q.userData);
}

int baCache::baCacheQuery(baCacheEntryCallback callback, baCacheQueryData* userData, int reportAll,
                          const qsChar* key) {
  if (key && *key) {
    query_.entire = 0;
    query_.key = key;
  }
  query_.reportAll = reportAll;
  query_.callback = callback;
  // Only the pointer is kept, so userData must stay valid until the query ends.
  query_.userData = userData;
  // The static callback gets this object as its user data and finds the settings stored above in
  // query_.
  int rc = dbQuery(queryCallback, query_.entire ? nullptr : query_.key.c_str(), this);
  if (rc != 0) return mapDBResult(lastResult);
  return 0;
}

void baCache::baCacheClose(int del) {
  // The file goes before the directory, which can be removed only when empty. A directory that
  // stays, for example because another process keeps its cache there, is traced and not reported
  // as an error.
  if (del == 1) dbDelete(); else dbClose();
  // Keeps the destructor from closing a second time.
  cacheOpen_ = 0;
  int rc = cacheDir_.empty() ? 0 : btFile::removeDir(host::toUtf8(cacheDir_));
  BA_TRACE("baCache::baCacheClose(): Removing db directory RC=%d\n", rc);
}
