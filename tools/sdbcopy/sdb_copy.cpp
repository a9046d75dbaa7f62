/*
 * Runs a backup-to-restore round trip over a whole directory tree. sdbCopyTree binds the two roots
 * to drives S: and D:, then one Copier walks the source recursively and hands each file, link and
 * directory to copyObject. The walk lists and creates directories through host paths (src + rel,
 * dst + rel), while copyObject reaches the same objects through the drive names, so the drives
 * must be set before the walk starts. Failures are gathered in the result and do not stop the
 * walk; the first nonzero code becomes the return value.
 */
#include "sdb_copy.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <random>

#include "common/util/rc.h"
#include "common/util/sys_error_text.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/fio_stream.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"

namespace {

// Persistent access lists, sparse files, reparse points, named streams.
constexpr uint32_t kVolumeFlags = 0x8 | 0x40 | 0x80 | 0x40000;

// What a client return code of the file layer means.
const char* clientRcText(int rc) {
  // A code without a row here can still be told apart, because note appends its number to the
  // text.
  switch (rc) {
    case RC_NO_MEMORY: return "out of memory";
    case RC_FILE_NOT_FOUND: return "the file or its directory was not found";
    case RC_ACCESS_DENIED: return "access is denied";
    case RC_FILE_EXISTS: return "the file exists";
    case RC_INVALID_PARM: return "an argument is missing or not valid";
    case RC_DISK_FULL: return "the disk is full";
    case RC_NAME_TOO_LONG: case RC_PATH_TOO_LONG: return "the name is too long";
    case RC_SYSTEM_ERROR: return "a system error the client does not map";
    case RC_READ_FAILED: return "a read returned less than expected";
    case RC_WRITE_FAILED: return "a write was short";
    case RC_FILE_IN_USE: return "the file is in use";
    case RC_INVALID_NAME: return "the name is not valid";
    case RC_NOT_BUILT: return "this function is not built yet";
    default: return "the client's return code";
  }
}

// What a system error number (Win32) means, in the system's words.
std::string systemErrorText(uint32_t error) {
  psErrorText text;
  const qsChar* t = text.get(error);
  return t != nullptr && t[0] != 0 ? host::toUtf8(t) : "system error";
}

// Turns a relative path into the client's form: "/a/b" becomes "\a\b", and "" stays empty.
std::u16string windowsName(const std::string& rel) {
  std::u16string w = host::toUtf16(rel);
  std::replace(w.begin(), w.end(), u'/', u'\\');
  return w;
}

// State of one run. The paths, options and result belong to the caller and must outlive it; the
// random generator and the buffer are shared by all objects, so the cuts made in one object depend
// on those copied before it.
struct Copier {
  const std::string& src;
  const std::string& dst;
  const SdbCopyOptions& options;
  SdbCopyResult* result;
  std::mt19937 rng;
  std::vector<uint8_t> buffer;
  int firstRc = 0;

  // A failure of the file layer (a client return code).
  void failed(const std::string& rel, const char* what, int rc) {
    note(rel, what, clientRcText(rc), rc);
  }
  // A failure of a file call (a system error number).
  void failedCall(const std::string& rel, const char* what, uint32_t error) {
    note(rel, what, systemErrorText(error), static_cast<int>(error));
  }
  // Only the first nonzero code is kept. A note with code 0 adds a failure line but leaves firstRc
  // alone, which sdbCopyTree makes up for at the end.
  void note(const std::string& rel, const char* what, const std::string& text, int rc) {
    result->failures.push_back(rel + ": " + what + ": " + text + " (" + std::to_string(rc) + ")");
    if (firstRc == 0) firstRc = rc;
  }

