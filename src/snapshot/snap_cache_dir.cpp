// The snapshot cache directory, its excludes, mount points and the client
// cache directory.
#include "snapshot/snap_cache_dir.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/registry.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "fileio/volume/mount_points.h"
#include "options/ie_list.h"
#include "options/mx_pattern.h"
#include "options/opt_set.h"
#include "snapshot/snap_vol_list.h"

namespace {

// The trace calls format with %s, so UTF-16 names are turned into UTF-8 strings. The result is a
// temporary, and its c_str() holds until the end of the statement that uses it.
std::string u8(const std::u16string& s) { return host::toUtf8(s); }

// Copies all or nothing. A text that does not fit leaves dest unchanged, which lets
// psGetCacheDirPath try a shorter one in the same buffer. The terminator needs its own place: the
// 12 characters of "qlnlvsacache" fail with size 12 and fit with size 13.
bool put(qsChar* dest, size_t size, const std::u16string& text) {
  if (dest == nullptr || text.size() >= size) return false;
  std::memcpy(dest, text.data(), text.size() * sizeof(qsChar));
  dest[text.size()] = 0;
  return true;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return host::fileSystem().stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Works from the leaf upwards by recursion and creates on the way back. For "/a/b/c" with only
// "/a" present, the calls reach "/a", return 0, and then "/a/b" and "/a/b/c" are made. The first
// failing parent stops the chain and its code is returned.
uint32_t makeDirectories(const std::string& path) {
  if (path.empty() || isDirectory(path)) return 0;
  const size_t slash = path.find_last_of('/');
  // A slash at position 0 means the parent is the root, so there is nothing further up to make.
  if (slash != std::string::npos && slash > 0) {
    if (uint32_t rc = makeDirectories(path.substr(0, slash))) return rc;
  }
  const uint32_t rc = host::fileSystem().mkdir(path, 0700);
  // Another thread or process may create the directory between the check above and mkdir. That
  // counts as success, but a plain file of the same name keeps the error.
  return rc == host::kErrAlreadyExists && isDirectory(path) ? 0 : rc;
}

}  // namespace

int psGetSnapshotCacheFixedDir(qsChar* buf, size_t size) {
  if (buf == nullptr) return RC_INVALID_PARM;
  return put(buf, size, kSnapshotCacheDirName) ? 0 : RC_NO_MEMORY;
}

int psBuildSnapshotCacheExcludePath(const qsChar* volume, qsChar* out, size_t size) {
  if (volume == nullptr || out == nullptr) return RC_INVALID_PARM;
  std::u16string path = volume;
  // "C:" and "C:\" both give "C:\qlnlvsacache". An empty volume gives "\qlnlvsacache".
  if (path.empty() || path.back() != u'\\') path += u'\\';
  path += kSnapshotCacheDirName;
  return put(out, size, path) ? 0 : RC_NO_MEMORY;
}

int psCheckDupSnapshotCacheExclList(ieListSet* entries, int func, const qsChar* rawForm, int* found) {
  if (rawForm == nullptr || found == nullptr) return RC_INVALID_PARM;
  if (entries == nullptr) return 0;
  if (func == FUNC_IE_DIR) {
    // Directory excludes are kept as compiled patterns, so each one is turned back into text
    // before it can be compared. The one buffer serves all entries, and c_str() ends the
    // comparison at the terminator.
    std::u16string text(IE_PATTERN_TEXT_CHARS, u'\0');
    for (const DirExclEntry* e = entries->dirExList; e != nullptr; e = e->next) {
      if (e->pattern == nullptr) continue;
      if (mxPatternToText(e->pattern, text.data(), text.size() * sizeof(qsChar)) != 0) continue;
      if (StriCmp(text.c_str(), rawForm) == 0) {
        TRACE(TR_SNAPSHOT, "Found existing DIR exclude!\n");
        *found = 1;
        return 0;
      }
    }
    return 0;
  }
  for (const InclExclEntry* e = entries->fileInExList; e != nullptr; e = e->next) {
    // The function must match as well as the text, so an exclude for another function with the
    // same pattern does not count as a duplicate.
    if (e->modeIE != IE_EXCLUDE || e->funcIE != func || e->rawText == nullptr) continue;
    if (StriCmp(e->rawText, rawForm) == 0) {
      TRACE(TR_SNAPSHOT, "Found existing FILE exclude!\n");
      *found = 1;
      return 0;
    }
  }
  return 0;
}

int psBuildSnapshotCacheExclList(optStruct* optBlock, const qsChar* volume, unsigned char source) {
  if (optBlock == nullptr || volume == nullptr) return RC_INVALID_PARM;
  ieListSet* set = mxGetIEListSet(optBlock);
  if (set == nullptr) return RC_INVALID_PARM;
  // Without this return an empty volume would produce excludes for "\qlnlvsacache", which name no
  // volume.
  if (volume[0] == 0) return 0;
  // The tag belongs to the whole set, so it is saved before the generated statements are added and
  // put back below. Otherwise statements processed later would carry the generated source too.
  const uint32_t savedTag = mxGetIESourceTag(set);
  mxSetIESourceTag(set, PS_SNAP_CACHE_EXCL_SOURCE);
  // Room for the volume, a separator, the name and terminators. "C:" gives 2 + 2 + 13 = 17
  // characters, where "C:\qlnlvsacache" needs 16 with its terminator.
  std::u16string path(StrLen(volume) + 2 + sizeof kSnapshotCacheDirName / sizeof(char16_t), u'\0');
  int rc = psBuildSnapshotCacheExcludePath(volume, path.data(), path.size());
  if (rc == 0) {
    // Cuts the unused zeros off; they would otherwise end up inside the statements joined from
    // path below.
    path.resize(StrLen(path.c_str()));
    int found = 0;
    psCheckDupSnapshotCacheExclList(set, FUNC_IE_DIR, path.c_str(), &found);
    if (found == 0) {
      const std::u16string statement = u"EXCLUDE.DIR \"" + path + u"\"";
      optProcessOptionStringW(optBlock, statement.c_str(), 1, source);
      TRACE(TR_SNAPSHOT, "psBuildSnapshotCacheExclList(): exclude.dir added\n");
    }
    const std::u16string pattern = path + u"\\...\\*";
    // The directory search may have set found to 1, and the search leaves it alone when nothing
    // matches, so it has to be cleared again.
    found = 0;
    psCheckDupSnapshotCacheExclList(set, FUNC_IE_ARCHIVE, pattern.c_str(), &found);
    if (found == 0) {
      const std::u16string statement = u"EXCLUDE.ARCHIVE \"" + pattern + u"\"";
      optProcessOptionStringW(optBlock, statement.c_str(), 1, source);
      TRACE(TR_SNAPSHOT, "psBuildSnapshotCacheExclList(): exclude.archive added\n");
    }
  }
  mxSetIESourceTag(set, savedTag);
  return 0;
}

int psHandleMountPoint(const qsChar* path, qlnSnapVolumeList_t* node) {
  if (path == nullptr || node == nullptr) return RC_INVALID_PARM;
  bool isMount = false;
  // A failed test is treated like a path that is no mount point: the node stays as it is and the
  // caller sees success.
  if (fioIsVolumeMountPoint(path, &isMount) != 0 || !isMount) return 0;
  const std::u16string src = node->srcVolName != nullptr ? node->srcVolName : u"";
  std::u16string name;
  const int rc = fioVolumeNameOf(src.c_str(), &name);
  if (rc != 0) {
    TRACE(TR_SNAPSHOT, "%s(): GetVolumeNameForMountPoint() failed rc=%d\n", "psHandleMountPoint", rc);
    return rc;
  }
  // The copy is made before the old name is freed, so running out of memory leaves the node with a
  // valid name.
  qsChar* copy = StrDup(name.c_str());
  if (copy == nullptr) return RC_NO_MEMORY;
  if (node->vmpVolName != nullptr) StrFree(node->vmpVolName);
  node->vmpVolName = copy;
  TRACE(TR_SNAPSHOT, "%s(): '%s' is a volume mount point on FS '%s'\n", "psHandleMountPoint",
        u8(path).c_str(), u8(src).c_str());
  return 0;
}

int psCreateCacheDir(const qsChar* path) {
  if (path == nullptr || path[0] == 0) return RC_SUBFILE_DIR;
  std::string lpath;
  if (host::clientPathToLinux(path, &lpath) != 0 || lpath.empty()) return RC_SUBFILE_DIR;
  return makeDirectories(lpath) == 0 ? 0 : RC_SUBFILE_DIR;
}

int psGetCacheDirPath(qsChar* buf, size_t size) {
  if (buf == nullptr || size == 0) return 0;
  buf[0] = 0;
  std::u16string dir;
  host::RegValue v;
  // The value is read into buf's bytes, as the registry call would.
  if (host::registry().getValue(host::RegHive::LocalMachine, kBackupClientKey, u"Path", &v) == 0 &&
      v.data.size() <= size * sizeof(qsChar)) {
    dir = host::regDecodeString(v);
  }
  if (dir.empty()) dir = u".";
  // Avoids a doubled separator: "C:\client\" becomes "C:\client" and then "C:\client\cache".
  if (dir.back() == u'\\') dir.pop_back();
  std::u16string path = dir + u"\\cache";
  // A directory too long for buf falls back to the relative path, which takes 7 characters and a
  // terminator.
  if (!put(buf, size, path)) put(buf, size, u".\\cache");
  return 0;
}
