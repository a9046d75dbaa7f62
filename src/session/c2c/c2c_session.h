// C2C: the client-to-client sessions of this client with remote client
// agents. For each session it connects to the remote machine's client
// acceptor, asks it for the agent's port, connects to the agent, identifies
// itself, signs on and proves the node password (or an administrator's) by
// a challenge and answer; then it gives the session a worker thread that
// does every send and receive on it, fed through a work queue. One monitor
// thread per object sends a ping on every session that stayed idle for a
// whole keep-alive interval. Callers address a session by its handle (1
// and up, never reused while the object lives).
//
// Using a session: build a verb in its buffer (C2CGetVerbBuffer) while no
// send is under way and hand it over with C2CSendVerbBuffer, which waits
// for the outcome. To receive, ask the worker with C2CPutSessInRecvState
// and wait for the completion: on the shared receive queue (any session;
// C2CRecvVerbBuffer(&handle, &rc)) or, for an object built without it, on
// the session's own queue (C2CRecvVerbBuffer(handle)). The received verb is
// then in the session's verb buffer. Ping answers are skipped.
//
// Threads stop cooperatively: ending a session puts the death token on its
// work queue, and the destructor does that for every session, then stops
// the monitor and, for a worker still blocked after a bounded wait, shuts
// its connection down and waits again, bounded. Every wait for a worker is
// a condition wait in slices, never a sleep.
//
// Thread-safety: set-up and ending are serialised by the object's mutex;
// sending, receiving and the queues may be used from any thread, one
// sender per handle at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "platform/ps_thread.h"
#include "session/c2c/c2c_verb_port.h"

struct optStruct;
struct Sess;
struct qsDurationTimer;

// Work items of a worker (anything else: send the verb in the buffer).
constexpr uintptr_t kC2CWorkReceive = 1;
constexpr uintptr_t kC2CWorkPing = 2;
constexpr uintptr_t kC2CWorkEnd = 0xDEADBEEF;

// Session states.
enum : int32_t {
  C2C_STATE_IDLE = 1,
  C2C_STATE_SENDING = 2,
  C2C_STATE_RECEIVING = 3,
};

constexpr size_t kC2CNameCap = 64;  // characters with the terminator
constexpr size_t kC2CPortCap = 32;
constexpr int16_t kC2CDefaultKeepAliveMinutes = 5;
// The monitor's pass interval, and the slice of every wait for a worker.
constexpr uint32_t kC2CMonitorIntervalMs = 5000;
constexpr uint32_t kC2CWaitSliceMs = 100;
// Bounded waits of the ending: for a worker to end after its death token,
// and again after its connection was shut down.
constexpr uint32_t kC2CEndWaitMs = 5000;

// What C2CInitSession takes of the caller's sign-on: its login-callback
// context word.
struct C2CSignOnContext {
  uint32_t loginContext;
};

class C2C : public C2CVerbPort {
 public:
  // With the shared receive queue.
  C2C();
  // Without it: each session's completions go to its own queue.
  explicit C2C(int noSharedQueue);
  ~C2C() override;
  C2C(const C2C&) = delete;
  C2C& operator=(const C2C&) = delete;

  // Sets up a session to the agent behind the client acceptor at
  // destIpAddress:destCADportNum and starts its worker. 0 with *handle set;
  // 102 (no memory, no session), 174, 5852, 137, the agent's non-zero
  // result code of a connection, identify or sign-on answer, or the
  // session's code of a failed open, send or receive.
  int C2CInitSession(uint16_t* handle, const qsChar* localNodeName, const qsChar* multiNodeName,
                     const qsChar* destNodeName, const qsChar* destIpAddress,
                     const qsChar* destCADportNum, optStruct* options,
                     const C2CSignOnContext* signOnContext);
  uint8_t* C2CGetVerbBuffer(uint16_t handle) override;
  int C2CSendVerbBuffer(uint16_t handle) override;
  int C2CPutSessInRecvState(uint16_t handle) override;
  // The next completed receive of any session: 0 with its handle and
  // receive code; -1 without the shared queue; 5851 when no session is
  // left that could still complete one.
  int C2CRecvVerbBuffer(uint16_t* handle, int* recvRc) override;
  // The next completed receive of that session (own queue): its receive
  // code; 5851 for a handle that is not open; -1 on an object with the
  // shared queue.
  int C2CRecvVerbBuffer(uint16_t handle);
  // Ends the session: its worker sends diDisconnect, closes the session and
  // ends. 0 (also for handle 0 or a session already ended).
  int C2CEndSession(uint16_t handle);

  // Settings (before C2CInitSession): the keep-alive interval in minutes
  // (0: no pings), the node name the remote sign-on uses instead of the
  // local node (the credentials are then proven with the administrator
  // password).
  void setKeepAliveMinutes(int16_t minutes) { keepAlive_.store(minutes); }
  void setSignOnNodeName(const qsChar* name);
  void setAdministratorPassword(const char* password);

  // Runs the monitor's next pass now instead of at the end of its interval.
  void C2CWakeMonitor();
  // The state of a session's worker (0 for a handle that is not in the
  // table); for tests and traces.
  int32_t C2CSessionState(uint16_t handle);
  bool C2CWorkerRunning(uint16_t handle);

 private:
  struct Record;
  struct Completion {
    uint16_t handle;
    int32_t rc;
  };
  // A queue of work items or completions.
  class Queue {
   public:
    void put(uintptr_t item);
    // Waits at most ms for an item; false when none came.
    bool take(uintptr_t* item, uint32_t ms);
    void clear();

   private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<uintptr_t> items_;
  };

  static unsigned workerThread(void* arg);
  static unsigned monitorThread(void* arg);
  void workerLoop(Record* r);
  void monitorLoop();
  void deliver(Record* r, int rc);
  Record* find(uint16_t handle);
  Record* usable(uint16_t handle);
  bool waitWhile(Record* r, int32_t state, bool equal);
  bool waitEnded(Record* r, uint32_t ms);
  int startMonitor();
  int authenticate(Sess** out, const qsChar* localNodeName, const qsChar* multiNodeName,
                   const qsChar* destIpAddress, const qsChar* destCADportNum, optStruct* options,
                   const C2CSignOnContext* context);
  int validateCredentials(Sess* sess);

  const bool shared_;
  std::atomic<int16_t> keepAlive_{kC2CDefaultKeepAliveMinutes};
  qsChar signOnName_[kC2CNameCap] = {};
  char adminPassword_[kC2CNameCap] = {};
  std::atomic<int16_t> count_{0};
  psMutex setup_{};           // set-up and ending of sessions
  std::shared_mutex table_;   // the table's shape (lookups share it)
  std::vector<std::unique_ptr<Record>> records_;  // 0: the monitor's
  std::mutex stateMutex_;     // states, running flags, idle timers
  std::condition_variable stateCv_;
  std::condition_variable monitorCv_;
  bool monitorWake_ = false;
  Queue sharedQueue_;
};
