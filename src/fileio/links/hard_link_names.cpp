// Finding a file's other names (psIsHardLink): the per-device index of
// names of files with more than one link.
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/links/hard_links.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/volume/fs_messages.h"
#include "host/file_system.h"
#include "host/name_mapping.h"
#include "host/win_error.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

using InodeKey = std::pair<uint64_t, uint64_t>;  // (st_dev, st_ino)

// The names (relative to the volume root, "\a\b") of every file with more
// than one link below one directory of one device.
struct DeviceIndex {
  std::map<InodeKey, std::vector<std::u16string>> names;
};

std::mutex gIndexMutex;
// Keyed by the Linux path of the walked directory.
std::map<std::string, DeviceIndex>* gIndexes = nullptr;

std::u16string clientName(const std::string& linuxRel) { return host::linuxToClientName(linuxRel); }

// Walks start (its Linux path) on device dev, never through a symbolic
// link nor onto another device; prefix is start's name below the volume.
void buildIndex(const std::string& start, uint64_t dev, const std::u16string& prefix,
                DeviceIndex* index) {
  host::FileSystem& fs = host::fileSystem();
  std::vector<std::string> pending{""};
  while (!pending.empty()) {
    const std::string rel = std::move(pending.back());
    pending.pop_back();
    const std::string dir = rel.empty() ? start : start + "/" + rel;
    std::unique_ptr<host::DirReader> reader;
    if (fs.openDir(dir, &reader) != 0) continue;
    std::string name;
    while (reader->next(&name) == 0) {
      const std::string childRel = rel.empty() ? name : rel + "/" + name;
      struct stat st {};
      if (fs.lstat(start + "/" + childRel, &st) != 0) continue;
      if (static_cast<uint64_t>(st.st_dev) != dev) continue;
      if (S_ISDIR(st.st_mode)) {
        pending.push_back(childRel);
      } else if (!S_ISLNK(st.st_mode) && st.st_nlink > 1) {
        index->names[{dev, static_cast<uint64_t>(st.st_ino)}].push_back(
            prefix + u"\\" + clientName(childRel));
      }
    }
  }
}

// The names of (dev, ino), each checked to be that file now: looked for
// beneath the file's own directory first, then beneath each directory
// above it up to start, until all nlink names are found. Names that lie
// together are found without walking the whole volume; every walked
// directory's index is kept for the files looked for after.
std::vector<std::u16string> linkNames(const std::string& volumeRoot, const std::string& start,
                                      const std::u16string& startPrefix, const std::string& fileDir,
                                      uint64_t dev, uint64_t ino, uint64_t nlink) {
  std::lock_guard<std::mutex> lock(gIndexMutex);
  if (gIndexes == nullptr) gIndexes = new std::map<std::string, DeviceIndex>();
  const InodeKey key{dev, ino};
  const bool within = fileDir.size() > start.size() && fileDir.compare(0, start.size(), start) == 0 &&
                      (start == "/" || fileDir[start.size()] == '/');
  std::string dir = within ? fileDir : start;
  std::vector<std::u16string> out;
  for (;;) {
    const bool top = dir == start;
    auto it = gIndexes->find(dir);
    // A file missing from the top's index was linked since it was made.
    if (it == gIndexes->end() || (top && it->second.names.count(key) == 0)) {
      const std::string below = top ? std::string() : dir.substr(start == "/" ? 0 : start.size());
      DeviceIndex index;
      buildIndex(dir, dev, startPrefix + clientName(below), &index);
      it = gIndexes->insert_or_assign(dir, std::move(index)).first;
    }
    out.clear();
    auto names = it->second.names.find(key);
    if (names != it->second.names.end()) {
      for (const std::u16string& n : names->second) {
        const std::string rel = host::clientToLinuxName(n);
        struct stat st {};
        if (host::fileSystem().lstat(volumeRoot + rel, &st) == 0 &&
            static_cast<uint64_t>(st.st_dev) == dev && static_cast<uint64_t>(st.st_ino) == ino) {
          out.push_back(n);
        }
      }
    }
    if (top || out.size() >= nlink) return out;
    const size_t cut = dir.find_last_of('/');
    dir = cut == std::string::npos || cut < start.size() ? start : dir.substr(0, cut == 0 ? 1 : cut);
    if (dir.size() < start.size()) dir = start;
  }
}

// The last component of a name (behind its last backslash).
std::u16string lastComponent(const std::u16string& name) {
  size_t slash = name.find_last_of(u'\\');
  return slash == std::u16string::npos ? name : name.substr(slash + 1);
}

// A file name that may have a generated short alias: longer than 8
// characters, or 7 or more before its last dot.
bool mayHaveShortAlias(const std::u16string& own) {
  if (own.size() > 8) return true;
  size_t dot = own.find_last_of(u'.');
  return dot != std::u16string::npos && dot >= 7;
}

bool isShortAlias(const std::u16string& link) {
  const std::u16string last = lastComponent(link);
  return last.size() >= 7 && last[6] == u'~';
}

int findInList(const void* data, const void* key) {
  return psCompareLinkName(static_cast<const qsChar*>(data), static_cast<const qsChar*>(key));
}

qsChar* trackedCopy(const std::u16string& s) {
  auto* out = static_cast<qsChar*>(MEM_ALLOC((s.size() + 1) * sizeof(qsChar)));
  if (out != nullptr) std::memcpy(out, s.c_str(), (s.size() + 1) * sizeof(qsChar));
  return out;
}

