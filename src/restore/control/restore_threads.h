// The restore controller's threads: the monitor (DccRestoreMonitor), which
// watches the monitor queue, starts further consumers for the further data
// paths of a no-query restore, ends idle consumers with death tokens once
// every request is queued and sets the caller's done flag when the last
// consumer has gone; and the consumers (DccRestoreConsumer), which collect
// the requests of one kind, prepare each as it arrives and process the
// collected list when an entry says bDone.
//
// Both are started by the controller through the thread manager with a
// RestThreadArgs record (restore_controller.h), which they free.
#pragma once

#include <cstdint>

#include "restore/control/rest_obj.h"

struct RestoreSpec;
struct qsLinkedList;
struct Sess;
struct RestThreadArgs;
struct ConQueueEntry;

unsigned rsMonitorThread(void* args);
unsigned rsConsumerThread(void* args);

// Hands a restore object the controller's shared objects (key ring,
// system-object list, subfile list and directory, monitor queue, global
// data) and the controller.
void rsAttachToController(RestObj* obj, DccRestoreController* controller);

// One entry of the monitor queue (freed by the monitor).
struct MonQueueEntry {
  RestoreSpec* spec;
  RestObj* restObj;
  uint16_t lanFreePath;
  uint16_t lanPath;
  int retCode;
  int bEndRequest;
  int bLanFree;
};

// The nine request lists of a consumer, by request-list kind 0 to 8.
class RestRequestLists {
 public:
  static constexpr int kKinds = 9;
  RestRequestLists() = default;
  ~RestRequestLists();
  RestRequestLists(const RestRequestLists&) = delete;
  RestRequestLists& operator=(const RestRequestLists&) = delete;
  // 0, or 102 with none made.
  int create();
  // 0, 102 when the list refuses it, 131 for a kind above 8.
  int add(RestoreSpec* spec, int kind);
  RestoreSpec* get(int index, int kind);
  int count(int kind);
  qsLinkedList* list(int kind) { return kind >= 0 && kind < kKinds ? lists_[kind] : nullptr; }

 private:
  qsLinkedList* lists_[kKinds] = {};
};

// The request's copy for a further session or the end of a
// no-query restore: its fields and deep copies of both file specs in
// the copy's pool. 0, or 102.
int copySpecForSession(RestoreSpec* copy, const RestoreSpec* src);
// The name limits of the request on the session. 0.
int setNameLimits(RestoreSpec* spec, Sess* sess);

class DccRestoreMonitor {
 public:
  explicit DccRestoreMonitor(const RestThreadArgs* args);
  virtual ~DccRestoreMonitor();
  DccRestoreMonitor(const DccRestoreMonitor&) = delete;
  DccRestoreMonitor& operator=(const DccRestoreMonitor&) = delete;

  int run();
  // One pass over the monitor queue: 1 when something was queued for a
  // consumer, 0 when not; *err a failing take's code.
  int handleQueue(int passes, int* err);

 private:
  int Monitor();
  int queueEndRequest(const MonQueueEntry* from);
  // The further-session delay, less the passes already counted.
  void sessionDelay(int passes);

  DccRestoreController* controller_;
  volatile int32_t* isRestCFinishedP_;
  fifoQueue* monQueue_;
  fifoQueue* conQueue_;
  int numOfRequests_ = 1;
  int bNeedRequest_ = 0;
  int finishRc_ = 0;
  int maxSessions_;
  int lanPaths_ = 0, lanFreePaths_ = 0;
  int bFirstInfo_ = 1;
};

class DccRestoreConsumer {
 public:
  explicit DccRestoreConsumer(const RestThreadArgs* args);
  virtual ~DccRestoreConsumer();
  DccRestoreConsumer(const DccRestoreConsumer&) = delete;
  DccRestoreConsumer& operator=(const DccRestoreConsumer&) = delete;

  int run();

 private:
  int handleQueue();
  // 0; kQuietEnd with *quietRc when this consumer is to end quietly; -1
  // when no session can be had; 102.
  int setupSession(int* quietRc);
  int setupRestObj();
  int processRequest(RestoreSpec* request, int bEndRequest, int finishRc, int count);
  int restoreOrRetrieve(RestoreSpec* request, int bEndRequest, int finishRc, int count);
  void handleEndRequest(RestoreSpec* request, int rc, int bEndRequest);
  int signalEndRequest(RestoreSpec* request, int rc);
  int confirm(int msgType);
  static constexpr int kQuietEnd = -2;

  DccRestoreController* controller_;
  Sess* sessP_ = nullptr;
  Sess* parentSess_;
  Sess* startSess_;
  fifoQueue* conQueue_;
  void* tasklet_ = nullptr;
  RestRequestLists* lists_ = nullptr;
  void* jnlHandle_;
  RestObj* restObj_ = nullptr;
  int bCleanSession_ = 0;
  int rpType_ = 0;
  int rlType_ = 0;
  RestoreSpec* specCopy_ = nullptr;
};
