/*
 * Turns an object into a BackupRead-form byte stream for backup and puts such a stream back on
 * restore. On backup, NTBackupOpen has planOf lay out the whole stream as a list of parts, and
 * NTBackupRead walks that list, reading file contents only when their turn comes. On restore,
 * NTBackupWrite feeds the bytes, however they are cut, to the parser, which calls the Restorer at
 * the start, data and end of each stream. Contents go to the file at once, while a security
 * descriptor is parked in the open-object record for HlClose and a reparse buffer waits for
 * NTBackupClose. Both directions share one NtBackupHandle, which NTBackupClose must end because
 * the reparse point and the postponed failures are dealt with there.
 */
#include "fileio/stream/nt_backup.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/links/reparse_format.h"
#include "fileio/links/reparse_point.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/stream/backup_stream_format.h"
#include "fileio/stream/hl_open.h"
#include "fileio/stream/nt_named_stream.h"
#include "fileio/stream/nt_sparse.h"
#include "fileio/stream/restore_target.h"
#include "host/beneath_dir.h"
#include "host/byte_order.h"
#include "host/file_security.h"
#include "host/file_system.h"
#include "host/named_streams.h"
#include "host/security_descriptor.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "host/xattr_names.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/sys_info.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

constexpr uint8_t kPrivilegeRestore = 2;
const std::string kMountManagerStream = "$MountMgrRemoteDataBase";


// Layout: id at byte 0, data size at 8, name length in bytes at 16, the UTF-16LE name from 20.
// Bytes 4 to 7 stay zero from the fill, and the parser does not read them. The name length counts
// bytes, so a name of 5 units gives 10.
std::string streamHeader(uint32_t id, uint64_t size, const std::u16string& name) {
  std::string h(BACKUP_STREAM_HEADER + 2 * name.size(), '\0');
  putU32LE(h.data(), id);
  putU64LE(h.data() + 8, size);
  putU32LE(h.data() + 16, static_cast<uint32_t>(2 * name.size()));
  for (size_t i = 0; i < name.size(); ++i) putU16LE(h.data() + 20 + 2 * i, name[i]);
  return h;
}

// One piece of the stream: bytes held here, then a run of the file.
struct Part {
  // A part with fileLength 0 is all in memory. Otherwise the bytes are the stream header and the
  // run that follows is read from the open file.
  std::string bytes;
  uint64_t fileOffset = 0, fileLength = 0;
};

