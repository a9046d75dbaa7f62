// The walk of a file space over the directory scan, each entry with its
// attribute block, and the data stream of an entry.
#include "fileio/object_source.h"

#include <cstring>
#include <new>

#include "common/string/str_funcs.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/names/file_spec.h"
#include "fileio/scan/dir_scan.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/stream/hl_open.h"

// One directory being read: its scan, the buffers the scan writes paths
// into, and the record naming it.
struct fioObjectSource::Level {
  std::u16string hl;
  // Passed to each fioScanDirEntry call as well as to fioScanBegin, so it has to live as long as
  // the scan.
  fileSpec* spec = nullptr;
  std::vector<qsChar> path;
  fioScan* scan = nullptr;
  // The scan is ended before the spec it was begun with is deleted. Members are destroyed after
  // this body, so path, which the scan holds pointers into, still exists during fioScanEnd. A
  // level whose spec could not be made arrives here with scan still null.
  ~Level() {
    fioScanEnd(scan);
    if (spec != nullptr) fmDeleteFileSpec(spec);
  }
};

// The close code is dropped here; a caller that needs it calls close() first.
fioObjectStream::~fioObjectStream() { (void)close(); }

int fioObjectStream::read(uint8_t* buffer, uint32_t room, uint32_t* got) {
  if (handle_ == nullptr || got == nullptr) return RC_INVALID_PARM;
  return fioRead(handle_, buffer, room, got, nullptr);
}

// Both pointers are cleared, so a second call, or the destructor after an explicit close, does
// nothing and returns RC_OK. After it read() answers RC_INVALID_PARM.
int fioObjectStream::close() {
  int rc = RC_OK;
  if (handle_ != nullptr) rc = fioClose(handle_);
  handle_ = nullptr;
  if (spec_ != nullptr) fmDeleteFileSpec(spec_);
  spec_ = nullptr;
  return rc;
}

// Popping from the back ends the deepest scan first; a vector's own destruction does not specify
// an order.
fioObjectSource::~fioObjectSource() {
  while (!levels_.empty()) levels_.pop_back();
}

int fioObjectSource::open(const std::u16string& fsName, const std::u16string& topHl,
                          std::unique_ptr<fioObjectSource>* out) {
  if (out == nullptr) return RC_INVALID_PARM;
  std::unique_ptr<fioObjectSource> s(new (std::nothrow) fioObjectSource());
  if (s == nullptr) return RC_NO_MEMORY;
  s->fs_ = fsName;
  // Nothing is read yet: the top directory is only noted as pending, so a failure to scan it is
  // reported by the first next().
  s->pendingDir_ = topHl;
  s->hasPending_ = true;
  *out = std::move(s);
  return RC_OK;
}

int fioObjectSource::enter(const std::u16string& hl) {
  auto level = std::make_unique<Level>();
  level->hl = hl;
  level->spec = fmNewFileSpec(fs_.c_str(), hl.c_str(), u"");
  if (level->spec == nullptr) return RC_NO_MEMORY;
  const qsChar* dir = fmGetPathName(level->spec);
  const size_t n = dir != nullptr ? StrLen(dir) : 0;
  // An n equal to the buffer size is refused too, since the zero fill must leave at least one
  // terminating character after the copied path.
  if (n >= FIO_SCAN_PATH_CHARS) return RC_NAME_TOO_LONG;
  level->path.assign(FIO_SCAN_PATH_CHARS, 0);
  std::copy(dir, dir + n, level->path.begin());
  // The scan keeps working in path and scan of this Level. levels_ holds pointers, so these
  // addresses stay valid when the vector grows.
  const int rc = fioScanBegin(level->spec, 1, level->path.data(), static_cast<uint16_t>(n),
                              FIO_SCAN_DIRS | FIO_SCAN_OBJECTS, 0, &level->scan, 0,
                              level->path.data(), static_cast<uint16_t>(n));
  if (rc != RC_OK) return rc;
  // Pushed only once the scan has begun; on an earlier return the unique_ptr frees the level and
  // levels_ is unchanged.
  levels_.push_back(std::move(level));
  return RC_OK;
}

