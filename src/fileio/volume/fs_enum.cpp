/*
 * Walks the machine's file spaces so that each successful call hands out one of them.
 * fsNewFileSpaceEnum fixes the flags, decides which system stage is due and reads the share and
 * connection lists once; fsGetNextFileSpace then resumes from the counters and pending marks kept
 * in fsEnumState. Control passes from drives to the system file space, directory mounts, shares
 * and connections. Handing out a drive also collects the volumes mounted below it, so the drive
 * stage has to finish before the mount stage starts.
 */
#include "fileio/volume/fs_enum.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/string/char_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_names.h"
#include "fileio/names/fs_text.h"
#include "fileio/names/operand_parse.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/volume/fs_case.h"
#include "fileio/volume/fs_stat.h"
#include "fileio/volume/fs_state.h"
#include "host/fs_facts.h"
#include "host/vss/vss_standin.h"
#include "host/volume_info.h"
#include "host/volumes.h"
#include "platform/os_version.h"

using fsText::lower;

namespace {

// For a client of this type the share and connection lists are not read, and the walk ends after
// the mounted volumes.
constexpr int kClientTypeNoShares = 64;

// Clears what an earlier call left in the caller's record.
void resetSpec(fileSpec* spec) {
  fmSetFs(spec, u"");
  fmSetVolume(spec, u"");
  fmSetServerName(spec, u"");
  fmSetTargetService(spec, u"");
  spec->driveLetter = 0;
  spec->bUncForm = 0;
  spec->bLocalFs = 0;
  spec->bMountPoint = 0;
  spec->dfsKind = 0;
  spec->bNoResolve = 0;
}

void clearInfo(fsStatInfo* info) { std::memset(info, 0, sizeof *info); }

// The volumes mounted on directories of drive letter.
void addMountPoints(fsEnumState* st, qsChar letter) {
  std::u16string root{letter, u':', u'\\'};
  for (const std::u16string& path : host::volumeMountPaths(root)) {
    st->mountPoints.push_back(fsEnumState::MountPoint{letter, path});
  }
}

// Version 5.2 and 6.0 pass, 5.1 does not.
bool windows2003OrLater() {
  uint16_t major = 0, minor = 0;
  psGetOsVersion(&major, &minor);
  return major > 5 || (major == 5 && minor >= 2);
}

// Only 5.0 and 5.1 pass. Version 4.0 fails this test and the one above, so such a system gets
// neither kind of system file space.
bool windows2000OrXp() {
  uint16_t major = 0, minor = 0;
  psGetOsVersion(&major, &minor);
  return major == 5 && minor <= 1;
}

// Drives: 0 with a drive handed out, 121 when the letters are used up.
int nextDrive(fsEnumState* st, fsStatInfo* info, fileSpec* spec) {
  const std::u16string computer = fsText::computer();
  while (st->nextDrive <= 26) {
    // The counter runs from 1 to 26: 1 gives A, 3 gives C.
    const qsChar letter = static_cast<qsChar>(u'A' + st->nextDrive - 1);
    const std::u16string root{letter, u':', u'\\'};
    // Stays 0 for a drive type not listed below, and 0 matches no flag, so the letter is skipped.
    uint16_t kind = 0;
    switch (host::driveTypeOf(root)) {
      case host::kDriveRemovable:
      case host::kDriveCdrom:
        kind = FS_ENUM_REMOVABLE;
        break;
      case host::kDriveRemote:
        kind = fsText::equalNoCase(fsText::of(spec->serverName), computer) ? FS_ENUM_LOCAL
                                                                          : FS_ENUM_NETWORK;
        break;
      case host::kDriveFixed:
      case host::kDriveRamdisk:
        kind = FS_ENUM_LOCAL;
        break;
      default:
        break;
    }
    // Moved on before any exit from the loop body, so a drive that is skipped or handed out is not
    // looked at again by the next call.
    st->nextDrive++;
    if ((kind & st->enumFlags) == 0) continue;
    resetSpec(spec);
    const std::u16string drive{letter, u':'};
    fmSetFs(spec, drive.c_str());
    int rc = fioStatFS(spec, info);
    // A drive whose statistics end in 919 is still handed out; any other failure drops the letter
    // without telling the caller.
    if (rc != RC_OK && rc != 919) continue;
    // The flags in info are consulted only after full success, so a drive accepted with 919 adds
    // no mount points.
    if (rc == RC_OK && psRunningWin2000() && (info->fsFlags & host::kFsSupportsReparsePoints)) {
      addMountPoints(st, letter);
    }
    // A removable drive that is not itself a mount point keeps its bare letter as its name; the
    // others take the name held in info.
    if (kind == FS_ENUM_REMOVABLE && !info->bMountPoint) {
      fmSetFs(spec, drive.c_str());
      spec->driveLetter = info->driveLetter;
    } else {
      fmSetFs(spec, info->fsName);
    }
    return RC_OK;
  }
  return RC_FINISHED;
}

// The caller has checked that mountIndex is within the list. The index moves before the statistics
// are taken, so after a failure the next call goes on with the following mount point.
int nextMountPoint(fsEnumState* st, fsStatInfo* info, fileSpec* spec) {
  const fsEnumState::MountPoint mp = st->mountPoints[st->mountIndex++];
  std::u16string host = fsText::computer();
  if (fioIsClusterNodeActive() && !fioGetClusterDisksOnly()) host = lower(fioGetClusterName());
  // Drive C with path \mnt\vol gives c$\mnt\vol here; the copy below puts a colon in place of the
  // dollar sign, c:\mnt\vol, because the case question is asked of a drive name.
  const std::u16string volume = std::u16string{CharToLower(mp.driveLetter), u'$'} + mp.path;
  // The directory a volume is mounted on keeps its case where the volume
  // holding it tells names apart by case (a native Linux file system), as
  // the parse of its name does: folded, it names another directory, or
  // none.
  std::u16string onDrive = volume;
  onDrive[1] = u':';
  const bool exact = mp.path.size() > 1 && fioNameIsCaseSensitive(onDrive.c_str()) != 0;
  resetSpec(spec);
  // Host and drive are folded in either case and only the path may keep its spelling: host PC1
  // with \Mnt\Vol gives \\pc1\c$\Mnt\Vol when exact, else \\pc1\c$\mnt\vol.
  fmSetFs(spec, (lower(u"\\\\" + host + u"\\" + volume.substr(0, 2)) + (exact ? mp.path : lower(mp.path))).c_str());
  fmSetVolume(spec, volume.c_str());
  fmSetServerName(spec, host.c_str());
  spec->bUncForm = 1;
  spec->bMountPoint = 1;
  st->mountAccessName = volume;
  st->mountAccessName[1] = u':';
  int rc = fioStatFS(spec, info);
  TRACEW(TR_FS, u"getVolMountPointFS(%s) returns %d\n", st->mountAccessName.c_str(), rc);
  return rc == 919 || rc == 124 ? RC_OK : rc;
}

// The local shares, then the network connections; 121 after the last.
int nextShareOrConnection(fsEnumState* st, fsStatInfo* info, fileSpec* spec) {
  const std::u16string computer = fsText::computer();
  while (st->sharesPending && st->shareIndex < st->shareCount) {
    const fsEnumState::Share& share = st->shareList[st->shareIndex++];
    if (share.type != 0) continue;
    const std::u16string name = lower(u"\\\\" + computer + u"\\" + share.name);
    uint32_t err = 0;
    // A share whose universal name cannot be reached is passed over, so a stale entry does not end
    // the listing.
    if (!fioFileExists(name.c_str(), &err)) continue;
    resetSpec(spec);
    fmSetFs(spec, name.c_str());
    fmSetServerName(spec, computer.c_str());
    fmSetVolume(spec, share.name.c_str());
    spec->bUncForm = 1;
    // Used as a plain output buffer. Its size stays PS_UNC_NAME_CHARS whatever is written, so it
    // is read through c_str() up to the first zero.
    std::u16string local(PS_UNC_NAME_CHARS, u'\0');
    if (psGetShareLocalPath(local.data(), share.name.c_str())) {
      fmSetTargetService(spec, local.c_str());
    }
    // A failure here moves on to the next share, unlike a mounted volume, whose failure is
    // returned to the caller.
    if (fioStatFS(spec, info) == RC_OK) return RC_OK;
  }
  // Connections follow the shares in the same walk: a caller stops at the
  // first 121, so the end of the shares must not be reported as the end.
  st->sharesPending = 0;
  while (st->netUsesPending && st->netUseIndex < st->netUseCount) {
    const std::u16string remote = lower(st->netUseList[st->netUseIndex++]);
    TRACEW(TR_FS, u"Share name is %s\n", remote.c_str());
    uint32_t err = 0;
    if (!fioFileExists(remote.c_str(), &err)) {
      TRACEW(TR_FS, u"The '%s' is not valid path, rc = %d\n", remote.c_str(),
             static_cast<int>(err));
      continue;
    }
    std::u16string server, share;
    // Skips the two leading backslashes: for \\srv\data the split starts at srv\data. The entries
    // must therefore begin with them.
    parseSplitUncName(remote.c_str() + 2, &server, &share, nullptr);
    resetSpec(spec);
    fmSetFs(spec, remote.c_str());
    fmSetServerName(spec, server.c_str());
    fmSetVolume(spec, share.c_str());
    spec->bUncForm = 1;
    int rc = fioStatFS(spec, info);
    if (rc == RC_OK) return RC_OK;
    TRACEW(TR_FS, u"fioStatFS('%s') failed with rc = %d\n", remote.c_str(), rc);
  }
  // Later calls find both marks cleared and go straight to the end.
  st->netUsesPending = 0;
  return RC_FINISHED;
}

}  // namespace

