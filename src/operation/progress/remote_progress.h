// Following an operation that runs on the server (a server-side process)
// or on a NAS device the server drives: the server is polled with
// RemoteOpProgress until the operation ends, each answer becomes a status
// event for the front end, and the operation's result is returned.
//
// Thread-safety: the session is locked only from each poll's exchange to
// the end of its handling, so threads sharing it may use it between polls.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"

struct Sess;

// Status bytes of a progress answer.
enum : uint8_t {
  BA_REMOTE_RUNNING = 1,
  BA_REMOTE_COMPLETED = 2,
  BA_REMOTE_STOPPED = 3,
  BA_REMOTE_RUNNING_4 = 4,  // running (a NAS operation: pending)
  BA_REMOTE_WAITING = 5,
  BA_REMOTE_FAILED_FIRST = 6,
  BA_REMOTE_FAILED_LAST = 8,
  BA_REMOTE_NAS_9 = 9,    // a NAS operation's first progress of a new phase
  BA_REMOTE_NAS_10 = 10,  // a NAS operation pending in a new phase
};

// Status events the poll raises.
enum : int {
  BA_EV_REMOTE_END = 3,         // the result in status->result (121)
  BA_EV_REMOTE_STOPPED = 4,     // status->result: 101, or the failure's reason
  BA_EV_REMOTE_FINISHED = 9,
  BA_EV_REMOTE_WAITING = 15,
  BA_EV_REMOTE_PROGRESS = 48,
  BA_EV_NAS_DONE = 65,
  BA_EV_NAS_ENDED = 66,
  BA_EV_NAS_PROGRESS = 67,
  BA_EV_NAS_FINAL = 68,
  BA_EV_NAS_COMPLETED = 69,
  BA_EV_NAS_WAITING = 70,
  BA_EV_NAS_PHASE = 83,
};

// The operation's figures as the last answer gave them. bytesDelta is the
// change of the bytes moved since the answer before (the first answer's
// bytes on the first).
struct baRemoteOpStatus {
  uint32_t processId = 0;
  qsDate endTime{};
  uint32_t elapsed = 0;
  uint64_t bytesMoved = 0;
  uint64_t bytesDelta = 0;
  uint8_t status = 0, reason = 0, percent = 0;
  int32_t result = 0;  // with events 3 and 4
};

// A NAS operation's record: its state (10 pending, 12 and 13 in a new
// phase; 0 once completed), its result (101, or a failure's reason), its
// last figures, and whether the waiting event was raised.
struct baNasOpRecord {
  int32_t state = 0;
  int32_t result = 0;
  baRemoteOpStatus figures;
  bool waitingReported = false;
  bool phaseReported = false;
  bool pendingPhaseSeen = false;
};

// The progress record of event 67.
constexpr int32_t BA_NAS_PROGRESS_KIND = 34;
struct baNasProgress {
  int32_t kind = BA_NAS_PROGRESS_KIND;
  baRemoteOpStatus figures;
};

// The operation callback: (event, the status record, user data); 101
// stops the poll.
using baRemoteOpCallback = int (*)(int event, baRemoteOpStatus* status, void* userData);
// The NAS callback: (event, a baNasOpRecord for 65, 66, 68, 69, 70 and
// 83, a baNasProgress for 67, user data); 101 stops the poll.
using baNasCallback = int (*)(int event, void* record, void* userData);
// The NAS code's check of a pending operation; 101 stops the poll.
using baNasPendingCheck = int (*)(baNasOpRecord* record, void* userData);

struct baRemoteWatch {
  Sess* sess = nullptr;
  void* userData = nullptr;
  // The operation form: its status record and callback.
  baRemoteOpStatus* status = nullptr;
  baRemoteOpCallback opCallback = nullptr;
  // The NAS form (used when opCallback is null).
  baNasCallback nasCallback = nullptr;
  baNasPendingCheck nasPending = nullptr;  // null: nothing to check
  baNasOpRecord* nas = nullptr;
  // The operation's process token: a length byte and that many bytes.
  const uint8_t* token = nullptr;
};

// The first wait before a poll, in seconds.
constexpr uint16_t BA_REMOTE_FIRST_WAIT = 3;

// Polls until the operation ends: 0 when it completed, 101 when it was
// stopped (by the server or by a callback's 101; the server-side operation
// is not cancelled), the failure's reason byte when it failed (131 when a
// failed operation gives no reason), 109 for a watch without a session,
// token, callback or record, or the code of a failing exchange (the
// status record then holds the last answer). The waits between polls are
// the answers' (0: at once), on host::clock().
int monitorProcess(baRemoteWatch* watch);
