// The directory and name a restore writes an object through (restore_target.h).
#include "fileio/stream/restore_target.h"

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "host/win_error.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

uint32_t fioRelativeToRoot(const fileSpec* spec, const std::string& path, std::string* rootPath,
                           std::string* relative) {
  if (uint32_t rc = ucLinuxPath((std::u16string(spec->fs) + u"\\").c_str(), rootPath)) return rc;
  std::string base = *rootPath;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (path.compare(0, base.size(), base) != 0) return host::kErrInvalidParameter;
  if (base == "/") {
    *relative = path.substr(1);
  } else if (path.size() == base.size()) {
    relative->clear();
  } else if (path[base.size()] == '/') {
    *relative = path.substr(base.size() + 1);
  } else {
    return host::kErrInvalidParameter;
  }
  while (!relative->empty() && relative->back() == '/') relative->pop_back();
  return 0;
}

uint32_t fioOpenTargetOf(const fileSpec* spec, const std::string& path, fioRestoreTarget* out) {
  out->dir.reset();
  out->name.clear();
  std::string root, relative;
  uint32_t err = fioRelativeToRoot(spec, path, &root, &relative);
  if (err == host::kErrInvalidParameter) {
    // A name outside its file space's root: only its own directory is the
    // root then, so the object itself is still never followed.
    TRACE(TR_FILEOPS, "fioOpenTargetOf(): '%s' does not lie below its file space's root.\n",
          path.c_str());
    return host::openParentOf(path, &out->dir, &out->name);
  }
  if (err != 0) return err;
  std::string dir, leaf = ".";
  const size_t slash = relative.find_last_of('/');
  if (!relative.empty()) {
    dir = slash == std::string::npos ? "" : relative.substr(0, slash);
    leaf = slash == std::string::npos ? relative : relative.substr(slash + 1);
  }
  if (leaf == "..") return host::kErrCantResolveFilename;
  if ((err = host::fileSystem().openBeneath(root, dir, &out->dir))) return err;
  out->name = leaf;
  return 0;
}

int fioOpenRestoreTarget(const fileSpec* spec, const qsChar* name, fioRestoreTarget* out) {
  out->dir.reset();
  out->name.clear();
  if (spec == nullptr || name == nullptr) return RC_INVALID_PARM;
  const int alias = spec->bUseVolAlias ? 1 : 0;
  std::string path;
  uint32_t err = ucLinuxPath(name, &path);
  if (err == 0) err = fioOpenTargetOf(spec, path, out);
  if (err == host::kErrCantResolveFilename) {
    out->dir.reset();
    TRLOGW(TR_FILEOPS, u"'%s' lies below a symbolic link; not restored through it.\n", name);
    return RC_ACCESS_DENIED;
  }
  return err == 0 ? RC_OK : TransWin32RC(err, u"fioOpenRestoreTarget()", alias);
}