  // The object dir/name (dir relative, "" or "/a/b").
  void copyObject(const std::string& dir, const std::string& name) {
    const std::string rel = dir + "/" + name;
    // The name part carries its own leading separator: dir "/a" and name "b" give "\a" and "\b",
    // and an object at the root has an empty directory part.
    const std::u16string hl = windowsName(dir), ll = windowsName("/" + name);
    std::unique_ptr<fileSpec, void (*)(fileSpec*)> from(fmNewFileSpec(u"S:", hl.c_str(), ll.c_str()),
                                                         [](fileSpec* s) { fmDeleteFileSpec(s); });
    std::unique_ptr<fileSpec, void (*)(fileSpec*)> to(fmNewFileSpec(u"D:", hl.c_str(), ll.c_str()),
                                                       [](fileSpec* s) { fmDeleteFileSpec(s); });
    if (!from || !to) return failed(rel, "no memory", 102);
    Attrib attrib{};
    // The same attributes serve both opens below, so the restore side starts from what was read of
    // the source.
    if (int rc = fioGetAttrib(from.get(), &attrib)) return failed(rel, "fioGetAttrib", rc);
    fioHandle* in = nullptr;
    if (int rc = fioOpen(from.get(), &attrib, FIO_OPEN_BACKUP, 0, &in)) {
      return failed(rel, "fioOpen for backup", rc);
    }
    fioHandle* out = nullptr;
    // The handles have no owner that closes them, so each exit from here on must close what is
    // open.
    if (int rc = fioOpen(to.get(), &attrib, FIO_OPEN_RESTORE_REPLACE, 0, &out)) {
      fioClose(in);
      return failed(rel, "fioOpen for restore", rc);
    }
    int rc = 0;
    const char* what = "";
    for (;;) {
      uint32_t got = 0;
      rc = fioRead(in, buffer.data(), options.readBuffer, &got, nullptr);
      if (rc == RC_FINISHED) {
        rc = 0;
        break;
      }
      if (rc != 0) {
        what = "fioRead";
        break;
      }
      // Counts bytes read, including those of an object whose copy fails later.
      result->streamBytes += got;
      for (uint32_t at = 0; at < got && rc == 0;) {
        // The remainder is 0 to maxPiece - 1, so adding 1 rules out an empty piece; with maxPiece
        // 30 and 100 bytes read, a piece has 1 to 30 bytes, less if fewer remain. maxPiece must be
        // at least 1, as it is the divisor.
        uint32_t piece = std::min<uint32_t>(got - at, 1 + rng() % options.maxPiece);
        uint32_t took = 0;
        rc = fioWrite(out, buffer.data() + at, piece, &took);
        at += piece;
      }
      if (rc != 0) {
        what = "fioWrite";
        break;
      }
    }
    fioClose(in);
    int closeRc = fioClose(out);
    // An error from closing the copy fails the object too, but does not replace an earlier read or
    // write error.
    if (rc == 0 && closeRc != 0) {
      rc = closeRc;
      what = "fioClose of the copy";
    }
    if (rc != 0) return failed(rel, what, rc);
    result->objects++;
  }

  void walk(const std::string& dir) {
    std::unique_ptr<host::DirReader> reader;
    if (uint32_t rc = host::fileSystem().openDir(src + dir, &reader)) {
      return failedCall(dir, "reading the directory", rc);
    }
    std::vector<std::string> names;
    for (std::string name; reader->next(&name) == 0;) names.push_back(name);
    // Directory order is not fixed by the system; sorting makes the visiting order, and with it
    // the sequence of random cuts, repeatable for a given seed.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      const std::string rel = dir + "/" + name;
      struct stat st {};
      if (host::fileSystem().lstat(src + rel, &st) != 0) continue;  // gone meanwhile
      if (S_ISDIR(st.st_mode)) {
        uint32_t rc = host::fileSystem().mkdir(dst + rel, 0700);
        // 183 is accepted like 0, and the walk goes on into the directory. Any other code skips
        // the whole subtree, which then shows up as one failure line.
        if (rc != 0 && rc != 183) {
          failedCall(rel, "creating the directory", rc);
          continue;
        }
        walk(rel);
        copyObject(dir, name);  // after its contents, so its times stay
      } else if (S_ISREG(st.st_mode)) {
        copyObject(dir, name);
      } else if (S_ISLNK(st.st_mode)) {
        // A link goes as its reparse point (never followed); one to a
        // directory is a directory the restore makes first, as for any.
        struct stat target {};
        // stat follows the link where lstat did not. A link whose target is missing fails here and
        // is copied without a directory being made first.
        if (host::fileSystem().stat(src + rel, &target) == 0 && S_ISDIR(target.st_mode)) {
          uint32_t rc = host::fileSystem().mkdir(dst + rel, 0700);
          if (rc != 0 && rc != 183) {
            failedCall(rel, "creating the directory", rc);
            continue;
          }
        }
        copyObject(dir, name);
      } else {
        note(rel, "not copied", "neither a file, a directory nor a link", 0);
      }
    }
  }
};

}  // namespace

int sdbCopyTree(const std::string& src, const std::string& dst, const SdbCopyOptions& options,
                SdbCopyResult* result) {
  host::VolumeTable table;
  table.setDrive(u'S', src);
  table.setDrive(u'D', dst);
  host::setVolumes(&table);
  // Both trees count as NTFS volumes keeping access lists, as on the
  // client's home platform: times then travel in full 100-nanosecond
  // ticks (other file systems restore the two-second DOS time).
  for (const char16_t* drive : {u"S:", u"D:"}) {
    if (fileSpec* root = fmNewFileSpec(drive, u"", u"\\")) {
      FioSetFsType(root, FS_TYPE_NTFS, kVolumeFlags);
      fmDeleteFileSpec(root);
    }
  }
  Copier c{src, dst, options, result, std::mt19937(options.seed),
           std::vector<uint8_t>(std::max<uint32_t>(options.readBuffer, 10)), 0};
  // The empty path is the root: its entries are copied, but the root directory itself never goes
  // through copyObject.
  c.walk("");
  // The table is a local variable, so it is unhooked before it goes out of scope.
  host::setVolumes(nullptr);
  // If the only failure was, say, a socket noted with code 0, the result is -1 rather than 0.
  if (c.firstRc == 0 && !result->failures.empty()) c.firstRc = -1;
  return c.firstRc;
}
