// The records exchanged with a snapshot plug-in (type 9) and its entry
// points, shared by the client's driver (snapshot/pi_snapshot.h) and the
// plug-ins built here.
//
// Records are packed, fields in the order below; a plug-in relies on each
// position. A pointer keeps its place with the native pointer size, so on a
// 64-bit build the positions after a pointer move by kPiPointerGrowth for
// each pointer before them (pi_format.h). Multi-byte fields hold the
// processor's byte order; the records never leave the process. Wide texts
// are UTF-16, terminated within their capacity; read and write them with
// piWideField / piSetWideField (they may lie at odd offsets).
//
// Criteria, 18 bytes (the plug-in publishes its own as the provider block of
// its application record, pi_format.h):
//   0 u16 structure version (1)   2 u32 stack position (1 file system,
//   2 volume manager, 3 hardware)  6 u32 provider code  10 u32 function map
//   14 u32 file-system map. Zero fields of a requested record match anything.
//
// Options, 46 bytes with 32-bit pointers:
//   0 u16 version (2)  2 u32 cache size  6 ptr cache location  10 ptr
//   pre-snapshot command  14 ptr post-snapshot command  18 u32 idle wait ms
//   22 u32 minimum idle wait ms  26 u32 minimum idle wait given  30 u32 idle
//   retries  34 u32 snapshot type  38 u32 requestor handle  42 u32 system
//   provider option (the requestor handle in a set-level call).
//
// Start information, 18,452 bytes: 0 u16 version (2)  2 u32 0  6 u32 phase
// (1: post-start after a pre-snapshot command)  10 u16 1  12 name 1 (the
// volume to read the snapshot through), 4,622 name 2, 9,232 name 3, 13,842
// provider id; four wide buffers of 2,305 characters. Zeroed before each call.
//
// Status, 10 bytes: 0 u16 version (1)  2 u32 status type (0 nothing
// happened, any other a final report)  6 u32 plug-in result.
// Error information, 17,926 bytes: 0 u16  2 u32  6 wide text of 8,960
// characters. Zeroed by the caller.
// Action request, 10 bytes: 0 u16 version (1)  2 u32 action type  6 ptr
// input. Action result, 8 bytes: 0 u32 0  4 ptr output.
// Set record, 4,610 bytes: u16 0 and 4,608 zero bytes.
// Initialisation record (slot 0's first argument): 0 u16 version (1)  2 ptr
// client utility facade  6 ptr provider connection record or null; 64 zero
// bytes follow. Its output (slot 0's second argument), 8 bytes: u16 1 and
// six bytes the plug-in fills.
//
// Every entry answers a signed 16-bit code: 0 success, 29 busy; the client
// maps the others (snapshot/pi_snapshot.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/pi_format.h"

class SharedUtil;
struct qlnSnapVolumeList_t;

#pragma pack(push, 1)

struct snapCriteria_t {
  uint16_t version;
  uint32_t stackPosition;
  uint32_t providerCode;
  uint32_t functionMap;
  uint32_t fsMap;
};

// Function-map bit of a provider whose plug-in reverts a volume to one of
// its snapshots itself (options of snapshot type kSnapTypeRevert, each
// volume-list node a volume and, as its target, the snapshot's name as the
// start answered it). Providers that are not storage systems publish it.
inline constexpr uint32_t kSnapFunctionRevert = 0x10;
// The snapshot type of the options that ask for a revert instead of a
// snapshot.
inline constexpr uint32_t kSnapTypeRevert = 512;