// The backup stream of the object at path, as parts; the file is opened
// when parts read from it.
uint32_t planOf(const std::string& path, bool isRoot, std::vector<Part>* plan,
                std::unique_ptr<host::File>* file) {
  plan->clear();
  struct stat st;
  if (uint32_t rc = host::fileSystem().lstat(path, &st)) return rc;
  const bool link = S_ISLNK(st.st_mode);
  if (!link) {
    std::string sd;
    if (uint32_t rc = host::getFileSecurityDescriptor(path, 7, &sd)) return rc;
    plan->push_back({streamHeader(BACKUP_SECURITY_DATA, sd.size(), u"") + sd});
  }
  // An empty file gets no data stream, and *file then stays null. The size is the one lstat saw:
  // the plan is fixed here, so later growth is not sent and shrinking shows up as a read failure
  // in NTBackupRead.
  if (S_ISREG(st.st_mode) && st.st_size > 0) {
    std::unique_ptr<host::File> f;
    if (uint32_t rc = host::fileSystem().open(path, host::kOpenRead | host::kOpenNoFollow, 0, &f)) {
      return rc;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    std::vector<fioAllocRange> ranges;
    if (uint32_t rc = fioAllocatedRangesOf(f.get(), size, &ranges)) return rc;
    // One range covering the file, such as offset 0 and length 100 for a size of 100, goes out as
    // a plain data stream; any other layout takes sparse blocks so that holes are not sent.
    const bool whole = ranges.size() == 1 && ranges[0].offset == 0 && ranges[0].length == size;
    if (whole) {
      plan->push_back({streamHeader(BACKUP_DATA, size, u""), 0, size});
    } else {
      // Sparse blocks, and an empty one at the end of a file ending in a hole.
      uint64_t end = 0;
      // Ranges 0+4096 and 8192+4096 in a file of 20000 bytes give two blocks with contents, then
      // end is 12288, below 20000, and a third block carries only the offset 20000. A file that is
      // all hole has no ranges and yields just that last block.
      for (const fioAllocRange& r : ranges) {
        std::string head = streamHeader(BACKUP_SPARSE_BLOCK, BACKUP_SPARSE_OFFSET + r.length, u"");
        head.resize(head.size() + BACKUP_SPARSE_OFFSET);
        putU64LE(head.data() + head.size() - BACKUP_SPARSE_OFFSET, r.offset);
        plan->push_back({head, r.offset, r.length});
        end = r.offset + r.length;
      }
      if (end < size) {
        std::string head = streamHeader(BACKUP_SPARSE_BLOCK, BACKUP_SPARSE_OFFSET, u"");
        head.resize(head.size() + BACKUP_SPARSE_OFFSET);
        putU64LE(head.data() + head.size() - BACKUP_SPARSE_OFFSET, size);
        plan->push_back({head});
      }
    }
    *file = std::move(f);
  }
  if (!link) {
    std::vector<host::NamedStreamInfo> streams;
    uint32_t rc = host::listNamedStreams(path, &streams);
    // A file system without named streams counts as an object that has none; other errors end the
    // plan.
    if (rc != 0 && rc != host::kErrNotSupported) return rc;
    for (const auto& s : streams) {
      // The mount manager's stream is sent only with a root.
      if (!isRoot && s.name == kMountManagerStream) continue;
      std::string contents;
      // Named streams are read whole into the plan, so they occupy memory from the open to the
      // close, unlike the file's contents.
      if ((rc = host::readNamedStream(path, s.name, &contents)) != 0) return rc;
      plan->push_back({streamHeader(BACKUP_ALTERNATE_DATA, contents.size(), fioBlockStreamName(s.name)) +
                       contents});
    }
  }
  std::string reparse;
  if (link) {
    std::string target;
    if (uint32_t rc = host::fileSystem().readLink(path, &target)) return rc;
    // A symbolic link has no stored reparse buffer, so one is built from its target; other objects
    // keep theirs in an extended attribute. Failure to read that attribute is taken as having no
    // reparse point.
    reparse = fioSymlinkBufferOf(target);
  } else if (host::fileSystem().getXattr(path, host::kXattrReparse, &reparse) != 0) {
    reparse.clear();
  }
  if (!reparse.empty()) plan->push_back({streamHeader(BACKUP_REPARSE_DATA, reparse.size(), u"") + reparse});
  return 0;
}

// Must agree with what NTBackupRead delivers, since NTBackupOpen reports this sum as the size of
// the block.
uint64_t sizeOf(const std::vector<Part>& plan) {
  uint64_t n = 0;
  for (const Part& p : plan) n += p.bytes.size() + p.fileLength;
  return n;
}

struct NtBackupHandle;

// The restore side: each stream's data to its place.
class Restorer : public fioBackupStreamParser {
 public:
  explicit Restorer(NtBackupHandle* h) : h_(h) {}
  int onStart(const Stream& s) override;
  int onData(const Stream& s, uint64_t at, const uint8_t* data, size_t len) override;
  int onEnd(const Stream& s) override;

 private:
  // Points back to the handle that owns this Restorer.
  NtBackupHandle* h_;
};

struct NtBackupHandle {
  uint32_t magic = NT_BACKUP_MAGIC;
  // Pieces read or written so far; NTBackupWrite relies on zero to know that the block's header
  // byte is still to come.
  uint32_t calls = 0;
  hlObject* obj = nullptr;
  std::string path;
  // Backup.
  std::vector<Part> plan;
  std::unique_ptr<host::File> file;
  // Index in plan of the part being read.
  size_t part = 0;
  uint64_t at = 0;  // within the part
  // Restore.
  std::unique_ptr<Restorer> restorer;
  std::string gathered;  // a descriptor, named stream or reparse buffer
  // The current named stream is too large to keep: its data is dropped and its end records the
  // failure.
  bool skipped = false;
  // File offset of the current sparse block, kept here because the block's data may arrive in
  // several pieces.
  uint64_t sparseOffset = 0;
  uint64_t end = 0;  // the file's size from its sparse blocks
  // Held back until NTBackupClose, when the contents are in place.
  std::string reparse;
  // A failure that does not stop the restore, such as a named stream not created; NTBackupClose
  // returns it unless something later fails too.
  int failedRc = 0;
};

// Callers turn the null result for a wrong magic into RC_BAD_HANDLE, after dealing with a null
// mech themselves.
NtBackupHandle* handleOf(void* mech) {
  auto* h = static_cast<NtBackupHandle*>(mech);
  return h != nullptr && h->magic == NT_BACKUP_MAGIC ? h : nullptr;
}

// The restored file, opened at its first contents.
// The restored object's directory, reached beneath its file space's root.
uint32_t targetOf(const NtBackupHandle* h, fioRestoreTarget* t) {
  return fioOpenTargetOf(h->obj->spec, h->path, t);
}

uint32_t restoredFile(NtBackupHandle* h, host::File** out) {
  // Opened once and kept: a second open for a later stream would truncate what the earlier ones
  // wrote.
  if (!h->file) {
    fioRestoreTarget t;
    if (uint32_t rc = targetOf(h, &t)) return rc;
    struct stat st;
    if (t.dir->statEntry(t.name, &st) == 0 && S_ISLNK(st.st_mode)) {
      if (uint32_t rc = t.dir->removeEntry(t.name)) return rc;  // replaced, never followed
    }
    uint32_t flags = host::kOpenReadWrite | host::kOpenCreate | host::kOpenTruncate;
    // A restore that must not replace anything creates the file exclusively, so an existing file
    // makes the open fail instead of being emptied.
    if (h->obj->openType == FIO_OPEN_RESTORE_NEW) flags = (flags & ~host::kOpenTruncate) | host::kOpenExclusive;
    if (uint32_t rc = t.dir->openEntry(t.name, flags, 0600, &h->file)) return rc;
  }
  *out = h->file.get();
  return 0;
}

// Whether the restored object is there (a link not followed).
bool objectExists(const NtBackupHandle* h) {
  // A directory that cannot be reached also reads as absent. Nothing is lost by that, as the
  // callers go through targetOf again and get its error there.
  fioRestoreTarget t;
  struct stat st;
  return targetOf(h, &t) == 0 && t.dir->statEntry(t.name, &st) == 0;
}

uint32_t writeAt(host::File* f, const uint8_t* data, size_t len, uint64_t offset) {
  // pwrite may take fewer bytes than asked, so the rest is tried again; a write that takes none is
  // reported as a full disk, which also keeps the loop from running forever.
  while (len > 0) {
    size_t n = 0;
    if (uint32_t rc = f->pwrite(data, len, offset, &n)) return rc;
    if (n == 0) return host::kErrDiskFull;
    data += n;
    len -= n;
    offset += n;
  }
  return 0;
}

// Lengths a stream's data must keep to, checked before any of it is taken.
int Restorer::onStart(const Stream& s) {
  // The sizes come from the stream itself. Refusing them here bounds what onData gathers in
  // memory, and guarantees that a sparse block has room for its offset.
  if ((s.id == BACKUP_SECURITY_DATA && s.size > BACKUP_SECURITY_MAX) ||
      (s.id == BACKUP_REPARSE_DATA && s.size > BACKUP_REPARSE_MAX) ||
      (s.id == BACKUP_SPARSE_BLOCK && s.size < BACKUP_SPARSE_OFFSET)) {
    TRACE(TR_FILEOPS, "NTBackupWrite(): stream %u of %llu bytes is out of bounds\n", s.id,
          static_cast<unsigned long long>(s.size));
    return RC_CORRUPT_BLOCK;
  }
  h_->gathered.clear();
  // An oversized named stream is no error of the block: it is passed over and the streams after it
  // are still restored.
  h_->skipped = s.id == BACKUP_ALTERNATE_DATA && s.size > host::kNamedStreamMax;
  return 0;
}

int Restorer::onData(const Stream& s, uint64_t at, const uint8_t* data, size_t len) {
  NtBackupHandle* h = h_;
  switch (s.id) {
    case BACKUP_DATA: {
      host::File* f = nullptr;
      uint32_t rc = restoredFile(h, &f);
      // A data stream holds the file from its beginning, so the position in the stream is the
      // position in the file.
      if (rc == 0) rc = writeAt(f, data, len, at);
      return rc == 0 ? 0 : TransWin32RC(rc, u"NTBackupWrite(): BackupWrite", 0);
    }
    case BACKUP_SPARSE_BLOCK: {
      // The offset first, then the bytes at it.
      while (at < BACKUP_SPARSE_OFFSET && len > 0) {
        h->gathered.push_back(static_cast<char>(*data++));
        --len;
        ++at;
        if (at == BACKUP_SPARSE_OFFSET) h->sparseOffset = getU64LE(h->gathered.data());
      }
      if (len == 0) return 0;
      host::File* f = nullptr;
      uint32_t rc = restoredFile(h, &f);
      const uint64_t where = h->sparseOffset + (at - BACKUP_SPARSE_OFFSET);
      if (rc == 0) rc = writeAt(f, data, len, where);
      return rc == 0 ? 0 : TransWin32RC(rc, u"NTBackupWrite(): BackupWrite", 0);
    }
    case BACKUP_SECURITY_DATA:
    case BACKUP_REPARSE_DATA:
    case BACKUP_ALTERNATE_DATA: {
      // Oversized descriptors and reparse buffers were refused in onStart, so only a named stream
      // can exceed its cap here.
      const uint64_t cap = s.id == BACKUP_SECURITY_DATA   ? BACKUP_SECURITY_MAX
                           : s.id == BACKUP_REPARSE_DATA ? BACKUP_REPARSE_MAX
                                                         : host::kNamedStreamMax;
      if (s.size > cap) return 0;  // a named stream beyond what is kept: skipped
      h->gathered.append(reinterpret_cast<const char*>(data), len);
      return 0;
    }
    default:
      return 0;  // no place for it here
  }
}

int Restorer::onEnd(const Stream& s) {
  NtBackupHandle* h = h_;
  std::string bytes;
  // Takes the gathered bytes and leaves the buffer empty for the next stream.
  bytes.swap(h->gathered);
  switch (s.id) {
    case BACKUP_DATA: {
      host::File* f = nullptr;
      // A data stream of size zero never reaches onData, so opening here is what creates or
      // empties the file for it.
      if (uint32_t rc = restoredFile(h, &f)) return TransWin32RC(rc, u"NTBackupWrite(): BackupWrite", 0);
      return 0;
    }
    case BACKUP_SPARSE_BLOCK: {
      if (s.size < BACKUP_SPARSE_OFFSET) return RC_CORRUPT_BLOCK;
      const uint64_t end = h->sparseOffset + (s.size - BACKUP_SPARSE_OFFSET);
      // A sum smaller than the offset means the 64-bit addition wrapped.
      if (end < h->sparseOffset) return RC_CORRUPT_BLOCK;
      if (end > h->end) h->end = end;
      host::File* f = nullptr;
      uint32_t rc = restoredFile(h, &f);
      struct stat st;
      if (rc == 0) rc = f->stat(&st);
      // Extends the file, never shortens it. A block of nothing but the offset 20000 writes no
      // bytes, so this is where a file of 12288 bytes gets its final hole and its size of 20000.
      if (rc == 0 && static_cast<uint64_t>(st.st_size) < h->end) rc = f->truncate(h->end);
      return rc == 0 ? 0 : TransWin32RC(rc, u"NTBackupWrite(): BackupWrite", 0);
    }
    case BACKUP_SECURITY_DATA: {
      host::SecurityDescriptor sd;
      size_t length = 0;
      // Checked before parking, so a descriptor that cannot be parsed fails the block now and not
      // in HlClose.
      if (host::parseSecurityDescriptor(bytes.data(), bytes.size(), &sd, &length) != 0) {
        return RC_CORRUPT_BLOCK;
      }
      auto* info = static_cast<NtSecurityInfo*>(MEM_CALLOC(1, sizeof(NtSecurityInfo)));
      auto* copy = static_cast<uint8_t*>(MEM_ALLOC(bytes.size()));
      if (info == nullptr || copy == nullptr) {
        if (info != nullptr) MEM_FREE(info);
        if (copy != nullptr) MEM_FREE(copy);
        return RC_NO_MEMORY;
      }
      std::memcpy(copy, bytes.data(), bytes.size());
      info->descriptor = copy;
      info->length = static_cast<uint32_t>(bytes.size());
      info->bHasDacl = sd.daclPresent ? 1 : 0;
      // The system ACL is marked present only when the process holds the restore privilege bit as
      // well.
      info->bHasSacl = (psGetSysInfo()->privileges & kPrivilegeRestore) && sd.saclPresent ? 1 : 0;
      // Applied by HlClose after the contents, as the security block is.
      if (h->obj->security != nullptr) fioFreeSecurityInfo(h->obj->security);
      h->obj->security = info;
      return 0;
    }
    case BACKUP_ALTERNATE_DATA: {
      if (h->skipped) {
        h->skipped = false;
        TRLOG(TR_FILEOPS, "NTBackupWrite(): named stream of '%s' larger than %u bytes is not restored\n",
              h->path.c_str(), static_cast<unsigned>(host::kNamedStreamMax));
        h->failedRc = RC_STREAM_NOT_CREATED;
        return 0;
      }
      host::File* f = nullptr;
      uint32_t rc = 0;
      fioRestoreTarget t;
      // A named stream needs an object to hang on. When it comes before any contents, the file is
      // made first; an existing directory or file is used as it is.
      if (!objectExists(h)) rc = restoredFile(h, &f);
      if (rc == 0) rc = targetOf(h, &t);
      const std::string name = fioHostStreamName(s.name);
      bool refused = false;
      if (rc == 0) {
        rc = host::writeEntryNamedStream(*t.dir, t.name, name, bytes);
        // Tells an error of the stream write from one of reaching the object: only the former may
        // be excused as a single stream not created.
        refused = rc != 0;
      }
      // As the named-stream block: a refused extended attribute is one
      // stream not created.
      if (rc == host::kErrFileTooLarge || rc == host::kErrInvalidName ||
          rc == host::kErrFilenameExceedRange || (refused && host::isXattrStreamName(name))) {
        h->failedRc = RC_STREAM_NOT_CREATED;
        return 0;
      }
      return rc == 0 ? 0 : TransWin32RC(rc, u"NTBackupWrite(): BackupWrite", 0);
    }
    case BACKUP_REPARSE_DATA:
      h->reparse = std::move(bytes);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

// ---- The stream parser ----

int fioBackupStreamParser::feed(const uint8_t* data, size_t len, size_t* took) {
  *took = 0;
  // A failure is final: after one, the position in the stream is no longer known, so later pieces
  // get the same error and are not parsed.
  if (failed_ != 0) return failed_;
  size_t at = 0;
  while (at < len) {
    if (state_ == kData) {
      // Takes the smaller of what the stream still lacks and what the piece still holds. With 100
      // bytes missing and 60 at hand, 60 are passed on and the state stays kData for the next
      // call.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(current_.size - moved_, len - at));
      if (int rc = onData(current_, moved_, data + at, n)) {
        *took = at;
        return failed_ = rc;
      }
      moved_ += n;
      at += n;
      if (moved_ == current_.size) {
        if (int rc = onEnd(current_)) {
          *took = at;
          return failed_ = rc;
        }
        state_ = kHeader;
      }
      continue;
    }
    // Headers and names are collected byte by byte because a piece may end anywhere within them.
    gather_.push_back(static_cast<char>(data[at++]));
    const auto* g = reinterpret_cast<const uint8_t*>(gather_.data());
    if (state_ == kHeader && gather_.size() == BACKUP_STREAM_HEADER) {
      current_ = Stream{};
      current_.id = getU32LE(g);
      current_.size = getU64LE(g + 8);
      nameSize_ = getU32LE(g + 16);
      gather_.clear();
      // The name is UTF-16, so an odd byte count is damage; the upper limit bounds what is
      // gathered for it.
      if (nameSize_ > BACKUP_STREAM_NAME_MAX || (nameSize_ & 1) != 0) {
        *took = at;
        return failed_ = RC_CORRUPT_BLOCK;
      }
      state_ = nameSize_ == 0 ? kData : kName;
    } else if (state_ == kName && gather_.size() == nameSize_) {
      current_.name.assign(nameSize_ / 2, u'\0');
      for (size_t i = 0; i < current_.name.size(); ++i) current_.name[i] = getU16LE(g + 2 * i);
      gather_.clear();
      state_ = kData;
    } else {
      continue;
    }
    moved_ = 0;
    // A named stream passes here twice, after its fixed header and again after its name, so
    // onStart must bear being repeated. The first call refuses bad lengths before the name is
    // read, and has no name yet.
    if (int rc = onStart(current_)) {
      *took = at;
      return failed_ = rc;
    }
    // Without data to come, the stream ends at once; otherwise an empty stream at the end of a
    // block would stay open for want of another byte. The state check holds this back until the
    // name is complete.
    if (state_ == kData && current_.size == 0) {
      if (int rc = onEnd(current_)) {
        *took = at;
        return failed_ = rc;
      }
      state_ = kHeader;
    }
  }
  *took = len;
  return 0;
}

// Builds the full plan, named-stream contents included, and discards it. The sum lacks the block's
// header byte, so it is one less than the size NTBackupOpen reports for the same object.
uint32_t fioBackupStreamSize(const std::string& path, bool isRoot, uint64_t* total) {
  *total = 0;
  std::vector<Part> plan;
  std::unique_ptr<host::File> file;
  if (uint32_t rc = planOf(path, isRoot, &plan, &file)) return rc;
  *total = sizeOf(plan);
  return 0;
}

// ---- The mechanism ----

int NTBackupOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                 void** mechHandleP, void* objHandle) {
  (void)attrib;
  *mechHandleP = nullptr;
  if (sizeP != nullptr) *sizeP = 0;
  auto* obj = static_cast<hlObject*>(objHandle);
  // Success with a null handle means this mechanism has nothing to do; read, write and close
  // accept that handle.
  if (obj == nullptr || !obj->bNTBackupFormat) return RC_OK;
  const optStruct* opt = optGetActiveOptions();
  // A backup leaves out an object with the HSM reparse tag, again through a null handle and size
  // 0, provided a tag is configured and the test flag has not turned this off.
  if (fioIsBackupOpen(openType) && !TF_DISABLEHSMSTUBFILESSUPP.set && opt != nullptr &&
      opt->v.hsmreparsetag != 0 && HasFileHsmReparseTag(spec)) {
    TRACE(TR_FILEOPS, "NTBackupOpen(): The objects '%s' contains reparse point, skipping.\n", "");
    return RC_OK;
  }
  auto* h = new (std::nothrow) NtBackupHandle;
  if (h == nullptr) return RC_NO_MEMORY;
  h->obj = obj;
  qsChar* name = nullptr;
  uint32_t err = fioBuildFullName(obj->spec, &name) == 0 ? ucLinuxPath(name, &h->path)
                                                          : host::kErrNotEnoughMemory;
  if (name != nullptr) MEM_FREE(name);
  if (err == 0 && fioIsBackupOpen(openType)) {
    err = planOf(h->path, obj->bIsRoot != 0, &h->plan, &h->file);
    if (err == 0) {
      // The block's header byte becomes a part of its own at the front, so NTBackupRead needs no
      // special case for it and the size counts it.
      h->plan.insert(h->plan.begin(), Part{std::string(1, static_cast<char>(BACKUP_BLOCK_HEADER_BYTE))});
      if (sizeP != nullptr) *sizeP = sizeOf(h->plan);
    }
  }
  if (err != 0) {
    delete h;
    return TransWin32RC(err, u"NTBackupOpen(): CreateFile", 0);
  }
  // Only a restore has a parser, which is also how NTBackupClose knows whether to check for an
  // unfinished stream.
  if (!fioIsBackupOpen(openType)) h->restorer = std::make_unique<Restorer>(h);
  *mechHandleP = h;
  return RC_OK;
}

int NTBackupRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP) {
  *gotP = 0;
  if (mech == nullptr) return RC_OK;
  NtBackupHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  if (!fioIsBackupOpen(h->obj->openType)) return RC_ACCESS_DENIED;
  if (h->calls++ == 0) TRACE(TR_FILEOPS, "NTBackupRead(): Set NTBACKUP SDB Header Byte to %02x .\n", 1);
  uint32_t got = 0;
  // Fills the buffer across as many parts as it takes; at the end of the plan it returns success
  // with 0 bytes.
  while (got < len && h->part < h->plan.size()) {
    const Part& p = h->plan[h->part];
    if (h->at < p.bytes.size()) {
      const size_t n = std::min<size_t>(len - got, p.bytes.size() - h->at);
      std::memcpy(buffer + got, p.bytes.data() + h->at, n);
      h->at += n;
      got += static_cast<uint32_t>(n);
      continue;
    }
    // The position counts the part's bytes and its file run together. With 20 header bytes and at
    // at 50, the read starts 30 bytes into the run.
    const uint64_t inRun = h->at - p.bytes.size();
    if (inRun < p.fileLength) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(len - got, p.fileLength - inRun));
      size_t n = 0;
      uint32_t rc = h->file->pread(buffer + got, want, p.fileOffset + inRun, &n);
      if (rc != 0) {
        *gotP = got;
        return TransWin32RC(rc, u"NTBackupRead(): BackupRead", 0);
      }
      if (n == 0) {
        *gotP = got;
        return RC_READ_FAILED;  // the file became shorter than its stream
      }
      h->at += n;
      got += static_cast<uint32_t>(n);
      continue;
    }
    ++h->part;
    h->at = 0;
  }
  *gotP = got;
  return RC_OK;
}

int NTBackupWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP) {
  *doneP = 0;
  if (mech == nullptr) {
    *doneP = len;
    return RC_OK;
  }
  NtBackupHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  if (fioIsBackupOpen(h->obj->openType)) return RC_ACCESS_DENIED;
  uint32_t at = 0;
  // The header byte belongs to the block, not to the streams, so it is checked and stepped over
  // once and the parser never sees it. After a wrong byte the count returns to zero, and the next
  // piece is checked again.
  if (h->calls++ == 0 && len > 0) {
    if (buffer[0] != BACKUP_BLOCK_HEADER_BYTE) {
      TRACE(TR_FILEOPS, "NTBackupWrite(): Invalid SDB Header Version Byte.\n");
      h->calls = 0;
      return RC_BAD_VERSION;
    }
    at = 1;
  } else if (h->calls == 1) {
    h->calls = 0;  // an empty first piece: the header byte is still to come
  }
  size_t took = 0;
  if (int rc = h->restorer->feed(buffer + at, len - at, &took)) return rc;
  *doneP = len;
  return RC_OK;
}

int NTBackupClose(void* mech) {
  if (mech == nullptr) return RC_OK;
  NtBackupHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  // The weakest result: each later failure in this method overwrites it.
  int rc = h->failedRc;
  if (h->restorer && !h->restorer->between()) {
    // The block ended inside one of its streams.
    TRLOG(TR_FILEOPS, "NTBackupClose(): the backup stream of '%s' ends inside a stream\n", h->path.c_str());
    rc = RC_CORRUPT_BLOCK;
  }
  if (h->file) {
    // Closed before the reparse point is set, and its error is kept, since a delayed write failure
    // may only show here.
    if (uint32_t err = h->file->close()) rc = TransWin32RC(err, u"NTBackupClose(): CloseHandle", 0);
  }
  if (!fioIsBackupOpen(h->obj->openType) && !h->reparse.empty()) {
    // The reparse point once the object is complete: a link takes the
    // object's place (a file made for it first when no contents came).
    host::File* f = nullptr;
    uint32_t err = 0;
    // A directory is not made here: restoredFile can only create a regular file.
    if (!objectExists(h) && !h->obj->bIsDir) {
      err = restoredFile(h, &f);
      if (err == 0) err = h->file->close();
    }
    bool placed = false;
    fioRestoreTarget t;
    if (err == 0) err = targetOf(h, &t);
    if (err == 0) {
      err = fioSetEntryReparsePoint(*t.dir, t.name, reinterpret_cast<const uint8_t*>(h->reparse.data()),
                                    h->reparse.size(), h->obj->bIsDir != 0, &placed);
    }
    // When the call reports through placed that the entry was put in place, its access and write
    // times are set here from the attribute record.
    if (err == 0 && placed) {
      err = ucSetEntryFileTime(*t.dir, t.name, nullptr, &h->obj->attrib.dep.ftLastAccessTime,
                               &h->obj->attrib.dep.ftLastWriteTime);
    }
    if (err != 0) rc = TransWin32RC(err, u"NTBackupClose(): DeviceIoControl", 0);
  }
  h->magic = 0xFFFFFFFFu;
  delete h;
  return rc;
}
