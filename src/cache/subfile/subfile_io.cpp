// File calls of the subfile cache (see subfile_io.h).
#include "cache/subfile/subfile_io.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/win_error.h"
#include "platform/win32_rc.h"

namespace subfileio {

// Wraps the host file system's calls for the subfile cache and reports failures as client return
// codes, 0 being success. Open and stat errors are translated by clientCode, while an existing
// delta file and a short read have codes of their own. A delta file starts with createDelta and
// ends with closeDelta, which takes the result of the work so far and keeps the file only if that
// and the close succeeded.
uint32_t clientCode(uint32_t win32, const char16_t* call) {
  return static_cast<uint32_t>(TransWin32Err(win32, reinterpret_cast<const qsChar*>(call)));
}

uint32_t openRead(const std::string& path, std::unique_ptr<host::File>* out) {
  uint32_t err = host::fileSystem().open(path, host::kOpenRead, 0, out);
  return err == 0 ? 0 : clientCode(err, u"open");
}

uint32_t createNew(const std::string& path, std::unique_ptr<host::File>* out, uint32_t existsRc) {
  uint32_t err = host::fileSystem().open(
      path, host::kOpenReadWrite | host::kOpenCreate | host::kOpenExclusive, 0600, out);
  if (err == 0) return 0;
  // With existsRc 0 an existing file falls through to the general translation.
  if (err == host::kErrAlreadyExists && existsRc != 0) return existsRc;
  return clientCode(err, u"open");
}

uint32_t createDelta(const std::string& path, std::unique_ptr<host::File>* out, const char* who) {
  uint32_t rc = createNew(path, out, RC_DELTA_EXISTS);
  if (rc == RC_DELTA_EXISTS) TRACE(TR_DELTA, "%s: ERROR - delta file %s already exists!\n", who, path.c_str());
  return rc;
}

uint32_t closeDelta(const std::string& path, host::File* file, uint32_t rc, const char* who) {
  // An earlier error is kept; the close's failure counts only when the work had succeeded.
  if (file->close() != 0 && rc == 0) rc = RC_DELTA_SHORT_WRITE;
  if (rc != 0) {
    TRACE(TR_DELTA, "%s: Exiting with rc = %d\n", who, int(rc));
    host::fileSystem().remove(path);
  }
  return rc;
}

uint32_t readAt(host::File* file, uint64_t offset, void* buffer, size_t n) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    size_t got = 0;
    // A read of 0 bytes is the end of the file; without this test the loop would not end.
    if (file->pread(p, n, offset, &got) != 0 || got == 0) return RC_SUBFILE_MAP;
    p += got;
    offset += got;
    n -= got;
  }
  return 0;
}

uint32_t fileSize(const std::string& path, uint64_t* size) {
  *size = 0;
  struct stat st;
  uint32_t err = host::fileSystem().stat(path, &st);
  if (err == host::kErrFileNotFound || err == host::kErrPathNotFound) return 0;
  if (err != 0) return clientCode(err, u"stat");
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}

}  // namespace subfileio
