/*
 * Hands a backup request to the agent on another node and passes its results on to the local
 * callback. baHandleRemote() opens a client-to-client session for the request context and keeps it
 * there for later requests. Before a VSS request is sent, transferFiles() puts the backup's files
 * on the remote machine; producer threads share that one transfer through a process-wide state
 * under a mutex. replies() then serves the agent's verbs until it ends the transaction, and its
 * outcome decides the result and whether the session is kept.
 */
#include "backup/walk/remote_request.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "backup/control/backup_spec.h"
#include "backup/control/producer.h"
#include "backup/walk/compare.h"
#include "backup/walk/request_ctx.h"
#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "fileio/names/file_spec.h"
#include "host/utf.h"
#include "operation/progress/tasklet_status.h"
#include "options/opt_block.h"
#include "session/c2c/c2c_session.h"
#include "session/c2c/ic_operations.h"
#include "session/c2c/iccu_session_verbs.h"
#include "session/core/sess.h"
#include "trace/verb_codes.h"

namespace {

constexpr const char* kFn = "baHandleRemote()";
constexpr int kVssExpImpBypass = 3;
// The waits for another thread's transfer: 0.5 s each, at most 30 minutes.
constexpr int kTransferWaits = 3600;
constexpr std::chrono::milliseconds kTransferWait{500};
// Kinds of diStatsNew.
constexpr uint8_t kStatsProgress = 1, kStatsTiming = 2, kStatsTexts = 3;
// The timer record's kind of data sent.
constexpr int32_t kTimerDataSent = 16;

std::string u8(const std::u16string& s) { return host::toUtf8(s); }

void logFailure(const std::string& text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_C2C, MSG_FUNCTION_FAILED, kFn, text.c_str(), rc, __FILE__, __LINE__);
}

// The process's one-time transfer of the VSS backup's files.
struct RemoteFiles {
  // Guards state and failure. The transfer itself runs without it.
  std::mutex m;
  std::condition_variable cv;
  int32_t state = BA_REMOTE_FILES_NOT_SENT;
  int failure = 0;  // the failed transfer's code
};
// Created at the first call; the language makes that initialisation safe between threads.
RemoteFiles& remoteFiles() {
  static RemoteFiles r;
  return r;
}

// The producer's client-to-client session.
struct RemoteSession {
  // Deleting the object also ends the session, so whoever holds the pointer owns the connection.
  C2C c2c;
  uint16_t handle = 0;
};

RemoteSession* sessionOf(baRequestCtx* ctx) { return static_cast<RemoteSession*>(ctx->remoteSession); }

// The session's own options go before the global ones.
optStruct* optionsOf(baRequestCtx* ctx) {
  if (ctx->sess != nullptr && ctx->sess->options != nullptr) return ctx->sess->options;
  return optGetGlobalOptions();
}

// Gives an empty name rather than null when there is no session or no node name.
const qsChar* localNode(baRequestCtx* ctx) {
  const qsChar* n = ctx->sess != nullptr ? sessGetString(ctx->sess, sessAttrId::node) : nullptr;
  return n != nullptr ? n : u"";
}

int report(baRequestCtx* ctx, backupSpec* request, int rc) {
  return baReportObject(ctx, BCB_FAILED, request->fileSpecP, nullptr, rc);
}

// A status message of the request (code 83).
int statusMessage(baRequestCtx* ctx, backupSpec* request, int32_t subEvent, const qsChar* text, int rc) {
  DccStatusRecord r{};
  r.head[0] = 1;
  r.subEvent = subEvent;
  r.code = rc;
  r.spec = request->fileSpecP;
  // The text is only pointed to, in both fields, so it has to stay valid until baReport() returns.
  r.statusText = text;
  r.texts[0] = text;
  return baReport(ctx, BCB_STATUS, &r);
}

