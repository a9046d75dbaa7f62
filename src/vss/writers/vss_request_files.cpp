// The requestor's members that put a component's file requests into its
// lists and the request's snapshot volumes, and that expand the rows of
// the system-file tables against the disk.
#include <new>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/nls/msg_numbers.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/names/fs_names.h"
#include "fileio/names/operand_parse.h"
#include "fileio/volume/fs_startup.h"
#include "fileio/volume/w2k_functions.h"
#include "operation/objsets/obj_enum.h"
#include "options/mx_pattern.h"
#include "platform/os_version.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"
#include "vss/requestor/vss_report.h"
#include "vss/requestor/vss_requestor.h"
#include "vss/writers/vss_file_requests.h"

namespace {

constexpr char kAddFn[] = "AddFileToRequest";
constexpr char kAddMethod[] = "VssRequestor::AddFileToRequest";
constexpr uint32_t kVolumeNameChars = 512;
constexpr uint32_t kFileAttributeDirectory = 0x10;

const char* yesNo(int32_t b) { return b ? "true" : "false"; }

// Writes into a buffer of fixed size and cuts it at the terminator. On failure *unc keeps its old
// value, which the import branch of AddFileToRequest makes use of.
int uncNameOf(const std::u16string& path, std::u16string* unc) {
  std::u16string out(PS_UNC_NAME_CHARS, u'\0');
  const int rc = psGetUncName(out.data(), path.c_str());
  if (rc != 0) return rc;
  out.resize(std::char_traits<char16_t>::length(out.c_str()));
  *unc = std::move(out);
  return 0;
}

// "\\host\c$" as "c:"; the name itself when it has no local form.
std::u16string nonUncNameOf(const std::u16string& volume) {
  std::u16string out(PS_UNC_NAME_CHARS, u'\0');
  int sub = 0, same = 0;
  // The size of the output buffer is given in bytes here, not in characters.
  if (psGetNonUncName(volume.c_str(), out.data(), out.size() * sizeof(qsChar), &sub, &same) != 0) return volume;
  out.resize(std::char_traits<char16_t>::length(out.c_str()));
  return out;
}

// The VSS volume name of a mount point; 0 or the Win32 error.
uint32_t volumeNameFor(const std::u16string& mountPoint, std::u16string* name) {
  if (fioW2k.GetVolumeNameForVolumeMountPoint == nullptr) return 1;  // ERROR_INVALID_FUNCTION
  std::u16string out(kVolumeNameChars, u'\0');
  const uint32_t err = fioW2k.GetVolumeNameForVolumeMountPoint(mountPoint.c_str(), out.data(), kVolumeNameChars);
  if (err != 0) return err;
  // Forces a terminator before the length is measured, so the scan cannot leave the buffer.
  out[kVolumeNameChars - 1] = 0;
  out.resize(std::char_traits<char16_t>::length(out.c_str()));
  *name = std::move(out);
  return 0;
}

// Match function for the list's find: 0 means the volume's UNC name equals the key.
int snapshotVolumeMatch(const void* data, const void* key) {
  return StriCmp(static_cast<const vssSnapshotVolume*>(data)->uncName.c_str(),
                 static_cast<const qsChar*>(key));
}

int entryMatch(const void* data, const void* key) {
  const auto* e = static_cast<const objEnumObjEntry*>(data);
  const auto* k = static_cast<const vssFileEntry*>(key);
  // Gives 0, a match, only when both pattern and path are equal; the pattern is compared first and
  // a difference there skips the path.
  return StriCmp(e->filePattern, k->fileSpec.c_str()) != 0 || StriCmp(e->pathName, k->path.c_str()) != 0;
}

// Keeps the component's volume names unique by a linear search. A null vector means the caller
// does not want them.
void addComponentVolume(std::vector<std::u16string>* volumes, const std::u16string& volume) {
  if (volumes == nullptr) return;
  for (const std::u16string& v : *volumes)
    if (StriCmp(v.c_str(), volume.c_str()) == 0) return;
  volumes->push_back(volume);
  TRACE(TR_VSS, "%s(): added volume '%s' to component volume list\n", kAddFn, vssU8(volume).c_str());
}

}  // namespace

