// Meta files (see meta_file.h).
#include "cache/subfile/meta_file.h"

#include <cstring>
#include <memory>

#include "cache/subfile/block_signature.h"
#include "cache/subfile/subfile_format.h"
#include "cache/subfile/subfile_io.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/file_system.h"

// Fills out only after every read and check has passed, so a failed call leaves the caller's
// record as it was.
uint32_t ccReadMetaFileAt(const std::string& metaPath, ccMetaRecord* out) {
  std::unique_ptr<host::File> f;
  if (host::fileSystem().open(metaPath, host::kOpenRead, 0, &f) != 0) return RC_INVALID_PARM;
  uint8_t fixed[subfilefmt::kMetaFixedSize];
  size_t got = 0;
  // The magic is read on its own first, so a short file that starts with other bytes is reported
  // for its magic and not for its length.
  if (f->readFull(fixed, 4, &got) != 0 || got != 4) return RC_SUBFILE_META_SHORT;
  if (std::memcmp(fixed, subfilefmt::kMetaMagic, 4) != 0) return RC_SUBFILE_META_MAGIC;
  if (f->readFull(fixed + 4, sizeof fixed - 4, &got) != 0 || got != sizeof fixed - 4)
    return RC_SUBFILE_META_SHORT;
  subfilefmt::MetaFixed m;
  uint32_t rc = subfilefmt::decodeMetaFixed(fixed, &m);
  if (rc != 0) return rc;
  // The stored length counts UTF-16 units of two bytes each: a length of 20 reads 40 bytes. An
  // empty path skips the read.
  std::string path(size_t{m.pathLength} * 2, '\0');
  if (!path.empty() && (f->readFull(path.data(), path.size(), &got) != 0 || got != path.size()))
    return RC_SUBFILE_META_SHORT;
  std::memcpy(out->hash, m.hash, 32);
  out->epoch = m.epoch;
  out->path = subfilefmt::pathFromBytes(reinterpret_cast<const uint8_t*>(path.data()), m.pathLength);
  return 0;
}

// The path length is tested before the open, because the open truncates the old meta file. A base
// that cannot be hashed then leaves an empty file, which ccReadMetaFileAt refuses as short.
uint32_t ccUpdateMetaFileAt(const std::string& metaPath, const std::string& basePath,
                            uint32_t epoch, const std::u16string& path, uint8_t hash[32]) {
  if (path.size() > subfilefmt::kMaxMetaPath) return RC_INVALID_PARM;
  std::unique_ptr<host::File> f;
  uint32_t err = host::fileSystem().open(
      metaPath, host::kOpenReadWrite | host::kOpenCreate | host::kOpenTruncate, 0600, &f);
  if (err != 0) {
    TRACE(TR_DELTA, "ccUpdateMetaFile: unable to open meta file %s\n", metaPath.c_str());
    return subfileio::clientCode(err, u"open");
  }
  uint32_t rc = ccHashFileAt(basePath, hash);
  if (rc != 0) {
    TRACE(TR_DELTA, "ccUpdateMetaFile: Unable to hash flie %s\n", basePath.c_str());
    return rc;
  }
  std::string rec = subfilefmt::encodeMeta(hash, epoch, path);
  // The close belongs to the write: an error that shows only there also fails the call.
  if (f->writeAll(rec) != 0 || f->close() != 0) {
    TRACE(TR_DELTA, "%s(): ERROR qsFileWrite() written %d != bytes '%d', rc=%d\n", "ccUpdateMetaFile", 0,
          int(rec.size()), RC_DELTA_SHORT_WRITE);
    return RC_DELTA_SHORT_WRITE;
  }
  return 0;
}

// The base is hashed first, so hash is filled even when the meta file then turns out to be
// unreadable or different.
uint32_t ccVerifyMetaFileAt(const std::string& metaPath, const std::string& basePath,
                            uint32_t epoch, const std::u16string& path, uint8_t hash[32]) {
  uint32_t rc = ccHashFileAt(basePath, hash);
  if (rc != 0) return rc;
  ccMetaRecord m;
  rc = ccReadMetaFileAt(metaPath, &m);
  if (rc != 0) return rc;
  if (std::memcmp(m.hash, hash, 32) != 0 || m.epoch != epoch || m.path != path)
    return RC_SUBFILE_INCONSISTENT;
  return 0;
}
