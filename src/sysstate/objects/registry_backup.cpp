/*
 * Saves registry hives as files under the staging root, in two layouts that meet in
 * backupRegistryKey. For a hive set, NTmkRegistryDirPath must run first: the RegistryDirs it fills
 * feed buildRegFilePath and both NTBackupRegistry overloads, which share saveHiveSet. For the hive
 * list, regBackupWin2kReg empties the layout and passes one path per hive to ProcessRegistryEntry,
 * which reads the key back out of the path. Mind the answers: backupRegistryKey and getUserKey
 * give 1 for success, the other int functions 0, and lookupUserName a Windows error number.
 */
#include "sysstate/objects/registry_backup.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/rc.h"
#include "fileio/ops/ps_file_helpers.h"
#include "host/file_system.h"
#include "host/host_root.h"
#include "host/registry_hive.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "platform/system_drive.h"

namespace {

// The drive letter only holds a place: regBackupWin2kReg has regOnSystemDrive replace it before
// the path is used.
constexpr const qsChar* kRegStagingRoot = u"x:\\qelm.sys";
constexpr const qsChar* kHiveListRoot = u"\\W2KReg";
// ProcessRegistryEntry uses only the length of this text, to step over that part of a path; the
// text is not compared, so "\REGISTRY" in capitals passes too.
constexpr const qsChar* kRegistryPrefix = u"\\Registry";

// Folds only the letters A to Z (by adding 32); any other character, accented letters included,
// must be identical to compare equal.
bool regSameNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Overwrites the first character, so "x:\qelm.sys" becomes "c:\qelm.sys" on a system drive c. The
// path must therefore start with a drive letter; an empty one comes back empty.
std::u16string regOnSystemDrive(std::u16string path) {
  if (!path.empty()) path[0] = psGetSystemDrive();
  return path;
}

// Creates a staging directory and its parents, owner only (as the
// administrators and the system alone may use staging files).
int makeStagingDir(const std::u16string& dir) {
  std::string linux;
  if (uint32_t rc = host::clientPathToLinux(dir, &linux)) return static_cast<int>(rc);
  TRACEW(TR_NTREGISTRY, u"NTmkRegistryDirPath(): making '%s'\n", dir.c_str());
  return static_cast<int>(host::makeDirs(linux, 0700));
}

// The directory name of a profile folder.
std::u16string profileDirName(const std::u16string& profile) {
  // buildRegFilePath saves the .DEFAULT hive as the file "Users\Default", so a profile folder of
  // that name needs another directory name: "default" becomes "default.user".
  return regSameNoCase(profile, u"Default") ? profile + u".user" : profile;
}

const char* rootName(host::RegHive root) {
  return root == host::RegHive::Users ? "HKEY_USERS" : "HKEY_LOCAL_MACHINE";
}

// Removes path when it exists: true when it is gone.
bool regRemoveIfThere(const std::string& path) {
  struct stat st;
  uint32_t rc = host::fileSystem().lstat(path, &st);
  // A missing file or parent directory counts as gone. Any other lstat error skips the removal and
  // is reported as a failure below.
  if (rc == host::kErrFileNotFound || rc == host::kErrPathNotFound) return true;
  if (rc == host::kErrSuccess) rc = host::fileSystem().remove(path);
  if (rc != host::kErrSuccess) {
    TRACE(TR_NTREGISTRY, "backupRegistryKey(): DeleteFile: rc = %u\n", rc);
    return false;
  }
  return true;
}

}  // namespace

int NTmkRegistryDirPath(bool makeCurrentUserDir, const qsChar* stagingRoot, const qsChar* layoutRoot,
                        RegistryDirs* dirs) {
  if (stagingRoot == nullptr || layoutRoot == nullptr || dirs == nullptr) return RC_INVALID_PARM;
  std::u16string root = stagingRoot;
  // The size test comes first so that root[1] exists; the colon there guarantees that
  // regOnSystemDrive replaces a drive letter and nothing else.
  if (root.size() < 3 || root[1] != u':') return RC_INVALID_PARM;
  // Filled locally and moved to *dirs at the very end, so a failure leaves the caller's structure
  // as it was, though directories already made stay on disk.
  RegistryDirs made;
  made.computerRoot = regOnSystemDrive(root) + layoutRoot + u"\\" + host::computerName();
  made.machine = made.computerRoot + u"\\Machine";
  made.users = made.computerRoot + u"\\Users";
  if (int rc = makeStagingDir(made.machine)) return rc;
  if (int rc = makeStagingDir(made.users)) return rc;
  if (makeCurrentUserDir && !host::isLocalSystem()) {
    std::u16string profile;
    // Here a missing profile ends the call with an error, whereas saveHiveSet just skips a user
    // key that has none.
    const uint32_t rc = lookupUserName(host::processUserSid(), &profile);
    if (rc == host::kErrSuccess) {
      made.currentUser = made.users + u"\\" + profileDirName(profile);
      if (int mk = makeStagingDir(made.currentUser)) return mk;
    } else {
      TRACE(TR_NTREGISTRY, "NTmkRegistryDirPath(): the current user has no profile: %u\n", rc);
      return static_cast<int>(rc);
    }
  }
  *dirs = std::move(made);
  return RC_OK;
}