// Step 3: the VSS files put once per process. 0, or the failure (also for
// the threads that waited for a transfer that failed).
int transferFiles(baRequestCtx* ctx, backupSpec* request, const baRemoteSpec* remote) {
  RemoteFiles& rf = remoteFiles();
  // Held from the look at the state until the transfer is claimed, so two threads cannot both find
  // it not sent.
  std::unique_lock<std::mutex> lock(rf.m);
  switch (rf.state) {
    case BA_REMOTE_FILES_NOT_SENT:
      break;
    case BA_REMOTE_FILES_SENDING: {
      TRACE(TR_C2C, "%s(): eRemoteFilesState: sending by another thread. Wait for completion.\n", kFn);
      for (int retry = 0; rf.state == BA_REMOTE_FILES_SENDING && retry < kTransferWaits; ++retry) {
        TRACE(TR_C2C, "%s(): delay for 0.5 sec; retry %d\n", kFn, retry);
        // The mutex is free during the wait, which lets the sending thread store its result. The
        // loop tests the state again after each wake, as a wake alone proves nothing.
        rf.cv.wait_for(lock, kTransferWait);
      }
      TRACE(TR_C2C, "%s(): eRemoteFilesState: %d\n", kFn, rf.state);
      return rf.state == BA_REMOTE_FILES_FAILED ? rf.failure : RC_OK;
    }
    case BA_REMOTE_FILES_SENT:
      TRACE(TR_C2C, "%s(): eRemoteFilesState: already sent\n", kFn);
      return RC_OK;
    case BA_REMOTE_FILES_FAILED:
      // The transfer is not tried again: the request fails as the first did.
      TRACE(TR_C2C, "%s(): eRemoteFilesState: failed with %d\n", kFn, rf.failure);
      return rf.failure;
    default:
      TRACE(TR_C2C, "%s(): unknown eRemoteFilesState: %d\n", kFn, rf.state);
      return RC_OK;
  }
  TRACE(TR_C2C, "%s(): eRemoteFilesState: not sent yet\n", kFn);
  // This claims the transfer: threads that arrive from now on find it being sent and wait.
  rf.state = BA_REMOTE_FILES_SENDING;
  // Sending may take long. Without the mutex, others can meanwhile query the state or begin to
  // wait.
  lock.unlock();
  TRACE(TR_C2C, "%s(): eRemoteFilesState: sending...\n", kFn);
  int rc = RC_OK;
  C2C transfer;
  uint16_t handle = 0;
  // The files go over a session of their own, not the producer's. An empty file list opens none
  // and counts as sent.
  if (!remote->vss->files.empty()) {
    rc = transfer.C2CInitSession(&handle, localNode(ctx), nullptr, remote->node.c_str(), remote->address.c_str(),
                                 remote->port.c_str(), optionsOf(ctx), nullptr);
    if (rc != RC_OK) report(ctx, request, rc);
  }
  // The first failure ends the loop, and a session that could not be opened keeps it from
  // starting.
  for (size_t i = 0; rc == RC_OK && i < remote->vss->files.size(); ++i) {
    const auto& [local, far] = remote->vss->files[i];
    TRACE(TR_C2C, "%s(): putting local file '%s' to remote file '%s'\n", kFn, u8(local).c_str(), u8(far).c_str());
    rc = icFileDataPut(local.c_str(), far.c_str(), &transfer, handle);
    if (rc != RC_OK) {
      report(ctx, request, rc);
      logFailure("The file '" + u8(local) + "' could not be put to '" + u8(far) + "' on the remote machine", rc);
      // A file that cannot be put makes the whole VSS backup unusable for the agent, so it is
      // aborted where the caller supplied a function for it.
      if (remote->vss->abortBackup != nullptr) remote->vss->abortBackup(remote->vss);
    }
  }
  // The handle starts at 0, so a nonzero one means there is a session to end.
  if (handle != 0) transfer.C2CEndSession(handle);
  lock.lock();
  // A failed transfer wakes the waiting threads at once with its failure.
  rf.state = rc == RC_OK ? BA_REMOTE_FILES_SENT : BA_REMOTE_FILES_FAILED;
  rf.failure = rc;
  if (rc == RC_OK) TRACE(TR_C2C, "%s(): eRemoteFilesState: just sent\n", kFn);
  // The waiting threads go on only when this function returns and frees the mutex; by then state
  // and failure are both set.
  rf.cv.notify_all();
  return rc;
}

