/*
 * Deletes, creates and probes single files and directories, and corrects the case of stored names
 * to match the disk. Most operations take a name out of a fileSpec record, call the uc_ layer and
 * turn a Win32 error into a client code through translate. The name routines share searchName:
 * NameCase wraps it for one path, fioNameCase uses it for ll, and pathCase walks hl by calling
 * NameCase per component. New names go back into the record through fmSetLl and fmSetHl. The one
 * piece of mutable state kept here is the atomic Unicode mode.
 */
#include "fileio/ops/fio_ops.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "common/string/char_funcs.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_messages.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/volume/w2k_functions.h"
#include "host/file_system.h"
#include "host/registry.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

// -1 means no mode has been set yet; it reads back as off and lets the first setter be recognised.
std::atomic<int> gUnicodeMode{-1};

const qsChar kEmptyName[1] = {0};

bool isEmpty(const qsChar* s) { return s == nullptr || s[0] == 0; }

// snapshotMode is 0 except in fioNameCase, which passes the record's alias flag so that its search
// errors are translated for that case.
int translate(uint32_t err, const qsChar* context, int snapshotMode = 0) {
  return TransWin32RC(err, context, snapshotMode);
}

// The system runs as a preinstallation environment.
bool preinstallation() {
  return host::registry().openKey(host::RegHive::LocalMachine,
                                  u"System\\CurrentControlSet\\Control\\MiniNT", false) == 0;
}

// The name must not be null. The tests run left to right, so no character behind the terminator is
// read.
bool isDotName(const qsChar* name) {
  return name[0] == u'.' && (name[1] == 0 || (name[1] == u'.' && name[2] == 0));
}

// The on-disk name of the object path names. The name as written is
// taken when it exists as written (on a case-sensitive volume an object
// may have twins that differ only in case, and the one written is the one
// meant); otherwise the directory is searched without regard to case,
// the upper-cased form of the name winning over other matches.
uint32_t searchName(const std::u16string& path, std::u16string* found) {
  // Splits at the last backslash: "C:\Dir\a.txt" gives the directory "C:\Dir" and the wanted name
  // "a.txt".
  size_t slash = path.find_last_of(u'\\');
  std::u16string wanted = slash == std::u16string::npos ? path : path.substr(slash + 1);
  std::u16string dir = slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
  ucFindData data;
  uint32_t err = 0;
  // The cheap probe comes first; a hit returns the name as the caller wrote it, without scanning
  // the directory.
  ucHandle h = uc_FindFirstFile(path.c_str(), &data, &err);
  if (h != UC_INVALID_HANDLE) {
    uc_FindClose(h);
    *found = wanted;
    return 0;
  }
  // A plain not-found is the one error that leads on to the scan. Others, a missing parent
  // directory among them, go straight back to the caller.
  if (err != host::kErrFileNotFound) return err;
  std::u16string upper = wanted;
  for (auto& c : upper) c = CharToUpper(c);
  h = uc_FindFirstFile((dir + u"\\*").c_str(), &data, &err);
  if (h == UC_INVALID_HANDLE) {
    // An error of 0 beside an invalid handle is turned into not-found, because 0 would tell the
    // caller that a name was found.
    return err == host::kErrFileNotFound || err == 0 ? host::kErrFileNotFound : err;
  }
  bool any = false;
  do {
    // In a do-while loop, continue still evaluates the condition, so the search moves on to the
    // next entry.
    if (StriCmp(data.name, wanted.c_str()) != 0) continue;
    // The first match is kept unless the upper-cased form turns up later. For "readme", the
    // entries "Readme" and then "README" give "README"; "Readme" and then "ReadMe" give "Readme".
    if (!any || upper == data.name) *found = data.name;
    any = true;
    if (upper == data.name) break;
  } while (uc_FindNextFile(h, &data, &err));
  uc_FindClose(h);
  return any ? 0u : static_cast<uint32_t>(host::kErrFileNotFound);
}

}  // namespace