// The list stores untyped pointers, so the cast is needed for the destructor to run and free the
// three strings.
void vssFreeSnapshotVolume(void* volume) { delete static_cast<vssSnapshotVolume*>(volume); }

// Works in two halves: the request goes into list, then its volume is worked out and noted in the
// two volume lists. With exclude set, the second half is skipped; in export mode, the first. An
// error in the second half leaves the request in list, so callers must not take a failure to mean
// that list is unchanged. The cluster disk case is the one that takes the request out again.
int VssRequestor::AddFileToRequest(const vssFileEntry& entry, qsLinkedList* list, qsLinkedList* snapshotVolumes,
                                   std::vector<std::u16string>* componentVolumes, int exclude) {
  if (list == nullptr) return RC_INVALID_PARM;
  std::u16string unc;
  if (int rc = uncNameOf(entry.path, &unc)) {
    VSS_REPORT(kAddMethod, rc, "psGetUncName() for path '%s' returned %d", vssU8(entry.path).c_str(), rc);
    return rc;
  }
  if (exclude) {
    // For path "C:\Data" on host "h", pattern "*.log" and recursive set, this gives
    // "\\h\c$\Data\...\*.log"; without recursive the "...\" part is missing.
    std::u16string pattern = unc + u"\\" + (entry.recursive ? u"...\\" : u"") + entry.fileSpec;
    mxMatchChars chars{};
    mxSetMatchChars(MX_KIND_LOCAL_WINDOWS, &chars);
    // mxCompile gets a writable copy, so that pattern stays as built for the messages and for the
    // entry.
    std::u16string text = pattern;
    std::vector<uint16_t> compiled(MX_COMPILED_MAX / sizeof(uint16_t));
    size_t length = 0;
    // The compiled form is thrown away. The call is a check, so that a bad pattern is reported
    // here together with its text.
    const int crc = mxCompile(text.data(), compiled.data(), MX_COMPILED_MAX, &length, chars, MX_MODE_DEFAULT);
    if (crc != 0) {
      VSS_REPORT(kAddMethod, crc, "mxCompile failed for pattern '%s'", vssU8(pattern).c_str());
      return crc;
    }
    objEnumObjEntry* e = objEnumNewObjEntry(entry.recursive, 0, unc.c_str(), entry.fileSpec.c_str(), nullptr);
    // kept stays null when either allocation fails, so one test below covers both.
    qsChar* kept = e != nullptr ? StrDup(pattern.c_str()) : nullptr;
    if (kept == nullptr) {
      objEnumFreeObjEntry(e);
      VSS_REPORT(kAddMethod, RC_NO_MEMORY, "No memory to allocate object enumeration structure");
      return RC_NO_MEMORY;
    }
    // The pattern as it compiled: the set that walks the list compiles it
    // again (objEnumAddExclude).
    MEM_FREE(e->extra);
    // From here the entry holds the string, and the failure path below frees the entry alone.
    e->extra = kept;
    TRACE(TR_VSS, "%s(): add exclude statement for '%s' path = %s, filespec = %s, recursive = %s\n", kAddFn,
          vssU8(pattern).c_str(), vssU8(unc).c_str(), vssU8(entry.fileSpec).c_str(), yesNo(entry.recursive));
    if (list->addLast(list, e) == nullptr) {
      objEnumFreeObjEntry(e);
      return RC_NO_MEMORY;
    }
    return 0;
  }
  // An export collects volumes and their names, not files, so list gets nothing from this call.
  if (!exportMode) {
    objEnumObjEntry* e = objEnumNewObjEntry(entry.recursive, 0, unc.c_str(), entry.fileSpec.c_str(),
                                            entry.alternateLocation.c_str());
    if (e == nullptr || list->addLast(list, e) == nullptr) {
      objEnumFreeObjEntry(e);
      VSS_REPORT(kAddMethod, RC_NO_MEMORY, "No memory to allocate object enumeration structure");
      return RC_NO_MEMORY;
    }
    TRACE(TR_VSS, "%s(): add spec to backup path = %s, filespec = %s, recursive = %s\n", kAddFn,
          vssU8(unc).c_str(), vssU8(entry.fileSpec).c_str(), yesNo(entry.recursive));
  }
  int prc = 0;
  fileSpec* spec = parseBackOperand((unc + u"\\").c_str(), &prc, 1);
  if (spec == nullptr) {
    VSS_REPORT(kAddMethod, prc, "parseBackOperand for path '%s' returned %d", vssU8(unc).c_str(), prc);
    return prc;
  }
  // The parts are copied out before the spec is freed, and a null part becomes an empty text. The
  // volume, such as "\\h\c$", is the key for both volume lists; rest is needed just for the import
  // look-up.
  std::u16string volume = spec->fs != nullptr ? spec->fs : u"";
  const std::u16string rest =
      std::u16string(spec->hl != nullptr ? spec->hl : u"") + (spec->ll != nullptr ? spec->ll : u"");
  fmDeleteFileSpec(spec);

  if (importMode) {
    std::u16string drive, volumeName;
    // The import file is searched with a local path: "\\h\c$" and "\Data\" become "c:\Data\".
    const std::u16string lookup = nonUncNameOf(volume) + rest;
    if (int rc = ReadFromImportFile(lookup.c_str(), &drive, &volumeName)) {
      VSS_REPORT(kAddMethod, rc, "ReadFromImportFile() failed.");
      return rc;
    }
    std::u16string driveUnc;
    // A drive without a UNC form is used as it stands.
    if (uncNameOf(drive, &driveUnc) != 0) driveUnc = drive;
    // Replaces the parsed volume, so the component's volume list at the end also gets the imported
    // drive.
    volume = driveUnc;
    if (snapshotVolumes != nullptr && snapshotVolumes->find(snapshotVolumes, volume.c_str(), snapshotVolumeMatch) == nullptr) {
      auto* v = new (std::nothrow) vssSnapshotVolume{volume, volumeName, drive};
      if (v == nullptr || snapshotVolumes->addLast(snapshotVolumes, v) == nullptr) {
        delete v;
        return RC_NO_MEMORY;
      }
      TRACE(TR_VSS, "%s(): added volume '%s' to snapshot volume list.\n", kAddFn, vssU8(volume).c_str());
    }
  } else if (snapshotVolumes != nullptr &&
             snapshotVolumes->find(snapshotVolumes, volume.c_str(), snapshotVolumeMatch) == nullptr) {
    // The VSS name starts empty and stays so when the look-up below does not apply, that is,
    // outside export mode when psIsOsVersionAbove5 says no.
    auto* v = new (std::nothrow) vssSnapshotVolume{volume, u"", nonUncNameOf(volume)};
    if (v == nullptr) return RC_NO_MEMORY;
    if (exportMode || psIsOsVersionAbove5()) {
      // The mount point look-up wants a trailing "\", so "c:" becomes "c:\". This is a copy of its
      // own and stays valid after v is deleted.
      const std::u16string mountPoint = v->drive + u"\\";
      TRACE(TR_VSS, "%s(): tmpUncDrive is: '%s'\n", kAddFn, vssU8(mountPoint).c_str());
      std::u16string first;
      const uint32_t err = volumeNameFor(mountPoint, &first);
      if (err != 0) {
        // 0 when the mount point is not a drive letter path, which rules out the cluster test
        // below.
        const qsChar letter = mountPoint.size() > 1 && mountPoint[1] == u':' ? psUpperDriveChar(mountPoint[0]) : 0;
        delete v;
        // A volume that cannot be resolved because it is a cluster disk is no error: the file is
        // withdrawn from list, the user is told by a log message, and 0 is returned. Neither
        // volume list gets the disk, so it takes no part in the snapshot.
        if (letter != 0 && psIsClusterDisk(letter)) {
          TRACE(TR_VSS, "GetVolumeNameForVolumeMountPoint() for drive'%s' returned %d\n",
                vssU8(mountPoint).c_str(), static_cast<int>(err));
          TRACE(TR_VSS, "Ignore. Disk is cluster disk.\n");
          qsListNode* n = list->find(list, &entry, entryMatch);
          vssFileEntry uncEntry = entry;
          uncEntry.path = unc;
          // Requests are stored above under their UNC path, so a local entry.path is not found at
          // the first try and the search is repeated with the UNC form.
          if (n == nullptr) n = list->find(list, &uncEntry, entryMatch);
          if (n != nullptr) {
            list->remove(list, n);
            TRACE(TR_VSS, "%s(): backup path = '%s' filespec = '%s' wasremoveed from fileList.\n", kAddFn,
                  vssU8(unc).c_str(), vssU8(entry.fileSpec).c_str());
          } else {
            TRACE(TR_VSS, "%s(): backup path = '%s' filespec = '%s'wasn't found in list.\n", kAddFn,
                  vssU8(unc).c_str(), vssU8(entry.fileSpec).c_str());
          }
          trNlLogPrintf(__FILE__, __LINE__, TR_VSS, MSG_VSS_CLUSTER_DISK_FILE, vssU8(entry.path + u"\\" + entry.fileSpec).c_str(),
                        vssU8(mountPoint).c_str());
          return 0;
        }
        const int rc = TransWin32RC(err, u"GetVolumeNameForVolumeMountPoint", 0);
        VSS_REPORT(kAddMethod, RC_INVALID_PARM, "GetVolumeNameForVolumeMountPoint() for drive '%s' returned %d",
                   vssU8(mountPoint).c_str(), rc);
        // The caller gets this fixed code; the translated system error appears only in the report.
        return RC_INVALID_PARM;
      }
      TRACE(TR_VSS, "%s(): originalVolName (1) is: '%s'\n", kAddFn, vssU8(first).c_str());
      std::u16string second;
      // A volume can have more than one such name, so the first answer is looked up once more and
      // the result is preferred. If that fails, the first name is good enough and no error is
      // raised.
      if (volumeNameFor(first, &second) != 0) second = first;
      TRACE(TR_VSS, "%s(): originalVolName (2) is: '%s'\n", kAddFn, vssU8(second).c_str());
      v->volumeName = second;
      int wrc = 0;
      // Runs only for a volume not yet in snapshotVolumes, so further files on the same drive do
      // not write its pair again. Export mode wins over the ASR test flag when both are set.
      if (exportMode) {
        wrc = WriteToImportFile(v->drive.c_str(), v->volumeName.c_str());
      } else if (TF_RESTOREMACHINEASR.set) {
        wrc = WriteToVolMapFile(nullptr, nullptr, nullptr, nullptr, v->drive.c_str(), v->volumeName.c_str());
      }
      if (wrc != 0) {
        delete v;
        VSS_REPORT(kAddMethod, wrc, "WriteImportFile() failed.");
        return wrc;
      }
    }
    // Added last, once the name is resolved and written out, so the list does not hold a volume
    // whose set-up failed. Up to this point each error path has to delete v itself.
    if (snapshotVolumes->addLast(snapshotVolumes, v) == nullptr) {
      delete v;
      return RC_NO_MEMORY;
    }
    TRACE(TR_VSS, "%s(): added volume '%s' to snapshot volume list.\n", kAddFn, vssU8(volume).c_str());
  }
  // Also reached when the snapshot list already had the volume, since components may share one and
  // each needs it in its own list.
  addComponentVolume(componentVolumes, volume);
  return 0;
}