// The result borrows its strings and the VSS settings from the request and the remote spec, so
// both must outlive it. Fields not set here stay zero, among them the VSS part of a request
// without VSS.
C2CBackupRequest backupRequestOf(const backupSpec* request, const baRemoteSpec* remote) {
  C2CBackupRequest r{};
  const fileSpec* s = request->fileSpecP;
  r.node = remote->node.c_str();
  r.fs = s->fs;
  r.hl = s->hl;
  r.ll = s->ll;
  r.backupType = static_cast<uint8_t>(request->requestType);
  r.fullyWildcarded = request->isFullyWildcarded;
  r.wildcarded = request->isWildcarded;
  r.isSubdirsIncluded = request->isSubdirsIncluded;
  r.dirsOnly = request->dirsOnly;
  r.filesOnly = request->filesOnly;
  r.journaled = request->useJournal;
  r.solveSparseTree = request->tlMode;
  r.archDescription = request->archDescription;
  r.isEntireFilespace = request->isEntireFilespace;
  r.compression = request->compression;
  r.compressAlways = request->compressAlways;
  r.objectType = request->objectType;
  r.isRemoteNode = 1;
  r.remoteNodeName = remote->node.c_str();
  if (remote->vss != nullptr) {
    r.isUseVSS = 1;
    r.vssPart = &remote->vss->settings;
  }
  return r;
}

