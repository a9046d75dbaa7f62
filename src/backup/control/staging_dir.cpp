/*
 * Gives a process its own directory below the staging base and clears away directories whose
 * processes have ended. baGetStagingDirectory optionally runs the clean-up, then builds base,
 * process part and name into one path and creates it. The clean-up reads process ids back out of
 * the directory names, has lingering mounts ended through the registered service table, and
 * removes a tree once mountBeneath finds no mount in it. The table gBrv is the shared state; until
 * something is registered it reports the product as not installed.
 */
#include "backup/control/staging_dir.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "fileio/ops/dir_path.h"
#include "host/file_system.h"
#include "host/system_facts.h"
#include "host/threads.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/client_dirs.h"

namespace {

constexpr const char* kGetFn = "baGetStagingDirectory()";
constexpr const char* kCleanFn = "baCleanupStagingDirectory()";
constexpr const char* kBrvFn = "brvCleanupLingeringMounts()";
constexpr const qsChar* kProcessTag = u"psID_";
// The directories below a staging directory that are searched for mounts
// before it is removed; deeper trees are kept rather than searched on.
constexpr int kMountSearchDepth = 64;

// The file and line logged are those of this helper, so fn and text are what identify the failing
// step.
void logFailure(const char* fn, const std::string& text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_GENERAL, MSG_FUNCTION_FAILED, fn, text.c_str(), rc, __FILE__,
                __LINE__);
}

std::string utf8(const std::u16string& s) { return host::toUtf8(s); }

bool contains(const std::u16string& s, const qsChar* part) { return s.find(part) != std::u16string::npos; }

// The staging base, ending in a backslash: the option's directory with
// "QLN\" below it, or the platform's default.
int stagingBase(const char* fn, std::u16string* base) {
  const optStruct* opt = optGetGlobalOptions();
  // "D:\work" and "D:\work\" both give "D:\work\QLN\". The platform's default below is taken as it
  // comes, with nothing appended.
  if (opt != nullptr && opt->v.stagingdirectory[0] != 0) {
    std::u16string dir = opt->v.stagingdirectory;
    // A value that ends in a backslash gets no second one.
    if (dir.back() != u'\\') dir += u'\\';
    *base = dir + u"QLN\\";
    return RC_OK;
  }
  qsChar* def = nullptr;
  const int rc = psGetDefaultStagingDir(&def);
  if (rc != RC_OK || def == nullptr) {
    logFailure(fn, rc == RC_NO_MEMORY ? "No Memory to build path" : "psGetDefaultStagingDir failed", rc);
    // A null directory reported with RC_OK becomes RC_NO_MEMORY, so a caller that sees RC_OK has a
    // base.
    return rc != RC_OK ? rc : RC_NO_MEMORY;
  }
  *base = def;
  memFree(def, MEM_SRC_FILE, __LINE__);
  return RC_OK;
}

