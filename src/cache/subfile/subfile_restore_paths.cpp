// The subfile restore list's working files, rebuild and final placement
// (see subfile_restore_list.h).
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cache/subfile/delta_rebuild.h"
#include "cache/subfile/subfile_restore_list.h"
#include "cache/subfile/subfile_restore_lock.h"
#include "cache/subfile/temp_dir_name.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fileio/links/ps_hsm.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/ps_file_helpers.h"
#include "host/beneath_dir.h"
#include "host/clock.h"
#include "host/file_system.h"
#include "host/mount_table.h"
#include "host/name_mapping.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "platform/pk_thread.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

using dclist::ListLock;
using dclist::utf8;

// The list with its pool.
bool pooled(const dcListObj* obj) { return dclist::usable(obj) && obj->pool != -1; }

// A copy in the list's pool (null without memory).
qsChar* poolCopy(dcListObj* obj, const std::u16string& s) {
  auto* p = static_cast<qsChar*>(mpAlloc(obj->pool, static_cast<int32_t>((s.size() + 1) * 2)));
  if (p != nullptr) std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(qsChar));
  return p;
}

const qsChar* modeLetter(uint32_t mode) {
  switch (mode) {
    case DC_RESTORE_MODE_CLASSIC: return u"C";
    case DC_RESTORE_MODE_NO_QUERY: return u"N";
    case DC_RESTORE_MODE_THIRD: return u"B";
    default: return u"U";
  }
}

std::u16string reconFileName(uint64_t baseId, const qsChar* letter) {
  qsChar buffer[40];
  makeReconFileName(buffer, baseId, letter);
  return buffer;
}

// The full name spec has with ll set to the component file of letter.
int nameComponent(fileSpec* spec, uint64_t baseId, const qsChar* letter, std::u16string* full) {
  if (int rc = fmSetLl(spec, reconFileName(baseId, letter).c_str())) return rc;
  const qsChar* name = fmGetFullName(spec);
  if (name == nullptr) return RC_NO_MEMORY;
  *full = name;
  return 0;
}

bool exists(const std::u16string& path) { return psFileExists(path.c_str()); }

// A ".." among the names of a path from outside (either delimiter).
bool climbs(const qsChar* s) {
  if (s == nullptr) return false;
  std::u16string part;
  for (const qsChar* p = s;; ++p) {
    if (*p == u'\\' || *p == u'/' || *p == 0) {
      if (part == u"..") return true;
      part.clear();
      if (*p == 0) return false;
    } else {
      part.push_back(*p);
    }
  }
}

// The Linux paths of a final path's root, and of the final path's
// directory and name relative to it. 0; 1921 (kErrCantResolveFilename)
// when the final path does not lie beneath the root; the volume table's
// error.
uint32_t placeOf(const qsChar* root, const qsChar* finalPath, std::string* rootPath,
                 std::string* relDir, std::string* leaf) {
  std::string path;
  if (uint32_t err = ucLinuxPath(root, rootPath)) return err;
  if (uint32_t err = ucLinuxPath(finalPath, &path)) return err;
  while (rootPath->size() > 1 && rootPath->back() == '/') rootPath->pop_back();
  const std::string base = *rootPath == "/" ? "" : *rootPath;
  if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 ||
      path[base.size()] != '/') {
    return host::kErrCantResolveFilename;
  }
  const std::string rel = path.substr(base.size() + 1);
  const size_t slash = rel.find_last_of('/');
  *relDir = slash == std::string::npos ? "" : rel.substr(0, slash);
  *leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (host::checkEntryName(*leaf) != 0 || *leaf == ".") return host::kErrCantResolveFilename;
  return 0;
}