FileSpaceEnum* fsNewFileSpaceEnum(uint16_t flags) {
  auto* e = new (std::nothrow) FileSpaceEnum;
  auto* st = new (std::nothrow) fsEnumState;
  // Either allocation may have failed alone; deleting the null one does nothing, and the other is
  // released.
  if (e == nullptr || st == nullptr) {
    delete e;
    delete st;
    return nullptr;
  }
  e->next = fsGetNextFileSpace;
  e->state = st;
  st->enumFlags = flags;
  // At most one of the two system stages is pending: the system object before 5.2, the system
  // state from 5.2 on.
  st->sysObjPending = windows2003OrLater() ? 0 : 1;
  // System state is what the shadow-copy service's writers hold: a host
  // without the service has none to list (its name alone would make a
  // domain entry that no backup can take).
  st->sysStatePending = windows2003OrLater() && host::vssServicePresent() ? 1 : 0;
  int type = 0;
  st->clientTypeError = !fsText::clientType(&type);
  if (!st->clientTypeError && type != kClientTypeNoShares && (flags & FS_ENUM_NETWORK) &&
      psRunningWinNT()) {
    const std::u16string computer = fsText::computer();
    for (const auto& s : host::volumes().shareList()) {
      // Shares of other computers are left out. Type 0 marks each kept one as a disk share, which
      // nextShareOrConnection requires.
      if (s.server == computer) st->shareList.push_back(fsEnumState::Share{s.share, 0});
    }
    st->shareCount = static_cast<int32_t>(st->shareList.size());
    st->netUseList = host::networkConnections();
    st->netUseCount = static_cast<int32_t>(st->netUseList.size());
    TRACE(TR_FS, "NetUseEnum()- total number of entries  = %u\n",
          static_cast<unsigned>(st->netUseCount));
    // While this is false the walk ends after the mounted volumes, which also covers the cases
    // where the condition above did not hold.
    st->listsRead = true;
  }
  return e;
}

