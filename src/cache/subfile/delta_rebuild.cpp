// Rebuilding a file from its base and its delta (see delta_rebuild.h).
#include "cache/subfile/delta_rebuild.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <new>

#include "cache/subfile/delta_reader.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "fileio/ops/ps_file_helpers.h"
#include "host/file_system.h"
#include "host/win_error.h"
#include "host/utf.h"
#include "platform/uc_file.h"

namespace {

std::string utf8(const qsChar* s) { return s != nullptr ? host::toUtf8(s) : std::string("NULL"); }

constexpr uint32_t kCopyBuffer = 4096;
constexpr uint32_t kShare = UC_FILE_SHARE_READ;
constexpr uint32_t kFlags = UC_FILE_FLAG_BACKUP_SEMANTICS;

// Writes all n bytes: 0, 111 for a full disk, else 4519.
int writeAll(ucHandle h, const void* data, size_t n) {
  host::File* f = ucFileOfHandle(h);
  if (f == nullptr) return RC_DELTA_SHORT_WRITE;
  uint32_t err = f->writeAll(data, n);
  if (err == 0) return RC_OK;
  return err == host::kErrDiskFull ? RC_DISK_FULL : RC_DELTA_SHORT_WRITE;
}

// The size of an open file; false when it cannot be had.
bool sizeOf(ucHandle h, uint64_t* size) {
  host::File* f = ucFileOfHandle(h);
  struct stat st;
  if (f == nullptr || f->stat(&st) != 0) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

// What both rebuilds keep of the target before it is rewritten, and put
// back on every path once it has been opened for writing.
struct SavedTarget {
  fileSpec* spec = nullptr;
  Attrib attrib{};
  uint64_t lastAccess = 0, lastWrite = 0;
  // The attributes are written back after the rebuild: the target was
  // read-only (made normal to be written) or they changed. Otherwise they
  // stand as they were (no attribute word is written where there was none).
  bool writeBack = false;
  ~SavedTarget() {
    if (spec != nullptr) fmDeleteFileSpec(spec);
  }
};

// Steps common to both rebuilds: the target's times, its fileSpec and
// Attrib. 0 or the rc to return (traced under prefix).
int saveTarget(const qsChar* targetPath, bool varnik, SavedTarget* saved) {
  const char* who = varnik ? "VARNIK - dcReconstructVarnik" : "dcReconstruct";
  int rc = 0;
  ucHandle h = psFileOpen(targetPath, UC_GENERIC_READ, kShare, UC_OPEN_EXISTING, kFlags, &rc);
  if (h == UC_INVALID_HANDLE) {
    TRACE(TR_DELTA, "%s: unable to open file %s to get timestamp.\n", who,
          utf8(targetPath).c_str());
    return rc;
  }
  psFileGetTime(h, nullptr, varnik ? &saved->lastAccess : nullptr, &saved->lastWrite);
  psFileClose(h);
  saved->spec = parseBackOperand(targetPath, &rc, 1);
  if (saved->spec == nullptr) {
    TRACE(TR_DELTA, varnik ? "%s: unable to create delta fileSpec.\n" : "%s: unable to create fileSpec.\n",
          who);
    return rc != 0 ? rc : RC_NO_MEMORY;
  }
  rc = fioGetAttrib(saved->spec, &saved->attrib);
  if (rc != 0) {
    TRACE(TR_DELTA,
          varnik ? "%s: unable to obtain attributes for delta file: %s, rc=%d\n"
                 : "%s: unable to obtain attributes for file %s, rc=%d\n",
          who, utf8(targetPath).c_str(), rc);
    return rc;
  }
  if (saved->attrib.os == ATTRIB_OS_THIS_CLIENT && fioIsEncrypted(&saved->attrib)) {
    // The data of an encrypted object is its raw encrypted form, which no
    // delta applies to: refused, the file left as it is, rather than the
    // delta stream left behind as the user's file and reported restored.
    TRACE(TR_DELTA, "%s: Reconstruct skipped because file encrypted via Microsoft EFS.\n", who);
    return RC_DIFF_REBUILD_FAILED;
  }
  return 0;
}

// A file opened for writing is rewritten from its start and cut where the
// writing stopped (cutAtPosition) instead of being truncated when opened:
// some file systems (ext4) write back at close, in the closing thread, a
// file that was truncated to nothing, to protect a replace by truncation;
// the rebuild would pay for writing its whole output back. The file ends
// as if truncated first: exactly what was written.

// Cuts the open file at its position: 0, 111 for a full disk, else err.
int cutAtPosition(ucHandle h, int err) {
  host::File* f = ucFileOfHandle(h);
  uint64_t at = 0;
  if (f == nullptr || f->seek(0, host::SeekFrom::kCurrent, &at) != 0) return err;
  const uint32_t rc = f->truncate(at);
  if (rc == 0) return RC_OK;
  return rc == host::kErrDiskFull ? RC_DISK_FULL : err;
}

// saveTarget, then the target opened for writing at its start (its
// attributes normal meanwhile, put back when the open fails).
int openTarget(const qsChar* targetPath, bool varnik, SavedTarget* saved, ucHandle* target) {
  int rc = saveTarget(targetPath, varnik, saved);
  if (rc != 0) return rc;
  saved->writeBack = (saved->attrib.dep.dwFileAttributes & FILE_ATTR_READONLY) != 0;
  if (saved->writeBack) fioSetNormalAttrib(saved->spec);
  *target = psFileOpen(targetPath, UC_GENERIC_READ | UC_GENERIC_WRITE, kShare, UC_OPEN_EXISTING,
                       kFlags, &rc);
  if (*target == UC_INVALID_HANDLE && saved->writeBack) fioSetAttrib(saved->spec, saved->attrib.dep);
  return rc;
}

// Cuts the target (open for writing) after what was written, puts the
// saved times and attributes back and closes it. rc, or the failure of the
// cut when rc is 0 (the target would keep bytes of the delta: 4519).
int restoreTarget(ucHandle target, SavedTarget* saved, bool varnik, int rc) {
  const int cut = cutAtPosition(target, RC_DELTA_SHORT_WRITE);
  if (rc == 0) rc = cut;
  psFileSetTime(target, nullptr, varnik ? &saved->lastAccess : nullptr, &saved->lastWrite);
  psFileClose(target);
  if (saved->writeBack) fioSetAttrib(saved->spec, saved->attrib.dep);
  return rc;
}

// The rebuilt data on its way to the target. A block delta is mostly
// short ADD records (at most 127 bytes each) between long COPYs; written
// one by one the ADDs cost a system call each. Short pieces are gathered
// here and written together; a long piece goes straight from the view
// after what is gathered before it. *written counts what reached the
// target; on every return path the caller flushes what is gathered, so the
// target holds all output before a failure, as when written piece by piece.
class TargetWriter {
 public:
  TargetWriter(ucHandle target, uint64_t* written)
      : target_(target), written_(written), buffer_(new (std::nothrow) uint8_t[kGather]) {}

  // 0, 111 for a full disk, else 4519.
  int put(const void* data, size_t n) {
    if (buffer_ == nullptr || n >= kDirect) {
      int rc = flush();
      if (rc == 0) rc = writeAll(target_, data, n);
      if (rc == 0) *written_ += n;
      return rc;
    }
    if (n > kGather - used_) {
      int rc = flush();
      if (rc != 0) return rc;
    }
    std::memcpy(buffer_.get() + used_, data, n);
    used_ += n;
    return 0;
  }
  int flush() {
    if (used_ == 0) return 0;
    const size_t n = used_;
    used_ = 0;
    int rc = writeAll(target_, buffer_.get(), n);
    if (rc == 0) *written_ += n;
    return rc;
  }

 private:
  static constexpr size_t kGather = 256 * 1024;
  static constexpr size_t kDirect = 32 * 1024;  // and longer: not gathered
  ucHandle target_;
  uint64_t* written_;
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;
};

// The COPY of [offset, offset + length) of the base through the window.
// 0, or 4515, 111 or 4519.
int ReconstructCopy(TargetWriter* out, const void** view, uint32_t offset, uint32_t length,
                    ucHandle mapping, ReconMapWindow* w) {
  if (*view == nullptr) {
    w->wholeFile = 0;
    w->maxWindow = dcReconWindowSize();
    if (w->maxWindow != 0 && w->baseSize > w->maxWindow) {
      w->offset = 0;
      w->length = w->maxWindow;
    } else {
      w->wholeFile = 1;
      w->offset = 0;
      w->length = 0;
    }
    *view = psFileMapView(mapping, 0, w->wholeFile ? static_cast<size_t>(w->baseSize) : w->length);
    if (*view == nullptr) return RC_SUBFILE_MAP;
  }
  if (!w->wholeFile && (offset < w->offset ||
                        uint64_t{offset} + length > uint64_t{w->offset} + w->length)) {
    // What is gathered is a copy of the view's bytes: the view can move.
    GetNewMappingRange(offset, length, w);
    psFileUnmap(*view);
    *view = psFileMapView(mapping, w->offset, w->length);
    if (*view == nullptr) return RC_SUBFILE_MAP;
  }
  const uint8_t* from = static_cast<const uint8_t*>(*view) + (offset - w->offset);
  int wrc = out->put(from, length);
  if (wrc != 0) TRACE(TR_DELTA, "ReconstructCopy(): write error; rc = %d\n", wrc);
  return wrc;
}

// Applies the delta's records to the target: 0 or the failure.
int applyDelta(ucHandle target, ucHandle delta, ucHandle mapping, uint64_t baseSize,
               uint64_t* written) {
  uint64_t deltaSize = 0;
  if (!sizeOf(delta, &deltaSize)) return RC_DELTA_SHORT_READ;
  if (psFileSeek(delta, 0, PS_FILE_BEGIN) != 0) return RC_DELTA_SHORT_READ;
  DeltaReader reader(ucFileOfHandle(delta), deltaSize, baseSize);
  int rc = static_cast<int>(reader.begin());
  if (rc != 0) return rc;
  ReconMapWindow window;
  window.baseSize = baseSize;
  const void* view = nullptr;
  TargetWriter out(target, written);
  DeltaRecord r;
  while ((rc = static_cast<int>(reader.next(&r))) == 0 && r.kind != DeltaRecord::kEnd) {
    if (r.kind == DeltaRecord::kAdd) {
      rc = out.put(r.data, r.length);
      if (rc != 0) break;
    } else if ((rc = ReconstructCopy(&out, &view, r.offset, r.length, mapping, &window)) != 0) {
      if (rc != RC_DISK_FULL) rc = RC_DELTA_BAD_COPY;
      break;
    }
  }
  // What was gathered before the end or a failure reaches the target; a
  // failure to write it came first and is the one reported.
  const int frc = out.flush();
  if (frc != 0) rc = frc;
  psFileUnmap(view);
  return rc;
}

}  // namespace

uint32_t AdjustOffsetAllocGranularity(uint32_t offset) {
  const uint32_t g = psGetAllocGranularity();
  const uint32_t adjusted = offset - offset % g;
  TRACE(TR_FILEOPS, "AdjustOffsetAllocGranularity(): converted %lu to %lu\n",
        static_cast<unsigned long>(offset), static_cast<unsigned long>(adjusted));
  return adjusted;
}

void GetNewMappingRange(uint32_t offset, uint32_t length, ReconMapWindow* w) {
  TRACE(TR_FILEOPS, "GetNewMappingRange(): entering with offset<%lu> length<%lu>\n",
        static_cast<unsigned long>(w->offset), static_cast<unsigned long>(w->length));
  w->offset = AdjustOffsetAllocGranularity(offset);
  const uint64_t need = uint64_t{length} + (offset - w->offset);
  if (need > w->maxWindow) {
    w->length = static_cast<uint32_t>(need);
  } else {
    const uint64_t rest = w->baseSize - w->offset;
    w->length = static_cast<uint32_t>(rest < w->maxWindow ? rest : w->maxWindow);
  }
  TRACE(TR_FILEOPS, "GetNewMappingRange(): returning offset<%lu> length<%lu>\n",
        static_cast<unsigned long>(w->offset), static_cast<unsigned long>(w->length));
}

uint32_t dcReconWindowSize() {
  uint32_t size = kReconMaxWindow;
  if (TF_DELTARECONMAPSIZE.set) size = static_cast<uint32_t>(TF_DELTARECONMAPSIZE.value);
  const uint32_t g = psGetAllocGranularity();
  if (size != 0 && size < g) size = g;
  return size;
}

int dcReconstruct(const qsChar* basePath, const qsChar* deltaPath, const qsChar* targetPath,
                  uint64_t* written) {
  if (basePath == nullptr || deltaPath == nullptr || targetPath == nullptr || written == nullptr) {
    return RC_INVALID_PARM;
  }
  TRACE(TR_DELTA, "dcReconstruct: Reconstructing (%s) from (%s) and (%s).\n",
        utf8(targetPath).c_str(), utf8(basePath).c_str(), utf8(deltaPath).c_str());
  *written = 0;
  SavedTarget saved;
  ucHandle target = UC_INVALID_HANDLE;
  int rc = openTarget(targetPath, false, &saved, &target);
  if (rc != 0) return rc;
  uint64_t baseSize = 0;
  ucHandle baseFile = UC_INVALID_HANDLE;
  ucHandle mapping = psCreateFileMap(basePath, &baseSize, &baseFile);
  ucHandle delta = UC_INVALID_HANDLE;
  if (mapping == UC_INVALID_HANDLE) {
    rc = RC_SUBFILE_MAP;
  } else {
    delta = psFileOpen(deltaPath, UC_GENERIC_READ, kShare, UC_OPEN_EXISTING, kFlags, &rc);
    if (delta != UC_INVALID_HANDLE) rc = applyDelta(target, delta, mapping, baseSize, written);
  }
  rc = restoreTarget(target, &saved, false, rc);
  psCloseFileMap(mapping);
  psFileClose(baseFile);
  psFileClose(delta);
  return rc;
}

int dcReconCopyToTemplate(const qsChar* sourcePath, const qsChar* templatePath) {
  if (sourcePath == nullptr || templatePath == nullptr) return RC_INVALID_PARM;
  TRACE(TR_DELTA, "dcReconCopyToTemplate: copying (%s) to template (%s)\n",
        utf8(sourcePath).c_str(), utf8(templatePath).c_str());
  // Created, or rewritten from its start and cut after the copy (see
  // cutAtPosition).
  int rc = 0;
  ucHandle tmpl = psFileOpen(templatePath, UC_GENERIC_READ | UC_GENERIC_WRITE, kShare,
                             UC_OPEN_ALWAYS, kFlags, &rc);
  if (tmpl == UC_INVALID_HANDLE) {
    TRACE(TR_DELTA, "dcReconCopyToTemplate: Unable to open file %s for copy.\n",
          utf8(templatePath).c_str());
    return rc;
  }
  ucHandle source = psFileOpen(sourcePath, UC_GENERIC_READ, kShare, UC_OPEN_EXISTING, kFlags, &rc);
  if (source == UC_INVALID_HANDLE) {
    TRACE(TR_DELTA, "dcReconCopyToTemplate: Unable to open file %s for copy.\n",
          utf8(sourcePath).c_str());
    psFileClose(tmpl);
    return rc;
  }
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyBuffer]);
  rc = buffer == nullptr ? RC_NO_MEMORY : RC_OK;
  while (rc == 0) {
    int readRc = 0;
    const uint32_t got = psFileRead(source, buffer.get(), kCopyBuffer, &readRc);
    if (readRc != 0) rc = RC_PREV_FILE_NOT_CREATED;
    if (got == 0 || rc != 0) break;
    if (writeAll(tmpl, buffer.get(), got) != 0) rc = RC_PREV_FILE_NOT_CREATED;
  }
  psFileClose(source);
  const int cut = cutAtPosition(tmpl, RC_PREV_FILE_NOT_CREATED);
  if (rc == 0 && cut != 0) rc = RC_PREV_FILE_NOT_CREATED;
  host::File* f = ucFileOfHandle(tmpl);
  if (rc == 0 && f != nullptr && f->close() != 0) rc = RC_PREV_FILE_NOT_CREATED;
  psFileClose(tmpl);
  return rc;
}