// Step 5: the agent's replies until its diEndTxn. The exchange's result
// (0, 113 or a failure); *failedCode the code that makes the request fail.
int replies(baRequestCtx* ctx, backupSpec* request, RemoteSession* rs, int* failedCode, bool* userStop) {
  // Allocated once and overwritten by each backup response, so the names are valid only until the
  // next one.
  std::vector<qsChar> fs(kC2CBackupFsChars), hl(kC2CBackupHlChars), ll(kC2CBackupHlChars), reopen(64);
  for (;;) {
    // Needed before each receive, also after an answer was sent to a confirm.
    int rc = rs->c2c.C2CPutSessInRecvState(rs->handle);
    if (rc != RC_OK) return rc;
    uint16_t from = 0;
    int recvRc = RC_OK;
    rc = rs->c2c.C2CRecvVerbBuffer(&from, &recvRc);
    if (rc != RC_OK) return rc;
    // There are two codes to check: rc tells whether the call worked, recvRc how the receive
    // itself ended.
    if (recvRc != RC_OK) return recvRc;
    uint8_t* v = rs->c2c.C2CGetVerbBuffer(rs->handle);
    if (v == nullptr) return RC_PROTOCOL_VIOLATION;
    const uint32_t code = verbCode(v);
    if (code == VB_diConfirm) {
      // The answer is packed into the buffer the question came in and sent from there. This is the
      // only place where the agent learns of the user's stop; the loop still runs on until the
      // transaction ends.
      if ((rc = iccuPackResponse(v, *userStop ? kC2CRespStop : kC2CRespContinue)) != RC_OK ||
          (rc = rs->c2c.C2CSendVerbBuffer(rs->handle)) != RC_OK)
        return rc;
    } else if (code == VB_diBackupResp) {
      uint64_t size = 0;
      uint8_t type = 0, msgType = 0;
      uint16_t result = 0;
      rc = iccuUnpackDiBackupResp(v, fs.data(), fs.size(), hl.data(), hl.size(), ll.data(), ll.size(), &size,
                                  &type, &result, &msgType, reopen.data(), reopen.size());
      if (rc != RC_OK) return rc;
      TRACE(TR_C2C, "%s: diBackupResp result code is %d\n", kFn, result);
      std::unique_ptr<fileSpec, int (*)(fileSpec*)> object(fmNewFileSpec(fs.data(), hl.data(), ll.data()),
                                                             fmDeleteFileSpec);
      // If no spec can be built from the names received, the result is reported against the
      // request's own object.
      const int answer = baReportObject(ctx, result != 0 ? BCB_FAILED : BCB_PROCESSED,
                                        object != nullptr ? object.get() : request->fileSpecP, nullptr, result);
      if (answer == RC_ABORT_BY_CLIENT) *userStop = true;
      statusMessage(ctx, request, BA_REMOTE_SUBEVENT_RESULT, nullptr, result);
      // A later failed object overwrites an earlier one. The code outlasts a commit vote: a result
      // of 4 followed by a commit with reason 0 still makes the request fail.
      if (result != 0) {
        *failedCode = result;
        logFailure("The remote node '" + u8(sessGetString(ctx->sess, sessAttrId::node) != nullptr
                                                ? sessGetString(ctx->sess, sessAttrId::node)
                                                : u"") +
                       "' reported a failed object",
                   result);
      }
    } else if (code == VB_diStatsNew) {
      auto stats = std::make_unique<icStatsNew>();
      auto mini = std::make_unique<icMiniStat[]>(kIcMiniStatSlots);
      if ((rc = iccuUnpackDiStatsNew(v, stats.get(), mini.get(), kIcMiniStatSlots)) != RC_OK) return rc;
      if (stats->funcType == kStatsProgress) {
        DccTimerRecord t{};
        t.kind = kTimerDataSent;
        t.bytes = stats->totalBytes;
        baReport(ctx, BCB_TIMER, &t);
      } else if (stats->funcType == kStatsTexts) {
        // Bounded by the array as well as by the count received, so a larger count cannot lead
        // past the slots.
        for (uint32_t i = 0; i < stats->numMiniStat && i < kIcMiniStatSlots; ++i)
          statusMessage(ctx, request, BA_REMOTE_SUBEVENT_TEXT, mini[i].statusMsg, 0);
        statusMessage(ctx, request, BA_REMOTE_SUBEVENT_RESULT, stats->statusMsg, 0);
      } else if (stats->funcType == kStatsTiming) {
        TRACE(TR_C2C, "%s: timing values of the remote backup\n", kFn);
      }
    } else if (code == VB_diEndTxn) {
      uint8_t vote = 0;
      int32_t reason = 0;
      if ((rc = iccuUnpackEndTxn(v, &vote, &reason)) != RC_OK) return rc;
      // The reason goes first. A vote other than commit with reason 11 gives 11, and with reason 0
      // gives BA_RC_REMOTE_FAILED. A commit with reason 0 leaves an object's earlier failure in
      // place.
      if (vote != kC2CVoteCommit || reason != 0) *failedCode = reason != 0 ? reason : BA_RC_REMOTE_FAILED;
      // The only exit with RC_OK. It says that the exchange was completed, not that the backup
      // succeeded; that is in *failedCode.
      return RC_OK;
    } else {
      TRACE(TR_C2C, "%s: unexpected verb 0x%x from the remote agent\n", kFn, static_cast<unsigned>(code));
      return RC_PROTOCOL_VIOLATION;
    }
  }
}

}  // namespace

// Resets whatever the state is, even during a transfer; baStartRemoteFilesRound() is the one that
// respects a running one.
void baResetRemoteFilesState() {
  RemoteFiles& rf = remoteFiles();
  std::lock_guard<std::mutex> g(rf.m);
  rf.state = BA_REMOTE_FILES_NOT_SENT;
  rf.failure = 0;
}

void baStartRemoteFilesRound() {
  RemoteFiles& rf = remoteFiles();
  std::lock_guard<std::mutex> g(rf.m);
  // A running transfer keeps its claim. If it were reset, the next thread would find the files not
  // sent and put them a second time alongside.
  if (rf.state == BA_REMOTE_FILES_SENDING) {
    TRACE(TR_C2C, "baStartRemoteFilesRound(): eRemoteFilesState: sending by another thread, kept\n");
    return;
  }
  rf.state = BA_REMOTE_FILES_NOT_SENT;
  rf.failure = 0;
}

int32_t baRemoteFilesState() {
  RemoteFiles& rf = remoteFiles();
  std::lock_guard<std::mutex> g(rf.m);
  // A snapshot: another thread may change the state right after the mutex is freed.
  return rf.state;
}