// Walks depth first, a directory before its contents: for \a holding f, one call yields \a, the
// next enters it and yields f with hl \a, and when that scan finishes the parent's resumes where
// it stopped.
int fioObjectSource::next(fioSourceEntry* entry) {
  if (entry == nullptr) return RC_INVALID_PARM;
  if (hasPending_) {
    // Cleared before enter, so a directory that cannot be opened is reported once and the
    // following call goes on with its parent.
    hasPending_ = false;
    if (const int rc = enter(pendingDir_); rc != RC_OK) return rc;
  }
  while (!levels_.empty()) {
    Level& level = *levels_.back();
    auto e = std::make_unique<fioDirEntry>();
    std::memset(e.get(), 0, sizeof *e);
    uint32_t length = 0;
    const int rc = fioScanDirEntry(level.spec, e.get(), &length, level.scan, nullptr, 0);
    if (rc == RC_FINISHED) {
      levels_.pop_back();
      continue;
    }
    // Names the server cannot take and excluded objects are passed over.
    if (rc == RC_NAME_TOO_LONG || rc == RC_EXCLUDED) continue;
    // A looping link is still handed to the caller, marked, instead of ending the directory's scan
    // as other errors do.
    const bool looped = rc == RC_LOOPED_SYM_LINK;
    if (rc != RC_OK && !looped) {
      // The rest of this directory is given up, but the walk is not: the next call continues in
      // the level above.
      levels_.pop_back();
      return rc;
    }
    entry->hl = level.hl;
    // The leading delimiter belongs to ll, so hl + ll is directly the hl of the child level: \docs
    // and \a give \docs\a.
    entry->ll = std::u16string(u"\\") + e->name;
    entry->attrib = e->attrib;
    entry->device = e->device;
    entry->inode = e->inode;
    entry->linkCount = e->linkCount;
    entry->isDirectory = (e->attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
    entry->looped = looped;
    if (attribBlockEncode(&entry->attrib, entry->block, sizeof entry->block, &entry->blockLength) !=
        RC_OK)
      entry->blockLength = 0;
    // A link is not followed: only a real directory is entered.
    const bool link = (e->attrib.dep.dwFileAttributes & FILE_ATTR_REPARSE) != 0;
    if (entry->isDirectory && !looped && !link) {
      // Entering waits for the next call, so the caller has this entry before the directory is
      // opened.
      pendingDir_ = entry->hl + entry->ll;
      hasPending_ = true;
    }
    return RC_OK;
  }
  return RC_FINISHED;
}

int fioObjectSource::openStream(const fioSourceEntry& entry, std::unique_ptr<fioObjectStream>* out) {
  if (out == nullptr) return RC_INVALID_PARM;
  fileSpec* spec = fmNewFileSpec(fs_.c_str(), entry.hl.c_str(), entry.ll.c_str());
  if (spec == nullptr) return RC_NO_MEMORY;
  // fioOpen takes a pointer to a record it may change, and entry is const, so it gets a copy.
  Attrib attrib = entry.attrib;
  fioHandle* handle = nullptr;
  const int rc = fioOpen(spec, &attrib, FIO_OPEN_BACKUP, 0, &handle);
  if (rc != RC_OK) {
    // A failed open may still have set the handle, which must then be closed before the spec goes.
    if (handle != nullptr) (void)fioClose(handle);
    fmDeleteFileSpec(spec);
    return rc;
  }
  // From here the stream owns spec and handle. If the allocation fails no constructor has run, so
  // both are still released below.
  out->reset(new (std::nothrow) fioObjectStream(spec, handle));
  if (*out == nullptr) {
    (void)fioClose(handle);
    fmDeleteFileSpec(spec);
    return RC_NO_MEMORY;
  }
  return RC_OK;
}