// The process id that follows "psID_" in a name: digits only, at least
// one, not 0.
bool processIdOf(const std::u16string& name, uint32_t* pid) {
  const size_t at = name.find(kProcessTag);
  if (at == std::u16string::npos) return false;
  uint64_t value = 0;
  size_t i = at + std::char_traits<qsChar>::length(kProcessTag);
  const size_t first = i;
  for (; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i) {
    value = value * 10 + (name[i] - u'0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the digits run:
    // "psID_4294967296" is refused here.
    if (value > 0xFFFFFFFFull) return false;
  }
  // The digits must reach the end of the name: "psID_0042" gives 42, while "psID_", "psID_42x" and
  // "psID_0000" are refused.
  if (i == first || i != name.size() || value == 0) return false;
  *pid = static_cast<uint32_t>(value);
  return true;
}

// Whether anything below dir is the root of a mount (or cannot be looked
// at): such a directory is not removed, so that no removal ever reaches
// into a mounted volume.
bool mountBeneath(host::DirHandle* dir, int depth) {
  // Too deep to search counts as a mount, as do the failures below: a wrong true merely keeps a
  // directory, a wrong false would let the removal enter a mounted volume.
  if (depth > kMountSearchDepth) return true;
  std::string name;
  for (uint32_t rc = dir->next(&name); rc == RC_OK; rc = dir->next(&name)) {
    host::EntryStat st;
    if (dir->statEntry(name, false, &st) != 0) return true;
    // Tested before the type, so a mount on something other than a directory counts as well.
    if (st.mountRoot) return true;
    if (!S_ISDIR(st.st.st_mode)) continue;
    std::unique_ptr<host::DirHandle> sub;
    if (dir->openEntryDir(name, &sub) != 0 || mountBeneath(sub.get(), depth + 1)) return true;
  }
  return false;
}

// searchMounts and endMountsIn call each other, one level deeper each time; endMountsIn holds the
// depth limit.
int endMountsIn(const std::u16string& path, int depth);

// One directory of the lingering-mount search.
int searchMounts(const std::u16string& path, int depth) {
  std::string linux;
  if (host::clientPathToLinux(path, &linux) != 0) {
    logFailure(kBrvFn, "parseFullQName('" + utf8(path) + "') returned NULL .\n", RC_INVALID_FORMAT);
    return RC_INVALID_FORMAT;
  }
  std::unique_ptr<host::DirHandle> dir;
  // A directory that does not open is no error: a process that never had a mount area leaves
  // nothing to end.
  if (host::fileSystem().openDirHandle(linux, &dir) != 0) return RC_OK;
  int rc = RC_OK;
  std::string name;
  for (uint32_t n = dir->next(&name); n == 0; n = dir->next(&name)) {
    host::EntryStat st;
    if (dir->statEntry(name, false, &st) != 0 || !S_ISDIR(st.st.st_mode)) continue;
    const std::u16string entry = host::toUtf16(name);
    const std::u16string full = path + entry;
    // A two-character entry is judged by its full path, as the markers stand in the directories
    // above it, and is never searched itself. A longer entry is judged by its own name, so
    // unrelated directories are not entered.
    if (entry.size() == 2) {
      if (contains(full, u"BrvPol_") && contains(full, u"BrvVol_") && contains(full, u"letters") &&
          contains(full, u"BrvTS_")) {
        TRACE(TR_SNAPSHOT, "%s: ending the offload mount '%s'\n", kBrvFn, utf8(full).c_str());
        rc = baBrvSvc().endOffloadMount(full.c_str());
      }
    } else if (contains(entry, u"BrvPol_") || contains(entry, u"BrvVol_") || contains(entry, u"letters") ||
               contains(entry, u"BrvTS_")) {
      rc = endMountsIn(full + u"\\", depth + 1);
    }
  }
  return rc;
}

int endMountsIn(const std::u16string& path, int depth) {
  // Stopping here is not a failure. Mounts left deeper down are still covered, because
  // mountBeneath starts a level higher with the same limit and has the tree kept.
  if (depth > kMountSearchDepth) return RC_OK;
  return searchMounts(path, depth);
}

int notInstalledMounts(const qsChar*) { return RC_NOT_BUILT; }
bool notInstalled() { return false; }

baBrvServices notBuiltBrv() {
  baBrvServices s;
  s.installed = notInstalled;
  s.endOffloadMount = notInstalledMounts;
  return s;
}
const baBrvServices kNotBuiltBrv = notBuiltBrv();
// Must stay below kNotBuiltBrv: within a file, objects are initialised in order of definition, and
// this one copies it.
baBrvServices gBrv = kNotBuiltBrv;

}  // namespace

void baRegisterBrvServices(const baBrvServices* s) {
  if (s == nullptr) {
    gBrv = kNotBuiltBrv;
    return;
  }
  // Members left null in the given table keep their present value, so services can be registered
  // in parts.
  svcMerge(&gBrv, *s);
}
const baBrvServices& baBrvSvc() { return gBrv; }
const baBrvServices& baNotBuiltBrvServices() { return kNotBuiltBrv; }

std::u16string baStagingProcessPart(uint32_t pid) {
  char part[32];
  // The buffer suffices: the tag and the ten digits of the largest id take 15 characters. The
  // format must keep matching kProcessTag, by which processIdOf finds the id again.
  std::snprintf(part, sizeof part, "psID_%04u", static_cast<unsigned>(pid));
  return host::toUtf16(part);
}

