/*
 * Prepares the file layer's optional system functions and platform facts, then tears them down
 * again. The full loading fills one shared table of function pointers, with a loader for each
 * library group, and runs only while the state is neither marked initialised nor carrying a
 * remembered failure. A missing library just leaves pointers null; only lack of memory for the
 * share table or an unusable temporary directory makes the start fail. Each start call also
 * refreshes the boot facts and availability bits. The cluster, privilege and system-object queries
 * below read the same state record, and no locks are taken here.
 */
#include "fileio/volume/fs_startup.h"

#include <cstring>
#include <string>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/util/sys_obj_available.h"
#include "fileio/volume/fs_state.h"
#include "fileio/volume/sysstate_services.h"
#include "fileio/volume/w2k_functions.h"
#include "host/dynlib.h"
#include "host/system_facts.h"
#include "host/vss/vss_standin.h"
#include "host/win_error.h"
#include "platform/dyna_load.h"
#include "platform/os_version.h"
#include "platform/system_drive.h"
#include "platform/win32_rc.h"

namespace {

// The one table the group loaders write into and the state record points to while loaded.
// releaseAll zeroes it, so a pointer copied out of it must not be called after
// psFileSubSystemTerm.
fioEntryPoints gEntryPoints;

// One entry point of a group: its exported name and where it goes.
struct Entry {
  const qsChar* name;
  // Address of a field in gEntryPoints, so the lookup writes straight into the shared table.
  void** slot;
};

// Nulling the handle makes a second release harmless, which lets releaseAll run after a partial
// load, and it keeps the availability bits from counting a freed library as present.
void freeHandle(void** handle) {
  if (*handle != nullptr) host::freeLibrary(*handle);
  *handle = nullptr;
}

// Loads a library by name into *handle; 0 or the loader's code (traced).
int loadLibrary(const qsChar* name, void** handle) {
  // On success the handle stays open in the caller's field until releaseAll frees it.
  int rc = DynaLoadLibrary(name, handle);
  if (rc != 0) TRACEW(TR_FS, u"psFileSubSystemInit(): %s not loaded, rc=%d\n", name, rc);
  return rc;
}

// A group loader: nothing when the platform condition does not hold;
// -303 when the library does not load; -304 when an entry point is
// missing (the others are still resolved).
int loadGroup(bool condition, const qsChar* library, void** handle, const Entry* entries,
              size_t count) {
  // A group that does not apply counts as success. Its handle and slots keep the nulls written
  // before the loaders ran, so callers cannot take 0 as proof that the functions exist.
  if (!condition) return 0;
  if (loadLibrary(library, handle) != 0) return RC_LIB_NOT_LOADED;
  int rc = 0;
  for (size_t i = 0; i < count; ++i) {
    // The loop goes on after a miss, so one absent export does not cost the group its other
    // functions. Users of the table must therefore test each pointer, not just the library handle.
    if (DynaLoadFunction(*handle, entries[i].name, entries[i].slot) != 0) {
      TRACEW(TR_FS, u"psFileSubSystemInit(): %s has no %s\n", library, entries[i].name);
      rc = RC_LIB_ENTRY_MISSING;
    }
  }
  // The library stays loaded even when this is the missing-entry code, so its handle is still
  // released later and still counts in the availability bits.
  return rc;
}

// Keeps the first failure only: once a name is recorded, later ones are dropped. A result of 0
// records nothing.
void recordFailure(FileSubsysState* st, const qsChar* library, int rc) {
  if (rc == 0 || st->failedLibName[0] != 0) return;
  // A long library name is cut to leave room for the terminator, which the next line writes itself
  // rather than relying on the copy.
  StrnCpy(st->failedLibName, library, FIO_LIB_NAME_CHARS - 1);
  st->failedLibName[FIO_LIB_NAME_CHARS - 1] = 0;
  st->failedLibRc = rc;
}

int loadNetworkGroup() {
  auto& n = gEntryPoints.network;
  // The NT family and the older Windows line export share functions under the same names but with
  // different parameters. They go into separate slots, and a caller must pick the slot that
  // matches the platform.
  if (psRunningWinNT()) {
    const Entry entries[] = {
        {u"NetDfsGetInfo", &n.NetDfsGetInfo},
        {u"NetDfsAdd", &n.NetDfsAdd},
        {u"NetDfsAddStdRoot", &n.NetDfsAddStdRoot},
        {u"NetDfsAddFtRoot", &n.NetDfsAddFtRoot},
        {u"NetDfsEnum", &n.NetDfsEnum},
        {u"NetApiBufferFree", &n.NetApiBufferFree},
        {u"NetShareGetInfo", &n.NetShareGetInfo},
        {u"NetDfsRemove", &n.NetDfsRemove},
        {u"NetShareEnum", &n.NetShareEnum},
        {u"NetUseEnum", &n.NetUseEnum},
        {u"DsRoleGetPrimaryDomainInformation", &n.DsRoleGetPrimaryDomainInformation},
        {u"DsRoleFreeMemory", &n.DsRoleFreeMemory},
    };
    return loadGroup(true, u"netapi32.dll", &n.lib, entries, sizeof entries / sizeof *entries);
  }
  const Entry entries[] = {
      {u"NetShareGetInfo", &n.NetShareGetInfo95},
      {u"NetShareEnum", &n.NetShareEnum95},
  };
  return loadGroup(true, u"Svrapi.dll", &n.lib, entries, sizeof entries / sizeof *entries);
}

int loadSecurityGroup() {
  auto& s = gEntryPoints.security;
  const bool w2k = psIsWin2000OrLater() != 0;
  // The order matters here: the four raw encrypted-file functions must stay first, because older
  // systems skip them by position.
  Entry entries[] = {
      {u"OpenEncryptedFileRawW", &s.OpenEncryptedFileRawW},
      {u"ReadEncryptedFileRaw", &s.ReadEncryptedFileRaw},
      {u"WriteEncryptedFileRaw", &s.WriteEncryptedFileRaw},
      {u"CloseEncryptedFileRaw", &s.CloseEncryptedFileRaw},
      {u"BuildExplicitAccessWithNameW", &s.BuildExplicitAccessWithNameW},
      {u"SetNamedSecurityInfoW", &s.SetNamedSecurityInfoW},
      {u"LsaAddAccountRights", &s.LsaAddAccountRights},
      {u"LsaClose", &s.LsaClose},
      {u"LsaEnumerateAccountRights", &s.LsaEnumerateAccountRights},
      {u"LsaFreeMemory", &s.LsaFreeMemory},
      {u"LsaNtStatusToWinError", &s.LsaNtStatusToWinError},
      {u"LsaOpenPolicy", &s.LsaOpenPolicy},
      {u"LsaRemoveAccountRights", &s.LsaRemoveAccountRights},
  };
  // The raw encrypted-file functions exist from Windows 2000 on.
  const size_t skip = w2k ? 0 : 4;
  // Before Windows 2000 skip is 4, so the list starts at BuildExplicitAccessWithNameW and 13 - 4 =
  // 9 entries are looked up. The count must shrink along with the moved start, or the loop would
  // read past the array.
  return loadGroup(psRunningWinNT() != 0, u"advapi32.dll", &s.lib, entries + skip,
                   sizeof entries / sizeof *entries - skip);
}

int loadFrsGroup() {
  auto& f = gEntryPoints.frs;
  const Entry entries[] = {
      {u"NtFrsApiInitializeBackupRestore", &f.InitializeBackupRestore},
      {u"NtFrsApiDestroyBackupRestore", &f.DestroyBackupRestore},
      {u"NtFrsApiGetBackupRestoreSets", &f.GetBackupRestoreSets},
      {u"NtFrsApiEnumBackupRestoreSets", &f.EnumBackupRestoreSets},
      {u"NtFrsApiIsBackupRestoreSetASysvol", &f.IsBackupRestoreSetASysvol},
      {u"NtFrsApiGetBackupRestoreSetDirectory", &f.GetBackupRestoreSetDirectory},
      {u"NtFrsApiRestoringDirectory", &f.RestoringDirectory},
      {u"NtFrsApiFinishedRestoringDirectory", &f.FinishedRestoringDirectory},
  };
  // Workstations are left out, so the handle stays null there and bits 8 and 9 are not set.
  return loadGroup(psRunningWinNT() && !psIsWorkstation(), u"ntfrsapi.dll", &f.lib, entries,
                   sizeof entries / sizeof *entries);
}

int loadProtectedFilesGroup() {
  auto& p = gEntryPoints.protectedFiles;
  const Entry entries[] = {
      {u"SfcGetNextProtectedFile", &p.SfcGetNextProtectedFile},
      {u"SfcIsFileProtected", &p.SfcIsFileProtected},
  };
  return loadGroup(psIsWin2000OrLater() != 0, u"sfc.dll", &p.lib, entries,
                   sizeof entries / sizeof *entries);
}

int loadCertServicesGroup() {
  auto& c = gEntryPoints.certServices;
  const Entry entries[] = {
      {u"CertSrvIsServerOnlineW", &c.IsServerOnline},
      {u"CertSrvBackupPrepareW", &c.BackupPrepare},
      {u"CertSrvRestoreGetDatabaseLocationsW", &c.RestoreGetDatabaseLocations},
      {u"CertSrvBackupGetDatabaseNamesW", &c.BackupGetDatabaseNames},
      {u"CertSrvBackupOpenFileW", &c.BackupOpenFile},
      {u"CertSrvBackupRead", &c.BackupRead},
      {u"CertSrvBackupClose", &c.BackupClose},
      {u"CertSrvBackupGetBackupLogsW", &c.BackupGetBackupLogs},
      {u"CertSrvBackupTruncateLogs", &c.BackupTruncateLogs},
      {u"CertSrvBackupGetDynamicFileListW", &c.BackupGetDynamicFileList},
      {u"CertSrvBackupEnd", &c.BackupEnd},
      {u"CertSrvBackupFree", &c.BackupFree},
      {u"CertSrvRestorePrepareW", &c.RestorePrepare},
      {u"CertSrvRestoreRegisterW", &c.RestoreRegister},
      {u"CertSrvRestoreRegisterComplete", &c.RestoreRegisterComplete},
      {u"CertSrvRestoreEnd", &c.RestoreEnd},
      {u"CertSrvServerControlW", &c.ServerControl},
  };
  // Needs both Windows 2000 or later and a server edition. The handle alone drives bit 12; whether
  // the service can really be used is asked live in psSysObjTypeUsable.
  return loadGroup(psIsWin2000OrLater() && !psIsWorkstation(), u"certadm.dll", &c.lib, entries,
                   sizeof entries / sizeof *entries);
}

int loadDirectoryLookupGroup() {
  auto& d = gEntryPoints.directoryLookup;
  // Resolved in this order, kept in the table's order.
  const Entry entries[] = {
      {u"qlnAdSessionStart", &d.SessionStart},
      {u"qlnAdSessionEnd", &d.SessionEnd},
      {u"qlnAdGetQLNServerlistA", &d.GetServerlistA},
      {u"qlnAdGetQLNNodeInfolistA", &d.GetNodeInfolistA},
      {u"qlnAdgetTcpInfoA", &d.GetTcpInfoA},
      {u"qlnAdgetNamedPipeInfoA", &d.GetNamedPipeInfoA},
      {u"qlnAdgetIpxspxInfoA", &d.GetIpxspxInfoA},
      {u"qlnAdgetNetbiosInfoA", &d.GetNetbiosInfoA},
      {u"qlnAdgetServerAddInfoAEx", &d.GetServerAddInfoAEx},
  };
  return loadGroup(psIsWin2000OrLater() != 0, u"ad_dll.dll", &d.lib, entries,
                   sizeof entries / sizeof *entries);
}

// The shadow-copy service is the host's stand-in (host/vss/vss_standin.h):
// its entry points are set when the host holds the service and stay null
// otherwise, which the VSS layer reports as a failed creation.
int loadVssGroup() {
  auto& v = gEntryPoints.vss;
  // On older systems the service does not apply, so this is success with null entry points, unlike
  // the missing-service case below.
  if (!psIsDotNETOrLater()) return 0;
  if (!host::vssServicePresent()) {
    TRACE(TR_FS, "psFileSubSystemInit(): no VSS service on this host\n");
    return RC_LIB_NOT_LOADED;
  }
  // Going through typed pointers lets the compiler check each function's signature before the cast
  // to void* discards it. No library is loaded here, so the group's handle is not set.
  host::CreateVssBackupComponentsFn create = &host::vssCreateBackupComponents;
  host::CreateVssExamineWriterMetadataFn examine = &host::vssCreateExamineWriterMetadata;
  host::VssFreeSnapshotPropertiesFn freeProps = &host::vssFreeSnapshotProperties;
  v.CreateVssBackupComponents = reinterpret_cast<void*>(create);
  v.CreateVssExamineWriterMetadata = reinterpret_cast<void*>(examine);
  v.VssFreeSnapshotProperties = reinterpret_cast<void*>(freeProps);
  return 0;
}

int loadAsrGroup() {
  auto& a = gEntryPoints.asr;
  uint16_t major = 0, minor = 0;
  psGetOsVersion(&major, &minor);
  // Version 5.1 is the lowest that passes: 5.0 fails on the minor number, while 6.0 passes on the
  // major number alone.
  const bool xp = major > 5 || (major == 5 && minor >= 1);
  const Entry entries[] = {
      {u"AsrRestorePlugPlayRegistryData", &a.AsrRestorePlugPlayRegistryData},
      {u"AsrCreateStateFileW", &a.AsrCreateStateFileW},
      {u"AsrAddSifEntryW", &a.AsrAddSifEntryW},
      {u"AsrFreeContext", &a.AsrFreeContext},
  };
  return loadGroup(xp, u"syssetup.dll", &a.lib, entries, sizeof entries / sizeof *entries);
}

bool versionAtLeast(uint16_t wantMajor, uint16_t wantMinor) {
  uint16_t major = 0, minor = 0;
  psGetOsVersion(&major, &minor);
  return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

// Kernel functions of the later versions. There is no such library here:
// the short-name and link-name functions stay null.
int loadKernelFunction(const qsChar* name, void** slot) {
  void* kernel = nullptr;
  if (DynaLoadLibrary(u"kernel32.dll", &kernel) != 0) {
    TRACE(TR_GENERAL, "Can't load kernel32.dll, rc  %d\n", -1);
    return -1;
  }
  // Whatever code the lookup gives is folded into -1, so callers need only test for nonzero.
  int rc = DynaLoadFunction(kernel, name, slot) == 0 ? 0 : -1;
  host::freeLibrary(kernel);
  return rc;
}

// Below version 5.1 this returns 0 without a lookup, so success does not mean that the pointer is
// set.
int loadShortNameFunction() {
  if (!versionAtLeast(5, 1)) return 0;
  return loadKernelFunction(u"SetFileShortNameW", &fioW2k.SetFileShortNameW);
}

int loadHardLinkFunctions() {
  if (!versionAtLeast(6, 0)) return 0;
  TRACE(TR_GENERAL, "Running Vista mode, initialize hard link function pointers\n");
  // The flag follows the version alone and is set before the lookups, so code that sees it must
  // still test the two pointers.
  TF_HARDLINK.set = 1;
  int rc = 0;
  // Both functions are tried even if the first is missing; either miss gives -1.
  if (loadKernelFunction(u"FindFirstFileNameW", &fioW2k.FindFirstFileNameW) != 0) {
    TRACE(TR_GENERAL, "Can't load FindFirstFileNameW, rc  %d\n", -1);
    rc = -1;
  }
  if (loadKernelFunction(u"FindNextFileNameW", &fioW2k.FindNextFileNameW) != 0) {
    TRACE(TR_GENERAL, "Can't load FindNextFileNameW, rc  %d\n", -1);
    rc = -1;
  }
  return rc;
}

// Bits run from the most significant end of each byte. Type 10 lands in byte 1 with mask 0x80 >> 2
// = 0x20. A false condition leaves the bit as it was.
void setBit(FileSubsysState* st, int type, bool on) {
  if (on) st->sysObjAvailBits[type / 8] |= static_cast<uint8_t>(0x80 >> (type % 8));
}

// Bit numbers are the type numbers of psSysObjTypeUsable. These answers come from loaded libraries
// and versions only, without asking a service, so the two can differ: bit 0 depends on the version
// here, while type 0 is always usable there.
void setAvailabilityBits(FileSubsysState* st) {
  const bool w2k = psIsWin2000OrLater() != 0;
  setBit(st, 0, !psIsDotNETOrLater());
  setBit(st, 1, st->hNtdsBcli != nullptr);
  setBit(st, 2, !w2k);
  setBit(st, 3, psRunningWinNT() && !w2k);
  setBit(st, 4, st->hClusApi != nullptr);
  setBit(st, 5, st->hNtmsApi != nullptr);
  // Types 8 and 9 rest on the same library, so their bits go together; only the live tests tell
  // them apart.
  setBit(st, 8, gEntryPoints.frs.lib != nullptr);
  setBit(st, 9, gEntryPoints.frs.lib != nullptr);
  setBit(st, 10, gEntryPoints.protectedFiles.lib != nullptr);
  setBit(st, 11, st->hCatSrvUt != nullptr);
  setBit(st, 12, gEntryPoints.certServices.lib != nullptr);
  setBit(st, 13, w2k);
  setBit(st, 14, w2k);
  setBit(st, 15, st->hOle32 != nullptr);
  setBit(st, 17, psIsDotNETOrLater() != 0);
  setBit(st, 18, versionAtLeast(5, 1));
}

// A test the service table does not supply counts as "not available".
bool liveTest(bool (*test)()) { return test != nullptr && test(); }

// Releases everything loaded; the record keeps its other fields.
void releaseAll(FileSubsysState* st) {
  freeHandle(&st->hClusApi);
  freeHandle(&st->hNtmsApi);
  if (st->clusterDiskMap != nullptr) {
    MEM_FREE(st->clusterDiskMap);
    st->clusterDiskMap = nullptr;
  }
  if (st->uncFsTypes != nullptr) {
    // The slots go first, since their address is held in the table freed next.
    if (st->uncFsTypes->slots != nullptr) MEM_FREE(st->uncFsTypes->slots);
    MEM_FREE(st->uncFsTypes);
    st->uncFsTypes = nullptr;
  }
  freeHandle(&st->hNtdsBcli);
  freeHandle(&gEntryPoints.frs.lib);
  freeHandle(&st->hQelW2k);
  freeHandle(&st->hCatSrvUt);
  freeHandle(&gEntryPoints.certServices.lib);
  freeHandle(&gEntryPoints.directoryLookup.lib);
  freeHandle(&gEntryPoints.protectedFiles.lib);
  freeHandle(&gEntryPoints.network.lib);
  freeHandle(&gEntryPoints.security.lib);
  freeHandle(&gEntryPoints.vss.lib);
  freeHandle(&st->hOle32);
  freeHandle(&gEntryPoints.asr.lib);
  // This must follow the releases above: the group handles live inside this table, and clearing it
  // earlier would lose them with the libraries still loaded.
  std::memset(&gEntryPoints, 0, sizeof gEntryPoints);
  std::memset(&fioW2k, 0, sizeof fioW2k);
  st->entryPoints = nullptr;
}

// The full loading. 0, 102, or the temporary directory's error.
int loadEverything(FileSubsysState* st) {
  // a. The share part of the type cache.
  auto* table = static_cast<fioUncFsTypes*>(MEM_CALLOC(1, sizeof(fioUncFsTypes)));
  auto* slots = static_cast<fioUncFsTypeSlot*>(
      MEM_CALLOC(FIO_UNC_INITIAL_SLOTS, sizeof(fioUncFsTypeSlot)));
  // Both allocations are made before the check, so the one that succeeded is freed here. The state
  // record is not touched until both exist.
  if (table == nullptr || slots == nullptr) {
    if (table) MEM_FREE(table);
    if (slots) MEM_FREE(slots);
    return RC_NO_MEMORY;
  }
  table->slots = slots;
  table->slotCount = FIO_UNC_INITIAL_SLOTS;
  table->count = 0;
  // From here the state record owns the table, and a later error return leaves its release to
  // releaseAll in psFileSubSystemInit.
  st->uncFsTypes = table;

  // b. The entry points.
  std::memset(&gEntryPoints, 0, sizeof gEntryPoints);
  // Published before any loader runs; the loaders then fill the table in place.
  st->entryPoints = &gEntryPoints;
  st->bNTBackupFormat = 0;
  st->bComSecurityInitialised = 0;
  st->bClusterInfoCollected = 1;

  // c. The loaders. Their results only leave entry points unset.
  psCollectClusterInfo();
  loadLibrary(u"ntmsapi.dll", &st->hNtmsApi);
  loadLibrary(u"ntdsbcli.dll", &st->hNtdsBcli);
  recordFailure(st, u"qelw2k.dll", InitW2KEnv());
  loadShortNameFunction();
  loadLibrary(u"catsrvut.dll", &st->hCatSrvUt);
  loadHardLinkFunctions();
  loadNetworkGroup();
  loadSecurityGroup();
  loadFrsGroup();
  loadProtectedFilesGroup();
  loadCertServicesGroup();
  // Of all the groups, only this one and the InitW2KEnv step can leave a name in failedLibName;
  // the other results are dropped or just traced.
  recordFailure(st, u"ad_dll.dll", loadDirectoryLookupGroup());
  if (loadLibrary(u"ole32.dll", &st->hOle32) == 0 && psIsDotNETOrLater()) {
    // COM security belongs to the system-object layer's COM helpers.
    st->bComSecurityInitialised = 0;
  }
  loadVssGroup();
  int asr = loadAsrGroup();
  if (asr != 0) TRACE(TR_FS, "psFileSubSystemInit(): ASR functions not available, rc=%d\n", asr);

  // d. The temporary directory.
  std::u16string temp = host::tempPath();
  // The copy below takes size + 1 characters with the terminator, so tempDir needs room for
  // FIO_TEMP_DIR_CHARS + 1. An overlong path is refused rather than cut, as a cut path would name
  // another directory.
  if (temp.empty() || temp.size() > FIO_TEMP_DIR_CHARS) {
    return static_cast<int>(temp.empty() ? host::kErrPathNotFound : host::kErrFilenameExceedRange);
  }
  std::memcpy(st->tempDir, temp.c_str(), (temp.size() + 1) * sizeof(qsChar));
  return 0;
}

}  // namespace

int InitW2KEnv() {
  uint16_t major = 0;
  psGetOsVersion(&major, nullptr);
  // Up to major version 4 the function table is left unfilled and the result is still 0.
  if (major <= 4) return 0;
  // The maker's support library is not needed here: the functions it
  // hands out are the host's own, and those without a counterpart on this
  // platform stay null.
  fioFillW2kFunctions();
  return 0;
}

void psTakeBootPath(FileSubsysState* st) {
  const fioSysStateServices* s = fioSysStateServicesInForce();
  // Starts at 0 so that the stored drive letter is 0 when no boot-path service exists;
  // bootPathResult tells why.
  qsChar boot = 0;
  st->bootPathResult = s && s->getBootPath ? s->getBootPath(&boot) : RC_NOT_BUILT;
  st->bootDriveLetter = boot;
  st->systemDriveLetter = psGetSystemDrive();
}

int psFileSubSystemInit() {
  FileSubsysState* st = fioGetFsState();
  int rc = 0;
  if (!st->bInitialised) {
    if (st->initFailedRc != 0) {
      // An earlier failure is returned again without a new attempt, until psFileSubSystemTerm
      // clears it.
      rc = st->initFailedRc;
    } else {
      rc = loadEverything(st);
      if (rc != 0) {
        TransWin32RC(static_cast<uint32_t>(rc), u"psFileSubSystemInit()", 0);
        // Undoes whatever part of the loading had finished; each release step copes with fields
        // still null.
        releaseAll(st);
        st->initFailedRc = rc;
      }
    }
  }
  // The refresh part, every call.
  st->bNTBackupFormat = psRunningWinNT() && TF_NTBACKUPFORMAT.set ? 1 : 0;
  psTakeBootPath(st);
  st->bStartFlag = 0;
  // Runs after a failed load too. The handles are null by then, so only the bits that depend on
  // the version can be added.
  setAvailabilityBits(st);
  // Hooks this layer's test into the common code; psFileSubSystemTerm takes it out again.
  qsSetSysObjAvailableTest(fioSysObjTypeAvailable);
  return rc;
}

int psFileSubSystemTerm() {
  FileSubsysState* st = fioGetFsState();
  st->bComSecurityInitialised = 0;
  releaseAll(st);
  st->bInitialised = 0;
  // Clearing the remembered failure lets the next psFileSubSystemInit try the full loading again.
  st->initFailedRc = 0;
  qsSetSysObjAvailableTest(nullptr);
  return RC_OK;
}

// The outcome is left in clusterStatus. The return value is nonzero only when the cluster
// functions cannot be resolved; no cluster, a missing library and a failed name query all return
// 0.
int psCollectClusterInfo() {
  FileSubsysState* st = fioGetFsState();
  st->clusterStatus = 0;
  st->clusterQueryRc = 0;
  st->bClusterDisksOnly = 1;
  const fioSysStateServices* s = fioSysStateServicesInForce();
  // Without a service table the type is 0 and the function returns early, so s can be used without
  // a null test further down.
  int type = s && s->getClusterType ? s->getClusterType() : 0;
  int rc = 0;
  if (type == 0) {
    st->clusterStatus = FIO_CLUSTER_NOT_RUNNING;
    return 0;
  }
  int query = 0;
  if (type == 1) {
    // An already open handle is reused, so repeated calls do not load the library again.
    if (st->hClusApi == nullptr && DynaLoadLibrary(u"clusapi.dll", &st->hClusApi) != 0) {
      st->clusterStatus = FIO_CLUSTER_LIB_NOT_FOUND;
      return 0;
    }
    // If there is no resolver, rc is still 0 and RC_NOT_BUILT is returned below; otherwise the
    // resolver's own code is.
    if (s->resolveClusterFunctions == nullptr ||
        (rc = s->resolveClusterFunctions(st->hClusApi)) != 0) {
      st->clusterStatus = FIO_CLUSTER_FUNCS_MISSING;
      return rc != 0 ? rc : RC_NOT_BUILT;
    }
    query = s->getClusterName ? s->getClusterName(1, st->clusterName) : RC_NOT_BUILT;
  } else if (type == 2) {
    query = s->getClusterName ? s->getClusterName(2, st->clusterName) : RC_NOT_BUILT;
  }
  st->clusterName[FIO_CLUSTER_NAME_CHARS - 1] = 0;
  if (query != 0) {
    st->clusterStatus = FIO_CLUSTER_QUERY_FAILED;
    st->clusterQueryRc = query;
  } else {
    // Opens the way for psIsClusterDisk and for type 4 in psSysObjTypeUsable, which both answer
    // false without it.
    st->bClusterAvailable = 1;
  }
  return 0;
}

int psCreateClusterDiskMap() {
  FileSubsysState* st = fioGetFsState();
  const fioSysStateServices* s = fioSysStateServicesInForce();
  int type = s && s->getClusterType ? s->getClusterType() : 0;
  if (type == 0) {
    st->clusterStatus = FIO_CLUSTER_NOT_RUNNING;
    TRACE(TR_CLUSTER, "cluster service is not started, building skipped\n");
    return 0;
  }
  // One entry for each drive letter A to Z. A map from an earlier call is kept and filled again in
  // place.
  if (st->clusterDiskMap == nullptr) {
    st->clusterDiskMap = static_cast<int32_t*>(MEM_CALLOC(26, sizeof(int32_t)));
    if (st->clusterDiskMap == nullptr) {
      TRACE(TR_CLUSTER, "psCreateClusterDiskMap(): no memory to allocate disk map\n");
      return RC_NO_MEMORY;
    }
  }
  // Without a fill service a new map stays all zero, so every drive reads as not being a cluster
  // disk.
  if (s->fillClusterDiskMap) s->fillClusterDiskMap(type, st->clusterDiskMap);
  return 0;
}

bool psIsClusterDisk(qsChar drive) {
  FileSubsysState* st = fioGetFsState();
  if (!st->bClusterAvailable) return false;
  // Only capital letters pass, so a caller must upper-case the drive first; this also keeps the
  // index below within 0 to 25.
  if (drive < u'A' || drive > u'Z') {
    TRACE(TR_CLUSTER, "Value calculated for input d(%d) is invalid!\n", static_cast<int>(drive));
    return false;
  }
  if (st->clusterDiskMap == nullptr) {
    if (!st->bClusterDisksOnly) {
      TRACE(TR_CLUSTER,
            "clusterdisksonly flag is bFalse, the buildingcluster disk map is skipped, return "
            "bFalse fordrive (%c)\n",
            static_cast<char>(drive));
      return false;
    }
    TRACE(TR_CLUSTER, "clusterDiskMap is NULL, fill in disk map\n");
    // The result is not needed: both no cluster and no memory leave the map null, which the next
    // test catches.
    psCreateClusterDiskMap();
    if (st->clusterDiskMap == nullptr) {
      TRACE(TR_CLUSTER, "Unable to build cluster disk mapreturn false for drive (%c)\n",
            static_cast<char>(drive));
      return false;
    }
  }
  // Drive C reads entry 2.
  bool on = st->clusterDiskMap[drive - u'A'] != 0;
  TRACE(TR_CLUSTER, "Cluster info for drive '%c:' is %s\n", static_cast<char>(drive),
        on ? "TRUE" : "FALSE");
  return on;
}

// Returns 1 for success and 0 for failure, the reverse of the load functions above. It adjusts
// nothing: it only reports whether the process holds the matching host privilege.
int SetPrivilege(int enable, const qsChar* privilegeName, void* /*token*/) {
  struct Name {
    const qsChar* name;
    host::Privilege privilege;
  } const names[] = {
      {u"SeBackupPrivilege", host::Privilege::kBackup},
      {u"SeRestorePrivilege", host::Privilege::kRestore},
      // Taking ownership is changing a file's owner (CAP_CHOWN).
      {u"SeTakeOwnershipPrivilege", host::Privilege::kRestore},
      {u"SeSecurityPrivilege", host::Privilege::kSecurity},
      {u"SeDebugPrivilege", host::Privilege::kDebug},
      {u"SeShutdownPrivilege", host::Privilege::kShutdown},
  };
  for (const Name& n : names) {
    // A null name matches no entry and ends in the unknown-privilege error.
    if (privilegeName == nullptr || StrCmp(n.name, privilegeName) != 0) continue;
    // Disabling a known privilege succeeds whether or not it is held.
    if (!enable || host::privilegeHeld(n.privilege)) return 1;
    TRACE(TR_ERROR, "AdjustTokenPrivileges failed: %u\n", 1300u);  // not all assigned
    return 0;
  }
  TRACE(TR_ERROR, "LookupPrivilegeValue() error: %u\n", 1313u);  // no such privilege
  return 0;
}

// True for 5.0 and 5.1 only; 5.2 is already covered by psIsW2K3OrLater.
int psIsW2KOrXP() {
  uint16_t major = 0, minor = 0;
  psGetOsVersion(&major, &minor);
  return major == 5 && minor <= 1;
}
int psIsW2K3OrLater() { return versionAtLeast(5, 2); }
int psIsBeforeW2K3() { return !versionAtLeast(5, 2); }

// Gives the present answer for one type: some types follow the version, others ask a service on
// each call, so the result may change between calls.
bool psSysObjTypeUsable(int type) {
  const fioSysStateServices* s = fioSysStateServicesInForce();
  const FileSubsysState* st = fioGetFsState();
  const bool w2k = psIsWin2000OrLater() != 0;
  switch (type) {
    case 0:
    case 17:
      return true;
    case 1:
      // Missing services count as not usable, not as an error.
      return s && liveTest(s->isNtdsOnline);
    case 2:
    case 3:
      return !w2k;
    case 4:
      // Relies on psCollectClusterInfo having run, since bClusterAvailable is set there.
      return st->bClusterAvailable && w2k;
    case 5:
      return s && liveTest(s->isRsmUsable);
    case 8:
      return s && liveTest(s->isFrsAvailable);
    case 9:
      return s && liveTest(s->isSysvolAvailable);
    case 10:
    case 11:
    case 13:
    case 14:
    case 15:
      return w2k;
    case 12:
      return s && liveTest(s->isCertSrvUsable);
    case 18:
      return versionAtLeast(5, 1);
    default:
      return false;
  }
}

bool psSysObjMaskAvailable(int32_t mask) {
  struct Map {
    int32_t mask;
    // Types do not rise with the masks: 128 is type 5 while 256 is type 4, so the type cannot be
    // worked out from the bit position.
    int type;
  } const map[] = {{32, 2},      {64, 3},      {128, 5},      {256, 4},
                   {512, 1},     {4096, 8},    {8192, 9},     {0x8000, 11},
                   {0x10000, 12}, {0x20000, 13}, {0x40000, 14}, {0x200000, 15}};
  if (mask == 1 || mask == 2) return true;
  for (const Map& m : map) {
    // The mask must equal one entry exactly. A combination such as 96 (32 and 64 together) matches
    // none and gives false, so callers must ask for one object at a time.
    if (m.mask == mask) return fioSysObjTypeAvailable(m.type);
  }
  return false;
}