int fioDelete(fileSpec* spec) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // The full name serves the trace messages, while the file system is reached through the access
  // name; the two can differ. A null from either getter is reported as lack of memory.
  const qsChar* full = fmGetFullName(spec);
  const qsChar* access = fmGetAccessFullName(spec);
  if (full == nullptr || access == nullptr) return RC_NO_MEMORY;
  uint32_t err = 0;
  uint32_t attrs = uc_GetFileAttributes(access, &err);
  // A missing file is an error here, unlike in psFileRemove, which counts it as done.
  if (attrs == UC_INVALID_FILE_ATTRIBUTES) {
    TRACEW(TR_FILEOPS, u"fioDelete(): GetFileAttributes() failed for '%s'; rc=%d\n", full,
           static_cast<int>(err));
    return translate(err, u"fioDelete(): DeleteFile");
  }
  if (attrs & UC_FILE_ATTRIBUTE_DIRECTORY) {
    TRACEW(TR_FILEOPS, u"fioDelete(): '%s' is a directory.  Can't delete.\n", full);
    return RC_OK;
  }
  // Windows rules refuse to delete a read-only file, so the attributes are reset before the
  // delete. The whole attribute word is replaced, not just the read-only bit.
  if (!uc_SetFileAttributes(access, UC_FILE_ATTRIBUTE_NORMAL, &err)) {
    return translate(err, u"fioDelete(): SetFileAttributes");
  }
  if (!uc_DeleteFile(access, &err)) return translate(err, u"fioDelete(): DeleteFile");
  return RC_OK;
}

int fioDirDelete(fileSpec* spec) {
  if (spec == nullptr) return RC_INVALID_PARM;
  std::u16string name;
  // In a preinstallation environment the path is put together from a non-UNC form of the file
  // space plus hl and ll; otherwise the access name is used as it is.
  if (preinstallation()) {
    std::unique_ptr<qsChar[]> local(new qsChar[FM_CANONICAL_CHARS]());
    // The size is passed in bytes, not characters. The buffer starts zeroed, and a failure code
    // from this call is returned untranslated.
    int sub = 0, same = 1;
    int rc = psGetNonUncName(spec->fs, local.get(), FM_CANONICAL_CHARS * sizeof(qsChar), &sub,
                             &same);
    if (rc != 0) return rc;
    name = std::u16string(local.get()) + spec->hl + spec->ll;
  } else {
    const qsChar* access = fmGetAccessFullName(spec);
    if (access == nullptr) return RC_NO_MEMORY;
    name = access;
  }
  uint32_t err = 0;
  uint32_t attrs = uc_GetFileAttributes(name.c_str(), &err);
  if (attrs == UC_INVALID_FILE_ATTRIBUTES) return translate(err, u"fioDirDelete(): DeleteDirectory");
  // The counterpart of the directory test in fioDelete: an object of the wrong kind yields RC_OK
  // and stays, so RC_OK alone does not prove a removal.
  if (!(attrs & UC_FILE_ATTRIBUTE_DIRECTORY)) {
    TRACEW(TR_FILEOPS, u"fioDirDelete(): '%s' is a file.  Can't delete.\n", name.c_str());
    return RC_OK;
  }
  if (!uc_RemoveDirectory(name.c_str(), &err)) {
    return translate(err, u"fioDirDelete(): RemoveDirectory");
  }
  return RC_OK;
}

int fioMakeDirectory(const qsChar* path, int secure) {
  if (path == nullptr) return RC_INVALID_PARM;
  uint32_t err = 0;
  // Creates one level; a missing parent is an error. Both branches leave their Win32 error in err,
  // so the trace and the translation at the end serve them both.
  if (!secure) {
    if (uc_CreateDirectory(path, nullptr, &err)) return RC_OK;
  } else {
    // Administrators and the system account only: on this platform the
    // directory is created for its owner alone, never wider for a moment.
    std::string linuxPath;
    // This branch does not go through uc_CreateDirectory, so it checks the length and maps the
    // path to Linux itself. A length of exactly UC_MAX_PATH_CREATEDIR still passes.
    size_t len = StrLen(path);
    if (len > UC_MAX_PATH_CREATEDIR) {
      err = host::kErrFilenameExceedRange;
    } else if ((err = host::volumes().toLinux(std::u16string_view(path, len), &linuxPath)) == 0) {
      err = host::fileSystem().mkdir(linuxPath, 0700);
    }
    if (err == 0) return RC_OK;
  }
  TRACE(TR_FILEOPS, "CreateDirectory(): Win32 RC=%d .\n", static_cast<int>(err));
  return translate(err, u"fioMakeDirectory:uc_CreateDirectory");
}

bool fioFileExists(const qsChar* path, uint32_t* sysErr) {
  uint32_t err = 0;
  bool exists = false;
  if (path != nullptr) {
    // Whether it is there: the attribute word itself is not needed.
    if (ucObjectThere(path, &err)) {
      exists = true;
      err = 0;
    } else if (err == host::kErrAccessDenied || err == host::kErrSharingViolation) {
      // Either error shows that something is there, so the answer is true, and err keeps its value
      // to tell the caller why the object could not be reached.
      exists = true;
    } else if (err == host::kErrFileNotFound || err == host::kErrPathNotFound) {
      err = 0;
    }
  } else {
    // A null path answers false with an error set, which tells it apart from a missing object,
    // where the error is 0.
    err = host::kErrInvalidParameter;
  }
  if (sysErr) *sysErr = err;
  return exists;
}

