// Abort analysis and retry decisions (abort_state.h).
#include "backup/txn/abort_state.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "backup/txn/txn_consumer.h"
#include "backup/txn/txn_list.h"
#include "common/nls/dates.h"
#include "common/nls/msg_numbers.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace_state.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "session/core/sess.h"
#include "session/verbs/cu_nqr.h"

namespace {

// Reasons and codes by their rule; codes missing here take the default
// rows (kDefault).
constexpr abortTableRow kRows[] = {
    // code    as the server's reason   as the item's code
    {0, RULE_RESEND, RULE_HELD},
    {1, RULE_END_LIST, RULE_HELD},
    {2, RULE_ALONE_OR_FAIL, RULE_HELD},
    {3, RULE_END_LIST, RULE_HELD},
    {4, RULE_DIR_SUBKIND, RULE_HELD},
    {5, RULE_END_LIST, RULE_HELD},
    {7, RULE_END_LIST, RULE_HELD},
    {8, RULE_ALONE_OR_FAIL, RULE_HELD},
    {9, RULE_MOUNT, RULE_HELD},
    {10, RULE_ALONE_OR_FAIL, RULE_HELD},
    {11, RULE_SPACE, RULE_HELD},
    {12, RULE_SPACE, RULE_HELD},
    {13, RULE_SIZE_ESTIMATE, RULE_HELD},
    {14, RULE_END_LIST, RULE_HELD},
    {15, RULE_RESEND, RULE_HELD},
    {16, RULE_END_LIST, RULE_HELD},
    {17, RULE_END_LIST, RULE_HELD},
    {18, RULE_END_LIST, RULE_HELD},
    {24, RULE_END_LIST, RULE_HELD},
    {25, RULE_END_LIST, RULE_HELD},
    {29, RULE_END_LIST, RULE_HELD},
    {30, RULE_END_LIST, RULE_HELD},
    {32, RULE_DUPLICATE, RULE_HELD},
    {38, RULE_END_LIST, RULE_HELD},
    {41, RULE_RETRIES_RESET, RULE_HELD},
    {44, RULE_SUBFILE_TOKEN, RULE_HELD},
    {45, RULE_FAIL_ITEM, RULE_HELD},
    {RC_ABORT_BY_CLIENT, RULE_END_LIST, RULE_END_LIST},
    {RC_NO_MEMORY, RULE_END_LIST, RULE_END_LIST},
    {RC_FILE_NOT_FOUND, RULE_END_LIST, RULE_FAIL_KEEP},
    {RC_ACCESS_DENIED, RULE_END_LIST, RULE_FAIL_KEEP},
    {RC_PROTOCOL_VIOLATION, RULE_END_LIST, RULE_END_LIST},
    {RC_SYSTEM_ERROR_HIGH, RULE_END_LIST, RULE_END_LIST},
    {RC_INVALID_FORMAT, RULE_END_LIST, RULE_END_LIST},
    {RC_LOOPED_SYM_LINK, RULE_END_LIST, RULE_FAIL_KEEP},
    {RC_NAME_TOO_LONG, RULE_END_LIST, RULE_FAIL_KEEP},
    {RC_SYSTEM_ERROR, RULE_END_LIST, RULE_END_LIST},
    {RC_UNEXPECTED_VERB, RULE_END_LIST, RULE_END_LIST},
    {RC_COMPRESS_UNAVAILABLE, RULE_END_LIST, RULE_END_LIST},
    {RC_COMPRESS_GREW, RULE_END_LIST, RULE_HELD_UNCOMPRESSED},
    {RC_UNSUPPORTED_COMM_METHOD, RULE_END_LIST, RULE_END_LIST},
    {RC_TXN_ABORTED, RULE_END_LIST, RULE_RESEND},
    {RC_SKIP_OBJECT, RULE_END_LIST, RULE_FAIL_KEEP},
    {192, RULE_END_LIST, RULE_FAIL_KEEP},
    {236, RULE_ALONE, RULE_HELD},
    {241, RULE_END_LIST, RULE_HELD},
    {242, RULE_ALONE_KEEP, RULE_HELD},
    {247, RULE_END_LIST, RULE_HELD},
    {280, RULE_END_LIST, RULE_FAIL_KEEP},
    {RC_SESS_REOPEN_FAILED, RULE_END_LIST, RULE_END_LIST},
    {RC_SNAP_FAILED, RULE_END_LIST, RULE_END_LIST},
    {800, RULE_END_LIST, RULE_FAIL_KEEP},
    {802, RULE_END_LIST, RULE_FAIL_KEEP},
    {803, RULE_END_LIST, RULE_FAIL_KEEP},
    {993, RULE_END_LIST, RULE_FAIL_KEEP},
};
// An unlisted server reason ends the list, while an unlisted item code only holds the item for
// another try. findAbortState compares a row's address with this object to tell an unknown reason
// from a known one.
constexpr abortTableRow kDefault = {-1, RULE_END_LIST, RULE_HELD};

constexpr uint16_t kSubKindMask = 0x38, kSubKindOther = 0x10;
constexpr uint16_t kPlainDirType = 10;

// Leaves the out code alone; the callers have set it to 0 beforehand, which keeps the rest of the
// list going.
int32_t fail(TBTxn* item, int code) {
  item->rc = code;
  return ABORT_FAIL_ITEM;
}

int32_t endList(int* out, int code) {
  *out = code;
  return ABORT_END_LIST;
}

// With several items in the transaction the server's reason can't be pinned on one of them, so the
// rules split them first and blame an item only when it went by itself.
bool shared(int32_t itemsSent) { return itemsSent > 1; }

// Issues a repository message through the message log (the error log for
// an error).
void logMessage(unsigned number, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, number);
  trLogMessageV(static_cast<int>(number), ap, text, sizeof text);
  va_end(ap);
}

