/*
 * Works out the root path of a file space, asks the host about that root and fills the statistics
 * record from the answers. The root is chosen first, because resolving a name may set the drive
 * letter and mount-point flag in the fileSpec that later steps read. Drive kind, exclusion
 * settings, volume information, space figures and the alias check then follow, and most failures
 * end the run early. The file-system type found is finally recorded through FioSetFsType. A
 * separate check decides, per file, whether a hard link has already been dealt with.
 */
#include "fileio/volume/fs_stat.h"

#include <cstring>
#include <memory>
#include <string>

#include "common/string/char_funcs.h"
#include "common/trace/trace.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/links/hard_links.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_name_parts.h"
#include "fileio/names/fs_names.h"
#include "fileio/names/fs_text.h"
#include "fileio/names/operand_parse.h"
#include "fileio/volume/fs_state.h"
#include "fileio/volume/fs_type_cache.h"
#include "host/fs_facts.h"
#include "host/volume_info.h"
#include "host/win_error.h"
#include "platform/drive_names.h"
#include "platform/os_version.h"
#include "platform/system_drive.h"

using fsText::of;

namespace {

constexpr uint16_t kCodePageUtf8 = 65001;
constexpr uint32_t kVolumeSupportsReparse = 0x80;

void copyField(qsChar* field, size_t chars, const std::u16string& text) {
  fsText::copyOut(field, chars, text);
}

// Sets only the validity flag and hands the code back. Fields filled before the failure keep their
// values, so a caller must go by the return code and not by what the record holds.
int fail(fsStatInfo* stats, int valid, int rc) {
  stats->bValid = valid;
  return rc;
}

// The root the statistics are asked of, per the kind of file space.
int chooseRoot(fileSpec* spec, fsStatInfo* stats, std::u16string* root,
               std::u16string* mountAccess) {
  // A volume alias takes precedence over the other forms. When it is local and workWords7[1] is
  // not 1, its text is used as it stands; otherwise it is parsed as an operand to find the volume
  // behind it.
  const std::u16string fs = of(spec->fs);
  if (spec->bUseVolAlias) {
    if (spec->workWords7[1] != 1 && spec->bLocalFs) {
      *root = fs;
    } else {
      TRACEW(TR_FS, u"fioStatFS(): Parsing snapshotroot for FS '%s'.\n", fs.c_str());
      int rc = RC_OK;
      fileSpec* parsed = parseBackOperand(fs.c_str(), &rc, 0);
      if (parsed == nullptr) {
        FS_LOG_FAILURE("fioStatFs",
                       "Invalid Snapshotroot value, failed to parse '" +
                           std::string(fs.begin(), fs.end()) + "'",
                       rc);
        // A failed parse may leave rc at RC_OK. Returning that would let the caller carry on with
        // its placeholder root, so it is turned into RC_INVALID_PARM.
        return rc == RC_OK ? RC_INVALID_PARM : rc;
      }
      TRACEW(TR_FS, u"fioStatFS(): snapshotroot FS mount '%s'.\n", parsed->fs);
      std::u16string vol = of(parsed->volume);
      // The second character of the volume text is overwritten with a colon: a volume "c$" becomes
      // "c:", and the step below makes it "c:\".
      if (spec->workWords7[1] == 1 && parsed->bLocalFs && vol.size() >= 2) {
        vol[1] = u':';
        *root = vol;
      } else {
        *root = of(parsed->fs);
      }
      // The parsed record is released only here, after the volume and file-space texts have been
      // copied into strings.
      fmDeleteFileSpec(parsed);
    }
    // An alias may come with or without its closing backslash, so one is added only when it is
    // missing. An empty text becomes "\".
    if (root->empty() || root->back() != u'\\') *root += u'\\';
    return RC_OK;
  }
  // Builds both forms of a mount point from the volume text: "c$\mnt" gives the access name
  // "c:\mnt" and the root "c:\mnt\".
  auto mountRoot = [&]() {
    std::u16string vol = of(spec->volume);
    if (vol.size() >= 2) vol[1] = u':';
    *mountAccess = vol;
    *root = vol + u"\\";
  };
  // The mount point is tested before the drive letter. With the order reversed, a mount point
  // whose record also holds a letter would be measured as the whole drive.
  if (spec->bMountPoint) {
    mountRoot();
  } else if (fsText::isDrivePath(fs)) {
    *root = std::u16string{fs[0], u':', u'\\'};
    // The letter is written back to the fileSpec in upper case. The cluster lookup and the
    // system-drive test in fioStatFS depend on it.
    spec->driveLetter = CharToUpper(fs[0]);
  } else if (spec->driveLetter != 0) {
    *root = std::u16string{spec->driveLetter, u':', u'\\'};
  } else {
    // The flag stays set in the fileSpec after this call, and fioStatFS reads it later when it
    // decides whether spec->fs itself is the name to report.
    spec->bUncForm = 1;
    fmResolveFsName(spec);
    std::u16string vol = of(spec->volume);
    // The flag was zero when this branch was entered, so a set flag here is the result of
    // fmResolveFsName, which may also have supplied the drive letter and volume used below.
    if (spec->bMountPoint) {
      mountRoot();
    } else if (spec->driveLetter != 0 && spec->bLocalFs && !vol.empty()) {
      *root = std::u16string{vol[0], u':', u'\\'};
    } else {
      *root = of(spec->fs) + u"\\";
    }
  }
  (void)stats;
  return RC_OK;
}

const char* yesNo(int v) { return v ? "Yes" : "No"; }

}  // namespace