// The file systems here keep no short names: a record with none to give
// (or not of an NTFS-coded file space) needs nothing; one with a name gets
// message 1796 and false, as such a file system answers.
bool fioSetFileShortName(fileSpec* spec, const Attrib* attrib) {
  if (spec == nullptr || attrib == nullptr) return false;
  // One byte longer than the field and zeroed, so the copy is terminated even when the recorded
  // name fills the field completely.
  char recorded[sizeof attrib->dep.cAlternateFileName + 1] = {};
  std::memcpy(recorded, attrib->dep.cAlternateFileName, sizeof attrib->dep.cAlternateFileName);
  if (recorded[0] == 0 || attrib->fs != FS_TYPE_NTFS) return true;  // no name to give
  // The file systems here keep no short names: the name cannot be set.
  const qsChar* full = fmGetFullName(spec);
  trNlLogPrintf(__FILE__, __LINE__, TR_FILEOPS, MSG_FS_SHORT_NAME_NOT_SET, full != nullptr ? full : u"",
                recorded, "SetFileShortName", static_cast<int>(host::kErrNotSupported));
  return false;
}

bool fioIsDirEmpty(fileSpec* spec) {
  if (spec == nullptr) return true;
  // An hl that is just the delimiter, with no ll, is the root of the file space; it is answered
  // without a search.
  if (StrCmp(spec->hl, spec->dirDelimStr) == 0 && isEmpty(spec->ll)) return true;
  const qsChar* access = fmGetAccessFullName(spec);
  if (access == nullptr) return true;
  std::u16string pattern = std::u16string(access) + u"\\*";
  ucFindData data;
  uint32_t err = 0;
  ucHandle h = uc_FindFirstFile(pattern.c_str(), &data, &err);
  // Failures count as empty, so a true result does not prove that the directory was read.
  if (h == UC_INVALID_HANDLE) return true;
  bool empty = true;
  do {
    // The entries "." and ".." do not count as content; the first other name settles the answer
    // and ends the search.
    if (!isDotName(data.name)) {
      empty = false;
      break;
    }
  } while (uc_FindNextFile(h, &data, &err));
  uc_FindClose(h);
  return empty;
}

// Works in three steps, each feeding the next: the mount path gives the root path of its volume,
// that root gives the volume's name, and the volume name gives the list of paths it is mounted on.
// A step that fails ends the chain with a translated code.
int getVolumeNameForMountPoint(const qsChar* mountPath, qsChar* name) {
  if (mountPath == nullptr || name == nullptr) return RC_INVALID_PARM;
  // Cleared before the first call, so any later failure leaves the caller with an empty name.
  name[0] = 0;
  auto fail = [](uint32_t err, const char* call, const qsChar* context) {
    TRACE(TR_FILEOPS, "%s(): %s() returned Win32 RC = %lu\n", "getVolumeNameForMountPoint", call,
          static_cast<unsigned long>(err));
    return translate(err, context);
  };
  constexpr uint32_t kNotAvailable = 120;  // the function is not available here
  std::u16string volumePath(8193, u'\0');
  // Entries of the function table may be null; a null entry is treated as a call that failed with
  // kNotAvailable.
  uint32_t err = fioW2k.GetVolumePathName == nullptr
                     ? kNotAvailable
                     : fioW2k.GetVolumePathName(mountPath, volumePath.data(), 8193);
  if (err != 0) {
    return fail(err, "GetVolumePathName", u"getVolumeNameForMountPoint(): GetVolumePathName");
  }
  std::u16string volumeName(129, u'\0');
  err = fioW2k.GetVolumeNameForVolumeMountPoint == nullptr
            ? kNotAvailable
            : fioW2k.GetVolumeNameForVolumeMountPoint(volumePath.c_str(), volumeName.data(), 129);
  if (err != 0) {
    return fail(err, "GetVolumeNameForVolumeMountPoint",
                u"getVolumeNameForMountPoint(): GetVolumeNameForVolumeMountPoint");
  }
  std::u16string names(513, u'\0');
  uint32_t needed = 0;
  err = fioW2k.GetVolumePathNamesForVolumeName == nullptr
            ? kNotAvailable
            : fioW2k.GetVolumePathNamesForVolumeName(volumeName.c_str(), names.data(), 513, &needed);
  if (err != 0) {
    return fail(err, "GetVolumePathNamesForVolumeName",
                u"getVolumeNameForMountPoint(): GetVolumePathNamesForVolumeName");
  }
  // The list holds several strings, each with its own terminator, so c_str() stops after the first
  // path name.
  StrnCpy(name, names.c_str(), 512);
  // Index 512 is the last of the 513 characters the caller must supply; a longer name is cut there
  // and stays terminated.
  name[512] = 0;
  return RC_OK;
}