std::u16string buildRegFilePath(uint32_t hiveBit, const RegistryDirs& dirs, const std::u16string& profile,
                                const std::u16string& userKey) {
  // The whole value is compared, not single bits. REG_HIVE_MACHINE (0xF000000, the four machine
  // bits together) has its own case, but a mixture such as SAM with SECURITY (0x3000000) matches
  // none and gives "".
  switch (hiveBit) {
    case REG_HIVE_USERS: return dirs.users + u"\\" + profileDirName(profile) + u"\\" + userKey;
    case REG_HIVE_DEFAULT: return dirs.users + u"\\Default";
    case REG_HIVE_SAM: return dirs.machine + u"\\Sam";
    case REG_HIVE_SECURITY: return dirs.machine + u"\\Security";
    case REG_HIVE_SYSTEM: return dirs.machine + u"\\System";
    case REG_HIVE_SOFTWARE: return dirs.machine + u"\\Software";
    case REG_HIVE_MACHINE: return dirs.machine + u"\\*";
    case REG_HIVE_ALL_USERS: return dirs.users + u"\\*";
    case REG_HIVE_ALL: return dirs.computerRoot + u"\\*";
  }
  return u"";
}

// The keys are listed anew on each call and *index is a position in that list, so the caller
// starts at 0 and passes the same variable back. With ".DEFAULT", "S-1", "S-2", the first call
// skips to 1, answers "S-1" and leaves 2. The end also answers 1, so the caller must test for an
// empty name.
int getUserKey(std::u16string* name, uint32_t* index) {
  std::vector<std::u16string> keys;
  if (uint32_t rc = host::registry().listSubkeys(host::RegHive::Users, u"", &keys)) {
    TRACE(TR_NTREGISTRY, "getUserKey(): RegEnumKeyEx: RC=%u\n", rc);
    return 0;
  }
  while (*index < keys.size() && regSameNoCase(keys[*index], u".default")) ++*index;
  if (*index >= keys.size()) {
    TRACE(TR_NTREGISTRY, "getUserKey(): No User Key available\n");
    name->clear();
    return 1;
  }
  *name = keys[(*index)++];
  return 1;
}

uint32_t lookupUserName(const std::u16string& sid, std::u16string* profile) {
  std::u16string path;
  const uint32_t rc = host::regGetString(host::RegHive::LocalMachine,
                                         std::u16string(REG_PROFILE_LIST_KEY) + u"\\" + sid,
                                         u"ProfileImagePath", &path);
  if (rc != host::kErrSuccess) return rc;
  // "C:\Users\ann" gives "ann", and a value without a separator is taken whole. A trailing
  // separator leaves an empty name, which is refused below.
  const size_t cut = path.find_last_of(u"\\/");
  *profile = cut == std::u16string::npos ? path : path.substr(cut + 1);
  // A folder name that would leave the users directory is refused, never
  // taken for a SID without a profile (whose hive is skipped).
  if (profile->empty() || *profile == u"." || *profile == u"..") return host::kErrInvalidData;
  return host::kErrSuccess;
}

int backupRegistryKey(host::RegHive root, const std::u16string& key, const std::u16string& file) {
  // Measured on the Windows name in UTF-16 units, before it is converted to a Linux path.
  if (file.size() > REG_FILE_NAME_MAX) {
    TRACE(TR_NTREGISTRY, "backupRegistryKey(): file name of %zu characters: rc = %d\n", file.size(),
          static_cast<int>(RC_PATH_TOO_LONG));
    return 0;
  }
  std::string linux;
  if (host::clientPathToLinux(file, &linux) != host::kErrSuccess) return 0;
  // Windows' RegSaveKey refuses a file that already exists, so leftovers of an earlier save go
  // first. If either cannot be removed, the key is not saved.
  if (!regRemoveIfThere(linux) || !regRemoveIfThere(linux + ".log")) return 0;
  const uint32_t rc = host::regSaveKey(root, key, linux);
  if (rc != host::kErrSuccess) {
    TRACEW(TR_NTREGISTRY, u"backupRegistryKey(): RegSaveKey of %s: rc = %u\n", key.c_str(), rc);
    return 0;
  }
  return 1;
}

