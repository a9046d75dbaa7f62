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
// 0 when a restartable restore was cancelled, -1 when none was, or a code.
int CancelPendingRestart(txnConCtx* ctx);