// ---- Names as they are on disk ----

int NameCase(const qsChar* path, qsChar* component, int inPlace) {
  if (path == nullptr || component == nullptr) return RC_INVALID_PARM;
  std::u16string found;
  uint32_t err = searchName(path, &found);
  if (err == host::kErrFileNotFound || err == host::kErrPathNotFound) {
    TRACEW(TR_FILEOPS, u"NameCase(): file '%s' not found.\n", path);
    return 105;
  }
  // More-data from the search is reported as a name that is too long, the code documented for
  // callers.
  if (err == host::kErrMoreData) err = host::kErrFilenameExceedRange;
  if (err != 0) return translate(err, u"NameCase(): FindFirstFile");
  // Leaves room for the terminator: with 260 characters available, the longest accepted name has
  // 259. The limit applies even when no terminator will be written.
  if (found.size() >= static_cast<size_t>(FIO_NAME_CASE_CHARS)) return RC_PATH_TOO_LONG;
  std::memcpy(component, found.data(), found.size() * sizeof(qsChar));
  if (inPlace) component[found.size()] = 0;
  return RC_OK;
}

int fioNameCase(fileSpec* spec) {
  if (spec == nullptr) return RC_INVALID_PARM;
  const qsChar* ll = spec->ll;
  // Nothing to look up: an empty ll, a dot name or a wildcard pattern names no single directory
  // entry, so the record stays as it is.
  if (isEmpty(ll) || StrCmp(ll, u"\\.") == 0 || StrCmp(ll, u"\\..") == 0 ||
      StrChr(ll, u'*') != nullptr || StrChr(ll, u'?') != nullptr) {
    return RC_OK;
  }
  const qsChar* full = fmGetAccessFullName(spec);
  if (full == nullptr) return RC_NO_MEMORY;
  std::u16string found;
  uint32_t err = searchName(full, &found);
  if (err == host::kErrFileNotFound || err == host::kErrPathNotFound) {
    TRACEW(TR_FILEOPS, u"fioNameCase(): file '%s' not found.\n", full);
    return 105;
  }
  if (err == host::kErrMoreData) {
    TRACE(TR_FILEOPS,
          "fioNameCase(): FindFirst: Win32 API Bug, remapping ERROR_MORE_DATA to "
          "ERROR_FILENAME_EXCED_RANGE\n");
    err = host::kErrFilenameExceedRange;
  }
  if (err != 0) return translate(err, u"fioNameCase(): FindFirstFile", spec->bUseVolAlias);
  // The name found has no separator, while ll starts with one: "\REPORT.txt" found as "Report.txt"
  // is stored as "\Report.txt".
  std::u16string newLl = std::u16string(spec->dirDelimStr) + found;
  return fmSetLl(spec, newLl.c_str());
}

