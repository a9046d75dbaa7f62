// The backup status callback of a worker's tasklet: every event of the
// engine is counted here, shown in the worker's per-thread record, traced,
// written to the audit and server event logs, and posted to the status
// output; prompts wait for the output's answer.
#include <cstring>

#include "backup/txn/txn_item.h"
#include "backup/txn/txn_list.h"
#include "common/nls/logs.h"
#include "common/nls/nl_message.h"
#include "common/nls/rc_map.h"
#include "common/trace/trace.h"
#include "common/util/global_rc.h"
#include "common/util/rc.h"
#include "common/util/u64.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/ps_file_helpers.h"
#include "operation/progress/rc_log.h"
#include "operation/progress/status_block.h"
#include "operation/progress/task_status.h"
#include "operation/progress/tasklet_msg.h"
#include "operation/progress/tasklet_status.h"
#include "platform/pk_thread.h"

namespace {

constexpr int kEventKindFailed = 13;

// A null name becomes an empty string, so the %s traces and text copies below get a valid pointer.
const qsChar* orEmpty(const qsChar* s) { return s != nullptr ? s : u""; }

// Borrowed pointers to the three name parts of a fileSpec. Nothing is copied, so a Names is good
// only as long as the spec it was read from.
struct Names {
  const qsChar* fs = u"";
  const qsChar* hl = u"";
  const qsChar* ll = u"";
};

// A null spec yields three empty strings and not an error, so a handler can still build its
// message for a record without an object name.
Names namesOf(const fileSpec* spec) {
  Names n;
  if (spec == nullptr) return n;
  n.fs = orEmpty(spec->fs);
  n.hl = orEmpty(spec->hl);
  n.ll = orEmpty(spec->ll);
  return n;
}

// Only the kind bits of the type are compared; the other bits are masked off first and cannot hide
// a directory.
bool isDirectory(const Attrib& a) { return (a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR; }

// An audit line from a repository message with the object's names.
void audit(const TBTxn* item, unsigned msgNum) {
  // A value of zero or below means no auditing for this object, and the message is not even built.
  if (item->auditValue <= 0) return;
  const Names n = namesOf(item->objName);
  qsChar* text = nullptr;
  // The text starts as null and is tested before the write, so a message that yields no text
  // leaves no audit line.
  nlMessageW(&text, msgNum, n.fs, n.hl, n.ll);
  if (text != nullptr) nlAuditLogWriteW(text);
  nlFreeW(text);
}

}  // namespace

// The engine hands the tasklet back as a plain pointer, and the cast finds the object whose
// routine does the work. Without a tasklet the event is dropped and the engine is told to go on.
int DccTaskletStatus::ccBackStatusCallbackInterface(int code, void* record, void* tasklet) {
  TRACE(TR_ENTER, "Enter ccBackStatusCallbackInterface: code %d\n", code);
  auto* t = static_cast<DccTaskletStatus*>(tasklet);
  const int rc = t != nullptr ? t->ccBackStatusCallbackRoutine(code, record) : RC_GO_ON;
  TRACE(TR_ENTER, "Exit ccBackStatusCallbackInterface: rc %d\n", rc);
  return rc;
}

// Dispatches one event to its handler with mutex_ held. Handlers that use ccPost release the mutex
// around that call and take it again before they return, so guarded fields may have changed after
// a post.
int DccTaskletStatus::ccBackStatusCallbackRoutine(int code, void* record) {
  pkAcquireMutex(mutex_);
  // wait() sets waitPending_ for a pending mount. The next event that shows work going on clears
  // it and returns to the working state. The four codes excluded here leave it set, so start() can
  // still show the waiting state.
  if (waitPending_ != 0 && code != BCB_START && code != BCB_TIMER && code != BCB_SENT &&
      code != BCB_CREATE_DRCD) {
    waitPending_ = 0;
    SetStatusMsg(TS_STATE_WORKING, 0, 0);
  }
  // The record keeps the low byte only: a code of 300 would show as 44.
  if (miniStat_ != nullptr) miniStat_->lastCallbackCode = static_cast<uint8_t>(code & 0xFF);
  int rc = RC_GO_ON;
  switch (code) {
    case BCB_START: rc = start(record); break;
    case BCB_COMMITTED: rc = committed(record); break;
    case BCB_FAILED: rc = failed(record); break;
    case BCB_TIMER: rc = timer(record); break;
    case BCB_PROCESSED: rc = processed(record); break;
    case BCB_SENT: rc = sent(record, 0); break;
    case BCB_WAIT: rc = wait(record); break;
    // Accepted without action; its own case keeps it from being traced as an invalid type.
    case BCB_OPERATION_ERROR: rc = RC_GO_ON; break;
    case 72: case 73: case 80: case 81: case 82: rc = reopen(code, record); break;
    case BCB_KEY: rc = key(record); break;
    case BCB_CREATE_DRCD: rc = createDrcd(record); break;
    case BCB_FS_RENAME_PROMPT: rc = fsRenamePrompt(record); break;
    case BCB_JOURNAL: rc = journal(record); break;
    case BCB_ASSIGN: rc = assign(record); break;
    case BCB_CACHE_ADDED: case BCB_CACHE_EXAMINED: case BCB_CACHE_LOAD_END:
    case BCB_CACHE_QUERY_END:
      rc = cache(code, record);
      break;
    case BCB_REMOVED: rc = removed(record); break;
    case BCB_PROCESSED_GROUP: rc = processedGroup(record); break;
    case BCB_STATUS: rc = status(record); break;
    case BCB_REMOTE_OPERATION: rc = remoteOperation(record); break;
    default:
      TRACE(TR_GENERAL, "Invalid msg type %d\n", code);
      rc = RC_GO_ON;
      break;
  }
  // Called after the handler and still under mutex_, so it sees the state this event left.
  drainIfWorkerDrains();
  pkReleaseMutex(mutex_);
  // A cancelled owner overrides the handler's result: even the answer to a prompt becomes
  // RC_ABORT_BY_CLIENT.
  return owner_ != nullptr && owner_->cancelled() != 0 ? RC_ABORT_BY_CLIENT : rc;
}

// Begins the display of one object. It resets the values from which timer() computes the
// percentage, keeps the retry count for sent(), and posts the names.
int DccTaskletStatus::start(void* rec) {
  auto* item = static_cast<TBTxn*>(rec);
  if (item == nullptr) return RC_GO_ON;
  const Names n = namesOf(item->objName);
  if (miniStat_ != nullptr) {
    ccSetText(miniStat_->fsName, DCC_MINI_FS_CHARS, n.fs);
    ccSetText(miniStat_->hlName, DCC_MINI_HL_CHARS, n.hl);
    ccSetText(miniStat_->llName, DCC_MINI_LL_CHARS, n.ll);
    miniStat_->objectSize = item->attrib.fileSize;
    miniStat_->percentage = 0;
    miniStat_->frozen = 0;
    // Selects the objects whose percentage timer() computes. With threshold_ at 1000, a file of
    // 1000 bytes qualifies and one of 999 does not; a directory does not at any size.
    miniStat_->progress = !isDirectory(item->attrib) && item->attrib.fileSize >= threshold_ ? 1 : 0;
  }
  objectBytes_ = 0;
  // Two changeRetries and one retry give 3, which sent() later copies into its message.
  retryCount_ = static_cast<uint16_t>(item->changeRetries + item->retries);
  // A pending mount wait keeps the waiting state. Otherwise the working state is set only when it
  // is not already shown, which saves a repeated status message.
  if (waitPending_ != 0) SetStatusMsg(TS_STATE_WAITING, 0, 0);
  else if (statusState_ != TS_STATE_WORKING) SetStatusMsg(TS_STATE_WORKING, 0, 0);
  auto* msg = new (std::nothrow) DccTaskletMsgName(this, TM_START);
  if (msg == nullptr) return RC_NO_MEMORY;
  // Read after the state change above, so the message carries the new state.
  msg->kind = statusState_;
  if (msg->fillName(n.fs, n.hl, n.ll) != RC_OK) {
    delete msg;
    return RC_NO_MEMORY;
  }
  // The mutex is released so that the post does not hold up threads that need it. After ccPost the
  // message is not touched or deleted here; only one that could not be filled is deleted by the
  // handler.
  pkReleaseMutex(mutex_);
  ccPost(msg);
  pkAcquireMutex(mutex_);
  return RC_GO_ON;
}

// Goes over the item's type twice, first for the counters and then for the audit line. A new type
// has to be entered in both switches to be counted and audited.
int DccTaskletStatus::committed(void* rec) {
  auto* item = static_cast<TBTxn*>(rec);
  if (item == nullptr) return RC_GO_ON;
  const Names n = namesOf(item->objName);
  auto addData = [&]() {
    ++counters_.done;
    counters_.bytesAfterCompression += item->bytesSent;
    counters_.bytesBeforeCompression += item->bytesRead;
    // Each 64-bit value arrives as two words, the low one first: words 5 and 1 give (1 << 32) + 5
    // = 4294967301. The high word is widened before the shift, because shifting a 32-bit value by
    // 32 is undefined.
    for (int i = 0; i < 4; ++i)
      counters_.serverStats[i] +=
          (uint64_t{item->serverStats[2 * i + 1]} << 32) | item->serverStats[2 * i];
    counters_.bytesProcessed += item->bytesRead;
  };
  switch (item->type) {
    case TXN_EXPIRE: ++counters_.committed5; break;
    case TXN_REBIND: ++counters_.committed8; break;
    case TXN_ATTRIB_UPDATE: case 27: ++counters_.committed9; break;
    case TXN_ARCHIVE_DELETE: case 38: ++counters_.deleted; break;
    case TXN_ARCHIVE_DESCR_FILE: case TXN_ARCHIVE_DESCR_28: case TXN_ARCHIVE_OTHER_DESCR:
      // The user's file goes only when the archive asked for it.
      if (item->deleteLocal != 0) {
        qsChar* full = fmGetFullName(item->objName);
        uint64_t size = 0;
        // The result replaces item->rc because sent() reports that field as the value of its
        // message. A full name that could not be built is reported as RC_INVALID_PARM.
        item->rc = full != nullptr ? psFileRemove(full, &size) : RC_INVALID_PARM;
        // The non-zero kind replaces the item's type in the message, so the output can tell the
        // local deletion from the archive itself. This call also releases mutex_ while it posts.
        sent(item, 35);
        // A failed removal leaves this count alone, but addData() below still counts the object,
        // since the archive was committed.
        if (item->rc == RC_OK) ++counters_.deleted;
      }
      addData();
      break;
    case TXN_BACKUP_FILE: case TXN_BACKUP_DIR: case TXN_BACKUP_OTHER: case TXN_ARCHIVE_FILE:
    case TXN_NO_DATA_FILE: case TXN_BACKUP_FILE_VARIANT: case TXN_ARCHIVE_DESCR_24:
    case TXN_ARCHIVE_DIR: case TXN_ARCHIVE_OTHER:
      addData();
      break;
    // An image takes only the third server value, from words 4 and 5, and adds nothing to
    // bytesProcessed.
    case TXN_IMAGE:
      ++counters_.done;
      counters_.bytesAfterCompression += item->bytesSent;
      counters_.bytesBeforeCompression += item->bytesRead;
      counters_.serverStats[2] += (uint64_t{item->serverStats[5]} << 32) | item->serverStats[4];
      break;
    case TXN_NAS: case TXN_MONITOR: case TXN_GROUPWARE: ++counters_.done; break;
    // For this type the item's retries value is added to the inspected total; the done and byte
    // totals stay as they are.
    case 49: counters_.inspected += item->retries; break;
    default: break;
  }
  switch (item->type) {
    case 1: case 2: case 4: case 23: audit(item, 1651); break;
    case 5: audit(item, 1657); break;
    case 6: case 24: case 25: case 28: case 29: case 31: case 32: audit(item, 1652); break;
    case 7: case 38: audit(item, 1658); break;
    case 9: case 27: audit(item, 1653); break;
    default: break;
  }
  TRACEW(TR_AUDIT, u"Committed %s%s%s\n", n.fs, n.hl, n.ll);
  return RC_GO_ON;
}

// Sorts the result into skips, warnings and failures; only the default branch raises the failed
// count. The TM_FAILED message is then posted for each of them, skipped and excluded objects
// included.
int DccTaskletStatus::failed(void* rec) {
  auto* item = static_cast<TBTxn*>(rec);
  if (item == nullptr) return RC_GO_ON;
  const Names n = namesOf(item->objName);
  const int result = item->rc;
  // Paired with the call after the switch that sets 1 again. No case returns from inside the
  // switch, and a new one must also leave by break, or the setting would stay at 0.
  nlSetLogging(0);
  switch (result) {
    case RC_SKIP_OBJECT:
      TRACEW(TR_GENERAL, u"Skipped ==> %s%s%s\n", n.fs, n.hl, n.ll);
      audit(item, 1659);
      break;
    case RC_NOT_BOUND:
      TRACEW(TR_AUDIT || TR_INCLEXCL, u"Excluded %s%s%s\n", n.fs, n.hl, n.ll);
      break;
    // These codes are only traced before the message is posted: no audit line, no count, no global
    // return code and no log entry.
    case 650: case 651: case 652: case 657: case 659: case 662: case 663: case 668: case 671:
    case 672: case 673:
      TRACEW(TR_GENERAL, u"Failed %s%s%s\n", n.fs, n.hl, n.ll);
      break;
    case 702: case 703:
      TRACEW(TR_GENERAL, u"Warning %s%s%s\n", n.fs, n.hl, n.ll);
      break;
    case RC_NOT_DISK_FILE: {
      // A device, a FIFO or a socket: no data to send. Not a failure, but
      // never left out unseen: counted, told, and a warning of the run.
      TRACEW(TR_GENERAL, u"Skipped (not a disk file) %s%s%s\n", n.fs, n.hl, n.ll);
      audit(item, 1659);
      ++counters_.skipped;
      // The mapped message number goes to the global return code and the log; the raw result is
      // logged beside it.
      const int msgNum = DccRCMap::ccMap(result);
      GlobalrC::instance()->set(static_cast<unsigned>(msgNum));
      DccRCLog::ccLog(session_, kEventKindFailed, msgNum, result, n.fs, n.hl, n.ll, 0);
      break;
    }
    // A code without a case of its own counts as a failure, so a new return code lands here until
    // it is listed above.
    default: {
      TRACEW(TR_GENERAL, u"Failed %s%s%s\n", n.fs, n.hl, n.ll);
      TRACE(TR_GENERAL, "     Failed rc = %d\n", result);
      audit(item, 1654);
      ++counters_.failed;
      FuncSpecInfo* fsi = item->fsi;
      // The magic value is checked before the structure is written to. Its mutex is taken while
      // mutex_ is held, so no code may take the two in the opposite order.
      if (fsi != nullptr && fsi->magic == FSI_MAGIC) {
        pkAcquireMutex(fsi->mutex);
        ++fsi->errorCount;
        pkReleaseMutex(fsi->mutex);
      }
      const int msgNum = DccRCMap::ccMap(result);
      GlobalrC::instance()->set(static_cast<unsigned>(msgNum));
      DccRCLog::ccLog(session_, kEventKindFailed, msgNum, result, n.fs, n.hl, n.ll, 0);
      break;
    }
  }
  nlSetLogging(1);
  auto* msg = new (std::nothrow) DccTaskletMsgFailed(this, TM_FAILED);
  if (msg == nullptr) return RC_NO_MEMORY;
  msg->value = result;
  msg->failCode = result;
  msg->kind = statusState_;
  msg->statusArg = static_cast<uint32_t>(statusArg_);
  msg->attrType = item->attrib.type;
  // Lets the output tell a skipped device from a failure, since both arrive as TM_FAILED.
  msg->skipped = result == RC_NOT_DISK_FILE ? 1 : 0;
  if (msg->fillName(n.fs, n.hl, n.ll) != RC_OK) {
    delete msg;
    return RC_NO_MEMORY;
  }
  pkReleaseMutex(mutex_);
  ccPost(msg);
  pkAcquireMutex(mutex_);
  return RC_GO_ON;
}

// Adds up the transfer, updates the percentage and answers a pending skip request. Kinds 16 and 34
// add to the bytes transferred, but only kind 16 brings a time.
int DccTaskletStatus::timer(void* rec) {
  auto* t = static_cast<DccTimerRecord*>(rec);
  if (t != nullptr) {
    if (t->kind == 16) {
      counters_.bytesTransferred += t->bytes;
      counters_.transferTime += t->micros;
    } else if (t->kind == 34) {
      counters_.bytesTransferred += t->bytes;
      // Kind 34 brings a finished percentage; the computed one below serves kinds 16 and 18.
      if (miniStat_ != nullptr) miniStat_->percentage = t->percentage;
    }
    // The percentage is computed only for objects that start() selected, and only until
    // createDrcd() freezes the record. Kind 16 counts here only with objectFlag 1.
    if (miniStat_ != nullptr && miniStat_->progress == 1 && miniStat_->frozen == 0 &&
        ((t->kind == 16 && t->objectFlag == 1) || t->kind == 18)) {
      objectBytes_ += t->bytes;
      // A size of zero gives 0 and avoids the division. With 50 bytes of 200 done the result is
      // 25.
      uint32_t pct = miniStat_->objectSize != 0 ? u64Percent(objectBytes_, miniStat_->objectSize) : 0;
      // The byte count can run past the size taken at the start: 130 percent is shown as 99, while
      // exactly 100 stays 100.
      if (pct > 100) pct = 99;
      miniStat_->percentage = static_cast<int32_t>(pct);
    }
  }
  // Cleared before answering, so one request skips one object. It is tested even when the record
  // is null.
  if (skipRequest_ != 0) {
    skipRequest_ = 0;
    return RC_SKIP_OBJECT;
  }
  return RC_GO_ON;
}

int DccTaskletStatus::processed(void* rec) {
  auto* item = static_cast<TBTxn*>(rec);
  if (item == nullptr) return RC_GO_ON;
  const Names n = namesOf(item->objName);
  ++counters_.inspected;
  // With TR_AUDIT_LIST on, the bare quoted name replaces the labelled line; the two are not
  // written together.
  if (TR_AUDIT_LIST) TRACEW(TR_AUDIT_LIST, u"\"%s%s%s\"\n", n.fs, n.hl, n.ll);
  else TRACEW(TR_AUDIT, u"Processed %s%s%s\n", n.fs, n.hl, n.ll);
  SetStatusMsg(TS_STATE_INSPECTING, 0, 0);
  return RC_GO_ON;
}

// An override of 0 shows the item's own type, as for BCB_SENT; committed() passes another kind
// after deleting a local file.
int DccTaskletStatus::sent(void* rec, int32_t kindOverride) {
  auto* item = static_cast<TBTxn*>(rec);
  if (item == nullptr) return RC_GO_ON;
  const Names n = namesOf(item->objName);
  auto* msg = new (std::nothrow) DccTaskletMsgSent(this, TM_SENT);
  if (msg == nullptr) return RC_NO_MEMORY;
  msg->retryCount = retryCount_;
  msg->sendKind = kindOverride != 0 ? kindOverride : item->type;
  msg->attrType = item->attrib.type;
  msg->objectSize = item->attrib.fileSize;
  msg->otherKind = (item->attrib.type & ATTRIB_KIND_MASK) == 4 ? 1 : 0;
  msg->directory = isDirectory(item->attrib) ? 1 : 0;
  msg->value = item->rc;
  msg->kind = statusState_;
  msg->callbackCode = BCB_SENT;
  if (msg->fillName(n.fs, n.hl, n.ll) != RC_OK) {
    delete msg;
    return RC_NO_MEMORY;
  }
  pkReleaseMutex(mutex_);
  ccPost(msg);
  pkAcquireMutex(mutex_);
  return RC_GO_ON;
}

// With item->rc at RC_OK, or without a record, the output's answer goes back to the engine. Any
// other rc means a pending mount: the answer is dropped, the waiting state is shown and the engine
// goes on.
int DccTaskletStatus::wait(void* rec) {
  auto* item = static_cast<TBTxn*>(rec);
  auto* msg = new (std::nothrow) DccTaskletMsgWait(this, TM_WAIT);
  if (msg == nullptr) return RC_NO_MEMORY;
  const Names n = namesOf(item != nullptr ? item->objName : nullptr);
  msg->kind = statusState_;
  msg->mountWait = item != nullptr ? item->mountWait : 0;
  if (msg->fillName(n.fs, n.hl, n.ll) != RC_OK) {
    delete msg;
    return RC_NO_MEMORY;
  }
  const bool mounting = item != nullptr && item->rc != RC_OK;
  if (mounting) msg->action = 6;
  // Unlike after ccPost, the message still belongs to this handler, so the answer is read first
  // and the message deleted afterwards. A failed post returns its own code as the answer.
  const int posted = postAndWait(msg);
  int answer = posted == RC_OK ? msg->answer : posted;
  delete msg;
  if (mounting) {
    waitPending_ = 1;
    SetStatusMsg(TS_STATE_WAITING, 0, 0);
    answer = RC_GO_ON;
  }
  return answer;
}

// Maps the callback code to one number used both as the action and as the status sub-value: 73
// gives 5, 80 gives 3 and 81 gives 2.
int DccTaskletStatus::reopen(int code, void* rec) {
  int action = 1, sub = 1;
  switch (code) {
    case 72: action = sub = 1; break;
    case 73: action = sub = 5; break;
    case 80: action = sub = 3; break;
    case 81: action = sub = 2; break;
    case 82: action = sub = 4; break;
    default: break;
  }
  SetStatusMsg(TS_STATE_REOPEN, 0, sub);
  auto* msg = new (std::nothrow) DccTaskletMsgReopen(this, TM_REOPEN);
  if (msg == nullptr) return RC_NO_MEMORY;
  msg->action = static_cast<uint16_t>(action);
  msg->kind = statusState_;
  // Only action 5 reads the record, as a text; for the other codes it is ignored.
  if (action == 5 && rec != nullptr && ccFillString(&msg->text, static_cast<const qsChar*>(rec)) != RC_OK) {
    delete msg;
    return RC_NO_MEMORY;
  }
  pkReleaseMutex(mutex_);
  ccPost(msg);
  pkAcquireMutex(mutex_);
  return RC_GO_ON;
}

int DccTaskletStatus::key(void* rec) {
  auto* item = static_cast<TBTxn*>(rec);
  if (item == nullptr) return RC_GO_ON;
  auto* msg = new (std::nothrow) DccTaskletMsgKey(this, TM_KEY);
  if (msg == nullptr) return RC_NO_MEMORY;
  const Names n = namesOf(item->objName);
  msg->key = item->key;
  // These point into the item's names and are not copies. That is enough because the message is
  // deleted before this method returns.
  msg->keyFs = n.fs;
  msg->keyHl = n.hl;
  msg->keyLl = n.ll;
  msg->kind = statusState_;
  const int posted = postAndWait(msg);
  const int answer = posted == RC_OK ? msg->answer : posted;
  delete msg;
  return answer;
}

int DccTaskletStatus::createDrcd(void* rec) {
  auto* item = static_cast<TBTxn*>(rec);
  if (miniStat_ != nullptr && item != nullptr) {
    const Names n = namesOf(item->objName);
    ccSetText(miniStat_->fsName, DCC_MINI_FS_CHARS, n.fs);
    ccSetText(miniStat_->hlName, DCC_MINI_HL_CHARS, n.hl);
    ccSetText(miniStat_->llName, DCC_MINI_LL_CHARS, n.ll);
    // Stops the percentage that timer() computes until the next start() clears the flag.
    miniStat_->frozen = 1;
  }
  SetStatusMsg(TS_STATE_CREATE_DRCD, 0, 0);
  return RC_GO_ON;
}

int DccTaskletStatus::fsRenamePrompt(void* rec) {
  auto* item = static_cast<TBTxn*>(rec);
  auto* msg = new (std::nothrow) DccTaskletMsgNamePrompt(this, TM_FS_RENAME_PROMPT);
  if (msg == nullptr) return RC_NO_MEMORY;
  const Names n = namesOf(item != nullptr ? item->objName : nullptr);
  if (msg->fillName(n.fs, n.hl, n.ll) != RC_OK) {
    delete msg;
    return RC_NO_MEMORY;
  }
  msg->kind = statusState_;
  const int posted = postAndWait(msg);
  // A failed post is reported as RC_NO_MEMORY whatever its code was, while key() hands the code
  // on.
  const int answer = posted == RC_OK ? msg->answer : RC_NO_MEMORY;
  delete msg;
  TRACE(TR_UNICODE, "ccMsgFsRenamePrompt: rc = %d\n", answer);
  return answer;
}

int DccTaskletStatus::journal(void* rec) {
  auto* item = static_cast<TBTxn*>(rec);
  // Both counts rise even without a record; only the trace needs the names.
  ++counters_.journal;
  ++counters_.inspected;
  if (item != nullptr) {
    const Names n = namesOf(item->objName);
    TRACEW(TR_AUDIT, u"Journal response %s%s%s\n", n.fs, n.hl, n.ll);
  }
  return RC_GO_ON;
}

int DccTaskletStatus::assign(void* rec) {
  auto* item = static_cast<TBTxn*>(rec);
  if (item == nullptr) return RC_GO_ON;
  const Names n = namesOf(item->objName);
  ++counters_.assigned;
  counters_.bytesInspected += item->attrib.fileSize;
  SetStatusMsg(TS_STATE_INSPECTING, 0, 0);
  TRACEW(TR_GENERAL, u"Assign %s%s%s\n", n.fs, n.hl, n.ll);
  auto* msg = new (std::nothrow) DccTaskletMsgSent(this, TM_SENT);
  if (msg == nullptr) return RC_NO_MEMORY;
  // The message type is shared with sent(), and this code tells the output that the event was an
  // assignment.
  msg->callbackCode = BCB_ASSIGN;
  msg->sendKind = isDirectory(item->attrib) ? 2 : 1;
  msg->attrType = item->attrib.type;
  msg->objectSize = item->attrib.fileSize;
  msg->kind = statusState_;
  // The file space part is passed empty, so only the hl and ll parts reach the output.
  if (msg->fillName(u"", n.hl, n.ll) != RC_OK) {
    delete msg;
    return RC_NO_MEMORY;
  }
  pkReleaseMutex(mutex_);
  ccPost(msg);
  pkAcquireMutex(mutex_);
  return RC_GO_ON;
}

int DccTaskletStatus::cache(int code, void* rec) {
  auto* item = static_cast<TBTxn*>(rec);
  const Names n = namesOf(item != nullptr ? item->objName : nullptr);
  switch (code) {
    case BCB_CACHE_ADDED:
      ++counters_.cacheAdded;
      // The state stays at 2 from the first object added until BCB_CACHE_LOAD_END sets it to 0;
      // the examine state works the same way with its own end event.
      counters_.cacheAddState = 2;
      if (TR_AUDIT_LIST) TRACEW(TR_AUDIT_LIST, u"\"%s%s%s\"\n", n.fs, n.hl, n.ll);
      else TRACEW(TR_AUDIT, u"Added to Cache %s%s%s\n", n.fs, n.hl, n.ll);
      break;
    case BCB_CACHE_LOAD_END:
      counters_.cacheAddState = 0;
      break;
    case BCB_CACHE_EXAMINED:
      ++counters_.cacheExamined;
      counters_.cacheExamineState = 2;
      if (TR_AUDIT_LIST) TRACEW(TR_AUDIT_LIST, u"\"%s%s%s\"\n", n.fs, n.hl, n.ll);
      else TRACEW(TR_AUDIT, u"Examined from Cache %s%s%s\n", n.fs, n.hl, n.ll);
      break;
    case BCB_CACHE_QUERY_END:
      counters_.cacheExamineState = 0;
      break;
    default:
      break;
  }
  SetStatusMsg(TS_STATE_INSPECTING, 0, 0);
  return RC_GO_ON;
}

int DccTaskletStatus::removed(void* rec) {
  auto* item = static_cast<TBTxn*>(rec);
  if (item == nullptr) return RC_GO_ON;
  const Names n = namesOf(item->objName);
  // Takes back one inspected count, so a removed object does not stay in the total.
  --counters_.inspected;
  TRACEW(TR_GENERAL, u"Removed %s%s%s\n", n.fs, n.hl, n.ll);
  return RC_GO_ON;
}

int DccTaskletStatus::processedGroup(void* rec) {
  auto* item = static_cast<TBTxn*>(rec);
  if (item == nullptr) return RC_GO_ON;
  // For this event bytesSent is added to a count of objects and is not a byte total.
  counters_.inspected += static_cast<int32_t>(item->bytesSent);
  SetStatusMsg(TS_STATE_INSPECTING, 0, 0);
  return RC_GO_ON;
}

namespace {

// What a status sub-event shows: the state, whether names, the status text
// and SetStatusMsg's text go with it.
struct StatusRow {
  int32_t subEvent;
  // Set as the new state, except for sub-event 38, where status() computes or keeps it.
  uint16_t state;
  // Takes effect only when the record has a spec.
  bool names;
  bool statusText;  // the record's status text goes into the message
  bool quiet;       // the state is set without a status text
};

// The sub-events are unique. No row holds states 31 to 34, because status() derives them from the
// notice code of sub-event 38.
constexpr StatusRow kStatusRows[] = {
    {6, 7, false, false, false},    {7, 7, false, false, false},
    {8, 12, true, false, false},    {9, 14, true, false, false},
    {10, 15, false, false, false},  {11, 16, false, true, false},
    {12, 17, false, false, false},  {13, 18, false, false, false},
    {14, 19, true, false, false},   {15, 20, true, false, false},
    {16, 21, true, false, false},   {17, 23, true, false, false},
    {18, 24, true, false, false},   {32, 22, true, false, true},
    {33, 25, false, false, false},  {34, 26, false, false, true},
    {35, 27, false, true, true},    {36, 28, false, true, true},
    {37, 29, false, true, true},    {38, 30, true, false, false},
    {39, 35, true, false, false},   {40, 36, false, false, false},
    {48, 37, true, false, false},   {49, 38, false, true, false},
};

// Codes a file-space summary (sub-event 8) shows as they are.
bool summaryCodeShown(int32_t code) {
  switch (code) {
    case 1: case 3: case 12: case 16: case 17: case 18: case 24: case 25: case 29: case 30:
    case 38: case 125: case 241:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Finds the row for the sub-event, sets the state and posts a TM_STATUS message. A sub-event
// without a row leaves the state alone but is still posted, with code 0 and the current
// statusArg_.
int DccTaskletStatus::status(void* rec) {
  auto* r = static_cast<DccStatusRecord*>(rec);
  if (r == nullptr) return RC_GO_ON;
  const StatusRow* row = nullptr;
  for (const StatusRow& candidate : kStatusRows)
    if (candidate.subEvent == r->subEvent) row = &candidate;
  int32_t code = 0;
  int32_t argument = statusArg_;
  if (row != nullptr) {
    uint16_t state = row->state;
    bool keep = false;
    switch (r->subEvent) {
      case 6: code = 265; argument = r->argument; break;
      case 7: argument = r->argument; break;
      case 8:
        argument = r->flags[0];
        // Code 12 is shown as it is. Code 5 becomes 104 when flags[1] is 0, becomes -1 when both
        // flags are set, and stays 0 when only flags[1] is set.
        if (summaryCodeShown(r->code)) code = r->code;
        else if (r->flags[1] == 0) code = 104;
        else if (r->flags[0] != 0) code = -1;
        break;
      case 38:
        // Journal notices: one state per notice code; others keep the state.
        keep = r->code < 1 || r->code > 5;
        state = static_cast<uint16_t>(29 + r->code);
        argument = r->argument;
        break;
      default: break;
    }
    if (keep) {
      // the state stays
    } else if (row->quiet) {
      // Written directly and not through SetStatusMsg, so the state changes without a new status
      // text.
      statusState_ = state;
    } else {
      SetStatusMsg(state, argument, 0);
    }
    if (r->subEvent == 11 && miniStat_ != nullptr)
      ccSetText(miniStat_->statusText, DCC_MINI_STATUS_CHARS, orEmpty(r->statusText));
  }
  auto* msg = new (std::nothrow) DccTaskletMsgStatus(this, TM_STATUS);
  if (msg == nullptr) return RC_NO_MEMORY;
  msg->kind = statusState_;
  msg->msgOrCode = code;
  msg->value = code;
  msg->statusArg = static_cast<uint32_t>(argument);
  msg->count = r->numbers[0];
  msg->number = r->numbers[1];
  // Each fill runs only if those before it succeeded, so the single check before the post catches
  // a failure and deletes the half-filled message.
  int frc = ccFillString(&msg->text1, r->texts[0]);
  if (frc == RC_OK) frc = ccFillString(&msg->text2, r->texts[1]);
  if (frc == RC_OK && row != nullptr && row->statusText) frc = ccFillString(&msg->statusText, r->statusText);
  if (frc == RC_OK && row != nullptr && row->names && r->spec != nullptr) {
    const Names n = namesOf(r->spec);
    frc = msg->fillName(n.fs, n.hl, n.ll);
  }
  // Replaces the argument chosen above with the system object's type.
  if (frc == RC_OK && r->spec != nullptr && r->spec->systemObjectType != 0) {
    // A system object shows its type and the type's name.
    msg->statusArg = static_cast<uint32_t>(r->spec->systemObjectType);
    // For this type the spec's fs part is the text itself; other types get a repository message,
    // which is freed after it was copied.
    if (r->spec->systemObjectType == FM_SYSOBJ_VSS_METADATA) {
      frc = ccFillString(&msg->typeText, r->spec->fs);
    } else {
      qsChar* text = nullptr;
      nlMessageW(&text, ccSysObjKindMsg(r->spec->systemObjectType));
      frc = ccFillString(&msg->typeText, text);
      nlFreeW(text);
    }
  }
  if (frc != RC_OK) {
    delete msg;
    return RC_NO_MEMORY;
  }
  pkReleaseMutex(mutex_);
  ccPost(msg);
  pkAcquireMutex(mutex_);
  return RC_GO_ON;
}

int DccTaskletStatus::remoteOperation(void* rec) {
  auto* r = static_cast<DccRemoteOpRecord*>(rec);
  if (r == nullptr) return RC_GO_ON;
  auto* msg = new (std::nothrow) DccTaskletMsgRemoteOperation(this, TM_REMOTE_OPERATION);
  if (msg == nullptr) return RC_NO_MEMORY;
  msg->action = 7;
  msg->kind = statusState_;
  msg->operation = r->operation;
  msg->date = r->date;
  msg->byte1 = r->byte1;
  msg->byte2 = r->byte2;
  msg->value1 = r->value1;
  msg->value2 = r->value2;
  msg->byte3 = r->byte3;
  msg->byte4 = r->byte4;
  msg->byte5 = r->byte5;
  int frc = msg->fillPartyId(r->nodeId);
  // The loops stop at the first failure, so one check covers the party id and the eight texts.
  for (int i = 0; i < 6 && frc == RC_OK; ++i) frc = ccFillString(&msg->texts[i], r->texts[i]);
  for (int i = 0; i < 2 && frc == RC_OK; ++i) frc = ccFillString(&msg->moreTexts[i], r->moreTexts[i]);
  if (frc != RC_OK) {
    delete msg;
    return RC_NO_MEMORY;
  }
  pkReleaseMutex(mutex_);
  ccPost(msg);
  pkAcquireMutex(mutex_);
  return RC_GO_ON;
}
