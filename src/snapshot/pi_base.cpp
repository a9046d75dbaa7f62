/*
 * Implements the shared half of driving a plug-in: choosing a registered one, loading it and
 * keeping its control records. A caller gets matching entries from queryForPIType and hands one to
 * setPIType, which loads it through the derived class's initPlugin; matching and copying criteria
 * are virtual too. Loading and the control list work under one recursive mutex. Status goes
 * through the callback record, where setTaskStatus has to come before prepareCallBack, which makes
 * the tasklet from it. addControl works only once the plug-in is loaded.
 */
#include "snapshot/pi_base.h"

#include <cstring>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "operation/progress/task_status.h"
#include "platform/pk_thread.h"

void freePiTypeEntry(void* entry) {
  auto* e = static_cast<piTypeEntry_t*>(entry);
  if (e == nullptr) return;
  if (e->criteria != nullptr) MEM_FREE(e->criteria);
  MEM_FREE(e);
}

DccPIBase::DccPIBase() {
  mutex_ = pkCreateMutex();
  callBack_ = static_cast<piCallBackRec_t*>(MEM_CALLOC(1, sizeof(piCallBackRec_t)));
}

// A derived destructor has already run here, so whatever needs the plug-in object or the controls
// must be done there. The tasklet goes back to the task status that made it, which must therefore
// outlive this object.
DccPIBase::~DccPIBase() {
  if (piObj_ != nullptr) delete_PiObj(piObj_);
  piObj_ = nullptr;
  delete controls_;
  controls_ = nullptr;
  if (mutex_ != nullptr) pkDestroyMutex(mutex_);
  mutex_ = nullptr;
  if (callBack_ != nullptr) {
    callBack_->sess = nullptr;  // borrowed
    if (callBack_->tasklet != nullptr && callBack_->taskStatus != nullptr)
      callBack_->taskStatus->ccDeleteTasklet(callBack_->tasklet);
    callBack_->tasklet = nullptr;
    MEM_FREE(callBack_);
    callBack_ = nullptr;
  }
}

int DccPIBase::matchPluginCriteria(const snapCriteria_t*, const snapCriteria_t*) { return 0; }

snapCriteria_t* DccPIBase::copyCriteria(const snapCriteria_t*) { return nullptr; }

int DccPIBase::lock() { return mutex_ != nullptr ? pkAcquireMutex(mutex_) : -1; }

int DccPIBase::unlock() { return mutex_ != nullptr ? pkReleaseMutex(mutex_) : -1; }

// rc is computed before the call, so in unlockReturn(initPlugin(...)) the whole load still runs
// under the mutex.
int DccPIBase::unlockReturn(int rc) {
  unlock();
  return rc;
}

int DccPIBase::setStatusCallback(DccPIStatusFn fn) {
  if (fn == nullptr) return RC_INVALID_PARM;
  if (callBack_ == nullptr) return RC_NO_MEMORY;
  lock();
  callBack_->statusFn = fn;
  return unlockReturn(0);
}

int DccPIBase::setTaskStatus(DccTaskStatus* taskStatus) {
  if (taskStatus == nullptr) return RC_INVALID_PARM;
  if (callBack_ == nullptr) return RC_NO_MEMORY;
  lock();
  callBack_->taskStatus = taskStatus;
  return unlockReturn(0);
}

// Walks the registry rather than the handle array, which keeps registry order, and the break adds
// a plug-in once. When memory runs out, entries already added stay in the list for the caller to
// free.
int DccPIBase::queryForPIType(uint8_t type, const snapCriteria_t* criteria, DFcgLinkedList* list) {
  if (list == nullptr || type == 0) return RC_INVALID_PARM;
  PiRegistry* reg = PiGetRegistry();
  if (reg == nullptr || !PiIsTypeAvailable(type)) return RC_PLUGIN_UNAVAILABLE;
  int registered = 0;
  for (PiEntry* e = reg->entries; e != nullptr; e = e->next) ++registered;
  // One slot more than there are entries, so the array is never empty: 3 entries give 4 slots.
  std::vector<uint16_t> handles(static_cast<size_t>(registered) + 1);
  int count = PiGetHandlesByType(reg, 0, type, handles.data());
  if (count == 0) return RC_PLUGIN_UNAVAILABLE;
  for (PiEntry* e = reg->entries; e != nullptr; e = e->next) {
    for (int i = 0; i < count; ++i) {
      if (handles[i] != e->handle) continue;
      const auto* published =
          e->info != nullptr ? reinterpret_cast<const snapCriteria_t*>(e->info->provider) : nullptr;
      if (criteria == nullptr || matchPluginCriteria(criteria, published)) {
        auto* entry = static_cast<piTypeEntry_t*>(MEM_CALLOC(1, sizeof(piTypeEntry_t)));
        if (entry == nullptr) return RC_NO_MEMORY;
        entry->type = type;
        entry->handle = e->handle;
        entry->criteria = copyCriteria(published);
        if (list->addLast(entry) == nullptr) {
          freePiTypeEntry(entry);
          return RC_NO_MEMORY;
        }
      }
      break;
    }
  }
  return 0;
}

int DccPIBase::setPIType(const piTypeEntry_t* entry, void* out8, void* initInfo) {
  if (entry == nullptr) return RC_INVALID_PARM;
  lock();
  if (loaded_) return unlockReturn(0);
  piType_ = entry->type;
  piHandle_ = entry->handle;
  return unlockReturn(initPlugin(entry->handle, initInfo, out8));
}

int DccPIBase::prepareCallBack(Sess* parentSession, int32_t tag, const qsChar*) {
  if (parentSession == nullptr) return RC_INVALID_PARM;
  if (callBack_ == nullptr) return RC_NO_MEMORY;
  lock();
  if (callBack_->taskStatus == nullptr) return unlockReturn(RC_INVALID_PARM);
  // The tasklet is made once and reused by later calls; only the session changes each time.
  if (callBack_->tasklet == nullptr) {
    callBack_->tasklet = callBack_->taskStatus->ccAddTasklet(parentSession, tag);
    if (callBack_->tasklet == nullptr) return unlockReturn(RC_NO_MEMORY);
  }
  callBack_->sess = parentSession;
  return unlockReturn(0);
}

int DccPIBase::addControl(void* control) {
  if (control == nullptr) return RC_INVALID_PARM;
  if (!loaded_ || controls_ == nullptr) return -1;
  lock();
  int rc = controls_->addLast(control) != nullptr ? 0 : RC_NO_MEMORY;
  return unlockReturn(rc);
}

// The record is handed out after the mutex is released, so a caller that goes on to change the
// list takes the mutex around both steps, as initializeSnapshot does.
void* DccPIBase::findControl(const void* key, DFccAbstractCompare* cmp) {
  if (controls_ == nullptr) return nullptr;
  lock();
  DFcgListNode* n = controls_->find(key, cmp);
  void* item = n != nullptr ? n->data : nullptr;
  unlock();
  return item;
}

int DccPIBase::removeControl(const void* key, DFccAbstractCompare* cmp) {
  if (controls_ == nullptr) return -1;
  lock();
  DFcgListNode* n = controls_->find(key, cmp);
  int rc = (n != nullptr && controls_->remove(n)) ? 0 : -1;
  return unlockReturn(rc);
}

void* DccPIBase::getControlAt(int32_t index) {
  if (controls_ == nullptr) return nullptr;
  lock();
  DFcgListNode* n = controls_->nodeAt(index);
  void* item = n != nullptr ? n->data : nullptr;
  unlock();
  return item;
}