// Function-map bit of a provider whose plug-in keeps snapshots beyond the
// operation (the snapshots of local snapshot backups) and deletes them
// later by name: it takes the kSnapTypeKeep bit and the kSnapTypeDelete
// type below.
inline constexpr uint32_t kSnapFunctionKeep = 0x20;
// Snapshot-type bit of the options (beside the type itself, 8) that asks
// for a snapshot that outlives its handle: the plug-in gives it a name of
// its own kind (one that tells its volume and the time it was taken), and
// neither the handle's terminate nor the plug-in's piTerminate removes it;
// a cancel still does. Such a snapshot is found again, in any later
// process, by the name the start answered (start name 2).
inline constexpr uint32_t kSnapTypeKeep = 0x400;
// The snapshot type of the options that ask for kept snapshots to be
// deleted: each volume-list node names a volume (srcVolName) and one of its
// kept snapshots by the name the start answered (tgtVolName). The start
// looks at every node first and refuses the whole list (nothing deleted)
// when one names anything but a kept snapshot of its volume; then deletes
// them in list order (one that is gone already counts as deleted), stopping
// at the first that fails. Its terminate removes nothing.
inline constexpr uint32_t kSnapTypeDelete = 0x800;

struct snapOptions_t {
  uint16_t version;
  uint32_t cacheSize;
  char16_t* cacheLocation;
  char16_t* preSnapshotCmd;
  char16_t* postSnapshotCmd;
  uint32_t fsIdleWaitMs;
  uint32_t minIdleWaitMs;
  uint32_t minIdleWaitGiven;
  uint32_t idleRetries;
  uint32_t snapshotType;
  uint32_t requestorHandle;
  uint32_t systemProvider;
};

inline constexpr size_t kSnapStartNameChars = 2305;

struct snapStartInfo_t {
  uint16_t version;
  uint32_t reserved;
  uint32_t phase;
  uint16_t one;
  char16_t name1[kSnapStartNameChars];
  char16_t name2[kSnapStartNameChars];
  char16_t name3[kSnapStartNameChars];
  char16_t providerId[kSnapStartNameChars];
};

struct snapStatusInfo_t {
  uint16_t version;
  uint32_t statusType;
  uint32_t piResult;
};

inline constexpr size_t kSnapErrorTextChars = 8960;

struct snapErrorInfo_t {
  uint16_t version;
  uint32_t reserved;
  char16_t text[kSnapErrorTextChars];
};

struct snapActionReq_t {
  uint16_t version;
  uint32_t actionType;
  void* input;
};

struct snapActionResult_t {
  uint32_t reserved;
  void* output;
};

struct snapSetRecord_t {
  uint16_t version;
  uint8_t zero[4608];
};

struct snapInitRecord_t {
  uint16_t version;
  SharedUtil* util;
  void* connection;
  uint8_t zero[64];
};

struct snapInitOutput_t {
  uint16_t version;
  uint8_t data[6];
};