namespace {

// The walk of fioPathCase (rebuild false: each component keeps its place
// and takes the case found; true: each becomes the name found).
int pathCase(fileSpec* spec, bool rebuild) {
  if (isEmpty(spec->hl)) return RC_OK;
  const qsChar* pathName = spec->bUseVolAlias ? fmGetAccessPathName(spec) : fmGetPathName(spec);
  if (pathName == nullptr) return RC_NO_MEMORY;
  std::u16string path = pathName;
  const std::u16string hl = spec->hl;
  size_t prefix;
  // Here the file space part has no fixed length, so its end is found by checking that the path
  // ends with hl. For "\\srv\c$\Docs\Work" and hl "\Docs\Work" the prefix is 18 - 10 = 8
  // characters.
  if (spec->bUncForm || spec->bUseVolAlias) {
    if (path.size() < hl.size() || path.compare(path.size() - hl.size(), hl.size(), hl) != 0) {
      return 105;
    }
    prefix = path.size() - hl.size();
  } else {
    const qsChar* fs = spec->fs;
    // Otherwise the file space must be a letter and a colon. The letter is upper-cased in the
    // working copy; spec->fs keeps its case.
    if (!(StrLen(fs) == 2 && WCharIsAlpha(fs[0]) && fs[1] == u':')) return 105;
    prefix = 2;
    path[0] = CharToUpper(path[0]);
  }
  // Holds the part already corrected, so each component is looked up beneath the on-disk names of
  // its parents. For "C:\docs\work" the look-ups are "C:\docs" and then, once "Docs" is found,
  // "C:\Docs\work".
  std::u16string cased = path.substr(0, prefix);
  std::u16string builtHl;
  size_t pos = prefix;
  while (pos < path.size()) {
    size_t start = pos;
    while (start < path.size() && path[start] == u'\\') ++start;
    // Backslashes at the end have no component behind them and are not carried into the new hl.
    if (start >= path.size()) break;
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    std::u16string sub = cased + path.substr(pos, end - pos);
    qsChar found[FIO_NAME_CASE_CHARS];
    int rc = NameCase(sub.c_str(), found, 1);
    if (rc != RC_OK) {
      TRACEW(TR_FILEOPS, u"fioPathCase: Failed: '%s %s', rc = %d (dec)\n", spec->fs, spec->hl, rc);
      return rc;
    }
    std::u16string component = rebuild ? std::u16string(found) : path.substr(start, end - start);
    // When the components keep their place, the name found is taken just where it differs by case
    // alone; otherwise the written component stays.
    if (!rebuild && StriCmp(component.c_str(), found) == 0) component = found;
    cased += path.substr(pos, start - pos) + component;
    builtHl += u"\\" + component;
    pos = end;
  }
  // The two results also differ in separators: builtHl puts one backslash before each component,
  // while cased keeps runs of backslashes as written.
  std::u16string newHl = rebuild ? builtHl : cased.substr(prefix);
  // hl is stored once, after the whole walk, so a component that fails leaves the record
  // unchanged.
  int rc = fmSetHl(spec, newHl.c_str());
  if (rc == RC_OK) TRACEW(TR_FILEOPS, u"fioPathCase: Cased to '%s %s'\n", spec->fs, spec->hl);
  return rc;
}

}  // namespace

int fioPathCase(fileSpec* spec) {
  if (spec == nullptr) return RC_INVALID_PARM;
  // A tilde in hl or ll may belong to an 8.3 short name, so such records take the rebuilding walk.
  if (StrChr(spec->hl, u'~') != nullptr || StrChr(spec->ll, u'~') != nullptr) {
    return fioPathCase2(spec);
  }
  return pathCase(spec, false);
}

int fioPathCase2(fileSpec* spec) {
  if (spec == nullptr) return RC_INVALID_PARM;
  return pathCase(spec, true);
}

int fioCompareNames(void*, const qsChar* a, const qsChar* b, void*, void*, void*, int caseFlag) {
  // Null a is tested first, so two nulls give 1 rather than 0.
  if (a == nullptr) return 1;
  if (b == nullptr) return -1;
  return caseFlag == 1 ? StrCmp(a, b) : StriCmp(a, b);
}

int fioBuildFullName(const fileSpec* spec, qsChar** text) {
  if (spec == nullptr || text == nullptr) return RC_INVALID_PARM;
  *text = nullptr;
  // An object read through a volume alias (a snapshot) is reached there,
  // as its data is.
  const qsChar* fs = spec->bUseVolAlias == 1 && spec->aliasFsName != nullptr ? spec->aliasFsName : spec->fs;
  size_t a = StrLen(fs), b = StrLen(spec->hl), c = StrLen(spec->ll);
  // Room for the three parts and a terminator: "C:", "\Docs" and "\a.txt" need 2 + 5 + 6 + 1 = 14
  // characters.
  auto* out = static_cast<qsChar*>(MEM_ALLOC((a + b + c + 1) * sizeof(qsChar)));
  if (out == nullptr) return RC_NO_MEMORY;
  // A part of length 0 is skipped, so its pointer does not reach memcpy.
  if (a) std::memcpy(out, fs, a * sizeof(qsChar));
  if (b) std::memcpy(out + a, spec->hl, b * sizeof(qsChar));
  if (c) std::memcpy(out + a + b, spec->ll, c * sizeof(qsChar));
  out[a + b + c] = 0;
  *text = out;
  return RC_OK;
}

int fioGetNativeNameType() { return 5; }

const qsChar* fioGetEmptyName() { return kEmptyName; }

void fioSetUnicodeFilenameMode(int mode) {
  // The exchange hands back the previous value, so exactly one caller sees -1 and writes the
  // trace, even when threads race. Any non-zero mode is stored as 1.
  int before = gUnicodeMode.exchange(mode ? 1 : 0);
  if (before == -1) {
    TRACE(TR_FS, "fioSetUnicodeFilenameMode(): Unicode filename mode set to %s\n",
          mode ? "TRUE" : "FALSE");
  }
}

int fioGetUnicodeFilenameMode() { return gUnicodeMode.load() == 1; }