// The directory root/rel, every missing one made (with mode), reached
// without following a link below root. 0 or the Win32 error (1921 for a
// link on the way).
uint32_t openDirsBeneath(const std::string& root, const std::string& rel,
                         std::unique_ptr<host::BeneathDir>* out, unsigned mode = 0777) {
  std::unique_ptr<host::BeneathDir> dir;
  if (uint32_t err = host::fileSystem().openBeneath(root, "", &dir)) return err;
  size_t at = 0;
  while (at <= rel.size()) {
    size_t end = rel.find('/', at);
    if (end == std::string::npos) end = rel.size();
    const std::string name = rel.substr(at, end - at);
    at = end + 1;
    if (name.empty() || name == ".") continue;
    std::unique_ptr<host::BeneathDir> sub;
    uint32_t err = dir->openSubdir(name, &sub);
    if (err == host::kErrPathNotFound || err == host::kErrFileNotFound) {
      TRACE(TR_DELTA, "SetDeltaPath: Creating Path '%s'\n", (dir->path() + "/" + name).c_str());
      err = dir->makeDir(name, mode);
      if (err == 0 || err == host::kErrAlreadyExists) err = dir->openSubdir(name, &sub);
    }
    if (err != 0) return err;
    dir = std::move(sub);
  }
  *out = std::move(dir);
  return 0;
}

// The final path of the arriving object (before any redirection), kept
// once per pair when it lies beneath the restore's destination; for the
// delta its directory is made beneath that destination.
int setFinalPath(dcListObj* obj, dcListItem* item, fileSpec* spec, int which) {
  const qsChar* full = fmGetFullName(spec);
  if (full == nullptr) return RC_NO_MEMORY;
  std::u16string root = obj->destination != nullptr ? obj->destination
                                                     : std::u16string(spec->fs) + u"\\";
  std::string rootPath, relDir, leaf;
  uint32_t err = climbs(spec->hl) || climbs(spec->ll) ? host::kErrCantResolveFilename
                                                      : placeOf(root.c_str(), full, &rootPath,
                                                                &relDir, &leaf);
  std::unique_ptr<host::BeneathDir> dir;
  if (err == 0 && which == DC_WHICH_DELTA) {
    err = openDirsBeneath(rootPath, relDir, &dir);
  } else if (err == 0) {
    // The base only looks: a directory still missing is made when the
    // delta arrives, a link on the way refuses the path now.
    err = host::fileSystem().openBeneath(rootPath, relDir, &dir);
    if (err == host::kErrPathNotFound || err == host::kErrFileNotFound) err = 0;
  }
  if (err != 0) {
    // A name from the server that would leave the destination, or reach it
    // through a symbolic link: the pair is not placed (its rebuild fails
    // with 646) and nothing is made outside the destination.
    TRLOGW(TR_DELTA, u"SetFinalPath: '%s' does not lie beneath '%s'; not restored there.\n", full,
           root.c_str());
    TRLOG(TR_DELTA, "SetFinalPath: rc = %d\n", static_cast<int>(err));
    return RC_ACCESS_DENIED;
  }
  if (item->finalPathSet) return 0;
  ListLock lock(obj, "setFinalPath");
  qsChar* copy = poolCopy(obj, full);
  qsChar* rootCopy = poolCopy(obj, root);
  if (copy == nullptr || rootCopy == nullptr) return RC_NO_MEMORY;
  item->finalPath = copy;
  item->finalRoot = rootCopy;
  item->finalPathSet = 1;
  return 0;
}

// Where below the file space's root the working directory of a component
// goes: the root of the mount that holds the component's final directory
// ("\mnt\usb", client form), "" when that is the file space's own. The
// rebuilt file is renamed from there to its final name, and a rename
// does not cross from one mount to another.
std::u16string mountOfFinalDir(const fileSpec* spec) {
  if (spec->fs == nullptr) return u"";
  std::string root, dir;
  if (ucLinuxPath((std::u16string(spec->fs) + u"\\").c_str(), &root) != 0) return u"";
  const std::u16string finalDir = std::u16string(spec->fs) + (spec->hl != nullptr ? spec->hl : u"");
  if (ucLinuxPath(finalDir.c_str(), &dir) != 0) return u"";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::shared_ptr<const std::vector<host::MountEntry>> table;
  if (host::currentMountTable(&table) != 0) return u"";
  const host::MountEntry* m = host::mountHolding(*table, dir);
  if (m == nullptr) return u"";
  const std::string base = root == "/" ? "" : root;
  if (m->point.size() <= base.size() + 1 || m->point.compare(0, base.size(), base) != 0 ||
      m->point[base.size()] != '/')
    return u"";  // the file space's own mount, or one above it
  return host::linuxToClientName(m->point.substr(base.size()));
}

