// The staging directory: a private working directory per process for the
// snapshot and VSS operations, under the staging base (the STAGINGDIRECTORY
// option followed by "QLN\", else the platform's default staging directory),
// named "psID_<process id>" (four digits at least); the clean-up of the
// directories that ended processes left there, and of the mount points of
// the co-operating snapshot product lingering in them.
//
// Failures are written to the error log as message 5250 with the function's
// name, a text and the code.
//
// Thread-safety: every function may be called from any thread; two threads
// that clean up at once each remove what the other has not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

// The longest per-process path, with room for 255 more characters.
constexpr size_t BA_STAGING_PATH_MAX = 1279;
constexpr size_t BA_STAGING_PATH_ROOM = 255;
// The area of the co-operating product's mount points inside a per-process
// directory.
inline constexpr const qsChar* BA_BRV_MOUNT_AREA = u"qlnBrevantDir";

// "psID_%04d" of a process id ("psID_0042", "psID_123456").
std::u16string baStagingProcessPart(uint32_t pid);

// Creates (with every directory above it) the staging directory for the
// subdirectory `name` of this process and hands its path, without a
// trailing backslash, to *result (memFree it). With cleanup set, the stale
// directories of ended processes are removed first (the result of that is
// not looked at). 0; 109 for a null name or result, or a *result already
// holding a path; 102; 128 when the path with room for 255 more characters
// would pass 1,279; 115 for a path that does not name a file space; the
// code of the directory creation or of the default staging directory.
int baGetStagingDirectory(const qsChar* name, int cleanup, qsChar** result);

// Removes the per-process directories under the staging base of processes
// that no longer run. Only directories (never a link) owned by this
// process's user are removed; they are removed through directory
// descriptors without following any symbolic link beneath them, so what a
// link in them points at stays. Before removal the co-operating product's
// lingering mounts in their "qlnBrevantDir" are ended when that product is
// installed. Works only on a base whose name holds "QLN". 0 or the code of
// the last failure.
int baCleanupStagingDirectory();

// Ends the co-operating product's offload mounts found beneath path (a
// client name ending in a backslash that holds "qlnBrevantDir", "QLN" and
// "psID_"; other paths are left alone): a two-character entry whose full
// path holds "BrvPol_", "BrvVol_", "letters" and "BrvTS_" is a mount point
// and is ended; another directory whose name holds one of the four is
// searched. Links are not followed. 0, 115 for a path that does not
// parse, or the code of the last mount ended.
int brvCleanupLingeringMounts(const qsChar* path);

// The co-operating product's services (in the snapshot subsystem, above
// this library; registered at start-up). Unregistered, the product counts
// as not installed and no mount is ended.
struct baBrvServices {
  // True when the co-operating snapshot product is installed.
  bool (*installed)() = nullptr;
  // Ends the offload mount at the mount point (a client name). 0 or a code.
  int (*endOffloadMount)(const qsChar* mountPoint) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("installed", &baBrvServices::installed);
    f("endOffloadMount", &baBrvServices::endOffloadMount);
  }
};
// Takes the table's non-null members; null resets every member.
void baRegisterBrvServices(const baBrvServices* services);
const baBrvServices& baBrvSvc();
const baBrvServices& baNotBuiltBrvServices();
