// What happens to an item after its transaction went wrong: the server
// aborted it with a reason (findAbortState), or the item's own send failed
// (decideItemRetry). A decision is an item state (txn_consumer.h) and an
// out code that is 0 unless the whole list fails:
//   ABORT_RESEND    pending: again, with the others
//   ABORT_ALONE     pending and alone: again, in a transaction of its own
//   ABORT_FAIL_ITEM report: the item fails with the code stored in it
//   ABORT_END_LIST  fatal: the out code ends the list
//   ABORT_HELD      pending and held: again, once the shared round is over
//
// Both decisions read one table (abortTableRow), by the server's reason or
// by the item's code. They run on the consumer thread; the mount prompt
// goes through the status callback with the session's lock released.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

struct NqrRestoreInfo;
struct Sess;
struct txnConCtx;
struct TBTxn;

enum : int32_t {
  ABORT_RESEND = 0x01,
  ABORT_HELD = 0x05,
  ABORT_ALONE = 0x09,
  ABORT_FAIL_ITEM = 0x10,
  ABORT_END_LIST = 0x40,
};

// Reasons and codes with a rule of their own.
enum : int {
  ABORT_REASON_MOUNT = 9,
  ABORT_REASON_NO_SPACE = 11,
  ABORT_REASON_NO_SPACE_POOL = 12,
  ABORT_REASON_SIZE_ESTIMATE = 13,
  ABORT_REASON_DUPLICATE = 32,
  ABORT_REASON_BAD_SUBFILE_TOKEN = 44,
  ABORT_REASON_ATTRIBS_INCONSISTENT = 45,
};

// An object larger than this fails alone for lack of space while fewer than
// three objects were committed; a smaller one ends the list.
constexpr uint64_t ABORT_SPACE_ALONE_BYTES = 307200;
// Space aborts in a row before the list ends.
constexpr int32_t ABORT_SPACE_RETRY_LIMIT = 3;

// The kinds of rule of the table.
enum abortRule : int {
  RULE_RESEND,            // 1
  RULE_END_LIST,          // 64, out = the reason or code
  RULE_ALONE_OR_FAIL,     // shared: 9; else the item fails with the reason
  RULE_DIR_SUBKIND,       // reason 4: a lone directory of sub-kind 0x10 becomes plain
  RULE_MOUNT,
  RULE_SPACE,
  RULE_SIZE_ESTIMATE,
  RULE_DUPLICATE,
  RULE_RETRIES_RESET,     // reason 41
  RULE_SUBFILE_TOKEN,     // reason 44
  RULE_FAIL_ITEM,         // 16, the item's code = the reason
  RULE_ALONE,             // 9, the item's code = the reason
  RULE_ALONE_KEEP,        // 9
  RULE_HELD,              // 5
  RULE_HELD_UNCOMPRESSED, // code 155: compression off, 5
  RULE_FAIL_KEEP,         // 16, the item's code kept
};

struct abortTableRow {
  int code;
  abortRule byServer;  // as the server's abort reason
  abortRule byItem;    // as the item's own return code
};
// The row of a reason or code (a default row for the others).
const abortTableRow& abortRowOf(int code);

int32_t findAbortState(int32_t itemsSent, int* outCode, int reason, txnConCtx* ctx, TBTxn* item);
int32_t decideItemRetry(int* outCode, TBTxn* item);
int32_t decideSpaceAbort(int reason, txnConCtx* ctx, TBTxn* item, int* outCode);
int32_t decideMountAbort(txnConCtx* ctx, TBTxn* item, int* outCode);
int32_t HandleAbortDuplicateObject(int* outCode, TBTxn* item);
// The server refused the list because a restartable restore of the
// request's file space is pending (reason 38): each such restore whose
// source lies on the request's path (one high-level name a prefix of the
// other, and not two different directories of one level) is cancelled, so
// that the list can go again. 0 when one was cancelled (the last cancel's
// code otherwise), RC_NO_RESTART_CANCELLED (-1) when none was, or the code
// of the list's query.
int CancelPendingRestart(txnConCtx* ctx);

// The restore engine's list of the server's restartable restores, reached
// from here through this table (registered at start-up). Unregistered,
// the query answers RC_NOT_BUILT.
struct baRestartServices {
  // A new list of the server's restartable restores of node and owner:
  // 0 and *list (listDelete frees it), RC_NOT_FOUND when the server has
  // none, 102, or the query's code.
  int (*listQuery)(Sess* sess, const qsChar* node, const qsChar* owner, void** list) = nullptr;
  int32_t (*listCount)(void* list) = nullptr;
  // Entry index: its source operand (valid while the list lives) and what
  // a cancel of it names. False past the end.
  bool (*listEntry)(void* list, int32_t index, const qsChar** source, NqrRestoreInfo* info) = nullptr;
  void (*listDelete)(void* list) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("listQuery", &baRestartServices::listQuery);
    f("listCount", &baRestartServices::listCount);
    f("listEntry", &baRestartServices::listEntry);
    f("listDelete", &baRestartServices::listDelete);
  }
};
// Takes the table's non-null members; null resets every member.
void baRegisterRestartServices(const baRestartServices* services);
const baRestartServices& baRestartSvc();
const baRestartServices& baNotBuiltRestartServices();