bool fsIsNativeLinuxName(const qsChar* name) {
  static constexpr const char16_t* kNative[] = {u"EXT2", u"EXT3", u"EXT4", u"XFS",
                                                u"BTRFS", u"TMPFS", u"F2FS", u"ZFS"};
  // Null has to be caught before the next line, which builds a string from the pointer.
  if (name == nullptr) return false;
  const std::u16string n = name;
  for (const char16_t* k : kNative) {
    if (n == k) return true;
  }
  return false;
}

// The basic type stays at 27 unless the name is FAT, HPFS or CDFS. "*NT5CSC" therefore gives type
// 51 with basic type 27, and an unknown name gives -2 with 27.
int16_t fsTypeOfName(const qsChar* name, uint32_t maxComponentLength, int32_t* basicType,
                     int32_t* isNtfs) {
  const std::u16string n = of(name);
  int16_t type = FS_TYPE_OTHER;
  int32_t basic = FS_BASIC_TYPE_DEFAULT;
  if (n == u"FAT") {
    // A longest component of 12 characters, the length of an 8.3 name, gives code 20; one of 255
    // gives code 28.
    type = maxComponentLength < 13 ? FS_TYPE_FAT_SHORT : FS_TYPE_FAT;
    basic = type;
  } else if (n == u"HPFS") {
    type = basic = FS_TYPE_HPFS;
  } else if (n == u"CDFS") {
    type = basic = FS_TYPE_CDFS;
  } else if (n == u"*NT5CSC") {
    type = FS_TYPE_CSC;
  } else if (n == u"NTFS") {
    type = FS_TYPE_NTFS;
  } else if (fsIsNativeLinuxName(name)) {
    type = FS_TYPE_NTFS;  // see fs_stat.h: what these records hold is NTFS's
  }
  if (basicType != nullptr) *basicType = basic;
  // Not the same as a type of 27: "EXT4" gets type 27 but an NTFS flag of 0. Either output pointer
  // may be null.
  if (isNtfs != nullptr) *isNtfs = n == u"NTFS" ? 1 : 0;
  return type;
}