namespace {

// The saves of a hive set, in order; each file is told to progress (when
// given) before and after its save and added to created (when given).
// machineFailure is the code of a machine or default hive not saved.
int saveHiveSet(uint32_t set, const RegistryDirs& dirs, const RegistryProgress* progress,
                std::vector<std::u16string>* created, int machineFailure, std::u16string* last) {
  struct Hive {
    uint32_t bit;
    host::RegHive root;
    const qsChar* key;
  };
  // The bits are tested one by one in this order, so composite sets need no entry of their own:
  // REG_HIVE_ALL_USERS (0xC00000) saves .DEFAULT from this table and then the user hives below.
  const Hive hives[] = {
      {REG_HIVE_SOFTWARE, host::RegHive::LocalMachine, u"SOFTWARE"},
      {REG_HIVE_SYSTEM, host::RegHive::LocalMachine, u"SYSTEM"},
      {REG_HIVE_SECURITY, host::RegHive::LocalMachine, u"SECURITY"},
      {REG_HIVE_SAM, host::RegHive::LocalMachine, u"SAM"},
      {REG_HIVE_DEFAULT, host::RegHive::Users, u".DEFAULT"},
  };
  auto save = [&](host::RegHive root, const std::u16string& key, const std::u16string& file) {
    // Listed before the save, so that a clean-up finds whatever it left.
    if (created) created->push_back(file);
    // Both tests are needed: the pointer is null for the overload without progress, and the
    // function it points to may be empty for the other.
    if (progress && *progress) (*progress)(rootName(root), key, file, REG_SAVE_STARTING);
    const bool saved = backupRegistryKey(root, key, file) != 0;
    if (progress && *progress) (*progress)(rootName(root), key, file, saved ? REG_SAVE_DONE : REG_SAVE_FAILED);
    return saved;
  };
  for (const auto& h : hives) {
    if ((set & h.bit) == 0) continue;
    TRACE(TR_NTREGISTRY, "NTBackupRegistry(): Saving %s\\%s Registry Key ...\n", rootName(h.root),
          host::toUtf8(h.key).c_str());
    const std::u16string file = buildRegFilePath(h.bit, dirs, u"", u"");
    // The first failure ends the whole set, user hives included. The code differs by overload,
    // which is why the caller passes it in.
    if (!save(h.root, h.key, file)) return machineFailure;
    *last = file;
  }
  if (set & REG_HIVE_USERS) {
    uint32_t index = 0;
    for (;;) {
      std::u16string sid;
      if (!getUserKey(&sid, &index)) {
        TRACE(TR_NTREGISTRY, "NTBackupRegistry(): Error obtaining current user key\n");
        return RC_SYSTEM_ERROR;
      }
      if (sid.empty()) break;
      std::u16string profile;
      const uint32_t rc = lookupUserName(sid, &profile);
      // Going on cannot loop forever, because getUserKey has already moved index past this key.
      if (rc == host::kErrFileNotFound) continue;  // a key without a profile (a classes key)
      if (rc != host::kErrSuccess) return RC_SYSTEM_ERROR;
      const std::u16string file = buildRegFilePath(REG_HIVE_USERS, dirs, profile, sid);
      // Cuts the SID's name off, leaving the profile's directory. The fixed hives need no such
      // step, as their directories come from NTmkRegistryDirPath.
      if (makeStagingDir(file.substr(0, file.find_last_of(u'\\'))) != 0) return RC_SYSTEM_ERROR;
      if (!save(host::RegHive::Users, sid, file)) return RC_SYSTEM_ERROR;
      *last = file;
    }
  }
  return RC_OK;
}

}  // namespace

int NTBackupRegistry(uint32_t set, const RegistryDirs& dirs, std::u16string* lastPath) {
  std::u16string last;
  if (int rc = saveHiveSet(set, dirs, nullptr, nullptr, RC_REG_KEY_NOT_SAVED, &last)) return rc;
  // Several files are described by a pattern instead of the last name. Other mixtures keep the
  // last file: SAM with SECURITY gives "Machine\Sam", since SAM is saved second. On failure
  // *lastPath is not written.
  if (set == REG_HIVE_ALL_USERS || set == REG_HIVE_MACHINE || set == REG_HIVE_ALL) {
    last = buildRegFilePath(set, dirs, u"", u"");
  } else if (set == REG_HIVE_USERS) {
    last = buildRegFilePath(REG_HIVE_ALL_USERS, dirs, u"", u"");
  }
  *lastPath = last;
  return RC_OK;
}

