// DccPISnapshot: drives the snapshot plug-in (type 9) for one operation.
// One snapshot control per volume walks a fixed life: initialised (1),
// pre-start done (2), started (3, its "Snapshot CB Thread" running),
// post-start done (4), ended (5), terminated (6); 0 is a failed
// initialisation. A step asked out of this order is refused (115) without a
// plug-in call. The volumes may be bundled into one snapshot set, whose
// state follows the same numbers; each set step runs once.
//
// A busy plug-in (code 29) is retried where the header of each operation
// says so: retryLimit() times retryWaitSeconds() apart (3 and 30 unless the
// test flags SETVSSMAXRETRY and SETVSSDELAY say otherwise), each wait
// announced as a status message 83 of kind 33 and slept on host::clock().
// Every plug-in result is mapped to a client code by mapPluginRc.
//
// Thread-safety: the object's recursive mutex (DccPIBase) serialises the
// control list and each multi-step sequence. initializeSnapshot,
// initializeSnapshotSet, StopSnapshot, StopSnapshotSet, shutdownSnapshot,
// initPlugin and prepareCallBack take it themselves; the other steps expect
// the caller to hold it around the sequence. The monitoring threads take no
// lock of the object: they read their control's state and write its
// callback flag and result (atomics).
#pragma once

#include <atomic>
#include <cstdint>

#include "common/string/qschar.h"
#include "snapshot/pi_base.h"

struct qlnSnapVolumeList_t;
struct qsLinkedList;

// Control states (and set states).
enum : uint8_t {
  SNAP_STATE_NONE = 0,
  SNAP_STATE_INITIALIZED = 1,
  SNAP_STATE_PRESTARTED = 2,
  SNAP_STATE_STARTED = 3,
  SNAP_STATE_POSTSTARTED = 4,
  SNAP_STATE_ENDED = 5,
  SNAP_STATE_TERMINATED = 6,
};

// Snapshot provider codes of a volume.
enum : uint8_t {
  SNAP_PROVIDER_LVSA = 1,
  SNAP_PROVIDER_LINUX_LVM = 2,
  SNAP_PROVIDER_VSS = 3,
  SNAP_PROVIDER_NAS = 4,
  SNAP_PROVIDER_VEMTRA = 6,
  SNAP_PROVIDER_NAS_SNAPDIR = 11,
  SNAP_PROVIDER_NONE = 13,
};

// Defaults of the busy retry and of terminate's wait for the callback thread.
inline constexpr uint32_t kSnapRetryWaitSeconds = 30;
inline constexpr uint8_t kSnapRetryLimit = 3;
inline constexpr uint32_t kSnapCBWaitMs = 20000;
inline constexpr uint32_t kSnapCBPollMs = 1000;
// Pause before a terminated control of the same volume is replaced.
inline constexpr uint32_t kSnapReplaceWaitMs = 1000;

// One volume's snapshot, owned by the control list (freed by
// CleanSnapControl).
struct snapControl_t {
  uint32_t handle;
  uint32_t users;                  // backup requests using this snapshot
  std::atomic<uint8_t> state;
  std::atomic<uint32_t> cbActive;  // 1 while the callback thread waits on the plug-in
  std::atomic<int32_t> result;     // initialisation reason, later the callback thread's result
  uint32_t initialised;
  qsChar* virtualVolume;           // start output name 1
  qlnSnapVolumeList_t* volumeList; // private copy
  snapOptions_t* options;          // private copy
  qsChar* name2;
  qsChar* name3;
  qsChar* providerId;
  uint8_t provider;
  // 1 once a local backup registered the snapshot of a control whose
  // options ask to keep it (kSnapTypeKeep): the end of the operation then
  // leaves it to the plug-in to keep; an unregistered one is cancelled.
  uint8_t kept;
  // The list's reference and one per monitoring thread: a thread that
  // outlives terminate's wait still finds its control.
  std::atomic<uint32_t> refs{1};
};
// Drops the list's reference; the record is freed with the last one.
void CleanSnapControl(void* control);

// Client code of a snapshot plug-in code (one table; unknown codes 653).
int mapPluginRc(int piRc);