// The state belongs to the enumerator and goes with it; null is accepted.
void fsDeleteFileSpaceEnum(FileSpaceEnum* e) {
  if (e == nullptr) return;
  delete e->state;
  delete e;
}

int fsGetNextFileSpace(FileSpaceEnum* e, fsStatInfo* info, fileSpec* spec) {
  if (e == nullptr || e->state == nullptr || info == nullptr || spec == nullptr) {
    return RC_INVALID_PARM;
  }
  fsEnumState* st = e->state;
  // Taken before nextDrive moves the counter, so the call in which the letters run out still
  // counts as part of the drive stage.
  const bool inDrives = st->nextDrive <= 26;
  if (inDrives) {
    int rc = nextDrive(st, info, spec);
    // The end of the drives is not reported: the same call goes on to the later stages. A drive
    // handed out returns here, without setting bSysObjPending.
    if (rc != RC_FINISHED) return rc;
  }
  // The call that passes the last drive tells whether it hands out a
  // system file space (one whose name cannot be had is not pending).
  int sysPending = 0;
  auto done = [&](int rc) {
    info->bSysObjPending = sysPending;
    return rc;
  };
  if (st->sysObjPending) {
    // Cleared before the version is checked, so this stage is tried once whether or not it yields
    // a file space.
    st->sysObjPending = 0;
    if (windows2000OrXp()) {
      resetSpec(spec);
      fmSetFs(spec, u"SYSTEMOBJECT");
      // No statistics are taken for a system file space, so the record is zeroed and only the
      // validity mark, name and type are filled in.
      clearInfo(info);
      info->bValid = 1;
      fsText::copyOut(info->fsName, 1025, u"SYSTEMOBJECT");
      fsText::copyOut(info->fsTypeName, 33, u"SYSTEM");
      sysPending = inDrives ? 1 : 0;
      return done(RC_OK);
    }
  }
  if (st->sysStatePending) {
    st->sysStatePending = 0;
    std::u16string name(PS_UNC_NAME_CHARS, u'\0');
    // A failure is only traced and the call continues with the mounted volumes.
    int rc = psGetSystemStateFsName(name.data());
    if (rc == RC_OK) {
      resetSpec(spec);
      fmSetFs(spec, name.c_str());
      clearInfo(info);
      info->bValid = 1;
      fsText::copyOut(info->fsName, 1025, name.c_str());
      fsText::copyOut(info->fsTypeName, 33, u"VSS");
      sysPending = inDrives ? 1 : 0;
      return done(RC_OK);
    }
    TRACE(TR_FS, "fsGetNextFileSpace(): no system-state file space (rc = %d)\n", rc);
  }
  if (st->mountIndex < st->mountPoints.size()) return done(nextMountPoint(st, info, spec));
  if ((st->enumFlags & FS_ENUM_DFS) && st->dfsState != 2) {
    // No DFS roots exist here: the listing ends at once.
    st->dfsState = 2;
  }
  // The client type is asked for again on each call that gets this far; if it cannot be had, the
  // listing ends.
  int type = 0;
  if (st->clientTypeError || !fsText::clientType(&type) || type == kClientTypeNoShares ||
      !(st->enumFlags & FS_ENUM_NETWORK) || !st->listsRead) {
    return done(RC_FINISHED);
  }
  return done(nextShareOrConnection(st, info, spec));
}
