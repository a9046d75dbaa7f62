// A backup that another client performs on this client's behalf: the
// request goes over a client-to-client session to the remote client agent,
// which backs the objects up and reports each one; before the first remote
// request of the process, the local files the VSS backup made for it are
// put on the remote machine, once.
//
// Thread-safety: any producer thread; the one-time transfer is shared by
// every producer of the process (only the thread that starts it sends, the
// others wait for its end).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "session/c2c/iccu_backup_verbs.h"

struct backupSpec;
struct baRequestCtx;

// What a remote request reads of its VSS backup: the file pairs to put
// (local client name, remote name), the VSS settings of the request, and
// how many of its requests have not been handed out yet.
struct baRemoteVss {
  std::vector<std::pair<std::u16string, std::u16string>> files;
  C2CBackupVssPart settings{};
  std::atomic<int32_t> requestsLeft{1};
  // Ends the VSS backup after a failed transfer (may be null).
  void (*abortBackup)(baRemoteVss* vss) = nullptr;
};

// A request marked remote (backupSpec::remoteSpecP).
struct baRemoteSpec {
  std::u16string node;     // the remote node the agent acts for
  std::u16string address;  // the remote machine
  std::u16string port;     // its client acceptor's port
  baRemoteVss* vss = nullptr;
  uint16_t abortCode = 0;  // non-zero: stop the remote process instead
};

// The remote-files state of the process.
enum : int32_t {
  BA_REMOTE_FILES_NOT_SENT = 0,
  BA_REMOTE_FILES_SENDING = 1,
  BA_REMOTE_FILES_SENT = 2,
  BA_REMOTE_FILES_FAILED = 3,
};
// A remote request whose objects failed.
constexpr int BA_RC_REMOTE_FAILED = 5750;
// Status sub-events of remote requests.
constexpr int32_t BA_REMOTE_SUBEVENT_TEXT = 11, BA_REMOTE_SUBEVENT_RESULT = 37;

// Runs the request on the remote agent. 0 (or the accumulated result) when
// every object went; 5750 when the agent reported a failure (each object's
// outcome reported first); 113 for a reply the request does not expect;
// 109 for a request without its remote part; the code of a session that
// cannot be opened, of a failed transfer (also for the producers that
// waited for it), or of a failed exchange.
int baHandleRemote(baRequestCtx* ctx, backupSpec* request);

// The context's client-to-client session ended and freed (the producer's
// context ends).
void baFreeRemoteSession(baRequestCtx* ctx);

// The process's remote-files state back to "not sent" (tests).
void baResetRemoteFilesState();
// A new VSS operation's round (the requestor starts one as it is made): the
// state goes back to "not sent", so that the operation's files are sent,
// except while a thread is sending them: that send's end tells the threads
// waiting for it, which a reset would have let go on as if the files were
// there.
void baStartRemoteFilesRound();
int32_t baRemoteFilesState();