int baGetStagingDirectory(const qsChar* name, int cleanup, qsChar** result) {
  TRACE(TR_ENTER, "=========> Entering baGetStagingDirectory()\n");
  // *result must be null on entry, so a path the caller still owns is not overwritten and lost.
  if (name == nullptr || result == nullptr || *result != nullptr) {
    logFailure(kGetFn, "Invalid parameter passed in.", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  if (cleanup != 0) baCleanupStagingDirectory();
  std::u16string base;
  int rc = stagingBase(kCleanFn, &base);
  if (rc != RC_OK) return rc;
  const std::u16string process = baStagingProcessPart(host::currentProcessId());
  const size_t nameLength = std::char_traits<qsChar>::length(name);
  // In effect name, base and process part may total 1,024 characters (1,279 less 255); 1,025 is
  // refused.
  if (nameLength + base.size() + process.size() + BA_STAGING_PATH_ROOM > BA_STAGING_PATH_MAX) {
    logFailure(kGetFn, "The staging directory's path is too long", RC_FULL_NAME_TOO_LONG);
    return RC_FULL_NAME_TOO_LONG;
  }
  std::u16string path = base + process + u"\\" + name + u"\\";
  fileSpec* spec = parseFullQName(path.c_str());
  if (spec == nullptr) {
    logFailure(kGetFn, "parseFullQName('" + utf8(path) + "') returned NULL", RC_INVALID_FORMAT);
    return RC_INVALID_FORMAT;
  }
  if (spec->fs == nullptr || spec->fs[0] == 0) {
    fmDeleteFileSpec(spec);
    logFailure(kGetFn, "StagingDir Path is not a valid drive", RC_INVALID_FORMAT);
    return RC_INVALID_FORMAT;
  }
  std::vector<qsChar> errorPath(FIO_MKDIR_PATH_MAX + 1, 0);
  rc = fioMkDirPath(spec, errorPath.data());
  fmDeleteFileSpec(spec);
  if (rc != RC_OK) {
    logFailure(kGetFn, "fioMkDirPath('" + utf8(path) + "') failed", rc);
    return rc;
  }
  path.pop_back();
  // Allocated with memAlloc because the caller releases it with memFree. *result is set after the
  // copy, so it stays null on every failure.
  auto* out = static_cast<qsChar*>(memAlloc((path.size() + 1) * sizeof(qsChar), MEM_SRC_FILE, __LINE__));
  if (out == nullptr) {
    logFailure(kGetFn, "No Memory to build tempPath", RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  std::memcpy(out, path.c_str(), (path.size() + 1) * sizeof(qsChar));
  *result = out;
  TRACE(TR_GENERAL, "baGetStagingDirectory(): staging directory '%s'\n", utf8(path).c_str());
  return RC_OK;
}

int baCleanupStagingDirectory() {
  TRACE(TR_ENTER, "=========> Entering baCleanupStagingDirectory()\n");
  std::u16string base;
  int rc = stagingBase(kCleanFn, &base);
  if (rc != RC_OK) return rc;
  std::string linuxBase;
  if (host::clientPathToLinux(base, &linuxBase) != 0) {
    logFailure(kCleanFn, "parseFullQName('" + utf8(base) + "') returned NULL .\n", RC_INVALID_FORMAT);
    return RC_INVALID_FORMAT;
  }
  // Guards the removal below: a default base without the marker may be a general directory, and
  // nothing in it is touched.
  if (!contains(base, u"QLN")) return RC_OK;
  std::unique_ptr<host::DirHandle> dir;
  if (host::fileSystem().openDirHandle(linuxBase, &dir) != 0) return RC_OK;  // nothing staged yet
  const uint32_t me = host::processUserId();
  std::string name;
  for (uint32_t n = dir->next(&name); n == 0; n = dir->next(&name)) {
    const std::u16string entry = host::toUtf16(name);
    uint32_t pid = 0;
    // Running processes, this one included, keep their directories. If an ended process's id has
    // been reused, its directory stays until the new holder ends too.
    if (!processIdOf(entry, &pid) || host::processRunning(pid)) continue;
    host::EntryStat st;
    // Another thread or process cleaning up may have removed the entry since it was listed, so
    // this is passed over without an error.
    if (dir->statEntry(name, false, &st) != 0) continue;
    // A link, another object or another user's directory stays as it is.
    if (!S_ISDIR(st.st.st_mode) || st.st.st_uid != me) {
      TRACE(TR_GENERAL, "%s: '%s' is not a staging directory of this user; left alone\n", kCleanFn,
            name.c_str());
      continue;
    }
    // Has to come before the mount search, which would otherwise keep the tree because of mounts
    // that could have been ended. Its code does not decide the removal; mountBeneath looks afresh.
    if (baBrvSvc().installed())
      rc = brvCleanupLingeringMounts((base + entry + u"\\" + BA_BRV_MOUNT_AREA + u"\\").c_str());
    std::unique_ptr<host::DirHandle> stale;
    if (dir->openEntryDir(name, &stale) != 0 || mountBeneath(stale.get(), 0)) {
      logFailure(kCleanFn, "'" + name + "' holds a mount or cannot be searched; it is kept", RC_ACCESS_DENIED);
      rc = RC_ACCESS_DENIED;
      continue;
    }
    stale.reset();
    host::RemoveTreeFailure failure;
    // Uses the name exactly as the directory returned it; the converted entry serves for the
    // process id and the client path.
    const uint32_t removed = host::fileSystem().removeTree(linuxBase + "/" + name, &failure);
    if (removed != 0) {
      logFailure(kCleanFn, "Unable to remove '" + failure.path + "'", static_cast<int>(removed));
      rc = static_cast<int>(removed);
    } else {
      TRACE(TR_GENERAL, "%s: removed the staging directory '%s' of ended process %u\n", kCleanFn,
            name.c_str(), static_cast<unsigned>(pid));
      rc = RC_OK;
    }
  }
  return rc;
}

int brvCleanupLingeringMounts(const qsChar* path) {
  TRACE(TR_ENTER, "=========> Entering brvCleanupLingeringMounts()\n");
  if (path == nullptr) {
    TRACE(TR_GENERAL, "brvCleanupLingeringMounts() RC_UNEXPECTED_ERROR.\n");
    logFailure(kBrvFn, "parseFullQName('(null)') returned NULL .\n", RC_INVALID_FORMAT);
    return RC_INVALID_FORMAT;
  }
  const std::u16string p = path;
  // Ending mounts is confined to staging areas: "D:\work\QLN\psID_0042\qlnBrevantDir\" is
  // searched, "D:\work\" returns RC_OK untouched.
  if (!contains(p, BA_BRV_MOUNT_AREA) || !contains(p, u"QLN") || !contains(p, kProcessTag)) return RC_OK;
  // searchMounts joins path and entry directly, so the backslash must be there. p cannot be empty
  // after the tests above, which makes back() valid.
  return endMountsIn(p.back() == u'\\' ? p : p + u"\\", 0);
}