int dcReconstructVarnik(const qsChar* basePath, const qsChar* targetPath, uint64_t* written) {
  if (basePath == nullptr || targetPath == nullptr || written == nullptr) return RC_INVALID_PARM;
  *written = 0;
  TRACE(TR_SM, "VARNIK - dcReconstructVarnik: Reconstructing (%s) with data from (%s).\n",
        utf8(targetPath).c_str(), utf8(basePath).c_str());
  SavedTarget saved;
  ucHandle target = UC_INVALID_HANDLE;
  int rc = openTarget(targetPath, true, &saved, &target);
  if (rc != 0) return rc;
  uint64_t baseSize = 0;
  ucHandle baseFile = UC_INVALID_HANDLE;
  ucHandle mapping = psCreateFileMap(basePath, &baseSize, &baseFile);
  if (mapping == UC_INVALID_HANDLE) {
    rc = RC_SUBFILE_MAP;
  } else {
    // ReconstructCopyVarnik: the base in window-sized views, in order.
    uint32_t window = TF_DELTARECONMAPSIZE.set ? static_cast<uint32_t>(TF_DELTARECONMAPSIZE.value)
                                               : kReconMaxWindow;
    if (window < psGetAllocGranularity()) window = psGetAllocGranularity();
    for (uint64_t at = 0; rc == 0 && at < baseSize; at += window) {
      const size_t n = static_cast<size_t>(baseSize - at < window ? baseSize - at : window);
      const void* view = psFileMapView(mapping, at, n);
      if (view == nullptr) {
        rc = RC_SUBFILE_MAP;
        break;
      }
      rc = writeAll(target, view, n);
      psFileUnmap(view);
      if (rc != 0) {
        TRACE(TR_SM, "VARNIK - ReconstructCopyVarnik(): write error; rc = %d\n", rc);
        break;
      }
      *written += n;
    }
    if (*written == 0 && rc != 0 && rc != RC_DISK_FULL) rc = RC_DELTA_BAD_COPY;
  }
  if (rc == 0 && (saved.attrib.dep.dwFileAttributes & FILE_ATTR_OFFLINE) != 0) {
    saved.attrib.dep.dwFileAttributes &= ~FILE_ATTR_OFFLINE;
    saved.writeBack = true;
  }
  rc = restoreTarget(target, &saved, true, rc);
  psCloseFileMap(mapping);
  psFileClose(baseFile);
  return rc;
}
