/*
 * Owns the single process-wide record of the file layer and controls when it is cleared, started,
 * refreshed and released. Start-up code fills the record, and the accessors then read or change it
 * directly without taking a lock. The cluster query runs at most once per start-up and leaves its
 * outcome in the record. The option layer and the system-state code are reached through tables of
 * functions, so each side calls the other without linking to it directly.
 */
#include "fileio/volume/fs_state.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "common/string/char_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/names/fs_names.h"
#include "fileio/ops/dir_path.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/scan/system_excludes.h"
#include "fileio/volume/fs_case.h"
#include "fileio/volume/fs_startup.h"
#include "fileio/volume/sysstate_services.h"
#include "options/opt_fs_services.h"
#include "platform/os_version.h"

namespace {

FileSubsysState gState;
// A plain mutex, not a recursive one: a thread that already holds it must not lock it again. It
// needs no set-up, which is why the init and term calls below do nothing.
std::mutex gFsMutex;
fioSysStateServices gOwnedSysState{};
std::atomic<const fioSysStateServices*> gSysState{nullptr};

// The option layer's form of fsConvertFileSpecDrive: 0 and the length.
int convertFileSpecDrive(const qsChar* name, qsChar* out, size_t outSize, qsChar dirSep,
                         size_t* length) {
  // A result of zero or below becomes length 0, still with RC_OK, so the caller has to look at the
  // length to notice that nothing was converted.
  const int n = fsConvertFileSpecDrive(name, out, outSize, dirSep);
  *length = n > 0 ? static_cast<size_t>(n) : 0;
  return RC_OK;
}

}  // namespace

void fioRegisterSysStateServices(const fioSysStateServices* services) {
  if (services == nullptr) {
    // The pointer is withdrawn before the table is emptied, so a new reader gets null and not a
    // half-cleared table. Registration works the other way round: merge first, then publish.
    gSysState.store(nullptr);
    gOwnedSysState = fioSysStateServices{};
    return;
  }
  svcMerge(&gOwnedSysState, *services);
  gSysState.store(&gOwnedSysState);
}
const fioSysStateServices* fioSysStateServicesInForce() { return gSysState.load(); }

FileSubsysState* fioGetFsState() { return &gState; }

int fioInitFsState() {
  // What an earlier start-up loaded is released before the record is
  // cleared, so that nothing it held is lost.
  if (gState.bInitialised || gState.initFailedRc != 0 || gState.uncFsTypes != nullptr ||
      gState.entryPoints != nullptr) {
    // Must run before the memset, which would wipe the only pointers to the loaded libraries and
    // tables. Leftover tables are tested as well as the flags.
    psFileSubSystemTerm();
  }
  // This also wipes the cluster, exclusion and case settings, so option processing has to set them
  // after this call.
  std::memset(&gState, 0, sizeof gState);
  gState.bCaseConflictCheck = 0;
  int rc = psFileSubSystemInit();
  if (rc == 0) gState.bInitialised = 1;
  return rc;
}

void fioRefreshFsState() {
  if (!gState.bInitialised) return;
  gState.bNTBackupFormat = psRunningWinNT() && TF_NTBACKUPFORMAT.set ? 1 : 0;
  psTakeBootPath(&gState);
}

int fioTermFsState() {
  psFileSubSystemTerm();
  return RC_OK;
}

int fioInitFsMutex() { return RC_OK; }
void fioTermFsMutex() {}
void fioLockFsMutex() { gFsMutex.lock(); }
void fioUnlockFsMutex() { gFsMutex.unlock(); }

std::u16string fioGetClusterName() { return std::u16string(gState.clusterName); }

void fioCopyClusterName(qsChar* dest) {
  if (dest == nullptr) return;
  int i = 0;
  // Copies at most 64 characters and leaves room for the terminator, so dest needs 65.
  for (; i < FIO_CLUSTER_NAME_CHARS - 1 && gState.clusterName[i]; ++i) {
    dest[i] = CharToLower(gState.clusterName[i]);
  }
  dest[i] = 0;
}

int fioGetClusterStatus() { return gState.clusterStatus; }
int fioGetClusterQueryRc() { return gState.clusterQueryRc; }
int fioIsClusterNodeActive() { return gState.bClusterNode && gState.bClusterAvailable; }
int fioGetClusterDisksOnly() { return gState.bClusterDisksOnly; }
bool fioIsClusterAvailable() { return gState.bClusterAvailable != 0; }
void fioSetClusterNode(int flag) { gState.bClusterNode = flag; }
void fioSetClusterDisksOnly(int flag) { gState.bClusterDisksOnly = flag; }
int fioIsCaseConflictCheck() { return gState.bCaseConflictCheck; }
void fioSetCaseConflictCheck(int flag) { gState.bCaseConflictCheck = flag; }

const optFsServices& fioOptionServices() {
  // Built on the first call and shared from then on; the language guarantees a single
  // initialisation even with several threads.
  static const optFsServices services = [] {
    optFsServices s;
    s.setCaseConflictCheck = fioSetCaseConflictCheck;
    s.setClusterNode = fioSetClusterNode;
    s.setClusterDisksOnly = fioSetClusterDisksOnly;
    s.getClusterDisksOnly = fioGetClusterDisksOnly;
    s.isClusterAvailable = fioIsClusterAvailable;
    s.isClusterNodeActive = fioIsClusterNodeActive;
    s.convertFileSpecDrive = convertFileSpecDrive;
    s.getClusterName = fioGetClusterName;
    s.buildSystemExcludeList = fioBuildSystemExcludeList;
    s.fsIsCaseSensitive = fioNameIsCaseSensitive;
    s.makePath = fioBuildPath;
    s.initCluster = fioInitCluster;
    s.getClusterRc = fioGetClusterRc;
    s.setUnicodeFilenameMode = fioSetUnicodeFilenameMode;
    return s;
  }();
  return services;
}
void fioSetExcludeSystemFiles(int flag) { gState.bExcludeSystemFiles = flag; }

bool fioSysObjMaskAvailable(int32_t mask) { return psSysObjMaskAvailable(mask); }

bool fioSysObjTypeAvailable(int type) {
  if (type < 0 || type >= FIO_SYSOBJ_TYPES) return false;
  // Bits count from the high end of each byte: type 10 is byte 1, mask 0x80 >> 2 = 0x20.
  if ((gState.sysObjAvailBits[type / 8] & (0x80 >> (type % 8))) == 0) return false;
  return psSysObjTypeUsable(type);
}

int fioCollectClusterInfo() {
  if (gState.bClusterInfoCollected) return RC_OK;
  int rc = psCollectClusterInfo();
  // Set even when the query failed, so only the first call returns the error; later ones answer
  // RC_OK without trying again.
  gState.bClusterInfoCollected = 1;
  return rc;
}

void fioInitCluster() {
  // Has to be read before the call below, which sets the flag. A code already recorded by the
  // query itself is kept and not overwritten.
  const bool first = !gState.bClusterInfoCollected;
  const int rc = fioCollectClusterInfo();
  if (first && rc != RC_OK && gState.clusterQueryRc == 0) gState.clusterQueryRc = rc;
}

int fioGetClusterRc() { return gState.clusterQueryRc; }

int fioFsIsCaseSensitive() { return TF_CASESENSITIVE.set ? 1 : 0; }
