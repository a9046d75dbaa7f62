// The process-wide state of the file layer: cluster facts, which system
// objects this machine can back up, the optional system libraries and
// their entry points, the temporary directory, boot and system drives and
// the network-share part of the file-system type cache. Start-up
// (psFileSubSystemInit, fs_startup.h) fills it; this header defines the
// record and everything that reads or changes it afterwards.
//
// Concurrency: the record is written at start-up, by option processing and
// by the restore engine (plain stores of whole 32-bit fields) and read by
// every thread. The file-system type cache has a lock of its own.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"

// Cluster status codes.
enum : int32_t {
  FIO_CLUSTER_FUNCS_MISSING = 4601,
  FIO_CLUSTER_LIB_NOT_FOUND = 4602,
  FIO_CLUSTER_NOT_RUNNING = 4604,
  FIO_CLUSTER_QUERY_FAILED = 4606,
};

constexpr int FIO_CLUSTER_NAME_CHARS = 65;
constexpr int FIO_TEMP_DIR_CHARS = 8192;
constexpr int FIO_LIB_NAME_CHARS = 261;
constexpr int FIO_SYSOBJ_TYPES = 24;

// One slot of the network-share part of the type cache.
constexpr int FIO_UNC_NAME_CHARS = 513;
constexpr int FIO_UNC_INITIAL_SLOTS = 45;
constexpr int FIO_UNC_GROW_SLOTS = 10;
struct fioUncFsTypeSlot {
  qsChar name[FIO_UNC_NAME_CHARS];  // empty: a free slot
  int16_t type;
  uint32_t flags;
};
struct fioUncFsTypes {
  fioUncFsTypeSlot* slots;
  int32_t slotCount;
  int32_t count;
  int32_t bInitialised;
};

// The table of dynamically loaded entry points: one group per optional
// library, its handle first. An entry point the platform does not load
// stays null; callers test it before use.
struct fioEntryPoints {
  struct {
    void* lib;
    void *NetDfsGetInfo, *NetDfsAdd, *NetDfsAddStdRoot, *NetDfsAddFtRoot, *NetDfsEnum,
        *NetApiBufferFree, *NetShareGetInfo, *NetDfsRemove, *NetShareEnum;
    void *NetShareEnum95, *NetShareGetInfo95;  // the other platforms' forms
    void *NetUseEnum, *DsRoleGetPrimaryDomainInformation, *DsRoleFreeMemory;
  } network;
  struct {
    void* lib;
    void *OpenEncryptedFileRawW, *ReadEncryptedFileRaw, *WriteEncryptedFileRaw,
        *CloseEncryptedFileRaw, *BuildExplicitAccessWithNameW, *SetNamedSecurityInfoW,
        *LsaAddAccountRights, *LsaClose, *LsaEnumerateAccountRights, *LsaFreeMemory,
        *LsaNtStatusToWinError, *LsaOpenPolicy, *LsaRemoveAccountRights;
  } security;
  struct {
    void* lib;
    void *InitializeBackupRestore, *DestroyBackupRestore, *GetBackupRestoreSets,
        *EnumBackupRestoreSets, *IsBackupRestoreSetASysvol, *GetBackupRestoreSetDirectory,
        *RestoringDirectory, *FinishedRestoringDirectory;
  } frs;
  struct {
    void* lib;
    void *SfcGetNextProtectedFile, *SfcIsFileProtected;
  } protectedFiles;
  struct {
    void* lib;
    void *IsServerOnline, *BackupPrepare, *RestoreGetDatabaseLocations, *BackupGetDatabaseNames,
        *BackupOpenFile, *BackupRead, *BackupClose, *BackupGetBackupLogs, *BackupTruncateLogs,
        *BackupGetDynamicFileList, *BackupEnd, *BackupFree, *RestorePrepare, *RestoreRegister,
        *RestoreRegisterComplete, *RestoreEnd, *ServerControl;
  } certServices;
  struct {
    void* lib;
    void *SessionStart, *SessionEnd, *GetServerlistA, *GetNodeInfolistA, *GetServerAddInfoAEx,
        *GetTcpInfoA, *GetNamedPipeInfoA, *GetIpxspxInfoA, *GetNetbiosInfoA;
  } directoryLookup;
  struct {
    void* lib;
    void *CreateVssBackupComponents, *CreateVssExamineWriterMetadata, *VssFreeSnapshotProperties;
  } vss;
  struct {
    void* lib;
    void *AsrRestorePlugPlayRegistryData, *AsrCreateStateFileW, *AsrAddSifEntryW,
        *AsrFreeContext;
  } asr;
};