int CreateReconDirPath(dcListObj* obj, fileSpec* spec) {
  const std::u16string mount = mountOfFinalDir(spec);
  ListLock lock(obj, "CreateReconDirPath");
  if (!obj->reconDirSet) {
    qsChar name[128];
    for (;;) {
      int rc = rcMakeSubfileDirName(name, nullptr, modeLetter(obj->restoreMode));
      if (rc != 0) return rc;
      if ((rc = fmSetHl(spec, name)) != 0) return rc;
      const qsChar* dir = fmGetPathName(spec);
      if (dir == nullptr) return RC_NO_MEMORY;
      if (!exists(dir)) break;
      // Taken: the name changes with the clock's second.
      host::clock().sleepMicros(250000);
    }
    if (int rc = setListObjReconDir(obj, name)) return rc;
  }
  if (int rc = fmSetHl(spec, (mount + obj->reconDir).c_str())) return rc;
  const qsChar* dir = fmGetPathName(spec);
  if (dir == nullptr) return RC_NO_MEMORY;
  // The working directories are made (owner-only) and reached beneath the
  // file space's root without following a link: a link named ~qlntemp, or
  // one in its place below it, would lead the components elsewhere.
  std::u16string path = dir;
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  std::string rootPath, relDir, leaf;
  uint32_t err = placeOf((std::u16string(spec->fs) + u"\\").c_str(), path.c_str(), &rootPath, &relDir, &leaf);
  std::unique_ptr<host::BeneathDir> made;
  if (err == 0) err = openDirsBeneath(rootPath, relDir.empty() ? leaf : relDir + "/" + leaf, &made, 0700);
  if (err != 0) {
    TRACE(TR_DELTA, "CreateReconDirPath: '%s' cannot be made where it belongs: rc = %u\n", utf8(dir).c_str(),
          static_cast<unsigned>(err));
    return err == host::kErrCantResolveFilename ? RC_ACCESS_DENIED : TransWin32Err(err, nullptr);
  }
  return 0;
}

int CheckFsList(dcListObj* obj, fileSpec* spec) {
  const qsChar* dir = fmGetPathName(spec);
  if (dir == nullptr) return RC_NO_MEMORY;
  std::u16string path = dir;
  while (!path.empty() && path.back() == u'\\') path.pop_back();
  ListLock lock(obj, "CheckFsList");
  if (obj->dirList->find(obj->dirList, path.c_str(), compareReconDir) != nullptr) return 0;
  auto* entry = static_cast<dcReconDirEntry*>(mpAlloc(obj->pool, sizeof(dcReconDirEntry)));
  if (entry == nullptr || (entry->path = poolCopy(obj, path)) == nullptr) return RC_NO_MEMORY;
  entry->removed = 0;
  return obj->dirList->addFirst(obj->dirList, entry) != nullptr ? 0 : RC_NO_MEMORY;
}

int setBasePath(dcListObj* obj, dcListItem* item, fileSpec* spec) {
  std::u16string rebuild, base, delta;
  if (int rc = nameComponent(spec, item->baseId, u"R", &rebuild)) return rc;
  TRACE(TR_DELTA, "setBasePath: Rebuild file '%s'.\n", host::toUtf8(rebuild).c_str());
  ListLock lock(obj, "SetBasePath");
  if (obj->restartFlag && !item->deltaReceived) {
    if (int rc = nameComponent(spec, item->baseId, u"D", &delta)) return rc;
    if (exists(delta)) {
      if ((item->deltaPath = poolCopy(obj, delta)) == nullptr) return RC_NO_MEMORY;
      item->deltaReceived = 1;
      TRACE(TR_DELTA, "setBasePath (Restart): Delta file '%s'.\n", host::toUtf8(delta).c_str());
    }
  }
  if (int rc = nameComponent(spec, item->baseId, u"B", &base)) return rc;
  if (item->encrypted) fmSetAltFullName(spec, base.c_str());
  TRACE(TR_DELTA, "setBasePath: Base    file '%s'.\n", host::toUtf8(base).c_str());
  item->basePath = poolCopy(obj, base);
  item->rebuildPath = poolCopy(obj, rebuild);
  return item->basePath != nullptr && item->rebuildPath != nullptr ? 0 : RC_NO_MEMORY;
}