// The messages of a server reason that ends the list: the two of reason 24,
// the three of reason 25, and for a reason the table does not know the one
// that names it; once for each abort, whatever the number of its objects.
void reportListEnd(txnConCtx* ctx, int reason, bool known) {
  // The flag lives in the context and is not reset here, so the further items of the same abort
  // pass through silently.
  if (ctx->abortTold != 0) return;
  ctx->abortTold = 1;
  if (reason == 24) {
    logMessage(MSG_TXN_ABORT_24);
    logMessage(MSG_TXN_ABORT_24_ACTION);
  } else if (reason == 25) {
    logMessage(MSG_TXN_ABORT_25);
    logMessage(MSG_TXN_ABORT_25_EFFECT);
    logMessage(MSG_TXN_ABORT_25_ACTION);
  } else if (!known) {
    logMessage(MSG_TXN_ABORT_OTHER, reason);
  }
}

}  // namespace

// Returns a reference into the static table or to kDefault itself, never to a copy; the address
// test in findAbortState depends on that.
const abortTableRow& abortRowOf(int code) {
  for (const abortTableRow& r : kRows)
    if (r.code == code) return r;
  return kDefault;
}

// Turns the server's abort reason into the next state of one item. itemsSent is the number of
// items that shared the transaction, and *out starts at 0 so that only the branches that set it
// report a code.
int32_t findAbortState(int32_t itemsSent, int* out, int reason, txnConCtx* ctx, TBTxn* item) {
  *out = 0;
  const abortTableRow& row = abortRowOf(reason);
  const bool isGroup = ctx->current != nullptr && ctx->current->unlimited != 0;
  switch (row.byServer) {
    case RULE_RESEND:
      return ABORT_RESEND;
    case RULE_ALONE_OR_FAIL:
      // Reason 2 with three items sent gives ABORT_ALONE for the item; if it then goes by itself
      // and gets reason 2 again, itemsSent is 1 and it fails with rc 2.
      return shared(itemsSent) ? ABORT_ALONE : fail(item, reason);
    case RULE_DIR_SUBKIND:
      if (itemsSent == 1 && (item->attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR &&
          (item->attrib.type & kSubKindMask) == kSubKindOther)
        item->attrib.type = kPlainDirType;
      return shared(itemsSent) ? ABORT_ALONE : fail(item, reason);
    case RULE_MOUNT:
      // With singleRetry set, a shared item is separated before anyone is prompted; the mount
      // decision is then made for the lone item.
      if (shared(itemsSent) && ctx->singleRetry != 0) return ABORT_ALONE;
      return decideMountAbort(ctx, item, out);
    case RULE_SPACE:
      // Items of a group are not split up here: even a shared transaction goes straight to the
      // space decision.
      if (shared(itemsSent) && !isGroup) return ABORT_ALONE;
      return decideSpaceAbort(reason, ctx, item, out);
    case RULE_SIZE_ESTIMATE:
      item->rc = reason;
      // Recorded on both paths, so the mark is on the item whether it goes again alone or, having
      // been alone already, is simply resent.
      item->sizeEstimateRefused = 1;
      if (shared(itemsSent)) return ABORT_ALONE;
      TRACE(TR_TXN, "findAbortState(): SIZE_ESTIMATE_EXCEEDED, retries = %d \n", item->retries);
      return ABORT_RESEND;
    case RULE_DUPLICATE:
      if (shared(itemsSent) && !isGroup) return ABORT_ALONE;
      // For these four types a duplicate leads to a resend, and the handler sets the out code back
      // to 0. For other types the list ends with the reason.
      if (item->type == TXN_BACKUP_FILE || item->type == TXN_BACKUP_DIR ||
          item->type == TXN_EXPIRE || item->type == TXN_ATTRIB_UPDATE) {
        *out = reason;
        return HandleAbortDuplicateObject(out, item);
      }
      // Passing false asks for the message that names the reason, although reason 32 has a row in
      // the table.
      reportListEnd(ctx, reason, false);
      return endList(out, reason);
    case RULE_RETRIES_RESET:
      // The retry count starts over, so this abort does not use up the item's tries. It is the
      // only resend that returns with a nonzero out code.
      item->retries = 0;
      *out = RC_TXN_RESEND;
      return ABORT_RESEND;
    case RULE_SUBFILE_TOKEN:
      TRACE(TR_TXN, "Invalid subfile recognition token encountered in transaction. Resending "
                    "transaction using full file backup.\n");
      // There is no test for a shared transaction: an item that was alone is sent alone again too,
      // with the reason kept as its code.
      item->rc = reason;
      return ABORT_ALONE;
    case RULE_FAIL_ITEM: {
      const qsChar* name = item->objName != nullptr ? fmGetFullName(item->objName) : nullptr;
      logMessage(MSG_TXN_OBJECT_REFUSED, name != nullptr ? name : u"", "Attribs not consistent");
      return fail(item, reason);
    }
    case RULE_ALONE:
      // Differs from RULE_ALONE_KEEP only in the item's code: reason 236 is stored in the item,
      // while 242 leaves the code it had.
      item->rc = reason;
      return ABORT_ALONE;
    case RULE_ALONE_KEEP:
      return ABORT_ALONE;
    default:
      TRACE(TR_TXN, "findAbortState(): abort reason %d ends the list\n", reason);
      // Also reached by the rules meant for item codes. The address comparison tells whether the
      // reason has a row of its own.
      reportListEnd(ctx, reason, &row != &kDefault);
      return endList(out, reason);
  }
}

int32_t decideItemRetry(int* out, TBTxn* item) {
  *out = 0;
  // Must come before the table lookup: a negative code without a row would get the default rule,
  // and the item would be held for a retry over a failed connection.
  if (item->rc < 0) {
    TRACE(TR_TXN, "decideItemRetry(): the connection failed, rc %d\n", item->rc);
    return endList(out, item->rc);
  }
  switch (abortRowOf(item->rc).byItem) {
    case RULE_END_LIST:
      return endList(out, item->rc);
    case RULE_FAIL_KEEP:
      // The item already carries the code of its failure, so nothing is stored.
      return ABORT_FAIL_ITEM;
    case RULE_HELD_UNCOMPRESSED:
      // Turned off before the retry, because the same data compressed again would grow again.
      item->compression = 0;
      return ABORT_HELD;
    case RULE_RESEND:
      return ABORT_RESEND;
    // Also covers an item whose own code is 0: row 0 has RULE_HELD, so an item without an error
    // goes again after the shared round.
    default:
      return ABORT_HELD;
  }
}

// Chooses between failing one object and ending the list. The idea is that an object that is large
// for this run may not fit where smaller ones still do, whereas a small one that doesn't fit means
// that the rest won't either.
int32_t decideSpaceAbort(int reason, txnConCtx* ctx, TBTxn* item, int* out) {
  if (ctx->quietVerbose == 0) return fail(item, reason);
  // The counter rises once per call that gets past this test. Starting from 0, three aborts are
  // judged by the rules below and the next one ends the list.
  if (ctx->spaceRetries == ABORT_SPACE_RETRY_LIMIT) return endList(out, reason);
  ++ctx->spaceRetries;
  // Tested after the increment, so these aborts count towards the limit as well.
  if (reason == ABORT_REASON_NO_SPACE_POOL) return fail(item, reason);
  const uint64_t size = item->attrib.fileSize;
  bool failAlone;
  // Too few commits for a useful average, so a fixed limit applies: 307,201 bytes fail alone,
  // 307,200 end the list.
  if (ctx->committedCount < 3) {
    failAlone = size > ABORT_SPACE_ALONE_BYTES;
  } else {
    // The count is at least 3 here, so the division can't be by zero. With 3 objects and 3,000,000
    // bytes committed the average is 1,000,000: an object of that size fails alone, one of 999,999
    // bytes ends the list.
    const uint64_t average = ctx->committedBytes / static_cast<uint64_t>(ctx->committedCount);
    failAlone = size >= average;
  }
  if (!failAlone) return endList(out, reason);
  ctx->spaceFailed = ABORT_REASON_NO_SPACE;
  return fail(item, reason);
}

// Works in two steps: the mount mode, asked for if still open, is turned into an answer, and the
// answer into the item's state.
int32_t decideMountAbort(txnConCtx* ctx, TBTxn* item, int* out) {
  auto ask = [&](int32_t rcForPrompt) {
    // The item's code carries the kind of question to the callback, 0 for the mode and 1 for this
    // object. It overwrites the earlier code, so the branches below set it anew or end the list.
    item->rc = rcForPrompt;
    return ctx->callback != nullptr ? ctx->callback(BA_CB_MOUNT_PROMPT, item, ctx->userData)
                                    : RC_GO_ON;
  };
  const int held = sessLock(ctx->sess, HAVELOCK);
  // The prompt may wait long for a person, so the session's lock is given up meanwhile, but only
  // if this thread held it.
  if (held == 1) sessLock(ctx->sess, FREELOCK);
  // Saved before the first question sets ctx->prompted. Read later, it would make the mode
  // question count as the object question, and the second prompt would be skipped.
  const bool promptedBefore = ctx->prompted != 0;
  int answer = RC_MOUNT_RETRY;
  if (ctx->mountMode == RC_MOUNT_PROMPT && !promptedBefore) {
    ctx->mountMode = ask(0);
    ctx->prompted = 1;
  }
  switch (ctx->mountMode) {
    case RC_ABORT_BY_CLIENT:
      answer = RC_ABORT_BY_CLIENT;
      break;
    case RC_MOUNT_PROMPT:
    case RC_MOUNT_NO_PROMPT:
      if (promptedBefore) {
        answer = RC_MOUNT_RETRY;
      } else {
        const int a = ask(1);
        ctx->prompted = 1;
        // Going on means trying the mount again; other answers pass unchanged to the last switch.
        answer = a == RC_GO_ON ? RC_MOUNT_RETRY : a;
      }
      break;
    case RC_MOUNT_WAIT_ALL:
    case RC_MOUNT_SKIP_ALL:
      // Both modes give the same answer here and end in the default branch of the last switch.
      answer = RC_GO_ON;
      break;
    case RC_MOUNT_SKIP_OBJECT:
      answer = RC_SKIPPED;
      break;
    default:
      // An unlisted mode is set back to prompting, and this abort is treated as a retry.
      ctx->mountMode = RC_MOUNT_PROMPT;
      answer = RC_MOUNT_RETRY;
      break;
  }
  if (held == 1) {
    const int rc = sessLock(ctx->sess, GETLOCK);
    // Without the lock the caller's state can't be restored, so the list ends whatever was
    // answered.
    if (rc != RC_OK) return endList(out, rc);
  }
  switch (answer) {
    case RC_MOUNT_RETRY:
      *out = 0;
      // Clears the question number left by the prompt, which would otherwise look like an error
      // code.
      item->rc = RC_OK;
      item->mountWait = 2;
      return ctx->singleRetry != 0 ? ABORT_ALONE : ABORT_RESEND;
    case RC_SKIPPED:
      *out = 0;
      return fail(item, RC_SKIP_OBJECT);
    case RC_ABORT_BY_CLIENT:
      return endList(out, RC_ABORT_BY_CLIENT);
    default:
      // Kept answers (910, 911) and other answers to the prompt: the object
      // goes again once, waiting for the mount, before it fails.
      *out = 0;
      // With retries at 1 the item still goes again alone; at 2 it fails with reason 9.
      if (item->retries > 1) return fail(item, ABORT_REASON_MOUNT);
      item->rc = RC_OK;
      item->mountWait = 2;
      return ABORT_ALONE;
  }
}

int32_t HandleAbortDuplicateObject(int* out, TBTxn* item) {
  fileSpec* spec = item->objName;
  // The flag affects only the trace; with or without it the item is pending again and the out code
  // is cleared.
  if (spec != nullptr && spec->bForceRename != 0) {
    TRACE(TR_TXN, "HandleAbortDuplicateObject():  Enter\n");
    TRACE(TR_TXN, "Duplicate object was found on the server. Trying to force rename.\n");
  }
  *out = 0;
  return ABORT_RESEND;
}

namespace {

int notBuiltQuery(Sess*, const qsChar*, const qsChar*, void**) { return RC_NOT_BUILT; }
int32_t noEntries(void*) { return 0; }
bool noEntry(void*, int32_t, const qsChar**, NqrRestoreInfo*) { return false; }
void noList(void*) {}

baRestartServices notBuiltRestart() {
  baRestartServices s;
  s.listQuery = notBuiltQuery;
  s.listCount = noEntries;
  s.listEntry = noEntry;
  s.listDelete = noList;
  return s;
}
// The order of these two matters: statics of one file are initialized from top to bottom, and
// gRestart copies the first.
const baRestartServices kNotBuiltRestart = notBuiltRestart();
baRestartServices gRestart = kNotBuiltRestart;

// The directory levels of a high-level name ("\a\b" has two).
size_t levels(const std::u16string& hl, qsChar delim) {
  // A delimiter at the very end is not counted, so "\a\b\" has two levels like "\a\b", and "\" has
  // none.
  size_t n = 0;
  for (size_t i = 0; i < hl.size(); ++i)
    if (hl[i] == delim && i + 1 < hl.size()) ++n;
  return n;
}

std::u16string restartTextOf(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

std::string dateText(const qsDate& d) {
  char out[32];
  std::snprintf(out, sizeof out, "%04u-%02u-%02u %02u:%02u:%02u", qsDateYear(&d), d.mon, d.day, d.hour,
                d.min, d.sec);
  return out;
}

}  // namespace

void baRegisterRestartServices(const baRestartServices* services) {
  if (services == nullptr) {
    gRestart = kNotBuiltRestart;
    return;
  }
  // Merges into the table in force, so members left null keep what an earlier registration set.
  svcMerge(&gRestart, *services);
}
const baRestartServices& baRestartSvc() { return gRestart; }
const baRestartServices& baNotBuiltRestartServices() { return kNotBuiltRestart; }

int CancelPendingRestart(txnConCtx* ctx) {
  static const char* const kFn = "CancelPendingRestart";
  TRACE(TR_ENTER, "Enter: function %s()\n", kFn);
  const fileSpec* request = ctx != nullptr && ctx->current != nullptr && ctx->current->fsi != nullptr
                                ? ctx->current->fsi->fileSpecP
                                : nullptr;
  if (request == nullptr || ctx->sess == nullptr) return RC_NO_RESTART_CANCELLED;
  void* list = nullptr;
  int rc = baRestartSvc().listQuery(ctx->sess, sessGetString(ctx->sess, sessAttrId::fromNode),
                                    sessGetString(ctx->sess, sessAttrId::fromOwner), &list);
  // Having no restartable restores is the same result for the caller as having none that match.
  if (rc == RC_NOT_FOUND) rc = RC_NO_RESTART_CANCELLED;
  if (rc != RC_OK) {
    TRACE(TR_TXN, "%s(): the restartable restores were not listed, rc %d\n", kFn, rc);
    TRACE(TR_ENTER, "Exit: function %s()\n", kFn);
    return rc;
  }
  const std::u16string fs = restartTextOf(request->fs), hl = restartTextOf(request->hl);
  // Falls back to the backslash when the request names no delimiter; the level count below needs
  // one.
  const qsChar delim = request->dirDelim != 0 ? request->dirDelim : u'\\';
  int result = RC_NO_RESTART_CANCELLED;
  const int32_t count = baRestartSvc().listCount(list);
  for (int32_t i = 0; i < count; ++i) {
    const qsChar* source = nullptr;
    NqrRestoreInfo info{};
    if (!baRestartSvc().listEntry(list, i, &source, &info) || source == nullptr) continue;
    qsChar fsName[PARSE_COMPONENT_CHARS] = {};
    fileSpec* spec = parseRestOperandDefault(source, nullptr, fsName, nullptr, nullptr);
    if (spec == nullptr) continue;
    // Copied because the parsed spec is freed on the next line, while the names are still compared
    // below.
    const std::u16string otherFs = restartTextOf(spec->fs), otherHl = restartTextOf(spec->hl);
    fmDeleteFileSpec(spec);
    if (otherFs != fs) continue;
    const std::u16string& shorter = hl.size() <= otherHl.size() ? hl : otherHl;
    const std::u16string& longer = hl.size() <= otherHl.size() ? otherHl : hl;
    // One path must begin with the other: a request for "\a" meets a restore of "\a\b", and the
    // reverse.
    if (longer.compare(0, shorter.size(), shorter) != 0) continue;
    // The prefix test works on characters, so "\a\b" also matches "\a\bc". Both have two levels
    // but differ, hence they are sibling directories and the restore is left alone.
    if (levels(hl, delim) == levels(otherHl, delim) && hl != otherHl) {
      TRACEW(TR_TXN, u"CancelPendingRestart: NOT canceling source: %s\n", source);
      TRACE(TR_TXN, "CancelPendingRestart: timestamp: %s.\n", dateText(info.restStartTime).c_str());
      continue;
    }
    TRACEW(TR_TXN, u"CancelPendingRestart: canceling source: %s\n", source);
    // A failed cancel does not stop the loop; the remaining entries are still tried.
    result = cuCancelRestore(ctx->sess, &info);
  }
  // Only after the loop, since each source pointer is valid just as long as the list.
  baRestartSvc().listDelete(list);
  TRACE(TR_ENTER, "Exit: function %s()\n", kFn);
  return result;
}
