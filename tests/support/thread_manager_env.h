// A thread manager in slot 0 of an anchor, as client initialisation makes
// them, torn down as termination does: the fixture of every test that
// starts managed threads.
//
// Start-up pauses and the terminate wait are shortened for tests and put
// back afterwards.
#pragma once

#include <cstdint>

#include "host/threads.h"
#include "platform/anchor.h"
#include "platform/ps_thread.h"
#include "platform/thread_manager.h"
#include "platform/thread_manager_list.h"
#include "platform/thread_specific.h"
#include "support/watchdog.h"

namespace qeltest {

class ThreadManagerEnv {
 public:
  // false from ok() when the thread tables or the manager cannot be made.
  explicit ThreadManagerEnv(uint32_t terminateWaitMs = THRDMGR_TERMINATE_WAIT_MS) {
    psThreadInit(1);
    if (pkTSD_Init() != 0) return;
    thrdMgrSetCreateDelayMs(0);
    thrdMgrSetTerminateWaitMs(terminateWaitMs);
    thrdCleanupFn table[THRDMGR_KEYS] = {};
    mgr_ = thrdMgrCreate(table);
    if (mgr_ == nullptr) return;
    anchor_ = new DccAnchor;
    anchor_->setData(DCC_ANCHOR_THREAD_MANAGER, mgr_);
    dccAnchorSet(anchor_);
    setWatchdogLister(listManaged);
  }
  // Asks the other threads to stop, runs the thread cleanups and frees the
  // manager and the anchor.
  ~ThreadManagerEnv() {
    if (mgr_ != nullptr) {
      mgr_->terminateOthers(mgr_);
      pkTSD_CallCleanUps();
      if (pkTSD_AnyThread()) host::sleepMs(uint32_t{100});
      pkTSD_FinalClean();
      thrdMgrDestroy(mgr_);
    }
    setWatchdogLister(nullptr);
    dccAnchorSet(nullptr);
    delete anchor_;
    thrdMgrSetCreateDelayMs(50);
    thrdMgrSetTerminateWaitMs(THRDMGR_TERMINATE_WAIT_MS);
  }
  ThreadManagerEnv(const ThreadManagerEnv&) = delete;
  ThreadManagerEnv& operator=(const ThreadManagerEnv&) = delete;

  bool ok() const { return mgr_ != nullptr; }
  thrdMgr* manager() const { return mgr_; }
  DccAnchor* anchor() const { return anchor_; }

 private:
  // The threads of the manager in the anchor, for the watchdog.
  static std::string listManaged() {
    DccAnchor* a = dccAnchorGet();
    return thrdMgrListThreads(a != nullptr ? static_cast<thrdMgr*>(a->getData(DCC_ANCHOR_THREAD_MANAGER))
                                           : nullptr);
  }
  thrdMgr* mgr_ = nullptr;
  DccAnchor* anchor_ = nullptr;
};

}  // namespace qeltest