int setDeltaPath(dcListObj* obj, dcListItem* item, fileSpec* spec) {
  ListLock lock(obj, "SetDeltaPath");
  if (obj->restartFlag && !item->baseReceived) {
    std::u16string rebuild, base;
    if (int rc = nameComponent(spec, item->baseId, u"R", &rebuild)) return rc;
    if (int rc = nameComponent(spec, item->baseId, u"B", &base)) return rc;
    if (exists(base)) {
      item->basePath = poolCopy(obj, base);
      item->rebuildPath = poolCopy(obj, rebuild);
      if (item->basePath == nullptr || item->rebuildPath == nullptr) return RC_NO_MEMORY;
      item->baseReceived = 1;
      TRACE(TR_DELTA, "setDeltaPath (Restart): Rebuild file '%s'.\n", host::toUtf8(rebuild).c_str());
      TRACE(TR_DELTA, "setDeltaPath (Restart): Base    file '%s'.\n", host::toUtf8(base).c_str());
    }
  }
  std::u16string delta;
  if (int rc = nameComponent(spec, item->baseId, u"D", &delta)) return rc;
  TRACE(TR_DELTA, "setDeltaPath: file '%s'.\n", host::toUtf8(delta).c_str());
  item->deltaPath = poolCopy(obj, delta);
  return item->deltaPath != nullptr ? 0 : RC_NO_MEMORY;
}

#ifdef QEL_TEST_HOOKS
// The FAILEDFILE / FAILEDRC test hook (test builds only): the named
// object's component is not recorded, so that its pair fails with 646.
bool injectedMissingComponent(const fileSpec* spec, int which) {
  if (!TF_FAILEDFILE.set || !TF_FAILEDRC.set || TF_FAILEDFILE.text == nullptr) return false;
  if (TF_FAILEDRC.value != RC_DIFF_MISSING_COMPONENT || which != DC_WHICH_DELTA) return false;
  const qsChar* ll = spec->ll;
  if (ll[0] == spec->dirDelim && ll[0] != 0) ++ll;
  if (StriCmp(ll, TF_FAILEDFILE.text) != 0) return false;
  const std::string name = utf8(spec->ll);
  std::printf("calculatePath(%s): Inject error <%d>\n", name.c_str(), TF_FAILEDRC.value);
  std::fflush(stdout);
  TRACE(TR_DELTA, "calculatePath(%s): TESTFLAG FAILEDFILE return error <%d> for pattern <%s>\n",
        name.c_str(), TF_FAILEDRC.value, TF_FAILEDFILE.text);
  return true;
}
#endif

// Removes a working file of the item and clears its path; false (traced)
// when it stays.
bool removeWorking(qsChar** path, const char* what, const char* who) {
  if (*path == nullptr) return true;
  if (psFileRemove(*path, nullptr) != 0) {
    TRACE(TR_DELTA, "%s: Couldn't remove %s file: %s\n", who, what, utf8(*path).c_str());
    return false;
  }
  *path = nullptr;
  return true;
}

bool checkArgs(dcListObj* obj, dcListItem* item) {
  return obj != nullptr && obj->itemList != nullptr && item != nullptr;
}

}  // namespace

void makeReconFileName(qsChar* buffer, uint64_t baseId, const qsChar* letter) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%d.%d", static_cast<int32_t>(baseId >> 32),
                static_cast<int32_t>(baseId & 0xFFFFFFFFu));
  std::u16string s = u"\\";
  for (const char* d = digits; *d != 0; ++d) s.push_back(static_cast<qsChar>(*d));
  if (letter != nullptr) s += letter;
  std::memcpy(buffer, s.c_str(), (s.size() + 1) * sizeof(qsChar));
}

int setListObjReconDir(dcListObj* obj, const qsChar* name) {
  if (obj == nullptr || obj->mutex == nullptr || obj->pool == -1 || name == nullptr)
    return RC_NO_MEMORY;
  // One working-directory name as the restore engine makes them: a name
  // saved by an interrupted restore cannot lead the files elsewhere.
  if (!rcIsTempDirName(name)) {
    TRACEW(TR_DELTA, u"setListObjReconDir: '%s' is no working-directory name.\n", name);
    return RC_INVALID_PARM;
  }
  ListLock lock(obj, "setListObjReconDir");
  qsChar* copy = poolCopy(obj, name);
  if (copy == nullptr) return RC_NO_MEMORY;
  obj->reconDir = copy;
  obj->reconDirSet = 1;
  return 0;
}