int NTBackupRegistry(uint32_t set, const RegistryDirs& dirs, std::vector<std::u16string>* created,
                     const RegistryProgress& progress) {
  if (created == nullptr) return RC_INVALID_PARM;
  std::u16string last;
  return saveHiveSet(set, dirs, &progress, created, RC_SYSTEM_ERROR, &last);
}

int ProcessRegistryEntry(const std::u16string& stagingRoot, const std::u16string& path) {
  // For "c:\qelm.sys" this is 11 + 7 + 9 = 27 characters, so
  // "c:\qelm.sys\W2KReg\REGISTRY\MACHINE\SAM\x" leaves "\MACHINE\SAM\x". The caller must pass the
  // same staging root the path was built from.
  const size_t skip = stagingRoot.size() + std::char_traits<qsChar>::length(kHiveListRoot) +
                      std::char_traits<qsChar>::length(kRegistryPrefix);
  if (path.size() <= skip) return RC_INVALID_PARM;
  const std::u16string_view rest = std::u16string_view(path).substr(skip);
  host::RegHive root;
  size_t at;
  if (rest.substr(0, 9) == u"\\MACHINE\\") {
    root = host::RegHive::LocalMachine;
    at = 9;
  } else if (rest.substr(0, 6) == u"\\USER\\") {
    root = host::RegHive::Users;
    at = 6;
  } else {
    return RC_INVALID_PARM;
  }
  // The key is the single name up to the next backslash. "\MACHINE\SAM" with nothing after it is
  // refused, as is an empty key in "\MACHINE\\x".
  const size_t end = rest.find(u'\\', at);
  if (end == std::u16string_view::npos || end == at) return RC_INVALID_PARM;
  const std::u16string key(rest.substr(at, end - at));
  // The hive's file comes from the registry: none of its names may climb
  // out of the staging directory.
  for (size_t start = skip; start <= path.size();) {
    // Both kinds of slash end a name here, so "a/../b" is caught as well as "a\..\b".
    size_t stop = path.find_first_of(u"\\/", start);
    if (stop == std::u16string::npos) stop = path.size();
    const std::u16string_view name = std::u16string_view(path).substr(start, stop - start);
    if (name == u"." || name == u"..") return RC_INVALID_PARM;
    start = stop + 1;
  }
  const std::u16string dir = path.substr(0, path.find_last_of(u'\\'));
  if (int rc = makeStagingDir(dir)) {
    TRACEW(TR_NTREGISTRY, u"Error creating directory: %s, rc = %d\n", dir.c_str(), rc);
    return rc;
  }
  if (!backupRegistryKey(root, key, path)) return RC_REG_KEY_NOT_SAVED;
  return RC_OK;
}

int regBackupWin2kReg(std::u16string* highLevel, std::u16string* lowLevel) {
  if (highLevel == nullptr || lowLevel == nullptr) return RC_INVALID_PARM;
  const std::u16string stagingRoot = regOnSystemDrive(kRegStagingRoot);
  const std::u16string layout = stagingRoot + kHiveListRoot;
  // Emptied before the list is read: the answer is the pattern "\*" over this directory, which
  // would also take in hives left by an earlier run.
  int rc = psFileRemoveDirTree(layout.c_str());
  if (rc != RC_OK) return rc;
  std::vector<host::RegHiveListEntry> hives;
  if (uint32_t err = host::regHiveList(&hives)) {
    TRACEW(TR_NTREGISTRY, u"regBackupWin2kReg(): error %u opening key %s\n", err, host::kRegHiveListKey);
    return RC_SYSTEM_ERROR;
  }
  // The outputs are left untouched here, so RC_OK alone does not tell the caller that they were
  // set.
  if (hives.empty()) {
    TRACE(TR_NTREGISTRY, "regBackupWin2kReg(): No registry node available.\n");
    return RC_OK;
  }
  for (const auto& hive : hives) {
    if (hive.file.empty()) continue;  // a hive without a file
    // The parts are joined without separators, so each must bring its own leading backslash:
    // "\REGISTRY\MACHINE\SAM" and "\config\SAM" give "...\W2KReg\REGISTRY\MACHINE\SAM\config\SAM".
    const std::u16string path = layout + hive.registryPath + hive.file;
    rc = ProcessRegistryEntry(stagingRoot, path);
    if (rc != RC_OK) {
      const std::string text = "Backup of the registry hive '" + host::toUtf8(path) + "' failed.";
      trNlLogPrintf(__FILE__, __LINE__, TR_NTREGISTRY, MSG_FUNCTION_FAILED, "ProcessRegistryEntry", text.c_str(),
                    rc, __FILE__, __LINE__);
      return rc;
    }
  }
  *highLevel = layout.substr(2);
  *lowLevel = u"\\*";
  return RC_OK;
}