// The inputs and outputs of the NAS snapshot actions (qlnSnapshotAction).
// Texts are wide unless said otherwise; the plug-in's output texts stay its
// own until the next call of the handle (the caller copies them), except
// the CIFS action's volume, which the caller frees with free().
//
// Connect to a filer (action 3). Input, 12 bytes with 32-bit pointers:
//   0 ptr filer name  4 ptr user id  8 ptr password (buffers of 65
//   characters). Output, 22 bytes: 0 u16 filer handle for the following
//   actions  2 u32 ONTAP major  6 u32 minor  10 u32 micro  14 u32 ONTAPI
//   major  18 u32 ONTAPI minor.
struct snapConnectIn_t {
  const char16_t* filer;
  const char16_t* user;
  const char16_t* password;
};
struct snapConnectOut_t {
  uint16_t filerHandle;
  uint32_t ontapMajor, ontapMinor, ontapMicro;
  uint32_t ontapiMajor, ontapiMinor;
};
// The volume of a CIFS share (action 4): input 0 u16 filer handle  2 ptr
// share name (multibyte); output 0 ptr the volume name (multibyte).
struct snapCifsIn_t {
  uint16_t filerHandle;
  const char* share;
};
struct snapCifsOut_t {
  char* volume;
};
// Create a base snapshot (action 0) or perform a snapshot difference
// (action 1). Input, 64 bytes with 32-bit pointers (for action 0 only the
// filer handle, the volume and baseByClient count):
//   0 u16 filer handle  2 ptr file-space name  6 ptr volume  10 ptr base
//   snapshot name (256 characters)  14 u64 its creation time  22 u32 create
//   a difference snapshot  26 u32 the base was created by this client
//   30 ptr database directory (null: the current one)  34 u32 keep the
//   database open  38 u32 delete it  42 u16 drive letter  44 u32 do not use
//   a database  48 u32 filter ASCII names  52 u32 write a file list  56 u32
//   file access protocol (1 CIFS, 0 none)  60 ptr file-list name or null.
struct snapDiffIn_t {
  uint16_t filerHandle;
  const char16_t* mountPoint;
  const char16_t* volume;
  char16_t* baseSnapshot;
  uint64_t baseCreateTime;
  uint32_t createDiff;
  uint32_t baseByClient;
  const char16_t* dbPath;
  uint32_t keepDbOpen;
  uint32_t deleteDb;
  uint16_t driveLetter;
  uint32_t dontUseDb;
  uint32_t filterAscii;
  uint32_t genFileList;
  uint32_t fileAccessProtocol;
  const char16_t* fileListName;
};
// Output, 29 bytes with 32-bit pointers: 0 u8 snapshot type (0 base, 1
// difference, 2 none)  1 ptr the snapshot now to be read  5 u64 its creation
// time  13 ptr the change database (a SnapdiffDB the caller owns from here
// on) or null  17 u32 not used  21 u32 the registered base was not found and
// an older snapshot served  25 u32 back the request up as an ordinary
// incremental.
struct snapDiffOut_t {
  uint8_t snapshotType;
  const char16_t* snapshotName;
  uint64_t createTime;
  void* database;
  uint32_t unused;
  uint32_t olderBase;
  uint32_t ordinaryIncremental;
};

#pragma pack(pop)

static_assert(sizeof(snapConnectIn_t) == 12 + 3 * kPiPointerGrowth);
static_assert(sizeof(snapConnectOut_t) == 22);
static_assert(sizeof(snapDiffIn_t) == 64 + 5 * kPiPointerGrowth);
static_assert(offsetof(snapDiffIn_t, baseCreateTime) == 14 + 3 * kPiPointerGrowth);
static_assert(offsetof(snapDiffIn_t, driveLetter) == 42 + 4 * kPiPointerGrowth);
static_assert(offsetof(snapDiffIn_t, fileListName) == 60 + 4 * kPiPointerGrowth);
static_assert(sizeof(snapDiffOut_t) == 29 + 2 * kPiPointerGrowth);
static_assert(offsetof(snapDiffOut_t, database) == 13 + kPiPointerGrowth);
static_assert(offsetof(snapDiffOut_t, olderBase) == 21 + 2 * kPiPointerGrowth);

static_assert(sizeof(snapCriteria_t) == 18);
static_assert(sizeof(piProviderBlock) == sizeof(snapCriteria_t));
static_assert(sizeof(snapOptions_t) == 46 + 3 * kPiPointerGrowth);
static_assert(offsetof(snapOptions_t, fsIdleWaitMs) == 18 + 3 * kPiPointerGrowth);
static_assert(offsetof(snapOptions_t, requestorHandle) == 38 + 3 * kPiPointerGrowth);
static_assert(sizeof(snapStartInfo_t) == 18452);
static_assert(offsetof(snapStartInfo_t, phase) == 6);
static_assert(offsetof(snapStartInfo_t, one) == 10);
static_assert(offsetof(snapStartInfo_t, name1) == 12);
static_assert(offsetof(snapStartInfo_t, name2) == 4622);
static_assert(offsetof(snapStartInfo_t, name3) == 9232);
static_assert(offsetof(snapStartInfo_t, providerId) == 13842);
static_assert(sizeof(snapStatusInfo_t) == 10);
static_assert(sizeof(snapErrorInfo_t) == 17926);
static_assert(sizeof(snapActionReq_t) == 10 + kPiPointerGrowth);
static_assert(sizeof(snapActionResult_t) == 8 + kPiPointerGrowth);
static_assert(sizeof(snapSetRecord_t) == 4610);