int setListObjDestination(dcListObj* obj, const qsChar* root) {
  if (obj == nullptr || obj->mutex == nullptr || root == nullptr) return RC_NO_MEMORY;
  if (root[0] == 0) return RC_INVALID_PARM;
  ListLock lock(obj, "setListObjDestination");
  if (obj->pool == -1 && (obj->pool = mpCreate(4, __FILE__, __LINE__)) == -1) return RC_NO_MEMORY;
  qsChar* copy = poolCopy(obj, root);
  if (copy == nullptr) return RC_NO_MEMORY;
  obj->destination = copy;
  return 0;
}

int calculatePath(dcListObj* obj, dcListItem* item, fileSpec* spec, int which) {
  if (!pooled(obj) || item == nullptr || spec == nullptr) return RC_NO_MEMORY;
  // The component goes into the working directory even when its final
  // path is refused, so that nothing is written at the refused name.
  const int finalRc = setFinalPath(obj, item, spec, which);
  if (finalRc == RC_NO_MEMORY) return finalRc;
  if (int rc = CreateReconDirPath(obj, spec)) return rc;
  if (int rc = CheckFsList(obj, spec)) return rc;
#ifdef QEL_TEST_HOOKS
  if (injectedMissingComponent(spec, which)) return 0;
#endif
  int rc = 0;
  if (which == DC_WHICH_BASE) {
    rc = setBasePath(obj, item, spec);
  } else if (which == DC_WHICH_DELTA) {
    rc = setDeltaPath(obj, item, spec);
  }
  return rc != 0 ? rc : finalRc;
}

int reconstructDeltaBase(dcListObj* obj, dcListItem* item) {
  if (!checkArgs(obj, item)) return RC_NO_MEMORY;
  const char* who = "reconstructDeltaBase";
  TRACE(TR_DELTA, "reconstructDeltaBase: Reconstructing DELTA/BASE pair\n");
  TRACE(TR_DELTA, "reconstructDeltaBase: Delta   Path: '%s'\n", utf8(item->deltaPath).c_str());
  TRACE(TR_DELTA, "reconstructDeltaBase: Base    Path: '%s'\n", utf8(item->basePath).c_str());
  TRACE(TR_DELTA, "reconstructDeltaBase: Rebuild Path: '%s'\n", utf8(item->rebuildPath).c_str());
  int rc = 0;
  // A pair whose final path was not recorded cannot be placed: no rebuild.
  if (item->deltaPath == nullptr || item->rebuildPath == nullptr || item->basePath == nullptr ||
      item->finalPath == nullptr) {
    rc = RC_DIFF_MISSING_COMPONENT;
  } else if (dcReconCopyToTemplate(item->deltaPath, item->rebuildPath) != 0) {
    rc = RC_DIFF_REBUILD_FAILED;
  }
  if (rc != 0) {
    TRLOG(TR_DELTA,
          "reconstructDeltaBase: Failed to restore reconstructed delta encoded file: rc = %d\n", rc);
    TRLOG(TR_DELTA, "reconstructDeltaBase: Failed Delta Path: '%s'\n",
          utf8(item->deltaPath).c_str());
  } else {
    uint64_t written = 0;
    rc = dcReconstruct(item->basePath, item->rebuildPath, item->deltaPath, &written);
    if (rc != 0) {
      TRLOG(TR_DELTA, "reconstructDeltaBase: Failed to reconstruct delta encoded file: rc = %d\n",
            rc);
      TRLOG(TR_DELTA, "reconstructDeltaBase: Failed Delta Path: '%s'\n",
            utf8(item->deltaPath).c_str());
      if (rc != RC_DISK_FULL) rc = RC_DIFF_REBUILD_FAILED;
    }
  }
  if (rc != 0) removeWorking(&item->deltaPath, "delta", who);
  removeWorking(&item->basePath, "base", who);
  removeWorking(&item->rebuildPath, "rebuild", who);
  return rc;
}