// Turns one table row into requests for what is really on the disk. The row's kind picks the base
// directory, the matches are gathered in adds, and mode decides where they go. A row whose
// directory or file is absent is skipped with a trace and counts as success, so tables may name
// files that a given system lacks.
int VssRequestor::AddOneSysFileEntry(const vssFileEntry& entry, qsLinkedList* list, qsLinkedList* snapshotVolumes,
                                     std::vector<std::u16string>* componentVolumes, int mode) {
  static const char kFn[] = "AddOneSysFileEntry";
  TRACE(TR_VSS, "%s(): Entering...\n", kFn);
  std::u16string dir;
  switch (entry.kind) {
    case 1: dir = systemDir; break;
    case 2: dir = systemDirUnc; break;
    case 3: dir = systemDrive; break;
    case 4: dir = systemDriveUnc; break;
    case 5: dir = windowsDir; break;
    default:
      TRACE(TR_VSS, "%s(): no base directory %d, skipping...\n", kFn, entry.kind);
      return 0;
  }
  // The row's path is relative to the base: "config" below "C:\Windows\system32" gives
  // "C:\Windows\system32\config". An empty path means the base itself.
  if (!entry.path.empty()) dir += u"\\" + entry.path;
  // Collected first and added after the search handle is closed, so no search is open while the
  // requests are processed.
  std::vector<vssFileEntry> adds;
  ucFindData fd{};
  uint32_t err = 0;
  // A recursive row without expand becomes a single request for the whole tree. Only the
  // directory's existence is tested; the pattern is passed on without looking for matches.
  if (entry.recursive && !entry.expand) {
    ucHandle h = uc_FindFirstFile(dir.c_str(), &fd, &err);
    if (h == UC_INVALID_HANDLE) {
      TRACE(TR_VSS, "%s(): Could not find dir : '%s', skipping...\n", kFn, vssU8(dir).c_str());
      return 0;
    }
    uc_FindClose(h);
    TRACE(TR_VSS, "%s(): Adding dir HL='%s', ll='%s'\n", kFn, vssU8(dir).c_str(), vssU8(entry.fileSpec).c_str());
    vssFileEntry add;
    add.path = dir;
    add.fileSpec = entry.fileSpec;
    add.recursive = 1;
    adds.push_back(add);
  } else {
    // Rows with expand come here even if recursive is set. They yield one non-recursive request
    // per file found directly in dir.
    const std::u16string search = entry.fileSpec.empty() ? dir : dir + u"\\" + entry.fileSpec;
    ucHandle h = uc_FindFirstFile(search.c_str(), &fd, &err);
    if (h == UC_INVALID_HANDLE) {
      TRACE(TR_VSS, "%s(): Could not find file : '%s', skipping...\n", kFn, vssU8(search).c_str());
      return 0;
    }
    bool first = true;
    do {
      if ((fd.attributes & kFileAttributeDirectory) == 0) {
        vssFileEntry add;
        add.path = dir;
        // The name found on disk is used, not the row's pattern, so each request names exactly one
        // file.
        add.fileSpec = fd.name;
        TRACE(TR_VSS, "%s(): Adding file HL='%s', ll='%s'\n", kFn, vssU8(dir).c_str(), vssU8(add.fileSpec).c_str());
        adds.push_back(add);
      }
      // Without expand the search ends after its first hit, whether that was a file or a
      // directory.
      if (first && !entry.expand) break;
      first = false;
    } while (uc_FindNextFile(h, &fd, &err));
    uc_FindClose(h);
  }
  for (const vssFileEntry& add : adds) {
    int rc;
    // Mode 2 requests a backup and notes the volumes. Mode 4 adds an exclude, which needs no
    // volumes and so passes null for both. Any other mode hands the file to AddFileToLinkedList,
    // which tries the exclude cache before list.
    if (mode == 2) {
      rc = AddFileToRequest(add, list, snapshotVolumes, componentVolumes, 0);
    } else if (mode == 4) {
      rc = AddFileToRequest(add, list, nullptr, nullptr, 1);
    } else {
      rc = AddFileToLinkedList(&add, list, nullptr);
    }
    // A failed add is traced and the loop goes on with the next file. The method still returns 0,
    // so callers learn of such a failure from the trace or the report, not from the return code.
    if (rc != 0)
      TRACE(TR_VSS, "%s(): adding '%s\\%s' returned %d\n", kFn, vssU8(add.path).c_str(), vssU8(add.fileSpec).c_str(), rc);
  }
  return 0;
}