// Action types of qlnSnapshotAction.
enum : uint32_t {
  SNAP_ACTION_BASE_SNAPSHOT = 0,
  SNAP_ACTION_SNAPDIFF = 1,
  SNAP_ACTION_CONNECT_FILER = 3,
  SNAP_ACTION_CIFS_MOUNT_POINT = 4,
};

// Plug-in codes the client treats by name.
inline constexpr int16_t SNAP_PI_OK = 0;
inline constexpr int16_t SNAP_PI_BUSY = 29;
inline constexpr int16_t SNAP_PI_ACTION_WARNING = 36;

// The entries, in the slots the registry binds them to.
enum : int {
  SNAP_SLOT_INIT = 0,                // piSnapshotInit (the loader calls it)
  SNAP_SLOT_TERMINATE_PLUGIN = 1,    // piTerminate
  SNAP_SLOT_INITIALIZE = 2,          // qlnInitializeSnapshot
  SNAP_SLOT_INITIALIZE_SET = 3,      // qlnInitializeSnapshotSet
  SNAP_SLOT_TERMINATE = 4,           // qlnTerminateSnapshot
  SNAP_SLOT_START = 5,               // qlnStartSnapshot
  SNAP_SLOT_END = 6,                 // qlnEndSnapshot
  SNAP_SLOT_OBF_INFO = 7,            // qlnOBFGetInfo
  SNAP_SLOT_STATUS_CALLBACK = 8,     // qlnSnapshotStatusCallback
  SNAP_SLOT_POST_START = 9,          // qlnPostStartSnapshot
  SNAP_SLOT_PRE_START = 10,          // qlnPreStartSnapshot
  SNAP_SLOT_ERROR_INFO = 11,         // qlnSnapshotGetErrorInfo
  SNAP_SLOT_CANCEL = 12,             // qlnCancelSnapshot
  SNAP_SLOT_ACTION = 13,             // qlnSnapshotAction
};

extern "C" {
// pass: 0 a single volume, 1 and 2 the two passes over a set's volumes.
using qlnInitializeSnapshotFn = int16_t (*)(qlnSnapVolumeList_t* volumes, snapOptions_t* options,
                                            uint32_t pass, uint32_t* handleOut,
                                            uint32_t setHandle);
// phase: 0 begin, 1 end.
using qlnInitializeSnapshotSetFn = int16_t (*)(snapSetRecord_t* set, snapOptions_t* options,
                                               uint32_t phase, uint32_t* setHandle);
using qlnTerminateSnapshotFn = int16_t (*)(uint32_t handle);
using qlnStartSnapshotFn = int16_t (*)(uint32_t handle, snapStartInfo_t* info);
using qlnEndSnapshotFn = int16_t (*)(uint32_t handle, uint32_t operationFailed);
// Blocks until there is something to report.
using qlnSnapshotStatusCallbackFn = int16_t (*)(uint32_t handle, snapStatusInfo_t* status);
using qlnPostStartSnapshotFn = int16_t (*)(uint32_t handle, snapStartInfo_t* info);
using qlnPreStartSnapshotFn = int16_t (*)(uint32_t handle, snapStartInfo_t* info);
using qlnSnapshotGetErrorInfoFn = int16_t (*)(uint32_t handle, snapErrorInfo_t* info);
using qlnCancelSnapshotFn = int16_t (*)(uint32_t handle, uint32_t snapshotType);
using qlnSnapshotActionFn = int16_t (*)(uint32_t handle, snapActionReq_t* request,
                                        snapActionResult_t* result);
}
