// DccPIBase: the base of the objects through which an operation drives a
// plug-in (pi_snapshot.h drives the snapshot plug-in). It remembers which
// registered plug-in it drives, holds its plug-in object, a list of
// per-object control records, one recursive mutex that serialises what is
// done through it, and the callback record through which plug-in work
// reports status to the running operation.
//
// Every operation answers a client return code (common/util/rc.h).
// Thread-safety: the list operations and the setters take the object's
// mutex themselves; it is recursive, so they may run inside a section the
// caller holds.
#pragma once

#include <cstdint>

#include "common/util/fcg_list.h"
#include "platform/pi_registry.h"
#include "platform/pi_snapshot_format.h"

class DccTaskStatus;
class DccTaskletStatus;
struct Sess;
struct pkMutex;

// The backup status callback as plug-in work calls it: (message type,
// record, tasklet). Its answer is not used here.
using DccPIStatusFn = int (*)(int msgType, void* record, DccTaskletStatus* tasklet);

// Status message types and the records plug-in work sends with them.
enum : int {
  DCC_PI_MSG_OBJECT_FAILED = 66,  // record: piStatusFailedRec_t
  DCC_PI_MSG_INFO = 83,           // record: piStatusInfoRec_t
};
// Kinds of an information message.
enum : uint32_t {
  DCC_PI_INFO_TEXT = 11,     // pointer: the text (wide)
  DCC_PI_INFO_RETRY = 33,    // value: the wait before the retry, in seconds
  DCC_PI_INFO_SYSTEM_CMD = 36,
};

struct fileSpec;

struct piStatusFailedRec_t {
  uint16_t version;  // 1
  uint32_t reserved;
  fileSpec* spec;    // the volume whose snapshot failed
  int32_t rc;        // the failure
};

struct piStatusInfoRec_t {
  uint16_t version;  // 1
  uint32_t reserved;
  uint32_t kind;
  uint32_t value;
  const void* pointer;
};

// The callback record: the session used for status (borrowed), the status
// function, the operation's task status and the tasklet made for the
// plug-in work.
struct piCallBackRec_t {
  Sess* sess;
  DccPIStatusFn statusFn;
  void* signOnCopy;  // not used: plug-in work reports through the parent session
  DccTaskStatus* taskStatus;
  DccTaskletStatus* tasklet;
};

// One element of a queryForPIType result (freed by freePiTypeEntry).
struct piTypeEntry_t {
  uint8_t type;
  uint16_t handle;
  snapCriteria_t* criteria;  // copy of the plug-in's published criteria, or null
};
void freePiTypeEntry(void* entry);

class DccPIBase {
 public:
  DccPIBase();
  virtual ~DccPIBase();
  DccPIBase(const DccPIBase&) = delete;
  DccPIBase& operator=(const DccPIBase&) = delete;

  // Loads the plug-in of the handle (initInfo and out8 as the kind needs).
  virtual int initPlugin(uint16_t handle, void* initInfo, void* out8) = 0;
  // 1 when the available criteria satisfy the requested ones; the base
  // never matches.
  virtual int matchPluginCriteria(const snapCriteria_t* requested, const snapCriteria_t* available);
  // A tracked copy, or null; the base gives null.
  virtual snapCriteria_t* copyCriteria(const snapCriteria_t* criteria);

  int isLoaded() const { return loaded_; }
  // Take and release the recursive mutex: 0, or -1 when there is none.
  int lock();
  int unlock();
  // Releases the mutex and answers rc unchanged.
  int unlockReturn(int rc);

  // 109 for a null function, 102 without a callback record.
  int setStatusCallback(DccPIStatusFn fn);
  int setTaskStatus(DccTaskStatus* taskStatus);
  // Fills list (elements freed by freePiTypeEntry) with the registered
  // plug-ins of the type whose published criteria match (null: all), in
  // registry order. 4004 without a registry or plug-in of the type; 109 for
  // a null list or type 0; 102 out of memory.
  int queryForPIType(uint8_t type, const snapCriteria_t* criteria, DFcgLinkedList* list);
  // Loads the entry's plug-in unless one is loaded (then 0). 109 for null.
  int setPIType(const piTypeEntry_t* entry, void* out8, void* initInfo);
  // Adds a tasklet for the plug-in work to the task status and makes the
  // parent session the callback record's. 109 without a session or task
  // status; 102 without a callback record or tasklet.
  int prepareCallBack(Sess* parentSession, int32_t tag, const qsChar* name);

  // Control list operations. addControl: 0; 109 null; -1 before the
  // plug-in is loaded; 102 when the list refuses. removeControl: 0, -1 when
  // nothing was removed.
  int addControl(void* control);
  void* findControl(const void* key, DFccAbstractCompare* cmp);
  int removeControl(const void* key, DFccAbstractCompare* cmp);
  void* getControlAt(int32_t index);

  piCallBackRec_t* callBackRec() const { return callBack_; }
  PiObj* piObj() const { return piObj_; }
  DFcgLinkedList* controls() const { return controls_; }

 protected:
  // 1 on this platform; initPlugin answers 4005 when it is 0.
  uint32_t platformOk_ = 1;
  pkMutex* mutex_ = nullptr;
  uint8_t piType_ = 0;
  uint16_t piHandle_ = 0;
  uint32_t loaded_ = 0;
  PiObj* piObj_ = nullptr;
  DFcgLinkedList* controls_ = nullptr;
  piCallBackRec_t* callBack_ = nullptr;
};
