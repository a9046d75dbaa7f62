// gtex: a named lock between the processes of the client. Each snapshot-
// manager database file is guarded by one ("Global\ZrmDbObjectsLock_" and
// its kin; the databases build the names). Within a process a gtex is
// shared by name: every CreateGtex of one name answers the same object,
// and once the process holds the lock every Lock of it succeeds, whichever
// thread calls; processes exclude each other.
//
// The lock is a named system mutex (psMutexInitGlobal) held by a helper
// thread of the gtex, started by the first Lock of a hold and ended by the
// last Unlock, so that Lock and Unlock may come from different threads.
// The mutex's name is never removed: every process that names it meets
// the one mutex, whichever process made it and whichever ends first. A
// holder that ends without unlocking leaves the mutex abandoned, and the
// next waiter takes it over.
//
// Before the client switches locking on (psThreadInit) the platform's
// mutexes are inert and a gtex excludes nothing.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "platform/ps_thread.h"

class gtex {
 public:
  // Characters of a name (a longer name is cut there).
  static constexpr int kNameChars = 164;

  // *out: the gtex of that name, created on first use. 0; 109 for a null
  // out or name; 102 without memory; the code of a primitive that could
  // not be made (out null).
  static int CreateGtex(gtex** out, const qsChar* name);
  // Drops one reference; the last frees the object, unlocking it first when
  // the process still holds it. -1 for null, else 0.
  static int DestroyGtex(gtex* g);

  // 0 when the process holds the lock; 964 when another process held it
  // for timeoutSeconds; 109 for a time-out below 2; another platform code.
  int Lock(uint16_t timeoutSeconds);
  // Releases one Lock; the last one releases the mutex. Always 0 (an
  // Unlock without a Lock is logged).
  int Unlock();

  const qsChar* name() const { return name_; }
  // Holders in this process, and references (tests and traces).
  int lockCount() const { return lockCount_; }
  int refCount() const { return refCount_; }

 private:
  gtex() = default;
  ~gtex() = default;
  int setUp(const qsChar* name);
  void tearDown();
  int releaseHold(const char* who);
  void waitForExit(const char* who);
  static unsigned helperThread(void* arg);

  int refCount_ = 0;
  psMutex outer_{};
  int bOuter_ = 0;
  qsChar name_[kNameChars + 1] = {};
  char nameMb_[4 * kNameChars + 1] = {};
  psMutex global_{};
  int bGlobal_ = 0;
  psCond lockCond_{};
  int bLockCond_ = 0;
  psMutex lockCondMutex_{};
  int bLockCondMutex_ = 0;
  psCond unlockCond_{};
  int bUnlockCond_ = 0;
  psMutex unlockCondMutex_{};
  int bUnlockCondMutex_ = 0;
  psCond exitCond_{};
  int bExitCond_ = 0;
  psMutex exitCondMutex_{};
  int bExitCondMutex_ = 0;
  uint32_t threadId_ = 0;
  uint16_t timeout_ = 0;
  int unlockResult_ = -1;
  int lockResult_ = -1;
  int lockCount_ = 0;
};