// May be called again or without a session, since the pointer is cleared after the delete.
void baFreeRemoteSession(baRequestCtx* ctx) {
  if (ctx == nullptr || ctx->remoteSession == nullptr) return;
  delete sessionOf(ctx);  // ends its session
  ctx->remoteSession = nullptr;
  ctx->remoteValue = 0;
}

int baHandleRemote(baRequestCtx* ctx, backupSpec* request) {
  TRACE(TR_ENTER, "====> Entering %s\n", kFn);
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr || request->remoteSpecP == nullptr)
    return RC_INVALID_PARM;
  // With this test flag value the request ends with 0 before a session is opened or anything is
  // sent.
  if (TF_VSSEXPIMP.set && TF_VSSEXPIMP.value == kVssExpImpBypass) {
    logFailure("baHandleRemote(): VSSEXPIMP TESTFLAG - bypassing offload.\n", 0);
    return RC_OK;
  }
  const auto* remote = static_cast<const baRemoteSpec*>(request->remoteSpecP);
  // 2. The producer's session, opened once.
  if (ctx->remoteSession == nullptr) {
    auto* rs = new (std::nothrow) RemoteSession();
    if (rs == nullptr) return RC_NO_MEMORY;
    const int rc = rs->c2c.C2CInitSession(&rs->handle, localNode(ctx), nullptr, remote->node.c_str(),
                                          remote->address.c_str(), remote->port.c_str(), optionsOf(ctx), nullptr);
    if (rc != RC_OK) {
      // Nothing has been stored in the context yet, so the next request tries to open a session
      // afresh.
      delete rs;
      report(ctx, request, rc);
      return rc;
    }
    // From here the context owns the session, and baFreeRemoteSession() has to release it.
    ctx->remoteSession = rs;
    ctx->remoteValue = 1;
  }
  RemoteSession* rs = sessionOf(ctx);
  // 3.
  if (remote->vss != nullptr) {
    // The files have to be in place before the agent is asked to back up; if they could not be
    // put, no request is sent.
    if (const int rc = transferFiles(ctx, request, remote); rc != RC_OK) return rc;
  }
  // 4.
  int rc;
  // An abort code turns the request into a kill of the agent's process. The replies are read in
  // both cases.
  if (remote->abortCode == 0) {
    const C2CBackupRequest r = backupRequestOf(request, remote);
    rc = icBackupSend(&rs->c2c, rs->handle, &r);
    // Reported once the request is sent, not once the backup is done; the agent's objects are
    // reported one by one in replies().
    if (rc == RC_OK) baReportObject(ctx, BCB_PROCESSED, request->fileSpecP, nullptr, 0);
  } else {
    rc = icKillProcessSend(&rs->c2c, rs->handle, remote->abortCode);
  }
  if (rc != RC_OK) {
    report(ctx, request, rc);
    return rc;
  }
  // 5.
  int failedCode = 0;
  bool userStop = false;
  rc = replies(ctx, request, rs, &failedCode, &userStop);
  // fetch_sub() returns the value before the subtraction: with 3 requests left it gives 3 and the
  // session is kept, with 1 left it gives 1 and this was the last. The count goes down even when
  // the exchange failed.
  const bool lastOfVss = remote->vss != nullptr && remote->vss->requestsLeft.fetch_sub(1) <= 1;
  // After this rs may point to a deleted object and must not be used. Otherwise the session stays
  // open for the context's next request.
  if (rc != RC_OK || lastOfVss || remote->abortCode != 0) baFreeRemoteSession(ctx);
  if (rc != RC_OK) {
    report(ctx, request, rc);
    return rc;
  }
  // The caller gets one common code; the agent's own goes to the callback and the log. After a
  // kill neither is told, but the code returned is the same.
  if (failedCode != 0) {
    if (remote->abortCode == 0) {
      report(ctx, request, failedCode);
      logFailure("The remote backup of node '" + u8(remote->node) + "' failed", failedCode);
    }
    return BA_RC_REMOTE_FAILED;
  }
  // A stop by the user counts only when nothing failed; a failure above goes first.
  return userStop ? RC_ABORT_BY_CLIENT : RC_OK;
}