// Control comparators (0 equal).
class DccPISnapshotHandleCompare : public DFccAbstractCompare {
 public:
  int compare(const void* control, const void* handleKey) override;  // key: const uint32_t*
};
class DccPISnapshotVolNameCompare : public DFccAbstractCompare {
 public:
  int compare(const void* control, const void* nameKey) override;  // key: const qsChar*
};
class DccPISnapshotVMPVolNameCompare : public DFccAbstractCompare {
 public:
  int compare(const void* control, const void* nameKey) override;
};

class DccPISnapshot : public DccPIBase {
 public:
  DccPISnapshot();
  ~DccPISnapshot() override;

  // 0 (also when loaded already); 4005 off this platform; 102; or the
  // loader's failure mapped (653). connection may be null; out8 receives the
  // plug-in's 8-byte output when given.
  int initPlugin(uint16_t handle, void* connection, void* out8) override;
  int matchPluginCriteria(const snapCriteria_t* requested, const snapCriteria_t* available) override;
  snapCriteria_t* copyCriteria(const snapCriteria_t* criteria) override;

  // One volume (the snapshot restore). 0; 109; 115 not loaded; 102; -1 when
  // the volume has a control that is not terminated; the mapped result.
  int initializeSnapshot(qlnSnapVolumeList_t* volumes, const snapOptions_t* options,
                         uint32_t* handleOut);
  // Every control of the list (busy retried), in set mode as one set. 0
  // once the set is initialised; 113 not loaded or nothing to work on; the
  // result of the last initialisation call.
  int initializeSnapshotSet(uint32_t requestor, uint32_t* setHandle);
  // handle 0: every control in state 1. 0; 109; 113; 115; mapped result.
  int preStartSnapshot(uint32_t handle, snapStartInfo_t* startInfo);
  // Starts the set (set mode, busy retried) and every control in state 1
  // or 2, each with its monitoring thread. 0; 109; 113; 115; 102.
  int startSnapshot(uint32_t setHandle, snapStartInfo_t* startInfo);
  int postStartSnapshot(uint32_t handle, snapStartInfo_t* startInfo);
  int snapshotAction(uint32_t handle, uint32_t type, void* input, void* output);
  int endSnapshot(uint32_t handle, uint32_t failed);
  int endSnapshotSet(uint32_t setHandle);
  int cancelSnapshot(uint32_t handle);
  // Waits up to 20 seconds (polling each second) for the callback thread.
  int terminateSnapshot(uint32_t handle);
  int terminateSnapshotSet(uint32_t setHandle);
  int getSnapshotErrorInfo(uint32_t handle, snapErrorInfo_t* info);
  // 0; -1 unknown handle; 109 null output.
  int getSnapshotCBRc(uint32_t handle, int32_t* out);
  int startSnapshotCB(uint32_t handle, snapControl_t* control);
  // One user of the snapshot stops: ended while started, terminated when
  // the last user stops or force is set.
  int StopSnapshot(uint32_t handle, int force, uint32_t failed);
  int StopSnapshotSet(uint32_t setHandle);
  // handle 0: every control, then the set.
  int shutdownSnapshot(uint32_t handle, int force, uint32_t failed);
  uint32_t addCBThreads(int32_t delta);

  uint32_t liveCBThreads() const { return cbThreads_.load(); }
  uint8_t setState() const { return setState_; }
  uint32_t setHandle() const { return setHandle_; }
  void setSetMode(uint32_t mode) { setMode_ = mode; }
  uint32_t snapshotType() const { return snapshotType_; }
  uint32_t retryWaitSeconds() const { return retryWait_; }
  uint8_t retryLimit() const { return retryLimit_; }
  qsLinkedList* journalLockList() const { return journalLocks_; }

 private:
  template <typename Call>
  int16_t withBusyRetry(const char* what, Call call);
  void reportInfo(uint32_t kind, uint32_t value, const void* pointer);
  void reportPluginFailure(const char* function, uint32_t handle, int rc);
  snapControl_t* controlOf(uint32_t handle);
  bool ready() const { return loaded_ != 0 && piObj_ != nullptr; }
  void* slot(int index) const { return piObj_->functions[index]; }

  std::atomic<uint32_t> cbThreads_{0};
  uint32_t snapshotType_ = 0;
  uint8_t setState_ = 0;
  uint32_t setMode_ = 0;
  uint32_t setHandle_ = 0;
  uint32_t retryWait_ = kSnapRetryWaitSeconds;
  uint8_t retryLimit_ = kSnapRetryLimit;
  qsLinkedList* journalLocks_ = nullptr;
};