int fioStatFS(fileSpec* spec, fsStatInfo* stats) {
  if (spec == nullptr || stats == nullptr) return RC_INVALID_PARM;
  // The placeholder root survives only when bNoResolve is set. That path returns before any
  // question is put to the host, so the text reaches nothing but the trace.
  std::u16string root = u"x:\\", mountAccess;
  const std::u16string computer = fsText::computer();
  if (!spec->bNoResolve) {
    if (int rc = chooseRoot(spec, stats, &root, &mountAccess)) return rc;
  }
  TRACEW(TR_FS, u"fioStatFS(%s): Entry.\n", root.c_str());
  // Cleared only after the root was found, so a failure in chooseRoot leaves the caller's record
  // untouched. From here on bValid is 0 until a step sets it.
  std::memset(stats, 0, sizeof *stats);
  stats->basicType = FS_BASIC_TYPE_DEFAULT;
  stats->bIsFSCaseSensitive = fioFsIsCaseSensitive();
  stats->codePage = kCodePageUtf8;
  stats->dirDelim = u'\\';
  // A mount point is reported without a letter, even when the fileSpec carries the letter of the
  // drive that holds it.
  stats->driveLetter = spec->bMountPoint ? 0 : spec->driveLetter;
  copyField(stats->mountAccessName, sizeof stats->mountAccessName / sizeof(qsChar), mountAccess);
  // The map is indexed from 'A', so drive E is entry 4. A disk in the map is flagged only when the
  // file space's server name differs from this computer's name.
  if (fioIsClusterAvailable() && spec->driveLetter != 0) {
    const FileSubsysState* st = fioGetFsState();
    qsChar up = CharToUpper(spec->driveLetter);
    bool disk = st->clusterDiskMap != nullptr && up >= u'A' && up <= u'Z' &&
                st->clusterDiskMap[up - u'A'] != 0;
    stats->bClusterDisk = disk && !fsText::equalNoCase(of(spec->serverName), computer) ? 1 : 0;
  }

  // Without resolving, the file space is reported as valid NTFS without being examined; capacity,
  // occupancy, label and serial stay zero.
  if (spec->bNoResolve) {
    stats->bValid = 1;
    copyField(stats->fsName, 1025, of(spec->fs));
    copyField(stats->fsTypeName, 33, u"NTFS");
    stats->fsType = FS_TYPE_NTFS;
    stats->bIsNtfs = 1;
    return RC_OK;
  }

  // The kind of drive.
  uint32_t type = host::driveTypeOf(root);
  const bool globalRoot = fsText::startsWithNoCase(root, u"\\\\?\\GlobalRoot");
  bool ramDisk = false;
  // A shadow copy or VSS metadata volume that shows up as a RAM disk is handled as a fixed drive.
  // It is then named through the local-drive rules further down and not by the RAM-disk rule.
  if (type == host::kDriveRamdisk &&
      (spec->systemObjectType == FM_SYSOBJ_VSS_METADATA ||
       root.find(u"VolumeShadowCopy") != std::u16string::npos ||
       root.find(u"volumeshadowcopy") != std::u16string::npos)) {
    type = host::kDriveFixed;
  }
  switch (type) {
    case host::kDriveRemovable:
    case host::kDriveCdrom:
      stats->fsRemovable = 1;
      break;
    case host::kDriveRemote:
      stats->fsRemote = 1;
      break;
    case host::kDriveRamdisk:
      ramDisk = true;
      break;
    case host::kDriveFixed:
      break;
    default:
      if (type > host::kDriveRamdisk) {
        std::string text = "Invalid file system drive type " + std::to_string(type);
        FS_LOG_FAILURE("fioStatFs", text, RC_SYSTEM_ERROR);
        return RC_SYSTEM_ERROR;
      }
      // Drive types below the known ones end here with 124, except for a root starting with
      // "\\?\GlobalRoot". That one goes on with both the remote and removable flags clear, so it
      // is treated like a local fixed volume.
      if (!globalRoot) {
        TRACE(TR_FS, "fioStatFs: Invalid file system drive type '%d' (rc 124)\n",
              static_cast<int>(type));
        return 124;
      }
  }

  // The exclusions come before the volume query, so an excluded share or removable drive is not
  // asked for its volume information.
  if (stats->fsRemote && TF_EXCLUDENETWORKFS.set) {
    TRLOGW(TR_FS, u"fioStatFS(): Remote file system '%s' excluded.\n", root.c_str());
    return fail(stats, 0, 162);
  }
  if (stats->fsRemovable && TF_EXCLUDEREMOVABLEFS.set) {
    TRLOGW(TR_FS, u"fioStatFS(): Removable file system '%s' excluded.\n", root.c_str());
    return fail(stats, 0, 162);
  }
  if (psIsDriveHiddenByPolicy(stats)) return fail(stats, 0, 162);

  host::VolumeInformation info;
  uint32_t err = host::volumeInformation(root, &info);
  if (err != 0) {
    if (err == host::kErrSharingViolation || err == host::kErrLockViolation) return 981;
    // Only a local, non-removable volume is tried as a raw one. With a cluster available, "not
    // ready" and "busy" do not lead there but to the ordinary failure below.
    if (!stats->fsRemovable && !stats->fsRemote && psRunningWin2000() &&
        !(fioIsClusterAvailable() && (err == host::kErrNotReady || err == host::kErrBusy))) {
      TRACEW(TR_FS, u"fioStatFS():  GetVolumeInformation(%s) error = %d; Checking to see if RAW volume\n",
             root.c_str(), static_cast<int>(err));
      psDriveSpec drive{};
      drive.pool = spec->memPool;
      drive.fsName = spec->fs;
      drive.volumeName = spec->volume;
      drive.driveLetter = spec->driveLetter;
      drive.isMountPoint = spec->bMountPoint;
      psRawVolumeStats raw{};
      int lrc = GetLVAttrib(&drive, &raw);
      if (lrc != RC_OK) {
        TRACEW(TR_FS, u"fioStatFS():  GetLVAttrib(%s) error = %d\n", root.c_str(), lrc);
        TRACE(TR_FS, "fioStatFS(): Invalid File system\n");
        return 124;
      }
      std::unique_ptr<qsChar[]> unc(new qsChar[PS_UNC_NAME_CHARS]);
      if (spec->bUncForm && fsText::asNodeName().empty()) {
        copyField(stats->fsName, 1025, of(spec->fs));
      } else if (psGetUncName(unc.get(), root.c_str()) == RC_OK) {
        std::u16string name = unc.get();
        if (!name.empty() && name.back() == u'\\') name.pop_back();
        copyField(stats->fsName, 1025, name);
      }
      copyField(stats->fsTypeName, 33, raw.fsType);
      stats->fsCapacity = raw.capacity;
      stats->fsOccupancy = raw.occupancy;
      // A raw volume ends here with success but has no label, serial, flags or type code, and
      // FioSetFsType is not called for it.
      stats->bValid = 1;
      return RC_OK;
    }
    TRACE(TR_FS, "fioStatFS(): GetVolumeInformation: RC=%d\n", static_cast<int>(err));
    TRACE(TR_FS, "fioStatFS(): Invalid File system\n");
    // Access denied leaves bValid at 1 with code 919, whereas the other errors clear it and give
    // 162. bValid alone therefore does not mean the figures were read.
    if (err == host::kErrAccessDenied) return fail(stats, 1, 919);
    return fail(stats, 0, 162);
  }

  stats->volumeSerial = info.serial;
  stats->fsFlags = info.flags;
  // The volume's own rule (fs_case.h): native Linux file systems keep case.
  if (info.flags & host::kFsCaseSensitiveSearch) stats->bIsFSCaseSensitive = 1;
  stats->maxComponentLength = info.maxComponentLength;
  stats->bMountPoint = spec->bMountPoint;
  copyField(stats->volumeLabel, 513, info.label);
  stats->bHasLabel = info.label.empty() ? 0 : 1;

  // The reported name depends on the kind of drive: remote ones use their network name, local ones
  // a UNC form or spec->fs, and removable ones their label. A removable volume without a label
  // keeps an empty name.
  std::u16string fsName;
  if (stats->fsRemote) {
    if (spec->bUncForm) {
      fsName = of(spec->fs);
    } else {
      std::unique_ptr<qsChar[]> unc(new qsChar[PS_UNC_NAME_CHARS]);
      qsChar letter = root[0];
      // A live connection is tried before a remembered one. If neither yields a network name, the
      // file space cannot be named and is reported as unavailable.
      if (GetUniversalName(unc.get(), letter, PS_SCOPE_CONNECTED) ||
          GetUniversalName(unc.get(), letter, PS_SCOPE_REMEMBERED)) {
        fsName = unc.get();
      } else {
        return fail(stats, 0, 162);
      }
    }
  } else if (!stats->fsRemovable) {
    if (ramDisk) {
      fsName = of(spec->fs);
    } else if (fsText::optionUseUncNames() && fsText::isDrivePath(root)) {
      // For computer "PC1" and root "C:\" this gives "\\PC1\c$".
      fsName = u"\\\\" + computer + u"\\" + CharToLower(root[0]) + u"$";
    } else if (spec->bUncForm && fsText::asNodeName().empty()) {
      fsName = of(spec->fs);
    } else {
      std::unique_ptr<qsChar[]> unc(new qsChar[PS_UNC_NAME_CHARS]);
      if (psGetUncName(unc.get(), root.c_str()) == RC_OK) fsName = unc.get();
      if (!fsName.empty() && fsName.back() == u'\\') fsName.pop_back();
    }
  } else if (stats->bHasLabel) {
    fsName = spec->bMountPoint ? of(spec->fs) : info.label;
  }
  copyField(stats->fsName, 1025, fsName);

  copyField(stats->fsTypeName, 33, info.fsName);
  // The lookup needs the name with its leading asterisk, so the shortened "NT5CSC" is stored only
  // after it has run.
  stats->fsType = fsTypeOfName(stats->fsTypeName, stats->maxComponentLength, &stats->basicType,
                               &stats->bIsNtfs);
  if (info.fsName == u"*NT5CSC") copyField(stats->fsTypeName, 33, u"NT5CSC");

  uint64_t total = 0, freeBytes = 0;
  err = host::diskFreeSpace(root, &total, &freeBytes);
  if (err != 0) {
    TRLOGW(TR_FS, u"fioStatFS(): GetDiskFreeSpaceEx: RC=%lu File system '%s' not available\n",
           static_cast<unsigned long>(err), root.c_str());
    if (err == host::kErrAccessDenied) return fail(stats, 1, 919);
    return fail(stats, 0, 162);
  }
  stats->bValid = 1;
  stats->fsCapacity = total;
  // The values are unsigned, so free space above the total would wrap to a huge occupancy; it is
  // taken as 0. With 1000 total and 250 free, occupancy is 750 and the percentage 75. A total of 0
  // skips the division.
  stats->fsOccupancy = total >= freeBytes ? total - freeBytes : 0;
  stats->fsPercntUsed = total == 0 ? 0 : static_cast<int32_t>(stats->fsOccupancy * 100 / total);

  TRACE(TR_FS, "fsCapacity.lo = %lu, fsCapacity.hi = %lu\n",
        static_cast<unsigned long>(stats->fsCapacity & 0xFFFFFFFFu),
        static_cast<unsigned long>(stats->fsCapacity >> 32));
  TRACE(TR_FS, "fsGUICapacity = %8.2f\n", stats->fsGUICapacity);
  TRACE(TR_FS, "fsOccupancy.lo = %lu, fsOccupancy.hi = %lu\n",
        static_cast<unsigned long>(stats->fsOccupancy & 0xFFFFFFFFu),
        static_cast<unsigned long>(stats->fsOccupancy >> 32));
  TRACE(TR_FS, "fsPercntUsed = %u\n", static_cast<unsigned>(stats->fsPercntUsed));
  TRACEW(TR_FS, u"fioStatFS():  File system '%s': Name      = %s\n", root.c_str(), stats->fsName);
  TRACE(TR_FS, "                Type = %d, Remote = %s, Removable = %s, Cluster = %s, RAM = %s\n",
        stats->fsType, yesNo(stats->fsRemote), yesNo(stats->fsRemovable),
        yesNo(stats->bClusterDisk), yesNo(ramDisk));

  int result = RC_OK;
  // Only a plain "c:\" root has three characters and a drive form; mount points and UNC roots skip
  // the alias check.
  if (root.size() == 3 && fsText::isDrivePath(root)) {
    qsChar* trueName = nullptr;
    int trc = GetDosDevTrueName(root.c_str(), &trueName);
    // The failure is kept in result and not returned at once, so the system-drive flag and the
    // type recording below still take place.
    if (trc == RC_SYSTEM_ERROR || trc == 162) {
      stats->bValid = 0;
      result = 162;
    } else {
      fsText::copyOut(stats->trueDrive, 3, of(trueName));
      // An aliased drive is not an error as such: the record stays valid and complete, and 170 is
      // passed on as the return code.
      stats->bAliasDrive = trc == 170 ? 1 : 0;
      result = trc;
    }
    // The name belongs to this function once the call returns, so it is freed whichever branch was
    // taken.
    if (trueName != nullptr) MEM_FREE(trueName);
  }

  const qsChar systemDrive = CharToUpper(psGetSystemDrive());
  // The test for zero matters: if the system drive were unknown, a file space without a letter
  // would otherwise match it, 0 against 0.
  stats->bSystemDrive =
      systemDrive != 0 && systemDrive == CharToUpper(stats->driveLetter) && !spec->bMountPoint ? 1 : 0;

  int rc = FioSetFsType(spec, stats->fsType, stats->fsFlags);
  // A failure to record the type replaces any earlier result, including 170 and 162.
  if (rc != RC_OK) {
    TRACE(TR_FS, "FioSetFsType failed,, rc = %d\n", rc);
    return rc;
  }
  (void)kVolumeSupportsReparse;
  return result;
}

namespace {
// Answers 0 for equal texts, as a comparison function does. The strings are built so that contents
// are compared and not pointers.
int sameText(const void* data, const void* key) {
  return std::u16string(static_cast<const qsChar*>(data)) ==
                 std::u16string(static_cast<const qsChar*>(key))
             ? 0
             : 1;
}
}  // namespace

// The list is searched first, which spares the psIsHardLink call for a path already in it. A null
// list skips the search but is still handed to psIsHardLink.
int filerCheckFile(fileSpec* spec, qsLinkedList* hardLinks) {
  if (spec == nullptr) return RC_INVALID_PARM;
  TRACEW(TR_FS, u"Working with file <%s>\n", fmGetFullName(spec));
  const std::u16string path = of(spec->hl) + of(spec->ll);
  if (hardLinks != nullptr && hardLinks->find(hardLinks, path.c_str(), sameText) != nullptr) {
    TRACEW(TR_FS, u"Skip file <%s>\n", path.c_str());
    return 144;
  }
  int rc = psIsHardLink(spec, hardLinks);
  TRACEW(TR_FS, u"psIsHardLink for <%s> returned <%d>\n", path.c_str(), rc);
  return rc;
}