int reconstructVarnikDeltaBase(dcListObj* obj, dcListItem* item) {
  if (!checkArgs(obj, item)) return RC_NO_MEMORY;
  const char* who = "VARNIK - reconstructVarnikDeltaBase";
  TRACE(TR_SM, "VARNIK - reconstructVarnikDeltaBase: Reconstructing VARNIK DELTA/BASE pair\n");
  TRACE(TR_SM, "VARNIK - reconstructVarnikDeltaBase: Delta   Path: '%s'\n",
        utf8(item->deltaPath).c_str());
  TRACE(TR_SM, "VARNIK - reconstructVarnikDeltaBase: Base    Path: '%s'\n",
        utf8(item->basePath).c_str());
  int rc = 0;
  if (item->deltaPath == nullptr || item->basePath == nullptr || item->finalPath == nullptr) {
    rc = RC_DIFF_MISSING_COMPONENT;
  } else if (psRemoveVarnikReparsePoint1(item->deltaPath) != 0) {
    rc = RC_DIFF_REBUILD_FAILED;
  }
  if (rc != 0) {
    TRLOG(TR_SM,
          "VARNIK - reconstructVarnikDeltaBase: Failed to remove VARNIK reparse point from file: "
          "rc = %d\n",
          rc);
  } else {
    uint64_t written = 0;
    rc = dcReconstructVarnik(item->basePath, item->deltaPath, &written);
    if (rc != 0) {
      TRLOG(TR_SM, "VARNIK - reconstructVarnikDeltaBase: Failed to reconstruct VARNIK delta file: rc = %d\n",
            rc);
      if (rc != RC_DISK_FULL) rc = RC_DIFF_REBUILD_FAILED;
    }
  }
  if (rc != 0) removeWorking(&item->deltaPath, "delta", who);
  removeWorking(&item->basePath, "base", who);
  return rc;
}

int renameToFinalLocation(dcListObj* obj, dcListItem* item) {
  if (!checkArgs(obj, item)) return RC_NO_MEMORY;
  const char* who = "renameToFinalLocation";
  TRACE(TR_DELTA, "renameToFinalLocation: Renaming to final location\n");
  TRACE(TR_DELTA, "renameToFinalLocation: From Path: '%s'\n", utf8(item->deltaPath).c_str());
  TRACE(TR_DELTA, "renameToFinalLocation: To   Path: '%s'\n", utf8(item->finalPath).c_str());
  uint32_t err = host::kErrInvalidParameter;
  if (item->encrypted) {
    // The rebuild refuses encrypted pairs; a delta file never holds the
    // raw form of the whole file, so nothing is made from it.
    TRLOG(TR_DELTA,
          "renameToFinalLocation: Failed to reconstruct EFS file from delta encoded file: "
          "rc == %d.\n",
          RC_DIFF_REBUILD_FAILED);
  } else if (item->deltaPath != nullptr && item->finalPath != nullptr &&
             item->finalRoot != nullptr) {
    // One rename into the final directory, reached beneath the destination
    // without following a link: it replaces what stands there at once.
    std::string root, relDir, leaf, from;
    std::unique_ptr<host::BeneathDir> dir;
    host::EntryPin pin;
    err = placeOf(item->finalRoot, item->finalPath, &root, &relDir, &leaf);
    if (err == 0) err = ucLinuxPath(item->deltaPath, &from);
    if (err == 0) err = openDirsBeneath(root, relDir, &dir);
    if (err == 0) err = dir->pinEntry(".", &pin);
    if (err == 0) err = host::fileSystem().rename(from, pin.path() + "/" + leaf, true);
  }
  if (err == 0) {
    item->deltaPath = nullptr;
    item->done = 1;
    TRACE(TR_DELTA, "renameToFinalLocation: Restored reconstructed DELTA/BASE pair\n");
    TRACE(TR_DELTA, "renameToFinalLocation: Path: '%s'\n", utf8(item->finalPath).c_str());
    return 0;
  }
  TRLOG(TR_DELTA,
        "renameToFinalLocation: Failed to rename reconstructed delta encoded file: rc == %d.\n",
        static_cast<int>(err));
  TRLOG(TR_DELTA, "renameToFinalLocation: Failed Final Path: '%s'\n",
        utf8(item->finalPath).c_str());
  // Only what this operation made goes: the file at the final path, if
  // any, is the user's and stays as it was.
  removeWorking(&item->deltaPath, "delta", who);
  item->done = 0;
  return RC_DIFF_REBUILD_FAILED;
}