int noMemory(const char* what, const std::u16string& name) {
  TRACEW(TR_FILEOPS, u"%hs(): no memory for link name %s\n", what, name.c_str());
  return RC_NO_MEMORY;
}

}  // namespace

int psCompareLinkName(const qsChar* a, const qsChar* b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : 2;
  return std::u16string(a) == std::u16string(b) ? 0 : 2;
}

void psResetLinkIndex() {
  std::lock_guard<std::mutex> lock(gIndexMutex);
  delete gIndexes;
  gIndexes = nullptr;
}

int psIsHardLink(fileSpec* spec, qsLinkedList* hardLinks) {
  static const char kFn[] = "psIsHardLink";
  if (spec == nullptr) return RC_INVALID_PARM;
  const qsChar* full = fmGetFullName(spec);
  const qsChar* access = fmGetAccessFullName(spec);
  if (full == nullptr || access == nullptr) return RC_NO_MEMORY;
  const std::u16string accessName = access;
  const std::u16string fsName = fmGetAccessFsName(spec) ? fmGetAccessFsName(spec) : u"";

  std::string path, root;
  uint32_t err = ucLinuxPath(access, &path);
  struct stat st {};
  if (err == 0) err = host::fileSystem().lstat(path, &st);
  if (err == 0) err = ucLinuxPath((fsName + u"\\").c_str(), &root);
  if (err != 0) {
    TRACEW(TR_FILEOPS, u"%hs(): Could not open file <%s> error code is <%d>\n", kFn, full,
           static_cast<int>(err));
    return TransWin32RC(err, u"psIsHardLink(): CreateFile", 0);
  }
  if (TR_FILEOPS || TR_WIN2K) {
    TRACEW(TR_FILEOPS, u"%hs(): %s has %d link(s)\n", kFn, full, static_cast<int>(st.st_nlink));
  }
  if (S_ISDIR(st.st_mode) || st.st_nlink <= 1) return RC_OK;
  while (!root.empty() && root.back() == '/' && root.size() > 1) root.pop_back();
  const std::string rootSlash = root == "/" ? "" : root;

  // The file's own name below the volume, and the topmost directory on
  // its way from the root that lies on the file's device.
  if (accessName.size() < fsName.size()) return RC_INVALID_PARM;
  const std::u16string ownRel = accessName.substr(fsName.size());
  std::u16string prefix;
  std::string start = rootSlash.empty() ? "/" : rootSlash;
  {
    struct stat rs {};
    if (host::fileSystem().lstat(start, &rs) != 0 || rs.st_dev != st.st_dev) {
      // Descend component by component until the file's device begins.
      size_t at = 1;
      for (;;) {
        size_t next = ownRel.find(u'\\', at);
        if (next == std::u16string::npos) break;
        const std::u16string dirRel = ownRel.substr(0, next);
        const std::string linuxRel = host::clientToLinuxName(dirRel);
        struct stat ds {};
        if (host::fileSystem().lstat(rootSlash + linuxRel, &ds) == 0 && ds.st_dev == st.st_dev) {
          start = rootSlash + linuxRel;
          prefix = dirRel;
          break;
        }
        at = next + 1;
      }
    }
  }
  const size_t slash = path.find_last_of('/');
  const std::string fileDir = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
  const std::vector<std::u16string> names =
      linkNames(rootSlash, start, prefix, fileDir, static_cast<uint64_t>(st.st_dev),
                static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_nlink));

  if (spec->nameList == nullptr) {
    spec->nameList = qsListCreate(nullptr, spec->memPool);
    if (spec->nameList == nullptr) {
      TRACE(TR_FILEOPS, "%s(): Can not allocate file hardlinks list.\n", kFn);
      return RC_NO_MEMORY;
    }
  }
  const std::u16string own = lastComponent(ownRel);
  const bool aliasRule = mayHaveShortAlias(own);
  for (const std::u16string& link : names) {
    if (aliasRule && isShortAlias(link)) continue;
    if (link == ownRel) continue;
    qsChar* copy = mpStrDup(spec->memPool, link.c_str());
    if (copy == nullptr || spec->nameList->addLast(spec->nameList, copy) == nullptr) {
      return noMemory(kFn, link);
    }
    TRACEW(TR_FILEOPS, u"%hs(): add link to filespec %s\n", kFn, link.c_str());
    if (hardLinks != nullptr && hardLinks->find(hardLinks, link.c_str(), findInList) == nullptr) {
      qsChar* mine = trackedCopy(link);
      if (mine == nullptr) return noMemory(kFn, link);
      if (hardLinks->addLast(hardLinks, mine) == nullptr) {
        MEM_FREE(mine);
        return noMemory(kFn, link);
      }
    }
  }
  // The own name leads, in its local (non-UNC) form.
  std::u16string ownFull = accessName;
  if (ownFull.size() > 2 && ownFull[0] == u'\\' && ownFull[1] == u'\\') {
    qsChar local[UC_MAX_PATH + 1];
    int isSub = 0, same = 0;
    if (psGetNonUncName(ownFull.c_str(), local, sizeof local, &isSub, &same) == 0) ownFull = local;
  }
  qsChar* head = mpStrDup(spec->memPool, ownFull.c_str());
  if (head == nullptr || spec->nameList->addFirst(spec->nameList, head) == nullptr) {
    return noMemory(kFn, ownFull);
  }
  TRACEW(TR_FILEOPS, u"%hs(): add original link to filespec %s\n", kFn, ownFull.c_str());
  return RC_OK;
}