struct FileSubsysState {
  int32_t bClusterNode;
  qsChar clusterName[FIO_CLUSTER_NAME_CHARS];
  int32_t bClusterAvailable;
  int32_t bClusterDisksOnly;
  int32_t clusterStatus;
  int32_t clusterQueryRc;
  int32_t bCaseConflictCheck;
  uint8_t sysObjAvailBits[FIO_SYSOBJ_TYPES / 8];
  // Libraries loaded by the system-object helpers; start-up keeps the handles.
  void* hClusApi;
  void* hNtmsApi;
  void* hNtdsBcli;
  void* hCatSrvUt;
  void* hOle32;
  void* hQelW2k;
  int32_t* clusterDiskMap;  // 26 entries, A to Z; null until built
  qsChar tempDir[FIO_TEMP_DIR_CHARS + 1];
  qsChar failedLibName[FIO_LIB_NAME_CHARS];
  int32_t failedLibRc;
  int32_t bInitialised;
  int32_t bClusterInfoCollected;
  int32_t bNTBackupFormat;
  int32_t bExcludeSystemFiles;
  int32_t bComSecurityInitialised;
  int32_t bStartFlag;        // cleared at every start-up
  int32_t initFailedRc;      // the failure of the last full start-up, 0 when none
  qsChar systemDriveLetter;
  qsChar bootDriveLetter;
  int32_t bootPathResult;
  fioEntryPoints* entryPoints;
  fioUncFsTypes* uncFsTypes;
};

// The record (never null).
FileSubsysState* fioGetFsState();

// Clears the record (releasing what an earlier start-up left), clears the
// case-conflict check and runs start-up; marks the record initialised when
// start-up answered 0. Answers start-up's result.
int fioInitFsState();
// Start-up's refresh part, when the record is initialised: the NT
// backup-format test setting and the boot path and drive.
void fioRefreshFsState();
// Runs the termination of start-up. 0.
int fioTermFsState();

// The process-wide file-system mutex (remote-data handling and the VSS
// requestor take it around their work).
int fioInitFsMutex();
void fioTermFsMutex();
void fioLockFsMutex();
void fioUnlockFsMutex();

// Accessors. (Option processing reaches the cluster and case accessors
// through its service table, options/opt_fs_services.h.)
// The file layer's members of that table, the accessors below among them;
// client start-up registers them (src/client/client_modules.cpp).
struct optFsServices;
const optFsServices& fioOptionServices();
std::u16string fioGetClusterName();
// A copy of the cluster name in lower case into dest (65 characters).
void fioCopyClusterName(qsChar* dest);
int fioGetClusterStatus();
int fioGetClusterQueryRc();
int fioIsClusterNodeActive();
int fioGetClusterDisksOnly();
bool fioIsClusterAvailable();
void fioSetClusterNode(int flag);
void fioSetClusterDisksOnly(int flag);
int fioIsCaseConflictCheck();
void fioSetCaseConflictCheck(int flag);
void fioSetExcludeSystemFiles(int flag);
// A system-object mask of a fileSpec record: selected and available.
bool fioSysObjMaskAvailable(int32_t mask);
// Type n: false while its bit is clear, else the live test.
bool fioSysObjTypeAvailable(int type);
// Runs the cluster query once.
int fioCollectClusterInfo();
// Sets cluster support up once (the cluster query; later calls do
// nothing). A machine without cluster services comes out with no cluster
// available and nothing recorded as failed.
void fioInitCluster();
// The rc recorded when the cluster set-up failed (a failed bind or name
// query); 0 when it did not fail, also on a machine without a cluster.
int fioGetClusterRc();
// The test setting CASESENSITIVE, which makes every volume case-sensitive
// (the rule of one volume: fs_case.h).
int fioFsIsCaseSensitive();
