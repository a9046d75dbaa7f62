// Volumes and disks taken out of use before a snapshot restore and given
// back after it (or after its failure).
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_print.h"
#include "common/util/client_util.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/util/service_table.h"
#include "diskmap/ps_disk_mapper.h"
#include "diskmap/ps_restore_prep.h"
#include "host/clock.h"
#include "host/utf.h"
#include "host/volume_service.h"
#include "platform/os_version.h"
#include "snapshot/snap_vol_list.h"

namespace {

constexpr int kModeNormal = 1;
constexpr int kModeExtended = 2;
constexpr uint64_t kRescanSettleMs = 3000;
constexpr uint64_t kRescanEndMs = 5000;
// The wait in psConfigDisksAfterSnapRestore() before dmConfigureDisks(). It applies with or
// without a cluster, unlike the two rescan waits, which are spent inside RescanDisks().
constexpr uint64_t kConfigureWaitMs = 3000;
// Capacity for a resource name including its terminator: GetClusterResourceNames() takes 63
// characters and skips a name of 64 or more.
constexpr size_t kResourceNameChars = 64;

// Guards gCluster. It is held just long enough to copy, merge or reset the table, not while a
// cluster service runs.
std::mutex gClusterMu;
psClusterServices gCluster;

std::string narrow(const qsChar* s) { return s != nullptr ? host::toUtf8(std::u16string(s)) : ""; }

void logFailure(const char* fn, const std::string& text, int rc, int msg = MSG_FUNCTION_FAILED) {
  trNlLogPrintf(__FILE__, __LINE__, TR_DISKMAP, msg, fn, text.c_str(), rc, __FILE__, __LINE__);
}

// Expects a format with exactly one %s. A result longer than 1199 characters is cut by snprintf,
// so a very long volume name shortens the message instead of overrunning the buffer.
std::string withName(const char* fmt, const std::string& name) {
  char text[1200];
  std::snprintf(text, sizeof text, fmt, name.c_str());
  return text;
}

// Returns a copy, so callers test and call the function pointers without holding gClusterMu. A
// service that itself registers services therefore does not deadlock, and a registration in
// between cannot null a pointer already tested.
psClusterServices cluster() {
  std::lock_guard<std::mutex> g(gClusterMu);
  return gCluster;
}

bool clusterAvailable() {
  const psClusterServices c = cluster();
  return c.isClusterAvailable != nullptr && c.isClusterAvailable();
}

// Decides whether a volume's disks may need cluster maintenance mode. Preparation and release both
// ask this, so the same provider number must be passed to both, or disks put into the mode would
// not be taken out.
bool hardwareProvider(uint8_t provider) { return provider == 7 || provider == 10 || provider == 12; }

// The local volume manager (provider 2): its snapshot plug-in reverts a
// volume through the system's tools, which write to its file system or
// unmount it, so the volume cannot stay frozen over the revert.
constexpr uint8_t kLocalVolumeManager = 2;

// A set of 1 enters the mode and 0 leaves it. Without a registered setClusterMaintMode the result
// is RC_NOT_BUILT, which enterMaintMode() and releaseMaintMode() treat like a refusal by the
// cluster.
int setMaintMode(const qsChar* resource, int mode, int set) {
  const psClusterServices c = cluster();
  if (c.setClusterMaintMode == nullptr) return RC_NOT_BUILT;
  return c.setClusterMaintMode(resource, mode, set);
}

const char* modeName(int mode) { return mode == kModeNormal ? "normal" : "extended"; }

// Takes every cluster disk of the chain out of the mode; the first failure
// is the result, the loop goes on.
int releaseMaintMode(dmDiskInfo_t* disks, int mode) {
  int result = RC_OK;
  for (dmDiskInfo_t* d = disks; d != nullptr; d = d->next) {
    // An empty resource name marks a disk that is not a cluster disk, so GetClusterResourceNames()
    // must have run on this chain first; otherwise the loop passes over every disk and reports
    // success.
    if (d->clusterResourceName[0] == 0) continue;
    const int rc = setMaintMode(d->clusterResourceName, mode, 0);
    if (rc != RC_OK) {
      char fmt[96];
      // The text is formatted twice: here %s takes the mode and %%s becomes a plain %s, which
      // withName() then fills. Mode 1 gives "OUT OF 'normal' failed for resource <%s>".
      std::snprintf(fmt, sizeof fmt, "psSetClusterMaintMode() OUT OF '%s' failed for resource <%%s>", modeName(mode));
      logFailure("releaseMaintMode", withName(fmt, narrow(d->clusterResourceName)), rc);
      if (result == RC_OK) result = rc;
    }
  }
  return result;
}

// Puts every cluster disk into the mode; on a refusal the disks before it
// are taken out again (their failures ignored) and the refusal returned.
int enterMaintMode(dmDiskInfo_t* disks, int mode) {
  for (dmDiskInfo_t* d = disks; d != nullptr; d = d->next) {
    if (d->clusterResourceName[0] == 0) continue;
    const int rc = setMaintMode(d->clusterResourceName, mode, 1);
    if (rc == RC_OK) continue;
    char fmt[96];
    std::snprintf(fmt, sizeof fmt, "psSetClusterMaintMode() INTO '%s' failed for resource <%%s>", modeName(mode));
    logFailure("enterMaintMode", withName(fmt, narrow(d->clusterResourceName)), rc);
    // The rollback stops before d, whose own request was refused. With disks A, B and C and a
    // refusal at B, A is taken out again, C is not touched and B's code is returned.
    for (dmDiskInfo_t* b = disks; b != d; b = b->next)
      if (b->clusterResourceName[0] != 0) (void)setMaintMode(b->clusterResourceName, mode, 0);
    return rc;
  }
  return RC_OK;
}

// The mapper's volume with its disk chain completed (for the cluster
// steps). 6051 after the message.
int volumeWithDisks(PsDiskMapper* m, const qsChar* volName, const char* fn, dmVolumeInfo_t** info) {
  // The entity name selects the volume that the following calls on m work on, so it has to be set
  // before dmGetVolConfig(). Callers do not free *info and use it just while their mapper exists.
  if (m->dmSetEntityName(volName, 0) != 0) {
    logFailure(fn, withName("dmSetEntityName() failed for source <%s>", narrow(volName)), RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  if (m->dmGetVolConfig(info, 0) != 0 || *info == nullptr) {
    logFailure(fn, withName("dmGetVolConfig() failed for volume <%s>", narrow(volName)), RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  return RC_OK;
}

int completeDisks(PsDiskMapper* m, const qsChar* volName, const char* fn, dmVolumeInfo_t* info) {
  // Takes the address of info->disks, so the chain head may be replaced; callers read info->disks
  // again afterwards instead of keeping an earlier copy.
  if (m->dmGetDiskInfo(&info->disks) != 0) {
    logFailure(fn, withName("dmGetDiskInfo() failed for volume <%s>", narrow(volName)), RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  return RC_OK;
}

// Ends the hold of a prepared volume and frees its record: 0 or the
// release's code.
int releaseVolume(const char* fn, const qsChar* volName, psSnapVolume* vol) {
  // Frees vol on each path, even when the release fails, so the caller must not use the pointer
  // again. A record with held false, as for cluster disks or provider 2, is just deleted.
  if (vol == nullptr) return RC_OK;
  int rc = RC_OK;
  if (vol->held) {
    const uint32_t e = host::volumeService().release(vol->device, vol->mountPoint);
    // Pairs with trHoldOutput() in psPrepareVolForSnapRestore(). It runs whether or not the volume
    // release worked, and before logFailure(), so that the failure message is not kept back with
    // the held lines.
    trReleaseOutput();  // held with the volume
    if (e != 0) {
      rc = RC_REMOVE_FAILED;
      logFailure(fn, withName("psFileUnLock() failed for volume <%s>", narrow(volName)), rc);
    }
  }
  delete vol;
  return rc;
}

// The cluster disks of a hardware provider's volume out of normal
// maintenance mode: 0, 6051 or the first failing release.
int releaseVolumeClusterDisks(const char* fn, const qsChar* volName, uint8_t provider) {
  // The need for a release is worked out again from provider and cluster, not read from the
  // psSnapVolume record, which releaseVolume() has already deleted by now.
  if (!hardwareProvider(provider) || !clusterAvailable()) return RC_OK;
  ClientUtil cu;
  PsDiskMapper m(&cu);
  dmVolumeInfo_t* info = nullptr;
  if (int rc = volumeWithDisks(&m, volName, fn, &info)) return rc;
  if (int rc = completeDisks(&m, volName, fn, info)) return rc;
  uint32_t found = 0;
  // The names must be looked up again: those found during preparation were stored in the chain of
  // a mapper that ended with that call.
  GetClusterResourceNames(info->disks, &found);
  return found != 0 ? releaseMaintMode(info->disks, kModeNormal) : RC_OK;
}

}  // namespace

void psRegisterClusterServices(const psClusterServices* services) {
  std::lock_guard<std::mutex> g(gClusterMu);
  // Null resets every pointer, after which clusterAvailable() is false and the cluster steps are
  // skipped. A table is merged into the current one instead, so services can be registered in
  // several calls.
  if (services == nullptr) {
    gCluster = psClusterServices{};
    return;
  }
  svcMerge(&gCluster, *services);
}

const psClusterServices* psClusterServicesInForce() {
  std::lock_guard<std::mutex> g(gClusterMu);
  return &gCluster;
}

int GetClusterResourceNames(dmDiskInfo_t* disks, uint32_t* found) {
  // Cleared before the early return, so a caller sees 0 when there is no cluster. It is a flag,
  // not a count: three cluster disks still give 1.
  if (found != nullptr) *found = 0;
  const psClusterServices c = cluster();
  if (disks == nullptr || c.isClusterAvailable == nullptr || !c.isClusterAvailable() ||
      c.getClusDiskResourceName == nullptr) {
    TRACE(TR_DISKMAP, "GetClusterResourceNames(): no disks or no cluster; nothing to look up\n");
    return RC_OK;
  }
  for (dmDiskInfo_t* d = disks; d != nullptr; d = d->next) {
    std::u16string name;
    // A failed lookup or an empty name means an ordinary disk, not an error. The disk's
    // clusterResourceName is left as it was.
    if (c.getClusDiskResourceName(d->signature, &name) != 0 || name.empty()) continue;
    if (name.size() >= kResourceNameChars) {
      TRACE(TR_DISKMAP, "GetClusterResourceNames(): resource name of %s too large\n", narrow(d->name).c_str());
      continue;
    }
    // u16string::copy() writes no terminator, so the next line adds it; the size check above
    // leaves room for it.
    name.copy(d->clusterResourceName, name.size());
    d->clusterResourceName[name.size()] = 0;
    if (found != nullptr) *found = 1;
  }
  return RC_OK;
}

// The rescan call takes no disk, so each matching disk triggers one general rescan followed by a 3
// s wait, and 5 s are added at the end. Three matching disks take at least 14 s; with none
// matching, the final 5 s still pass. An error does not stop the loop, but it makes the result
// RC_SNAP_RESTORE_PREP.
int RescanDisks(dmDiskInfo_t* disks, uint32_t clusterOnly) {
  const char* fn = "RescanDisks";
  if (disks == nullptr) {
    logFailure(fn, "Bad input parameters. disklistP=0", RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  int result = RC_OK;
  uint32_t queried = 0, rescanned = 0;
  for (dmDiskInfo_t* d = disks; d != nullptr; d = d->next) {
    ++queried;
    if (d->partitionStyle != 0) continue;  // only MBR disks are matched by signature
    if (clusterOnly != 0 && d->clusterResourceName[0] == 0) continue;
    const uint32_t e = host::volumeService().rescanDisks();
    if (e != 0) {
      char text[96];
      std::snprintf(text, sizeof text, "Error in rescanning the disk, dwError=%u", e);
      logFailure(fn, text, RC_SNAP_RESTORE_PREP);
      result = RC_SNAP_RESTORE_PREP;
    } else {
      ++rescanned;
    }
    host::sleepMs(kRescanSettleMs);
  }
  host::sleepMs(kRescanEndMs);
  TRACE(TR_DISKMAP, "%s(): %u disks queried, %u rescanned\n", fn, queried, rescanned);
  return result;
}

// Finds the volume, then takes one of three ways: cluster disks go into maintenance mode and the
// volume is not held, provider 2 is held and released at once, and any other volume stays held. On
// success the record in *out must go to psConfigVolAfterSnapRestore() or psResetVolOnFail(), which
// free it.
int psPrepareVolForSnapRestore(const qsChar* volName, uint8_t provider, psSnapVolume** out) {
  const char* fn = "psPrepareVolForSnapRestore";
  if (volName == nullptr || out == nullptr) {
    logFailure(fn, "Bad input parms. volName=0", RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  *out = nullptr;
  ClientUtil cu;
  PsDiskMapper m(&cu);
  dmVolumeInfo_t* info = nullptr;
  if (int rc = volumeWithDisks(&m, volName, fn, &info)) return rc;
  auto* vol = new (std::nothrow) psSnapVolume;
  if (vol == nullptr) {
    logFailure(fn, "failed to get memory for the volume", RC_NO_MEMORY, MSG_TRACE_HANDLER_FAILED);
    return RC_NO_MEMORY;
  }
  vol->device = m.volumeDevice();
  vol->mountPoint = m.volumeMountPoint();
  // Checked before anything is held or switched, so this failure has nothing to undo except the
  // record.
  if (vol->device.empty() || host::volumeService().findVolume(vol->device) != 0) {
    char text[1400];
    std::snprintf(text, sizeof text, "psFileOpen() failed for volume <%s> : <%s>, sys errcode=<%d>",
                  narrow(volName).c_str(), vol->device.c_str(), 2);
    logFailure(fn, text, RC_BAD_HANDLE);
    delete vol;
    return RC_BAD_HANDLE;
  }
  if (hardwareProvider(provider) && clusterAvailable()) {
    if (int rc = completeDisks(&m, volName, fn, info)) {
      delete vol;
      return rc;
    }
    uint32_t found = 0;
    GetClusterResourceNames(info->disks, &found);
    // A hardware provider's volume with no cluster disk among its disks falls through to the
    // ordinary hold below.
    if (found != 0) {
      // On cluster disks the volume is not held: the cluster lets go of it.
      const int rc = enterMaintMode(info->disks, kModeNormal);
      // enterMaintMode() has already taken the earlier disks out again, so deleting the record is
      // the remaining cleanup.
      if (rc != RC_OK) {
        delete vol;
        return rc;
      }
      *out = vol;
      return RC_OK;
    }
  }
  // Holding a mounted volume freezes its file system, which first writes
  // its dirty data: the flush and the lock in one step.
  // A frozen file system takes no write, not even the trace's (which may
  // live there): the trace keeps its lines while the volume is held.
  trHoldOutput();
  // Output is held before the volume, since a trace line written between the two steps in the
  // other order could block on the frozen file system.
  const uint32_t e = host::volumeService().hold(vol->device, vol->mountPoint);
  if (e != 0) {
    // The hold failed, so the output is let go first and the message after it can be written.
    trReleaseOutput();
    trNlLogPrintf(__FILE__, __LINE__, TR_DISKMAP, MSG_RESTPREP_VOLUME_NOT_LOCKED, narrow(volName).c_str());
    delete vol;
    return RC_REMOVE_FAILED;
  }
  // Set after the hold has succeeded, because releaseVolume() relies on it to decide whether there
  // is a volume and trace output to give back.
  vol->held = true;
  if (provider == kLocalVolumeManager) {
    // Only the flush: the plug-in takes the volume out of use for its
    // revert itself.
    const uint32_t released = host::volumeService().release(vol->device, vol->mountPoint);
    trReleaseOutput();
    if (released != 0) {
      logFailure(fn, withName("psFileUnLock() failed for volume <%s>", narrow(volName)), RC_REMOVE_FAILED);
      delete vol;
      return RC_REMOVE_FAILED;
    }
    // Leaves releaseVolume() with a record to delete and no second release to attempt.
    vol->held = false;
  }
  *out = vol;
  return RC_OK;
}

int psConfigVolAfterSnapRestore(const qsChar* volName, uint8_t provider, psSnapVolume* vol) {
  const char* fn = "psConfigVolAfterSnapRestore";
  if (volName == nullptr) {
    (void)releaseVolume(fn, u"", vol);
    logFailure(fn, "Bad input parms. volName=0", RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  // The hold has to end before the unmount and mount below, which need a file system that is no
  // longer frozen. vol is gone after this line, whatever the result.
  if (int rc = releaseVolume(fn, volName, vol)) return rc;
  ClientUtil cu;
  PsDiskMapper m(&cu);
  if (m.dmSetEntityName(volName, 0) != 0) {
    logFailure(fn, withName("dmSetEntityName() failed for source <%s>", narrow(volName)), RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  if (m.dmUpdateVolProp(16) != 0) {
    logFailure(fn, withName("dmUpdateVolProp() failed for source <%s>", narrow(volName)), RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  // Each step returns at its first failure, so the mount is tried just after a successful unmount,
  // and the cluster disks are released after a successful mount.
  if (m.dmUnmount(volName) != 0) {
    logFailure(fn, withName("dmUnmount() failed for source <%s>", narrow(volName)), RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  if (m.dmMount(volName, 0) != 0) {
    logFailure(fn, withName("dmMount()failed for source <%s>", narrow(volName)), RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  // A failed release of the cluster's disks is reported, not hidden.
  return releaseVolumeClusterDisks(fn, volName, provider);
}

int psResetVolOnFail(const qsChar* volName, uint8_t provider, psSnapVolume* vol) {
  const char* fn = "psResetVolOnFail";
  if (volName == nullptr) {
    TRACE(TR_DISKMAP, "%s(): no volume; nothing to reset\n", fn);
    // Without a name the cluster disks cannot be looked up, but the record is still released and
    // freed.
    return releaseVolume(fn, u"", vol);
  }
  const int released = releaseVolume(fn, volName, vol);
  if (released != RC_OK) return released;
  // Also reached with a null vol, because releaseVolume() then returns RC_OK. The maintenance mode
  // is thus ended even for a volume that has no record.
  return releaseVolumeClusterDisks(fn, volName, provider);
}

int psPrepareDiskForSnapRestore(qlnSnapVolumeList_t* lunList, dmDiskInfo_t** out) {
  const char* fn = "psPrepareDiskForSnapRestore";
  if (lunList == nullptr || out == nullptr) {
    logFailure(fn, "Bad input parms. snapDiskListP=0", RC_SNAP_RESTORE_PREP);
    return RC_SNAP_RESTORE_PREP;
  }
  *out = nullptr;
  ClientUtil cu;
  PsDiskMapper m(&cu);
  dmDiskInfo_t* chain = nullptr;
  // Builds one blank disk per LUN with just its serial set, for dmGetDiskInfo() to complete. Each
  // is put at the head, so LUNs L1, L2, L3 give the chain L3, L2, L1.
  for (qlnSnapVolumeList_t* n = lunList; n != nullptr; n = n->next) {
    auto* d = static_cast<dmDiskInfo_t*>(MEM_CALLOC(1, sizeof(dmDiskInfo_t)));
    if (d == nullptr) {
      logFailure(fn, "failed to get memory for disk attributes", RC_NO_MEMORY, MSG_TRACE_HANDLER_FAILED);
      dmFreeDiskChain(chain);
      return RC_NO_MEMORY;
    }
    const std::u16string serial = n->srcVolName != nullptr ? n->srcVolName : u"";
    // Copies at most the array size minus one. The zeroed allocation supplies the terminator, also
    // for a serial that is cut or empty.
    serial.copy(d->serial, std::min<size_t>(serial.size(), sizeof d->serial / sizeof(qsChar) - 1));
    d->next = chain;
    chain = d;
  }
  if (m.dmGetDiskInfo(&chain) != 0) {
    logFailure(fn, "dmGetDiskInfo() failed", RC_SNAP_RESTORE_PREP);
    dmFreeDiskChain(chain);
    return RC_SNAP_RESTORE_PREP;
  }
  uint32_t found = 0;
  if (clusterAvailable()) GetClusterResourceNames(chain, &found);
  // Starting at 6 means that, should the version call leave major unchanged, the maintenance mode
  // for older systems is not entered.
  uint16_t major = 6;
  psGetOsVersion(&major, nullptr);
  *out = chain;  // the caller's from here on, also after a refusal below
  if (major < 6 && found != 0) return enterMaintMode(chain, kModeExtended);
  return RC_OK;
}

int psConfigDisksAfterSnapRestore(dmDiskInfo_t* disks) {
  const char* fn = "psConfigDisksAfterSnapRestore";
  if (disks == nullptr) {
    TRACE(TR_DISKMAP, "%s(): no disk chain\n", fn);
    return RC_DM_INVALID_PARM;
  }
  // Asked once and kept, so that the rescans before and after the configuration and the final
  // release follow the same answer.
  const bool withCluster = clusterAvailable();
  // Both rescans depend on the test flag, and their results are ignored: a failed rescan does not
  // keep the disks from being configured.
  if (withCluster && TF_INSTANTRESTORECLUSTER.set) (void)RescanDisks(disks, 1);
  host::sleepMs(kConfigureWaitMs);
  ClientUtil cu;
  PsDiskMapper m(&cu);
  int rc = m.dmConfigureDisks(disks, 0);
  if (rc != RC_OK) {
    logFailure(fn, "DiskMapper::dmConfigureDisks() failed", rc);
    return rc;
  }
  if (withCluster && TF_INSTANTRESTORECLUSTER.set) (void)RescanDisks(disks, 1);
  if (!withCluster) return RC_OK;
  uint16_t major = 6;
  psGetOsVersion(&major, nullptr);
  // Mirrors the version test in psPrepareDiskForSnapRestore(): below 6 the disks were put into
  // extended mode and leave it here, while from 6 on the snapshot flag is reset instead.
  if (major < 6) return releaseMaintMode(disks, kModeExtended);
  rc = m.dmResetSnapFlag(disks);
  if (rc != RC_OK) logFailure(fn, "PsDiskMapper::dmResetSnapFlag() failed", rc);
  return rc;
}

int psResetDisksOnFail(dmDiskInfo_t* disks) {
  if (disks == nullptr) {
    TRACE(TR_DISKMAP, "psResetDisksOnFail(): no disk chain\n");
    return RC_OK;
  }
  if (!clusterAvailable()) return RC_OK;
  // Works from the resource names that psPrepareDiskForSnapRestore() left in the chain, so it must
  // run before the caller frees that chain.
  return releaseMaintMode(disks, kModeExtended);
}
